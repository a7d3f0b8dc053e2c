#include "DngFixtures.hpp"

#include <tiffio.h>

#include <algorithm>
#include <cstring>
#include <fstream>
#include <stdexcept>

namespace negvault::testing {

namespace fs = std::filesystem;

namespace {

void setRawTags(TIFF* tiff, std::uint32_t width, std::uint32_t height) {
    static const std::uint16_t patternSize[2] = {2, 2};
    static const std::uint8_t pattern[4] = {0, 1, 1, 2};
    static const float identity[9] = {1, 0, 0, 0, 1, 0, 0, 0, 1};
    static const float neutral[3] = {1, 1, 1};
    const std::uint32_t white = 65535;
    TIFFSetField(tiff, TIFFTAG_SUBFILETYPE, 0);
    TIFFSetField(tiff, TIFFTAG_IMAGEWIDTH, width);
    TIFFSetField(tiff, TIFFTAG_IMAGELENGTH, height);
    TIFFSetField(tiff, TIFFTAG_BITSPERSAMPLE, 16);
    TIFFSetField(tiff, TIFFTAG_SAMPLESPERPIXEL, 1);
    TIFFSetField(tiff, TIFFTAG_COMPRESSION, COMPRESSION_NONE);
    TIFFSetField(tiff, TIFFTAG_PHOTOMETRIC, 32803);  // colour filter array
    TIFFSetField(tiff, TIFFTAG_PLANARCONFIG, PLANARCONFIG_CONTIG);
    TIFFSetField(tiff, TIFFTAG_ROWSPERSTRIP, height);
    TIFFSetField(tiff, TIFFTAG_CFAREPEATPATTERNDIM, patternSize);
    TIFFSetField(tiff, TIFFTAG_CFAPATTERN, 4, pattern);
    TIFFSetField(tiff, TIFFTAG_WHITELEVEL, 1, &white);
    TIFFSetField(tiff, TIFFTAG_COLORMATRIX1, 9, identity);
    TIFFSetField(tiff, TIFFTAG_ASSHOTNEUTRAL, 3, neutral);
}

void writeMosaic(TIFF* tiff, const DngRecipe& recipe) {
    const bool given = recipe.mosaic.size() == std::size_t(recipe.width) * recipe.height;
    std::vector<std::uint16_t> row(recipe.width, recipe.level);
    for (std::uint32_t y = 0; y < recipe.height; ++y) {
        if (given) std::copy_n(recipe.mosaic.begin() + std::ptrdiff_t(y) * recipe.width, recipe.width, row.begin());
        if (TIFFWriteScanline(tiff, row.data(), y, 0) < 0) throw std::runtime_error("scanline not written");
    }
}

std::vector<std::uint8_t> readAll(const fs::path& path) { return outside::mediatest::readFile(path); }

std::uint16_t u16(const std::vector<std::uint8_t>& b, std::size_t at) {
    return static_cast<std::uint16_t>(b.at(at) | (b.at(at + 1) << 8));
}
std::uint32_t u32(const std::vector<std::uint8_t>& b, std::size_t at) {
    return static_cast<std::uint32_t>(b.at(at) | (b.at(at + 1) << 8) | (b.at(at + 2) << 16) |
                                      (std::uint32_t(b.at(at + 3)) << 24));
}
void put32(std::vector<std::uint8_t>& b, std::size_t at, std::uint32_t v) {
    for (int i = 0; i < 4; ++i) b.at(at + i) = static_cast<std::uint8_t>(v >> (8 * i));
}

// The position of an entry of the main directory (little-endian files).
std::size_t directoryEntry(const std::vector<std::uint8_t>& bytes, std::uint16_t tag) {
    if (bytes.size() < 8 || bytes[0] != 'I' || bytes[1] != 'I') throw std::runtime_error("not a little-endian TIFF");
    const std::size_t ifd = u32(bytes, 4);
    const std::uint16_t entries = u16(bytes, ifd);
    for (std::uint16_t i = 0; i < entries; ++i) {
        const std::size_t at = ifd + 2 + 12 * std::size_t(i);
        if (u16(bytes, at) == tag) return at;
    }
    throw std::runtime_error("no such directory entry");
}

}  // namespace

void writeDngFrame(const fs::path& path, const DngRecipe& recipe) {
    TIFF* tiff = TIFFOpen(path.c_str(), recipe.bigEndian ? "wb" : "wl");
    if (!tiff) throw std::runtime_error("cannot write " + path.string());
    static const std::uint8_t version[4] = {1, 4, 0, 0};
    if (recipe.previewFirst) {
        // An 8-bit RGB preview at a quarter of the size, then the raw image below it.
        const std::uint32_t w = std::max<std::uint32_t>(1, recipe.width / 4);
        const std::uint32_t h = std::max<std::uint32_t>(1, recipe.height / 4);
        std::uint64_t subOffset = 0;
        TIFFSetField(tiff, TIFFTAG_SUBFILETYPE, FILETYPE_REDUCEDIMAGE);
        TIFFSetField(tiff, TIFFTAG_IMAGEWIDTH, w);
        TIFFSetField(tiff, TIFFTAG_IMAGELENGTH, h);
        TIFFSetField(tiff, TIFFTAG_BITSPERSAMPLE, 8);
        TIFFSetField(tiff, TIFFTAG_SAMPLESPERPIXEL, 3);
        TIFFSetField(tiff, TIFFTAG_PHOTOMETRIC, PHOTOMETRIC_RGB);
        TIFFSetField(tiff, TIFFTAG_PLANARCONFIG, PLANARCONFIG_CONTIG);
        TIFFSetField(tiff, TIFFTAG_ROWSPERSTRIP, h);
        TIFFSetField(tiff, TIFFTAG_MAKE, "Negvault");
        TIFFSetField(tiff, TIFFTAG_MODEL, "Synthetic");
        TIFFSetField(tiff, TIFFTAG_UNIQUECAMERAMODEL, "Negvault Synthetic");
        TIFFSetField(tiff, TIFFTAG_DNGVERSION, version);
        TIFFSetField(tiff, TIFFTAG_DNGBACKWARDVERSION, version);
        TIFFSetField(tiff, TIFFTAG_SUBIFD, 1, &subOffset);
        std::vector<std::uint8_t> row(std::size_t(w) * 3, 128);
        for (std::uint32_t y = 0; y < h; ++y) TIFFWriteScanline(tiff, row.data(), y, 0);
        TIFFWriteDirectory(tiff);
        setRawTags(tiff, recipe.width, recipe.height);
        writeMosaic(tiff, recipe);
        TIFFWriteDirectory(tiff);
    } else {
        setRawTags(tiff, recipe.width, recipe.height);
        TIFFSetField(tiff, TIFFTAG_MAKE, "Negvault");
        TIFFSetField(tiff, TIFFTAG_MODEL, "Synthetic");
        TIFFSetField(tiff, TIFFTAG_UNIQUECAMERAMODEL, "Negvault Synthetic");
        TIFFSetField(tiff, TIFFTAG_DNGVERSION, version);
        TIFFSetField(tiff, TIFFTAG_DNGBACKWARDVERSION, version);
        writeMosaic(tiff, recipe);
    }
    TIFFClose(tiff);
}

std::uint16_t levelOfFrame(std::size_t index) { return static_cast<std::uint16_t>(3000 + 6000 * (index % 10)); }

std::vector<fs::path> writeClip(const fs::path& folder, std::size_t count, DngRecipe recipe, const std::string& stem) {
    fs::create_directories(folder);
    std::vector<fs::path> frames;
    for (std::size_t i = 0; i < count; ++i) {
        char name[64];
        std::snprintf(name, sizeof name, "%s_%06zu.dng", stem.c_str(), i);
        recipe.level = levelOfFrame(i);
        writeDngFrame(folder / name, recipe);
        frames.push_back(folder / name);
    }
    return frames;
}

void rewriteStripByteCounts(const fs::path& path, std::uint32_t count, std::uint32_t value) {
    rewriteDirectoryEntry(path, TIFFTAG_STRIPBYTECOUNTS, count, value);
}

void rewriteDirectoryEntry(const fs::path& path, std::uint16_t tag, std::uint32_t count, std::uint32_t value) {
    auto bytes = readAll(path);
    const std::size_t at = directoryEntry(bytes, tag);
    bytes[at + 2] = TIFF_LONG;
    bytes[at + 3] = 0;
    put32(bytes, at + 4, count);
    put32(bytes, at + 8, value);
    outside::mediatest::writeFile(path, bytes);
}

std::uint32_t stripByteCount(const fs::path& path) {
    const auto bytes = readAll(path);
    const std::size_t at = directoryEntry(bytes, TIFFTAG_STRIPBYTECOUNTS);
    return u16(bytes, at + 2) == TIFF_SHORT ? u16(bytes, at + 8) : u32(bytes, at + 8);
}

void writeText(const fs::path& path, const std::string& text) {
    std::ofstream(path, std::ios::binary) << text;
}

}  // namespace negvault::testing
