#pragma once
// Assets and their tracks, read through FFmpeg under fixed rules so that this layer claims
// the files AVFoundation claims and no others:
// - an asset exists only for the QuickTime/MP4 demuxer family, WAV, AIFF, MP3 and MPEG
//   program streams (never MXF, MPEG-TS, AVI, Matroska, NUT ...);
// - a track is playable (readable) only when its codec is H.264, HEVC, ProRes, MJPEG, DV,
//   PCM, AAC, ALAC or IMA4 and its first packet decodes;
// - only QuickTime-family tracks carry the verbatim sample description;
// - the media subtype is the QuickTime sample entry's FourCC ('mp2v' for MPEG-2 video in a
//   program stream), the audio format id for audio;
// - nominal frame rate = FFmpeg's average frame rate, estimated data rate = bit rate,
//   natural size = frame size with the sample aspect ratio, preferred transform = the
//   display matrix.
// Everything is read when the asset is made; values never load later.

#include <cstdint>
#include <filesystem>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <span>
#include <string>
#include <vector>

#include "outside/AVFoundation/CMFormatDescription.hpp"
#include "outside/AVFoundation/CoreMediaTypes.hpp"
#include "outside/QuillonAVMediaFoundation/AVMOptions.hpp"
#include "outside/foundation/Error.hpp"

namespace outside::AVFoundation {

inline constexpr const char* AVFoundationErrorDomain = "AVFoundationErrorDomain";
// Error codes of the layer.
inline constexpr std::int64_t AVErrorFileFormatNotRecognized = -11828;
inline constexpr std::int64_t AVErrorDecodeFailed = -11821;
inline constexpr std::int64_t AVErrorOperationNotAllowed = -11862;
inline constexpr std::int64_t AVErrorTimedOut = -11889;

// Asset options.
inline constexpr const char* AVURLAssetPreferPreciseDurationAndTimingKey = "AVURLAssetPreferPreciseDurationAndTimingKey";

class AVAsset;
class AVAssetTrack;
using AVAssetRef = std::shared_ptr<AVAsset>;
using AVAssetTrackRef = std::shared_ptr<AVAssetTrack>;

enum class AVKeyValueStatus { Unknown = 0, Loading = 1, Loaded = 2, Failed = 3, Cancelled = 4 };

struct AVMetadataItem {
    std::string key;
    std::string value;
};

// Where the asset's bytes come from: a file, or bytes in memory.
struct AVAssetSource {
    std::filesystem::path path;
    std::shared_ptr<const std::vector<std::uint8_t>> bytes;
};

class AVAssetTrack {
public:
    std::int32_t trackID() const { return trackID_; }
    AVMediaType mediaType() const { return mediaType_; }
    bool hasMediaType(AVMediaType type) const { return mediaType_ == type; }
    const std::vector<CMFormatDescriptionRef>& formatDescriptions() const { return formatDescriptions_; }
    CMTimeRange timeRange() const { return timeRange_; }
    std::int32_t naturalTimeScale() const { return naturalTimeScale_; }
    float nominalFrameRate() const { return nominalFrameRate_; }
    float estimatedDataRate() const { return estimatedDataRate_; }
    CGSize naturalSize() const { return naturalSize_; }
    CGAffineTransform preferredTransform() const { return preferredTransform_; }
    // The codec is on the fixed list and the first packet decodes (checked once, on demand).
    bool isPlayable() const;
    bool isDecodable() const { return isPlayable(); }
    // The asset (null once it is gone).
    AVAssetRef asset() const { return asset_.lock(); }
    // The FFmpeg stream of the track in the asset's file.
    int streamIndex() const { return streamIndex_; }

private:
    friend class AVAsset;
    friend struct AVAssetBuilder;
    std::int32_t trackID_ = 0;
    AVMediaType mediaType_ = AVMediaTypeMetadata;
    std::vector<CMFormatDescriptionRef> formatDescriptions_;
    CMTimeRange timeRange_ = QuillonAVMediaFoundation::kAVMMediaTimeRangeInvalid;
    std::int32_t naturalTimeScale_ = 0;
    float nominalFrameRate_ = 0.0f;
    float estimatedDataRate_ = 0.0f;
    CGSize naturalSize_{};
    CGAffineTransform preferredTransform_{};
    int streamIndex_ = -1;
    int codecId_ = 0;
    AVAssetSource source_;
    std::weak_ptr<AVAsset> asset_;
    mutable std::once_flag playableOnce_;
    mutable bool playable_ = false;
};

class AVAsset : public std::enable_shared_from_this<AVAsset> {
public:
    virtual ~AVAsset() = default;

    // Null when the file does not open, or is not of the family this layer claims.
    static AVAssetRef assetWithURL(const std::filesystem::path& path);
    // The same over bytes in memory.
    static AVAssetRef assetWithBytes(std::shared_ptr<const std::vector<std::uint8_t>> bytes);
    // The reason an asset cannot be made, for callers that report it.
    static foundation::Result<AVAssetRef> makeAsset(const AVAssetSource& source);

    const std::vector<AVAssetTrackRef>& tracks() const { return tracks_; }
    std::vector<AVAssetTrackRef> tracksWithMediaType(AVMediaType type) const;
    AVAssetTrackRef trackWithTrackID(std::int32_t trackID) const;
    // The movie's duration at its own timescale (QuickTime: the movie header's).
    CMTime duration() const { return duration_; }
    const std::vector<AVMetadataItem>& commonMetadata() const { return commonMetadata_; }
    // The demuxer's name ("mov,mp4,m4a,3gp,3g2,mj2", "wav", "aiff", "mp3", "mpeg").
    const std::string& formatName() const { return formatName_; }
    const AVAssetSource& source() const { return source_; }
    bool isPlayable() const;

    // Every value is read when the asset is made: the known keys ("tracks", "duration",
    // "commonMetadata", "playable", "metadata") are loaded, any other key failed.
    AVKeyValueStatus statusOfValueForKey(const std::string& key) const;
    // Calls the handler once, on another thread, right away.
    void loadValuesAsynchronouslyForKeys(const std::vector<std::string>& keys, std::function<void()> handler) const;

protected:
    AVAsset() = default;

private:
    friend struct AVAssetBuilder;
    AVAssetSource source_;
    std::string formatName_;
    std::vector<AVAssetTrackRef> tracks_;
    CMTime duration_ = QuillonAVMediaFoundation::kAVMTimeInvalid;
    std::vector<AVMetadataItem> commonMetadata_;
};

class AVURLAsset : public AVAsset {
public:
    // Options are accepted as AVFoundation accepts them; timing is always precise here.
    static std::shared_ptr<AVURLAsset> URLAssetWithURL(const std::filesystem::path& path,
                                                       const QuillonAVMediaFoundation::AVMOptions& options = {});
    const std::filesystem::path& URL() const { return source().path; }

private:
    friend struct AVAssetBuilder;
    AVURLAsset() = default;
};

// Everything an asset offers, over any bytes: the asset, its tracks, their playability and
// reading a few samples. Used by the fuzz target; answers nothing.
void fuzzAssetFromBytes(std::span<const std::uint8_t> bytes);

}  // namespace outside::AVFoundation
