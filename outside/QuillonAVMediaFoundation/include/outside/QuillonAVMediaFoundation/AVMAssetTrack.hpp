#pragma once
// A track of a playable asset: its media type (1 audio, 2 video, 4 timecode), id, time
// range in its time base, frame rates and the channels its decoded frames go to.

#include <cstdint>
#include <map>
#include <memory>
#include <mutex>

#include "outside/QuillonAVMediaFoundation/AVMAssetTrackChannel.hpp"
#include "outside/QuillonAVMediaFoundation/AVMFramesPerSeconds.hpp"
#include "outside/QuillonAVMediaFoundation/AVMGeometry.hpp"
#include "outside/QuillonAVMediaFoundation/AVMLocked.hpp"
#include "outside/QuillonAVMediaFoundation/AVMMediaTypes.hpp"
#include "outside/QuillonAVMediaFoundation/AVMTimeRange.hpp"

namespace outside::QuillonAVMediaFoundation {

class AVMAsset;

class AVMAssetTrack {
public:
    AVMAssetTrack(AVMMediaType mediaType, std::int64_t trackID, AVMTimeRange naturalTimeRange)
        : mediaType_(mediaType), trackID_(trackID), naturalTimeRange_(naturalTimeRange) {}
    virtual ~AVMAssetTrack() = default;

    AVMMediaType mediaType() const { return mediaType_; }
    std::int64_t trackID() const { return trackID_; }
    AVMTimeRange naturalTimeRange() const { return naturalTimeRange_.get(); }
    void setNaturalTimeRange(AVMTimeRange range) { naturalTimeRange_.set(range); }
    AVMFramesPerSeconds naturalFrameRate() const { return naturalFrameRate_.get(); }
    void setNaturalFrameRate(AVMFramesPerSeconds rate) { naturalFrameRate_.set(rate); }
    AVMFramesPerSeconds playbackFrameRate() const { return playbackFrameRate_.get(); }
    void setPlaybackFrameRate(AVMFramesPerSeconds rate) { playbackFrameRate_.set(rate); }
    AVMSize naturalDimensions() const { return naturalDimensions_.get(); }
    void setNaturalDimensions(AVMSize size) { naturalDimensions_.set(size); }

    // Channels by number; channelAtIndex makes a missing one.
    std::map<std::int64_t, std::shared_ptr<AVMAssetTrackChannel>> channelRegistry() const;
    std::shared_ptr<AVMAssetTrackChannel> channelAtIndex(std::int64_t index);

    std::shared_ptr<AVMAsset> asset() const { return asset_.lock(); }
    void setAsset(const std::shared_ptr<AVMAsset>& asset) { asset_ = asset; }

private:
    const AVMMediaType mediaType_;
    const std::int64_t trackID_;
    mutable std::mutex mutex_;  // the channels
    AVMLocked<AVMTimeRange> naturalTimeRange_;
    AVMLocked<AVMFramesPerSeconds> naturalFrameRate_{kInvalidFramesPerSeconds};
    AVMLocked<AVMFramesPerSeconds> playbackFrameRate_{kInvalidFramesPerSeconds};
    AVMLocked<AVMSize> naturalDimensions_{kInvalidFrameDimensions};
    std::map<std::int64_t, std::shared_ptr<AVMAssetTrackChannel>> channels_;
    std::weak_ptr<AVMAsset> asset_;
};

}  // namespace outside::QuillonAVMediaFoundation
