/*
 * Turns still-picture data into pixel buffers and 8-bit RGB buffers back into TIFF, JPEG or PNG
 * bytes, all in memory. Decoding recognises the format from its leading bytes, lets FFmpeg decode
 * one picture and converts it to ARGB, or to a 16-bit format for deep pictures. The three encoders
 * share one row helper that puts the samples in the order the libraries expect. TIFF goes through
 * libtiff with a growing byte array as its file, JPEG through libjpeg with errors leaving by
 * longjmp, and PNG through FFmpeg. Failures come back as null or nullopt.
 */
#include "ImageCoding.hpp"

#include <algorithm>
#include <csetjmp>
#include <cstdio>
#include <cstring>

#include "SwsContextPool.hpp"
#include "outside/QuillonAVMediaFoundation/AVMPixelConverter.hpp"

extern "C" {
#include <jpeglib.h>
#include <libavcodec/avcodec.h>
#include <libavutil/frame.h>
#include <libswscale/swscale.h>
#include <tiffio.h>
}

namespace outside::QuillonAVMediaFoundation::detail {

namespace {

// A decoded picture may not exceed this many pixels (a 16K square), whatever the
// header claims, so a forged size cannot make us allocate gigabytes.
constexpr std::int64_t kLargestDecodedPixels = 16384LL * 16384LL;

// Each test checks the length before it looks at the bytes, so empty or very short data falls
// through to AV_CODEC_ID_NONE. TIFF has two signatures, one for each byte order of the number 42.
AVCodecID codecForData(std::span<const std::uint8_t> d) {
    if (d.size() >= 3 && d[0] == 0xFF && d[1] == 0xD8 && d[2] == 0xFF) return AV_CODEC_ID_MJPEG;
    static constexpr std::uint8_t kPNG[8] = {0x89, 'P', 'N', 'G', 0x0D, 0x0A, 0x1A, 0x0A};
    if (d.size() >= 8 && std::memcmp(d.data(), kPNG, 8) == 0) return AV_CODEC_ID_PNG;
    if (d.size() >= 4 && ((d[0] == 'I' && d[1] == 'I' && d[2] == 42 && d[3] == 0) ||
                          (d[0] == 'M' && d[1] == 'M' && d[2] == 0 && d[3] == 42)))
        return AV_CODEC_ID_TIFF;
    // DPX: "SDPX" when written big-endian, "XPDS" little-endian.
    if (d.size() >= 4 && (std::memcmp(d.data(), "SDPX", 4) == 0 || std::memcmp(d.data(), "XPDS", 4) == 0))
        return AV_CODEC_ID_DPX;
    return AV_CODEC_ID_NONE;
}

// FFmpeg's free functions take the address of a pointer and null it. Here that is the deleter's
// own copy, which is enough because the unique_ptr gives up its pointer anyway.
struct CodecContextDeleter {
    void operator()(AVCodecContext* c) const { avcodec_free_context(&c); }
};
struct FrameDeleter {
    void operator()(AVFrame* f) const { av_frame_free(&f); }
};
struct PacketDeleter {
    void operator()(AVPacket* p) const { av_packet_free(&p); }
};

// Keeps the picture's size and changes only its format and range. Null is returned when
// allocation, scaling or the final packing fails.
AVMPixelBufferRef convertFrame(const AVFrame& frame, bool jpeg) {
    const auto format = static_cast<AVPixelFormat>(frame.format);
    // More than 8 bits selects the 16-bit path, so that a 10-bit DPX, for instance, is not cut
    // down to 8.
    const bool deep = bitDepthOfFFmpegPixelFormat(format) > 8;
    // Deep pictures go through 16-bit RGBA and are then packed as 'b64a'.
    auto target = AVMPixelBuffer::createWithFourCC(frame.width, frame.height,
                                                   deep ? kAVMPixelFormatRa64 : kAVMPixelFormat32ARGB);
    if (!target) return nullptr;
    SwsKey key;
    key.sourceFormat = format;
    key.sourceWidth = frame.width;
    key.sourceHeight = frame.height;
    key.destinationFormat = deep ? AV_PIX_FMT_RGBA64LE : AV_PIX_FMT_ARGB;
    key.destinationWidth = frame.width;
    key.destinationHeight = frame.height;
    key.flags = SWS_BICUBIC | SWS_ACCURATE_RND | SWS_FULL_CHR_H_INT;
    // JPEG is BT.601 at full range whatever its size.
    key.colorspace = jpeg ? SWS_CS_ITU601 : defaultColorspaceForHeight(frame.height);
    key.sourceFullRange = jpeg || pixelFormatIsFullRange(format);
    // RGB buffers use the whole range of values, so video-range sources are stretched here.
    key.destinationFullRange = true;
    // Both target formats are packed, so only the first plane has an address and a stride.
    std::uint8_t* dst[4] = {target->baseAddress(), nullptr, nullptr, nullptr};
    int dstStride[4] = {static_cast<int>(target->bytesPerRow()), 0, 0, 0};
    if (!scalePicture(key, frame.data, frame.linesize, dst, dstStride)) return nullptr;
    if (!deep) return target;
    auto packer = AVMPixelConverter::pixelConverterWithInputPixelFormat(
        pixelFormatDefinitionForFourCC(kAVMPixelFormatRa64), pixelFormatDefinitionForFourCC(kAVMPixelFormatB64a));
    if (!packer) return nullptr;
    auto packed = packer->pixelBufferFromPixelBuffer(*target);
    return packed ? packed.value() : nullptr;
}

}  // namespace

// Decodes the first picture in the data, or returns null on any failure without telling the
// reasons apart.
AVMPixelBufferRef decodeStillImage(std::span<const std::uint8_t> data) {
    const AVCodecID id = codecForData(data);
    // av_new_packet takes an int size and adds padding to it, so the limit leaves room for both.
    if (id == AV_CODEC_ID_NONE || data.size() > static_cast<std::size_t>(INT32_MAX) - AV_INPUT_BUFFER_PADDING_SIZE)
        return nullptr;
    const AVCodec* codec = avcodec_find_decoder(id);
    if (!codec) return nullptr;
    std::unique_ptr<AVCodecContext, CodecContextDeleter> context(avcodec_alloc_context3(codec));
    if (!context) return nullptr;
    // Makes the decoder itself refuse an oversized picture, before its pixels are allocated; this
    // has to be set before the codec opens.
    context->max_pixels = kLargestDecodedPixels;
    context->thread_count = 1;
    if (avcodec_open2(context.get(), codec, nullptr) < 0) return nullptr;
    std::unique_ptr<AVPacket, PacketDeleter> packet(av_packet_alloc());
    std::unique_ptr<AVFrame, FrameDeleter> frame(av_frame_alloc());
    if (!packet || !frame || av_new_packet(packet.get(), static_cast<int>(data.size())) < 0) return nullptr;
    // The data is copied because decoders may read a little past the end, and av_new_packet
    // provides the padding for that.
    std::memcpy(packet->data, data.data(), data.size());
    packet->flags |= AV_PKT_FLAG_KEY;
    if (avcodec_send_packet(context.get(), packet.get()) < 0) return nullptr;
    // An empty packet marks the end of the input, so that a decoder that holds pictures back
    // releases this one.
    avcodec_send_packet(context.get(), nullptr);
    if (avcodec_receive_frame(context.get(), frame.get()) < 0) return nullptr;
    // The size is checked again on the finished frame, with the product in 64 bits so that it
    // cannot overflow.
    if (frame->width <= 0 || frame->height <= 0 ||
        static_cast<std::int64_t>(frame->width) * frame->height > kLargestDecodedPixels)
        return nullptr;
    // Only JPEG forces BT.601 at full range; the other formats get their matrix from the height
    // and their range from the pixel format.
    return convertFrame(*frame, id == AV_CODEC_ID_MJPEG);
}

namespace {

// One 8-bit RGB or RGBA row of the buffer (ARGB loses nothing: alpha moves last).
void rgbRow(const AVMPixelBuffer& b, int y, bool alpha, std::uint8_t* out) {
    // The caller must provide width times 3 bytes, or times 4 when alpha is asked for from an ARGB
    // buffer. Rows are written without the buffer's padding.
    const std::uint8_t* in = b.baseAddress() + static_cast<std::size_t>(y) * b.bytesPerRow();
    const int w = b.width();
    // A 24-bit buffer is already in the right order and has no alpha to give, so the alpha
    // argument has no effect here.
    if (b.pixelFormatType() == kAVMPixelFormat24RGB) {
        std::memcpy(out, in, static_cast<std::size_t>(w) * 3);
        return;
    }
    for (int x = 0; x < w; ++x, in += 4) {
        *out++ = in[1];
        *out++ = in[2];
        *out++ = in[3];
        if (alpha) *out++ = in[0];
    }
}

// The gate of all three encoders: rgbRow treats whatever is not 24RGB as ARGB, so another format
// must not reach it.
bool isRGB8(const AVMPixelBuffer& b) {
    return b.pixelFormatType() == kAVMPixelFormat24RGB || b.pixelFormatType() == kAVMPixelFormat32ARGB;
}

// Stands in for a file while libtiff writes. The position is separate from the size because
// libtiff seeks back to patch offsets it has already written.
struct MemoryFile {
    std::vector<std::uint8_t> bytes;
    std::size_t position = 0;
};

// Reports no bytes, since the file is opened for writing only.
tsize_t memoryRead(thandle_t, tdata_t, tsize_t) { return 0; }
tsize_t memoryWrite(thandle_t h, tdata_t data, tsize_t size) {
    auto* f = static_cast<MemoryFile*>(h);
    const auto n = static_cast<std::size_t>(size);
    // Grows only when the write passes the end, so patching earlier bytes keeps what follows.
    // After a seek beyond the end the gap is filled with zeros: size 8, position 10 and 4 new
    // bytes give size 14.
    if (f->position + n > f->bytes.size()) f->bytes.resize(f->position + n);
    std::memcpy(f->bytes.data() + f->position, data, n);
    f->position += n;
    return size;
}
// SEEK_SET keeps the base at zero. Moving past the end is allowed and allocates nothing until the
// next write.
toff_t memorySeek(thandle_t h, toff_t offset, int whence) {
    auto* f = static_cast<MemoryFile*>(h);
    std::size_t base = 0;
    if (whence == SEEK_CUR) base = f->position;
    if (whence == SEEK_END) base = f->bytes.size();
    f->position = base + static_cast<std::size_t>(offset);
    return static_cast<toff_t>(f->position);
}
// Nothing to release: the bytes belong to the MemoryFile in encodeTIFF and must outlive the
// handle.
int memoryClose(thandle_t) { return 0; }
toff_t memorySize(thandle_t h) { return static_cast<toff_t>(static_cast<MemoryFile*>(h)->bytes.size()); }
// Zero tells libtiff that mapping is not available.
int memoryMap(thandle_t, tdata_t*, toff_t*) { return 0; }
void memoryUnmap(thandle_t, tdata_t, toff_t) {}

}  // namespace

std::optional<std::vector<std::uint8_t>> encodeTIFF(const AVMPixelBuffer& b) {
    if (!isRGB8(b)) return std::nullopt;
    MemoryFile file;
    TIFF* tiff = TIFFClientOpen("memory", "w", &file, memoryRead, memoryWrite, memorySeek, memoryClose, memorySize,
                                memoryMap, memoryUnmap);
    if (!tiff) return std::nullopt;
    const bool alpha = b.pixelFormatType() == kAVMPixelFormat32ARGB;
    const int samples = alpha ? 4 : 3;
    TIFFSetField(tiff, TIFFTAG_IMAGEWIDTH, static_cast<std::uint32_t>(b.width()));
    TIFFSetField(tiff, TIFFTAG_IMAGELENGTH, static_cast<std::uint32_t>(b.height()));
    TIFFSetField(tiff, TIFFTAG_BITSPERSAMPLE, 8);
    TIFFSetField(tiff, TIFFTAG_SAMPLESPERPIXEL, samples);
    TIFFSetField(tiff, TIFFTAG_PHOTOMETRIC, PHOTOMETRIC_RGB);
    TIFFSetField(tiff, TIFFTAG_PLANARCONFIG, PLANARCONFIG_CONTIG);
    TIFFSetField(tiff, TIFFTAG_COMPRESSION, COMPRESSION_NONE);
    TIFFSetField(tiff, TIFFTAG_ORIENTATION, ORIENTATION_TOPLEFT);
    // The default strip size is worked out from the length of a row, so width, sample count and
    // bit depth have to be set before this.
    TIFFSetField(tiff, TIFFTAG_ROWSPERSTRIP, TIFFDefaultStripSize(tiff, 0));
    if (alpha) {
        // Declares the fourth sample as alpha that has not been multiplied into the colours;
        // without the tag a reader would not know what it means.
        const std::uint16_t extra[1] = {EXTRASAMPLE_UNASSALPHA};
        TIFFSetField(tiff, TIFFTAG_EXTRASAMPLES, 1, extra);
    }
    std::vector<std::uint8_t> row(static_cast<std::size_t>(b.width()) * static_cast<std::size_t>(samples));
    bool ok = true;
    for (int y = 0; ok && y < b.height(); ++y) {
        rgbRow(b, y, alpha, row.data());
        ok = TIFFWriteScanline(tiff, row.data(), static_cast<std::uint32_t>(y), 0) == 1;
    }
    // Closing writes out the remaining data and the directory through memoryWrite, so the bytes
    // are complete only afterwards. It also runs after a failed row, to free the handle.
    TIFFClose(tiff);
    if (!ok) return std::nullopt;
    return std::move(file.bytes);
}

namespace {

// The manager has to stay the first member: libjpeg knows only its address, and jpegFail casts
// that back to the whole struct.
struct JpegError {
    jpeg_error_mgr manager;
    std::jmp_buf jump;
};

// libjpeg requires that error_exit does not return, and its default would end the process. The
// jump lands at the setjmp in compressJpeg, which must still be running.
[[noreturn]] void jpegFail(j_common_ptr info) {
    std::longjmp(reinterpret_cast<JpegError*>(info->err)->jump, 1);
}
// Drops warnings and trace messages, which libjpeg would otherwise print to stderr.
void jpegQuiet(j_common_ptr, int) {}

// No C++ object with a destructor lives in this frame: libjpeg leaves it by longjmp
// on an error.
bool compressJpeg(const AVMPixelBuffer& b, int quality, std::uint8_t* row, unsigned char** out,
                  unsigned long* outSize) {
    jpeg_compress_struct info;
    JpegError error;
    info.err = jpeg_std_error(&error.manager);
    error.manager.error_exit = jpegFail;
    error.manager.emit_message = jpegQuiet;
    // Zero on the direct call and 1 when jpegFail jumps back. It has to come before the first
    // libjpeg call that can fail.
    if (setjmp(error.jump)) {
        jpeg_destroy_compress(&info);
        return false;
    }
    jpeg_create_compress(&info);
    // With a null pointer and a zero size on entry, libjpeg allocates the output itself with
    // malloc.
    jpeg_mem_dest(&info, out, outSize);
    info.image_width = static_cast<JDIMENSION>(b.width());
    info.image_height = static_cast<JDIMENSION>(b.height());
    info.input_components = 3;
    info.in_color_space = JCS_RGB;
    // The defaults depend on the input colour space set above, and they overwrite the quality
    // tables, so the quality is set after them.
    jpeg_set_defaults(&info);
    jpeg_set_quality(&info, quality, TRUE);
    jpeg_start_compress(&info, TRUE);
    while (info.next_scanline < info.image_height) {
        // Alpha is left out even for ARGB, because the row holds 3 bytes a pixel.
        // jpeg_write_scanlines advances next_scanline, which moves the loop on.
        rgbRow(b, static_cast<int>(info.next_scanline), false, row);
        JSAMPROW rows[1] = {row};
        jpeg_write_scanlines(&info, rows, 1);
    }
    jpeg_finish_compress(&info);
    jpeg_destroy_compress(&info);
    return true;
}

}  // namespace

std::optional<std::vector<std::uint8_t>> encodeJPEG(const AVMPixelBuffer& b, int quality) {
    if (!isRGB8(b)) return std::nullopt;
    // The row is owned here and passed down as a bare pointer, so a longjmp out of libjpeg skips
    // no destructor.
    std::vector<std::uint8_t> row(static_cast<std::size_t>(b.width()) * 3);
    unsigned char* out = nullptr;
    unsigned long size = 0;
    // Quality is forced into libjpeg's range: 0 becomes 1 and 150 becomes 100.
    const bool ok = compressJpeg(b, std::clamp(quality, 1, 100), row.data(), &out, &size);
    std::optional<std::vector<std::uint8_t>> result;
    if (ok && out && size > 0) result.emplace(out, out + size);
    // The buffer came from malloc inside libjpeg, so it goes back with free after its bytes have
    // been copied.
    std::free(out);
    return result;
}

std::optional<std::vector<std::uint8_t>> encodePNG(const AVMPixelBuffer& b) {
    if (!isRGB8(b)) return std::nullopt;
    const bool alpha = b.pixelFormatType() == kAVMPixelFormat32ARGB;
    const AVCodec* codec = avcodec_find_encoder(AV_CODEC_ID_PNG);
    if (!codec) return std::nullopt;
    std::unique_ptr<AVCodecContext, CodecContextDeleter> context(avcodec_alloc_context3(codec));
    std::unique_ptr<AVFrame, FrameDeleter> frame(av_frame_alloc());
    std::unique_ptr<AVPacket, PacketDeleter> packet(av_packet_alloc());
    if (!context || !frame || !packet) return std::nullopt;
    context->width = b.width();
    context->height = b.height();
    context->pix_fmt = alpha ? AV_PIX_FMT_RGBA : AV_PIX_FMT_RGB24;
    // A single picture has no timing, but FFmpeg refuses to open a video encoder without a time
    // base.
    context->time_base = AVRational{1, 25};
    if (avcodec_open2(context.get(), codec, nullptr) < 0) return std::nullopt;
    frame->format = context->pix_fmt;
    frame->width = b.width();
    frame->height = b.height();
    if (av_frame_get_buffer(frame.get(), 0) < 0) return std::nullopt;
    // Rows are placed by linesize, which can be larger than the row's own bytes because of
    // alignment.
    for (int y = 0; y < b.height(); ++y)
        rgbRow(b, y, alpha, frame->data[0] + static_cast<std::ptrdiff_t>(y) * frame->linesize[0]);
    if (avcodec_send_frame(context.get(), frame.get()) < 0) return std::nullopt;
    // Ends the input, so that the one packet can be fetched at once even if the encoder would wait
    // for more frames.
    avcodec_send_frame(context.get(), nullptr);
    if (avcodec_receive_packet(context.get(), packet.get()) < 0) return std::nullopt;
    // Copies the bytes out, because the packet frees its own data on return.
    return std::vector<std::uint8_t>(packet->data, packet->data + packet->size);
}

}  // namespace outside::QuillonAVMediaFoundation::detail
