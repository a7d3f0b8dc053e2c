#include "HDPVolumeSliderCell.hpp"

#include "HDPPlayerWindowArtwork.hpp"

namespace mediorb {

void HDPVolumeSliderCell::awakeFromNib() { loadKnob(QStringLiteral("circle slide-01 white"), QSizeF(10, 10)); }

QString HDPVolumeSliderCell::imageNameForAudioVolumeLevel(double level) {
    // The thresholds are single-precision numbers compared with the double level.
    if (level == 0.0) return QStringLiteral("no volume-01");
    if (level < double(0.33f)) return QStringLiteral("volume down-01 white");
    if (level < double(0.66f)) return QStringLiteral("volume two-01");
    return QStringLiteral("volume up-01 white");
}

QImage HDPVolumeSliderCell::imageForAudioVolumeLevel(double level) {
    return HDPPlayerWindowArtwork::imageNamed(imageNameForAudioVolumeLevel(level));
}

}  // namespace mediorb
