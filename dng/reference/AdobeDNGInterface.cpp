#include "dng/reference/AdobeDNGInterface.hpp"

#include <libraw.h>
#include <tiffio.h>

#include <fstream>
#include <memory>
#include <optional>
#include <vector>
#include <system_error>

namespace negvault {

namespace fs = std::filesystem;

namespace {

foundation::Error dngError(std::int64_t code, std::string description, const fs::path& url) {
    return foundation::Error::make(kAdobeDNGErrorDomain, code, std::move(description), url.string());
}

// libtiff's messages about damaged files are ours to report, not its to print.
int quietHandler(TIFF*, void*, const char*, const char*, va_list) { return 1; }

struct TiffCloser {
    void operator()(TIFF* tiff) const { TIFFClose(tiff); }
};
using TiffHandle = std::unique_ptr<TIFF, TiffCloser>;

TiffHandle openQuietly(const fs::path& url) {
    TIFFOpenOptions* options = TIFFOpenOptionsAlloc();
    if (!options) return nullptr;
    TIFFOpenOptionsSetErrorHandlerExtR(options, quietHandler, nullptr);
    TIFFOpenOptionsSetWarningHandlerExtR(options, quietHandler, nullptr);
    // "m": no memory mapping of a file that may change; "c": strips as the file declares
    // them (libtiff would otherwise cut one large strip into several).
    TIFF* tiff = TIFFOpenExt(url.c_str(), "rmc", options);
    TIFFOpenOptionsFree(options);
    return TiffHandle(tiff);
}

bool isFullSizeImage(TIFF* tiff) {
    std::uint32_t subfileType = 0;
    TIFFGetFieldDefaulted(tiff, TIFFTAG_SUBFILETYPE, &subfileType);
    return (subfileType & FILETYPE_REDUCEDIMAGE) == 0;
}

// The strip (or tile) entries as the directory declares them. libtiff mends some bad
// entries on reading (it recomputes a byte count that runs past the file, trims a count
// that does not fit the picture); the decoder reads the entries as written, so they are
// read here as written too and a frame whose entries are wrong is refused.
class DirectoryEntryReader {
public:
    DirectoryEntryReader(const fs::path& url, std::uint64_t fileSize) : file_(url, std::ios::binary), size_(fileSize) {
        char order[2] = {0, 0};
        file_.read(order, 2);
        bigEndian_ = order[0] == 'M' && order[1] == 'M';
    }

    // The values of a SHORT, LONG or LONG8 entry of the directory at `directory`;
    // nullopt when the entry is missing, of another type or does not fit the file.
    std::optional<std::vector<std::uint64_t>> values(std::uint64_t directory, std::uint16_t tag,
                                                     std::uint64_t expectedCount) {
        const auto entries = read(directory, 2);
        if (!entries) return std::nullopt;
        for (std::uint64_t i = 0; i < *entries; ++i) {
            const std::uint64_t at = directory + 2 + 12 * i;
            const auto entryTag = read(at, 2);
            if (!entryTag) return std::nullopt;
            if (*entryTag != tag) continue;
            const auto type = read(at + 2, 2);
            const auto count = read(at + 4, 4);
            if (!type || !count || *count != expectedCount) return std::nullopt;
            const unsigned width = *type == TIFF_SHORT ? 2 : *type == TIFF_LONG ? 4 : *type == TIFF_LONG8 ? 8 : 0;
            if (width == 0) return std::nullopt;
            std::uint64_t first = at + 8;
            if (*count * width > 4) {
                const auto pointer = read(at + 8, 4);
                if (!pointer || *pointer > size_ || *count * width > size_ - *pointer) return std::nullopt;
                first = *pointer;
            }
            std::vector<std::uint64_t> out;
            out.reserve(static_cast<std::size_t>(*count));
            for (std::uint64_t k = 0; k < *count; ++k) {
                const auto value = read(first + k * width, width);
                if (!value) return std::nullopt;
                out.push_back(*value);
            }
            return out;
        }
        return std::nullopt;
    }

private:
    std::optional<std::uint64_t> read(std::uint64_t at, unsigned bytes) {
        if (at > size_ || bytes > size_ - at) return std::nullopt;
        unsigned char b[8] = {};
        file_.seekg(static_cast<std::streamoff>(at));
        if (!file_.read(reinterpret_cast<char*>(b), bytes)) return std::nullopt;
        std::uint64_t v = 0;
        for (unsigned i = 0; i < bytes; ++i) v |= std::uint64_t(b[bigEndian_ ? bytes - 1 - i : i]) << (8 * i);
        return v;
    }

    std::ifstream file_;
    std::uint64_t size_;
    bool bigEndian_ = false;
};

// The current directory's layout, its segments checked against the file's size.
foundation::Result<AdobeDNGLayout> layoutOfDirectory(TIFF* tiff, std::uint64_t fileSize, const fs::path& url) {
    AdobeDNGLayout layout;
    TIFFGetField(tiff, TIFFTAG_IMAGEWIDTH, &layout.width);
    TIFFGetField(tiff, TIFFTAG_IMAGELENGTH, &layout.height);
    TIFFGetFieldDefaulted(tiff, TIFFTAG_BITSPERSAMPLE, &layout.bitsPerSample);
    TIFFGetFieldDefaulted(tiff, TIFFTAG_SAMPLESPERPIXEL, &layout.samplesPerPixel);
    TIFFGetFieldDefaulted(tiff, TIFFTAG_COMPRESSION, &layout.compression);
    if (layout.width == 0 || layout.height == 0 || layout.width > kAdobeDNGLargestSide ||
        layout.height > kAdobeDNGLargestSide ||
        std::uint64_t(layout.width) * layout.height > kAdobeDNGLargestPixelCount)
        return dngError(kAdobeDNGUnsupportedSizeError, "The raw image has an unsupported size", url);
    if (layout.bitsPerSample == 0 || layout.bitsPerSample > 32 || layout.samplesPerPixel == 0 ||
        layout.samplesPerPixel > 4)
        return dngError(kAdobeDNGBadLayoutError, "The raw image has an unsupported sample layout", url);

    const bool tiled = TIFFIsTiled(tiff) != 0;
    const std::uint64_t segments = tiled ? TIFFNumberOfTiles(tiff) : TIFFNumberOfStrips(tiff);
    if (segments == 0 || segments > std::uint64_t(layout.width) * layout.height)
        return dngError(kAdobeDNGBadLayoutError, "The raw image has no image data", url);
    std::vector<std::uint64_t> offsets;
    std::vector<std::uint64_t> counts;
    if (!TIFFIsBigTIFF(tiff)) {
        DirectoryEntryReader entries(url, fileSize);
        const std::uint64_t directory = TIFFCurrentDirOffset(tiff);
        auto declaredOffsets = entries.values(directory, tiled ? TIFFTAG_TILEOFFSETS : TIFFTAG_STRIPOFFSETS, segments);
        auto declaredCounts = entries.values(directory, tiled ? TIFFTAG_TILEBYTECOUNTS : TIFFTAG_STRIPBYTECOUNTS, segments);
        if (!declaredOffsets || !declaredCounts)
            return dngError(kAdobeDNGBadLayoutError, "The raw image's strip entries do not fit the picture", url);
        offsets = std::move(*declaredOffsets);
        counts = std::move(*declaredCounts);
    } else {
        std::uint64_t* tiffOffsets = nullptr;
        std::uint64_t* tiffCounts = nullptr;
        if (!TIFFGetField(tiff, tiled ? TIFFTAG_TILEOFFSETS : TIFFTAG_STRIPOFFSETS, &tiffOffsets) ||
            !TIFFGetField(tiff, tiled ? TIFFTAG_TILEBYTECOUNTS : TIFFTAG_STRIPBYTECOUNTS, &tiffCounts) ||
            !tiffOffsets || !tiffCounts)
            return dngError(kAdobeDNGBadLayoutError, "The raw image has no image data", url);
        offsets.assign(tiffOffsets, tiffOffsets + segments);
        counts.assign(tiffCounts, tiffCounts + segments);
    }
    layout.segmentCount = segments;
    for (std::uint64_t i = 0; i < segments; ++i) {
        if (counts[i] == 0 || offsets[i] > fileSize || counts[i] > fileSize - offsets[i])
            return dngError(kAdobeDNGBadLayoutError, "The raw image data lies outside the file", url);
        layout.dataBytes += counts[i];
    }
    if (layout.compression == COMPRESSION_NONE) {
        // Uncompressed data must hold every sample of the picture.
        const std::uint64_t bitsPerRow = std::uint64_t(layout.width) * layout.samplesPerPixel * layout.bitsPerSample;
        std::uint64_t needed = (bitsPerRow + 7) / 8 * layout.height;
        if (tiled) {
            std::uint32_t tileWidth = 0;
            std::uint32_t tileLength = 0;
            TIFFGetField(tiff, TIFFTAG_TILEWIDTH, &tileWidth);
            TIFFGetField(tiff, TIFFTAG_TILELENGTH, &tileLength);
            needed = segments * ((std::uint64_t(tileWidth) * layout.samplesPerPixel * layout.bitsPerSample + 7) / 8) *
                     tileLength;
        }
        if (layout.dataBytes < needed)
            return dngError(kAdobeDNGBadLayoutError, "The raw image data is shorter than the picture", url);
    }
    return layout;
}

}  // namespace

void ignoreDataError(void*, const char*, int) {}

foundation::Result<AdobeDNGLayout> AdobeDNGInterface::rawImageLayoutOfDNGFrameAtURL(const fs::path& url) {
    std::error_code ec;
    const std::uint64_t fileSize = fs::file_size(url, ec);
    if (ec) return dngError(kAdobeDNGNotADNGError, "The frame file cannot be read", url);
    TiffHandle tiff = openQuietly(url);
    if (!tiff) return dngError(kAdobeDNGNotADNGError, "The frame file is not a readable TIFF or DNG file", url);
    // DNGVersion has a fixed count of four bytes: libtiff hands out only the pointer.
    std::uint8_t* version = nullptr;
    if (!TIFFGetField(tiff.get(), TIFFTAG_DNGVERSION, &version) || !version)
        return dngError(kAdobeDNGNotADNGError, "The frame file is not a DNG file", url);

    // The raw image is the first full-size directory: the main one or one of its
    // sub-directories (where a preview comes first).
    if (isFullSizeImage(tiff.get())) return layoutOfDirectory(tiff.get(), fileSize, url);
    std::uint16_t subCount = 0;
    std::uint64_t* subOffsets = nullptr;
    std::vector<std::uint64_t> subs;
    if (TIFFGetField(tiff.get(), TIFFTAG_SUBIFD, &subCount, &subOffsets) && subOffsets)
        subs.assign(subOffsets, subOffsets + subCount);
    for (const std::uint64_t offset : subs) {
        if (offset >= fileSize || !TIFFSetSubDirectory(tiff.get(), offset)) continue;
        if (isFullSizeImage(tiff.get())) return layoutOfDirectory(tiff.get(), fileSize, url);
    }
    return dngError(kAdobeDNGNoRawImageError, "The DNG file has no full-size raw image", url);
}

foundation::Status AdobeDNGInterface::checkFrameURLCanBeRead(const fs::path& url) {
    auto layout = rawImageLayoutOfDNGFrameAtURL(url);
    if (!layout) return layout.error();
    auto decoder = std::make_unique<LibRaw>(0U);
    decoder->set_dataerror_handler(ignoreDataError, nullptr);
    if (decoder->open_file(url.c_str()) != LIBRAW_SUCCESS || decoder->imgdata.idata.dng_version == 0)
        return dngError(kAdobeDNGDecodeError, "The raw decoder cannot open the DNG file", url);
    return {};
}

bool AdobeDNGInterface::frameURLCanBeRead(const fs::path& url) { return checkFrameURLCanBeRead(url).ok(); }

avm::AVMSize AdobeDNGInterface::nativeDimensionsForDNGFrameAtURL(const fs::path& url) {
    return dimensionsValueForDNGFrameAtURL(url).value_or(avm::kInvalidFrameDimensions);
}

std::optional<avm::AVMSize> AdobeDNGInterface::dimensionsValueForDNGFrameAtURL(const fs::path& url) {
    auto layout = rawImageLayoutOfDNGFrameAtURL(url);
    if (!layout) return std::nullopt;
    return avm::AVMSize{double(layout->width), double(layout->height)};
}

}  // namespace negvault
