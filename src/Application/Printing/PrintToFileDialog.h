#pragma once
// The system's print dialog, run so that a PDF file is never written, not even tried, on a volume
// that left while the dialog was up (a stick pulled, or plugged in after the dialog opened and
// pulled before Print). Qt's own check of the file chosen opens it for appending on Print, which
// would make it in the bare folder the stick left: Print is refused before that check, with the
// alert of a volume that left (BasicUIHandler::refuseVolumeLeft, against the volumes taken when
// the dialog opened), and the dialog closes without printing.
//
// Thread rules: main thread.

#include <QPrintDialog>

#include "Common/Volumes/ZovVolumeManager.h"

class QPrinter;

namespace vistel {

class PrintToFileDialog : public QPrintDialog {
public:
    PrintToFileDialog(QPrinter* printer, QWidget* parent);

    // Runs the dialog: true when the user chose Print and the file it prints to, if any, still
    // lies on a volume that is there.
    bool run();

private:
    // On Print: whether the file typed lies on a volume that left, which the alert then tells,
    // and the dialog closes.
    bool refuseFileOnAVolumeThatLeft();

    AttachedVolumes before_;
};

} // namespace vistel
