/*
 * Finds the movie box of a QuickTime or MP4 file and copies out its timescale, duration and each
 * track's sample entries. Given bytes, it walks them in place; given a path, it seeks from one
 * top-level header to the next and loads only the movie box, so large media data is never read.
 * Both ways end in readMovieBox, which hands each track box to readTrack. The parsed boxes are
 * views into the buffer, while the result owns its copies and outlives it.
 */
#include "QuickTimeBoxes.hpp"

#include <fstream>

namespace outside::AVFoundation::detail {

namespace {
constexpr std::uint64_t kMaximumMovieBox = std::uint64_t{64} << 20;
constexpr std::uint32_t kMaximumSampleEntries = 16;
constexpr std::uint64_t kMaximumSampleEntry = std::uint64_t{1} << 20;
constexpr int kMaximumTopLevelBoxes = 4096;

std::uint32_t be32(const std::uint8_t* p) {
    return (std::uint32_t{p[0]} << 24) | (std::uint32_t{p[1]} << 16) | (std::uint32_t{p[2]} << 8) | p[3];
}
std::uint64_t be64(const std::uint8_t* p) { return (std::uint64_t{be32(p)} << 32) | be32(p + 4); }

constexpr std::uint32_t type(const char (&t)[5]) {
    return (std::uint32_t(std::uint8_t(t[0])) << 24) | (std::uint32_t(std::uint8_t(t[1])) << 16) |
           (std::uint32_t(std::uint8_t(t[2])) << 8) | std::uint32_t(std::uint8_t(t[3]));
}

// The body leaves out the header and points into the bytes that were walked, so a Box must not
// outlive them.
struct Box {
    std::uint32_t type = 0;
    std::span<const std::uint8_t> body;
};

// The boxes directly inside `data`; stops at the first box that does not fit.
std::vector<Box> childBoxes(std::span<const std::uint8_t> data) {
    std::vector<Box> boxes;
    std::size_t offset = 0;
    // The offset never passes the end, because each size is checked against what is left, so this
    // unsigned subtraction cannot wrap.
    while (data.size() - offset >= 8 && boxes.size() < 4096) {
        const std::uint8_t* p = data.data() + offset;
        std::uint64_t size = be32(p);
        std::size_t header = 8;
        // A size of 1 means the real size follows the type as 64 bits, making the header 16 bytes;
        // a size of 0 means the box runs to the end of its parent.
        if (size == 1) {
            if (data.size() - offset < 16) break;
            size = be64(p + 8);
            header = 16;
        } else if (size == 0) {
            size = data.size() - offset;
        }
        // A size below the header would wrap the body length below. A box of size 24 with an
        // 8-byte header gives a 16-byte body and moves the offset by 24.
        if (size < header || size > data.size() - offset) break;
        boxes.push_back({be32(p + 4), data.subspan(offset + header, static_cast<std::size_t>(size) - header)});
        offset += static_cast<std::size_t>(size);
    }
    return boxes;
}

// Returns the first match, as a pointer into the vector: it is valid only while that vector lives
// unchanged.
const Box* find(const std::vector<Box>& boxes, std::uint32_t wanted) {
    for (const auto& box : boxes)
        if (box.type == wanted) return &box;
    return nullptr;
}

void readTrack(std::span<const std::uint8_t> trak, QuickTimeMovieBoxes& movie) {
    const auto children = childBoxes(trak);
    const Box* tkhd = find(children, type("tkhd"));
    if (!tkhd || tkhd->body.size() < 24) return;
    const std::uint8_t version = tkhd->body[0];
    // The track id follows version and flags (4 bytes) and two times, of 4 bytes each in version 0
    // (4 + 8 = 12) and 8 bytes each in version 1 (4 + 16 = 20).
    const std::size_t idOffset = version == 1 ? 20 : 12;
    if (tkhd->body.size() < idOffset + 4) return;
    const auto trackID = static_cast<std::int32_t>(be32(tkhd->body.data() + idOffset));
    // The track is entered before its inner boxes are looked for, so one without sample
    // descriptions still appears, with an empty list. A repeated id adds to the same entry.
    QuickTimeTrackBoxes& track = movie.tracks[trackID];

    const Box* mdia = find(children, type("mdia"));
    if (!mdia) return;
    const auto mdiaChildren = childBoxes(mdia->body);
    const Box* minf = find(mdiaChildren, type("minf"));
    if (!minf) return;
    const auto minfChildren = childBoxes(minf->body);
    const Box* stbl = find(minfChildren, type("stbl"));
    if (!stbl) return;
    const auto stblChildren = childBoxes(stbl->body);
    const Box* stsd = find(stblChildren, type("stsd"));
    if (!stsd || stsd->body.size() < 8) return;
    // The stored count is only an upper bound: the loop also ends where the bytes do.
    const std::uint32_t count = std::min(be32(stsd->body.data() + 4), kMaximumSampleEntries);
    auto entries = stsd->body.subspan(8);
    std::size_t offset = 0;
    for (std::uint32_t i = 0; i < count && entries.size() - offset >= 8; ++i) {
        const std::uint32_t size = be32(entries.data() + offset);
        // A size under 8 cannot hold the entry's own header, and 0 would keep the offset where it
        // is.
        if (size < 8 || size > entries.size() - offset || size > kMaximumSampleEntry) break;
        const auto* start = entries.data() + offset;
        track.sampleEntries.emplace_back(start, start + size);
        offset += size;
    }
}

std::optional<QuickTimeMovieBoxes> readMovieBox(std::span<const std::uint8_t> moov) {
    QuickTimeMovieBoxes movie;
    for (const auto& box : childBoxes(moov)) {
        // Without a usable header box both values stay 0, so callers must check the timescale
        // before dividing by it.
        if (box.type == type("mvhd") && box.body.size() >= 20) {
            if (box.body[0] == 1 && box.body.size() >= 32) {
                movie.timescale = be32(box.body.data() + 20);
                movie.duration = be64(box.body.data() + 24);
            } else {
                movie.timescale = be32(box.body.data() + 12);
                movie.duration = be32(box.body.data() + 16);
            }
        } else if (box.type == type("trak")) {
            readTrack(box.body, movie);
        }
    }
    return movie;
}
}  // namespace

std::optional<QuickTimeMovieBoxes> readQuickTimeMovieBoxes(std::span<const std::uint8_t> file) {
    for (const auto& box : childBoxes(file))
        if (box.type == type("moov")) return readMovieBox(box.body);
    return std::nullopt;
}

std::optional<QuickTimeMovieBoxes> readQuickTimeMovieBoxes(const AVAssetSource& source) {
    if (source.bytes) return readQuickTimeMovieBoxes(std::span<const std::uint8_t>(*source.bytes));
    std::ifstream in(source.path, std::ios::binary);
    if (!in) return std::nullopt;
    in.seekg(0, std::ios::end);
    // tellg gives -1 on failure; raised to 0, it makes the loop end at once and the result
    // nullopt.
    const auto end = static_cast<std::uint64_t>(std::max<std::streamoff>(in.tellg(), 0));
    std::uint64_t offset = 0;
    for (int i = 0; i < kMaximumTopLevelBoxes && end - offset >= 8; ++i) {
        std::uint8_t header[16];
        in.seekg(static_cast<std::streamoff>(offset));
        if (!in.read(reinterpret_cast<char*>(header), 8)) return std::nullopt;
        std::uint64_t size = be32(header);
        std::uint64_t headerSize = 8;
        if (size == 1) {
            // The stream already stands just after the first 8 bytes, so this reads the 64-bit
            // size without another seek.
            if (end - offset < 16 || !in.read(reinterpret_cast<char*>(header + 8), 8)) return std::nullopt;
            size = be64(header + 8);
            headerSize = 16;
        } else if (size == 0) {
            size = end - offset;
        }
        if (size < headerSize || size > end - offset) return std::nullopt;
        if (be32(header + 4) == type("moov")) {
            const std::uint64_t bodySize = size - headerSize;
            // Checked before the allocation, as the size comes from the file and a sparse or very
            // large file could ask for gigabytes.
            if (bodySize > kMaximumMovieBox) return std::nullopt;
            std::vector<std::uint8_t> body(static_cast<std::size_t>(bodySize));
            in.seekg(static_cast<std::streamoff>(offset + headerSize));
            if (!in.read(reinterpret_cast<char*>(body.data()), static_cast<std::streamsize>(body.size())))
                return std::nullopt;
            return readMovieBox(body);
        }
        offset += size;
    }
    return std::nullopt;
}

}  // namespace outside::AVFoundation::detail
