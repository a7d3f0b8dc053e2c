#pragma once
// Thumbnails of files: a small picture of what a file shows, for the PDF report and
// the icon views of the windows.
//
// Still images (JPEG, PNG, TIFF, DPX, BMP, WebP, GIF and the other single-picture
// kinds FFmpeg reads by their content) are decoded here under size limits: a large
// JPEG is decoded at a reduced scale, any picture larger than kLargestPicturePixels is
// refused before its pixels are allocated, and only one picture above
// kLargeDecodePixels is decoded at a time across all threads. Movies (QuickTime, MP4,
// MXF, Matroska, AVI, MPEG and the like) give their first frame, or frames at asked
// places of their length, through the media base layer's asset pipeline. The kind is decided by the file's content, never by its
// name: a text file called clip.mov gets no thumbnail.
//
// A file that is damaged, truncated, not a picture or a movie, or not a regular file
// gets nothing; nothing here throws or keeps state between calls, so any number of
// threads may make thumbnails at once.

#include <atomic>
#include <cstdint>
#include <filesystem>
#include <optional>
#include <vector>

namespace outside::Thumbnailer {

struct Thumbnail {
    int width = 0;   // pixels
    int height = 0;
    std::vector<std::uint8_t> png;  // the picture as a PNG file
};

enum class ThumbnailSourceKind { none, still, movie };

class ThumbnailMaker {
public:
    // Pictures with more pixels than this are refused (a 10000 x 10000 image passes).
    static constexpr std::int64_t kLargestPicturePixels = 100'000'000;
    // Pictures above this many pixels are decoded one at a time.
    static constexpr std::int64_t kLargeDecodePixels = 16'000'000;
    // Still image files larger than this are not read.
    static constexpr std::uint64_t kLargestStillFileBytes = 256ULL << 20;
    // Asked boxes are clamped to this many pixels a side.
    static constexpr int kLargestThumbnailSide = 1024;

    // The thumbnail of the file, scaled (keeping its proportions, never enlarged) to fit
    // within maxWidth x maxHeight pixels; nothing when none can be made. A set cancel
    // flag ends the work early with nothing.
    static std::optional<Thumbnail> thumbnailForFileAtURL(const std::filesystem::path& file, int maxWidth, int maxHeight,
                                                          const std::atomic<bool>* cancel = nullptr);
    // Thumbnails of a movie at the given fractions of its length (0 is its first frame, 1
    // its last), in order, a frame met twice given once; a still gives its one picture
    // whatever the locations; nothing when none can be made.
    static std::vector<Thumbnail> thumbnailsForFileAtURL(const std::filesystem::path& file, int maxWidth, int maxHeight,
                                                         const std::vector<double>& locations,
                                                         const std::atomic<bool>* cancel = nullptr);

    // What the file's content is, as far as thumbnails go.
    static ThumbnailSourceKind sourceKindOfFileAtURL(const std::filesystem::path& file);
};

}  // namespace outside::Thumbnailer
