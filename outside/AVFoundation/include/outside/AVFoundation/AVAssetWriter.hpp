#pragma once
// Writing a movie or sound file: an asset writer with inputs per media type, encoded
// through the FFmpeg toolbox's writer. Video inputs take pictures (sample buffers with a
// pixel buffer, or a pixel buffer adaptor); audio inputs take decoded sample buffers or
// interleaved little-endian PCM of 16, 24 or 32-bit integers or 32-bit floats. Pictures
// are numbered from the session start at the input's rate (AVVideoExpectedSourceFrameRateKey,
// else 25). Inputs made without output settings pass compressed video samples through as
// they are (a compression session makes such samples).

#include <cstdint>
#include <filesystem>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include "outside/AVFoundation/CMFormatDescription.hpp"
#include "outside/AVFoundation/CoreMediaTypes.hpp"
#include "outside/QuillonAVMediaFoundation/AVMOptions.hpp"
#include "outside/QuillonAVMediaFoundation/AVMTime.hpp"
#include "outside/foundation/Error.hpp"
#include "outside/foundation/Executor.hpp"

namespace outside::QuillonFFmpegToolbox {
class FFMMediaURLWriter;
class FFMMediaWriterInput;
}  // namespace outside::QuillonFFmpegToolbox

namespace outside::AVFoundation {

// File types (their uniform type identifiers).
using AVFileType = std::string_view;
inline constexpr AVFileType AVFileTypeQuickTimeMovie = "com.apple.quicktime-movie";
inline constexpr AVFileType AVFileTypeMPEG4 = "public.mpeg-4";
inline constexpr AVFileType AVFileTypeAppleM4A = "com.apple.m4a-audio";
inline constexpr AVFileType AVFileTypeWAVE = "com.microsoft.waveform-audio";
inline constexpr AVFileType AVFileTypeAIFF = "public.aiff-audio";

// Output settings keys and codec values; each key holds its own name.
inline constexpr const char* AVVideoCodecKey = "AVVideoCodecKey";
inline constexpr const char* AVVideoWidthKey = "AVVideoWidthKey";
inline constexpr const char* AVVideoHeightKey = "AVVideoHeightKey";
inline constexpr const char* AVVideoExpectedSourceFrameRateKey = "AVVideoExpectedSourceFrameRateKey";
// The encoder's settings, a dictionary: average bits a second, the most pictures from one
// key frame to the next, the profile by name ("H264_High_AutoLevel"), and, under the
// compression session's data-rate key, the most bits a second.
inline constexpr const char* AVVideoCompressionPropertiesKey = "AVVideoCompressionPropertiesKey";
inline constexpr const char* AVVideoAverageBitRateKey = "AVVideoAverageBitRateKey";
inline constexpr const char* AVVideoMaxKeyFrameIntervalKey = "AVVideoMaxKeyFrameIntervalKey";
inline constexpr const char* AVVideoProfileLevelKey = "AVVideoProfileLevelKey";
inline constexpr const char* AVVideoCodecH264 = "avc1";
inline constexpr const char* AVVideoCodecHEVC = "hvc1";
inline constexpr const char* AVVideoCodecAppleProRes422 = "apcn";
inline constexpr const char* AVVideoCodecAppleProRes4444 = "ap4h";
inline constexpr const char* AVVideoCodecAppleProRes4444XQ = "ap4x";
inline constexpr const char* AVVideoCodecAppleProRes422HQ = "apch";
inline constexpr const char* AVVideoCodecAppleProRes422LT = "apcs";
inline constexpr const char* AVVideoCodecAppleProRes422Proxy = "apco";
inline constexpr const char* AVVideoCodecJPEG = "jpeg";
inline constexpr const char* AVSampleRateKey = "AVSampleRateKey";
inline constexpr const char* AVNumberOfChannelsKey = "AVNumberOfChannelsKey";

inline constexpr const char* AVTrackAssociationTypeTimecode = "tmcd";

enum class AVAssetWriterStatus { Unknown = 0, Writing = 1, Completed = 2, Failed = 3, Cancelled = 4 };

class AVAssetWriter;

class AVAssetWriterInput {
public:
    // Null without settings, or for settings this layer cannot encode.
    static std::shared_ptr<AVAssetWriterInput> assetWriterInputWithMediaType(
        AVMediaType mediaType, const std::optional<QuillonAVMediaFoundation::AVMOptions>& outputSettings);

    AVMediaType mediaType() const { return mediaType_; }
    bool expectsMediaDataInRealTime = false;
    // While the writer writes and the input is not finished.
    bool isReadyForMoreMediaData() const;
    // A picture (video) or sound (audio); false when it cannot be written.
    bool appendSampleBuffer(const QuillonAVMediaFoundation::AVMSampleBufferRef& sampleBuffer);
    // The layer's own sample buffers: decoded audio goes as FFmpeg decoded it, PCM bytes by
    // their format description.
    bool appendSampleBuffer(const CMSampleBufferRef& sampleBuffer);
    void markAsFinished();
    // Pictures the input adds at its end, each the last picture again, one frame apart (an
    // encoding input only; samples passed as they are get none). Before it is finished.
    void setAdditionalFramesNeeded(std::uint64_t frames);
    // The sources' length: the picture is filled out to it when the input finishes.
    void setKnownDurationOfMediaSource(const QuillonAVMediaFoundation::AVMTime& duration);
    // Calls the block on the executor again and again while the input is ready; the block
    // appends and, at its end, marks the input finished.
    void requestMediaDataWhenReadyOnQueue(foundation::Executor& queue, std::function<void()> block);

    // Inputs that take samples as they are need to be told what they will get: a timecode
    // input ('tmcd' samples of 4-byte big-endian frame numbers) needs a hint with its
    // frame quanta. Other media types go to the input above, without the hint.
    static std::shared_ptr<AVAssetWriterInput> assetWriterInputWithMediaType(
        AVMediaType mediaType, const std::optional<QuillonAVMediaFoundation::AVMOptions>& outputSettings,
        const CMFormatDescriptionRef& sourceFormatHint);
    const CMFormatDescriptionRef& sourceFormatHint() const { return sourceFormatHint_; }
    CGSize naturalSize() const;
    void setNaturalSize(CGSize size);
    // A track association from this input's track to the other input's track (timecode:
    // a video track to its timecode track). Both must belong to the same writer, before
    // writing starts.
    bool canAddTrackAssociationWithTrackOfInput(const std::shared_ptr<AVAssetWriterInput>& input, const std::string& type) const;
    void addTrackAssociationWithTrackOfInput(const std::shared_ptr<AVAssetWriterInput>& input, const std::string& type);
    std::vector<std::pair<std::string, std::weak_ptr<AVAssetWriterInput>>> trackAssociations() const;
    // A timecode track the muxer makes for this video input's track, from the text
    // ("HH:MM:SS:FF", ";" before the frames for drop frame): one sample counted at the
    // video's rate and as long as the video. The display size is the track's when it is
    // shown (zero: not shown). Only for a video input, before writing begins. When writing
    // begins the text is counted at the video's rate: a drop-frame text at a rate without
    // drop frame is written without dropping, its label kept; a label that rate cannot
    // count gets no track (and a warning), never a later start.
    bool setStartTimecode(const std::string& text, CGSize displaySize = {});
    std::optional<std::string> startTimecode() const;
    // Why the last sample could not be appended, as the encoder or the file said it (a
    // full disk among them); none while nothing failed.
    std::optional<foundation::Error> error() const;

private:
    friend class AVAssetWriter;
    std::optional<std::string> startTimecode_;
    CGSize timecodeDisplaySize_{};
    bool appendTimecodeSample(const CMSampleBufferRef& sampleBuffer);
    CMFormatDescriptionRef sourceFormatHint_;
    CGSize naturalSize_{};
    std::vector<std::pair<std::string, std::weak_ptr<AVAssetWriterInput>>> associations_;
    friend class AVAssetWriterInputPixelBufferAdaptor;
    AVAssetWriterInput() = default;
    // A picture at its presentation time (in the next frame slot without one).
    bool appendPicture(const CVPixelBufferRef& picture, const CMTime* time = nullptr);
    bool appendFrame(const AVFrame* frame, const CMTime* time = nullptr);
    bool appendPCM(std::span<const std::uint8_t> bytes, const AudioStreamBasicDescription* description);

    AVMediaType mediaType_ = AVMediaTypeVideo;
    QuillonAVMediaFoundation::AVMOptions settings_;
    std::shared_ptr<QuillonFFmpegToolbox::FFMMediaWriterInput> input_;
    std::weak_ptr<AVAssetWriter> writer_;
    mutable std::mutex mutex_;
    bool finished_ = false;

public:
    // Pass-through inputs (made without output settings) take compressed video samples as
    // they are. What those samples hold must be told before the writer starts writing: the
    // description's codec type and size, and the duration of one sample. False for an input
    // with output settings, after writing began, or for a codec type this layer cannot pass.
    bool isPassThrough() const { return passThrough_; }
    bool setSourceFormatHint(const CMFormatDescriptionRef& hint, CMTime sampleDuration);

private:
    static std::shared_ptr<AVAssetWriterInput> passThroughInputWithMediaType(AVMediaType mediaType);
    bool appendCompressedSample(const CMSampleBufferRef& sampleBuffer);
    bool passThrough_ = false;
    FourCharCode passThroughCodec_ = 0;
};

class AVAssetWriterInputPixelBufferAdaptor {
public:
    static std::shared_ptr<AVAssetWriterInputPixelBufferAdaptor> assetWriterInputPixelBufferAdaptorWithAssetWriterInput(
        std::shared_ptr<AVAssetWriterInput> input, const QuillonAVMediaFoundation::AVMOptions& sourcePixelBufferAttributes = {});
    bool appendPixelBuffer(const CVPixelBufferRef& pixelBuffer, CMTime presentationTime);
    const std::shared_ptr<AVAssetWriterInput>& assetWriterInput() const { return input_; }

private:
    std::shared_ptr<AVAssetWriterInput> input_;
};

// FFmpeg's name of the muxer that writes files of the type ("mov" for QuickTime movies,
// "mp4", "ipod" for M4V and M4A files, "wav", "aiff" for AIFF and AIFC, "caf", ...); none
// for a type the writer has no container for.
std::optional<std::string_view> containerFormatForFileType(AVFileType fileType);

class AVAssetWriter : public std::enable_shared_from_this<AVAssetWriter> {
public:
    // A writer of a file of the type, whatever the URL's name ends in (it may have no
    // ending); an empty type leaves the container to the name's extension. An error for a
    // type without a container, a name whose ending no container has (or, when no type is
    // given, a name without one), or a file that exists.
    static foundation::Result<std::shared_ptr<AVAssetWriter>> assetWriterWithURL(const std::filesystem::path& url, AVFileType fileType);

    const std::filesystem::path& outputURL() const { return url_; }
    bool canAddInput(const std::shared_ptr<AVAssetWriterInput>& input) const;
    void addInput(const std::shared_ptr<AVAssetWriterInput>& input);
    const std::vector<std::shared_ptr<AVAssetWriterInput>>& inputs() const { return inputs_; }

    // The file's index ahead of its media (QuickTime and MPEG-4), set before writing starts.
    bool shouldOptimizeForNetworkUse() const;
    void setShouldOptimizeForNetworkUse(bool optimize);

    bool startWriting();
    void startSessionAtSourceTime(CMTime time);
    // Marks every input finished, closes the file and calls the handler once, on another thread.
    void finishWritingWithCompletionHandler(std::function<void()> handler);
    void cancelWriting();

    AVAssetWriterStatus status() const;
    std::optional<foundation::Error> error() const;

private:
    AVAssetWriter() = default;
    // The drop-frame flags of timecode inputs, which the muxer does not write, and the
    // display sizes of the timecode tracks that are shown.
    foundation::Status writeTimecodeFlags() const;
    foundation::Status writeTimecodeDisplaySizes() const;
    // Hands the video inputs' start timecodes to their streams, as counted at each stream's
    // rate, before the header is written; a start the rate cannot count is dropped.
    foundation::Status setStartTimecodesOnStreams() const;
    std::filesystem::path url_;
    std::string fileType_;
    std::shared_ptr<QuillonFFmpegToolbox::FFMMediaURLWriter> writer_;
    std::vector<std::shared_ptr<AVAssetWriterInput>> inputs_;
    mutable std::mutex mutex_;
    AVAssetWriterStatus status_ = AVAssetWriterStatus::Unknown;
    std::optional<foundation::Error> error_;
    bool optimizeForNetworkUse_ = false;

public:
    // The file type the writer was made for.
    AVFileType outputFileType() const { return fileType_; }
};

}  // namespace outside::AVFoundation
