#include "HDPPlaybackSliderCell.hpp"

#include "HDPPlayerWindowArtwork.hpp"
#include "HDPSliderCellDrawing.hpp"

namespace mediorb {

void HDPPlaybackSliderCell::awakeFromNib() { loadKnob(QStringLiteral("white diamond-01"), QSizeF(12, 15)); }

void HDPPlaybackSliderCell::loadKnob(const QString& name, QSizeF size) {
    QImage image = HDPPlayerWindowArtwork::imageNamed(name);
    if (!image.isNull()) updateSliderCellImage(std::move(image), size);
}

void HDPPlaybackSliderCell::updateSliderCellImage(QImage image, QSizeF size) {
    backgroundImage_ = std::move(image);
    knobSize_ = size;
}

double HDPPlaybackSliderCell::relativeValue() const {
    return slidercell::fraction(doubleValue_, minValue_, maxValue_);
}

QRectF HDPPlaybackSliderCell::knobRect(const QRectF& bounds) const {
    if (backgroundImage_.isNull()) return QRectF();
    const QSizeF k = knobSize_;
    const QRectF r(relativeValue() * (bounds.width() - k.width() + knobTravelExtra()),
                   (bounds.height() - k.height()) * 0.5, k.width(), k.height());
    return slidercell::integralRect(r);
}

std::array<QRectF, 2> HDPPlaybackSliderCell::barRects(const QRectF& r) const {
    const double p = relativeValue() * r.width();
    const double h = slidercell::barHeight(r);
    const double y = slidercell::barY(r);
    return {QRectF(r.x(), y, p, h), QRectF(r.x() + p, y, r.width() - p, h)};
}

void HDPPlaybackSliderCell::drawWithFrame(QPainter& painter, const QRectF& cellFrame, const QWidget* controlView) {
    drawBarInside(painter, cellFrame, false);
    drawKnob(painter, cellFrame, controlView);
}

void HDPPlaybackSliderCell::drawInSlider(QPainter& painter, const QSlider& slider) {
    minValue_ = slider.minimum();
    maxValue_ = slider.maximum();
    doubleValue_ = slider.value();
    drawWithFrame(painter, QRectF(slider.rect()), &slider);
}

void HDPPlaybackSliderCell::drawKnob(QPainter& painter, const QRectF& /*rect*/, const QWidget* controlView) const {
    if (backgroundImage_.isNull()) return;
    painter.save();
    painter.drawImage(knobRect(slidercell::controlBounds(controlView)), backgroundImage_);
    painter.restore();
}

void HDPPlaybackSliderCell::drawBarInside(QPainter& painter, const QRectF& rect, bool /*flipped*/) const {
    painter.save();
    const auto parts = barRects(rect);
    slidercell::fillRoundedBar(painter, parts[0], 0.5);
    slidercell::fillRoundedBar(painter, parts[1], 0.3);
    painter.restore();
}

}  // namespace mediorb
