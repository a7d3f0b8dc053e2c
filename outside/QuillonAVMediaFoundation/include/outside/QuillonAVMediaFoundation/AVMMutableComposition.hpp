#pragma once
// An asset built by a family (a frame volume, a raw clip) rather than read from a file:
// a duration in a time base and the tracks the family adds.

#include <memory>

#include "outside/QuillonAVMediaFoundation/AVMAsset.hpp"

namespace outside::QuillonAVMediaFoundation {

class AVMMutableComposition : public AVMAsset {
public:
    using AVMAsset::AVMAsset;

    // nullptr for an invalid time base.
    static std::shared_ptr<AVMMutableComposition> mutableCompositionWithTimeBase(AVMSecondsPerClockTicks timeBase,
                                                                                std::uint64_t durationInTimeBaseUnits);
    // Seconds rounded to whole units of the time base; nullptr for an invalid base or a
    // negative or non-finite duration.
    static std::shared_ptr<AVMMutableComposition> mutableCompositionWithTimeBase(AVMSecondsPerClockTicks timeBase,
                                                                                double durationInSeconds);

    std::shared_ptr<AVMAssetTrack> addMutableTrackOfMediaType(AVMMediaType mediaType, AVMTimeRange timeRange,
                                                              std::int64_t preferredTrackId);
    // Over the composition's range, with the next free track id.
    std::shared_ptr<AVMAssetTrack> addMutableTrackOfMediaType(AVMMediaType mediaType);
};

}  // namespace outside::QuillonAVMediaFoundation
