#include "Application/Printing/PrintToFileDialog.h"

#include <QDialogButtonBox>
#include <QLineEdit>
#include <QPrinter>

#include "Application/BasicUIHandler.h"

namespace vistel {

PrintToFileDialog::PrintToFileDialog(QPrinter* printer, QWidget* parent)
    : QPrintDialog(printer, parent)
{
    // Qt's Print button checks the file (opening it to append) before the dialog is accepted:
    // the file's volume is looked at first, and the check comes only after.
    for (QDialogButtonBox* buttons : findChildren<QDialogButtonBox*>(QString(), Qt::FindDirectChildrenOnly))
        if (QObject::disconnect(buttons, SIGNAL(accepted()), this, SLOT(_q_checkFields())))
            QObject::connect(buttons, &QDialogButtonBox::accepted, this, [this] {
                if (!refuseFileOnAVolumeThatLeft())
                    QMetaObject::invokeMethod(this, "_q_checkFields");
            });
}

bool PrintToFileDialog::refuseFileOnAVolumeThatLeft()
{
    // The file as typed; the field is enabled only when the dialog prints to a file.
    const auto* file = findChild<QLineEdit*>(QStringLiteral("filename"));
    if (!file || !file->isEnabled() || !BasicUIHandler::refuseVolumeLeft(before_, file->text().toStdString()))
        return false;
    reject();
    return true;
}

bool PrintToFileDialog::run()
{
    return exec() == QDialog::Accepted && !BasicUIHandler::refuseVolumeLeft(before_, printer()->outputFileName().toStdString());
}

} // namespace vistel
