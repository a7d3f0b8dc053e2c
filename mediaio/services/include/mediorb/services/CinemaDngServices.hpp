#pragma once
// What the media road uses of the CinemaDNG plug-in: the frame volume of a clip folder,
// the DNG decode queue, the asset pipeline and its track reader, and the reader
// factory. Provided by Negvault.

#include <memory>
#include <string_view>

#include "mediorb/services/ServiceRegistry.hpp"
#include "mediorb/services/ServiceTypes.hpp"

namespace mediorb::services {

// Decoder settings of the DNG decode queue (widths in pixels) and the pipeline option
// that hands an already built volume to the track reader.
inline constexpr std::string_view kADBPreferredWidth = "preferredWidth";
inline constexpr std::string_view kADBMinimumWidth = "minimumWidth";
inline constexpr std::string_view kADBMaximumWidth = "maximumWidth";
// The volume is stored as the FrameVolumeRef that volumeForURL answers.
inline constexpr std::string_view kADBCinemaDNGVolumeObjectKey = "dngVolumeKey";

// The CinemaDNG volume's own operation. The frame volume that volumeForURL answers is
// also one of these (std::dynamic_pointer_cast); its frames, folder, audio file and
// presentation frame rate are the base volume's.
class ADBCinemaDNGVolume {
public:
    virtual ~ADBCinemaDNGVolume() = default;
    // The frame size; zero when unknown.
    virtual AVMSize nativeDimensions() const = 0;
};

// Decodes single DNG frames within its width settings (480, 480 and 1920 at first).
class ADBDecodeQueue {
public:
    virtual ~ADBDecodeQueue() = default;
    // Synchronous; null when decoding fails.
    virtual ImageRef imageForDNGFrameAtURL(const URL& frameFile) = 0;
    virtual std::optional<AVMSize> frameSizeForDNGFrameAtURL(const URL& frameFile) = 0;
};

// The CinemaDNG track reader's own operation; a track pipeline's trackReader is one of
// these (std::dynamic_pointer_cast).
class ADBVideoAssetTrackReader {
public:
    virtual ~ADBVideoAssetTrackReader() = default;
    // The decoded frame (its dimensions are the decoded size), or null.
    virtual ImageRef imageForDNGFileAtURL(const URL& frameFile) = 0;
};

// Marks the CinemaDNG video essence class; essence validation treats it as RED's.
class ADBVideoMediaEssence {
public:
    virtual ~ADBVideoMediaEssence() = default;
};

class CinemaDngServices : public ServiceFamily<CinemaDngServices> {
public:
    // ADBCinemaDNGVolume: the volume of the clip folder, its listing stopped once the frame
    // list holds more than `limitFrameURLToCount` frames; null when no frame was found.
    virtual FrameVolumeRef volumeForURL(const URL& folder,
                                        std::uint64_t limitFrameURLToCount = kUnknownCount) = 0;

    // ADBDecodeQueue class operations.
    // A new decode queue with the default width settings, owned by the caller; or null.
    virtual std::shared_ptr<ADBDecodeQueue> decodeQueue() = 0;
    // The DNG decoder's answer for the URL, unchanged.
    virtual bool frameURLCanBeRead(const URL& url) = 0;

    // ADBAssetVolumeIOPipeline: a composition with one video track, or null for no
    // volume or no frames.
    virtual AssetRef assetForMediaVolume(const FrameVolumeRef& volume) = 0;
    virtual AssetRef assetForMediaFileAtURL(const URL& url) = 0;
    // Its asset file pipeline over `asset` (track pipelines are then built through the
    // base pipeline's own operations), or null.
    virtual FilePipelineRef pipelineForAsset(const AssetRef& asset) = 0;

    // ADBMediaURLReader: a reader of the clip, or null.
    virtual MediaReaderRef mediaFileReaderWithMediaVolumeAtURL(const URL& url,
                                                               const AVMOptions& options) = 0;

    static std::shared_ptr<CinemaDngServices> unavailable();
};

}  // namespace mediorb::services
