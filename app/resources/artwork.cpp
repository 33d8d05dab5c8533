#include "resources/artwork.h"

#include <QLinearGradient>
#include <QPainter>
#include <QPainterPath>
#include <QRadialGradient>

namespace vyn::art {

namespace {

// A camera lens seen from the front: rings of glass around a dark aperture.
void drawLens(QPainter& p, QPointF centre, qreal radius) {
    QRadialGradient barrel(centre, radius);
    barrel.setColorAt(0.0, QColor(40, 48, 60));
    barrel.setColorAt(0.85, QColor(70, 80, 96));
    barrel.setColorAt(1.0, QColor(20, 24, 30));
    p.setPen(Qt::NoPen);
    p.setBrush(barrel);
    p.drawEllipse(centre, radius, radius);
    for (int ring = 1; ring <= 3; ++ring) {
        const qreal r = radius * (1.0 - 0.18 * ring);
        p.setPen(QPen(QColor(120, 150, 190, 160 - 30 * ring), 2.0));
        p.setBrush(Qt::NoBrush);
        p.drawEllipse(centre, r, r);
    }
    QRadialGradient glass(centre - QPointF(radius * 0.15, radius * 0.15), radius * 0.45);
    glass.setColorAt(0.0, QColor(90, 170, 255));
    glass.setColorAt(0.6, QColor(20, 60, 140));
    glass.setColorAt(1.0, QColor(5, 10, 30));
    p.setPen(Qt::NoPen);
    p.setBrush(glass);
    p.drawEllipse(centre, radius * 0.42, radius * 0.42);
    p.setBrush(QColor(255, 255, 255, 170));
    p.drawEllipse(centre - QPointF(radius * 0.17, radius * 0.2), radius * 0.08, radius * 0.05);
}

QPixmap drawSplash() {
    QPixmap pixmap(kSplashSize);
    QPainter p(&pixmap);
    p.setRenderHint(QPainter::Antialiasing);

    QLinearGradient sky(0, 0, 0, kSplashSize.height());
    sky.setColorAt(0.0, QColor(16, 36, 66));
    sky.setColorAt(1.0, QColor(4, 10, 22));
    p.fillRect(pixmap.rect(), sky);

    // A faint scan-line grid, the way a line-scan sensor sweeps the scene.
    p.setPen(QPen(QColor(60, 110, 170, 40), 1));
    for (int y = 0; y < kSplashSize.height(); y += 12)
        p.drawLine(0, y, kSplashSize.width(), y);
    for (int x = 0; x < kSplashSize.width(); x += 48)
        p.drawLine(x, 0, x, kSplashSize.height());

    drawLens(p, QPointF(160, 200), 120);

    // The field of view leaving the lens.
    QPainterPath beam;
    beam.moveTo(250, 150);
    beam.lineTo(726, 60);
    beam.lineTo(726, 340);
    beam.lineTo(250, 250);
    beam.closeSubpath();
    QLinearGradient beamFill(250, 0, 726, 0);
    beamFill.setColorAt(0.0, QColor(80, 160, 255, 90));
    beamFill.setColorAt(1.0, QColor(80, 160, 255, 0));
    p.fillPath(beam, beamFill);

    QFont title("Sans");
    title.setPixelSize(42);
    title.setBold(true);
    p.setFont(title);
    p.setPen(QColor(235, 240, 250));
    p.drawText(QRect(290, 130, 430, 70), Qt::AlignLeft | Qt::AlignVCenter, "Orvane Capture");
    QFont subtitle("Sans", 14);
    p.setFont(subtitle);
    p.setPen(QColor(150, 180, 220));
    p.drawText(QRect(292, 200, 420, 30), Qt::AlignLeft | Qt::AlignVCenter,
               "Machine-vision camera tools");

    // A thin band under the progress text.
    p.fillRect(QRect(0, 330, kSplashSize.width(), 2), QColor(80, 160, 255, 120));
    return pixmap;
}

QPixmap canvas(QSize size) {
    QPixmap pixmap(size);
    pixmap.fill(Qt::transparent);
    return pixmap;
}

void drawMagnifier(QPainter& p, const QString& mark) {
    p.setPen(QPen(QColor(30, 30, 30), 1.5));
    p.setBrush(QColor(200, 225, 255));
    p.drawEllipse(QRectF(1.5, 1.5, 9, 9));
    p.setPen(QPen(QColor(90, 60, 20), 2.5, Qt::SolidLine, Qt::RoundCap));
    p.drawLine(QPointF(9.5, 9.5), QPointF(14, 13.5));
    p.setPen(QPen(QColor(20, 20, 20), 1.2));
    if (mark == "+") {
        p.drawLine(QPointF(3.5, 6), QPointF(8.5, 6));
        p.drawLine(QPointF(6, 3.5), QPointF(6, 8.5));
    } else if (mark == "-") {
        p.drawLine(QPointF(3.5, 6), QPointF(8.5, 6));
    } else {
        p.drawLine(QPointF(4, 4), QPointF(4, 8));
        p.drawLine(QPointF(8, 4), QPointF(8, 8));
        p.drawPoint(QPointF(6, 5));
        p.drawPoint(QPointF(6, 7));
    }
}

QPixmap drawIcon(Icon which) {
    const bool square =
        which == Icon::Application || which == Icon::OutputPane || which == Icon::FeaturePane;
    const QSize size = which == Icon::Application ? QSize(32, 32)
                       : square                   ? QSize(16, 16)
                                                  : QSize(16, 15);
    QPixmap pixmap = canvas(size);
    QPainter p(&pixmap);
    p.setRenderHint(QPainter::Antialiasing);
    switch (which) {
    case Icon::Application: {
        p.setPen(Qt::NoPen);
        p.setBrush(QColor(30, 60, 110));
        p.drawRoundedRect(QRectF(1, 7, 30, 20), 4, 4);
        p.setBrush(QColor(30, 60, 110));
        p.drawRect(QRectF(9, 3, 10, 5));
        drawLens(p, QPointF(16, 17), 8);
        break;
    }
    case Icon::SaveImage:
        p.setPen(QPen(QColor(20, 40, 90), 1));
        p.setBrush(QColor(60, 100, 190));
        p.drawRect(QRectF(1.5, 1.5, 13, 12));
        p.setBrush(QColor(235, 235, 235));
        p.drawRect(QRectF(4, 1.5, 8, 5));
        p.setBrush(QColor(40, 40, 40));
        p.drawRect(QRectF(4.5, 9, 7, 4.5));
        break;
    case Icon::ZoomIn:
        drawMagnifier(p, "+");
        break;
    case Icon::ZoomOut:
        drawMagnifier(p, "-");
        break;
    case Icon::ZoomRecover:
        drawMagnifier(p, "1");
        break;
    case Icon::Histogram: {
        p.setPen(Qt::NoPen);
        const int heights[] = {3, 7, 11, 13, 9, 5, 2};
        for (int i = 0; i < 7; ++i) {
            p.setBrush(QColor(40 + 25 * i, 110, 200 - 15 * i));
            p.drawRect(QRectF(1 + 2 * i, 14 - heights[i], 1.8, heights[i]));
        }
        p.setPen(QPen(QColor(20, 20, 20), 1));
        p.drawLine(QPointF(0.5, 14.5), QPointF(15.5, 14.5));
        break;
    }
    case Icon::Help: {
        p.setPen(QPen(QColor(20, 60, 140), 1));
        p.setBrush(QColor(70, 130, 220));
        p.drawEllipse(QRectF(1, 0.5, 14, 14));
        QFont font("Sans");
        font.setPixelSize(11);
        font.setBold(true);
        p.setFont(font);
        p.setPen(Qt::white);
        p.drawText(QRectF(1, 0.5, 14, 14), Qt::AlignCenter, "?");
        break;
    }
    case Icon::OutputPane:
        p.setPen(QPen(QColor(50, 50, 50), 1));
        p.setBrush(Qt::white);
        p.drawRect(QRectF(1.5, 1.5, 13, 13));
        for (int y = 4; y <= 12; y += 3)
            p.drawLine(QPointF(4, y + 0.5), QPointF(12, y + 0.5));
        break;
    case Icon::FeaturePane:
        p.setPen(QPen(QColor(50, 50, 50), 1));
        p.setBrush(QColor(250, 250, 240));
        p.drawRect(QRectF(1.5, 1.5, 13, 13));
        p.drawLine(QPointF(7.5, 1.5), QPointF(7.5, 14.5));
        for (int y = 5; y <= 11; y += 3)
            p.drawLine(QPointF(1.5, y + 0.5), QPointF(14.5, y + 0.5));
        break;
    }
    return pixmap;
}

} // namespace

// Drawn on demand: a cached pixmap would outlive the application object.
QPixmap splashPixmap() {
    return drawSplash();
}

QIcon icon(Icon which) {
    return QIcon(drawIcon(which));
}

} // namespace vyn::art
