#include "outside/QuillonAVMediaFoundation/AVMAsset.hpp"

#include <cmath>

#include "outside/QuillonAVMediaFoundation/AVMMutableComposition.hpp"

namespace outside::QuillonAVMediaFoundation {

std::map<std::int64_t, std::shared_ptr<AVMAssetTrackChannel>> AVMAssetTrack::channelRegistry() const {
    std::lock_guard guard(mutex_);
    return channels_;
}

std::shared_ptr<AVMAssetTrackChannel> AVMAssetTrack::channelAtIndex(std::int64_t index) {
    std::lock_guard guard(mutex_);
    auto& channel = channels_[index];
    if (!channel) channel = std::make_shared<AVMAssetTrackChannel>();
    return channel;
}

std::vector<std::shared_ptr<AVMAssetTrack>> AVMAsset::tracks() const {
    std::lock_guard guard(mutex_);
    return tracks_;
}

std::vector<std::shared_ptr<AVMAssetTrack>> AVMAsset::tracksWithMediaType(AVMMediaType mediaType) const {
    std::vector<std::shared_ptr<AVMAssetTrack>> out;
    for (const auto& track : tracks())
        if (track->mediaType() == mediaType) out.push_back(track);
    return out;
}

void AVMAsset::addTrack(const std::shared_ptr<AVMAssetTrack>& track) {
    if (!track) return;
    track->setAsset(shared_from_this());
    std::lock_guard guard(mutex_);
    tracks_.push_back(track);
}

std::shared_ptr<AVMMutableComposition> AVMMutableComposition::mutableCompositionWithTimeBase(
    AVMSecondsPerClockTicks timeBase, std::uint64_t durationInTimeBaseUnits) {
    if (!AVMTimeBaseIsValid(timeBase)) return nullptr;
    return std::make_shared<AVMMutableComposition>(AVMTimeRangeMake(0, durationInTimeBaseUnits, timeBase));
}

std::shared_ptr<AVMMutableComposition> AVMMutableComposition::mutableCompositionWithTimeBase(
    AVMSecondsPerClockTicks timeBase, double durationInSeconds) {
    if (!AVMTimeBaseIsValid(timeBase) || !std::isfinite(durationInSeconds) || durationInSeconds < 0.0) return nullptr;
    return std::make_shared<AVMMutableComposition>(AVMTimeRangeMakeFromSeconds(0.0, durationInSeconds, timeBase));
}

std::shared_ptr<AVMAssetTrack> AVMMutableComposition::addMutableTrackOfMediaType(AVMMediaType mediaType,
                                                                                 AVMTimeRange timeRange,
                                                                                 std::int64_t preferredTrackId) {
    std::int64_t id = preferredTrackId;
    for (const auto& track : tracks())
        if (track->trackID() == id) id = -1;  // taken: the next free one below
    if (id < 0) {
        id = 0;
        for (const auto& track : tracks()) id = std::max(id, track->trackID() + 1);
    }
    auto track = std::make_shared<AVMAssetTrack>(mediaType, id, timeRange);
    addTrack(track);
    return track;
}

std::shared_ptr<AVMAssetTrack> AVMMutableComposition::addMutableTrackOfMediaType(AVMMediaType mediaType) {
    return addMutableTrackOfMediaType(mediaType, naturalTimeRange(), -1);
}

}  // namespace outside::QuillonAVMediaFoundation
