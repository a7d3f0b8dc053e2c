#pragma once
// Compression sessions: pictures in, compressed samples out, over libavcodec encoders
// (ProRes through prores_ks, H.264 through libx264, Motion JPEG). A session encodes on a
// worker thread of its own and hands every compressed sample to its output callback there,
// in the order the pictures were given, once for every picture it accepted: with the
// sample, or with none and kVTEncodeInfo_FrameDropped when the encoder lost the picture.
//
// Pictures are converted to the encoder's size and pixel format when they are handed in,
// so the caller may release its picture as soon as the encode call returns. H.264 is
// written without B-frames (samples come out in presentation order) and with its
// parameter sets in the stream (Annex B), as pass-through writer inputs take it.

#include <condition_variable>
#include <cstdint>
#include <deque>
#include <map>
#include <memory>
#include <mutex>
#include <optional>

#include "outside/AVFoundation/CMFormatDescription.hpp"
#include "outside/AVFoundation/CoreMediaTypes.hpp"
#include "outside/QuillonAVMediaFoundation/AVMOptions.hpp"

struct AVCodecContext;
struct AVFrame;

namespace outside::foundation {
class SerialQueue;
}

namespace outside::AVFoundation {

using OSStatus = std::int32_t;
using CMVideoCodecType = FourCharCode;
using VTEncodeInfoFlags = std::uint32_t;

inline constexpr OSStatus noErr = 0;
inline constexpr OSStatus kVTPropertyNotSupportedErr = -12900;
inline constexpr OSStatus kVTParameterErr = -12902;
inline constexpr OSStatus kVTInvalidSessionErr = -12903;
inline constexpr OSStatus kVTAllocationFailedErr = -12904;
inline constexpr OSStatus kVTPixelTransferNotSupportedErr = -12905;
inline constexpr OSStatus kVTCouldNotFindVideoEncoderErr = -12908;
inline constexpr OSStatus kVTVideoEncoderMalfunctionErr = -12911;

inline constexpr VTEncodeInfoFlags kVTEncodeInfo_Asynchronous = 1u << 0;
inline constexpr VTEncodeInfoFlags kVTEncodeInfo_FrameDropped = 1u << 1;

// Encoder specification keys. Hardware encoders are not used here: asking for one is
// accepted and the software encoder runs.
inline constexpr const char* kVTVideoEncoderSpecification_EnableHardwareAcceleratedVideoEncoder =
    "EnableHardwareAcceleratedVideoEncoder";

// Codec types a session encodes.
inline constexpr CMVideoCodecType kCMVideoCodecType_AppleProRes422Proxy = makeFourCharCode('a', 'p', 'c', 'o');
inline constexpr CMVideoCodecType kCMVideoCodecType_AppleProRes422LT = makeFourCharCode('a', 'p', 'c', 's');
inline constexpr CMVideoCodecType kCMVideoCodecType_AppleProRes422 = makeFourCharCode('a', 'p', 'c', 'n');
inline constexpr CMVideoCodecType kCMVideoCodecType_AppleProRes422HQ = makeFourCharCode('a', 'p', 'c', 'h');
inline constexpr CMVideoCodecType kCMVideoCodecType_AppleProRes4444 = makeFourCharCode('a', 'p', '4', 'h');
inline constexpr CMVideoCodecType kCMVideoCodecType_AppleProRes4444XQ = makeFourCharCode('a', 'p', '4', 'x');
inline constexpr CMVideoCodecType kCMVideoCodecType_H264 = makeFourCharCode('a', 'v', 'c', '1');
inline constexpr CMVideoCodecType kCMVideoCodecType_JPEG = makeFourCharCode('j', 'p', 'e', 'g');

// outputCallbackRefCon is the session's, sourceFrameRefCon the one given with the picture.
// The sample is null when the picture was dropped.
using VTCompressionOutputCallback = void (*)(void* outputCallbackRefCon, void* sourceFrameRefCon, OSStatus status,
                                             VTEncodeInfoFlags infoFlags, CMSampleBufferRef sampleBuffer);

class VTCompressionSession {
public:
    ~VTCompressionSession();
    VTCompressionSession(const VTCompressionSession&) = delete;
    VTCompressionSession& operator=(const VTCompressionSession&) = delete;

    std::int32_t width() const { return width_; }
    std::int32_t height() const { return height_; }
    CMVideoCodecType codecType() const { return codecType_; }
    // What the compressed samples are: video of the codec type at the session's size.
    const CMFormatDescriptionRef& formatDescription() const { return description_; }

private:
    friend OSStatus VTCompressionSessionCreate(std::int32_t, std::int32_t, CMVideoCodecType,
                                               const std::optional<QuillonAVMediaFoundation::AVMOptions>&,
                                               const std::optional<QuillonAVMediaFoundation::AVMOptions>&,
                                               VTCompressionOutputCallback, void*, std::unique_ptr<VTCompressionSession>&);
    friend OSStatus VTCompressionSessionEncodeFrame(VTCompressionSession*, const CVPixelBufferRef&, CMTime, CMTime,
                                                    const std::optional<QuillonAVMediaFoundation::AVMOptions>&, void*,
                                                    VTEncodeInfoFlags*);
    friend OSStatus VTCompressionSessionCompleteFrames(VTCompressionSession*, CMTime);
    friend void VTCompressionSessionInvalidate(VTCompressionSession*);
    struct Encoder;
    VTCompressionSession();

    // On the worker.
    void encodeOnWorker(AVFrame* picture, void* sourceFrameRefCon);
    void drainOnWorker(bool flush);
    void deliver(void* sourceFrameRefCon, OSStatus status, VTEncodeInfoFlags flags, CMSampleBufferRef sample);

    std::int32_t width_ = 0;
    std::int32_t height_ = 0;
    CMVideoCodecType codecType_ = 0;
    CMFormatDescriptionRef description_;
    VTCompressionOutputCallback callback_ = nullptr;
    void* callbackRefCon_ = nullptr;
    std::unique_ptr<Encoder> encoder_;  // touched on the worker only, once it exists
    std::unique_ptr<foundation::SerialQueue> worker_;

    // Pictures handed in and not yet encoded: the caller waits while too many are queued.
    std::mutex mutex_;
    std::condition_variable changed_;
    std::size_t queued_ = 0;
    bool invalidated_ = false;
};

// A session for pictures of the size, or an error: kVTCouldNotFindVideoEncoderErr for a
// codec type without an encoder here, kVTParameterErr for a size outside 1..16384 or no
// callback. The source attributes are not needed (pictures of any size and format are
// converted).
OSStatus VTCompressionSessionCreate(std::int32_t width, std::int32_t height, CMVideoCodecType codecType,
                                    const std::optional<QuillonAVMediaFoundation::AVMOptions>& encoderSpecification,
                                    const std::optional<QuillonAVMediaFoundation::AVMOptions>& sourceImageBufferAttributes,
                                    VTCompressionOutputCallback outputCallback, void* outputCallbackRefCon,
                                    std::unique_ptr<VTCompressionSession>& compressionSessionOut);

// Queues one picture at the presentation time (a valid time) for the duration (may be
// invalid). The picture is converted before the call returns. A non-zero status means the
// picture was not accepted and no callback will come for it.
OSStatus VTCompressionSessionEncodeFrame(VTCompressionSession* session, const CVPixelBufferRef& imageBuffer,
                                         CMTime presentationTimeStamp, CMTime duration,
                                         const std::optional<QuillonAVMediaFoundation::AVMOptions>& frameProperties,
                                         void* sourceFrameRefCon, VTEncodeInfoFlags* infoFlagsOut);

// Encodes everything handed in so far and returns once every callback for it has run. An
// encoder cannot stop half-way through its delay, so every picture is completed whatever
// time is given; a later picture starts a new encoder.
OSStatus VTCompressionSessionCompleteFrames(VTCompressionSession* session, CMTime completeUntilPresentationTimeStamp);

// Ends the session: pictures still queued are encoded without being delivered, and no
// callback runs after this returns. Safe to call more than once.
void VTCompressionSessionInvalidate(VTCompressionSession* session);

}  // namespace outside::AVFoundation
