#pragma once
// What the media road uses of the Blackmagic RAW readers: the clip probe, metadata,
// sidecar, decode queues and the reader factory. Provided by Rawbench's BRAW readers.

#include <memory>

#include "mediorb/services/ServiceRegistry.hpp"
#include "mediorb/services/ServiceTypes.hpp"
#include "outside/foundation/Error.hpp"

namespace mediorb::services {

class BMDRawDecodeQueue {
public:
    virtual ~BMDRawDecodeQueue() = default;
    // The full clip size (not reduced by the scale factor); kInvalidFrameDimensions when
    // the clip cannot tell.
    virtual AVMSize decodedVideoDimensions() const = 0;
    // The resolution divisor of later decodes.
    virtual void setScaleFactor(unsigned scaleFactor) = 0;
    // kUnknownCount when unknown.
    virtual std::uint64_t totalClipFrames() const = 0;
    // Synchronous; null when the frame cannot be decoded.
    virtual ImageRef decodedFrameAtIndex(std::uint64_t index) = 0;
    // Why the last decode gave no image, when it failed and the queue knows why.
    virtual std::optional<outside::foundation::Error> lastDecodeError() const { return std::nullopt; }
};

class BlackmagicRawServices : public ServiceFamily<BlackmagicRawServices> {
public:
    // BMDRawDecodeQueue class operations.
    virtual bool canLoadClipFileAtURL(const URL& url) = 0;
    // Whether the clip carries sound its reader extracts; no when it cannot be opened.
    virtual bool clipFileAtURLHasAudio(const URL&) { return false; }
    // The clip metadata of a decode queue for the file; empty when none can be made.
    virtual AVMOptions clipMetadataForRAWFileAtURL(const URL& url) = 0;
    // "<clip path without extension>.sidecar" when the clip is a "braw" file and that
    // sidecar exists.
    virtual std::optional<URL> sidecarURLForRAWFileAtURL(const URL& url) = 0;
    // kAVMDesiredOutputBitDepthKey, kAVMOutputEssenceKey and kAVMScaleFactorKey set the
    // decoded bit depth and scale; null when the clip cannot be opened.
    virtual std::shared_ptr<BMDRawDecodeQueue> decodeQueueForRawFileAtURL(
        const URL& url, const AVMOptions& configurationOptions = {}) = 0;

    // BMDRawMediaURLReader: a reader of the clip, or null.
    virtual MediaReaderRef mediaFileReaderWithMediaVolumeAtURL(const URL& url,
                                                               const AVMOptions& options) = 0;

    static std::shared_ptr<BlackmagicRawServices> unavailable();
};

}  // namespace mediorb::services
