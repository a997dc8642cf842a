#pragma once
// A picture in four coloured quarters, red, green / blue, yellow: every turn and mirror of it
// shows in a probe of its corners.

#include <cstdlib>

#include <QImage>
#include <QPainter>

namespace vistel::test {

inline QImage quadrantPicture(int width, int height, QImage::Format format = QImage::Format_RGB32)
{
    QImage image(width, height, format);
    QPainter painter(&image);
    painter.fillRect(0, 0, width / 2, height / 2, Qt::red);
    painter.fillRect(width / 2, 0, width - width / 2, height / 2, Qt::green);
    painter.fillRect(0, height / 2, width / 2, height - height / 2, Qt::blue);
    painter.fillRect(width / 2, height / 2, width - width / 2, height - height / 2, Qt::yellow);
    return image;
}

// Whether `shown` is the quadrant picture upright (its colours near, as a lossy encoding leaves
// them).
inline bool showsQuadrantPicture(const QImage& shown)
{
    const QImage image = shown.convertToFormat(QImage::Format_RGB32);
    const auto near = [](QColor a, QColor b) {
        return std::abs(a.red() - b.red()) < 60 && std::abs(a.green() - b.green()) < 60 && std::abs(a.blue() - b.blue()) < 60;
    };
    const int w = image.width(), h = image.height();
    return near(image.pixelColor(w / 4, h / 4), Qt::red) && near(image.pixelColor(3 * w / 4, h / 4), Qt::green)
        && near(image.pixelColor(w / 4, 3 * h / 4), Qt::blue) && near(image.pixelColor(3 * w / 4, 3 * h / 4), Qt::yellow);
}

} // namespace vistel::test
