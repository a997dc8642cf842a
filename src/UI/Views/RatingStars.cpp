/*
 * Draws rating stars from cached, gradient-filled star images and implements the editable
 * five-star row widget. makeRatingStarImage renders one star, ratingStar caches those images by
 * colour and pixel height, and drawRatingStars clips each star's width to show fractional ratings.
 * The widget keeps a value from 0 to 5 and paints it over faint placeholders with drawRatingStars.
 * It maps clicks and keys to userSetValue, the only path that calls notifyValueChanged.
 */
#include "UI/Views/RatingStars.h"

#include <algorithm>
#include <cmath>
#include <map>
#include <numbers>

#include <QKeyEvent>
#include <QMouseEvent>
#include <QPainter>
#include <QPainterPath>
#include <QRadialGradient>

#include "Platform/ThreadSafety.h"

namespace vistel {

namespace {

// Stars are never rendered below 12 pixels; a smaller target reuses the 12-pixel image, which
// drawImage scales down.
constexpr int kSmallestStar = 12;
// This caps the widget's star side and gives a size hint of 80 by 16.
constexpr double kLargestRowStar = 16;

// The star in one colour at one height in pixels, made once (views draw at one or two heights
// in one or two colours).
QImage ratingStar(const QColor& color, int side)
{
    using Stars = std::map<std::pair<QRgb, int>, QImage>;
    // The cache is static, shared by every call and reached only through withLock.
    static Guarded<Stars> made;
    const std::pair<QRgb, int> key {color.rgba(), std::max(side, kSmallestStar)};
    return made.withLock([&](Stars& stars) {
        auto found = stars.find(key);
        if (found == stars.end()) {
            // Once the cache holds more than 16 entries, it is emptied before the new one is
            // added, so it never exceeds 17 images.
            if (stars.size() > 16)
                stars.clear();
            found = stars.emplace(key, makeRatingStarImage(QSize(key.second, key.second), 0, color)).first;
        }
        return found->second;
    });
}

} // namespace

void drawRatingStars(QPainter& painter, const QRectF& rect, double rating, const QColor& color)
{
    rating = std::clamp(rating, 0.0, double(RatingLevelIndicator::kMaximum));
    const double side = rect.height();
    // The image is made at the rounded-up height, so drawing only ever shrinks it slightly.
    const QImage star = ratingStar(color, static_cast<int>(std::ceil(side)));
    // The loop stops after the last star with any part shown: a rating of 2.5 draws stars 0 and 1
    // whole and half of star 2.
    for (int i = 0; i < RatingLevelIndicator::kMaximum && rating > i; ++i) {
        const QRectF target(rect.x() + i * side, rect.y(), side, side);
        const double part = std::min(1.0, rating - i);
        painter.save();
        // IntersectClip keeps any clip the caller set, and save/restore stops one star's clip from
        // narrowing the next.
        painter.setClipRect(QRectF(target.x(), target.y(), side * part, side), Qt::IntersectClip);
        painter.drawImage(target, star);
        painter.restore();
    }
}

QImage makeRatingStarImage(QSize size, double rotationDegrees, const QColor& color)
{
    QImage image(size, QImage::Format_ARGB32_Premultiplied);
    image.fill(Qt::transparent);
    const double w = size.width(), h = size.height();
    // Adding pi/2 puts the first point at the top: sin is 1 there, and the flipped y below maps it
    // to y 0.
    const double a0 = rotationDegrees / 180.0 * std::numbers::pi + std::numbers::pi / 2;
    QPointF points[5];
    for (int k = 0; k < 5; ++k) {
        const double angle = a0 + k * 2 * std::numbers::pi / 5;
        // y up in the star's own terms: the first point at the top centre.
        points[k] = QPointF(w / 2 + std::cos(angle) * w / 2, h / 2 - std::sin(angle) * h / 2);
    }
    QPainterPath path;
    path.setFillRule(Qt::WindingFill);
    path.moveTo(points[0]);
    // Visiting the points in the order 0, 2, 4, 1, 3 traces the pentagram; the winding fill also
    // fills the inner pentagon.
    for (int k : {2, 4, 1, 3})
        path.lineTo(points[k]);
    path.closeSubpath();
    const QRectF bounds = path.boundingRect();
    QRadialGradient gradient(bounds.center(), std::max(bounds.width(), bounds.height()) / 2);
    gradient.setColorAt(0.0, color);
    gradient.setColorAt(1.0, QColor(Qt::darkGray));
    QPainter painter(&image);
    painter.setRenderHint(QPainter::Antialiasing, true);
    painter.fillPath(path, gradient);
    return image;
}

// ---- the editable star row -----------------------------------------------------------------

RatingLevelIndicator::RatingLevelIndicator(QWidget* parent) : QWidget(parent)
{
    // Strong focus lets tabbing or clicking give the row focus, so key presses reach
    // keyPressEvent.
    setFocusPolicy(Qt::StrongFocus);
    setSizePolicy(QSizePolicy::Expanding, QSizePolicy::Fixed);
}

void RatingLevelIndicator::setValue(int value)
{
    value = std::clamp(value, 0, kMaximum);
    // An unchanged value skips the repaint, and setValue never notifies observers.
    if (value == value_)
        return;
    value_ = value;
    update();
}

double RatingLevelIndicator::starSide() const
{
    // The side is at least 1, so starAtPoint never divides by zero on a zero-height widget.
    return std::max(1.0, std::min(kLargestRowStar, double(height())));
}

int RatingLevelIndicator::starAtPoint(QPointF point) const
{
    if (point.x() < 0)
        return 0;
    // Example with side 16: x 0 to 15.9 is star 1, x 40 is star 3, and any x of 80 or more gives
    // 6, hence -1.
    const int star = static_cast<int>(point.x() / starSide()) + 1;
    return star > kMaximum ? -1 : star;
}

QSize RatingLevelIndicator::sizeHint() const
{
    return {static_cast<int>(kMaximum * kLargestRowStar), static_cast<int>(kLargestRowStar)};
}

void RatingLevelIndicator::paintEvent(QPaintEvent*)
{
    QPainter painter(this);
    const double side = starSide();
    // The row is centred vertically and starts at x 0, which is the origin starAtPoint assumes.
    const QRectF row(0, (height() - side) / 2, side * kMaximum, side);
    // Faint places for the stars not given, so the row shows where to click.
    QColor faint = palette().color(QPalette::Mid);
    faint.setAlpha(110);
    // The placeholders are drawn as a full rating first, and the value is painted over them.
    drawRatingStars(painter, row, kMaximum, faint);
    drawRatingStars(painter, row, value_, palette().color(isEnabled() ? QPalette::WindowText : QPalette::Mid));
    if (hasFocus()) {
        painter.setPen(QPen(palette().color(QPalette::Highlight), 1, Qt::DotLine));
        painter.drawRect(row.adjusted(0, 0, -1, -1));
    }
}

void RatingLevelIndicator::mousePressEvent(QMouseEvent* event)
{
    if (event->button() != Qt::LeftButton || !isEnabled()) {
        QWidget::mousePressEvent(event);
        return;
    }
    const int star = starAtPoint(event->position());
    // Clicks right of the last star are swallowed and not passed to QWidget.
    if (star < 0)
        return;
    // Clicking the star of the current value clears it to 0.
    userSetValue(star == value_ ? 0 : star);
}

void RatingLevelIndicator::keyPressEvent(QKeyEvent* event)
{
    switch (event->key()) {
    case Qt::Key_Left:
    // userSetValue clamps, so stepping past 0 or 5 produces no change and no report.
    case Qt::Key_Down: userSetValue(value_ - 1); return;
    case Qt::Key_Right:
    case Qt::Key_Up: userSetValue(value_ + 1); return;
    default: break;
    }
    // Only the digits 0 to 5 are taken; 6 to 9 and all other keys go to QWidget.
    if (event->key() >= Qt::Key_0 && event->key() <= Qt::Key_0 + kMaximum) {
        userSetValue(event->key() - Qt::Key_0);
        return;
    }
    QWidget::keyPressEvent(event);
}

void RatingLevelIndicator::userSetValue(int value)
{
    value = std::clamp(value, 0, kMaximum);
    if (value == value_)
        return;
    value_ = value;
    update();
    // Observers are told only after value_ holds the new value, so observedValue returns it.
    notifyValueChanged();
}

} // namespace vistel
