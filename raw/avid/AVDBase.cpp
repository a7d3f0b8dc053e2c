/*
 * Answers the frame size, bit depth, dimensions and pixel format of an image format number from
 * one constant table. The four public functions share a single lookup, which gives null for an
 * unknown number, and each then supplies its own fallback. Nothing here changes at run time, so
 * calls need no lock or order.
 */
#include "avid/AVDBase.hpp"

#include <array>

namespace rawbench {

namespace {

struct AvidImageFormat {
    int width;
    int height;
    // Does not identify a format by itself: 1440 x 1080 x 2 and 1920 x 1080 x 1.5 are both
    // 3110400, for formats 4 and 9.
    std::uint64_t frameBytes;
    std::int64_t bitDepth;
    avm::AVMPixelFormatDefinition pixelFormat;
};

constexpr avm::AVMPixelFormatDefinition kRa64 = 0x00A0411272613634ULL;
constexpr avm::AVMPixelFormatDefinition kRGB24 = 0x0098414200000018ULL;
constexpr avm::AVMPixelFormatDefinition k2vuy = 0x012041C132767579ULL;
constexpr avm::AVMPixelFormatDefinition kV410 = 0x0098514176343130ULL;
constexpr avm::AVMPixelFormatDefinition kY420 = 0x0120034179343230ULL;

const AvidImageFormat* formatEntry(std::int64_t imageFormat) {
    // Frame bytes are width x height x bytes a pixel: 8 for 'ra64', 3 for 24-bit RGB,
    // 2 for '2vuy', 4 for 'v410' and 1.5 for the three planes of 'y420'.
    static constexpr std::array<AvidImageFormat, 10> kFormats{{
        {1920, 1080, 16588800, 16, kRa64},
        {1920, 1080, 6220800, 8, kRGB24},
        {1920, 1080, 4147200, 8, k2vuy},
        {1440, 1080, 3110400, 8, k2vuy},
        {1280, 720, 1843200, 8, k2vuy},
        {640, 360, 460800, 8, k2vuy},
        {3840, 2160, 33177600, 16, kV410},
        {960, 540, 1036800, 8, k2vuy},
        {1920, 1080, 3110400, 8, kY420},
        {960, 540, 777600, 8, kY420},
    }};
    // The check must come before the index below. Numbers start at 1 and rows at 0, so format 10
    // is row 9; the order of the rows is the numbering, and a new row also needs a higher
    // kLastImageFormat.
    if (imageFormat < AVDBase::kFirstImageFormat || imageFormat > AVDBase::kLastImageFormat) return nullptr;
    return &kFormats[static_cast<std::size_t>(imageFormat - 1)];
}

}  // namespace

std::uint64_t AVDBase::imageSizeForFormat(std::int64_t imageFormat) {
    const auto* entry = formatEntry(imageFormat);
    return entry ? entry->frameBytes : 0;
}

std::int64_t AVDBase::bitDepthOfFormat(std::int64_t imageFormat) {
    const auto* entry = formatEntry(imageFormat);
    // An unknown number answers 8 here, not 0 as for the frame size.
    return entry ? entry->bitDepth : 8;
}

avm::AVMSize AVDBase::dimensionsOfFormat(std::int64_t imageFormat) {
    const auto* entry = formatEntry(imageFormat);
    return entry ? avm::AVMSize{static_cast<double>(entry->width), static_cast<double>(entry->height)} : avm::AVMSize{0, 0};
}

avm::AVMPixelFormatDefinition AVDBase::pixelFormatOfAvidImageFormat(std::int64_t imageFormat) {
    const auto* entry = formatEntry(imageFormat);
    return entry ? entry->pixelFormat : 0;
}

}  // namespace rawbench
