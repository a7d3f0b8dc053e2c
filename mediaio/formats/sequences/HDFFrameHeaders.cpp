/*
 * Reads a few facts from the header of one frame file without decoding its pixels. Both readers
 * settle the byte order from the magic bytes first, because Endian needs it for every number that
 * follows. The DPX reader takes one block from the start of the file and looks at fixed offsets,
 * while the CinemaDNG reader follows offsets from the TIFF header to the first directory and on to
 * the values. Nullopt means the file could not be read as its format; a missing field leaves only
 * its own fact unset.
 */
#include "formats/sequences/HDFFrameHeaders.hpp"

#include <bit>
#include <cmath>
#include <cstring>

#include "formats/base/HDFRegularFile.hpp"

namespace mediorb {

namespace fs = std::filesystem;

namespace {

// Offsets of the DPX layout (SMPTE 268M): the file header, the image header, the film
// industry header and the television industry header.
constexpr std::size_t kDPXPixelsPerLine = 772;
constexpr std::size_t kDPXLinesPerElement = 776;
constexpr std::size_t kDPXFilmFrameRate = 1724;
constexpr std::size_t kDPXTelevisionTimeCode = 1920;
constexpr std::size_t kDPXTelevisionFrameRate = 1940;
// The offsets above all lie below this one, so a single read of 2048 bytes covers them.
constexpr std::size_t kDPXHeaderEnd = 2048;
// Every bit set marks a field the writer left undefined.
constexpr std::uint32_t kDPXUndefined = 0xFFFFFFFFu;

constexpr std::uint16_t kTiffTagMake = 271;
constexpr std::uint16_t kTiffTagFrameRate = 51044;
constexpr std::uint16_t kTiffTypeAscii = 2;
constexpr std::uint16_t kTiffTypeRational = 5;
constexpr std::uint16_t kTiffTypeSRational = 10;
// A first directory with more entries than this is taken as damaged.
constexpr std::uint16_t kTiffMostEntries = 4096;
// Caps the bytes read for a Make text, whatever count the directory entry claims.
constexpr std::size_t kLongestMake = 256;

struct Endian {
    bool big = true;
    std::uint16_t u16(const std::uint8_t* p) const {
        return big ? static_cast<std::uint16_t>(p[0] << 8 | p[1]) : static_cast<std::uint16_t>(p[1] << 8 | p[0]);
    }
    std::uint32_t u32(const std::uint8_t* p) const {
        // Each byte is widened before its shift, because a byte of 0x80 or more shifted by 24 as a
        // plain int would run into the sign bit.
        return big ? (std::uint32_t{p[0]} << 24 | std::uint32_t{p[1]} << 16 | std::uint32_t{p[2]} << 8 | p[3])
                   : (std::uint32_t{p[3]} << 24 | std::uint32_t{p[2]} << 16 | std::uint32_t{p[1]} << 8 | p[0]);
    }
};

// A DPX rate field: a positive, finite float, or nothing.
std::optional<double> dpxRate(const Endian& order, const std::uint8_t* field) {
    const std::uint32_t bits = order.u32(field);
    if (bits == kDPXUndefined) return std::nullopt;
    const double rate = std::bit_cast<float>(bits);
    // Zero, negative and non-finite values count as no rate, as does anything above 1000. The bits
    // 0x41C00000 give 24.0.
    if (!std::isfinite(rate) || rate <= 0.0 || rate > 1000.0) return std::nullopt;
    return rate;
}

}  // namespace

std::optional<HDFFrameHeaders::DPXFacts> HDFFrameHeaders::dpxFactsOfFile(const fs::path& path) {
    const HDFRegularFile file(path, true);
    if (!file.isOpen()) return std::nullopt;
    const auto header = file.read(0, std::min<std::uint64_t>(kDPXHeaderEnd, file.size()));
    // Width and height end at byte 780, so a shorter file is refused. The later headers may be
    // missing and are tested field by field.
    if (!header || header->size() < kDPXLinesPerElement + 4) return std::nullopt;
    const std::uint8_t* bytes = header->data();
    Endian order;
    if (std::memcmp(bytes, "SDPX", 4) == 0) {
        order.big = true;
    } else if (std::memcmp(bytes, "XPDS", 4) == 0) {
        order.big = false;
    } else {
        return std::nullopt;
    }
    DPXFacts facts;
    const std::uint32_t width = order.u32(bytes + kDPXPixelsPerLine);
    const std::uint32_t height = order.u32(bytes + kDPXLinesPerElement);
    // The size is taken as a pair: one undefined side leaves both at 0.
    if (width != kDPXUndefined && height != kDPXUndefined) {
        facts.width = width;
        facts.height = height;
    }
    // The industry headers are there only when the writer made room for them.
    const std::uint32_t imageOffset = order.u32(bytes + 4);
    // A field counts only if its four bytes were read and end no later than the image data starts.
    // With an image offset of 1664 the film rate, which ends at 1728, is skipped, since those
    // bytes may already be pixels.
    const auto holds = [&](std::size_t offset) {
        return offset + 4 <= header->size() && (imageOffset == kDPXUndefined || offset + 4 <= imageOffset);
    };
    if (holds(kDPXFilmFrameRate)) facts.filmFrameRate = dpxRate(order, bytes + kDPXFilmFrameRate);
    if (holds(kDPXTelevisionFrameRate)) facts.televisionFrameRate = dpxRate(order, bytes + kDPXTelevisionFrameRate);
    if (holds(kDPXTelevisionTimeCode)) {
        const std::uint32_t code = order.u32(bytes + kDPXTelevisionTimeCode);
        if (code != kDPXUndefined) facts.timeCode = code;
    }
    return facts;
}

std::optional<HDFFrameHeaders::CinemaDNGFacts> HDFFrameHeaders::cinemaDNGFactsOfFile(const fs::path& path) {
    const HDFRegularFile file(path, true);
    if (!file.isOpen()) return std::nullopt;
    const auto header = file.read(0, 8);
    if (!header) return std::nullopt;
    Endian order;
    if ((*header)[0] == 'M' && (*header)[1] == 'M') {
        order.big = true;
    } else if ((*header)[0] == 'I' && (*header)[1] == 'I') {
        order.big = false;
    } else {
        return std::nullopt;
    }
    if (order.u16(header->data() + 2) != 42) return std::nullopt;
    const std::uint32_t directory = order.u32(header->data() + 4);
    const auto count = file.read(directory, 2);
    if (!count) return std::nullopt;
    const std::uint16_t entries = order.u16(count->data());
    if (entries > kTiffMostEntries) return std::nullopt;
    // Directory entries of 12 bytes each follow the two-byte count. The sum is done in 64 bits so
    // that an offset near the 32-bit limit does not wrap round to the start of the file.
    const auto table = file.read(std::uint64_t{directory} + 2, std::size_t{entries} * 12);
    if (!table) return std::nullopt;

    CinemaDNGFacts facts;
    // An entry holds its tag, type, value count and a four-byte value or offset at bytes 0, 2, 4
    // and 8. When a tag comes twice, the later usable entry wins.
    for (std::size_t i = 0; i < entries; ++i) {
        const std::uint8_t* entry = table->data() + i * 12;
        const std::uint16_t tag = order.u16(entry);
        const std::uint16_t type = order.u16(entry + 2);
        const std::uint32_t values = order.u32(entry + 4);
        if (tag == kTiffTagFrameRate && (type == kTiffTypeSRational || type == kTiffTypeRational) && values >= 1) {
            // A rational takes eight bytes, too many for the entry, so the last field is an offset
            // to the numerator and denominator.
            const auto pair = file.read(order.u32(entry + 8), 8);
            if (!pair) continue;
            // Both types are read as signed, so an unsigned part above 2147483647 turns negative
            // and is dropped with the zeros below. A rate of 24000/1001 is kept as that pair,
            // undivided.
            const auto num = static_cast<std::int32_t>(order.u32(pair->data()));
            const auto den = static_cast<std::int32_t>(order.u32(pair->data() + 4));
            if (num > 0 && den > 0) facts.frameRate = std::make_pair(num, den);
        } else if (tag == kTiffTagMake && type == kTiffTypeAscii && values > 0) {
            const std::size_t length = std::min<std::size_t>(values, kLongestMake);
            std::optional<std::vector<std::uint8_t>> text;
            // TIFF keeps a value of up to four bytes in the entry itself; a longer one lies at the
            // offset stored there.
            if (values <= 4) {
                text = std::vector<std::uint8_t>(entry + 8, entry + 8 + length);
            } else {
                text = file.read(order.u32(entry + 8), length);
            }
            if (!text) continue;
            std::string make(text->begin(), text->end());
            make = make.substr(0, make.find('\0'));
            while (!make.empty() && (make.back() == ' ' || make.back() == '\t')) make.pop_back();
            facts.make = make;
        }
    }
    return facts;
}

}  // namespace mediorb
