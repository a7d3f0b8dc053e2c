#pragma once
// Draws the position slider: a two-tone bar (the played part lighter) and an image as knob.

#include <QImage>
#include <QPainter>
#include <QRectF>
#include <QSizeF>
#include <QSlider>
#include <QWidget>

#include <array>

namespace mediorb {

class HDPPlaybackSliderCell {
public:
    HDPPlaybackSliderCell() = default;
    virtual ~HDPPlaybackSliderCell() = default;

    virtual void awakeFromNib();

    // Keeps the image as knob, drawn at the given size.
    void updateSliderCellImage(QImage image, QSizeF size);

    void drawWithFrame(QPainter& painter, const QRectF& cellFrame, const QWidget* controlView);
    // Takes the slider's range and value, then draws over the whole slider.
    void drawInSlider(QPainter& painter, const QSlider& slider);
    void drawKnob(QPainter& painter, const QRectF& rect, const QWidget* controlView) const;
    void drawBarInside(QPainter& painter, const QRectF& rect, bool flipped) const;

    // Where the knob is drawn inside bounds (empty without a knob image).
    QRectF knobRect(const QRectF& bounds) const;
    // The played part and the rest of the bar inside r.
    std::array<QRectF, 2> barRects(const QRectF& r) const;

    // The value's place between minimum and maximum, 0 to 1.
    double relativeValue() const;

    const QImage& backgroundImage() const { return backgroundImage_; }
    QSizeF knobSize() const { return backgroundImage_.isNull() ? QSizeF() : knobSize_; }
    QSizeF naturalKnobSize() const { return naturalKnobSize_; }
    void setNaturalKnobSize(QSizeF size) { naturalKnobSize_ = size; }

    double doubleValue() const { return doubleValue_; }
    void setDoubleValue(double value) { doubleValue_ = value; }
    double minValue() const { return minValue_; }
    void setMinValue(double value) { minValue_ = value; }
    double maxValue() const { return maxValue_; }
    void setMaxValue(double value) { maxValue_ = value; }

    // How much further than (width - knob width) the knob travels.
    virtual double knobTravelExtra() const { return 0.0; }

protected:
    void loadKnob(const QString& name, QSizeF size);

private:
    QImage backgroundImage_;
    QSizeF knobSize_;
    QSizeF naturalKnobSize_;
    double doubleValue_ = 0.0;
    double minValue_ = 0.0;
    double maxValue_ = 1.0;
};

}  // namespace mediorb
