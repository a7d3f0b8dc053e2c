#pragma once
// The player window's trim slider: a mouse-down picks the knob the drag moves, the drag moves
// it, and the release leaves both points idle.

#include "HDPCellSlider.hpp"
#include "HDPTrimPointSliderCell.hpp"

namespace mediorb {

class HDPTrimPointSlider : public HDPCellSlider {
public:
    explicit HDPTrimPointSlider(QWidget* parent = nullptr);

    HDPTrimPointSliderCell& cell() { return cell_; }
    const HDPTrimPointSliderCell& cell() const { return cell_; }

protected:
    QSizeF knobSize() const override;
    double knobTravelExtra() const override { return 1.0; }
    void trackingBegan(double relativeX) override;
    void valueTracked() override;
    void trackingEnded() override;
    void drawCell(QPainter& painter) override;

private:
    void passValueToCell();

    HDPTrimPointSliderCell cell_;
};

}  // namespace mediorb
