/*
 * Finds the start timecode in the leading bytes of an AVCHD stream and turns it into fields. Each
 * reading searches for a byte pattern, works out where the four entry bytes begin and hands that
 * offset to timecodeAtOffset, the one place that decodes them. A reading gives nullopt when its
 * pattern is missing or the digits fail. The patterns are built once, on first use, and handed out
 * by reference.
 */
#include "formats/avchd/HDFMDPMTimecode.hpp"

#include <charconv>
#include <cstdio>
#include <cstdlib>

#include "formats/avchd/HDFCardPaths.hpp"
#include "outside/QuillonAVMediaFoundation/AVMMetadata.hpp"

namespace mediorb {

namespace avm = outside::QuillonAVMediaFoundation;

namespace {

using Bytes = std::vector<std::uint8_t>;

const Bytes kUUID{0x17, 0xEE, 0x8C, 0x60, 0xF8, 0x4D, 0x11, 0xD9, 0x8C, 0xD6, 0x08, 0x00, 0x20, 0x0C, 0x9A, 0x66};
const Bytes kMDPM{0x4D, 0x44, 0x50, 0x4D};

Bytes concat(std::initializer_list<Bytes> parts) {
    Bytes all;
    for (const auto& part : parts) all.insert(all.end(), part.begin(), part.end());
    return all;
}

// Bit 0x40 of a frames byte says drop frame.
constexpr std::uint8_t kDropFrameFlag = 0x40;

std::optional<HDFMDPMTimecode> timecodeAfterHeader(const Bytes& data, const Bytes& header) {
    const auto at = card::findBytes(data, header);
    if (!at) return std::nullopt;
    return HDFMDPMTimecodeReader::timecodeAtOffset(data, *at + header.size());
}

}  // namespace

avm::AVMBCDTimecode HDFMDPMTimecode::bcdTimecode() const {
    // Only the four digit fields go into the BCD value; dropFrame is not passed on.
    return avm::AVMTimeCode::bcdTimecodeFromHours(hours, minutes, seconds, frames);
}

std::string HDFMDPMTimecode::textualTimecode() const {
    char text[32];
    std::snprintf(text, sizeof text, "%02u:%02u:%02u:%02u", hours % 100, minutes % 100, seconds % 100, frames % 100);
    return text;
}

const Bytes& HDFMDPMTimecodeReader::firstMTSTimecodeBytePattern() {
    static const Bytes pattern{0x00, 0x00, 0x00, 0x01, 0x06, 0x05};
    return pattern;
}

const Bytes& HDFMDPMTimecodeReader::secondMTSTimecodeBytePattern() {
    static const Bytes pattern = concat({kUUID, kMDPM});
    return pattern;
}

const Bytes& HDFMDPMTimecodeReader::canonMTSTimecodeHeader() {
    // The byte after 06 05 is the payload size and follows from the entry count: 16 UUID bytes, 4
    // for MDPM, 1 for the count and 5 for each entry give 21 + 11 * 5 = 76 = 0x4C. The Panasonic
    // header has 21 + 10 * 5 = 71 = 0x47 and the Sony one 21 + 2 * 5 = 31 = 0x1F, so size and
    // count must change together.
    static const Bytes pattern = concat({{0x00, 0x00, 0x00, 0x01, 0x06, 0x05, 0x4C}, kUUID, kMDPM, {0x0B, 0x13}});
    return pattern;
}

const Bytes& HDFMDPMTimecodeReader::canonFMDPMHeader() {
    static const Bytes pattern{0x66, 0x4D, 0x44, 0x50, 0x4D};
    return pattern;
}

const Bytes& HDFMDPMTimecodeReader::panasonicMTSTimecodeHeader() {
    static const Bytes pattern = concat({{0x00, 0x00, 0x01, 0x06, 0x05, 0x47}, kUUID, kMDPM, {0x0A, 0x13}});
    return pattern;
}

const Bytes& HDFMDPMTimecodeReader::panasonicTwoFrameOverageTimecodePreHeader() {
    static const Bytes pattern{0x01, 0xC4, 0x80, 0x00};
    return pattern;
}

const Bytes& HDFMDPMTimecodeReader::sonyMTSTimecodeHeader() {
    static const Bytes pattern = concat({{0x00, 0x00, 0x00, 0x01, 0x06, 0x05, 0x1F}, kUUID, kMDPM, {0x02, 0x13}});
    return pattern;
}

// The entry's hex text is reversed so that hours come first, then split into fields. The bytes 45
// 12 34 01 give the text "45123401", which reads as 01, 34, 12 and 45; bit 0x40 of the first byte
// is set, so dropFrame is true and frames become 45 - 40 = 5.
std::optional<HDFMDPMTimecode> HDFMDPMTimecodeReader::timecodeAtOffset(const Bytes& data, std::size_t offset) {
    if (offset > data.size() || data.size() - offset < 4) return std::nullopt;
    HDFMDPMTimecode timecode;
    timecode.entryText = avm::AVMMetadata::dataToString(data.data() + offset, 4);
    const auto reversed = avm::AVMTimeCode::reverseTimecodeString(timecode.entryText);
    if (!reversed) return std::nullopt;
    if (!avm::AVMTimeCode::breakTextualTimecodeIntoComponents(*reversed, timecode.hours, timecode.minutes,
                                                              timecode.seconds, timecode.frames)) {
        return std::nullopt;
    }
    // The flag adds 4 to the tens digit of the frames as the text reads them.
    if (data[offset] & kDropFrameFlag) {
        timecode.dropFrame = true;
        // The subtraction cannot go below zero: a decimal tens digit with this bit set is 4 to 7.
        timecode.frames -= 40;
    }
    return timecode;
}

std::optional<HDFMDPMTimecode> HDFMDPMTimecodeReader::genericReading(const Bytes& data) {
    if (data.size() < 30) return std::nullopt;
    const Bytes& first = firstMTSTimecodeBytePattern();
    const Bytes& second = secondMTSTimecodeBytePattern();
    std::size_t from = 0;
    while (auto at = card::findBytes(data, first, from)) {
        const std::size_t p = *at;
        // Later matches would have even fewer bytes left, so the search ends instead of going on.
        if (data.size() - p < 30) return std::nullopt;
        // Payload size (p + 6), entry count (p + 27) and first tag (p + 28) stay open.
        if (std::equal(second.begin(), second.end(), data.begin() + static_cast<std::ptrdiff_t>(p + 7))) {
            return timecodeAtOffset(data, p + 29);
        }
        from = p + 1;
    }
    return std::nullopt;
}

std::optional<HDFMDPMTimecode> HDFMDPMTimecodeReader::canonReading(const Bytes& data) {
    // Once the full header is found its reading stands, even when the digits fail; the shorter
    // pattern is tried only without it.
    if (card::findBytes(data, canonMTSTimecodeHeader())) return timecodeAfterHeader(data, canonMTSTimecodeHeader());
    const auto at = card::findBytes(data, canonFMDPMHeader());
    if (!at) return std::nullopt;
    // The pattern is the UUID's last byte and "MDPM", so a match at 100 puts the count at 105, the
    // tag at 106 and the entry at 107; neither count nor tag is checked.
    return timecodeAtOffset(data, *at + canonFMDPMHeader().size() + 2);  // the entry count and the tag
}

std::optional<HDFMDPMTimecode> HDFMDPMTimecodeReader::sonyReading(const Bytes& data) {
    return timecodeAfterHeader(data, sonyMTSTimecodeHeader());
}

std::optional<HDFMDPMTimecode> HDFMDPMTimecodeReader::panasonicReading(const Bytes& data) {
    const Bytes& header = panasonicMTSTimecodeHeader();
    const auto at = card::findBytes(data, header);
    if (!at) return std::nullopt;
    auto timecode = timecodeAtOffset(data, *at + header.size());
    if (!timecode) return std::nullopt;
    const auto reversed = avm::AVMTimeCode::reverseTimecodeString(timecode->entryText);
    if (!reversed || !avm::AVMTimeCode::textualTimecodeHasProperForm(*reversed)) return std::nullopt;

    const Bytes& preHeader = panasonicTwoFrameOverageTimecodePreHeader();
    // The distance is tested first, so that the comparison does not start before data begins.
    const bool preHeaderStands =
        *at >= preHeader.size() &&
        std::equal(preHeader.begin(), preHeader.end(), data.begin() + static_cast<std::ptrdiff_t>(*at - preHeader.size()));
    // The entry text of four bytes has eight characters, so the correction needs a longer
    // text than this layer writes; it is kept for the text forms that have one.
    if (preHeaderStands && timecode->entryText.size() >= 10) {
        const std::string tail = timecode->entryText.substr(9);
        int value = 0;
        const auto parsed = std::from_chars(tail.data(), tail.data() + tail.size(), value);
        if (parsed.ec == std::errc()) timecode->frames = static_cast<unsigned>(std::abs(value - 2));
    }
    return timecode;
}

}  // namespace mediorb
