/*
 * Maps pop-up entries to display types and back by scanning one shared table, so both directions
 * agree as long as no index or type repeats.
 */
#include "playback/window/TimeStampDisplayType.hpp"

namespace mediorb {

namespace {

struct Entry {
    std::uint64_t index;
    TimeStampDisplayType type;
};

constexpr Entry kEntries[] = {
    {1, TimeStampDisplayType::frameNumber},
    {2, TimeStampDisplayType::timecode},
    {3, TimeStampDisplayType::nonDropFrameTimecode},
    {4, TimeStampDisplayType::dropFrameTimecode},
    {5, TimeStampDisplayType::timecodeFrameNumber},
};

}  // namespace

TimeStampDisplayType timeStampDisplayTypeForPopUpIndex(std::uint64_t index) {
    for (const auto& entry : kEntries)
        if (entry.index == index) return entry.type;
    return TimeStampDisplayType::elapsedTime;
}

std::uint64_t popUpIndexForTimeStampDisplayType(TimeStampDisplayType type) {
    for (const auto& entry : kEntries)
        if (entry.type == type) return entry.index;
    // elapsedTime has no row, so the round trip is lossy: index 9 gives elapsedTime, which comes
    // back as 0.
    return 0;
}

}  // namespace mediorb
