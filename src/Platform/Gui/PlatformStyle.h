#pragma once
// PlatformStyle: the program's widget style, the style Qt chose (the -style argument,
// QT_STYLE_OVERRIDE, else the desktop's) with one change in how it paints.
//
// Qt's raster painter hands a fill of more than about a hundred rows that is not one solid
// colour (a gradient, a colour with alpha, a line) to its thread pool in slices and waits for
// them. Fusion paints a scroll bar's groove that way, over the bar's whole length, at every
// paint of the bar: at each notch of the wheel the main thread waited for the pool's threads
// four or five times before its frame could go out, each wait a turn of a loaded processor.
// The groove does not depend on where the slider is, so this style paints it once into an
// image kept in QPixmapCache (keyed by everything the groove is painted from: size, state,
// direction, palette, pixel ratio) and copies that image at each paint; the slider and the
// arrows are painted by the style as before, over it. The pixels are the ones the style paints
// itself. Only for Fusion (whose groove is one part under the slider; other styles paint the
// pages on either side of the slider instead), with a painter that only translates, at full
// opacity, painting over, at a whole pixel ratio.
//
// Thread rules: main thread only (as every widget's painting).

#include <QProxyStyle>

namespace vistel {

class PlatformStyle final : public QProxyStyle {
public:
    // The style of that name from QStyleFactory (Qt's default when empty or unknown).
    explicit PlatformStyle(const QString& baseName);

    void drawComplexControl(ComplexControl control, const QStyleOptionComplex* option, QPainter* painter,
                            const QWidget* widget = nullptr) const override;
};

} // namespace vistel
