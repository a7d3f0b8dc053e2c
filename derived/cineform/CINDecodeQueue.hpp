#pragma once
// One CineForm decoder, turning one demuxed packet into a media buffer (a picture of the
// desired decoded format at the configured size, timed from the packet) or into an FFmpeg
// frame. The decoder opens on the first decode; its owner serialises the calls and sets
// the decode settings before or between decodes.

#include <atomic>
#include <cstdint>
#include <memory>
#include <mutex>
#include <optional>

extern "C" {
#include <libavcodec/avcodec.h>
}

#include "cineform/CFHDDecoder.hpp"
#include "outside/QuillonAVMediaFoundation/AVMFoundationMediaBuffer.hpp"
#include "outside/QuillonAVMediaFoundation/AVMOptions.hpp"
#include "outside/QuillonAVMediaFoundation/AVMTime.hpp"
#include "outside/foundation/Error.hpp"

namespace sidebench {

namespace avm = outside::QuillonAVMediaFoundation;

inline constexpr const char* kCINErrorDomain = "CINErrorDomain";

class CINDecodeQueue {
public:
    CINDecodeQueue();
    ~CINDecodeQueue();
    CINDecodeQueue(const CINDecodeQueue&) = delete;
    CINDecodeQueue& operator=(const CINDecodeQueue&) = delete;

    static std::shared_ptr<CINDecodeQueue> mediaDecoder() { return mediaDecoderWithDecoderDictionary({}); }
    static std::shared_ptr<CINDecodeQueue> mediaDecoderWithDecoderDictionary(const avm::AVMOptions& dictionary);

    // Opens the decoder on the first call only; a failure stays for good.
    bool openDecoder();

    // The packet's picture timed from its stamp in the time base (value / timescale is the
    // length of one tick); null when it does not decode (lastError says why).
    std::shared_ptr<avm::AVMFoundationMediaBuffer> mediaBufferFromPacket(const AVPacket* packet, avm::AVMTime timeBase);
    // The packet's picture into the frame, which then owns the memory; false when it does
    // not decode or the decoded format has no FFmpeg layout. The codec context is not used.
    bool decodeDataFromPacket(const AVPacket* packet, AVFrame* frame, AVCodecContext* codecContext);
    // Why the last decode failed; nullopt after a success.
    std::optional<outside::foundation::Error> lastError() const;

    avm::AVMOptions decoderDictionary() const;
    void setDecoderDictionary(avm::AVMOptions dictionary);
    bool decoderIsOpen() const;
    std::uint32_t avFoundationEquivalent() const { return avFoundationEquivalent_.load(); }
    bool useExactDimensionsDecoding() const { return useExactDimensionsDecoding_.load(); }
    void setUseExactDimensionsDecoding(bool exact) { useExactDimensionsDecoding_.store(exact); }
    std::int64_t specifiedDecodeWidth() const { return specifiedDecodeWidth_.load(); }
    void setSpecifiedDecodeWidth(std::int64_t width) { specifiedDecodeWidth_.store(width); }
    std::int64_t specifiedDecodeHeight() const { return specifiedDecodeHeight_.load(); }
    void setSpecifiedDecodeHeight(std::int64_t height) { specifiedDecodeHeight_.store(height); }
    std::int32_t decodeResolution() const { return decodeResolution_.load(); }
    void setDecodeResolution(std::int32_t resolution) { decodeResolution_.store(resolution); }
    std::uint32_t decodeFlags() const { return decodeFlags_.load(); }
    void setDecodeFlags(std::uint32_t flags) { decodeFlags_.store(flags); }
    // Setting it also sets avFoundationEquivalent.
    std::int32_t desiredDecodedFormat() const { return desiredDecodedFormat_.load(); }
    void setDesiredDecodedFormat(std::int32_t format);

private:
    struct Decoded {
        void* memory = nullptr;  // av_malloc'd, pitch x height
        int width = 0;
        int height = 0;
        int pitch = 0;
        CFHD_PixelFormat format = 0;
    };
    // Steps common to both decodes: prepare, measure, decode.
    std::optional<Decoded> decodePacket(const AVPacket* packet);
    void fail(std::int64_t code, std::string description);

    mutable std::mutex mutex_;
    avm::AVMOptions decoderDictionary_;
    CFHD_DecoderRef decoderRef_ = nullptr;
    std::once_flag configToken_;
    std::optional<outside::foundation::Error> lastError_;
    std::atomic<std::uint32_t> avFoundationEquivalent_{0};
    std::atomic<bool> useExactDimensionsDecoding_{false};
    std::atomic<std::int64_t> specifiedDecodeWidth_{0};
    std::atomic<std::int64_t> specifiedDecodeHeight_{0};
    std::atomic<std::int32_t> decodeResolution_{1};
    std::atomic<std::uint32_t> decodeFlags_{0};
    std::atomic<std::int32_t> desiredDecodedFormat_{0};
};

}  // namespace sidebench
