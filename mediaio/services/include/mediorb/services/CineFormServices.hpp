#pragma once
// What the media road uses of the CineForm plug-in: the container extensions, the
// probe, the decoder dictionary, the reader and its thumbnails, and the asset pipeline.
// Provided by Sidebench (over FFmpeg's cfhd decoder).

#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "mediorb/services/ServiceRegistry.hpp"
#include "mediorb/services/ServiceTypes.hpp"

namespace mediorb::services {

// The CineForm reader's own operations. The reader that mediaFileReaderWithMediaVolumeAtURL
// answers is also one of these (std::dynamic_pointer_cast).
class CINMediaURLReader {
public:
    using DimensionsBlock = std::function<void(std::int64_t width, std::int64_t height)>;
    // Setting `stop` ends the walk.
    using ThumbnailBlock = std::function<void(const ImageRef& image, double location, bool& stop)>;

    virtual ~CINMediaURLReader() = default;

    // Calls the block once, synchronously, with the native size, or 0 and 0.
    virtual void nativeWidthAndHeightWithBlock(const DimensionsBlock& block) const = 0;
    // Of the first video stream; kInvalidFramesPerSeconds when unknown.
    virtual AVMFramesPerSeconds videoFrameRate() const = 0;
    // Always 0: this reader reports no duration here.
    virtual double duration() const = 0;
    // For each location (a fraction of the duration), in order: one "2vuy" image,
    // handed to the block synchronously.
    virtual void imageThumbnailsAtLocations(const std::vector<double>& locations,
                                            const ThumbnailBlock& completionHandler) = 0;
};

class CineFormServices : public ServiceFamily<CineFormServices> {
public:
    // CINBase class operations.
    // "avi", "mov", "mxf", "mp4".
    virtual std::vector<std::string> validCineFormExtensions() = 0;
    // The file opens and one of its streams is CineForm video.
    virtual bool isCineformFileAtURL(const URL& url) = 0;
    // Made by probing the first samples; nullopt when nothing can be opened.
    virtual std::optional<AVMOptions> cineformDecoderDictionaryForFileAtURL(const URL& url) = 0;

    // CINMediaURLReader: a reader whose audio comes from the same file, or null.
    virtual MediaReaderRef mediaFileReaderWithMediaVolumeAtURL(const URL& url,
                                                               const AVMOptions& options = {}) = 0;

    // CINAssetFileIOPipeline: a composition over the first video stream, or null.
    virtual AssetRef assetForCineformFileAtURL(const URL& url) = 0;
    // Its asset file pipeline over `asset` (track pipelines are then built through the
    // base pipeline's own operations), or null.
    virtual FilePipelineRef pipelineForAsset(const AssetRef& asset) = 0;

    static std::shared_ptr<CineFormServices> unavailable();
};

}  // namespace mediorb::services
