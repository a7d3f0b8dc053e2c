#pragma once
// Reading an asset's samples: an asset reader with one output per track. An output without
// settings hands the samples as stored (decode order); a video output with settings hands
// decoded pictures in the pixel format asked for, an audio output with linear PCM settings
// hands decoded PCM, both in presentation order.

#include <cstdint>
#include <deque>
#include <memory>
#include <mutex>
#include <optional>
#include <vector>

#include "outside/AVFoundation/AVAsset.hpp"
#include "outside/AVFoundation/CMFormatDescription.hpp"
#include "outside/QuillonAVMediaFoundation/AVMOptions.hpp"
#include "outside/foundation/Error.hpp"

namespace outside::AVFoundation {

// Output settings keys; each holds its own name.
inline constexpr const char* kCVPixelBufferPixelFormatTypeKey = "kCVPixelBufferPixelFormatTypeKey";
inline constexpr const char* kCVPixelBufferIOSurfacePropertiesKey = "kCVPixelBufferIOSurfacePropertiesKey";
inline constexpr const char* AVFormatIDKey = "AVFormatIDKey";
inline constexpr const char* AVLinearPCMBitDepthKey = "AVLinearPCMBitDepthKey";
inline constexpr const char* AVLinearPCMIsFloatKey = "AVLinearPCMIsFloatKey";
inline constexpr const char* AVLinearPCMIsBigEndianKey = "AVLinearPCMIsBigEndianKey";
inline constexpr const char* AVLinearPCMIsNonInterleaved = "AVLinearPCMIsNonInterleaved";

enum class AVAssetReaderStatus { Unknown = 0, Reading = 1, Completed = 2, Failed = 3, Cancelled = 4 };

class AVAssetReader;
class AVAssetReaderTrackOutput;
using AVAssetReaderRef = std::shared_ptr<AVAssetReader>;
using AVAssetReaderTrackOutputRef = std::shared_ptr<AVAssetReaderTrackOutput>;

class AVAssetReaderTrackOutput {
public:
    // Settings: none (samples as stored), or for video kCVPixelBufferPixelFormatTypeKey
    // (a FourCC; 32-bit ARGB when absent), for audio AVFormatIDKey 'lpcm' with the
    // AVLinearPCM keys (16-bit signed little-endian interleaved when absent).
    static AVAssetReaderTrackOutputRef assetReaderTrackOutputWithTrack(
        AVAssetTrackRef track, std::optional<QuillonAVMediaFoundation::AVMOptions> outputSettings = std::nullopt);
    ~AVAssetReaderTrackOutput();

    const AVAssetTrackRef& track() const { return track_; }
    AVMediaType mediaType() const { return track_ ? track_->mediaType() : AVMediaTypeMetadata; }
    const std::optional<QuillonAVMediaFoundation::AVMOptions>& outputSettings() const { return settings_; }
    bool alwaysCopiesSampleData = true;

    // The next sample, or null at the end, on failure or when the reader is not reading.
    CMSampleBufferRef copyNextSampleBuffer();

private:
    friend class AVAssetReader;
    struct State;
    AVAssetReaderTrackOutput() = default;
    AVAssetTrackRef track_;
    std::optional<QuillonAVMediaFoundation::AVMOptions> settings_;
    std::weak_ptr<AVAssetReader> reader_;
    std::unique_ptr<State> state_;
};

class AVAssetReader : public std::enable_shared_from_this<AVAssetReader> {
public:
    static foundation::Result<AVAssetReaderRef> assetReaderWithAsset(AVAssetRef asset);
    ~AVAssetReader();

    const AVAssetRef& asset() const { return asset_; }
    AVAssetReaderStatus status() const;
    std::optional<foundation::Error> error() const;
    const std::vector<AVAssetReaderTrackOutputRef>& outputs() const { return outputs_; }

    // An output of a track of this reader's asset, not yet added, before reading starts,
    // with settings this layer can meet.
    bool canAddOutput(const AVAssetReaderTrackOutputRef& output) const;
    void addOutput(const AVAssetReaderTrackOutputRef& output);

    // Where reading starts (before startReading; the start of the file by default): the
    // file is entered at the nearest key frame at or before the time of the first output's
    // track, and the decoding outputs decode forward from there, giving out no sample
    // that ends before the time. Outputs of stored samples start at that key frame.
    void setStartTime(QuillonAVMediaFoundation::AVMTime start);

    // Opens the file and every output's decoder. False (status failed, with an error) when
    // an output's track is not playable or its decoder does not open.
    bool startReading();
    void cancelReading();

private:
    friend class AVAssetReaderTrackOutput;
    struct State;
    AVAssetReader() = default;
    CMSampleBufferRef nextSampleForOutput(AVAssetReaderTrackOutput& output);
    void failLocked(foundation::Error error);

    AVAssetRef asset_;
    std::vector<AVAssetReaderTrackOutputRef> outputs_;
    mutable std::mutex mutex_;
    AVAssetReaderStatus status_ = AVAssetReaderStatus::Unknown;
    std::optional<QuillonAVMediaFoundation::AVMTime> startTime_;
    std::optional<foundation::Error> error_;
    std::unique_ptr<State> state_;
};

}  // namespace outside::AVFoundation
