#pragma once
// Files the AVFoundation layer reads: the QuickTime and MP4 family, WAV, AIFF, MP3 and
// program streams. Every question is a probe of one file: an asset made from the path, the
// format descriptions of its tracks, an asset reader where samples must be read and an
// image generator for posters. Nothing is cached between calls.
//
// Node types and playback levels are 9 (video essence), 2 (audio essence) or 0.

#include <cstdint>
#include <filesystem>
#include <functional>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <vector>

#include "formats/base/HDFDecoderUtility.hpp"
#include "formats/base/HDFPlaybackEngineUtility.hpp"
#include "outside/AVFoundation/AVAsset.hpp"
#include "outside/QuillonAVMediaFoundation/AVMOptions.hpp"
#include "outside/QuillonAVMediaFoundation/AVMTimeCode.hpp"

namespace mediorb {

class HDFAppleAVUtility : public HDFPlaybackEngineUtility, public HDFDecoderUtility {
public:
    using FormatDescriptionsHandler =
        std::function<void(std::optional<std::vector<outside::AVFoundation::CMFormatDescriptionRef>>)>;

    HDFAppleAVUtility();
    std::string className() const override { return "HDFAppleAVUtility"; }
    static std::shared_ptr<HDFAppleAVUtility> sharedInstance();
    // A new, unshared instance.
    static std::shared_ptr<HDFAppleAVUtility> utility() { return std::make_shared<HDFAppleAVUtility>(); }
    // Video is read as 32-bit ARGB.
    static outside::QuillonAVMediaFoundation::AVMOptions defaultVideoReaderOutputSettings();

    // With video: 9 when the first video track's first description carries the verbatim
    // sample description, else 0 (audio is not looked at). Without: 2 when the first audio
    // track is readable, else 0.
    std::uint64_t nodeTypeOfFileAtURL(const std::filesystem::path& url) const override;
    // As above, but a video track of subtype 'mp2v' counts as well. The handler runs once
    // before the call returns. The playback level is the same answer.
    void discoverFormatNodeTypeOfItemAtURL(const std::filesystem::path& url,
                                           LevelHandler completionHandler) const override;
    void determineMediaPlaybackLevelOfItemAtURL(const std::filesystem::path& url,
                                                LevelHandler completionHandler) const override;
    // Asynchronous: whether the first audio track is readable.
    void determineIfFileAtURLHasAudio(const std::filesystem::path& url,
                                      std::function<void(bool)> completionHandler) const override;
    // True when an asset made from the path has a video track.
    bool pathSeemsToBeQuickTimeCompliant(const std::string& path) const;
    // True when an asset reader starts reading the track (video as ARGB, else as stored).
    bool canReadTrack(const outside::AVFoundation::AVAssetTrackRef& track,
                      outside::AVFoundation::AVMediaType mediaType) const;

    MetadataDictionary metadataDictionaryForFileAtURL(const std::filesystem::path& url,
                                                      const std::vector<std::string>& keysToLoad) const override;
    // Asynchronous: the format descriptions of the first video track, or nullopt.
    void discoverAVMetadataForItemAtURL(const std::filesystem::path& url, FormatDescriptionsHandler completionHandler) const;
    // From the metadata's textual start timecode and frame rate; invalid without them.
    std::uint64_t bcdStartTimecodeForVideoFileAtURL(const std::filesystem::path& url) const override;

    // The frame number of the first sample of a timecode track that reads as a timecode;
    // 0 when none does or the track's rate is not above 1.
    std::uint64_t frameNumberForFirstFrameInTimecodeTrack(const outside::AVFoundation::AVAssetTrackRef& track,
                                                          std::int64_t videoFieldCount = 1) const;
    // A 'tmcd' sample (32-bit big-endian frame number) or 'tc64' sample (64-bit) as SMPTE
    // time; all zero for anything else.
    static outside::QuillonAVMediaFoundation::CVSMPTETime outputTimecodeDescriptionForSampleBuffer(
        const outside::AVFoundation::CMSampleBufferRef& sampleBuffer, std::int64_t framesPerSample);
    // The same over a sample's bytes and its track's description.
    static outside::QuillonAVMediaFoundation::CVSMPTETime timecodeForSampleBytes(
        std::span<const std::uint8_t> bytes, const outside::AVFoundation::CMFormatDescription& description);
    static std::uint32_t timecodeFlagsForTimecodeTrack(const outside::AVFoundation::AVAssetTrackRef& track);
    static bool timecodeAssetTrackIsDropFrame(const outside::AVFoundation::AVAssetTrackRef& track);

    // The times the TIFF posters ask for: each fraction of the duration, at its timescale.
    static std::vector<outside::AVFoundation::CMTime> posterTimesForLocations(
        const std::vector<double>& imageLocationPercentages, outside::AVFoundation::CMTime duration);

    // --- Decoder utility ---
    void asynchronuslyCreatePosterImageForVideoFileAtURL(const std::filesystem::path& url,
                                                         ImageHandler completionHandler) const override;
    // Asynchronous; a picture that cannot be made gives an empty image, never nothing.
    void asynchronuslyCreatePosterImageForVideoFileAtURL(const std::filesystem::path& url,
                                                         std::uint64_t maximumImageWidth,
                                                         ImageHandler completionHandler) const override;
    // Blocks the caller until every time has been delivered; the handler runs on the caller.
    void asynchronuslyCreatePosterImageTiffDataForVideoFileAtURL(
        const std::filesystem::path& url, const std::vector<double>& imageLocationPercentages,
        std::uint64_t maximumImageWidth, TiffDataHandler completionHandler) const override;
    bool fileAtURLHasVideoTrack(const std::filesystem::path& url) const override;
    bool fileAtURLHasAudioTrack(const std::filesystem::path& url) const override;
    // One description per track, in the asset's order; nullopt without an asset. Metadata
    // values have no time range or format description of their own: "timeRange" is the list
    // [start value, start timescale, duration value, duration timescale] and
    // "formatDescriptions" the list of the descriptions' subtypes as four-character text.
    std::optional<std::vector<MetadataDictionary>> trackDecodingInformationForMediaVolumeAtURL(
        const std::filesystem::path& url) const override;

    std::shared_ptr<outside::QuillonAVMediaFoundation::AVMVideoMediaEssence> videoMediaEssenceForMediaFileAtURL(
        const std::filesystem::path& url) const override;
    std::shared_ptr<outside::QuillonAVMediaFoundation::AVMAudioMediaEssence> audioMediaEssenceForMediaFileAtURL(
        const std::filesystem::path& url) const override;

    // Timecode samples read before the search for the first timecode gives up.
    static constexpr std::size_t kTimecodeSampleLimit = 100000;
};

}  // namespace mediorb
