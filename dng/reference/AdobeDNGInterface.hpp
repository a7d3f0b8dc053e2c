#pragma once
// The DNG framework layer Negvault's decode queue talks to: what a DNG frame file is
// (its raw image's size and layout, read with libtiff without decoding anything) and
// whether it can be decoded. A file is readable only when it is a DNG whose raw image
// data lies inside the file and covers the whole picture, so a damaged frame is refused
// here with an error that names the fault instead of being handed to the decoder.

#include <cstdint>
#include <filesystem>
#include <optional>

#include "outside/QuillonAVMediaFoundation/AVMGeometry.hpp"
#include "outside/foundation/Error.hpp"

namespace negvault {

namespace avm = outside::QuillonAVMediaFoundation;
namespace foundation = outside::foundation;

inline constexpr const char* kAdobeDNGErrorDomain = "AdobeDNG";
inline constexpr std::int64_t kAdobeDNGNotADNGError = 1;        // no TIFF, or no DNG version tag
inline constexpr std::int64_t kAdobeDNGNoRawImageError = 2;     // no full-size raw image directory
inline constexpr std::int64_t kAdobeDNGBadLayoutError = 3;      // strips or tiles leave the file or fall short
inline constexpr std::int64_t kAdobeDNGDecodeError = 4;         // the raw decoder refused the data
inline constexpr std::int64_t kAdobeDNGUnsupportedSizeError = 5;

// A side of a frame above this is refused (pixel buffers stop at 65536), and so is a
// frame of more pixels than this (a 12K sensor has 80 million): a compressed frame may
// declare any size in a few bytes, and the decoder allocates for the size declared.
inline constexpr std::uint32_t kAdobeDNGLargestSide = 65536;
inline constexpr std::uint64_t kAdobeDNGLargestPixelCount = 100'000'000;

// What the raw image directory of a DNG says.
struct AdobeDNGLayout {
    std::uint32_t width = 0;
    std::uint32_t height = 0;
    std::uint16_t bitsPerSample = 0;
    std::uint16_t samplesPerPixel = 0;
    std::uint16_t compression = 0;
    std::uint64_t segmentCount = 0;   // strips or tiles
    std::uint64_t dataBytes = 0;      // their byte counts summed
};

// LibRaw's data-error callback that prints nothing: a damaged frame is reported
// through the decode's error, not on standard error.
void ignoreDataError(void* context, const char* file, int offset);

class AdobeDNGInterface {
public:
    // The layout of the file's full-size raw image, checked against the file's size.
    static foundation::Result<AdobeDNGLayout> rawImageLayoutOfDNGFrameAtURL(const std::filesystem::path& url);
    // YES only for a DNG whose layout checks out and that the raw decoder opens.
    static bool frameURLCanBeRead(const std::filesystem::path& url);
    static foundation::Status checkFrameURLCanBeRead(const std::filesystem::path& url);
    // The raw image's size; kInvalidFrameDimensions when the file is no readable DNG.
    static avm::AVMSize nativeDimensionsForDNGFrameAtURL(const std::filesystem::path& url);
    // The same as a value that is absent when the size cannot be told.
    static std::optional<avm::AVMSize> dimensionsValueForDNGFrameAtURL(const std::filesystem::path& url);
};

}  // namespace negvault
