#pragma once
// CinemaDNG frames written by the tests with libtiff: a 16-bit Bayer mosaic (RGGB) in
// one strip, with the DNG tags LibRaw needs to develop it. Each frame is flat at its own
// level, so frames can be told apart after decoding. Damaged variants are made by
// rewriting the strip entries of a good frame.

#include <cstdint>
#include <filesystem>
#include <string>
#include <vector>

#include "outside/QuillonFFmpegToolbox/tests/support/MediaTestSupport.hpp"

namespace negvault::testing {

using outside::mediatest::TemporaryFolder;

struct DngRecipe {
    DngRecipe(std::uint32_t w = 64, std::uint32_t h = 32, std::uint16_t l = 8000, bool preview = false)
        : width(w), height(h), level(l), previewFirst(preview) {}

    std::uint32_t width = 64;
    std::uint32_t height = 32;
    std::uint16_t level = 8000;
    // A reduced preview as the main image, the raw image in a sub-directory.
    bool previewFirst = false;
    // The file in big-endian ("MM") byte order rather than little-endian ("II").
    bool bigEndian = false;
    // When given (width x height samples, row by row), the mosaic instead of a flat one.
    std::vector<std::uint16_t> mosaic;
};

void writeDngFrame(const std::filesystem::path& path, const DngRecipe& recipe);
// Frames "<stem>_000000.dng" ... of increasing level; answers their paths in order.
std::vector<std::filesystem::path> writeClip(const std::filesystem::path& folder, std::size_t count,
                                             DngRecipe recipe = {}, const std::string& stem = "A001");
// The level of frame i of a clip.
std::uint16_t levelOfFrame(std::size_t index);

// Rewrites the StripByteCounts entry of the main directory: its type becomes LONG, with
// the count and value given (for a count above 1 the value is where the array lies).
void rewriteStripByteCounts(const std::filesystem::path& path, std::uint32_t count, std::uint32_t value);
// The same for any entry of the main directory.
void rewriteDirectoryEntry(const std::filesystem::path& path, std::uint16_t tag, std::uint32_t count,
                           std::uint32_t value);
// The StripByteCounts value of a one-strip frame.
std::uint32_t stripByteCount(const std::filesystem::path& path);

void writeText(const std::filesystem::path& path, const std::string& text);

}  // namespace negvault::testing
