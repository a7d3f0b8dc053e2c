#pragma once
// What conversion uses of the playback engine: the image-sequence volume and its asset
// pipeline. Provided by Mediorb's playback engine.

#include <memory>
#include <string>
#include <string_view>

#include "mediorb/services/ServiceRegistry.hpp"
#include "mediorb/services/ServiceTypes.hpp"

namespace mediorb::services {

// Pipeline option carrying an AVPImageVolume.
inline constexpr std::string_view kAVPImageVolumeObjectKey = "imageVolumeKey";

class AVPImageVolume {
public:
    virtual ~AVPImageVolume() = default;
    // The frame size; zero when unknown.
    virtual AVMSize nativeSize() const = 0;
    virtual void setNativeSize(AVMSize size) = 0;
    // A frame-rate code of the base layer; 0 when none is known.
    virtual AVMVideoFrameRate videoFrameRate() const = 0;
    virtual void setVideoFrameRate(AVMVideoFrameRate frameRate) = 0;
};

// Marks the track reader class of image volumes; only held as a property type.
class AVPImageVolumeTrackReader {
public:
    virtual ~AVPImageVolumeTrackReader() = default;
};

class ImageVolumeServices : public ServiceFamily<ImageVolumeServices> {
public:
    // AVPImageVolume: the volume of the ordered frames, or null.
    virtual std::shared_ptr<AVPImageVolume> imageVolumeAtURL(
        const URL& folder, const URLList& videoFrameURLs,
        const std::optional<URLList>& audioFileURLs, const std::optional<URL>& xmlFile,
        const std::optional<std::string>& volumeId) = 0;

    // AVPImageVolumeIOPipeline: an asset for reading the volume, or null.
    virtual AssetRef assetForImageVolume(const std::shared_ptr<AVPImageVolume>& volume) = 0;
    // Its asset file pipeline over `asset` (track pipelines are then built through the
    // base pipeline's own operations), or null.
    virtual FilePipelineRef pipelineForAsset(const AssetRef& asset) = 0;

    static std::shared_ptr<ImageVolumeServices> unavailable();
};

}  // namespace mediorb::services
