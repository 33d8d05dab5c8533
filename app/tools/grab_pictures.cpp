#include "tools/grab_pictures.h"

#include <QPainter>
#include <QPainterPath>

namespace vyn::art {

namespace {

constexpr int kWidth = 64;
constexpr int kHeight = 24;

QPixmap face(bool running) {
    QPixmap picture(kWidth, kHeight);
    picture.fill(Qt::transparent);
    QPainter p(&picture);
    p.setRenderHint(QPainter::Antialiasing);

    // A small camera body with its lens on the left half.
    p.setPen(QPen(QColor(40, 44, 52), 1.2));
    p.setBrush(QColor(92, 100, 116));
    p.drawRoundedRect(QRectF(3.5, 5.5, 26, 15), 3, 3);
    p.drawRect(QRectF(8.5, 2.5, 8, 3));
    p.setBrush(QColor(20, 24, 30));
    p.drawEllipse(QPointF(16.5, 13), 5.5, 5.5);
    p.setBrush(running ? QColor(255, 90, 70) : QColor(120, 190, 255));
    p.setPen(Qt::NoPen);
    p.drawEllipse(QPointF(15, 11.5), 1.6, 1.6);

    // The mark on the right half says what a press does next.
    if (running) {
        p.setBrush(QColor(205, 32, 32));
        p.drawRoundedRect(QRectF(39, 5, 14, 14), 2, 2);
    } else {
        QPainterPath triangle;
        triangle.moveTo(39, 4);
        triangle.lineTo(55, 12);
        triangle.lineTo(39, 20);
        triangle.closeSubpath();
        p.setBrush(QColor(30, 160, 60));
        p.drawPath(triangle);
    }
    return picture;
}

} // namespace

QPixmap grabIdlePicture() {
    return face(false);
}

QPixmap grabRunningPicture() {
    return face(true);
}

} // namespace vyn::art
