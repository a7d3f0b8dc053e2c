#pragma once
// Any file FFmpeg opens: the reader of last resort. Every question opens the file afresh
// (through FFmpeg's "file" protocol only), reads what it needs and closes it again;
// nothing is cached between calls, so several threads may probe files at once.
//
// Node types and playback levels are 9 (video essence), 2 (audio essence) or 0.

#include <cstdint>
#include <filesystem>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "formats/base/HDFDecoderUtility.hpp"
#include "formats/base/HDFPlaybackEngineUtility.hpp"

struct AVFormatContext;

namespace mediorb {

class HDFFFmpegUtility : public HDFPlaybackEngineUtility, public HDFDecoderUtility {
public:
    // Told about every seek a TIFF poster run makes: the timestamp in the stream's time
    // base and the flags handed to FFmpeg (1: backward).
    using PosterSeekObserver = std::function<void(std::int64_t timestamp, int flags)>;

    HDFFFmpegUtility();
    std::string className() const override { return "HDFFFmpegUtility"; }
    static std::shared_ptr<HDFFFmpegUtility> sharedInstance();

    // 9 with a video stream, else 2 with an audio stream, else 0; the handler runs once
    // before the call returns. The playback level is the same answer.
    void discoverFormatNodeTypeOfItemAtURL(const std::filesystem::path& url,
                                           LevelHandler completionHandler) const override;
    void determineMediaPlaybackLevelOfItemAtURL(const std::filesystem::path& url,
                                                LevelHandler completionHandler) const override;
    // Runs the handler (when given) before returning.
    void determineIfFileAtURLHasAudio(const std::filesystem::path& url,
                                      std::function<void(bool)> completionHandler) const override;

    // The base dictionary, the container of the extension, then what the streams and the
    // tags say. A file that does not open keeps the base values.
    MetadataDictionary metadataDictionaryForFileAtURL(const std::filesystem::path& url,
                                                      const std::vector<std::string>& keysToLoad) const override;
    // The frame-rate code of the first video stream; 0 when there is none.
    std::uint64_t videoFrameRateForFileAtURL(const std::filesystem::path& url) const override;

    // Container tags, then every stream's, in FFmpeg's order. "timecode" gives the encoded
    // and textual start timecode (the last one wins); any other key is stored with "_"
    // turned into " " (the first one wins). Keys or values that are no UTF-8 are skipped.
    static MetadataDictionary metadataFromDataTracksInFormatContext(const AVFormatContext* context);
    // Files below the source's folder whose name without extension equals (ignoring case)
    // a "track_name" tag of a data stream and that have audio; never hidden files, never
    // the source itself. Sorted by path.
    std::vector<std::filesystem::path> associatedExternalAudioURLsForAVFormatContext(
        const AVFormatContext* context, const std::filesystem::path& sourceMediaFile) const;
    // The same from the file itself (here the file itself may be listed).
    std::vector<std::filesystem::path> associatedExternalAudioURLsForVideoFileAtURL(
        const std::filesystem::path& url) const;

    // --- Decoder utility ---
    void asynchronuslyCreatePosterImageForVideoFileAtURL(const std::filesystem::path& url,
                                                         ImageHandler completionHandler) const override;
    void asynchronuslyCreatePosterImageForVideoFileAtURL(const std::filesystem::path& url,
                                                         std::uint64_t maximumImageWidth,
                                                         ImageHandler completionHandler) const override;
    // Makes the pictures on the calling thread and then calls the handler (when given) there.
    void asynchronuslyCreatePosterImageTiffDataForVideoFileAtURL(
        const std::filesystem::path& url, const std::vector<double>& imageLocationPercentages,
        std::uint64_t maximumImageWidth, TiffDataHandler completionHandler) const override;
    // The work of the operation above, on the calling thread, reporting its seeks.
    std::vector<std::vector<std::uint8_t>> posterImageTiffDataForVideoFileAtURL(
        const std::filesystem::path& url, const std::vector<double>& imageLocationPercentages,
        std::uint64_t maximumImageWidth, const PosterSeekObserver& seekObserver = {}) const;
    bool fileAtURLHasVideoTrack(const std::filesystem::path& url) const override;
    bool fileAtURLHasAudioTrack(const std::filesystem::path& url) const override;
    // One description per stream; nullopt when the file does not open.
    std::optional<std::vector<MetadataDictionary>> trackDecodingInformationForMediaVolumeAtURL(
        const std::filesystem::path& url) const override;

    // Entries the external-audio walk looks at before it gives up, so a source in a huge
    // folder tree cannot stall a probe.
    static constexpr std::size_t kExternalAudioWalkLimit = 100000;
};

}  // namespace mediorb
