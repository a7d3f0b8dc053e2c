#pragma once
// Keeps the in and out points of the trim slider as fractions of its bar and draws them: a
// three-part bar (lighter between the points) and one knob per point. While the mouse drags,
// the chosen point follows the slider's value; dragging one point across the other hands the
// drag over to the other point, so the in point never passes the out point.

#include <QImage>
#include <QPainter>
#include <QRectF>
#include <QWidget>

#include <array>
#include <utility>

namespace mediorb {

class HDPTrimPointSliderCell {
public:
    HDPTrimPointSliderCell() = default;

    void awakeFromNib();

    // x: the click position as a fraction of the slider's width.
    void tieAppropriateKnobToRelativeClickPoint(double x);

    // Moves the point that is changing to the slider's value (value ÷ maximum), swapping
    // roles when it reaches the other point. Drawing the knobs does this too.
    void followValue();

    // The two knob rectangles (in, out) inside bounds, kept from overlapping, made integral.
    std::pair<QRectF, QRectF> knobRects(const QRectF& bounds) const;
    // The three parts of the bar inside r: before, between and after the points.
    std::array<QRectF, 3> barRects(const QRectF& r) const;

    void drawWithFrame(QPainter& painter, const QRectF& cellFrame, const QWidget* controlView);
    void drawKnob(QPainter& painter, const QRectF& rect, const QWidget* controlView);
    void drawBarInside(QPainter& painter, const QRectF& rect, bool flipped) const;

    bool inPointIsChanging() const { return inPointIsChanging_; }
    void setInPointIsChanging(bool changing) { inPointIsChanging_ = changing; }
    bool outPointIsChanging() const { return outPointIsChanging_; }
    void setOutPointIsChanging(bool changing) { outPointIsChanging_ = changing; }
    double inPointValue() const { return inPointValue_; }
    void setInPointValue(double value);
    double outPointValue() const { return outPointValue_; }
    void setOutPointValue(double value);
    const QImage& inPointKnobImage() const { return inPointKnobImage_; }
    void setInPointKnobImage(QImage image) { inPointKnobImage_ = std::move(image); }
    const QImage& outPointKnobImage() const { return outPointKnobImage_; }
    void setOutPointKnobImage(QImage image) { outPointKnobImage_ = std::move(image); }

    // The slider's range and value, as the hosting slider last set them.
    double doubleValue() const { return doubleValue_; }
    void setDoubleValue(double value) { doubleValue_ = value; }
    double maxValue() const { return maxValue_; }
    void setMaxValue(double value) { maxValue_ = value; }

    static constexpr double kKnobSide = 10.0;

private:
    double relativeValue() const;

    bool inPointIsChanging_ = false;
    bool outPointIsChanging_ = false;
    double inPointValue_ = 0.0;
    double outPointValue_ = 0.0;
    QImage inPointKnobImage_;
    QImage outPointKnobImage_;
    double doubleValue_ = 0.0;
    double maxValue_ = 1.0;
};

}  // namespace mediorb
