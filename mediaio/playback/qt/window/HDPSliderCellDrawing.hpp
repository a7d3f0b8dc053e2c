#pragma once
// Drawing steps shared by the player window's slider cells.

#include <QColor>
#include <QPainter>
#include <QRectF>
#include <QWidget>

#include <algorithm>
#include <cmath>

namespace mediorb::slidercell {

// The smallest rectangle with whole-number edges that holds r.
inline QRectF integralRect(const QRectF& r) {
    if (r.width() <= 0 || r.height() <= 0) return QRectF();
    const double left = std::floor(r.left());
    const double top = std::floor(r.top());
    return QRectF(left, top, std::ceil(r.right()) - left, std::ceil(r.bottom()) - top);
}

// The bar is a quarter of the cell's height, centred on it.
inline double barHeight(const QRectF& r) { return 0.25 * r.height(); }
inline double barY(const QRectF& r) { return (r.height() + r.y()) * 0.5 - barHeight(r) * 0.5; }

// Calibrated grey with full alpha.
inline QColor white(double level) { return QColor::fromRgbF(float(level), float(level), float(level), 1.0f); }

inline void fillRoundedBar(QPainter& painter, const QRectF& r, double level) {
    if (r.width() <= 0 || r.height() <= 0) return;
    painter.setPen(Qt::NoPen);
    painter.setBrush(white(level));
    painter.drawRoundedRect(r, 4, 4);
}

// A value's place between two ends as a fraction; an empty range counts as the start, and a
// value outside the range is held at its nearer end so that nothing is drawn past the bar.
inline double fraction(double value, double minValue, double maxValue) {
    if (!(maxValue > minValue)) return 0.0;
    const double f = (value - minValue) / (maxValue - minValue);
    if (std::isnan(f)) return 0.0;
    return std::clamp(f, 0.0, 1.0);
}

inline QRectF controlBounds(const QWidget* controlView) { return controlView ? QRectF(controlView->rect()) : QRectF(); }

}  // namespace mediorb::slidercell
