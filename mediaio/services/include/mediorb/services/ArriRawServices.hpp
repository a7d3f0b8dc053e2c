#pragma once
// What the media road uses of the ARRI raw readers: header metadata and project rate of
// a frame file, the decode queues, the ARRI raw frame volume and its asset pipeline, the
// ARRI MXF probe and the reader factories. Provided by Rawbench's ARRI readers.

#include <functional>
#include <memory>
#include <set>
#include <string_view>
#include <vector>

#include "mediorb/services/ServiceRegistry.hpp"
#include "mediorb/services/ServiceTypes.hpp"

namespace mediorb::services {

// Option keys of the ARRI readers.
// The ARRI raw volume, stored as the FrameVolumeRef that volumeForURL answers.
inline constexpr std::string_view kARRRawVolumeObjectKey = "rawVolume";
inline constexpr std::string_view kARRProxyModeKey = "proxyMode";      // flag
inline constexpr std::string_view kARRProxyFactorKey = "proxyFactor";  // whole downscale factor
inline constexpr std::string_view kARRISOFactorKey = "isoFactor";      // exposure index
inline constexpr std::string_view kARRUseGPUDecoderKey = "gpuDecode";  // flag

// Entries of an ARRI raw frame header dictionary that format detection reads.
inline constexpr std::string_view kARRHeaderWidthKey = "Width";              // pixels
inline constexpr std::string_view kARRHeaderHeightKey = "Height";            // pixels
inline constexpr std::string_view kARRHeaderTimeCodeKey = "TimeCode";        // the timecode word
inline constexpr std::string_view kARRHeaderTimebaseKey = "tcTimebase";      // fps x 1000
inline constexpr std::string_view kARRHeaderDropFrameKey = "DropFrameFlag";  // 0 or 1

// An ARRI decode queue: one configured decoder. The queues the service makes decode on
// the CPU on a serial queue of their own; the caller owns them.
class ARRDecodeQueue {
public:
    // nullopt when the decoder could not be configured from the first frame file.
    using FramesHandler = std::function<void(std::optional<ImagesByURL> images)>;

    virtual ~ARRDecodeQueue() = default;

    // True when the decoder accepted `decoderSettings` for the frame file.
    virtual bool configureSettingsBasedOnRawFile(const URL& rawFile,
                                                 const AVMOptions& decoderSettings) = 0;
    // Returns at once. On the queue's serial queue: configures from the first frame file,
    // decodes every frame file, leaves out those that fail, and calls the handler there.
    virtual void asynchronuslyDecodeFrameURLs(const URLList& frameURLs,
                                              const AVMOptions& decoderSettings,
                                              FramesHandler completionHandler) = 0;
};

// The ARRI MXF reader's own operations. The reader that mediaFileReaderWithMediaVolumeAtURL
// answers for ARRMxfMediaURLReader is also one of these (std::dynamic_pointer_cast).
class ARRMxfMediaURLReader {
public:
    using FramesHandler = std::function<void(ImagesByIndex images)>;

    virtual ~ARRMxfMediaURLReader() = default;

    // From the clip's ARRI header, with "Manufacturer" = "ARRI"; empty when it gives nothing.
    virtual AVMOptions headerMetadata() const = 0;
    virtual std::uint64_t frameCount() const = 0;
    // Decodes the frames below frameCount in ascending order, one after the other, then
    // calls the handler once on the calling thread; failed frames are absent. Nothing is
    // called for an empty set or without a handler.
    virtual void decodeRawFramesAtIndexes(const std::set<std::uint64_t>& indexes,
                                          const AVMOptions& decoderSettings,
                                          FramesHandler completionHandler) = 0;
};

// The ARRI raw track reader's own operation; a track pipeline's trackReader is one of
// these (std::dynamic_pointer_cast), its decoded size the base reader's.
class ARRVideoAssetTrackReader {
public:
    virtual ~ARRVideoAssetTrackReader() = default;
    virtual std::shared_ptr<ARRDecodeQueue> decodeQueue() const = 0;
};

// Marks the video essence class of the ARRI raw readers; essence validation tests for it.
class ARRVideoMediaEssence {
public:
    virtual ~ARRVideoMediaEssence() = default;
};

class ArriRawServices : public ServiceFamily<ArriRawServices> {
public:
    // The reader classes whose factory the callers choose by the clip's format utility.
    enum class ReaderClass { ARRMediaURLReader, ARRMxfMediaURLReader };

    // ARRDecodeQueue class operations.
    // The frame's header fields ("Width", "Height", "TimeCode", "tcTimebase",
    // "DropFrameFlag" and the rest); empty, never absent, when the header cannot be read.
    virtual AVMOptions metadataForRawVolumeWithSampleFileURL(const URL& sampleFile) = 0;
    // Project rate in thousandths of a frame per second (23976); kUnknownCount when unread.
    virtual std::uint64_t projectFPSForRawVolumeWithSampleFileURL(const URL& sampleFile) = 0;
    // { proxyMode: YES, proxyFactor: 2, isoFactor: 800 }.
    virtual AVMOptions defaultProxySettings() = 0;
    // A new CPU decode queue, owned by the caller; null when none can be made.
    virtual std::shared_ptr<ARRDecodeQueue> decodeQueue() = 0;
    // The decoded frame; null when a new decode queue does not accept the settings.
    virtual ImageRef imageForSequenceFileAtURL(const URL& frameFile,
                                               const AVMOptions& decoderSettings) = 0;

    // ARRVolume: the frame volume with all frames of the clip folder (or of a frame
    // file's folder), or null. Everything the callers read of it is the base volume's.
    virtual FrameVolumeRef volumeForURL(const URL& url) = 0;

    // ARRAssetVolumeIOPipeline: a composition with one video track, or null.
    virtual AssetRef assetForMediaVolume(const FrameVolumeRef& volume) = 0;
    // The ARRI MXF asset for an ARRI MXF file, else the asset of volumeForURL; or null.
    virtual AssetRef assetForMediaFileAtURL(const URL& url) = 0;
    // Its asset file pipeline over `asset` (track pipelines are then built through the
    // base pipeline's own operations), or null.
    virtual FilePipelineRef pipelineForAsset(const AssetRef& asset) = 0;

    // ARRMxfMediaURLReader: the extension is "mxf" in any case and the file opens as
    // ARRI MXF. Opens and closes the file on every call.
    virtual bool isAnArriMXFMediaFile(const URL& url) = 0;

    // A reader of the clip (frame folder or file), or null. Without kAVMOmitAudioKey
    // set, the ARRI MXF reader also reads the file's audio.
    virtual MediaReaderRef mediaFileReaderWithMediaVolumeAtURL(ReaderClass readerClass,
                                                               const URL& url,
                                                               const AVMOptions& options) = 0;

    static std::shared_ptr<ArriRawServices> unavailable();
};

}  // namespace mediorb::services
