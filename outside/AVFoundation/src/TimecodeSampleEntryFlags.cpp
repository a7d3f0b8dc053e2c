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
}  // namespace

foundation::Status setTimecodeSampleEntryFlags(const std::filesystem::path& file, const std::vector<std::uint32_t>& flagsInTrackOrder) {
    const int fd = ::open(file.c_str(), O_RDWR | O_NOFOLLOW | O_CLOEXEC);
    if (fd < 0) return avError(AVErrorOperationNotAllowed, "The timecode flags could not be written", "the file does not open");
    struct Closer {
        int fd;
        ~Closer() { ::close(fd); }
    } closer{fd};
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
    if (!movie || movie->second > kLargestMovieBox)
        return avError(AVErrorOperationNotAllowed, "The timecode flags could not be written", "no movie box");
    std::vector<std::uint8_t> bytes(static_cast<std::size_t>(movie->second));
    if (::pread(fd, bytes.data(), bytes.size(), static_cast<off_t>(movie->first)) != static_cast<ssize_t>(bytes.size()))
        return avError(AVErrorOperationNotAllowed, "The timecode flags could not be written", "the movie box does not read");
    const auto movieBoxes = childrenOf(bytes, 0, bytes.size());
    if (movieBoxes.size() != 1) return avError(AVErrorOperationNotAllowed, "The timecode flags could not be written", "bad movie box");

    std::size_t next = 0;
    for (const auto& trak : childrenOf(bytes, movieBoxes[0].body, movieBoxes[0].end)) {
        if (!typeIs(trak.type, "trak") || next == flagsInTrackOrder.size()) continue;
        auto mdia = child(bytes, trak, "mdia");
        auto minf = mdia ? child(bytes, *mdia, "minf") : std::nullopt;
        auto stbl = minf ? child(bytes, *minf, "stbl") : std::nullopt;
        auto stsd = stbl ? child(bytes, *stbl, "stsd") : std::nullopt;
        // stsd: version and flags, entry count, then the entries.
        if (!stsd || stsd->body + 8 > stsd->end) continue;
        for (const auto& entry : childrenOf(bytes, stsd->body + 8, stsd->end)) {
            if (!typeIs(entry.type, "tmcd") || entry.start + kFlagsOffsetInEntry + 4 > entry.end) continue;
            const std::uint32_t flags = flagsInTrackOrder[next++];
            const std::array<std::uint8_t, 4> value{static_cast<std::uint8_t>(flags >> 24), static_cast<std::uint8_t>(flags >> 16),
                                                    static_cast<std::uint8_t>(flags >> 8), static_cast<std::uint8_t>(flags)};
            const off_t where = static_cast<off_t>(movie->first + entry.start + kFlagsOffsetInEntry);
            if (::pwrite(fd, value.data(), value.size(), where) != 4)
                return avError(AVErrorOperationNotAllowed, "The timecode flags could not be written", "the write failed");
            break;
        }
    }
    return {};
}

}  // namespace outside::AVFoundation::detail
