/*
 * Presents a picture as up to four planes of rows, whatever owns the memory: a block allocated
 * here, memory lent by the caller with a release callback, or a reference to an FFmpeg frame. The
 * factories check format and geometry, fill in plane addresses and row sizes, and return null when
 * something does not fit. The destructor gives the memory back in the way that suits its source.
 * Regions and exported frames share the pixels and hold a shared pointer to the buffer, so buffers
 * have to live in a shared_ptr.
 */
#include "outside/QuillonAVMediaFoundation/AVMPixelBuffer.hpp"

#include <climits>
#include <cstring>

extern "C" {
#include <libavutil/buffer.h>
#include <libavutil/frame.h>
#include <libavutil/imgutils.h>
#include <libavutil/mem.h>
#include <libavutil/pixdesc.h>
}

namespace outside::QuillonAVMediaFoundation {

namespace {

// Rows start on 64-byte boundaries so that swscale and the packers run their
// vector paths.
constexpr std::size_t kRowAlignment = 64;

// Rounds up to the next multiple of 64: 100 becomes 128, and 128 stays as it is.
std::size_t alignUp(std::size_t n) { return (n + kRowAlignment - 1) / kRowAlignment * kRowAlignment; }

// FFmpeg calls this when the last reference to the exported data goes. Deleting the heap-held
// shared pointer drops that hold on the pixel buffer and may destroy it.
void releaseFrameReference(void* opaque, std::uint8_t*) {
    delete static_cast<std::shared_ptr<const AVMPixelBuffer>*>(opaque);
}

}  // namespace

AVMPixelBuffer::AVMPixelBuffer(Key, int width, int height, const AVMPixelFormatDescription& description)
    : definition_(description.definition), description_(&description), width_(width), height_(height) {}

// Each factory sets at most one of release_, frame_ and ownedMemory_. av_free accepts null, so it
// needs no test.
AVMPixelBuffer::~AVMPixelBuffer() {
    if (release_) release_(planes_[0]);
    if (frame_) av_frame_free(&frame_);
    av_free(ownedMemory_);
}

// Copies plane count, rows and widths only. Addresses and bytes per row depend on where the memory
// comes from, so each factory sets them itself.
bool AVMPixelBuffer::adoptGeometry(const AVMPlaneGeometry& geometry) {
    planeCount_ = geometry.planeCount;
    for (int i = 0; i < geometry.planeCount; ++i) {
        rows_[i] = geometry.rows[i];
        widths_[i] = geometry.widths[i];
    }
    return planeCount_ > 0;
}

// Puts all planes one after another into a single zeroed block. A plane of 10 rows with 100 bytes
// each takes 10 * 128 = 1280 bytes, so the next plane starts at offset 1280, again a multiple of
// 64.
AVMPixelBufferRef AVMPixelBuffer::create(int width, int height, AVMPixelFormatDefinition format) {
    const auto* description = pixelFormatDescriptionForDefinition(format);
    const auto geometry = planeGeometryForPixelFormat(format, width, height);
    if (!description || !geometry) return nullptr;
    auto buffer = std::make_shared<AVMPixelBuffer>(Key{}, width, height, *description);
    buffer->adoptGeometry(*geometry);
    std::size_t total = 0;
    std::size_t offsets[4] = {0, 0, 0, 0};
    for (int i = 0; i < geometry->planeCount; ++i) {
        buffer->bytesPerRow_[i] = alignUp(geometry->bytesPerRow[i]);
        offsets[i] = total;
        total += buffer->bytesPerRow_[i] * static_cast<std::size_t>(geometry->rows[i]);
    }
    // Some of FFmpeg's readers run a little past the last row.
    auto* memory = static_cast<std::uint8_t*>(av_mallocz(total + kRowAlignment));
    if (!memory) return nullptr;
    // From here on the destructor frees the block.
    buffer->ownedMemory_ = memory;
    for (int i = 0; i < geometry->planeCount; ++i) buffer->planes_[i] = memory + offsets[i];
    return buffer;
}

AVMPixelBufferRef AVMPixelBuffer::createWithFourCC(int width, int height, FourCharCode fourCC) {
    return create(width, height, pixelFormatDefinitionForFourCC(fourCC));
}

// Serves formats with one plane. For a format with more, the plane count check in createWithPlanes
// refuses the call.
AVMPixelBufferRef AVMPixelBuffer::createWithBytes(int width, int height, AVMPixelFormatDefinition format,
                                                  void* baseAddress, std::size_t bytesPerRow,
                                                  ReleaseCallback release) {
    void* planes[1] = {baseAddress};
    const std::size_t rows[1] = {bytesPerRow};
    return createWithPlanes(width, height, format, planes, rows, 1, std::move(release));
}

// Takes over the memory whether it succeeds or not: on refusal the release callback runs before
// the return, so the caller must not free the planes again. Rows may be longer than the format
// needs, but not shorter.
AVMPixelBufferRef AVMPixelBuffer::createWithPlanes(int width, int height, AVMPixelFormatDefinition format,
                                                   void* const planes[], const std::size_t bytesPerRow[],
                                                   int planeCount, ReleaseCallback release) {
    const auto* description = pixelFormatDescriptionForDefinition(format);
    const auto geometry = planeGeometryForPixelFormat(format, width, height);
    bool usable = description && geometry && planes && bytesPerRow && planeCount == geometry->planeCount;
    // Testing `usable` in the loop condition keeps the arrays from being indexed when a pointer is
    // missing or the counts differ.
    for (int i = 0; usable && i < planeCount; ++i)
        usable = planes[i] != nullptr && bytesPerRow[i] >= geometry->bytesPerRow[i];
    if (!usable) {
        if (release) release(planes ? planes[0] : nullptr);
        return nullptr;
    }
    auto buffer = std::make_shared<AVMPixelBuffer>(Key{}, width, height, *description);
    buffer->adoptGeometry(*geometry);
    for (int i = 0; i < planeCount; ++i) {
        buffer->planes_[i] = static_cast<std::uint8_t*>(planes[i]);
        buffer->bytesPerRow_[i] = bytesPerRow[i];
    }
    buffer->release_ = std::move(release);
    return buffer;
}

// Wraps a decoded frame without converting it. A format of 0 means the one that matches the frame;
// any other must describe exactly the frame's layout, or the result is null.
AVMPixelBufferRef AVMPixelBuffer::createReferencingFrame(const AVFrame* frame, AVMPixelFormatDefinition format) {
    if (!frame || frame->width <= 0 || frame->height <= 0) return nullptr;
    const auto frameFormat = static_cast<AVPixelFormat>(frame->format);
    if (format == 0) format = pixelFormatDefinitionForFFmpegPixelFormat(frameFormat);
    const auto* description = pixelFormatDescriptionForDefinition(format);
    if (!description) return nullptr;
    // 16-bit planar RGB is let through on its layout, because only its plane order differs from
    // GBRP16 and the loop below corrects that.
    const bool planarRGB = description->layout == AVMPixelLayout::planarRGB16 && frameFormat == AV_PIX_FMT_GBRP16;
    if (!planarRGB && (description->ffmpegFormat == AV_PIX_FMT_NONE || description->ffmpegFormat != frameFormat))
        return nullptr;
    const auto geometry = planeGeometryForPixelFormat(format, frame->width, frame->height);
    if (!geometry) return nullptr;
    AVFrame* reference = av_frame_clone(frame);
    if (!reference) return nullptr;
    auto buffer = std::make_shared<AVMPixelBuffer>(Key{}, frame->width, frame->height, *description);
    buffer->adoptGeometry(*geometry);
    // Stored before the planes are checked, so that the early return in the loop frees the
    // reference through the destructor.
    buffer->frame_ = reference;
    // FFmpeg keeps planar RGB as G, B, R; the buffer shows R, G, B.
    static constexpr int kGbrOrder[3] = {2, 0, 1};
    for (int i = 0; i < geometry->planeCount; ++i) {
        // Plane 0, red, is read from FFmpeg's data[2], green from data[0] and blue from data[1].
        const int source = planarRGB ? kGbrOrder[i] : i;
        if (!reference->data[source] || reference->linesize[source] <= 0 ||
            static_cast<std::size_t>(reference->linesize[source]) < geometry->bytesPerRow[i])
            return nullptr;  // negative (bottom-up) or short rows are not a layout we describe
        buffer->planes_[i] = reference->data[source];
        buffer->bytesPerRow_[i] = static_cast<std::size_t>(reference->linesize[source]);
    }
    return buffer;
}

// A plane index out of range gives null, and the sibling getters give 0, so unused array slots are
// not exposed.
std::uint8_t* AVMPixelBuffer::baseAddressOfPlane(int plane) const {
    return plane >= 0 && plane < planeCount_ ? planes_[plane] : nullptr;
}

std::size_t AVMPixelBuffer::bytesPerRowOfPlane(int plane) const {
    return plane >= 0 && plane < planeCount_ ? bytesPerRow_[plane] : 0;
}

int AVMPixelBuffer::heightOfPlane(int plane) const { return plane >= 0 && plane < planeCount_ ? rows_[plane] : 0; }

int AVMPixelBuffer::widthOfPlane(int plane) const { return plane >= 0 && plane < planeCount_ ? widths_[plane] : 0; }

// Counts whole rows with their padding, so the sum can exceed the bytes the pixels need.
std::size_t AVMPixelBuffer::dataSize() const {
    std::size_t total = 0;
    for (int i = 0; i < planeCount_; ++i) total += bytesPerRow_[i] * static_cast<std::size_t>(rows_[i]);
    return total;
}

// Hands the picture to FFmpeg without copying it here; the caller owns the frame and frees it with
// av_frame_free. Null means that the layout has no FFmpeg format, a row size is too large, or an
// allocation failed.
AVFrame* AVMPixelBuffer::makeFrameReference() const {
    if (frame_) return av_frame_clone(frame_);
    const bool planarRGB = description_->layout == AVMPixelLayout::planarRGB16;
    if (description_->ffmpegFormat == AV_PIX_FMT_NONE && !planarRGB) return nullptr;
    // AVFrame keeps its line sizes as int, so larger rows cannot be described.
    for (int i = 0; i < planeCount_; ++i)
        if (bytesPerRow_[i] > static_cast<std::size_t>(INT_MAX)) return nullptr;
    AVFrame* f = av_frame_alloc();
    if (!f) return nullptr;
    // This extra shared pointer keeps the pixels alive until FFmpeg calls releaseFrameReference,
    // even if all other owners have gone.
    auto* keeper = new std::shared_ptr<const AVMPixelBuffer>(shared_from_this());
    // Read-only: a consumer that wants to write gets its own copy, never ours.
    f->buf[0] = av_buffer_create(planes_[0], bytesPerRow_[0] * static_cast<std::size_t>(rows_[0]),
                                 releaseFrameReference, keeper, AV_BUFFER_FLAG_READONLY);
    if (!f->buf[0]) {
        // When av_buffer_create fails it does not call the release function, so the keeper has to
        // be deleted here.
        delete keeper;
        av_frame_free(&f);
        return nullptr;
    }
    f->format = planarRGB ? AV_PIX_FMT_GBRP16 : description_->ffmpegFormat;
    f->width = width_;
    f->height = height_;
    static constexpr int kRgbToGbr[3] = {2, 0, 1};  // our plane i goes to FFmpeg's plane kRgbToGbr[i]
    for (int i = 0; i < planeCount_; ++i) {
        const int target = planarRGB ? kRgbToGbr[i] : i;
        f->data[target] = planes_[i];
        f->linesize[target] = static_cast<int>(bytesPerRow_[i]);
    }
    return f;
}

// Gives the pixel block on whose corners a region may start. v210 packs 6 pixels into one group,
// and a 4:2:0 format, with both chroma shifts at 1, gives {2, 2}.
AVMPixelBuffer::Grid AVMPixelBuffer::pixelGrid() const {
    switch (description_->layout) {
        case AVMPixelLayout::v210: return {6, 1};
        case AVMPixelLayout::v216: return {2, 1};
        case AVMPixelLayout::ffmpeg: {
            const AVPixFmtDescriptor* f = av_pix_fmt_desc_get(description_->ffmpegFormat);
            if (!f) return {};
            return {1 << f->log2_chroma_w, 1 << f->log2_chroma_h};
        }
        default: return {};
    }
}

// Makes a buffer that shows part of this one and shares its pixels, so writing to either changes
// both. The corner must lie on the pixel grid; width and height need not be multiples of it.
AVMPixelBufferRef AVMPixelBuffer::viewOfRegion(int x, int y, int width, int height) const {
    const Grid grid = pixelGrid();
    // The bounds are tested by subtraction because x + width could overflow an int; width and
    // height are known to be positive by then.
    if (x < 0 || y < 0 || width <= 0 || height <= 0 || x % grid.x != 0 || y % grid.y != 0 || x > width_ - width ||
        y > height_ - height)
        return nullptr;
    void* planes[4] = {nullptr, nullptr, nullptr, nullptr};
    const AVPixFmtDescriptor* f =
        description_->layout == AVMPixelLayout::ffmpeg ? av_pix_fmt_desc_get(description_->ffmpegFormat) : nullptr;
    int ffmpegLines[4] = {0, 0, 0, 0};
    // The line size of a picture x pixels wide is also the byte offset of column x. For 8-bit
    // planar 4:2:0 and x = 16 this gives 16 for luma and 8 for each chroma plane.
    if (f && x > 0 && av_image_fill_linesizes(ffmpegLines, description_->ffmpegFormat, x) < 0) return nullptr;
    const auto geometry = x > 0 ? planeGeometryForPixelFormat(definition_, x, 1) : std::nullopt;
    for (int i = 0; i < planeCount_; ++i) {
        // Only planes 1 and 2 of a format that is not RGB have reduced height; an alpha plane
        // keeps full rows. In 4:2:0, y = 10 means row 5 of the chroma planes.
        const bool chroma = f && (i == 1 || i == 2) && !(f->flags & AV_PIX_FMT_FLAG_RGB);
        const int row = chroma ? (y >> f->log2_chroma_h) : y;
        std::size_t across = 0;  // bytes from the row start to column x
        if (x > 0) {
            // v210 stores 6 pixels in 16 bytes, so x = 12 lies 32 bytes into the row. The grid
            // check above makes x / 6 exact.
            if (f) across = static_cast<std::size_t>(ffmpegLines[i]);
            else if (description_->layout == AVMPixelLayout::v210) across = static_cast<std::size_t>(x / 6) * 16;
            else across = geometry ? geometry->bytesPerRow[i] : 0;
        }
        planes[i] = planes_[i] + static_cast<std::size_t>(row) * bytesPerRow_[i] + across;
    }
    // The view's release callback frees nothing; its captured pointer keeps this buffer alive as
    // long as the view exists. The parent's row sizes are passed on, since the view's rows lie
    // that far apart.
    auto keeper = shared_from_this();
    return createWithPlanes(width, height, definition_, planes, bytesPerRow_, planeCount_,
                            [keeper](void*) {});
}

// The copy has its own freshly laid out memory, even when this buffer is a view or wraps a frame.
AVMPixelBufferRef AVMPixelBuffer::copy() const {
    auto result = create(width_, height_, definition_);
    if (!result || !copyContentsInto(*result)) return nullptr;
    return result;
}

bool AVMPixelBuffer::copyContentsInto(AVMPixelBuffer& destination) const {
    // Copying onto itself must stop here, because memcpy does not allow overlapping ranges.
    if (&destination == this) return true;
    if (destination.definition_ != definition_ || destination.width_ != width_ || destination.height_ != height_)
        return false;
    const auto geometry = planeGeometryForPixelFormat(definition_, width_, height_);
    if (!geometry) return false;
    for (int i = 0; i < planeCount_; ++i) {
        // Rows are copied one by one because the two buffers may have different padding. Only the
        // bytes that hold pixels are written: when the destination is a view, what follows them
        // belongs to its parent picture.
        const std::size_t rowBytes = geometry->bytesPerRow[i];
        for (int y = 0; y < rows_[i]; ++y)
            std::memcpy(destination.planes_[i] + static_cast<std::size_t>(y) * destination.bytesPerRow_[i],
                        planes_[i] + static_cast<std::size_t>(y) * bytesPerRow_[i], rowBytes);
    }
    return true;
}

}  // namespace outside::QuillonAVMediaFoundation
