#pragma once
// What a frame of a sequence says about its clip, read from the frame's own header: the
// DPX file, image, film and television headers (image size, frame rate, time code), and
// the TIFF directory of a CinemaDNG frame (FrameRate, Make).
//
// Frames come from cards and scans a person hands us: a file is opened only when it is a
// regular file, without waiting on it (a FIFO or device named like a frame never blocks),
// and every offset read from it is checked against its size.

#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <vector>

namespace mediorb {

class HDFFrameHeaders {
public:
    HDFFrameHeaders() = delete;

    struct DPXFacts {
        std::uint32_t width = 0;
        std::uint32_t height = 0;
        std::optional<double> filmFrameRate;        // the film header's frame rate
        std::optional<double> televisionFrameRate;  // the television header's temporal rate
        std::optional<std::uint32_t> timeCode;      // SMPTE BCD, HHMMSSFF with its flag bits
    };
    // Nullopt when the file is no DPX file (no "SDPX" magic in either byte order).
    static std::optional<DPXFacts> dpxFactsOfFile(const std::filesystem::path& path);

    struct CinemaDNGFacts {
        std::optional<std::pair<std::int32_t, std::int32_t>> frameRate;  // FrameRate tag, as written
        std::string make;                                                // Make tag, trimmed
    };
    // The first directory's tags; nullopt when the file is no TIFF file.
    static std::optional<CinemaDNGFacts> cinemaDNGFactsOfFile(const std::filesystem::path& path);
};

}  // namespace mediorb
