#pragma once
// The player window's volume slider: a plain slider drawn by the volume cell.

#include "HDPCellSlider.hpp"
#include "HDPVolumeSliderCell.hpp"

namespace mediorb {

class HDPVolumeSlider : public HDPCellSlider {
public:
    explicit HDPVolumeSlider(QWidget* parent = nullptr);

    HDPVolumeSliderCell& cell() { return cell_; }
    const HDPVolumeSliderCell& cell() const { return cell_; }

protected:
    QSizeF knobSize() const override { return cell_.knobSize(); }
    double knobTravelExtra() const override { return cell_.knobTravelExtra(); }
    void drawCell(QPainter& painter) override { cell_.drawInSlider(painter, *this); }

private:
    HDPVolumeSliderCell cell_;
};

}  // namespace mediorb
