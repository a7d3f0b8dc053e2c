#include "HDPPlayerWindowArtwork.hpp"

#include <QPainter>
#include <QPainterPath>
#include <QPolygonF>

namespace mediorb {

namespace {

QImage blankImage(int width, int height) {
    QImage image(width, height, QImage::Format_ARGB32_Premultiplied);
    image.fill(Qt::transparent);
    return image;
}

QImage circle(int size) {
    QImage image = blankImage(size, size);
    QPainter p(&image);
    p.setRenderHint(QPainter::Antialiasing);
    p.setPen(Qt::NoPen);
    p.setBrush(Qt::white);
    p.drawEllipse(QRectF(0, 0, size, size));
    return image;
}

QImage diamond(int width, int height) {
    QImage image = blankImage(width, height);
    QPainter p(&image);
    p.setRenderHint(QPainter::Antialiasing);
    p.setPen(Qt::NoPen);
    p.setBrush(Qt::white);
    const QPolygonF shape({QPointF(width / 2.0, 0), QPointF(width, height / 2.0), QPointF(width / 2.0, height),
                           QPointF(0, height / 2.0)});
    p.drawPolygon(shape);
    return image;
}

// A speaker with `waves` arcs in front of it; waves < 0 draws a cross instead (muted).
QImage speaker(int waves) {
    const int size = 32;
    QImage image = blankImage(size, size);
    QPainter p(&image);
    p.setRenderHint(QPainter::Antialiasing);
    p.setPen(Qt::NoPen);
    p.setBrush(Qt::white);
    p.drawPolygon(QPolygonF({QPointF(3, 12), QPointF(9, 12), QPointF(16, 5), QPointF(16, 27), QPointF(9, 20),
                             QPointF(3, 20)}));
    QPen pen(Qt::white, 2.0, Qt::SolidLine, Qt::RoundCap);
    p.setPen(pen);
    p.setBrush(Qt::NoBrush);
    if (waves < 0) {
        p.drawLine(QPointF(20, 11), QPointF(29, 21));
        p.drawLine(QPointF(29, 11), QPointF(20, 21));
    }
    for (int i = 0; i < waves; ++i) {
        const double r = 5.0 + 4.0 * i;
        p.drawArc(QRectF(16 - r, 16 - r, 2 * r, 2 * r), -45 * 16, 90 * 16);
    }
    return image;
}


// The transport buttons' images: a bright and a dim form of each (the dim one shows the
// state that is off).
QImage playTriangle(double level) {
    QImage image = blankImage(24, 24);
    QPainter p(&image);
    p.setRenderHint(QPainter::Antialiasing);
    p.setPen(Qt::NoPen);
    p.setBrush(QColor::fromRgbF(float(level), float(level), float(level), 1.0f));
    p.drawPolygon(QPolygonF({QPointF(6, 3), QPointF(21, 12), QPointF(6, 21)}));
    return image;
}

QImage pauseBars(double level) {
    QImage image = blankImage(24, 24);
    QPainter p(&image);
    p.setPen(Qt::NoPen);
    p.setBrush(QColor::fromRgbF(float(level), float(level), float(level), 1.0f));
    p.drawRect(QRectF(6, 4, 4, 16));
    p.drawRect(QRectF(14, 4, 4, 16));
    return image;
}

QImage loopArrows(double level) {
    QImage image = blankImage(24, 24);
    QPainter p(&image);
    p.setRenderHint(QPainter::Antialiasing);
    const QColor colour = QColor::fromRgbF(float(level), float(level), float(level), 1.0f);
    p.setPen(QPen(colour, 2.0));
    p.setBrush(Qt::NoBrush);
    p.drawRoundedRect(QRectF(4, 7, 16, 10), 4, 4);
    p.setPen(Qt::NoPen);
    p.setBrush(colour);
    p.drawPolygon(QPolygonF({QPointF(12, 3), QPointF(17, 7), QPointF(12, 11)}));
    return image;
}

QImage trimBrackets(double level) {
    QImage image = blankImage(24, 24);
    QPainter p(&image);
    const QColor colour = QColor::fromRgbF(float(level), float(level), float(level), 1.0f);
    p.setPen(QPen(colour, 2.0));
    p.drawPolyline(QPolygonF({QPointF(9, 4), QPointF(5, 4), QPointF(5, 20), QPointF(9, 20)}));
    p.drawPolyline(QPolygonF({QPointF(15, 4), QPointF(19, 4), QPointF(19, 20), QPointF(15, 20)}));
    return image;
}

}  // namespace

QImage HDPPlayerWindowArtwork::imageNamed(const QString& name) {
    if (name == QLatin1String("white circle-01")) return circle(10);
    if (name == QLatin1String("circle slide-01 white")) return circle(10);
    if (name == QLatin1String("white diamond-01")) return diamond(12, 15);
    if (name == QLatin1String("no volume-01")) return speaker(-1);
    if (name == QLatin1String("volume down-01 white")) return speaker(1);
    if (name == QLatin1String("volume two-01")) return speaker(2);
    if (name == QLatin1String("volume up-01 white")) return speaker(3);
    if (name == QLatin1String("play white-01")) return playTriangle(1.0);
    if (name == QLatin1String("pause-01")) return pauseBars(0.85);
    if (name == QLatin1String("looping-1")) return loopArrows(1.0);
    if (name == QLatin1String("looping d-01")) return loopArrows(0.45);
    if (name == QLatin1String("trimming white-01")) return trimBrackets(1.0);
    if (name == QLatin1String("trimming-01")) return trimBrackets(0.45);
    return QImage();
}

}  // namespace mediorb
