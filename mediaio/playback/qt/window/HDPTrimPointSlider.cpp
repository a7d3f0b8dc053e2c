#include "HDPTrimPointSlider.hpp"

namespace mediorb {

HDPTrimPointSlider::HDPTrimPointSlider(QWidget* parent) : HDPCellSlider(parent) { cell_.awakeFromNib(); }

QSizeF HDPTrimPointSlider::knobSize() const {
    return QSizeF(HDPTrimPointSliderCell::kKnobSide, HDPTrimPointSliderCell::kKnobSide);
}

void HDPTrimPointSlider::passValueToCell() {
    cell_.setMaxValue(maximum());
    cell_.setDoubleValue(value());
}

void HDPTrimPointSlider::trackingBegan(double relativeX) { cell_.tieAppropriateKnobToRelativeClickPoint(relativeX); }

void HDPTrimPointSlider::valueTracked() {
    // The points follow the value as it changes, not only when the slider happens to be redrawn.
    passValueToCell();
    cell_.followValue();
}

void HDPTrimPointSlider::trackingEnded() {
    cell_.setInPointIsChanging(false);
    cell_.setOutPointIsChanging(false);
}

void HDPTrimPointSlider::drawCell(QPainter& painter) {
    passValueToCell();
    cell_.drawWithFrame(painter, QRectF(rect()), this);
}

}  // namespace mediorb
