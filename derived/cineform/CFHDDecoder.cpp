/*
 * Decodes single CineForm packets with FFmpeg's cfhd decoder and writes the picture into the
 * caller's rows in a chosen single-plane format. A caller opens an instance, may ask about a
 * sample, then prepares and only then decodes: preparing stores the output size and format on the
 * instance, and the decode call reads them back. Queries, preparing and decoding share one decode
 * step that leaves the picture in the instance's frame, so a sample queried, prepared and decoded
 * in turn goes through FFmpeg once. Scaling and conversion wait for the last call.
 */
#include "cineform/CFHDDecoder.hpp"

#include <algorithm>
#include <array>
#include <cstring>
#include <memory>

extern "C" {
#include <libavcodec/avcodec.h>
}

#include "outside/QuillonAVMediaFoundation/AVMPixelConverter.hpp"
#include "outside/QuillonAVMediaFoundation/AVMPixelFormat.hpp"
#include "outside/QuillonFFmpegToolbox/FFMBase.hpp"
#include "outside/QuillonFFmpegToolbox/FFMPacketRouter.hpp"

namespace sidebench {

namespace avm = outside::QuillonAVMediaFoundation;
namespace ffm = outside::QuillonFFmpegToolbox;

namespace {

constexpr CFHD_PixelFormat fourCC(char a, char b, char c, char d) { return avm::makeFourCharCode(a, b, c, d); }

// The formats a decode can produce, with the media layer's layout each is written in.
struct OutputFormat {
    // Two codes may share a layout: 'RG48' and 'b48r' do, so their rows come out the same.
    CFHD_PixelFormat code;
    avm::AVMPixelFormatDefinition layout;
};

// Null marks a format that cannot be produced, which makes this the support check as well as the
// lookup. The entry lives in a static table, so the pointer stays valid.
const OutputFormat* outputFormat(CFHD_PixelFormat code) {
    static const std::array<OutputFormat, 7> kFormats{{
        {fourCC('2', 'v', 'u', 'y'), 0x012041C132767579ULL},
        {fourCC('B', 'G', 'R', 'A'), 0x00A041D242475241ULL},
        {fourCC('b', '6', '4', 'a'), 0x00C081D262363461ULL},
        {fourCC('R', 'G', '4', '8'), 0x00B0814262343872ULL},
        {fourCC('b', '4', '8', 'r'), 0x00B0814262343872ULL},
        {fourCC('R', 'G', '6', '4'), 0x00A0411272613634ULL},
        {fourCC('v', '2', '1', '0'), 0x0140514176323130ULL},
    }};
    for (const auto& entry : kFormats)
        if (entry.code == code) return &entry;
    return nullptr;
}

// Both formats share one chroma pair between two neighbouring pixels, so their pictures need an
// even width.
bool isYCbCr(CFHD_PixelFormat code) { return code == fourCC('2', 'v', 'u', 'y') || code == fourCC('v', '2', '1', '0'); }

}  // namespace

// Handed to the caller as a raw pointer by CFHD_OpenDecoder and deleted by CFHD_CloseDecoder; the
// smart pointers then free the FFmpeg objects.
struct CFHDDecoderInstance {
    ffm::FFMCodecContextPtr context;
    ffm::FFMPacketPtr packet{av_packet_alloc()};
    ffm::FFMFramePtr frame{av_frame_alloc()};
    bool prepared = false;
    int width = 0;
    int height = 0;
    CFHD_PixelFormat format = 0;
    // The sample `frame` holds: preparing and decoding one sample decodes it once.
    const void* decodedSample = nullptr;
    // A sample is recognised by address and length, not by its bytes, so its memory must stay
    // unchanged from the first query to the decode.
    std::size_t decodedSize = 0;

    // Decodes the sample into `frame`; false when it does not decode.
    bool decode(const void* sample, std::size_t size) {
        if (sample && sample == decodedSample && size == decodedSize) return true;
        // Forgotten before anything can fail, so a failed decode never leaves a match to a frame
        // that was already released.
        decodedSample = nullptr;
        decodedSize = 0;
        // av_new_packet takes an int size, hence the upper limit.
        if (!context || !packet || !frame || !sample || size == 0 || size > static_cast<std::size_t>(INT32_MAX)) return false;
        av_packet_unref(packet.get());
        // The sample is copied because FFmpeg reads past the end of packet data and needs zeroed
        // padding there, which av_new_packet adds and the caller's memory need not have.
        if (av_new_packet(packet.get(), static_cast<int>(size)) < 0) return false;
        std::memcpy(packet->data, sample, size);
        packet->flags |= AV_PKT_FLAG_KEY;
        av_frame_unref(frame.get());
        bool decoded = avcodec_send_packet(context.get(), packet.get()) >= 0 &&
                       avcodec_receive_frame(context.get(), frame.get()) >= 0;
        // A damaged sample decodes to a frame with the corrupt flag, or to none.
        if (decoded && (frame->flags & AV_FRAME_FLAG_CORRUPT)) decoded = false;
        // Clears what the failed sample left in the codec, so that the next one starts from a
        // clean state.
        if (!decoded) avcodec_flush_buffers(context.get());
        if (!decoded || frame->width <= 0 || frame->height <= 0) return false;
        decodedSample = sample;
        decodedSize = size;
        return true;
    }

    // Picks the code that keeps the decoded depth and channels: 10-bit 4:2:2 stays 'v210', and RGB
    // with alpha becomes 'b64a' so the alpha survives. Needs a successful decode first, since it
    // reads the frame.
    CFHD_PixelFormat nativeFormat() const {
        switch (frame->format) {
            case AV_PIX_FMT_YUV422P10: return fourCC('v', '2', '1', '0');
            case AV_PIX_FMT_GBRAP12: return fourCC('b', '6', '4', 'a');
            default: return fourCC('R', 'G', '4', '8');  // 12-bit RGB and Bayer
        }
    }
};

int CFHD_OpenDecoder(CFHD_DecoderRef* decoder, const void*) {
    if (!decoder) return kCFHDInvalidArgument;
    *decoder = nullptr;
    ffm::FFMBase::registerCodecs();
    const AVCodec* codec = avcodec_find_decoder(AV_CODEC_ID_CFHD);
    if (!codec) return kCFHDDecoderUnavailable;
    // Held by a unique_ptr until the codec is open, so each early return frees it and the caller's
    // reference stays null.
    auto instance = std::make_unique<CFHDDecoderInstance>();
    instance->context.reset(avcodec_alloc_context3(codec));
    if (!instance->context || !instance->packet || !instance->frame) return kCFHDDecoderUnavailable;
    // One sample in, one picture out: no frame threads, which would hold pictures back.
    instance->context->thread_count = 1;
    if (avcodec_open2(instance->context.get(), codec, nullptr) < 0) return kCFHDDecoderUnavailable;
    *decoder = instance.release();
    return kCFHDSuccess;
}

int CFHD_GetOutputFormats(CFHD_DecoderRef decoder, const void* sample, std::size_t sampleSize, CFHD_PixelFormat* formats,
                          int capacity, int* count) {
    if (count) *count = 0;
    if (!decoder || !formats || capacity <= 0 || !count) return kCFHDInvalidArgument;
    if (!decoder->decode(sample, sampleSize)) return kCFHDBadSample;
    const CFHD_PixelFormat native = decoder->nativeFormat();
    const std::array<CFHD_PixelFormat, 8> offered{native,
                                                 fourCC('2', 'v', 'u', 'y'),
                                                 fourCC('v', '2', '1', '0'),
                                                 fourCC('B', 'G', 'R', 'A'),
                                                 fourCC('b', '6', '4', 'a'),
                                                 fourCC('R', 'G', '4', '8'),
                                                 fourCC('b', '4', '8', 'r'),
                                                 fourCC('R', 'G', '6', '4')};
    int n = 0;
    for (std::size_t i = 0; i < offered.size() && n < capacity; ++i) {
        // The native format already stands first, so its second mention is dropped. With 'v210'
        // native and a capacity of 3 the result is 'v210', '2vuy', 'BGRA'.
        if (i > 0 && offered[i] == native) continue;
        formats[n++] = offered[i];
    }
    *count = n;
    return kCFHDSuccess;
}

int CFHD_GetSampleInfo(CFHD_DecoderRef decoder, const void* sample, std::size_t sampleSize, int tag, void* value,
                       std::size_t valueSize) {
    if (!decoder || !value || valueSize < 4) return kCFHDInvalidArgument;
    if (tag != kCFHDSampleInfoWidth && tag != kCFHDSampleInfoHeight && tag != kCFHDSampleInfoPixelFormat)
        return kCFHDInvalidArgument;
    if (!decoder->decode(sample, sampleSize)) return kCFHDBadSample;
    std::uint32_t answer = tag == kCFHDSampleInfoWidth    ? static_cast<std::uint32_t>(decoder->frame->width)
                           : tag == kCFHDSampleInfoHeight ? static_cast<std::uint32_t>(decoder->frame->height)
                                                          : decoder->nativeFormat();
    // Copied as bytes, so the caller's memory needs no particular alignment; just the first 4
    // bytes are written, even if valueSize is larger.
    std::memcpy(value, &answer, 4);
    return kCFHDSuccess;
}

int CFHD_PrepareToDecode(CFHD_DecoderRef decoder, int outputWidth, int outputHeight, CFHD_PixelFormat format,
                         int decodedResolution, std::uint32_t decodingFlags, const void* sample, std::size_t sampleSize,
                         int* actualWidth, int* actualHeight, CFHD_PixelFormat* actualFormat) {
    if (!decoder) return kCFHDInvalidArgument;
    // Cleared first: after a failed prepare, CFHD_DecodeSample refuses to run instead of using an
    // earlier size and format.
    decoder->prepared = false;
    if (!outputFormat(format)) return kCFHDUnsupportedFormat;
    if (!decoder->decode(sample, sampleSize)) return kCFHDBadSample;
    int width = decoder->frame->width;
    int height = decoder->frame->height;
    // The exact-size flag with a zero or negative side falls through to sizing by resolution.
    if ((decodingFlags & kCFHDDecodingFlagExactSize) && outputWidth > 0 && outputHeight > 0) {
        width = outputWidth;
        height = outputHeight;
    } else {
        // For a 1920x1080 sample, resolution 2 gives 960x540 and 3 or above gives 480x270; 1 or
        // below keeps the full size.
        const int divisor = decodedResolution <= 1 ? 1 : decodedResolution == 2 ? 2 : 4;
        width = std::max(1, width / divisor);
        height = std::max(1, height / divisor);
    }
    // Rounds down to a whole chroma pair, but not below one: 479 becomes 478, and 1 becomes 2. The
    // caller learns the final width through actualWidth.
    if (isYCbCr(format)) width = std::max(2, width & ~1);
    if (width > kCFHDMaximumSide || height > kCFHDMaximumSide) return kCFHDInvalidArgument;
    decoder->width = width;
    decoder->height = height;
    decoder->format = format;
    decoder->prepared = true;
    if (actualWidth) *actualWidth = width;
    if (actualHeight) *actualHeight = height;
    if (actualFormat) *actualFormat = format;
    return kCFHDSuccess;
}

int CFHD_GetImagePitch(int width, CFHD_PixelFormat format, int* pitch) {
    if (!pitch) return kCFHDInvalidArgument;
    *pitch = 0;
    const OutputFormat* entry = outputFormat(format);
    if (!entry) return kCFHDUnsupportedFormat;
    // One row is enough to get the pitch. A layout of several planes is refused, as a single pitch
    // could not describe it.
    const auto geometry = avm::planeGeometryForPixelFormat(entry->layout, width, 1);
    if (!geometry || geometry->planeCount != 1) return kCFHDInvalidArgument;
    *pitch = static_cast<int>(geometry->bytesPerRow[0]);
    return kCFHDSuccess;
}

int CFHD_DecodeSample(CFHD_DecoderRef decoder, const void* sample, std::size_t sampleSize, void* output, int pitch) {
    if (!decoder || !output) return kCFHDInvalidArgument;
    if (!decoder->prepared) return kCFHDNotPrepared;
    int least = 0;
    // A larger pitch is accepted and leaves padding between rows; a smaller one would make rows
    // overlap.
    if (CFHD_GetImagePitch(decoder->width, decoder->format, &least) != kCFHDSuccess || pitch < least) return kCFHDBufferTooSmall;
    // Returns at once when CFHD_PrepareToDecode has just decoded this same sample.
    const bool decoded = decoder->decode(sample, sampleSize);
    // The next call decodes again, even from the same memory.
    decoder->decodedSample = nullptr;
    if (!decoded) return kCFHDBadSample;
    const OutputFormat* entry = outputFormat(decoder->format);
    auto converted = avm::AVMPixelConverter::pixelBufferFromFrame(decoder->frame.get(), entry->layout, decoder->width,
                                                                  decoder->height, avm::AVMScalingFilter::bicubic);
    if (!converted.ok() || !*converted) return kCFHDBadSample;
    const avm::AVMPixelBuffer& picture = **converted;
    auto* rows = static_cast<std::uint8_t*>(output);
    // The smaller of the two row lengths, so the copy neither reads past a source row nor touches
    // the caller's padding.
    const std::size_t rowBytes = std::min<std::size_t>(static_cast<std::size_t>(least), picture.bytesPerRow());
    for (int y = 0; y < decoder->height; ++y)
        std::memcpy(rows + static_cast<std::size_t>(y) * static_cast<std::size_t>(pitch),
                    picture.baseAddress() + static_cast<std::size_t>(y) * picture.bytesPerRow(), rowBytes);
    return kCFHDSuccess;
}

int CFHD_CloseDecoder(CFHD_DecoderRef decoder) {
    // Deleting null does nothing, so closing a null decoder also succeeds.
    delete decoder;
    return kCFHDSuccess;
}

}  // namespace sidebench
