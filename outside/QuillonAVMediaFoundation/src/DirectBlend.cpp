/*
 * Blends an overlay image into a pixel buffer in place, without converting the destination. The
 * overlay is first brought into the destination's format, and its coverage is read separately as
 * one 16-bit value a pixel. The two are then combined over the rectangle where overlay and
 * destination overlap. Formats with four components a pixel are mixed pixel by pixel, while 4:2:2
 * formats are handled in pairs that share chroma. Destination pixels with zero coverage are
 * skipped rather than rewritten, apart from chroma shared with a covered neighbour.
 */
#include "DirectBlend.hpp"

#include <algorithm>
#include <cmath>
#include <cstring>
#include <vector>

#include "outside/QuillonAVMediaFoundation/AVMPixelConverter.hpp"

namespace outside::QuillonAVMediaFoundation::detail {

namespace {

using foundation::Error;
using foundation::Status;

// Full coverage. Blend weights are fractions of this value, whatever the sample depth of the
// buffer.
constexpr std::uint32_t kOpaque = 65535;

// Hands back the same buffer when it already has the format, so the result may share its pixels
// with the image and must be treated as read-only. Null means that no converter exists or that the
// conversion failed.
AVMPixelBufferRef inFormat(const AVMPixelBufferRef& buffer, FourCharCode fourCC) {
    if (buffer->pixelFormatType() == fourCC) return buffer;
    auto converter = AVMPixelConverter::pixelConverterWithInputPixelFormat(buffer->pixelFormatDefinition(),
                                                                          pixelFormatDefinitionForFourCC(fourCC));
    if (!converter) return nullptr;
    auto result = converter->pixelBufferFromPixelBuffer(*buffer);
    return result ? result.value() : nullptr;
}

// Wide samples are put together from bytes, low byte first, so neither the host's byte order nor
// the alignment of p matters.
std::uint32_t get(const std::uint8_t* p, bool wide) {
    if (!wide) return *p;
    return std::uint32_t(p[0]) | std::uint32_t(p[1]) << 8;
}
void put(std::uint8_t* p, bool wide, std::uint32_t v) {
    if (!wide) {
        *p = static_cast<std::uint8_t>(v);
        return;
    }
    p[0] = static_cast<std::uint8_t>(v);
    p[1] = static_cast<std::uint8_t>(v >> 8);
}
}  // namespace

// Alpha in the pixels wins over a blend map, which is consulted only for formats without alpha.
// The result has width times height entries, row by row without padding.
std::vector<std::uint16_t> coverageOfImage(const AVMImage& image, bool ownAlphaOnly) {
    const auto& buffer = image.pixelBuffer();
    if (!buffer) return {};
    const auto count = static_cast<std::size_t>(buffer->width()) * static_cast<std::size_t>(buffer->height());
    if (buffer->pixelFormatType() == kAVMPixelFormat32ARGB || buffer->pixelFormatType() == kAVMPixelFormatY416) {
        // Read straight, so that an opaque pixel is exactly opaque.
        const bool wide = buffer->pixelFormatType() == kAVMPixelFormatY416;
        // Multiplying by 257 spreads 8-bit alpha over the full 16-bit range: 255 becomes 65535 and
        // 128 becomes 32896. A shift by 8 would leave opaque pixels at 65280, slightly
        // transparent.
        std::vector<std::uint16_t> alpha(count);
        for (int y = 0; y < buffer->height(); ++y) {
            const auto* row = buffer->baseAddress() + static_cast<std::size_t>(y) * buffer->bytesPerRow();
            for (int x = 0; x < buffer->width(); ++x)
                alpha[static_cast<std::size_t>(y) * static_cast<std::size_t>(buffer->width()) + std::size_t(x)] =
                    static_cast<std::uint16_t>(wide ? get(row + 8 * x, true) : row[4 * x] * 257U);
        }
        return alpha;
    }
    if (buffer->formatDescription().hasAlpha) {
        // Other formats with alpha go through 16-bit RGBA, where alpha is the fourth word of a
        // pixel, at byte 6 of 8.
        auto rgba = inFormat(buffer, kAVMPixelFormatRa64);
        if (!rgba) return {};
        std::vector<std::uint16_t> alpha(count);
        for (int y = 0; y < rgba->height(); ++y) {
            const auto* row = rgba->baseAddress() + static_cast<std::size_t>(y) * rgba->bytesPerRow();
            for (int x = 0; x < rgba->width(); ++x)
                std::memcpy(&alpha[static_cast<std::size_t>(y) * static_cast<std::size_t>(rgba->width()) + std::size_t(x)],
                            row + 8 * x + 6, 2);
        }
        return alpha;
    }
    if (ownAlphaOnly) return {};
    // A map whose size does not match the picture is ignored, and the image then counts as opaque.
    if (image.blendMap() && image.blendMap()->size() == count) return *image.blendMap();
    return std::vector<std::uint16_t>(count, static_cast<std::uint16_t>(kOpaque));
}

namespace {

// s over d with coverage a (of kOpaque), rounded to nearest.
std::uint32_t over(std::uint32_t s, std::uint32_t d, std::uint64_t a) {
    // Coverage 0 returns d and 65535 returns s, both exactly. With s = 255, d = 0 and a = 32896
    // the sum is 8388480 + 32767, which divides to 128. The 64-bit type of a widens the products.
    return static_cast<std::uint32_t>((s * a + d * (kOpaque - a) + kOpaque / 2) / kOpaque);
}

}  // namespace

// Has three outcomes: nullopt leaves the buffer untouched for another method, a failed status
// reports an unusable point or image, and a good status means the blend is done. The checks come
// before the first write, so a failure leaves no half-blended buffer.
std::optional<Status> blendDirectly(const AVMImage& image, AVMPixelBuffer& pixelBuffer, AVMPoint atPoint) {
    const FourCharCode f = pixelBuffer.pixelFormatType();
    const bool packed422 = f == kAVMPixelFormat2vuy || f == kAVMPixelFormatV216;
    const bool fourComponent = f == kAVMPixelFormat32ARGB || f == kAVMPixelFormatY416;
    if (!packed422 && !fourComponent) return std::nullopt;
    if (!std::isfinite(atPoint.x) || !std::isfinite(atPoint.y))
        return Status(Error::make("AVMImage", 4, "The blend point is not a number"));
    const bool wide = f == kAVMPixelFormatY416 || f == kAVMPixelFormatV216;
    const int unit = wide ? 2 : 1;

    auto overlay = inFormat(image.pixelBuffer(), f);
    if (!overlay) return Status(Error::make("AVMImage", 3, "No blending into " + fourCharCodeString(f)));
    const auto coverage = coverageOfImage(image);
    if (coverage.empty()) return Status(Error::make("AVMImage", 3, "No blending into " + fourCharCodeString(f)));

    // Clamping comes before the cast, because a huge double does not fit an integer. Floor rounds
    // towards the left and top, so -0.5 becomes -1 and not 0.
    auto ox = static_cast<long long>(std::floor(std::clamp(atPoint.x, -1e9, 1e9)));
    const auto oy = static_cast<long long>(std::floor(std::clamp(atPoint.y, -1e9, 1e9)));
    // An odd position moves one pixel left: 3 becomes 2 and -3 becomes -4. The added 2 corrects
    // the negative remainder C++ gives for negative numbers. Overlay pairs thus line up with
    // destination pairs.
    if (packed422) ox -= ((ox % 2) + 2) % 2;  // onto the chroma grid
    const int ow = overlay->width(), oh = overlay->height();
    auto alphaAt = [&](long long sx, long long sy) -> std::uint32_t {
        if (sx < 0 || sx >= ow || sy < 0 || sy >= oh) return 0;
        return coverage[static_cast<std::size_t>(sy) * static_cast<std::size_t>(ow) + static_cast<std::size_t>(sx)];
    };
    // The overlap in destination coordinates: a 10-pixel-wide overlay at -4 covers x from 0 up to
    // 6. Without overlap the loops do not run and the call still succeeds.
    const long long x0 = std::max(0LL, ox), y0 = std::max(0LL, oy);
    const long long x1 = std::min<long long>(pixelBuffer.width(), ox + ow);
    const long long y1 = std::min<long long>(pixelBuffer.height(), oy + oh);
    for (long long y = y0; y < y1; ++y) {
        const long long sy = y - oy;
        auto* out = pixelBuffer.baseAddress() + static_cast<std::size_t>(y) * pixelBuffer.bytesPerRow();
        const auto* in = overlay->baseAddress() + static_cast<std::size_t>(sy) * overlay->bytesPerRow();
        if (fourComponent) {
            // ARGB: A R G B bytes; y416: A Y Cb Cr words. Component 0 is alpha in both.
            for (long long x = x0; x < x1; ++x) {
                const long long sx = x - ox;
                const std::uint64_t a = alphaAt(sx, sy);
                if (a == 0) continue;
                auto* d = out + static_cast<std::size_t>(x) * 4 * unit;
                const auto* s = in + static_cast<std::size_t>(sx) * 4 * unit;
                const std::uint32_t top = wide ? 65535 : 255;
                // Destination alpha moves towards opaque by the coverage: a clear pixel under half
                // coverage ends half opaque, and an opaque one stays opaque.
                put(d, wide, over(top, get(d, wide), a));
                for (int k = 1; k < 4; ++k) put(d + k * unit, wide, over(get(s + k * unit, wide), get(d + k * unit, wide), a));
            }
        } else {
            // Cb Y0 Cr Y1 per pair: luma by each pixel's coverage, chroma by the pair's mean.
            for (long long x = x0 - (x0 % 2); x < x1; x += 2) {
                const long long sx = x - ox;
                const std::uint64_t a0 = x >= x0 ? alphaAt(sx, sy) : 0;
                // The second pixel of the last pair can lie beyond the overlap when its right edge
                // is odd; it then counts as uncovered and keeps its luma.
                const std::uint64_t a1 = x + 1 < x1 ? alphaAt(sx + 1, sy) : 0;
                if (a0 == 0 && a1 == 0) continue;
                auto* d = out + static_cast<std::size_t>(x / 2) * 4 * unit;
                // Halving sx finds the right pair because ox was made even, which makes sx even
                // here too.
                const auto* s = in + static_cast<std::size_t>(sx / 2) * 4 * unit;
                if (a0) put(d + unit, wide, over(get(s + unit, wide), get(d + unit, wide), a0));
                if (a1) put(d + 3 * unit, wide, over(get(s + 3 * unit, wide), get(d + 3 * unit, wide), a1));
                // Runs from 0 to 131070, hence the division by twice kOpaque. With one pixel
                // opaque and the other clear, chroma 200 over 100 gives 150.
                const std::uint64_t pair = a0 + a1;
                for (int k : {0, 2}) {
                    const std::uint64_t sc = get(s + k * unit, wide), dc = get(d + k * unit, wide);
                    put(d + k * unit, wide,
                        static_cast<std::uint32_t>((sc * pair + dc * (2 * kOpaque - pair) + kOpaque) / (2 * kOpaque)));
                }
            }
        }
    }
    return Status{};
}

}  // namespace outside::QuillonAVMediaFoundation::detail
