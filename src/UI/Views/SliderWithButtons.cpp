/*
 * Builds a horizontal slider between two auto-raised tool buttons whose clicks call toMin and
 * toMax, and lays out the three children from the widget's size. The constructor sets the frame
 * and then places the children; resizeEvent repeats the placement so they follow later size
 * changes.
 */
#include "UI/Views/SliderWithButtons.h"

#include <QIcon>
#include <QPixmap>

#include "Common/Icons/NSImageNameTemplatesLoader.h"
#include "Common/Strings/Gui/NSImageNamedImageExtended.h"
#include "Platform/Gui/View.h"

namespace vistel {

namespace {

QToolButton* makeButton(QWidget* parent, const char* imageName)
{
    auto* button = new QToolButton(parent);
    button->setAutoRaise(true);
    button->setFocusPolicy(Qt::NoFocus);
    const QImage image = NSImageNamedImageExtended::imageNamed(imageName, "images");
    // A missing image leaves the button without an icon instead of failing.
    if (!image.isNull())
        button->setIcon(QIcon(QPixmap::fromImage(image)));
    return button;
}

} // namespace

SliderWithButtons::SliderWithButtons(const QRect& frame, const char* imageMin, const char* imageMax, QWidget* parent)
    : QWidget(parent)
    , slider_(new Slider(Qt::Horizontal, this))
    , button1_(makeButton(this, imageMin ? imageMin : kImageNameRemove))
    , button2_(makeButton(this, imageMax ? imageMax : kImageNameAdd))
{
    setGeometry(frame);
    connect(button1_, &QToolButton::clicked, this, [this] { toMin(); });
    connect(button2_, &QToolButton::clicked, this, [this] { toMax(); });
    adjustButtonsToSliderCell();
}

void SliderWithButtons::adjustButtonsToSliderCell()
{
    const double w = width();
    const double h = height();
    // The side s is the slider's preferred height, capped by the widget's height when that is
    // positive; a zero height falls back to the preferred height.
    const double s = std::min<double>(slider_->sizeHint().height(), h > 0 ? h : slider_->sizeHint().height());
    const double y = (h - s) / 2;
    View::setFrame(button1_, {0, y, s, s});
    // The slider's width is floored at 0 when the widget is narrower than two buttons.
    View::setFrame(slider_, {s, y, std::max(0.0, w - 2 * s), s});
    View::setFrame(button2_, {w - s, y, s, s});
    // Icons are 4 smaller than the button square but never below 8: s = 22 gives 18.
    const int icon = std::max(8, static_cast<int>(s) - 4);
    button1_->setIconSize({icon, icon});
    button2_->setIconSize({icon, icon});
}

void SliderWithButtons::resizeEvent(QResizeEvent* event)
{
    QWidget::resizeEvent(event);
    adjustButtonsToSliderCell();
}

} // namespace vistel
