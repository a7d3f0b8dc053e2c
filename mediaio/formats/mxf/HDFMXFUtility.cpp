/*
 * Recognises MXF files, reads the timing values in their header and rewrites their start timecode.
 * A table ties attribute names to a local tag and length; HeaderWindows reads the head and tail of
 * a file once and looks items up there, and the functions ending in OfHeader turn them into a
 * frame rate, timecode, edit unit and duration. The public getters read the file anew on each
 * call, while the metadata path shares one HeaderWindows among its lookups and then merges in the
 * FFmpeg utility's values. Timecodes are stored as frame counts, so both reading and writing them
 * depend on the rate from frameRateOfHeader.
 */
#include "formats/mxf/HDFMXFUtility.hpp"

#include <array>
#include <cmath>
#include <utility>

#include "formats/base/HDFormat.hpp"
#include "formats/engines/HDFAppleAVUtility.hpp"
#include "formats/engines/HDFFFmpegUtility.hpp"
#include "formats/mxf/EngineLevelWait.hpp"
#include "formats/mxf/MXFLocalItems.hpp"
#include "outside/Crossconst/MakerValues.hpp"
#include "outside/Crossconst/MetadataKeys.hpp"
#include "outside/QuillonAVMediaFoundation/AVMFrameRate.hpp"
#include "outside/QuillonAVMediaFoundation/AVMMetadata.hpp"
#include "outside/QuillonAVMediaFoundation/AVMTimeCode.hpp"
#include "outside/foundation/Log.hpp"

namespace mediorb {

namespace fs = std::filesystem;
namespace fnd = outside::foundation;
namespace cc = outside::Crossconst;
namespace avm = outside::QuillonAVMediaFoundation;

namespace {

using Bytes = std::vector<std::uint8_t>;

// One row of the table. Several names can share a row, and an empty keySet marks attributes that
// are listed but have no key set.
struct AttributeKeySet {
    std::vector<const char*> attributes;
    std::optional<MXFHexKeySet> keySet;
};

MXFHexKeySet keySet(Bytes global, Bytes local, Bytes length) {
    return MXFHexKeySet{std::move(global), std::move(local), std::move(length)};
}

// In the order the attributes are tested; the first name that equals the argument wins.
const std::vector<AttributeKeySet>& attributeKeySets() {
    // Built on the first call and kept until the program ends. requiredKeySet hands out references
    // into it, so its rows must not change or move afterwards.
    static const std::vector<AttributeKeySet> table{
        {{kMXFMediaMetadataRoundedVideoFrameRateKey},
         keySet({0x06, 0x0E, 0x2B, 0x34, 0x01, 0x01, 0x01, 0x02, 0x06, 0x01, 0x01, 0x04, 0x06, 0x09, 0x00, 0x00},
                {0x15, 0x02}, {0x00, 0x02})},
        {{cc::kHDFMediaMetadataTextualStartTimecode},
         keySet({0x06, 0x0E, 0x2B, 0x34, 0x01, 0x01, 0x01, 0x02, 0x04, 0x04, 0x01, 0x01, 0x02, 0x06, 0x00, 0x00},
                {0x15, 0x01}, {0x00, 0x08})},
        {{cc::kHDFMediaMetadataDropFrame},
         keySet({0x06, 0x0E, 0x2B, 0x34, 0x01, 0x01, 0x01, 0x02, 0x07, 0x02, 0x01, 0x03, 0x01, 0x05, 0x00, 0x00},
                {0x15, 0x03}, {0x00, 0x01})},
        {{kMXFMediaMetadataSMPTEPrefixKey, kMXFMediaMetadataHeaderKey}, std::nullopt},
        {{cc::kHDFMediaMetadataManufacturer},
         keySet({0x06, 0x0E, 0x2B, 0x34, 0x01, 0x01, 0x01, 0x02, 0x05, 0x20, 0x07, 0x01, 0x01, 0x00, 0x00, 0x00},
                {0x3C, 0x01}, {0x00, 0x08})},
        {{kMXFMediaMetadataVersionKey},
         keySet({0x06, 0x0E, 0x2B, 0x34, 0x01, 0x01, 0x01, 0x02, 0x05, 0x20, 0x07, 0x01, 0x03, 0x01, 0x00, 0x00},
                {0x3C, 0x04}, {0x00, 0x08})},
        {{cc::kHDFMediaMetadataModificationDate}, std::nullopt},
        {{kMXFMediaMetadataUMIDKey},
         keySet({0x06, 0x0E, 0x2B, 0x34, 0x01, 0x01, 0x01, 0x04, 0x01, 0x03, 0x04, 0x04, 0x00, 0x00, 0x00, 0x00},
                {0x44, 0x01}, {0x00, 0x20})},
        {{kMXFMediaMetadataEditUnitsKey},
         keySet({0x06, 0x0E, 0x2B, 0x34, 0x01, 0x01, 0x01, 0x05, 0x04, 0x04, 0x04, 0x02, 0x05, 0x00, 0x00, 0x00},
                {0x3F, 0x0B}, {0x00, 0x08})},
        {{cc::kHDFMediaMetadataDuration},
         keySet({0x06, 0x0E, 0x2B, 0x34, 0x01, 0x01, 0x01, 0x02, 0x04, 0x07, 0x01, 0x00, 0x00, 0x00, 0x00, 0x00},
                {0x02, 0x02}, {0x00, 0x08})},
        {{cc::kHDFMediaMetadataVideoBitRate},
         keySet({0x06, 0x0E, 0x2B, 0x34, 0x01, 0x01, 0x01, 0x05, 0x04, 0x02, 0x03, 0x02, 0x01, 0x00, 0x00, 0x00},
                {0x3D, 0x09}, {0x00, 0x04})},
        {{kMXFMediaMetadataUUIDKey},
         keySet({0x06, 0x0E, 0x2B, 0x34, 0x01, 0x01, 0x01, 0x02, 0x05, 0x20, 0x07, 0x01, 0x05, 0x01, 0x00, 0x00},
                {0x3C, 0x05}, {0x00, 0x10})},
        {{kMXFMediaMetadataTrackEditRateKey},
         keySet({0x06, 0x0E, 0x2B, 0x34, 0x01, 0x01, 0x01, 0x02, 0x01, 0x04, 0x01, 0x03, 0x00, 0x00, 0x00, 0x00},
                {0x4B, 0x01}, {0x00, 0x08})},
    };
    return table;
}

// Compares the text of the names, not their addresses, and skips rows without a key set. An
// unlisted attribute yields an empty set instead of a failure; updateValueForHexKeySet turns such
// a set down because its tag is not 2 bytes long.
const MXFHexKeySet& requiredKeySet(const char* attribute) {
    for (const auto& entry : attributeKeySets()) {
        for (const char* name : entry.attributes) {
            if (std::string_view(name) == attribute && entry.keySet) return *entry.keySet;
        }
    }
    static const MXFHexKeySet none;
    return none;
}

// These six shortcuts rely on the table holding a row with a key set for their attribute. Without
// that row the code would still compile, but the shortcut would return the empty set.
const MXFHexKeySet& roundedBaseKeys() { return requiredKeySet(kMXFMediaMetadataRoundedVideoFrameRateKey); }
const MXFHexKeySet& startTimecodeKeys() { return requiredKeySet(cc::kHDFMediaMetadataTextualStartTimecode); }
const MXFHexKeySet& dropFrameKeys() { return requiredKeySet(cc::kHDFMediaMetadataDropFrame); }
const MXFHexKeySet& indexEditRateKeys() { return requiredKeySet(kMXFMediaMetadataEditUnitsKey); }
const MXFHexKeySet& trackEditRateKeys() { return requiredKeySet(kMXFMediaMetadataTrackEditRateKey); }
const MXFHexKeySet& durationKeys() { return requiredKeySet(cc::kHDFMediaMetadataDuration); }

// The path argument may carry more than a path: updateTimecodeEntryInFile appends the rejected
// timecode to it.
fnd::Error mxfError(mxf::MXFErrorCode code, std::string description, const fs::path& path) {
    return fnd::Error::make(mxf::kMXFErrorDomain, static_cast<std::int64_t>(code), std::move(description),
                            path.string());
}

// Tag and length are matched together, so an item with the right tag but another length is not
// taken.
std::optional<std::span<const std::uint8_t>> itemIn(const MXFHexKeySet& keys, std::span<const std::uint8_t> data) {
    return mxf::localItemValue(keys.localHex, keys.hexLength, data);
}

// With convertHex the value bytes 00 1E give "30", without it "001e". A value that cannot be
// turned into a number gives nullopt rather than a text of 0.
std::optional<std::string> valueText(std::span<const std::uint8_t> value, bool convertHex) {
    if (!convertHex) return avm::AVMMetadata::dataToString(value.data(), value.size());
    auto number = avm::AVMMetadata::dataToNumber(value.data(), value.size());
    if (!number) return std::nullopt;
    return std::to_string(*number);
}

// The header values of one file, read once for every lookup of an operation.
class HeaderWindows {
public:
    // An empty path or a failed read leaves windows_ unset and reports no error. Lookups then find
    // nothing, and callers answer as they do for a missing item, for example with rate 0 or the
    // invalid timecode.
    explicit HeaderWindows(const fs::path& url) {
        if (url.empty()) return;
        auto read = mxf::readFileWindows(url);
        if (read) windows_ = std::move(read.value());
    }
    // Takes over windows that were already read, so updateTimecodeEntryInFile can report a read
    // error and check the head itself without reading the file twice.
    explicit HeaderWindows(mxf::FileWindows windows) : windows_(std::move(windows)) {}
    bool readable() const { return windows_.has_value(); }
    const mxf::FileWindows* windows() const { return windows_ ? &*windows_ : nullptr; }

    // Head first; the tail only when the head lacks the item.
    std::optional<std::span<const std::uint8_t>> item(const MXFHexKeySet& keys) const {
        // The returned span points into windows_, so this object has to outlive every use of it.
        if (!windows_) return std::nullopt;
        if (auto value = itemIn(keys, windows_->head)) return value;
        return itemIn(keys, windows_->tail);
    }
    std::optional<std::uint64_t> number(const MXFHexKeySet& keys) const {
        auto value = item(keys);
        if (!value) return std::nullopt;
        return avm::AVMMetadata::dataToNumber(value->data(), value->size());
    }
    // An edit rate item: numerator then denominator, 32-bit big-endian each.
    std::optional<std::pair<std::uint32_t, std::uint32_t>> rate(const MXFHexKeySet& keys) const {
        auto value = item(keys);
        // The size check keeps the read at offset 4 inside the value, and as each half is 4 bytes
        // the casts to 32 bits lose nothing. A zero denominator is passed on, so callers must test
        // for it before dividing.
        if (!value || value->size() < 8) return std::nullopt;
        auto numerator = avm::AVMMetadata::dataToNumber(value->data(), 4);
        auto denominator = avm::AVMMetadata::dataToNumber(value->data() + 4, 4);
        if (!numerator || !denominator) return std::nullopt;
        return std::pair{static_cast<std::uint32_t>(*numerator), static_cast<std::uint32_t>(*denominator)};
    }

private:
    std::optional<mxf::FileWindows> windows_;
};

// The frame-rate code of the timecode base and drop-frame flag. A base of 24, 30 or 60
// is also what cameras write for 23.976, 29.97 and 59.94 without drop frame; the edit
// rate of the essence tells those apart, so a base beside an NTSC edit rate (24000/1001)
// is taken as NTSC instead of as the whole rate.
std::uint64_t frameRateOfHeader(const HeaderWindows& header) {
    const auto base = header.number(roundedBaseKeys());
    if (!base || *base == 0) return 0;
    const auto dropValue = header.number(dropFrameKeys());
    const bool dropFrame = dropValue && *dropValue != 0;
    const double x = static_cast<double>(*base);
    // Scaled to thousandths: a base of 30 becomes 30000, which over 1001 is 29.97 and over 1000 is
    // 30. A base of 1000 or more is taken as already scaled and kept.
    const auto numerator = static_cast<std::uint64_t>(x < 1000 ? x * 1000 : x);
    std::uint64_t denominator = dropFrame ? 1001 : 1000;
    if (!dropFrame) {
        auto editRate = header.rate(indexEditRateKeys());
        // The track edit rate steps in when the index edit rate is missing or has a zero
        // denominator. If neither is usable, the base counts as a whole rate.
        if (!editRate || editRate->second == 0) editRate = header.rate(trackEditRateKeys());
        if (editRate && editRate->second != 0) {
            const double rate = static_cast<double>(editRate->first) / editRate->second;
            const double ntsc = static_cast<double>(numerator) / 1001.0;
            // The tolerance is 0.02 %, while a whole rate and its NTSC partner lie 0.1 % apart.
            // For a base of 24 the margin is about 0.0048 around 23.976: an edit rate of
            // 24000/1001 matches, but 24/1 is 0.024 away and keeps the denominator at 1000.
            if (std::fabs(rate - ntsc) <= ntsc * 0.0002) denominator = 1001;
        }
    }
    auto code = avm::AVMFrameRate::progressiveVideoFrameRateFromFramesPerSeconds(
        avm::AVMFramesPerSecondsMake(numerator, denominator));
    // Callers read 0 as an unknown rate. Setting the drop-frame bit on it would make it nonzero
    // and let it pass for a real one.
    if (dropFrame && code != 0) code = avm::AVMFrameRate::turnOnBitIndicator(avm::kAVMFrameRateDropFrameIndicator, code);
    return code;
}

// The header stores the start as a frame count, which becomes hours, minutes, seconds and frames
// only at a known rate. A nonzero explicitFrameRate is used as given and the header's own rate is
// not worked out. The invalid timecode is returned when the item is missing or no rate is found,
// which keeps it distinct from a real start of 00:00:00:00.
std::uint64_t startTimecodeOfHeader(const HeaderWindows& header, std::uint64_t explicitFrameRate) {
    const auto start = header.number(startTimecodeKeys());
    if (!start) return avm::kInvalidBCDTimecode;
    const std::uint64_t rate = explicitFrameRate != 0 ? explicitFrameRate : frameRateOfHeader(header);
    if (rate == 0) return avm::kInvalidBCDTimecode;
    return avm::AVMTimeCode::bcdTimecodeFromVideoFrameNumber(*start, rate);
}

// Swaps the edit rate to get the length of one unit: 24000/1001 units a second become 1001/24000
// of a second. Only the index edit rate is used, without the track edit rate that
// frameRateOfHeader falls back on. An edit rate with numerator 0 ends as denominator 0 here, which
// callers must check before dividing.
avm::AVMRatio editUnitOfHeader(const HeaderWindows& header) {
    const auto rate = header.rate(indexEditRateKeys());
    if (!rate) return avm::AVMTimeRatioMake(0, 0);
    return avm::AVMTimeRatioMake(rate->second, rate->first);
}

std::int64_t durationOfHeader(const HeaderWindows& header) {
    const auto value = header.number(durationKeys());
    return value ? static_cast<std::int64_t>(*value) : 0;
}

bool headHoldsPartitionKey(std::span<const std::uint8_t> head) { return mxf::holdsPartitionPackKey(head); }

}  // namespace

// Names no playback engine, because discoverFormatNodeTypeOfItemAtURL tries the engines on each
// file.
HDFMXFUtility::HDFMXFUtility() { setIdentity("MXF", "MXF", HDFPlaybackEngineNone, 0, HDFMediaFileFormatMXF); }

std::shared_ptr<HDFMXFUtility> HDFMXFUtility::sharedInstance() { return sharedInstanceOf<HDFMXFUtility>(); }

// The qualified call bypasses virtual dispatch, so a subclass that overrides only
// discoverFormatNodeTypeOfItemAtURL does not change the level reported here.
void HDFMXFUtility::determineMediaPlaybackLevelOfItemAtURL(const fs::path& url, LevelHandler completionHandler) const {
    HDFMXFUtility::discoverFormatNodeTypeOfItemAtURL(url, std::move(completionHandler));
}

// The cheap checks come first: the engines are asked only once the file exists and its start holds
// the partition-pack key. With a handler given, each path ends in one call of it; without one, the
// file is not touched.
void HDFMXFUtility::discoverFormatNodeTypeOfItemAtURL(const fs::path& url, LevelHandler completionHandler) const {
    if (!completionHandler) return;
    if (!itemAtURLExistsAndIsAFile(url)) return completionHandler(0);
    auto leading = mxf::readFileWindows(url, mxf::kRecognitionWindowSize, /*withTail=*/false);
    if (!leading || leading->head.empty() || !headHoldsPartitionKey(leading->head)) return completionHandler(0);

    // Blocks the calling thread until the engine answers or kEngineAnswerTimeLimit runs out. A
    // timeout gives 0, which has neither the video nor the audio bit and so leads on to the FFmpeg
    // utility, with a wait of its own. The first answer is replaced, not combined with the second.
    std::uint64_t nodeType = mxf::playbackLevel(*HDFAppleAVUtility::sharedInstance(), url);
    if ((nodeType & (HDFNodeTypeVideo | HDFNodeTypeAudio)) == 0) {
        nodeType = mxf::playbackLevel(*HDFFFmpegUtility::sharedInstance(), url);
    }
    if (nodeType & HDFNodeTypeVideo) nodeType |= HDFNodeTypeVideoEssence;
    completionHandler(nodeType);
}

std::vector<std::uint8_t> HDFMXFUtility::mxfHeaderBytes() const {
    const auto key = mxf::partitionPackKeyPrefix();
    return {key.begin(), key.end()};
}

// An attribute that is not in the table and one listed without a key set give the same nullopt.
std::optional<MXFHexKeySet> HDFMXFUtility::mxfHexadecimalKeysForAttribute(std::string_view attribute) const {
    for (const auto& entry : attributeKeySets()) {
        for (const char* name : entry.attributes) {
            if (attribute == name) return entry.keySet;
        }
    }
    return std::nullopt;
}

std::int64_t HDFMXFUtility::byteSequenceLocation(std::span<const std::uint8_t> pattern,
                                                 std::span<const std::uint8_t> data) const {
    return mxf::byteSequenceLocation(pattern, data);
}

std::optional<std::string> HDFMXFUtility::valueForHexKeySet(const MXFHexKeySet& keySet,
                                                            std::span<const std::uint8_t> data,
                                                            bool convertHex) const {
    auto value = itemIn(keySet, data);
    if (!value) return std::nullopt;
    return valueText(*value, convertHex);
}

std::optional<std::string> HDFMXFUtility::valueForHexKeySet(const MXFHexKeySet& keySet, const fs::path& file,
                                                            bool convertHex) const {
    // Kept as a named local because the value found below is a span into its windows.
    HeaderWindows header(file);
    auto value = header.item(keySet);
    if (!value) return std::nullopt;
    return valueText(*value, convertHex);
}

fnd::Status HDFMXFUtility::updateValueForHexKeySet(const MXFHexKeySet& keySet, const fs::path& file,
                                                   std::span<const std::uint8_t> updatedValue) const {
    // The indexing below needs exactly two bytes in each, so this check has to come first.
    if (keySet.localHex.size() != 2 || keySet.hexLength.size() != 2) {
        return mxfError(mxf::MXFErrorCode::ItemNotFound, "The key set names no local item", file);
    }
    // Both are joined big-endian: the start timecode's {0x15, 0x01} gives tag 0x1501 and {0x00,
    // 0x08} gives length 8.
    const std::uint16_t tag = static_cast<std::uint16_t>((keySet.localHex[0] << 8) | keySet.localHex[1]);
    const std::uint16_t length = static_cast<std::uint16_t>((keySet.hexLength[0] << 8) | keySet.hexLength[1]);
    return mxf::rewriteLocalSetItem(file, tag, length, updatedValue);
}

// Opens and reads the file for this one value, as the other single-value getters below do. A
// caller that needs several values at once does better with one shared HeaderWindows, as in
// metadataDictionaryForFileAtURL.
std::uint64_t HDFMXFUtility::videoFrameRateForFileAtURL(const fs::path& url) const {
    return frameRateOfHeader(HeaderWindows(url));
}

std::uint64_t HDFMXFUtility::bcdStartTimecodeForVideoFileAtURL(const fs::path& url) const {
    return bcdStartTimecodeForVideoFileAtURL(url, 0);
}

std::uint64_t HDFMXFUtility::bcdStartTimecodeForVideoFileAtURL(const fs::path& url,
                                                               std::uint64_t explicitFrameRate) const {
    return startTimecodeOfHeader(HeaderWindows(url), explicitFrameRate);
}

std::int64_t HDFMXFUtility::durationInEditUnitsForVideoFile(const fs::path& url) const {
    return durationOfHeader(HeaderWindows(url));
}

avm::AVMRatio HDFMXFUtility::editUnitForVideoFile(const fs::path& url) const {
    return editUnitOfHeader(HeaderWindows(url));
}

MetadataDictionary HDFMXFUtility::metadataDictionaryForFileAtURL(const fs::path& url,
                                                                 const std::vector<std::string>& keysToLoad) const {
    // The base class fills the dictionary first, so the entries written below replace its values
    // for the same keys.
    MetadataDictionary metadata = HDFUtility::metadataDictionaryForFileAtURL(url, keysToLoad);
    metadata[cc::kHDFMediaMetadataMediaFormat] = MetadataValue::text("MXF");
    metadata[cc::kHDFMediaConstantQuillonFileContainer] = MetadataValue::text(cc::QLBMediaFileContainerMXF);

    const HeaderWindows header(url);
    const std::uint64_t frameRate = frameRateOfHeader(header);
    const std::uint64_t bcd = startTimecodeOfHeader(header, 0);
    if (frameRate != 0) {
        metadata[cc::kHDFMediaMetadataFrameRate] = MetadataValue::unsignedInteger(frameRate);
        // The text needs both a rate and a valid start. The frame number and drop-frame flag below
        // are stored even when no rate is known.
        if (bcd != avm::kInvalidBCDTimecode) {
            const auto drop = header.number(dropFrameKeys());
            if (auto text = HDFormat::textualStartTimecode(bcd, frameRate, drop && *drop != 0)) {
                metadata[cc::kHDFMediaMetadataTextualStartTimecode] = MetadataValue::text(*text);
            }
        }
    }
    if (auto start = header.number(startTimecodeKeys())) {
        metadata[cc::kHDFMediaMetadataStartTCFrameNumber] = MetadataValue::unsignedInteger(*start);
    }
    if (auto drop = header.number(dropFrameKeys())) {
        metadata[cc::kHDFMediaMetadataDropFrame] = MetadataValue::boolean(*drop != 0);
    }

    const MetadataDictionary engineMetadata =
        std::make_shared<HDFFFmpegUtility>()->metadataDictionaryForFileAtURL(url, keysToLoad);

    const avm::AVMRatio editUnit = editUnitOfHeader(header);
    // The denominator is the edit rate's numerator, so this test covers a missing edit rate and
    // also prevents a division by zero.
    if (editUnit.denominator != 0) {
        const std::int64_t units = durationOfHeader(header);
        // For example, 240 units of 1001/24000 s last 10.01 s, and at 23.976 frames a second that
        // rounds to 240 frames. Without a duration item the units, and with them both results, are
        // 0.
        const long double seconds =
            static_cast<long double>(editUnit.numerator) / editUnit.denominator * static_cast<long double>(units);
        metadata[cc::kHDFMediaMetadataDuration] = MetadataValue::real(static_cast<double>(seconds));
        if (frameRate != 0) {
            // Counted at the true rate and rounded, so a clip of 23.976 frames a second
            // has exactly as many frames as edit units.
            const long double frames =
                seconds * static_cast<long double>(avm::AVMFrameRate::numericFrameRateForVideoFrameRate(frameRate));
            metadata[cc::kHDFMediaMetadataTotalFrames] =
                MetadataValue::signedInteger(static_cast<std::int64_t>(std::llround(frames)));
        }
    }
    if (engineMetadata.empty()) return metadata;
    // bcd is passed separately because the merge has to know whether the header itself held a real
    // start, which the merged dictionary no longer shows.
    return mergeWithEngineMetadata(metadata, engineMetadata, bcd);
}

MetadataDictionary HDFMXFUtility::mergeWithEngineMetadata(const MetadataDictionary& mxfMetadata,
                                                          const MetadataDictionary& engineMetadata,
                                                          std::uint64_t bcdStartTimecode) const {
    MetadataDictionary merged = mergeMetadataDictionariesInListOrderedByPriority({mxfMetadata, engineMetadata});
    // 00:00:00:00 is what a header without a real start holds; the engine may know better.
    if (bcdStartTimecode != 0 && bcdStartTimecode != avm::kInvalidBCDTimecode) return merged;
    const MetadataValue* encoded = metadataEntry(engineMetadata, cc::kHDFMediaMetadataEncodedStartTimecode);
    // Without an encoded start from the engine nothing is replaced, not even the text, so the two
    // entries are not taken from different sources by this step.
    if (!HDFormat::metadataValueIsTangible(encoded)) return merged;
    merged[cc::kHDFMediaMetadataEncodedStartTimecode] = *encoded;
    const MetadataValue* text = metadataEntry(engineMetadata, cc::kHDFMediaMetadataTextualStartTimecode);
    if (HDFormat::metadataValueIsTangible(text)) {
        merged[cc::kHDFMediaMetadataTextualStartTimecode] = *text;
    } else if (auto value = encoded->unsignedValue()) {
        // The flag is looked up in merged, where the header's value has priority over the
        // engine's. It is copied into a bool before merged is written to again, so the pointer is
        // not used after the change.
        const MetadataValue* drop = metadataEntry(merged, cc::kHDFMediaMetadataDropFrame);
        const bool dropFrame = drop && drop->boolValue().value_or(false);
        // Reached only when the engine gives an encoded start without a usable text. If no text
        // can be derived, the one already in merged stays.
        if (auto derived = HDFormat::textualStartTimecode(*value, 0, dropFrame)) {
            merged[cc::kHDFMediaMetadataTextualStartTimecode] = MetadataValue::text(*derived);
        }
    }
    return merged;
}

// Works in the order read, check, convert, write: each test returns its error before
// updateValueForHexKeySet is called, so a rejected file or timecode is never written to.
fnd::Status HDFMXFUtility::updateTimecodeEntryInFile(const fs::path& url, std::string_view textualTimecode) const {
    auto read = mxf::readFileWindows(url);
    if (!read) return read.error();
    // Has to run before the windows are moved into header below, since read no longer holds them
    // afterwards.
    if (read->head.empty() || !headHoldsPartitionKey(read->head)) {
        return mxfError(mxf::MXFErrorCode::NotMXF, "The file has no MXF partition pack at its start", url);
    }
    const HeaderWindows header(std::move(read.value()));
    const auto base = header.number(roundedBaseKeys());
    // Tested apart from the rate so that a header without a base gets its own message instead of
    // the one that blames the timecode.
    if (!base || *base == 0) {
        return mxfError(mxf::MXFErrorCode::BadTimecode, "The file's header has no timecode base", url);
    }
    // Counted at the rate the header is read at, so the file reads back the timecode
    // written: a base of 30 with drop frame is 29.97 drop frame, never 30 without it.
    const std::uint64_t bcd = avm::AVMTimeCode::bcdTimecodeFromTextualTimecode(textualTimecode);
    const std::uint64_t rate = frameRateOfHeader(header);
    if (bcd == avm::kInvalidBCDTimecode || rate == 0) {
        return mxfError(mxf::MXFErrorCode::BadTimecode, "The timecode cannot be used at the file's rate",
                        url.string() + ": " + std::string(textualTimecode));
    }
    // The text was parsed without knowing the rate, so this is where a timecode that does not fit
    // the file's rate is turned down.
    const auto frameNumber = avm::AVMTimeCode::timecodeFrameNumberForBCDTimecode(bcd, rate);
    if (!frameNumber) {
        return mxfError(mxf::MXFErrorCode::BadTimecode, "The timecode cannot be used at the file's rate",
                        url.string() + ": " + std::string(textualTimecode));
    }
    std::array<std::uint8_t, 8> bytes{};
    // Stores the frame number big-endian, highest byte first. 01:00:00:00 at 25 frames a second is
    // frame 90000, or 0x15F90, and becomes 00 00 00 00 00 01 5F 90. The eight bytes match the
    // length in the start timecode's key set, which the rewrite requires.
    for (std::size_t i = 0; i < bytes.size(); ++i) bytes[i] = static_cast<std::uint8_t>(*frameNumber >> (56 - 8 * i));
    return updateValueForHexKeySet(startTimecodeKeys(), url, bytes);
}

}  // namespace mediorb
