#include "HDPTrimPointSliderCell.hpp"

#include <algorithm>
#include <cmath>

#include "HDPPlayerWindowArtwork.hpp"
#include "HDPSliderCellDrawing.hpp"

namespace mediorb {

namespace {

// A point kept outside the bar would put its knob and the bar's parts outside the slider.
double clampedPoint(double value) { return std::isnan(value) ? 0.0 : std::clamp(value, 0.0, 1.0); }

QSizeF knobSizeOf(const QImage& image) {
    return image.isNull() ? QSizeF() : QSizeF(HDPTrimPointSliderCell::kKnobSide, HDPTrimPointSliderCell::kKnobSide);
}

}  // namespace

void HDPTrimPointSliderCell::awakeFromNib() {
    inPointIsChanging_ = false;
    outPointIsChanging_ = false;
    inPointValue_ = 0.0;
    outPointValue_ = 0.0;
    // Each knob has its own copy of the image.
    inPointKnobImage_ = HDPPlayerWindowArtwork::imageNamed(QStringLiteral("white circle-01"));
    outPointKnobImage_ = HDPPlayerWindowArtwork::imageNamed(QStringLiteral("white circle-01"));
    doubleValue_ = 0.0;
}

void HDPTrimPointSliderCell::setInPointValue(double value) { inPointValue_ = clampedPoint(value); }
void HDPTrimPointSliderCell::setOutPointValue(double value) { outPointValue_ = clampedPoint(value); }

void HDPTrimPointSliderCell::tieAppropriateKnobToRelativeClickPoint(double x) {
    bool in = false;
    if (x <= inPointValue_) {
        in = true;
    } else if (x >= outPointValue_) {
        in = false;
    } else {
        in = !(x - inPointValue_ > outPointValue_ - x);
    }
    inPointIsChanging_ = in;
    outPointIsChanging_ = !in;
}

double HDPTrimPointSliderCell::relativeValue() const {
    // An empty range (maximum 0) would divide by zero: the points stay at the start.
    if (!(maxValue_ > 0)) return 0.0;
    return clampedPoint(doubleValue_ / maxValue_);
}

void HDPTrimPointSliderCell::followValue() {
    const double v = relativeValue();
    if (inPointIsChanging_) {
        if (v >= outPointValue_) {
            inPointIsChanging_ = false;
            outPointIsChanging_ = true;
            outPointValue_ = v;
        } else {
            inPointValue_ = v;
        }
    } else if (outPointIsChanging_) {
        if (inPointValue_ >= v) {
            inPointIsChanging_ = true;
            outPointIsChanging_ = false;
            inPointValue_ = v;
        } else {
            outPointValue_ = v;
        }
    }
}

std::pair<QRectF, QRectF> HDPTrimPointSliderCell::knobRects(const QRectF& bounds) const {
    const QSizeF inSize = knobSizeOf(inPointKnobImage_);
    const QSizeF outSize = knobSizeOf(outPointKnobImage_);
    QRectF in(inPointValue_ * (bounds.width() - inSize.width() + 1), (bounds.height() - inSize.height()) * 0.5,
              inSize.width(), inSize.height());
    QRectF out(outPointValue_ * (bounds.width() - outSize.width() + 1), (bounds.height() - outSize.height()) * 0.5,
               outSize.width(), outSize.height());
    if (in.intersects(out)) {
        if (out.x() + out.width() >= bounds.width()) {
            in.moveLeft(out.x() - in.width());
        } else {
            out.moveLeft(in.x() + in.width());
        }
    }
    return {slidercell::integralRect(in), slidercell::integralRect(out)};
}

std::array<QRectF, 3> HDPTrimPointSliderCell::barRects(const QRectF& r) const {
    const double w = r.width();
    const double h = slidercell::barHeight(r);
    const double y = slidercell::barY(r);
    return {QRectF(r.x(), y, inPointValue_ * w, h),
            QRectF(r.x() + inPointValue_ * w, y, std::max(0.0, w - (1 - outPointValue_) * w - inPointValue_ * w), h),
            QRectF(r.x() + outPointValue_ * w, y, (1 - outPointValue_) * w, h)};
}

void HDPTrimPointSliderCell::drawWithFrame(QPainter& painter, const QRectF& cellFrame, const QWidget* controlView) {
    drawBarInside(painter, cellFrame, false);
    drawKnob(painter, cellFrame, controlView);
}

void HDPTrimPointSliderCell::drawKnob(QPainter& painter, const QRectF& /*rect*/, const QWidget* controlView) {
    painter.save();
    followValue();
    const auto [in, out] = knobRects(slidercell::controlBounds(controlView));
    if (!inPointKnobImage_.isNull()) painter.drawImage(in, inPointKnobImage_);
    if (!outPointKnobImage_.isNull()) painter.drawImage(out, outPointKnobImage_);
    painter.restore();
}

void HDPTrimPointSliderCell::drawBarInside(QPainter& painter, const QRectF& rect, bool /*flipped*/) const {
    painter.save();
    const auto parts = barRects(rect);
    slidercell::fillRoundedBar(painter, parts[0], 0.3);
    slidercell::fillRoundedBar(painter, parts[1], 0.5);
    slidercell::fillRoundedBar(painter, parts[2], 0.3);
    painter.restore();
}

}  // namespace mediorb
