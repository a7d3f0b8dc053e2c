/*
 * Encodes single uncompressed frames with FFmpeg's dnxhd encoder. DNX_CreateEncoder turns the two
 * parameter records into a table row and an input layout, and keeps the opened codec, the picture,
 * the packet and, where needed, a scaler in a DNXEncoderInstance. DNX_EncodeFrame converts each
 * input into that picture, encodes it and copies the packet to the caller's buffer. Picture and
 * packet are reused from frame to frame without a lock, so an encoder takes one call at a time
 * until DNX_DeleteEncoder ends it.
 */
#include "avid/DNXEncoder.hpp"

#include <algorithm>
#include <array>
#include <cstdio>
#include <cstring>
#include <memory>
#include <mutex>
#include <string>

extern "C" {
#include <libavcodec/avcodec.h>
#include <libavutil/opt.h>
#include <libswscale/swscale.h>
}

#include "outside/QuillonFFmpegToolbox/FFMBase.hpp"

namespace rawbench {

namespace {

// How the caller's frame lies in memory: the first three are a single packed plane, yuv420p is
// three planes back to back. None has padding between rows.
enum class InputLayout { rgba64, v410, uyvy, yuv420p };

// What the codec is told for one compression ID. A zero bit rate leaves the codec context's
// default in place.
struct CompressionID {
    std::uint32_t cid;
    int width;   // 0: the record's
    int height;
    int inputWidth;  // 0: the encoded size
    int inputHeight;
    int profile;
    std::int64_t bitRate;  // DNxHD IDs pick their ID by bit rate
    bool interlaced;
    AVPixelFormat encodedFormat;  // for YCbCr inputs; RGB inputs use gbrp10
};

// The pointer leads into a static table and stays valid for the whole run; null means the ID is
// unknown.
const CompressionID* compressionID(std::uint32_t cid) {
    // 1256 has the same profile as 1270 and differs in its fixed 1920 x 1080 size. 1244 and 1258
    // share one profile, so FFmpeg finds their ID from size, bit rate and interlacing, which
    // therefore have to match.
    static constexpr std::array<CompressionID, 8> kIDs{{
        {1256, 1920, 1080, 0, 0, FF_PROFILE_DNXHR_444, 0, false, AV_PIX_FMT_YUV444P10},
        {1244, 1440, 1080, 1920, 1080, FF_PROFILE_DNXHD, 120'000'000, true, AV_PIX_FMT_YUV422P},
        {1258, 960, 720, 1280, 720, FF_PROFILE_DNXHD, 60'000'000, false, AV_PIX_FMT_YUV422P},
        {1270, 0, 0, 0, 0, FF_PROFILE_DNXHR_444, 0, false, AV_PIX_FMT_YUV444P10},
        {1271, 0, 0, 0, 0, FF_PROFILE_DNXHR_HQX, 0, false, AV_PIX_FMT_YUV422P10},
        {1272, 0, 0, 0, 0, FF_PROFILE_DNXHR_HQ, 0, false, AV_PIX_FMT_YUV422P},
        {1273, 0, 0, 0, 0, FF_PROFILE_DNXHR_SQ, 0, false, AV_PIX_FMT_YUV422P},
        {1274, 0, 0, 0, 0, FF_PROFILE_DNXHR_LB, 0, false, AV_PIX_FMT_YUV422P},
    }};
    for (const auto& entry : kIDs)
        if (entry.cid == cid) return &entry;
    return nullptr;
}

// Accepts only a record whose structSize is the packed 50 bytes, and writes the layout only when
// it returns true.
bool inputLayoutOfRecord(const DNX_UncompressedParams_t& record, InputLayout& layout) {
    if (record.structSize != sizeof(DNX_UncompressedParams_t)) return false;
    const std::uint32_t component = record.values[0];
    const std::uint32_t colour = record.values[2];
    const std::uint32_t arrangement = record.values[3];
    // With 16-bit components the colour model decides: 2 is RGBA, and any other value is taken as
    // v410.
    if (component == 4) {
        layout = colour == 2 ? InputLayout::rgba64 : InputLayout::v410;
        return true;
    }
    // With 8-bit components the colour model is not looked at; any arrangement but the planar one
    // counts as uyvy.
    if (component == 1) {
        layout = arrangement == 131072 ? InputLayout::yuv420p : InputLayout::uyvy;
        return true;
    }
    return false;
}

std::uint64_t inputFrameBytes(InputLayout layout, int width, int height) {
    const auto pixels = static_cast<std::uint64_t>(width) * static_cast<std::uint64_t>(height);
    switch (layout) {
        case InputLayout::rgba64: return pixels * 8;
        case InputLayout::v410: return pixels * 4;
        case InputLayout::uyvy: return pixels * 2;
        // The chroma planes halve width and height, rounding down: 1920 x 1080 needs 2073600 + 2 x
        // 518400 = 3110400 bytes.
        case InputLayout::yuv420p: return pixels + 2 * ((static_cast<std::uint64_t>(width) / 2) * (height / 2));
    }
    return 0;
}

// 'v410': one little-endian word a pixel, Cb in bits 2-11, Y in 12-21, Cr in 22-31. The
// two chroma samples of a pair are averaged into the 4:2:2 sample.
void unpackV410(const std::uint8_t* input, int width, int height, AVFrame* frame) {
    for (int y = 0; y < height; ++y) {
        const std::uint8_t* row = input + static_cast<std::size_t>(y) * static_cast<std::size_t>(width) * 4;
        // linesize counts bytes and may include padding, so the row offset is added before the
        // cast to 16-bit samples.
        auto* luma = reinterpret_cast<std::uint16_t*>(frame->data[0] + static_cast<std::ptrdiff_t>(y) * frame->linesize[0]);
        auto* cb = reinterpret_cast<std::uint16_t*>(frame->data[1] + static_cast<std::ptrdiff_t>(y) * frame->linesize[1]);
        auto* cr = reinterpret_cast<std::uint16_t*>(frame->data[2] + static_cast<std::ptrdiff_t>(y) * frame->linesize[2]);
        // Walks in pixel pairs. DNX_RasterOfCompressedParams refuses odd encoded widths, so no
        // last column is left over.
        for (int x = 0; x + 1 < width; x += 2) {
            std::uint32_t a = 0;
            std::uint32_t b = 0;
            // Copied with memcpy because the caller's buffer need not be aligned for 32-bit reads.
            std::memcpy(&a, row + static_cast<std::size_t>(x) * 4, 4);
            std::memcpy(&b, row + static_cast<std::size_t>(x + 1) * 4, 4);
            // For Cb 512, Y 64 and Cr 512 the word is 0x80040800; shifted right by 12 and masked
            // with 0x3FF it gives 0x040, which is 64.
            luma[x] = static_cast<std::uint16_t>((a >> 12) & 0x3FF);
            luma[x + 1] = static_cast<std::uint16_t>((b >> 12) & 0x3FF);
            // The added 1 rounds a half upwards: 512 and 513 give (512 + 513 + 1) / 2 = 513.
            cb[x / 2] = static_cast<std::uint16_t>((((a >> 2) & 0x3FF) + ((b >> 2) & 0x3FF) + 1) / 2);
            cr[x / 2] = static_cast<std::uint16_t>((((a >> 22) & 0x3FF) + ((b >> 22) & 0x3FF) + 1) / 2);
        }
    }
}

}  // namespace

// Owns its four FFmpeg objects. The scaler stays null for v410 input, which is unpacked by hand.
struct DNXEncoderInstance {
    AVCodecContext* context = nullptr;
    SwsContext* scaler = nullptr;
    AVFrame* frame = nullptr;
    AVPacket* packet = nullptr;
    InputLayout layout = InputLayout::uyvy;
    DNXRaster raster;
    // The least input size DNX_EncodeFrame accepts, worked out once from layout and raster.
    std::uint64_t inputBytes = 0;

    // These calls all accept null, so an instance given up half-way through DNX_CreateEncoder is
    // released by the same path.
    ~DNXEncoderInstance() {
        avcodec_free_context(&context);
        sws_freeContext(scaler);
        av_frame_free(&frame);
        av_packet_free(&packet);
    }
};

// Tells early whether the linked FFmpeg has a dnxhd encoder; DNX_CreateEncoder looks it up again
// for itself.
int DNX_Initialize() {
    outside::QuillonFFmpegToolbox::FFMBase::registerCodecs();
    return avcodec_find_encoder(AV_CODEC_ID_DNXHD) ? kDNXSuccess : kDNXEncoderOpenFailed;
}

// ID 1258 ignores the record's size and gives 960 x 720 encoded from 1280 x 720 input; ID 1271
// with 3840 x 2160 in the record uses that size for both. The raster may already be overwritten
// when the size check returns false.
bool DNX_RasterOfCompressedParams(const DNX_CompressedParams_t& record, DNXRaster& raster) {
    if (record.structSize != sizeof(DNX_CompressedParams_t)) return false;
    const CompressionID* id = compressionID(record.values[2]);
    if (!id) return false;
    raster.encodedWidth = id->width ? id->width : static_cast<int>(record.values[0]);
    raster.encodedHeight = id->height ? id->height : static_cast<int>(record.values[1]);
    raster.inputWidth = id->inputWidth ? id->inputWidth : raster.encodedWidth;
    raster.inputHeight = id->inputHeight ? id->inputHeight : raster.encodedHeight;
    // The encoder works in 16 x 16 blocks of at most 8K.
    return raster.encodedWidth >= 16 && raster.encodedHeight >= 16 && raster.encodedWidth <= 8192 &&
           raster.encodedHeight <= 8192 && raster.encodedWidth % 2 == 0;
}

// The limit of 8192 x 8192 keeps the result within 32 bits: at most 67108864 x 4 + 65536 =
// 268500992. A 1920 x 1080 frame gives 8359936.
std::uint32_t DNX_GetCompressedBufferSize(const DNX_CompressedParams_t* record) {
    DNXRaster raster;
    if (!record || !DNX_RasterOfCompressedParams(*record, raster)) return 0;
    // Never more than the 10-bit 4:4:4 picture it codes, plus the headers.
    return static_cast<std::uint32_t>(static_cast<std::uint64_t>(raster.encodedWidth) * raster.encodedHeight * 4 + 65536);
}

int DNX_CreateEncoder(const DNX_CompressedParams_t* compressed, const DNX_UncompressedParams_t* uncompressed,
                      const DNX_EncodeOperationParams_t* op, DNX_Encoder* out) {
    if (!out) return kDNXInvalidParameters;
    *out = nullptr;
    if (!compressed || !uncompressed) return kDNXInvalidParameters;
    // Owned here until the last step, so every early return frees the FFmpeg objects attached so
    // far.
    auto instance = std::make_unique<DNXEncoderInstance>();
    if (!inputLayoutOfRecord(*uncompressed, instance->layout)) return kDNXInvalidParameters;
    if (!DNX_RasterOfCompressedParams(*compressed, instance->raster)) return kDNXUnsupportedCompressionID;
    // Not null here, since the raster check has just found the same ID.
    const CompressionID* id = compressionID(compressed->values[2]);
    const AVCodec* codec = avcodec_find_encoder(AV_CODEC_ID_DNXHD);
    if (!codec) return kDNXEncoderOpenFailed;
    AVCodecContext* context = avcodec_alloc_context3(codec);
    instance->context = context;
    if (!context) return kDNXEncoderOpenFailed;
    const DNXRaster& raster = instance->raster;
    context->width = raster.encodedWidth;
    context->height = raster.encodedHeight;
    // RGBA input stays RGB in the codec; the other layouts take the YCbCr format of the table row.
    context->pix_fmt = instance->layout == InputLayout::rgba64 ? AV_PIX_FMT_GBRP10 : id->encodedFormat;
    // FFmpeg wants a time base before a video encoder is opened. The 25 frames a second come from
    // no record, and no timing is returned to the caller.
    context->time_base = AVRational{1, 25};
    context->framerate = AVRational{25, 1};
    if (id->bitRate > 0) context->bit_rate = id->bitRate;
    if (id->interlaced) context->flags |= AV_CODEC_FLAG_INTERLACED_DCT;
    // The thin rasters are shown wider than they are stored: 1440 x 4/3 = 1920 and 960 x 4/3 =
    // 1280.
    if (id->width == 1440 || id->width == 960) context->sample_aspect_ratio = AVRational{4, 3};
    // Missing operation parameters or a count of 0 mean one thread; larger counts are capped at
    // 64.
    const std::uint32_t threads = op && op->numThreads > 0 ? std::min<std::uint32_t>(op->numThreads, 64) : 1;
    context->thread_count = static_cast<int>(threads);
    // One frame in, one frame out: slices in parallel, never frames.
    context->thread_type = FF_THREAD_SLICE;
    // The profile is an option of the dnxhd encoder itself, hence priv_data, and has to be set
    // before avcodec_open2 reads it.
    av_opt_set_int(context->priv_data, "profile", id->profile, 0);
    if (avcodec_open2(context, codec, nullptr) < 0) return kDNXEncoderOpenFailed;

    instance->frame = av_frame_alloc();
    instance->packet = av_packet_alloc();
    if (!instance->frame || !instance->packet) return kDNXEncoderOpenFailed;
    instance->frame->format = context->pix_fmt;
    instance->frame->width = context->width;
    instance->frame->height = context->height;
    // Allocates the planes from the format and size set just above. Alignment 0 leaves the choice
    // to FFmpeg, so rows can be longer than the picture is wide.
    if (av_frame_get_buffer(instance->frame, 0) < 0) return kDNXEncoderOpenFailed;
    instance->inputBytes = inputFrameBytes(instance->layout, raster.inputWidth, raster.inputHeight);
    if (instance->layout != InputLayout::v410) {
        const AVPixelFormat source = instance->layout == InputLayout::rgba64 ? AV_PIX_FMT_RGBA64LE
                                     : instance->layout == InputLayout::uyvy ? AV_PIX_FMT_UYVY422
                                                                             : AV_PIX_FMT_YUV420P;
        // Comparing widths is enough, because the two table rows that resample keep their height.
        // Without resampling the cheaper point filter serves.
        const int flags = raster.inputWidth == raster.encodedWidth ? SWS_POINT : SWS_BICUBIC;
        instance->scaler = sws_getContext(raster.inputWidth, raster.inputHeight, source, raster.encodedWidth,
                                          raster.encodedHeight, context->pix_fmt, flags, nullptr, nullptr, nullptr);
        if (!instance->scaler) return kDNXEncoderOpenFailed;
    }
    *out = instance.release();
    return kDNXSuccess;
}

int DNX_EncodeFrame(DNX_Encoder encoder, const void* input, void* output, std::uint32_t inputSize, std::uint32_t outputSize,
                    std::uint32_t* encodedSize) {
    // Zeroed first, so that any failure reports no bytes.
    if (encodedSize) *encodedSize = 0;
    if (!encoder) return kDNXNoEncoder;
    if (!input || !output || !encodedSize) return kDNXInvalidParameters;
    // A longer input passes and its tail is ignored; 1920 x 1080 uyvy needs at least 4147200
    // bytes.
    if (inputSize < encoder->inputBytes) return kDNXInputTooSmall;
    // The codec may still hold a reference to the picture from the last call; this gives a private
    // copy in that case before it is overwritten.
    if (av_frame_make_writable(encoder->frame) < 0) return kDNXEncodeFailed;
    const auto* bytes = static_cast<const std::uint8_t*>(input);
    const int w = encoder->raster.inputWidth;
    const int h = encoder->raster.inputHeight;
    if (encoder->layout == InputLayout::v410) {
        unpackV410(bytes, w, h, encoder->frame);
    } else {
        const std::uint8_t* planes[4] = {bytes, nullptr, nullptr, nullptr};
        int strides[4] = {0, 0, 0, 0};
        switch (encoder->layout) {
            case InputLayout::rgba64: strides[0] = w * 8; break;
            case InputLayout::uyvy: strides[0] = w * 2; break;
            // yuv420p: at 1920 x 1080 Cb starts at byte 2073600 and Cr at 2592000. The planes must
            // follow each other without gaps, as inputFrameBytes counts them.
            default:
                strides[0] = w;
                strides[1] = strides[2] = w / 2;
                planes[1] = bytes + static_cast<std::size_t>(w) * h;
                planes[2] = planes[1] + static_cast<std::size_t>(w / 2) * (h / 2);
                break;
        }
        sws_scale(encoder->scaler, planes, strides, 0, h, encoder->frame->data, encoder->frame->linesize);
    }
    encoder->frame->pts = 0;
    if (avcodec_send_frame(encoder->context, encoder->frame) < 0) return kDNXEncodeFailed;
    // A single receive is enough, since every frame is coded on its own and slice threading adds
    // no delay.
    if (avcodec_receive_packet(encoder->context, encoder->packet) < 0) return kDNXEncodeFailed;
    const auto size = static_cast<std::uint32_t>(encoder->packet->size);
    // A packet that does not fit is not copied even in part, and encodedSize stays 0.
    const bool fits = size <= outputSize;
    if (fits) {
        std::memcpy(output, encoder->packet->data, size);
        *encodedSize = size;
    }
    // Released whether it fitted or not, so the packet is empty for the next call.
    av_packet_unref(encoder->packet);
    return fits ? kDNXSuccess : kDNXOutputTooSmall;
}

// Null is allowed, as delete ignores it. The handle must not be used afterwards.
int DNX_DeleteEncoder(DNX_Encoder encoder) {
    delete encoder;
    return kDNXSuccess;
}

void DNX_GetErrorString(int result, char* text, std::uint32_t size) {
    if (!text || size == 0) return;
    // Stays in place for a code outside the kDNX... values.
    const char* message = "unknown error";
    switch (result) {
        case kDNXSuccess: message = "no error"; break;
        case kDNXInvalidParameters: message = "invalid parameters"; break;
        case kDNXUnsupportedCompressionID: message = "unsupported compression ID or frame size"; break;
        case kDNXEncoderOpenFailed: message = "the encoder could not be opened"; break;
        case kDNXInputTooSmall: message = "the input frame is smaller than the format's frame"; break;
        case kDNXOutputTooSmall: message = "the encoded frame does not fit the output buffer"; break;
        case kDNXEncodeFailed: message = "the frame could not be encoded"; break;
        case kDNXNoEncoder: message = "no encoder"; break;
        default: break;
    }
    std::snprintf(text, size, "%s", message);
}

}  // namespace rawbench
