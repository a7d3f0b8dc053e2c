#pragma once
// The volume slider's cell: the position slider's look with a round knob that travels one
// point further, and the speaker image that goes with a volume level.

#include <QImage>
#include <QString>

#include "HDPPlaybackSliderCell.hpp"

namespace mediorb {

class HDPVolumeSliderCell : public HDPPlaybackSliderCell {
public:
    void awakeFromNib() override;
    double knobTravelExtra() const override { return 1.0; }

    // The speaker image for a level (null when it cannot be made), and its name.
    static QImage imageForAudioVolumeLevel(double level);
    static QString imageNameForAudioVolumeLevel(double level);
};

}  // namespace mediorb
