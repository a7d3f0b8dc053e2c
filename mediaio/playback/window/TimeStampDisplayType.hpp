#pragma once
// How the player window shows the position of the frame on screen, and the entries of its
// time display pop-up.

#include <cstdint>

namespace mediorb {

enum class TimeStampDisplayType : std::uint64_t {
    frameNumber = 1,
    elapsedTime = 2,
    timecode = 4,
    nonDropFrameTimecode = 12,
    dropFrameTimecode = 20,
    timecodeFrameNumber = 32,
};

// The type a pop-up entry stands for: 1 frame number, 2 timecode, 3 non-drop, 4 drop,
// 5 timecode frame number; entry 0 and any other index show the elapsed time.
TimeStampDisplayType timeStampDisplayTypeForPopUpIndex(std::uint64_t index);
// The entry that shows a type (the window selects it for a file's native type); 0 for a
// type without an entry of its own (the elapsed time among them).
std::uint64_t popUpIndexForTimeStampDisplayType(TimeStampDisplayType type);

}  // namespace mediorb
