#include "HDPVolumeSlider.hpp"

namespace mediorb {

HDPVolumeSlider::HDPVolumeSlider(QWidget* parent) : HDPCellSlider(parent) { cell_.awakeFromNib(); }

}  // namespace mediorb
