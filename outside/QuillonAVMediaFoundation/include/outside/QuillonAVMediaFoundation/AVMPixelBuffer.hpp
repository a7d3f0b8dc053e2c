#pragma once
// A reference-counted picture in memory: a pixel format, a size and one to four
// planes. Holders share it through AVMPixelBufferRef; the memory goes when the
// last reference does.
//
// The memory is one of three kinds, and none is ever copied to be handed on:
// - allocated here (create), aligned rows, zeroed;
// - the caller's (createWithBytes / createWithPlanes), handed back through the
//   release callback once the last reference is gone;
// - an FFmpeg frame's reference-counted buffers (createReferencingFrame), so a
//   decoded frame passes from the decoder to the converter or the player as is.
// Going the other way, makeFrameReference hands FFmpeg an AVFrame over the same
// memory.

#include <cstddef>
#include <cstdint>
#include <functional>
#include <memory>

#include "outside/QuillonAVMediaFoundation/AVMPixelFormat.hpp"

struct AVFrame;

namespace outside::QuillonAVMediaFoundation {

class AVMPixelBuffer;
using AVMPixelBufferRef = std::shared_ptr<AVMPixelBuffer>;

class AVMPixelBuffer : public std::enable_shared_from_this<AVMPixelBuffer> {
public:
    // Receives the base address of plane 0; runs exactly once, when the last
    // reference to the buffer goes (or at once when creation fails).
    using ReleaseCallback = std::function<void(void* baseAddress)>;

    // A new zeroed buffer; nullptr for an unknown format or a bad size.
    static AVMPixelBufferRef create(int width, int height, AVMPixelFormatDefinition format);
    static AVMPixelBufferRef createWithFourCC(int width, int height, FourCharCode fourCC);

    // Wraps the caller's memory of a one-plane format. nullptr (after the callback
    // ran) for a null address, a bad size or rows shorter than the format needs.
    static AVMPixelBufferRef createWithBytes(int width, int height, AVMPixelFormatDefinition format,
                                             void* baseAddress, std::size_t bytesPerRow,
                                             ReleaseCallback release = {});
    // Wraps the caller's planes (as many as the format has).
    static AVMPixelBufferRef createWithPlanes(int width, int height, AVMPixelFormatDefinition format,
                                              void* const planes[], const std::size_t bytesPerRow[],
                                              int planeCount, ReleaseCallback release = {});
    // Takes a new reference to a decoded frame's buffers. The format is the given
    // definition, or the frame's own when 0; nullptr when the frame's layout is not
    // that format's or the frame has no reference-counted buffers.
    static AVMPixelBufferRef createReferencingFrame(const AVFrame* frame, AVMPixelFormatDefinition format = 0);

    ~AVMPixelBuffer();
    AVMPixelBuffer(const AVMPixelBuffer&) = delete;
    AVMPixelBuffer& operator=(const AVMPixelBuffer&) = delete;

    FourCharCode pixelFormatType() const { return fourCharCodeOfDefinition(definition_); }
    AVMPixelFormatDefinition pixelFormatDefinition() const { return definition_; }
    const AVMPixelFormatDescription& formatDescription() const { return *description_; }
    int width() const { return width_; }
    int height() const { return height_; }
    int planeCount() const { return planeCount_; }
    bool isPlanar() const { return planeCount_ > 1; }

    std::uint8_t* baseAddress() const { return planes_[0]; }
    std::size_t bytesPerRow() const { return bytesPerRow_[0]; }
    // nullptr / 0 for a plane the buffer does not have.
    std::uint8_t* baseAddressOfPlane(int plane) const;
    std::size_t bytesPerRowOfPlane(int plane) const;
    int heightOfPlane(int plane) const;
    int widthOfPlane(int plane) const;
    // Bytes from the start of each plane to the end of its last row, summed.
    std::size_t dataSize() const;

    // The decoded frame behind the buffer, or nullptr.
    const AVFrame* frame() const { return frame_; }

    // A new AVFrame (free it with av_frame_free) over this buffer's memory, keeping
    // the buffer alive as long as FFmpeg holds it. nullptr for formats FFmpeg has
    // no layout for (v210, v410, 'b64a' ...).
    AVFrame* makeFrameReference() const;

    // The pixels a region may start at: every x-th column and y-th row (chroma
    // subsampling and packing groups: 2 across for 4:2:2, 6 for v210, 2 x 2 for 4:2:0).
    struct Grid {
        int x = 1;
        int y = 1;
    };
    Grid pixelGrid() const;
    // A buffer over part of this one's memory (no copy; it keeps this buffer alive).
    // nullptr when the origin is off the grid or the region leaves the buffer.
    AVMPixelBufferRef viewOfRegion(int x, int y, int width, int height) const;

    // A new buffer of the same format and size with the same pixels.
    AVMPixelBufferRef copy() const;
    // Copies the pixels into a buffer of the same format and size; false otherwise.
    bool copyContentsInto(AVMPixelBuffer& destination) const;

private:
    struct Key {};

public:
    AVMPixelBuffer(Key, int width, int height, const AVMPixelFormatDescription& description);

private:
    AVMPixelFormatDefinition definition_ = 0;
    const AVMPixelFormatDescription* description_ = nullptr;
    int width_ = 0;
    int height_ = 0;
    int planeCount_ = 0;
    std::uint8_t* planes_[4] = {nullptr, nullptr, nullptr, nullptr};
    std::size_t bytesPerRow_[4] = {0, 0, 0, 0};
    int rows_[4] = {0, 0, 0, 0};
    int widths_[4] = {0, 0, 0, 0};

    void* ownedMemory_ = nullptr;  // av_malloc'd by create
    AVFrame* frame_ = nullptr;     // our reference to a decoded frame
    ReleaseCallback release_;

    bool adoptGeometry(const AVMPlaneGeometry& geometry);
};

}  // namespace outside::QuillonAVMediaFoundation
