#pragma once
// What the media road uses of the RED readers: clip probes and metadata, the RMD
// sidecar, decode queues, audio extraction, the R3D asset pipeline and the reader
// factories (including RED Rocket). Provided by Rawbench's RED readers.

#include <functional>
#include <memory>
#include <string_view>
#include <vector>

#include "mediorb/services/ServiceRegistry.hpp"
#include "mediorb/services/ServiceTypes.hpp"
#include "outside/foundation/Error.hpp"

namespace mediorb::services {

// Reader option: the boxed number of the RED Rocket card to decode on.
inline constexpr std::string_view kRedRocketDeviceNumberKey = "redRocketDeviceNumberKey";

class REDDecodeQueue {
public:
    // Equal indexes give one entry.
    using FramesHandler = std::function<void(ImagesByIndex images)>;

    virtual ~REDDecodeQueue() = default;

    virtual std::uint64_t totalClipFrames() const = 0;
    // The clip size divided (as integers) by the queue's scale factor; zero when unknown.
    virtual AVMSize decodedVideoDimensions() const = 0;
    // Returns at once; decodes on the queue's serial frame-decode queue and calls the
    // handler there.
    virtual void asynchronuslyDecodeFramesAtIndexes(const std::vector<std::uint64_t>& indexes,
                                                    FramesHandler completionHandler) = 0;
    // While set, a frame decode that starts afterwards returns at once.
    virtual bool cancelDecoding() const = 0;
    virtual void setCancelDecoding(bool cancel) = 0;
    // True while one frame is being decoded.
    virtual bool activelyDecoding() const = 0;
    // Why the last decode gave no frame, when it failed and the queue knows why.
    virtual std::optional<outside::foundation::Error> lastDecodeError() const { return std::nullopt; }
};

// The RED video track reader's own operation. The track readers of RED pipelines, and
// those videoAssetTrackReaderWithAssetTrack makes, are also one of these
// (std::dynamic_pointer_cast).
class REDVideoAssetTrackReader {
public:
    virtual ~REDVideoAssetTrackReader() = default;
    virtual std::shared_ptr<REDDecodeQueue> decodeQueue() const = 0;
};

// Marks the video essence class of the RED readers; essence validation tests for it.
class REDVideoMediaEssence {
public:
    virtual ~REDVideoMediaEssence() = default;
};

class RedServices : public ServiceFamily<RedServices> {
public:
    enum class DecodeQueueClass { REDDecodeQueue, REDOpenCLDecodeQueue };
    enum class ReaderClass { REDMediaURLReader, REDRocketMediaURLReader };

    // REDDecodeQueue class operations.
    // The upper-cased extension is exactly "R3D" and the clip opens.
    virtual bool canLoadClipFileAtURL(const URL& url) = 0;
    virtual bool clipFileAtURLHasAudio(const URL& url) = 0;
    // The clip's metadata under the shared metadata keys; nullopt when it does not load.
    virtual std::optional<AVMOptions> clipMetadataForR3DFileAtURL(const URL& url) = 0;
    // The RMD sidecar as the clip names it, whether or not it exists.
    virtual std::optional<URL> sidecarURLForR3DFileAtURL(const URL& url) = 0;
    // The pixel format of poster images: 32.
    virtual AVMPixelFormatDefinition posterImagePixelFormatType() = 0;
    // kAVMFormatTypeKey in the options selects the decoded pixel format; null when the
    // clip does not load.
    virtual std::shared_ptr<REDDecodeQueue> decodeQueueForRedFileAtURL(
        const URL& url, const AVMOptions& configurationOptions,
        DecodeQueueClass queueClass = DecodeQueueClass::REDDecodeQueue) = 0;
    // Frames per second (23.976 for such a clip); 0 when the clip does not load.
    virtual double videoFrameRateForR3DFile(const URL& url) = 0;
    // True when the clip's audio was written to `outputFile`.
    virtual bool extractAudioFromR3DFileAtURL(const URL& url, const URL& outputFile) = 0;

    // REDAssetIOPipeline: a composition with one video track, or null.
    virtual AssetRef assetForR3DFileAtURL(const URL& url) = 0;
    // Its asset file pipeline over `asset` (track pipelines are then built through the
    // base pipeline's own operations), or null.
    virtual FilePipelineRef pipelineForAsset(const AssetRef& asset) = 0;
    // REDVideoAssetTrackReader: a reader of a track of a RED asset; the delegate may be
    // null. Null when no reader can be made.
    virtual TrackReaderRef videoAssetTrackReaderWithAssetTrack(
        const AssetTrackRef& track, const FrameManagementDelegateRef& frameManagementDelegate) = 0;

    // A reader of the clip, or null (the Rocket reader also when the card is missing).
    virtual MediaReaderRef mediaFileReaderWithMediaVolumeAtURL(ReaderClass readerClass,
                                                               const URL& url,
                                                               const AVMOptions& options) = 0;

    static std::shared_ptr<RedServices> unavailable();
};

}  // namespace mediorb::services
