/*
 * Turns one demuxed CineForm packet into a picture in newly allocated memory, then wraps that
 * memory as a timed media buffer or as an FFmpeg frame. Both ways share the same steps: open the
 * decoder if needed, prepare with the current settings, measure the rows, allocate, decode.
 * Settings are atomics read at each decode, while the mutex guards the decoder pointer, the
 * dictionary and the last error. Memory passes from the decode step to its caller, which must hand
 * it to an owner or free it.
 */
#include "cineform/CINDecodeQueue.hpp"

#include <limits>

extern "C" {
#include <libavutil/imgutils.h>
#include <libavutil/mem.h>
}

#include "cineform/CINBase.hpp"
#include "outside/QuillonAVMediaFoundation/AVMPixelBuffer.hpp"
#include "outside/QuillonAVMediaFoundation/AVMSampleBuffer.hpp"

namespace sidebench {

namespace {
constexpr std::int32_t kDefaultDecodedFormat = static_cast<std::int32_t>(avm::makeFourCharCode('2', 'v', 'u', 'y'));
}

// Goes through the setter so that the CoreVideo equivalent matches the format from the start.
CINDecodeQueue::CINDecodeQueue() { setDesiredDecodedFormat(kDefaultDecodedFormat); }

CINDecodeQueue::~CINDecodeQueue() {
    if (decoderRef_) CFHD_CloseDecoder(decoderRef_);
}

// The dictionary is stored for callers to read back; decoding takes its settings from the atomics
// instead.
std::shared_ptr<CINDecodeQueue> CINDecodeQueue::mediaDecoderWithDecoderDictionary(const avm::AVMOptions& dictionary) {
    auto queue = std::make_shared<CINDecodeQueue>();
    queue->setDecoderDictionary(dictionary);
    return queue;
}

avm::AVMOptions CINDecodeQueue::decoderDictionary() const {
    std::lock_guard lock(mutex_);
    return decoderDictionary_;
}

void CINDecodeQueue::setDecoderDictionary(avm::AVMOptions dictionary) {
    std::lock_guard lock(mutex_);
    decoderDictionary_ = std::move(dictionary);
}

void CINDecodeQueue::setDesiredDecodedFormat(std::int32_t format) {
    desiredDecodedFormat_.store(format);
    avFoundationEquivalent_.store(CINBase::avFoundationPixelEquivalentForCFHDPixelFormat(static_cast<std::uint32_t>(format)));
}

bool CINDecodeQueue::openDecoder() {
    // The lambda returns normally even when the decoder does not open, which uses up the flag;
    // that is why a failure is final. The mutex is taken just to publish the pointer.
    std::call_once(configToken_, [this] {
        CFHD_DecoderRef made = nullptr;
        if (CFHD_OpenDecoder(&made, nullptr) == kCFHDSuccess) {
            std::lock_guard lock(mutex_);
            decoderRef_ = made;
        }
    });
    return decoderIsOpen();
}

bool CINDecodeQueue::decoderIsOpen() const {
    std::lock_guard lock(mutex_);
    return decoderRef_ != nullptr;
}

std::optional<outside::foundation::Error> CINDecodeQueue::lastError() const {
    std::lock_guard lock(mutex_);
    return lastError_;
}

// Takes the mutex, which is not recursive, so it must be called without holding it.
void CINDecodeQueue::fail(std::int64_t code, std::string description) {
    std::lock_guard lock(mutex_);
    lastError_ = outside::foundation::Error::make(kCINErrorDomain, code, std::move(description));
}

std::optional<CINDecodeQueue::Decoded> CINDecodeQueue::decodePacket(const AVPacket* packet) {
    if (!openDecoder()) {
        fail(kCFHDDecoderUnavailable, "The CineForm decoder is not available");
        return std::nullopt;
    }
    if (!packet || !packet->data || packet->size <= 0) {
        fail(kCFHDInvalidArgument, "The packet holds no CineForm sample");
        return std::nullopt;
    }
    CFHD_DecoderRef decoder = nullptr;
    {
        // The pointer is copied so that the lock is not held through a decode and lastError() need
        // not wait. It stays valid because the decoder is closed in the destructor alone.
        std::lock_guard lock(mutex_);
        decoder = decoderRef_;
    }
    const auto size = static_cast<std::size_t>(packet->size);
    Decoded decoded;
    // A side outside 1 to the maximum becomes 0, the same as an unset one: 1920 passes, -5 turns
    // into 0. The check is made on 64 bits, before the narrowing to int.
    const auto clampSide = [](std::int64_t side) {
        return side <= 0 || side > kCFHDMaximumSide ? 0 : static_cast<int>(side);
    };
    // The decoder answers with the size and format it will really produce. The buffer is measured
    // from these and not from the requested values.
    int result = CFHD_PrepareToDecode(decoder, clampSide(specifiedDecodeWidth()), clampSide(specifiedDecodeHeight()),
                                      static_cast<CFHD_PixelFormat>(desiredDecodedFormat()), decodeResolution(),
                                      decodeFlags(), packet->data, size, &decoded.width, &decoded.height, &decoded.format);
    if (result != kCFHDSuccess) {
        fail(result, "The CineForm sample cannot be decoded with the decode settings");
        return std::nullopt;
    }
    if (CFHD_GetImagePitch(decoded.width, decoded.format, &decoded.pitch) != kCFHDSuccess || decoded.pitch <= 0) {
        fail(kCFHDUnsupportedFormat, "The decoded format has no row size");
        return std::nullopt;
    }
    // Both factors are widened first, so the product is not computed in int. A pitch of 3840 and a
    // height of 1080 make 4,147,200 bytes.
    const std::size_t bytes = static_cast<std::size_t>(decoded.pitch) * static_cast<std::size_t>(decoded.height);
    decoded.memory = av_malloc(bytes);
    if (!decoded.memory) {
        fail(kCFHDBufferTooSmall, "No memory for the decoded picture");
        return std::nullopt;
    }
    result = CFHD_DecodeSample(decoder, packet->data, size, decoded.memory, decoded.pitch);
    if (result != kCFHDSuccess) {
        // Decoded has no destructor, so its memory has to be freed by hand on failure.
        av_free(decoded.memory);
        fail(result, "The CineForm sample does not decode");
        return std::nullopt;
    }
    std::lock_guard lock(mutex_);
    lastError_.reset();
    return decoded;
}

std::shared_ptr<avm::AVMFoundationMediaBuffer> CINDecodeQueue::mediaBufferFromPacket(const AVPacket* packet,
                                                                                      avm::AVMTime timeBase) {
    auto decoded = decodePacket(packet);
    if (!decoded) return nullptr;
    const avm::AVMPixelFormatDefinition definition = CINBase::avmPixelFormatEquivalentForCFHDPixelFormat(decoded->format);
    // The decoded memory becomes the picture's own: it goes when the last holder lets go.
    auto pixels = avm::AVMPixelBuffer::createWithBytes(decoded->width, decoded->height, definition, decoded->memory,
                                                       static_cast<std::size_t>(decoded->pitch),
                                                       [](void* memory) { av_free(memory); });
    if (!pixels) {
        fail(kCFHDUnsupportedFormat, "The decoded picture cannot be held");
        return nullptr;
    }
    avm::AVMSampleTimingInfo timing = avm::kAVMTimingInfoInvalid;
    // Without a presentation stamp the decoding stamp is used; with neither, the picture is still
    // delivered, with invalid timing.
    const std::int64_t stamp = packet->pts != AV_NOPTS_VALUE ? packet->pts : packet->dts;
    // The order of the tests matters: AV_NOPTS_VALUE is the smallest 64-bit integer, which
    // std::abs cannot negate, and the value must be above zero before it divides. The last test
    // keeps the product below from overflowing.
    if (timeBase.isNumeric() && timeBase.timescale > 0 && stamp != AV_NOPTS_VALUE && timeBase.value > 0 &&
        std::abs(stamp) <= std::numeric_limits<std::int64_t>::max() / timeBase.value) {
        // With a time base of 1001/24000, stamp 48 becomes 48048/24000, which is 2.002 seconds.
        timing.presentationTimeStamp = avm::AVMTimeMake(timeBase.value * stamp, timeBase.timescale);
        timing.duration = avm::AVMTimeMake(timeBase.value, timeBase.timescale);
    }
    auto sample = avm::AVMSampleBuffer::sampleBufferWithPixelBuffer(pixels, timing);
    return avm::AVMFoundationMediaBuffer::mediaBufferWithIndependentPixelBuffer(pixels, sample);
}

bool CINDecodeQueue::decodeDataFromPacket(const AVPacket* packet, AVFrame* frame, AVCodecContext*) {
    if (!frame) return false;
    auto decoded = decodePacket(packet);
    if (!decoded) return false;
    // The frame is labelled with the FFmpeg layout of what was decoded ('2vuy' is UYVY).
    const AVPixelFormat format =
        avm::ffmpegPixelFormatForDefinition(CINBase::avmPixelFormatEquivalentForCFHDPixelFormat(decoded->format));
    const std::size_t bytes = static_cast<std::size_t>(decoded->pitch) * static_cast<std::size_t>(decoded->height);
    if (format == AV_PIX_FMT_NONE) {
        av_free(decoded->memory);
        fail(kCFHDUnsupportedFormat, "The decoded format has no FFmpeg layout");
        return false;
    }
    // From here the buffer reference owns the memory; av_buffer_default_free matches the av_malloc
    // it came from.
    AVBufferRef* buffer = av_buffer_create(static_cast<std::uint8_t*>(decoded->memory), bytes, av_buffer_default_free,
                                           nullptr, 0);
    if (!buffer) {
        av_free(decoded->memory);
        fail(kCFHDBufferTooSmall, "No memory for the frame");
        return false;
    }
    // The old content is dropped after the last step that can fail, so a false return leaves the
    // frame as it was.
    av_frame_unref(frame);
    frame->width = decoded->width;
    frame->height = decoded->height;
    frame->format = format;
    frame->buf[0] = buffer;
    av_image_fill_arrays(frame->data, frame->linesize, nullptr, format, decoded->width, decoded->height, 1);
    // The call above was given no memory and assumes tightly packed rows, so the first plane's
    // pointer and row size are replaced by the real ones.
    frame->data[0] = buffer->data;
    frame->linesize[0] = decoded->pitch;
    return true;
}

}  // namespace sidebench
