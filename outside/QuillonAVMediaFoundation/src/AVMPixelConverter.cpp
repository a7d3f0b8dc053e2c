/*
 * Converts pictures between pixel formats and resizes them, with swscale doing the work. Raw
 * planes, pixel buffers and essences all meet in convertPlanes, which checks them, copies directly
 * when nothing changes, and otherwise unpacks formats swscale cannot take as they are. Decoded
 * frames skip that step and enter convertPicture, the common second half, which scales and packs
 * the result. Intermediate pictures borrow memory from a process-wide pool guarded by a mutex.
 * Failures come back as errors whose code tells the kind of failure.
 */
#include "outside/QuillonAVMediaFoundation/AVMPixelConverter.hpp"

#include <algorithm>
#include <climits>
#include <mutex>
#include <cmath>
#include <cstring>
#include <vector>

#include "PixelPacking.hpp"
#include "SwsContextPool.hpp"
#include "outside/QuillonAVMediaFoundation/AVMImage.hpp"

extern "C" {
#include <libavutil/frame.h>
#include <libavutil/imgutils.h>
#include <libavutil/pixdesc.h>
#include <libswscale/swscale.h>
}

namespace outside::QuillonAVMediaFoundation {

namespace {

using foundation::Error;
using foundation::Status;

constexpr const char* kDomain = "AVMPixelConverter";

// A code keeps its meaning across the methods: 1 is a bad picture size and 4 a scratch picture
// that could not be set up, wherever they arise.
Error conversionError(std::int64_t code, std::string description) {
    return Error::make(kDomain, code, std::move(description));
}

// The planes one side of a conversion shows swscale.
struct FFmpegPicture {
    // Holds addresses only and owns nothing, so the memory behind it must outlive each use.
    AVPixelFormat format = AV_PIX_FMT_NONE;
    std::uint8_t* data[4] = {nullptr, nullptr, nullptr, nullptr};
    int stride[4] = {0, 0, 0, 0};
};

// Intermediate pictures come from a small process-wide pool: a stream of frames
// allocates once, and however many decoder threads convert, no more than a few
// idle buffers stay around.
class ScratchPool {
public:
    static ScratchPool& shared() {
        static ScratchPool pool;
        return pool;
    }
    // Takes the first idle buffer that is large enough, not the closest fit, and removes it so
    // that no other thread can get it. The contents are left over from earlier use. An empty
    // vector means that none fits and the caller has to allocate.
    std::vector<std::uint8_t> take(std::size_t size) {
        std::lock_guard lock(mutex_);
        for (auto it = idle_.begin(); it != idle_.end(); ++it) {
            if (it->size() >= size) {
                auto buffer = std::move(*it);
                idle_.erase(it);
                return buffer;
            }
        }
        return {};
    }
    // The buffer is passed by value, so the pool ends up as its owner and the caller should move
    // it in.
    void giveBack(std::vector<std::uint8_t> buffer) {
        std::lock_guard lock(mutex_);
        idle_.push_back(std::move(buffer));
        if (idle_.size() > kMostIdle) {
            // Keep the largest ones: they serve every smaller picture too.
            std::sort(idle_.begin(), idle_.end(), [](const auto& x, const auto& y) { return x.size() > y.size(); });
            idle_.resize(kMostIdle);
        }
    }

private:
    // When a seventh buffer comes back, the smallest of the seven is freed.
    static constexpr std::size_t kMostIdle = 6;
    std::mutex mutex_;
    std::vector<std::vector<std::uint8_t>> idle_;
};

// One intermediate picture, its memory back in the pool when it goes.
class Scratch {
public:
    Scratch() = default;
    // A filled picture points into this object's memory, so a copy would leave it tied to the
    // original. With copying deleted and no move declared, a Scratch cannot be moved either.
    Scratch(const Scratch&) = delete;
    Scratch& operator=(const Scratch&) = delete;
    ~Scratch() {
        if (!memory_.empty()) ScratchPool::shared().giveBack(std::move(memory_));
    }
    // Lays out a picture with 64-byte aligned rows in pooled memory. The picture is valid until
    // this Scratch is filled again or destroyed. False means that FFmpeg refuses the format or the
    // size.
    bool fill(FFmpegPicture& picture, AVPixelFormat format, int width, int height) {
        constexpr int kAlign = 64;
        const int size = av_image_get_buffer_size(format, width, height, kAlign);
        if (size < 0) return false;
        // Moving the start to a 64-byte boundary uses up to 63 of the 128 extra bytes, which
        // leaves at least 65 behind the picture.
        const auto needed = static_cast<std::size_t>(size) + kAlign * 2;
        if (memory_.size() < needed) {
            // A buffer that is too small goes back first, so it can serve another picture while
            // this one looks for a larger one.
            if (!memory_.empty()) ScratchPool::shared().giveBack(std::move(memory_));
            memory_ = ScratchPool::shared().take(needed);
            if (memory_.size() < needed) memory_.resize(needed);
        }
        // A vector's memory need not start on a 64-byte boundary, so the address is rounded up:
        // 0x1010 becomes 0x1040.
        auto* aligned = reinterpret_cast<std::uint8_t*>(
            (reinterpret_cast<std::uintptr_t>(memory_.data()) + kAlign - 1) / kAlign * kAlign);
        picture.format = format;
        return av_image_fill_arrays(picture.data, picture.stride, aligned, format, width, height, kAlign) >= 0;
    }

private:
    std::vector<std::uint8_t> memory_;
};

// swscale reads packed 16-bit RGB into Y'CbCr on a slow general path, but splits it
// into planes on a fast one and goes on from planes quickly: 4K RGBA64 to 4:2:2
// takes 60 ms direct and 24 ms through planes.
AVPixelFormat planarStepFor(AVPixelFormat source, AVPixelFormat target) {
    const AVPixFmtDescriptor* t = av_pix_fmt_desc_get(target);
    // The detour pays only for targets that are not RGB. AV_PIX_FMT_NONE tells the caller to
    // convert in one step.
    if (!t || (t->flags & AV_PIX_FMT_FLAG_RGB)) return AV_PIX_FMT_NONE;
    switch (source) {
        // The format with alpha goes to four planes and keeps its alpha; RGB48 needs only three.
        // The planar formats are in native byte order, so big-endian input is settled in this step
        // too.
        case AV_PIX_FMT_RGBA64LE:
        case AV_PIX_FMT_RGBA64BE: return AV_PIX_FMT_GBRAP16;
        case AV_PIX_FMT_RGB48LE:
        case AV_PIX_FMT_RGB48BE: return AV_PIX_FMT_GBRP16;
        default: return AV_PIX_FMT_NONE;
    }
}

// Any filter other than Lanczos and bicubic is treated as bilinear.
int swsFlags(AVMScalingFilter filter) {
    const int base = filter == AVMScalingFilter::lanczos   ? SWS_LANCZOS
                     : filter == AVMScalingFilter::bicubic ? SWS_BICUBIC
                                                           : SWS_BILINEAR;
    // Accurate rounding keeps round trips between formats exact to a step; full
    // chroma interpolation also keeps swscale off its fast Y'CbCr-to-RGB tables,
    // which turn white into 252.
    return base | SWS_ACCURATE_RND | SWS_FULL_CHR_H_INT;
}

// Checks one side before any pixel is touched; `side` only words the message. Extra line sizes are
// ignored, but the number of planes must match the format exactly.
Status validatePlanes(const AVMPixelFormatDescription& description, std::span<const std::size_t> lineSizes,
                      std::size_t planeCount, bool anyNull, int width, int height, const char* side) {
    const auto geometry = planeGeometryForPixelFormat(description.definition, width, height);
    if (!geometry) return conversionError(1, std::string("Bad ") + side + " picture size");
    if (planeCount != static_cast<std::size_t>(geometry->planeCount) || lineSizes.size() < planeCount || anyNull)
        return conversionError(2, std::string("The ") + side + " planes do not match the pixel format " +
                                      description.name);
    for (std::size_t i = 0; i < planeCount; ++i) {
        // The upper limit matters because describePlanes narrows these sizes to int for swscale.
        if (lineSizes[i] < geometry->bytesPerRow[i] || lineSizes[i] > static_cast<std::size_t>(INT_MAX))
            return conversionError(3, std::string("A ") + side + " line size is too small for the pixel format " +
                                          description.name);
    }
    return {};
}

// Shows a side of the conversion to swscale: its own planes when FFmpeg has the
// layout, reordered planes for 'r48p', an intermediate picture for our packed formats.
void describePlanes(const AVMPixelFormatDescription& d, const std::uint8_t* const planes[],
                    std::span<const std::size_t> lineSizes, FFmpegPicture& picture) {
    picture.format = d.conversionFormat;
    if (d.layout == AVMPixelLayout::planarRGB16) {
        static constexpr int kFromRgb[3] = {2, 0, 1};  // R, G, B planes go to G, B, R slots
        for (int i = 0; i < 3; ++i) {
            // One struct serves sources and targets, so its pointers are mutable. Input planes
            // lose their const here but are passed on only as a source.
            picture.data[kFromRgb[i]] = const_cast<std::uint8_t*>(planes[i]);
            picture.stride[kFromRgb[i]] = static_cast<int>(lineSizes[static_cast<std::size_t>(i)]);
        }
        return;
    }
    for (int i = 0; i < d.planeCount; ++i) {
        picture.data[i] = const_cast<std::uint8_t*>(planes[i]);
        picture.stride[i] = static_cast<int>(lineSizes[static_cast<std::size_t>(i)]);
    }
}

// Reading and writing are asked separately, because swscale supports some formats in one direction
// only.
bool ffmpegCanRead(const AVMPixelFormatDescription& d) {
    return d.layout != AVMPixelLayout::none && d.conversionFormat != AV_PIX_FMT_NONE &&
           sws_isSupportedInput(d.conversionFormat) > 0;
}
bool ffmpegCanWrite(const AVMPixelFormatDescription& d) {
    return d.layout != AVMPixelLayout::none && d.conversionFormat != AV_PIX_FMT_NONE &&
           sws_isSupportedOutput(d.conversionFormat) > 0;
}

// Where a decoded frame says how its Y'CbCr is coded; unset fields follow the
// defaults (BT.709 above standard definition, video range).
struct ColourOfPicture {
    int colorspace = -1;  // SWS_CS_*
    int fullRange = -1;   // 0 or 1
};

// The second half of every conversion: from an FFmpeg picture into the output
// planes of a format, resizing on the way.
Status convertPicture(FFmpegPicture source, int inputWidth, int inputHeight, ColourOfPicture colour,
                      const AVMPixelFormatDescription& out, std::span<std::uint8_t* const> outputPlanes,
                      std::span<const std::size_t> outputLineSizes, int outputWidth, int outputHeight,
                      AVMScalingFilter filter, const char* inputName) {
    // Both are declared at the top because source and target may point into them until the last
    // step has run.
    Scratch outputScratch, stepScratch;
    const bool sameSize = inputWidth == outputWidth && inputHeight == outputHeight;
    FFmpegPicture target;
    const bool packOutput = detail::layoutIsPackedByUs(out.layout);
    // A layout packed by our own code is first written by swscale into a scratch picture. For the
    // others swscale writes straight into the caller's planes.
    if (packOutput) {
        if (!outputScratch.fill(target, out.conversionFormat, outputWidth, outputHeight))
            return conversionError(4, "No memory for the conversion");
    } else {
        describePlanes(out, outputPlanes.data(), outputLineSizes, target);
    }

    // Remembered because source may be replaced by its planar form, while the range given in
    // `colour` describes only the picture that came in.
    const AVPixelFormat original = source.format;
    // Builds the key for one swscale pass. The source size is the input size in both passes, since
    // the planar step does not resize.
    auto keyFor = [&](AVPixelFormat from, AVPixelFormat to, int w, int h) {
        detail::SwsKey key;
        key.sourceFormat = from;
        key.sourceWidth = inputWidth;
        key.sourceHeight = inputHeight;
        key.destinationFormat = to;
        key.destinationWidth = w;
        key.destinationHeight = h;
        key.flags = swsFlags(filter);
        // Without a stated matrix the larger height decides: a picture of 480 rows scaled to 1080
        // gets the default for 1080.
        key.colorspace = colour.colorspace >= 0 ? colour.colorspace
                                                : detail::defaultColorspaceForHeight(std::max(inputHeight, outputHeight));
        // A stated range applies only while reading the original format. After the planar step the
        // source is an RGB picture made here, and the range follows from its format.
        key.sourceFullRange = from == original && colour.fullRange >= 0 ? colour.fullRange == 1
                                                                         : detail::pixelFormatIsFullRange(from);
        key.destinationFullRange = detail::pixelFormatIsFullRange(to);
        return key;
    };
    // Splits into planes at the input size; the pass below then does the matrix and the resizing
    // together.
    if (const AVPixelFormat step = planarStepFor(source.format, target.format); step != AV_PIX_FMT_NONE) {
        FFmpegPicture planar;
        if (!stepScratch.fill(planar, step, inputWidth, inputHeight))
            return conversionError(4, "No memory for the conversion");
        if (!detail::scalePicture(keyFor(source.format, step, inputWidth, inputHeight), source.data, source.stride,
                                  planar.data, planar.stride))
            return conversionError(5, std::string("swscale cannot convert ") + inputName + " to " + out.name);
        // From now on the source lies in stepScratch and the caller's input is no longer read.
        source = planar;
    }

    // Equal formats and sizes need no swscale. This happens, for instance, when the intermediate
    // of a packed input already has the output's format, and then only the row padding may differ.
    if (sameSize && source.format == target.format) {
        av_image_copy(target.data, target.stride, const_cast<const std::uint8_t**>(source.data), source.stride,
                      source.format, inputWidth, inputHeight);
    } else {
        detail::SwsKey key = keyFor(source.format, target.format, outputWidth, outputHeight);
        if (!detail::scalePicture(key, source.data, source.stride, target.data, target.stride))
            return conversionError(5, std::string("swscale cannot convert ") + inputName + " to " + out.name);
    }

    // Has to come last, when the intermediate picture is complete. Only output plane 0 is written.
    if (packOutput)
        detail::packFromIntermediate(out.layout, target.data, target.stride, outputPlanes[0], outputLineSizes[0],
                                     outputWidth, outputHeight);
    return {};
}

}  // namespace

// Keeps pointers to the two descriptions, so they must outlive the converter.
AVMPixelConverter::AVMPixelConverter(AVMPixelFormatDefinition input, AVMPixelFormatDefinition output,
                                     const AVMPixelFormatDescription& inputDescription,
                                     const AVMPixelFormatDescription& outputDescription)
    : input_(input), output_(output), inputDescription_(&inputDescription), outputDescription_(&outputDescription) {}

AVMPixelFormatDefinition AVMPixelConverter::pixelFormatFromFourCharCodeDefinition(FourCharCode fourCC) {
    return pixelFormatDefinitionForFourCC(fourCC);
}

// An unknown format and one that Core Video does not have give the same answer,
// kNoCoreVideoPixelFormat.
std::int64_t AVMPixelConverter::coreVideoPixelFormatForPixelFormat(AVMPixelFormatDefinition definition) {
    const auto* d = pixelFormatDescriptionForDefinition(definition);
    return d && d->coreVideo ? static_cast<std::int64_t>(d->fourCC) : kNoCoreVideoPixelFormat;
}

// Looks at the formats alone. A conversion can still fail later on the sizes, the planes or the
// memory.
bool AVMPixelConverter::canConvertPixelFormat(AVMPixelFormatDefinition input, AVMPixelFormatDefinition output) {
    const auto* in = pixelFormatDescriptionForDefinition(input);
    const auto* out = pixelFormatDescriptionForDefinition(output);
    if (!in || !out) return false;
    return ffmpegCanRead(*in) && ffmpegCanWrite(*out);
}

std::shared_ptr<AVMPixelConverter> AVMPixelConverter::pixelConverterWithInputPixelFormat(
    AVMPixelFormatDefinition input, AVMPixelFormatDefinition output, bool /*useGPUAcceleration*/) {
    // This also proves that both descriptions exist, so the lookups dereferenced below cannot be
    // null.
    if (!canConvertPixelFormat(input, output)) return nullptr;
    return std::make_shared<AVMPixelConverter>(input, output, *pixelFormatDescriptionForDefinition(input),
                                               *pixelFormatDescriptionForDefinition(output));
}

// Checks both sides first, so a refused call leaves the output untouched. Input and output must
// not overlap, since rows are copied with memcpy or written while the input is still being read.
Status AVMPixelConverter::convertPlanes(std::span<const std::uint8_t* const> inputPlanes,
                                        std::span<const std::size_t> inputLineSizes, int inputWidth,
                                        int inputHeight, std::span<std::uint8_t* const> outputPlanes,
                                        std::span<const std::size_t> outputLineSizes, int outputWidth,
                                        int outputHeight, AVMScalingFilter filter) const {
    const auto& in = *inputDescription_;
    const auto& out = *outputDescription_;
    // Null planes are looked for here and reported by validatePlanes, in the same error as a wrong
    // plane count.
    bool nullIn = false, nullOut = false;
    for (auto* p : inputPlanes) nullIn = nullIn || p == nullptr;
    for (auto* p : outputPlanes) nullOut = nullOut || p == nullptr;
    if (auto s = validatePlanes(in, inputLineSizes, inputPlanes.size(), nullIn, inputWidth, inputHeight, "input"); !s)
        return s;
    if (auto s = validatePlanes(out, outputLineSizes, outputPlanes.size(), nullOut, outputWidth, outputHeight, "output");
        !s)
        return s;

    const bool sameSize = inputWidth == outputWidth && inputHeight == outputHeight;
    if (sameSize && in.definition == out.definition) {
        // Needs no check, because validatePlanes has already obtained the geometry for this format
        // and size.
        const auto geometry = planeGeometryForPixelFormat(in.definition, inputWidth, inputHeight);
        for (int i = 0; i < geometry->planeCount; ++i) {
            const auto p = static_cast<std::size_t>(i);
            for (int y = 0; y < geometry->rows[i]; ++y)
                std::memcpy(outputPlanes[p] + static_cast<std::size_t>(y) * outputLineSizes[p],
                            inputPlanes[p] + static_cast<std::size_t>(y) * inputLineSizes[p], geometry->bytesPerRow[i]);
        }
        return {};
    }

    // Declared in this scope so that the unpacked input lives until convertPicture returns.
    Scratch inputScratch;
    FFmpegPicture source;
    if (detail::layoutIsPackedByUs(in.layout)) {
        if (!inputScratch.fill(source, in.conversionFormat, inputWidth, inputHeight))
            return conversionError(4, "No memory for the conversion");
        detail::unpackToIntermediate(in.layout, inputPlanes[0], inputLineSizes[0], source.data, source.stride,
                                     inputWidth, inputHeight);
    } else {
        describePlanes(in, inputPlanes.data(), inputLineSizes, source);
    }
    // Bare planes say nothing about their colour coding, so the empty ColourOfPicture selects the
    // defaults for height and format.
    return convertPicture(source, inputWidth, inputHeight, ColourOfPicture{}, out, outputPlanes, outputLineSizes,
                          outputWidth, outputHeight, filter, in.name);
}


namespace {

// Lists the same addresses twice, as const and as mutable, because convertPlanes takes a different
// span type for each side.
struct PlaneLists {
    const std::uint8_t* planes[4] = {nullptr, nullptr, nullptr, nullptr};
    std::uint8_t* mutablePlanes[4] = {nullptr, nullptr, nullptr, nullptr};
    std::size_t lines[4] = {0, 0, 0, 0};
    std::size_t count = 0;
};

// The lists borrow from the buffer, which must stay alive while they are in use.
PlaneLists planesOf(const AVMPixelBuffer& buffer) {
    PlaneLists p;
    p.count = static_cast<std::size_t>(buffer.planeCount());
    for (int i = 0; i < buffer.planeCount(); ++i) {
        p.planes[i] = buffer.baseAddressOfPlane(i);
        p.mutablePlanes[i] = buffer.baseAddressOfPlane(i);
        p.lines[i] = buffer.bytesPerRowOfPlane(i);
    }
    return p;
}

}  // namespace

Status AVMPixelConverter::convertPixelBuffer(const AVMPixelBuffer& input, AVMPixelBuffer& output,
                                             AVMScalingFilter filter) const {
    // Only the formats have to match. The sizes may differ, in which case convertPlanes resizes.
    if (input.formatDescription().fourCC != inputDescription_->fourCC ||
        output.formatDescription().fourCC != outputDescription_->fourCC)
        return conversionError(6, "The pixel buffers are not of the converter's formats");
    const auto src = planesOf(input);
    const auto dst = planesOf(output);
    return convertPlanes({src.planes, src.count}, {src.lines, src.count}, input.width(), input.height(),
                         {dst.mutablePlanes, dst.count}, {dst.lines, dst.count}, output.width(), output.height(),
                         filter);
}

foundation::Result<AVMPixelBufferRef> AVMPixelConverter::pixelBufferFromPixelBuffer(const AVMPixelBuffer& input,
                                                                                   int outputWidth, int outputHeight,
                                                                                   AVMScalingFilter filter) const {
    // Each side falls back on its own, so the proportions are not kept: 1280 by 0 from a 1920x1080
    // picture gives 1280x1080.
    if (outputWidth <= 0) outputWidth = input.width();
    if (outputHeight <= 0) outputHeight = input.height();
    auto output = AVMPixelBuffer::create(outputWidth, outputHeight, output_);
    if (!output) return conversionError(1, "Bad output picture size");
    if (auto s = convertPixelBuffer(input, *output, filter); !s) return s.error();
    return output;
}

// Converts at the same size into a new buffer. On failure that buffer is dropped and only the
// error is returned.
foundation::Result<AVMPixelBufferRef> AVMPixelConverter::pixelBufferFromPlanes(
    std::span<const std::uint8_t* const> inputPlanes, std::span<const std::size_t> inputLineSizes, int width,
    int height) const {
    auto output = AVMPixelBuffer::create(width, height, output_);
    if (!output) return conversionError(1, "Bad output picture size");
    const auto dst = planesOf(*output);
    if (auto s = convertPlanes(inputPlanes, inputLineSizes, width, height, {dst.mutablePlanes, dst.count},
                               {dst.lines, dst.count}, width, height);
        !s)
        return s.error();
    return output;
}

// Converts a decoded frame to the format passed as `output`; the converter's own pair of formats
// plays no part. Sizes of zero or less mean the frame's own.
foundation::Result<AVMPixelBufferRef> AVMPixelConverter::pixelBufferFromFrame(const AVFrame* frame,
                                                                             AVMPixelFormatDefinition output,
                                                                             int outputWidth, int outputHeight,
                                                                             AVMScalingFilter filter) {
    if (!frame || frame->width <= 0 || frame->height <= 0 || !frame->data[0])
        return conversionError(7, "No decoded picture");
    // The data pointers of such a frame do not lead to pixels the CPU can read, so it has to be
    // downloaded before this call.
    if (frame->hw_frames_ctx) return conversionError(8, "The frame is in device memory");
    const auto* out = pixelFormatDescriptionForDefinition(output);
    const auto format = static_cast<AVPixelFormat>(frame->format);
    const AVPixFmtDescriptor* desc = av_pix_fmt_desc_get(format);
    // desc and out may be null here. The order of the tests keeps them from being dereferenced,
    // and the message has a substitute text for each.
    if (!out || !ffmpegCanWrite(*out) || !desc || (desc->flags & AV_PIX_FMT_FLAG_HWACCEL) ||
        sws_isSupportedInput(format) <= 0)
        return conversionError(9, std::string("No conversion from ") + (desc ? desc->name : "?") + " to " +
                                      (out ? out->name : "an unknown format"));
    if (outputWidth <= 0) outputWidth = frame->width;
    if (outputHeight <= 0) outputHeight = frame->height;
    if (outputWidth == frame->width && outputHeight == frame->height) {
        // When size and layout already match, the result refers to the frame's own memory and no
        // pixels are converted. A null result is no failure; the normal conversion follows.
        if (auto shared = AVMPixelBuffer::createReferencingFrame(frame, output)) return shared;
    }
    const int planes = av_pix_fmt_count_planes(format);
    FFmpegPicture source;
    source.format = format;
    for (int i = 0; i < planes && i < 4; ++i) {
        // A negative line size marks rows stored from the bottom up. A missing plane is refused
        // with the same error.
        if (!frame->data[i] || frame->linesize[i] <= 0) return conversionError(10, "The frame's rows run bottom-up");
        source.data[i] = frame->data[i];
        source.stride[i] = frame->linesize[i];
    }
    auto buffer = AVMPixelBuffer::create(outputWidth, outputHeight, output);
    if (!buffer) return conversionError(1, "Bad output picture size");
    ColourOfPicture colour;
    // Constant and non-constant luminance BT.2020 share one table. A matrix not listed leaves -1,
    // and convertPicture then chooses by height.
    switch (frame->colorspace) {
        case AVCOL_SPC_BT709: colour.colorspace = SWS_CS_ITU709; break;
        case AVCOL_SPC_BT470BG:
        case AVCOL_SPC_SMPTE170M: colour.colorspace = SWS_CS_ITU601; break;
        case AVCOL_SPC_BT2020_NCL:
        case AVCOL_SPC_BT2020_CL: colour.colorspace = SWS_CS_BT2020; break;
        default: break;
    }
    // JPEG stands for full range and MPEG for limited range. An unspecified range stays -1 and
    // follows the pixel format.
    if (frame->color_range == AVCOL_RANGE_JPEG) colour.fullRange = 1;
    if (frame->color_range == AVCOL_RANGE_MPEG) colour.fullRange = 0;
    std::uint8_t* outPlanes[4] = {nullptr, nullptr, nullptr, nullptr};
    std::size_t outLines[4] = {0, 0, 0, 0};
    const auto count = static_cast<std::size_t>(buffer->planeCount());
    for (int i = 0; i < buffer->planeCount(); ++i) {
        outPlanes[i] = buffer->baseAddressOfPlane(i);
        outLines[i] = buffer->bytesPerRowOfPlane(i);
    }
    // Colour and format come from the frame, so this calls convertPicture directly and not
    // convertPlanes, which knows only the converter's input format.
    if (auto s = convertPicture(source, frame->width, frame->height, colour, *out, {outPlanes, count},
                                {outLines, count}, outputWidth, outputHeight, filter, desc->name);
        !s)
        return s.error();
    return buffer;
}

std::shared_ptr<AVMImage> AVMPixelConverter::coreVideoCapableImageFromSourceDataPlanes(
    std::span<const std::uint8_t* const> planes, std::span<const std::size_t> lineSizes, AVMSize imageDimensions) const {
    // Checked before the dimensions are narrowed to int below.
    if (!AVMFrameDimensionsAreValid(imageDimensions)) return nullptr;
    auto buffer = pixelBufferFromPlanes(planes, lineSizes, static_cast<int>(imageDimensions.width),
                                        static_cast<int>(imageDimensions.height));
    // The reason for a failed conversion is dropped here; use pixelBufferFromPlanes where the
    // error is needed.
    if (!buffer) return nullptr;
    return AVMImage::imageWithPixelBuffer(std::move(buffer.value()));
}

// Gathers the arguments of a later convertEssence call. Addresses are stored, not pixels, so the
// planes on both sides must stay alive until that call has returned.
AVMPixelConversionEssence AVMPixelConverter::essenceFromInputPlanes(std::span<const std::uint8_t* const> inputPlanes,
                                                                    std::span<const std::size_t> inputLineSizes,
                                                                    std::span<std::uint8_t* const> outputPlanes,
                                                                    std::span<const std::size_t> outputLineSizes,
                                                                    int imageWidth, int imageHeight,
                                                                    std::int64_t bytesPerPixel) {
    AVMPixelConversionEssence e;
    // The shortest list sets the count, and the struct has room for 4. Three planes with two line
    // sizes give 2, which convertPlanes then refuses for a format with three planes.
    e.inputPlaneCount = static_cast<int>(std::min<std::size_t>({inputPlanes.size(), inputLineSizes.size(), 4}));
    for (int i = 0; i < e.inputPlaneCount; ++i) {
        e.inputPlanes[i] = inputPlanes[static_cast<std::size_t>(i)];
        e.inputLineSizes[i] = inputLineSizes[static_cast<std::size_t>(i)];
    }
    e.outputPlaneCount = static_cast<int>(std::min<std::size_t>({outputPlanes.size(), outputLineSizes.size(), 4}));
    for (int i = 0; i < e.outputPlaneCount; ++i) {
        e.outputPlanes[i] = outputPlanes[static_cast<std::size_t>(i)];
        e.outputLineSizes[i] = outputLineSizes[static_cast<std::size_t>(i)];
    }
    e.imageWidth = imageWidth;
    e.imageHeight = imageHeight;
    e.bytesPerPixel = bytesPerPixel;
    return e;
}

// Aims the essence at the image's own pixel buffer, so converting it overwrites the image. The
// input planes must have the image's size. The essence does not keep the image alive.
std::optional<AVMPixelConversionEssence> AVMPixelConverter::essenceNeededToWriteToImage(
    const AVMImage& image, std::span<const std::uint8_t* const> inputPlanes,
    std::span<const std::size_t> inputLineSizes) {
    const auto& buffer = image.pixelBuffer();
    if (!buffer) return std::nullopt;
    const auto dst = planesOf(*buffer);
    return essenceFromInputPlanes(inputPlanes, inputLineSizes, {dst.mutablePlanes, dst.count}, {dst.lines, dst.count},
                                  buffer->width(), buffer->height());
}

Status AVMPixelConverter::convertEssence(const AVMPixelConversionEssence& essence, int /*gpuId*/,
                                         const void* /*additionalInfo*/) const {
    // The counts are plain fields that anyone can set. Clamping keeps the spans within the four
    // slots and stops a negative count from becoming a huge size.
    const auto inCount = static_cast<std::size_t>(std::clamp(essence.inputPlaneCount, 0, 4));
    const auto outCount = static_cast<std::size_t>(std::clamp(essence.outputPlaneCount, 0, 4));
    // An essence has a single size for both sides, so this path never resizes.
    return convertPlanes({essence.inputPlanes, inCount}, {essence.inputLineSizes, inCount}, essence.imageWidth,
                         essence.imageHeight, {essence.outputPlanes, outCount}, {essence.outputLineSizes, outCount},
                         essence.imageWidth, essence.imageHeight);
}

}  // namespace outside::QuillonAVMediaFoundation
