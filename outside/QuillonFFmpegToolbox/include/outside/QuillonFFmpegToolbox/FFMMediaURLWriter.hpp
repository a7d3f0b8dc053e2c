#pragma once
// Writing a media file through FFmpeg: the container asked for, else the one of the file's
// extension, one stream
// per writer input, encoders from each input's FFmpeg essence (or packets written as they
// are). The file is created new (never replacing one) and removed again when writing is
// cancelled or fails to begin.

#include <cstdint>
#include <filesystem>
#include <memory>
#include <mutex>
#include <optional>
#include <string>

extern "C" {
#include <libavformat/avformat.h>
}

#include "outside/QuillonAVMediaFoundation/AVMMediaWriter.hpp"
#include "outside/QuillonFFmpegToolbox/FFMMediaBuffer.hpp"
#include "outside/QuillonFFmpegToolbox/FFMMediaEssence.hpp"
#include "outside/QuillonFFmpegToolbox/FFMPacketRouter.hpp"
#include "outside/QuillonFFmpegToolbox/FFMVideoMediaTransformer.hpp"

struct SwrContext;
struct AVAudioFifo;

namespace outside::QuillonFFmpegToolbox {

class FFMMediaURLWriter;

// The container a writer writes, by FFmpeg's name of its muxer ("mov", "mp4", "ipod",
// "wav", "aiff", "caf", ...): when given it decides, whatever the file's name ends in (or
// when it has no ending); without it the name's extension does.
inline constexpr const char* kFFMContainerFormatKey = "FFMContainerFormat";
// A timecode input (media type timecode) takes its samples as packets; this setting gives
// the frames a second its samples are counted at (1 ... 255).
inline constexpr const char* kFFMTimecodeFrameQuantaKey = "FFMTimecodeFrameQuanta";
// Encoder settings of a video input beside its essence: the most pictures from one key
// frame to the next (a key frame exactly every so many, no scene-cut key frames), and the
// colour description (FFmpeg's AVColorPrimaries, AVColorTransferCharacteristic and
// AVColorSpace numbers) given to the encoder and stream.
inline constexpr const char* kFFMKeyFrameIntervalKey = "FFMKeyFrameInterval";
inline constexpr const char* kFFMColourPrimariesKey = "FFMColourPrimaries";
inline constexpr const char* kFFMColourTransferKey = "FFMColourTransfer";
inline constexpr const char* kFFMColourMatrixKey = "FFMColourMatrix";
// The most bits a second (the encoder's buffer holds half a second of them),
// and the encoder's own name of its profile ("high", "main10").
inline constexpr const char* kFFMMaxBitRateKey = "FFMMaxBitRate";
inline constexpr const char* kFFMEncoderProfileKey = "FFMEncoderProfile";
// True: the pictures carry an alpha plane that the encoder keeps where its kind has one
// (ProRes 4444 and 4444 XQ encode 4:4:4:4 then).
inline constexpr const char* kFFMKeepAlphaKey = "FFMKeepAlpha";
// A conversion's own keys are read too and come first: kAVMAverageBitRateKey (else the
// essence's bit rate), kAVMRestrictedVideoBitRateKey and kAVMEncoderKeyFrameInterval.

// The start timecode text ("HH:MM:SS:FF", ";" before the frames for drop frame) that the
// muxer writes as the same label at the pictures' rate: a drop-frame text at a rate without
// drop frame (only 29.97, 59.94 and their multiples drop) keeps its label, counted without
// dropping ("14:02:33;08" at 25 a second is "14:02:33:08"). None where that rate cannot
// count the label (a frames field at or past its frames a second, "14:02:33;27" at 25, or a
// label drop frame skips) or the text is no timecode: the muxer would write a later time,
// or no track at all. Every writer of a start timecode asks this one check.
std::optional<std::string> FFMStartTimecodeAtRate(const std::string& text, AVRational rate);

// The input of one stream. Its output settings hold the FFmpeg essence to write under
// kAVMOutputEssenceKey, and kAVMFramesArePreEncoded = true when buffers carry packets.
class FFMMediaWriterInput : public QuillonAVMediaFoundation::AVMMediaWriterInput {
public:
    ~FFMMediaWriterInput() override;

    // Encodes the buffer's frame (converted to the essence's size and format when it
    // differs) or writes its packet. A video input takes the media base layer's pictures
    // (the platform reader's) as well, encoded over their own memory. Video frames are
    // numbered from 0 at the essence's rate, audio by its samples. False (and the input
    // failed) for a buffer of another kind, after the input finished, or when encoding or
    // writing fails.
    bool consumeMediaBuffer(const std::shared_ptr<QuillonAVMediaFoundation::AVMMediaBuffer>& buffer) override;
    // The token counts the caller's buffer configurations; a frame of a new size or format
    // is converted all the same, so the token is only kept.
    bool consumeMediaBuffer(const std::shared_ptr<QuillonAVMediaFoundation::AVMMediaBuffer>& buffer,
                            std::int64_t bufferConfigurationToken) override;

    // A picture shown at its own time rather than in the next frame slot: times count from
    // the first timed picture and are rounded to the essence's frames; a time that falls
    // at or before the last picture's takes the next slot, a later one leaves the last
    // picture showing until it.
    bool consumeMediaBufferAtPresentationTime(const std::shared_ptr<QuillonAVMediaFoundation::AVMMediaBuffer>& buffer,
                                              const QuillonAVMediaFoundation::AVMTime& time);

    // The start timecode of a video input ("HH:MM:SS:FF", ";" before the frames for drop
    // frame), set before writing begins: the muxer writes it as its container keeps one (a
    // timecode track tied to the video in QuickTime and MPEG-4 files, the header's start
    // in MXF). False for another kind of input or once writing has begun; a text that does
    // not fit the essence's rate fails the start of writing.
    bool setStartTimecode(const std::string& text);
    std::optional<std::string> startTimecode() const;

    // Callers that count the filler in seconds: the frames at the essence's rate, rounded.
    void setAdditionalSecondsNeeded(double seconds);

    std::shared_ptr<FFMMediaEssence> outputEssence() const { return essence_; }
    AVFormatContext* formatContext() const;
    AVStream* writerStream() const { return stream_; }
    bool framesArePreEncoded() const { return preEncoded_; }
    std::int64_t lastBufferConfigurationToken() const { return token_; }
    std::uint64_t framesWritten() const { return framesWritten_; }

protected:
    bool configureInput() override;
    // Repeats the last picture for the frames still needed, drains the encoder.
    foundation::Status finishInput() override;

private:
    friend class FFMMediaURLWriter;
    foundation::Status openEncoder(AVFormatContext* context);
    // A QuickTime timecode stream ('tmcd' samples, numbered at the frame quanta); no encoder.
    bool configureTimecodeInput();
    foundation::Status describeTimecodeStream();
    bool consumeBuffer(const std::shared_ptr<QuillonAVMediaFoundation::AVMMediaBuffer>& buffer,
                       const QuillonAVMediaFoundation::AVMTime* time);
    foundation::Status encode(const AVFrame* frame, const QuillonAVMediaFoundation::AVMTime* time = nullptr);
    foundation::Status writeEncodedPackets();
    foundation::Status encodeAudio(const AVFrame* frame, bool flush);

    std::weak_ptr<FFMMediaURLWriter> writer_;
    std::shared_ptr<FFMMediaEssence> essence_;
    bool preEncoded_ = false;
    AVStream* stream_ = nullptr;
    FFMCodecContextPtr encoder_;
    std::unique_ptr<FFMVideoMediaTransformer> transformer_;
    ::SwrContext* resampler_ = nullptr;
    ::AVAudioFifo* fifo_ = nullptr;
    FFMFramePtr lastPicture_;
    std::int64_t nextPts_ = 0;
    std::optional<std::int64_t> timedOrigin_;  // the first timed picture's time, in encoder ticks
    std::optional<std::int64_t> lastTicks_;    // the last timed picture's time, in encoder ticks
    std::int64_t token_ = 0;
    std::uint64_t framesWritten_ = 0;
    std::optional<std::string> startTimecode_;
    mutable std::mutex mutex_;
};

class FFMMediaURLWriter : public QuillonAVMediaFoundation::AVMFoundationMediaURLWriter {
public:
    // folder / name + extension: the extension under kAVMPreferredExtensionKey, else the
    // first of the container FFmpeg names for the codec under kAVMVideoFormatKey (then
    // kAVMAudioFormatKey), else "mov". A name that exists already gets "-1", "-2", ...
    static std::filesystem::path mediaURLToBeWrittenAtDirectory(const std::filesystem::path& folder,
                                                                const std::string& preferredFileName,
                                                                const QuillonAVMediaFoundation::AVMOptions& options);
    // The writer for the URL (container under kFFMContainerFormatKey, else from its extension;
    // codec ids under kAVMVideoFormatKey and kAVMAudioFormatKey as the inputs' defaults); null
    // when FFmpeg has no such container, the container cannot hold a codec asked for, or the
    // file exists.
    static std::shared_ptr<FFMMediaURLWriter> mediaWriterWithURL(const std::filesystem::path& url,
                                                                 const QuillonAVMediaFoundation::AVMOptions& options);
    // Why mediaWriterWithURL makes no writer for the URL and options, in words for the
    // user; none when it makes one.
    static std::optional<std::string> refusalForURL(const std::filesystem::path& url,
                                                    const QuillonAVMediaFoundation::AVMOptions& options);
    ~FFMMediaURLWriter() override;

    // Only FFMMediaWriterInput; adds its stream to the container.
    bool addInput(const std::shared_ptr<QuillonAVMediaFoundation::AVMMediaWriterInput>& input) override;
    AVFormatContext* formatContext() const { return context_; }
    AVCodecID defaultVideoCodec() const { return videoCodec_; }
    AVCodecID defaultAudioCodec() const { return audioCodec_; }
    // QuickTime and MPEG-4 files with their index ahead of the media, for playing while
    // they download; set before writing begins.
    void setFastStart(bool fastStart) { fastStart_ = fastStart; }

protected:
    bool configureWriter() override;
    foundation::Status startWriting() override;
    foundation::Status finishWriting() override;
    void abandonWriting() override;

private:
    friend class FFMMediaWriterInput;
    foundation::Status writePacket(AVPacket* packet);
    AVFormatContext* context_ = nullptr;
    AVIOContext* io_ = nullptr;
    int fd_ = -1;
    bool headerWritten_ = false;
    bool fastStart_ = false;
    AVCodecID videoCodec_ = AV_CODEC_ID_NONE;
    AVCodecID audioCodec_ = AV_CODEC_ID_NONE;
    std::mutex writeMutex_;

public:
    // One new FFMMediaWriterInput of the options; empty when they describe none.
    std::vector<std::shared_ptr<QuillonAVMediaFoundation::AVMMediaWriterInput>> unattachedWriterInputsForMediaType(
        QuillonAVMediaFoundation::AVMMediaType mediaType, const QuillonAVMediaFoundation::AVMOptions& options) override;
};

}  // namespace outside::QuillonFFmpegToolbox
