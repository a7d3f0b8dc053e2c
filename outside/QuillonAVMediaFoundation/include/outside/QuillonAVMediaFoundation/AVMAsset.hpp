#pragma once
// A playable asset: a time range in a time base and its tracks.

#include <filesystem>
#include <memory>
#include <mutex>
#include <optional>
#include <vector>

#include "outside/QuillonAVMediaFoundation/AVMAssetTrack.hpp"

namespace outside::QuillonAVMediaFoundation {

class AVMAsset : public std::enable_shared_from_this<AVMAsset> {
public:
    explicit AVMAsset(AVMTimeRange naturalTimeRange) : naturalTimeRange_(naturalTimeRange) {}
    virtual ~AVMAsset() = default;

    AVMTimeRange naturalTimeRange() const { return naturalTimeRange_; }
    double durationInSeconds() const { return AVMTimeRangeSecondsRepresented(naturalTimeRange_); }
    std::vector<std::shared_ptr<AVMAssetTrack>> tracks() const;
    std::vector<std::shared_ptr<AVMAssetTrack>> tracksWithMediaType(AVMMediaType mediaType) const;
    // The file the asset was read from, when there is one.
    const std::optional<std::filesystem::path>& mediaURL() const { return mediaURL_; }
    void setMediaURL(std::filesystem::path url) { mediaURL_ = std::move(url); }

protected:
    void addTrack(const std::shared_ptr<AVMAssetTrack>& track);

private:
    const AVMTimeRange naturalTimeRange_;
    mutable std::mutex mutex_;
    std::vector<std::shared_ptr<AVMAssetTrack>> tracks_;
    std::optional<std::filesystem::path> mediaURL_;
};

}  // namespace outside::QuillonAVMediaFoundation
