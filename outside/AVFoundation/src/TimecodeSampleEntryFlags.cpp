// The mov muxer writes the sample entry of a timecode track it did not make from metadata
// with timecode flags 0, so a drop-frame track would read as non-drop. Once the file is
// closed, the flags field of each 'tmcd' entry is set to the flags of its input: four
// bytes, found by a bounded walk over the movie box, nothing else of the file touched.

#include "TimecodeSampleEntryFlags.hpp"

#include <fcntl.h>
#include <unistd.h>

#include <array>
#include <optional>

#include "Decoding.hpp"

namespace outside::AVFoundation::detail {

namespace {
constexpr std::uint64_t kLargestMovieBox = 64ULL << 20;
// size, type, 6 reserved, data reference index, 4 reserved, then the flags.
constexpr std::size_t kFlagsOffsetInEntry = 20;

std::uint32_t be32(const std::uint8_t* p) {
    return (std::uint32_t{p[0]} << 24) | (std::uint32_t{p[1]} << 16) | (std::uint32_t{p[2]} << 8) | p[3];
}
std::uint64_t be64(const std::uint8_t* p) { return (std::uint64_t{be32(p)} << 32) | be32(p + 4); }
bool typeIs(const std::uint8_t* p, const char* type) {
    return p[0] == static_cast<std::uint8_t>(type[0]) && p[1] == static_cast<std::uint8_t>(type[1]) &&
           p[2] == static_cast<std::uint8_t>(type[2]) && p[3] == static_cast<std::uint8_t>(type[3]);
}

struct Box {
    std::size_t start = 0;   // of the header
    std::size_t body = 0;    // of the contents
    std::size_t end = 0;
    const std::uint8_t* type = nullptr;
};

// The boxes directly inside [begin, end) of the bytes.
std::vector<Box> childrenOf(const std::vector<std::uint8_t>& bytes, std::size_t begin, std::size_t end) {
    std::vector<Box> boxes;
    std::size_t at = begin;
    while (at + 8 <= end) {
        std::uint64_t size = be32(&bytes[at]);
        std::size_t header = 8;
        if (size == 1) {
            if (at + 16 > end) break;
            size = be64(&bytes[at + 8]);
            header = 16;
        } else if (size == 0) {
            size = end - at;
        }
        if (size < header || size > end - at) break;
        boxes.push_back(Box{at, at + header, at + static_cast<std::size_t>(size), &bytes[at + 4]});
        at += static_cast<std::size_t>(size);
    }
    return boxes;
}

std::optional<Box> child(const std::vector<std::uint8_t>& bytes, const Box& parent, const char* type) {
    for (const auto& box : childrenOf(bytes, parent.body, parent.end))
        if (typeIs(box.type, type)) return box;
    return std::nullopt;
}
// The open file and its movie box, read whole.
struct MovieBox {
    int fd = -1;
    std::uint64_t offset = 0;
    std::vector<std::uint8_t> bytes;
    Box box;
    ~MovieBox() {
        if (fd >= 0) ::close(fd);
    }
};

foundation::Status readMovieBox(const std::filesystem::path& file, MovieBox& result, const char* failure) {
    const int fd = ::open(file.c_str(), O_RDWR | O_NOFOLLOW | O_CLOEXEC);
    if (fd < 0) return avError(AVErrorOperationNotAllowed, failure, "the file does not open");
    result.fd = fd;
    const off_t fileSize = ::lseek(fd, 0, SEEK_END);
    // The movie box among the top-level boxes.
    std::uint64_t at = 0;
    std::optional<std::pair<std::uint64_t, std::uint64_t>> movie;
    while (fileSize > 0 && at + 8 <= static_cast<std::uint64_t>(fileSize)) {
        std::array<std::uint8_t, 16> header{};
        if (::pread(fd, header.data(), 16, static_cast<off_t>(at)) < 8) break;
        std::uint64_t size = be32(header.data());
        if (size == 1) size = be64(header.data() + 8);
        else if (size == 0) size = static_cast<std::uint64_t>(fileSize) - at;
        if (size < 8 || size > static_cast<std::uint64_t>(fileSize) - at) break;
        if (typeIs(header.data() + 4, "moov")) {
            movie = {at, size};
            break;
        }
        at += size;
    }
    if (!movie || movie->second > kLargestMovieBox) return avError(AVErrorOperationNotAllowed, failure, "no movie box");
    result.offset = movie->first;
    result.bytes.resize(static_cast<std::size_t>(movie->second));
    if (::pread(fd, result.bytes.data(), result.bytes.size(), static_cast<off_t>(movie->first)) != static_cast<ssize_t>(result.bytes.size()))
        return avError(AVErrorOperationNotAllowed, failure, "the movie box does not read");
    const auto movieBoxes = childrenOf(result.bytes, 0, result.bytes.size());
    if (movieBoxes.size() != 1) return avError(AVErrorOperationNotAllowed, failure, "bad movie box");
    result.box = movieBoxes[0];
    return {};
}

// The 'tmcd' sample entry of a track, if it is a timecode track.
std::optional<Box> timecodeEntryOf(const std::vector<std::uint8_t>& bytes, const Box& trak) {
    auto mdia = child(bytes, trak, "mdia");
    auto minf = mdia ? child(bytes, *mdia, "minf") : std::nullopt;
    auto stbl = minf ? child(bytes, *minf, "stbl") : std::nullopt;
    auto stsd = stbl ? child(bytes, *stbl, "stsd") : std::nullopt;
    // stsd: version and flags, entry count, then the entries.
    if (!stsd || stsd->body + 8 > stsd->end) return std::nullopt;
    for (const auto& entry : childrenOf(bytes, stsd->body + 8, stsd->end))
        if (typeIs(entry.type, "tmcd")) return entry;
    return std::nullopt;
}

struct TimecodeTrack {
    Box trak;
    Box entry;
};

// The timecode tracks of the movie box in track order, each with its 'tmcd' entry.
std::vector<TimecodeTrack> timecodeTracksOf(const MovieBox& movie) {
    std::vector<TimecodeTrack> tracks;
    for (const auto& trak : childrenOf(movie.bytes, movie.box.body, movie.box.end))
        if (typeIs(trak.type, "trak"))
            if (const auto entry = timecodeEntryOf(movie.bytes, trak)) tracks.push_back({trak, *entry});
    return tracks;
}

std::array<std::uint8_t, 4> bigEndian(std::uint32_t value) {
    return {static_cast<std::uint8_t>(value >> 24), static_cast<std::uint8_t>(value >> 16), static_cast<std::uint8_t>(value >> 8),
            static_cast<std::uint8_t>(value)};
}
}  // namespace

foundation::Status setTimecodeSampleEntryFlags(const std::filesystem::path& file, const std::vector<std::uint32_t>& flagsInTrackOrder) {
    constexpr const char* kFailure = "The timecode flags could not be written";
    MovieBox movie;
    if (auto read = readMovieBox(file, movie, kFailure); !read) return read;
    const auto tracks = timecodeTracksOf(movie);
    for (std::size_t i = 0; i < tracks.size() && i < flagsInTrackOrder.size(); ++i) {
        const Box& entry = tracks[i].entry;
        if (entry.start + kFlagsOffsetInEntry + 4 > entry.end) continue;
        const auto value = bigEndian(flagsInTrackOrder[i]);
        const off_t where = static_cast<off_t>(movie.offset + entry.start + kFlagsOffsetInEntry);
        if (::pwrite(movie.fd, value.data(), value.size(), where) != 4)
            return avError(AVErrorOperationNotAllowed, kFailure, "the write failed");
    }
    return {};
}

foundation::Status setTimecodeTrackDisplaySizes(const std::filesystem::path& file,
                                                const std::vector<std::pair<double, double>>& sizesInTrackOrder) {
    constexpr const char* kFailure = "The timecode display size could not be written";
    MovieBox movie;
    if (auto read = readMovieBox(file, movie, kFailure); !read) return read;
    const auto& bytes = movie.bytes;
    const auto tracks = timecodeTracksOf(movie);
    for (std::size_t i = 0; i < tracks.size() && i < sizesInTrackOrder.size(); ++i) {
        const auto [width, height] = sizesInTrackOrder[i];
        if (!(width > 0 && height > 0)) continue;
        const auto tkhd = child(bytes, tracks[i].trak, "tkhd");
        if (!tkhd || tkhd->body + 4 > tkhd->end) continue;
        // Version 0 keeps its times in 4 bytes, version 1 in 8; then layer, group, volume,
        // the matrix, and width and height as 16.16 fixed point.
        const std::size_t sizeAt = tkhd->body + (bytes[tkhd->body] == 1 ? 88 : 76);
        if (sizeAt + 8 > tkhd->end || width >= 65536.0 || height >= 65536.0) continue;
        std::array<std::uint8_t, 8> fields{};
        const auto flags = bigEndian(be32(&bytes[tkhd->body]) | 0x1u);
        const auto w = bigEndian(static_cast<std::uint32_t>(width * 65536.0));
        const auto h = bigEndian(static_cast<std::uint32_t>(height * 65536.0));
        std::copy(w.begin(), w.end(), fields.begin());
        std::copy(h.begin(), h.end(), fields.begin() + 4);
        // A shown track is an enabled one.
        if (::pwrite(movie.fd, flags.data(), 4, static_cast<off_t>(movie.offset + tkhd->body)) != 4 ||
            ::pwrite(movie.fd, fields.data(), 8, static_cast<off_t>(movie.offset + sizeAt)) != 8)
            return avError(AVErrorOperationNotAllowed, kFailure, "the write failed");
    }
    return {};
}

}  // namespace outside::AVFoundation::detail
