// The MXF utility: header values read by local tag from hand-laid header bytes and from
// files of FFmpeg's MXF muxer, the frame-rate and duration arithmetic, the merge with the
// engine's metadata, and the in-place start-timecode rewrite with its refusals.

#include <signal.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdint>
#include <filesystem>
#include <string>
#include <tuple>
#include <vector>

#include <gtest/gtest.h>

#include "formats/base/HDFormat.hpp"
#include "formats/base/tests/FormatTestFolder.hpp"
#include "formats/engines/HDFAppleAVUtility.hpp"
#include "formats/engines/HDFFFmpegUtility.hpp"
#include "formats/mxf/EngineLevelWait.hpp"
#include "formats/mxf/HDFMXFUtility.hpp"
#include "formats/mxf/HDFSonyMXFUtility.hpp"
#include "formats/mxf/MXFLocalItems.hpp"
#include "formats/mxf/tests/MxfFixtures.hpp"
#include "outside/Crossconst/MakerValues.hpp"
#include "outside/Crossconst/MetadataKeys.hpp"
#include "outside/QuillonAVMediaFoundation/AVMFrameRate.hpp"
#include "outside/QuillonAVMediaFoundation/AVMTimeCode.hpp"

namespace mediorb::formats_tests {
namespace {

namespace fs = std::filesystem;
namespace cc = outside::Crossconst;
namespace avm = outside::QuillonAVMediaFoundation;

const HDFMXFUtility& mxfUtility() { return *HDFMXFUtility::sharedInstance(); }

// An unknown attribute fails the test here and yields an empty set, so the caller's comparisons
// fail as well instead of reading an empty optional.
MXFHexKeySet keys(const char* attribute) {
    auto set = mxfUtility().mxfHexadecimalKeysForAttribute(attribute);
    EXPECT_TRUE(set.has_value()) << attribute;
    return set.value_or(MXFHexKeySet{});
}

// Passed as keysToLoad. The tests still expect the header entries with this empty list, so it must
// not be taken as a wish for no entries.
std::vector<std::string> noKeys() { return {}; }

// Gives nullptr for a key that is not there, so a test asserts on the pointer first where the
// presence of the entry is itself in question.
const MetadataValue* entry(const MetadataDictionary& metadata, const char* key) { return metadataEntry(metadata, key); }

// Pins the tag and length bytes that the lookups join into one four-byte search pattern. Lengths
// are big-endian, so 00 20 stands for the 32 bytes of the UMID item and 00 10 for the 16 of the
// UUID item. With a wrong byte here a lookup would look for a different item and just report it as
// not found.
TEST(MXFKeySets, AttributesFindTheirLocalTagsAndLengths) {
    struct Row {
        const char* attribute;
        Bytes local;
        Bytes length;
    };
    const std::vector<Row> rows{
        {kMXFMediaMetadataRoundedVideoFrameRateKey, {0x15, 0x02}, {0x00, 0x02}},
        {cc::kHDFMediaMetadataTextualStartTimecode, {0x15, 0x01}, {0x00, 0x08}},
        {cc::kHDFMediaMetadataDropFrame, {0x15, 0x03}, {0x00, 0x01}},
        {cc::kHDFMediaMetadataManufacturer, {0x3C, 0x01}, {0x00, 0x08}},
        {kMXFMediaMetadataVersionKey, {0x3C, 0x04}, {0x00, 0x08}},
        {kMXFMediaMetadataUMIDKey, {0x44, 0x01}, {0x00, 0x20}},
        {kMXFMediaMetadataEditUnitsKey, {0x3F, 0x0B}, {0x00, 0x08}},
        {cc::kHDFMediaMetadataDuration, {0x02, 0x02}, {0x00, 0x08}},
        {cc::kHDFMediaMetadataVideoBitRate, {0x3D, 0x09}, {0x00, 0x04}},
        {kMXFMediaMetadataUUIDKey, {0x3C, 0x05}, {0x00, 0x10}},
        {kMXFMediaMetadataTrackEditRateKey, {0x4B, 0x01}, {0x00, 0x08}},
    };
    for (const auto& row : rows) {
        const MXFHexKeySet set = keys(row.attribute);
        EXPECT_EQ(set.localHex, row.local) << row.attribute;
        EXPECT_EQ(set.hexLength, row.length) << row.attribute;
        // This one stops the test on failure, because begin() + 4 below would run past a shorter
        // key.
        ASSERT_EQ(set.globalHex.size(), 16u) << row.attribute;
        EXPECT_EQ(Bytes(set.globalHex.begin(), set.globalHex.begin() + 4), (Bytes{0x06, 0x0E, 0x2B, 0x34}));
    }
    // These attributes have no item to search for and must give nullopt: callers recognise a
    // missing key set by has_value(), as keys() does.
    for (const char* none : {kMXFMediaMetadataSMPTEPrefixKey, kMXFMediaMetadataHeaderKey,
                             cc::kHDFMediaMetadataModificationDate, "Some Other Attribute"}) {
        EXPECT_FALSE(mxfUtility().mxfHexadecimalKeysForAttribute(none).has_value()) << none;
    }
    // The same eleven bytes as the prefix that recognition and the packet walk search for. They
    // are written out so that a change to either shows up here.
    EXPECT_EQ(mxfUtility().mxfHeaderBytes(), (Bytes{0x06, 0x0E, 0x2B, 0x34, 0x02, 0x05, 0x01, 0x01, 0x0D, 0x01, 0x02}));
}

// The strings are written out because dictionary entries are found by them: a changed value would
// still compile, yet entries stored under the old string would no longer be found.
TEST(MXFKeySets, ExportedAttributeKeysKeepTheirValues) {
    EXPECT_STREQ(kMXFMediaMetadataRoundedVideoFrameRateKey, "QLBMXFMediaMetadataRoundedVideoFrameRateKey");
    EXPECT_STREQ(kMXFMediaMetadataSMPTEPrefixKey, "QLBMXFMediaMetadataSMPTEPrefixKey");
    EXPECT_STREQ(kMXFMediaMetadataHeaderKey, "MXF Version");
    EXPECT_STREQ(kMXFMediaMetadataVersionKey, "MXF Metadata Version");
    EXPECT_STREQ(kMXFMediaMetadataUMIDKey, "MXF UMID");
    EXPECT_STREQ(kMXFMediaMetadataEditUnitsKey, "Edit Units");
    EXPECT_STREQ(kMXFMediaMetadataUUIDKey, "MXF UUID");
    EXPECT_STREQ(kMXFMediaMetadataTrackEditRateKey, "Track Edit Rate");
}

TEST(MXFValueLookup, ItemsInDataAsNumbersAndHexText) {
    // The header starts at 01:00:00:00: 3600 seconds at 25 frames make 90000, which is 0x15F90. As
    // a number the value reads 90000; as hex text it keeps all 16 digits of the 8-byte value, in
    // lower case and with its leading zeros.
    const Bytes data = timecodeHeader(25, 90000, false).bytes();
    EXPECT_EQ(mxfUtility().valueForHexKeySet(keys(cc::kHDFMediaMetadataTextualStartTimecode), data, true), "90000");
    EXPECT_EQ(mxfUtility().valueForHexKeySet(keys(cc::kHDFMediaMetadataTextualStartTimecode), data, false),
              "0000000000015f90");
    EXPECT_EQ(mxfUtility().valueForHexKeySet(keys(kMXFMediaMetadataRoundedVideoFrameRateKey), data, true), "25");
    EXPECT_FALSE(mxfUtility().valueForHexKeySet(keys(kMXFMediaMetadataEditUnitsKey), data, true).has_value());

    // A fixed length matches only items of exactly that length: a 12-byte company name
    // ("FFmpeg" in UTF-16) is no 8-byte item.
    const Bytes company = MxfBytes().partitionPack().localSet({localItem(0x3C01, Bytes(12, 0x41))}).bytes();
    EXPECT_FALSE(mxfUtility().valueForHexKeySet(keys(cc::kHDFMediaMetadataManufacturer), company, false).has_value());

    const Bytes pattern{0x15, 0x01, 0x00, 0x08};
    EXPECT_EQ(mxfUtility().byteSequenceLocation(pattern, Bytes{0x00, 0x15, 0x01, 0x00, 0x08}), 1);
    // Three bytes cannot hold a four-byte pattern, and an empty pattern has no place of its own.
    // Both give the not-found value and not 0, which would be a real offset.
    EXPECT_EQ(mxfUtility().byteSequenceLocation(pattern, Bytes{0x15, 0x01, 0x00}), mxf::kByteSequenceNotFound);
    EXPECT_EQ(mxfUtility().byteSequenceLocation({}, Bytes{0x15}), mxf::kByteSequenceNotFound);
}

TEST(MXFValueLookup, ValuesRunningPastTheDataAreNotFound) {
    // The pattern in the last bytes, its 8-byte value cut after 0 to 7 bytes.
    for (std::size_t kept = 0; kept < 8; ++kept) {
        Bytes data{0x15, 0x01, 0x00, 0x08};
        data.insert(data.end(), kept, 0x11);
        EXPECT_FALSE(mxfUtility().valueForHexKeySet(keys(cc::kHDFMediaMetadataTextualStartTimecode), data, true))
            << kept;
    }
    // A ten-byte file: both windows are the whole file and nothing is found.
    FormatTestFolder folder;
    // The length is passed because the text holds zero bytes, at which a plain C string would end.
    // The item's pattern starts at byte 4, but just two of its eight value bytes are there, so the
    // lookup must refuse it.
    const fs::path tiny = folder.write("tiny.mxf", std::string("\x06\x0E\x2B\x34\x15\x01\x00\x08\x00\x00", 10));
    auto windows = mxf::readFileWindows(tiny);
    ASSERT_TRUE(windows.ok());
    EXPECT_EQ(windows->head.size(), 10u);
    EXPECT_EQ(windows->tail, windows->head);
    EXPECT_FALSE(mxfUtility().valueForHexKeySet(keys(cc::kHDFMediaMetadataTextualStartTimecode), tiny, true));
    // A start that cannot be read is the invalid marker and not 0, because 0 is the true timecode
    // 00:00:00:00. An unknown rate, in contrast, is 0.
    EXPECT_EQ(mxfUtility().bcdStartTimecodeForVideoFileAtURL(tiny), avm::kInvalidBCDTimecode);
    EXPECT_EQ(mxfUtility().videoFrameRateForFileAtURL(tiny), 0u);
}

TEST(MXFValueLookup, FileWindowsAreTheFirstAndLastMegabyte) {
    FormatTestFolder folder;
    const Bytes item = localItem(0x1501, bigEndian(1234, 8));
    // The filler is zeros, so the item's pattern occurs just once and the result depends on its
    // place alone.
    const auto fileWithItemAt = [&](const std::string& name, std::size_t size, std::size_t at) {
        Bytes data(size, 0);
        std::copy(item.begin(), item.end(), data.begin() + static_cast<std::ptrdiff_t>(at));
        const fs::path file = folder.path() / name;
        writeAll(file, data);
        return file;
    };
    const MXFHexKeySet start = keys(cc::kHDFMediaMetadataTextualStartTimecode);
    // With 3,000,000 bytes the head window covers 0 to 999,999 and the tail window 2,000,000 to
    // 2,999,999. The item takes 12 bytes: at 999,988 it ends with the head window, at 999,989 its
    // last value byte falls outside, at 1,999,999 the tail window misses its first tag byte, and
    // at 2,000,000 it is whole again.
    const std::size_t size = 3'000'000;
    EXPECT_EQ(mxfUtility().valueForHexKeySet(start, fileWithItemAt("head.mxf", size, 999'988), true), "1234");
    EXPECT_FALSE(mxfUtility().valueForHexKeySet(start, fileWithItemAt("gap1.mxf", size, 999'989), true));
    EXPECT_FALSE(mxfUtility().valueForHexKeySet(start, fileWithItemAt("gap2.mxf", size, 1'500'000), true));
    EXPECT_FALSE(mxfUtility().valueForHexKeySet(start, fileWithItemAt("gap3.mxf", size, 1'999'999), true));
    EXPECT_EQ(mxfUtility().valueForHexKeySet(start, fileWithItemAt("tail.mxf", size, 2'000'000), true), "1234");
    EXPECT_EQ(mxfUtility().valueForHexKeySet(start, fileWithItemAt("small.mxf", 5000, 4000), true), "1234");
    // A missing file and a folder give no value, just like a file without the item; the caller of
    // this lookup cannot tell these cases apart.
    EXPECT_FALSE(mxfUtility().valueForHexKeySet(start, folder.path() / "missing.mxf", true));
    EXPECT_FALSE(mxfUtility().valueForHexKeySet(start, folder.path(), true));
}

TEST(MXFFrameRate, TimecodeBaseDropFrameAndEditRate) {
    struct Row {
        std::uint16_t base;
        bool dropFrame;
        std::uint32_t editNumerator;  // 0: no edit rate item
        std::uint32_t editDenominator;
        avm::AVMVideoFrameRate expected;
    };
    // Sets the drop-frame bit on a rate code, for the drop-frame 23.976 that the table needs.
    const auto df = [](avm::AVMVideoFrameRate code) {
        return avm::AVMFrameRate::turnOnBitIndicator(avm::kAVMFrameRateDropFrameIndicator, code);
    };
    // The base alone cannot tell 24 from 23.976. Without an edit rate, the drop-frame flag turns
    // base 24 into 23.976; with an edit rate of 24000/1001 the rate is 23.976 even when the flag
    // is off. Base 30 with both the flag and 30000/1001 gives the drop-frame code of 29.97.
    const std::vector<Row> rows{
        {24, false, 0, 0, avm::kAVMFrameRate24},
        {24, true, 0, 0, df(avm::kAVMFrameRate23_976)},
        {25, false, 25, 1, avm::kAVMFrameRate25},
        {30, false, 30, 1, avm::kAVMFrameRate30},
        {30, true, 30000, 1001, avm::kAVMFrameRate29_97DF},
        {60, true, 60000, 1001, avm::kAVMFrameRate59_94DF},
        {50, false, 50, 1, avm::kAVMFrameRate50},
        // Cameras write the whole rate as the base of 23.976, 29.97 and 59.94 without drop
        // frame; the edit rate keeps them NTSC.
        {24, false, 24000, 1001, avm::kAVMFrameRate23_976},
        {30, false, 30000, 1001, avm::kAVMFrameRate29_97},
        {60, false, 60000, 1001, avm::kAVMFrameRate59_94},
        // A base already in thousands is taken as it stands.
        {30000, false, 0, 0, avm::kAVMFrameRate30},
    };
    FormatTestFolder folder;
    for (const auto& row : rows) {
        MxfBytes mxf = timecodeHeader(row.base, 0, row.dropFrame);
        // Rows with numerator 0 leave the edit-rate item out, so that the base and the flag have
        // to be enough.
        if (row.editNumerator != 0) withEditRateAndDuration(mxf, row.editNumerator, row.editDenominator, 10);
        const fs::path file = mxf.writeTo(folder.path() / ("rate-" + std::to_string(row.base) +
                                                           (row.dropFrame ? "df" : "") + "-" +
                                                           std::to_string(row.editNumerator) + ".mxf"));
        EXPECT_EQ(mxfUtility().videoFrameRateForFileAtURL(file), row.expected)
            << row.base << (row.dropFrame ? " DF " : " ") << row.editNumerator << "/" << row.editDenominator;
    }
    // Without the timecode base the rate is unknown, so the frame count 5 cannot become a
    // timecode. A rate given by the caller fills the gap: frame 5 at 25 is 00:00:00:05, or
    // 0x00000005.
    const fs::path noBase = MxfBytes().partitionPack().localSet({localItem(0x1501, bigEndian(5, 8))})
                                .writeTo(folder.path() / "nobase.mxf");
    EXPECT_EQ(mxfUtility().videoFrameRateForFileAtURL(noBase), 0u);
    EXPECT_EQ(mxfUtility().bcdStartTimecodeForVideoFileAtURL(noBase), avm::kInvalidBCDTimecode);
    EXPECT_EQ(mxfUtility().bcdStartTimecodeForVideoFileAtURL(noBase, avm::kAVMFrameRate25), 0x00000005u);
}

TEST(MXFStartTimecode, FrameCountsBecomeTimecodesAtTheFilesRate) {
    FormatTestFolder folder;
    struct Row {
        std::uint16_t base;
        bool dropFrame;
        std::uint64_t frames;
        std::uint64_t bcd;
    };
    // The timecode is packed as two decimal digits per byte, hours first, so 01:01:01:07 is
    // 0x01010107: 90000 frames for the hour, 25 * 61 for a minute and a second, and 7 more. At 30
    // drop frame an hour has 108 frames fewer than 108000, since two labels are skipped in 54 of
    // its 60 minutes.
    const std::vector<Row> rows{
        {24, false, 86400, 0x01000000},
        {25, false, 90000 + 25 * 61 + 7, 0x01010107},
        {30, true, 107892, 0x01000000},      // 01:00:00;00 at 29.97 DF
        {30, true, 1800, 0x00010002},        // 00:01:00;02: labels ;00 and ;01 are skipped
        {30, false, 108000, 0x01000000},
    };
    for (const auto& row : rows) {
        const fs::path file = timecodeHeader(row.base, row.frames, row.dropFrame)
                                  .writeTo(folder.path() / ("tc-" + std::to_string(row.frames) + ".mxf"));
        EXPECT_EQ(mxfUtility().bcdStartTimecodeForVideoFileAtURL(file), row.bcd) << row.frames;
    }
}

TEST(MXFDuration, EditUnitsDurationAndTotalFrames) {
    FormatTestFolder folder;
    // 24000/1001 as 00 00 5D C0 00 00 03 E9 with 240 edit units: 10.01 s and 240 frames.
    MxfBytes mxf = timecodeHeader(24, 0, false);
    withEditRateAndDuration(mxf, 24000, 1001, 240);
    const fs::path file = mxf.writeTo(folder.path() / "a.mxf");
    // The file stores a rate; the answer is its inverse, the length of one unit, hence 1001/24000
    // and not 24000/1001. Times 240 units this gives the 10.01 seconds checked below.
    EXPECT_EQ(mxfUtility().editUnitForVideoFile(file), avm::AVMTimeRatioMake(1001, 24000));
    EXPECT_EQ(mxfUtility().durationInEditUnitsForVideoFile(file), 240);
    const MetadataDictionary metadata = mxfUtility().metadataDictionaryForFileAtURL(file, noKeys());
    ASSERT_NE(entry(metadata, cc::kHDFMediaMetadataDuration), nullptr);
    // Compared with a tolerance because the duration is a floating-point number. An entry that
    // holds no number becomes 0 and fails the comparison.
    EXPECT_NEAR(entry(metadata, cc::kHDFMediaMetadataDuration)->doubleValue().value_or(0), 10.01, 1e-9);
    EXPECT_EQ(entry(metadata, cc::kHDFMediaMetadataTotalFrames)->signedValue(), 240);

    // Without the items the answers are 0/0 and 0, so a caller has to look for a zero denominator
    // before dividing.
    const fs::path none = timecodeHeader(25, 0, false).writeTo(folder.path() / "none.mxf");
    EXPECT_EQ(mxfUtility().editUnitForVideoFile(none), avm::AVMTimeRatioMake(0, 0));
    EXPECT_EQ(mxfUtility().durationInEditUnitsForVideoFile(none), 0);
}

TEST(MXFDuration, NTSCRatesKeepTheirExactRateAndFrameCount) {
    // An hour of 23.976, 29.97 and 59.94: as many frames as edit units, never the count
    // of the whole rate (86486 for 23.976 over 3603.6 s).
    struct Row {
        std::uint16_t base;
        bool dropFrame;
        std::uint32_t numerator;
        std::uint64_t units;
        avm::AVMVideoFrameRate rate;
    };
    // Two rows share 107892 units and differ in the flag alone: it changes the rate code but not
    // the frame count. Those units last 107892 * 1001 / 30000 = 3599.9964 seconds, which at a
    // whole 30 frames a second would make about 107999.9 frames.
    const std::vector<Row> rows{
        {24, false, 24000, 86400, avm::kAVMFrameRate23_976},
        {30, false, 30000, 107892, avm::kAVMFrameRate29_97},
        {30, true, 30000, 107892, avm::kAVMFrameRate29_97DF},
        {60, false, 60000, 215784, avm::kAVMFrameRate59_94},
        {25, false, 25, 90000, avm::kAVMFrameRate25},
    };
    FormatTestFolder folder;
    for (const auto& row : rows) {
        MxfBytes mxf = timecodeHeader(row.base, 0, row.dropFrame);
        withEditRateAndDuration(mxf, row.numerator, row.numerator == 25 ? 1 : 1001, row.units);
        // The df suffix keeps the two files of 107892 units apart.
        const fs::path file = mxf.writeTo(folder.path() / ("hour-" + std::to_string(row.units) +
                                                           (row.dropFrame ? "df" : "") + ".mxf"));
        const MetadataDictionary metadata = mxfUtility().metadataDictionaryForFileAtURL(file, noKeys());
        EXPECT_EQ(entry(metadata, cc::kHDFMediaMetadataFrameRate)->unsignedValue(), row.rate) << row.numerator;
        EXPECT_EQ(entry(metadata, cc::kHDFMediaMetadataTotalFrames)->signedValue(),
                  static_cast<std::int64_t>(row.units))
            << row.numerator;
    }
}

TEST(MXFMetadata, HeaderValuesOfFFmpegFilesAtNTSCRates) {
    struct Row {
        testmedia::Rational rate;
        const char* timecode;
        bool dropFrame;
        avm::AVMVideoFrameRate code;
        const char* text;
        std::uint64_t startFrames;
    };
    // Start frames count labels at the rounded rate, not elapsed time. 01:00:00:00 is 3600 * 24 =
    // 86400 at 23.976 and 108000 at 29.97, less the 108 skipped labels when it is drop frame.
    // 00:10:00:00 at 59.94 is 600 * 60 = 36000, and 10:00:00:12 at 25 is 900000 + 12.
    const std::vector<Row> rows{
        {{24000, 1001}, "01:00:00:00", false, avm::kAVMFrameRate23_976, "01:00:00:00", 86400},
        {{30000, 1001}, "01:00:00:00", false, avm::kAVMFrameRate29_97, "01:00:00:00", 108000},
        {{30000, 1001}, "01:00:00;00", true, avm::kAVMFrameRate29_97DF, "01:00:00;00", 107892},
        {{60000, 1001}, "00:10:00:00", false, avm::kAVMFrameRate59_94, "00:10:00:00", 36000},
        {{25, 1}, "10:00:00:12", false, avm::kAVMFrameRate25, "10:00:00:12", 900012},
    };
    FormatTestFolder folder;
    int index = 0;
    for (const auto& row : rows) {
        // These files come from a real muxer, so the rows also check the lookups against headers
        // the test did not lay out itself. The final 5 is the frame count expected back as total
        // frames.
        const fs::path file = writeFFmpegMxf(folder.path() / ("ff" + std::to_string(index++) + ".mxf"), row.rate,
                                             row.timecode, row.dropFrame, 5);
        const MetadataDictionary metadata = mxfUtility().metadataDictionaryForFileAtURL(file, noKeys());
        SCOPED_TRACE(row.timecode);
        EXPECT_EQ(entry(metadata, cc::kHDFMediaMetadataFrameRate)->unsignedValue(), row.code);
        EXPECT_EQ(*entry(metadata, cc::kHDFMediaMetadataTextualStartTimecode), MetadataValue::text(row.text));
        EXPECT_EQ(entry(metadata, cc::kHDFMediaMetadataStartTCFrameNumber)->unsignedValue(), row.startFrames);
        EXPECT_EQ(entry(metadata, cc::kHDFMediaMetadataDropFrame)->boolValue(), row.dropFrame);
        EXPECT_EQ(entry(metadata, cc::kHDFMediaMetadataTotalFrames)->signedValue(), 5);
        EXPECT_EQ(*entry(metadata, cc::kHDFMediaMetadataMediaFormat), MetadataValue::text("MXF"));
        EXPECT_EQ(*entry(metadata, cc::kHDFMediaConstantQuillonFileContainer),
                  MetadataValue::text(cc::QLBMediaFileContainerMXF));
    }
}

TEST(MXFMetadata, SonyMXFLabelsTheMetadataAsSonys) {
    FormatTestFolder folder;
    const fs::path file = writeFFmpegMxf(folder.path() / "s.mxf", {25, 1}, "01:00:00:00", false);
    HDFSonyMXFUtility sony;
    const MetadataDictionary metadata = sony.metadataDictionaryForFileAtURL(file, noKeys());
    // FFmpeg wrote this file, so the maker's name must come from the utility and not from the
    // header. The format stays MXF, and the start timecode is still the one the file was written
    // with.
    EXPECT_EQ(*entry(metadata, cc::kHDFMediaMetadataManufacturer), MetadataValue::text("Sony"));
    EXPECT_EQ(*entry(metadata, cc::kHDFMediaMetadataMediaFormat), MetadataValue::text("MXF"));
    EXPECT_EQ(*entry(metadata, cc::kHDFMediaConstantQuillonCorporation), MetadataValue::text(cc::QLBMediaCorporationSony));
    EXPECT_EQ(*entry(metadata, cc::kHDFMediaMetadataTextualStartTimecode), MetadataValue::text("01:00:00:00"));
}

TEST(MXFMetadata, AZeroOrMissingStartTimecodeGivesWayToTheEngines) {
    // The header's text is 00:00:00:00 in every row, so any other text in the merged result must
    // have come from the engine.
    MetadataDictionary mxfMetadata = HDFUtility::emptyMetadataDictionary();
    mxfMetadata[cc::kHDFMediaMetadataTextualStartTimecode] = MetadataValue::text("00:00:00:00");
    MetadataDictionary engine = HDFUtility::emptyMetadataDictionary();
    engine[cc::kHDFMediaMetadataEncodedStartTimecode] = MetadataValue::unsignedInteger(0x01020304);
    MetadataDictionary engineWithText = engine;
    // The semicolon sets this text apart from what the encoded value 0x01020304 gives,
    // 01:02:03:04. It shows that the engine's own text is preferred, and that the encoded value is
    // spelled out when there is none.
    engineWithText[cc::kHDFMediaMetadataTextualStartTimecode] = MetadataValue::text("01:02:03;04");

    struct Row {
        std::uint64_t bcd;
        const MetadataDictionary* engine;
        const char* text;
    };
    // The bcd column is the start read from the header, and it decides whose text wins: 0 and the
    // invalid marker let the engine's start in, while 0x10000000, which is 10:00:00:00, keeps the
    // header's text.
    const std::vector<Row> rows{
        {0, &engine, "01:02:03:04"},  // the real 00:00:00:00 is BCD 0
        {avm::kInvalidBCDTimecode, &engine, "01:02:03:04"},
        {0, &engineWithText, "01:02:03;04"},
        {0x10000000, &engineWithText, "00:00:00:00"},  // a real start stays
    };
    for (const auto& row : rows) {
        const MetadataDictionary merged = mxfUtility().mergeWithEngineMetadata(mxfMetadata, *row.engine, row.bcd);
        EXPECT_EQ(*entry(merged, cc::kHDFMediaMetadataTextualStartTimecode), MetadataValue::text(row.text)) << row.bcd;
        ASSERT_NE(entry(merged, cc::kHDFMediaMetadataEncodedStartTimecode), nullptr);
        // The encoded start is the engine's in each row, even in the last one, where the header's
        // text stays.
        EXPECT_EQ(entry(merged, cc::kHDFMediaMetadataEncodedStartTimecode)->unsignedValue(), 0x01020304u);
    }
    // An engine without an encoded timecode changes nothing.
    const MetadataDictionary kept =
        mxfUtility().mergeWithEngineMetadata(mxfMetadata, HDFUtility::emptyMetadataDictionary(), 0);
    // The engine offers no start to put in its place, so the header's text stays although the
    // start passed in is 0.
    EXPECT_EQ(*entry(kept, cc::kHDFMediaMetadataTextualStartTimecode), MetadataValue::text("00:00:00:00"));
}

TEST(MXFStartTimecode, ADropFrameStartReadsASemicolonBeforeItsFrames) {
    // From the header: the drop-frame flag beside the timecode base marks the start as drop
    // frame at every rate that has one.
    struct HeaderRow {
        std::uint16_t base;
        bool dropFrame;
        std::uint64_t frames;
        const char* text;
    };
    // Drop frame skips labels at the start of a minute: two at base 30, so frame 1800 reads
    // 00:01:00;02, and four at base 60, so frame 3600 reads 00:01:00;04. Base 24 skips none: 86400
    // / 24 is exactly an hour, and the flag changes just the separator.
    const std::vector<HeaderRow> headerRows{
        {30, true, 1800, "00:01:00;02"},
        {60, true, 3600, "00:01:00;04"},
        {24, true, 86400, "01:00:00;00"},
        {30, false, 1800, "00:01:00:00"},
        {24, false, 86400, "01:00:00:00"},
    };
    FormatTestFolder folder;
    for (const auto& row : headerRows) {
        SCOPED_TRACE(std::to_string(row.base) + (row.dropFrame ? " DF" : " NDF"));
        const fs::path file = timecodeHeader(row.base, row.frames, row.dropFrame)
                                  .writeTo(folder.path() / ("df-" + std::to_string(row.base) +
                                                            (row.dropFrame ? "df" : "") + ".mxf"));
        const MetadataDictionary metadata = mxfUtility().metadataDictionaryForFileAtURL(file, noKeys());
        const MetadataValue* text = entry(metadata, cc::kHDFMediaMetadataTextualStartTimecode);
        ASSERT_NE(text, nullptr);
        EXPECT_EQ(*text, MetadataValue::text(row.text));
    }

    // From the engine, when the header has no start: the engine's encoded start comes
    // without a rate, so only the file's drop-frame flag says how its text is written.
    MetadataDictionary engine = HDFUtility::emptyMetadataDictionary();
    engine[cc::kHDFMediaMetadataEncodedStartTimecode] = MetadataValue::unsignedInteger(0x01000002);
    for (const bool dropFrame : {true, false}) {
        MetadataDictionary mxfMetadata = HDFUtility::emptyMetadataDictionary();
        mxfMetadata[cc::kHDFMediaMetadataDropFrame] = MetadataValue::boolean(dropFrame);
        // The start of 0 sends the merge to the engine's encoded value; the flag in the MXF
        // dictionary then picks the separator for the same 0x01000002.
        const MetadataDictionary merged = mxfUtility().mergeWithEngineMetadata(mxfMetadata, engine, 0);
        const MetadataValue* text = entry(merged, cc::kHDFMediaMetadataTextualStartTimecode);
        ASSERT_NE(text, nullptr);
        EXPECT_EQ(*text, MetadataValue::text(dropFrame ? "01:00:00;02" : "01:00:00:02")) << dropFrame;
    }
}

TEST(MXFLocalItems, OnlyRegularFilesAreReadOrRewrittenAndNothingElseBlocks) {
    FormatTestFolder folder;
    const fs::path good = timecodeHeader(25, 0, false).writeTo(folder.path() / "good.mxf");
    const fs::path link = folder.path() / "link.mxf";
    fs::create_symlink(good, link);
    // A plain open of a pipe for reading waits until someone opens it for writing. Nobody does
    // here, so a blocking open would hang the test.
    const fs::path fifo = folder.path() / "fifo.mxf";
    ASSERT_EQ(::mkfifo(fifo.c_str(), 0600), 0);
    fs::create_directory(folder.path() / "folder.mxf");
    struct Row {
        fs::path path;
        const char* readRefusal;    // nullptr: read
        const char* updateRefusal;  // nullptr: rewritten
    };
    // A folder can be opened for reading and is then refused for its kind, but opening it for
    // writing already fails, hence the two different texts. The link is followed: it reads and
    // rewrites good.mxf.
    const std::vector<Row> rows{
        {good, nullptr, nullptr},
        {link, nullptr, nullptr},
        {fifo, "The item is not a regular file", "The item is not a regular file"},
        {folder.path() / "folder.mxf", "The item is not a regular file", "The file cannot be opened for update"},
        {folder.path() / "missing.mxf", "The file cannot be opened", "The file cannot be opened for update"},
    };
    // The base is already 25, so the two rewrites that succeed leave good.mxf with the same bytes,
    // which the comparison at the end relies on.
    const Bytes base = bigEndian(25, 2);
    for (const auto& row : rows) {
        SCOPED_TRACE(row.path.filename().string());
        const auto windows = mxf::readFileWindows(row.path);
        const auto rewrite = mxf::rewriteLocalSetItem(row.path, 0x1502, 2, base);
        // Both calls go through the same checks. error() is asked for only after a failure, hence
        // the null pointer for a call that succeeded; the code and text checks are then skipped.
        for (const auto& [ok, error, refusal] :
             {std::tuple{windows.ok(), windows.ok() ? nullptr : &windows.error(), row.readRefusal},
              std::tuple{rewrite.ok(), rewrite.ok() ? nullptr : &rewrite.error(), row.updateRefusal}}) {
            EXPECT_EQ(ok, refusal == nullptr);
            if (refusal == nullptr || error == nullptr) continue;
            EXPECT_EQ(error->code, static_cast<std::int64_t>(mxf::MXFErrorCode::NotARegularFile));
            EXPECT_EQ(error->description, refusal);
        }
    }
    EXPECT_EQ(mxf::readFileWindows(good)->head, timecodeHeader(25, 0, false).bytes());
}

TEST(MXFRecognition, ThePartitionKeyMustStartWithinTheFirst90Bytes) {
    FormatTestFolder folder;
    // Puts that many zero bytes before the partition pack and the two timecode items, so that the
    // key's place is all that varies.
    const auto fileWithKeyAt = [&](std::size_t at) {
        MxfBytes mxf;
        mxf.raw(Bytes(at, 0x00)).partitionPack().localSet({localItem(0x1502, bigEndian(25, 2)),
                                                            localItem(0x1501, bigEndian(0, 8))});
        return mxf.writeTo(folder.path() / ("key" + std::to_string(at) + ".mxf"));
    };
    // The utility answers through a handler; waitForLevel supplies one and hands back the level,
    // which lets the result be compared directly.
    const auto nodeType = [](const fs::path& file) {
        return mxf::waitForLevel([&](HDFUtility::LevelHandler handler) {
            mxfUtility().discoverFormatNodeTypeOfItemAtURL(file, std::move(handler));
        });
    };
    // Past byte 89 the key is not seen: no node type, and no rewrite either.
    const fs::path late = fileWithKeyAt(90);
    EXPECT_EQ(nodeType(late), 0u);
    const Bytes before = readAll(late);
    EXPECT_FALSE(mxfUtility().updateTimecodeEntryInFile(late, "01:00:00:00").ok());
    EXPECT_EQ(readAll(late), before);
    // At byte 89 it is: the rewrite goes ahead.
    const fs::path early = fileWithKeyAt(89);
    EXPECT_TRUE(mxfUtility().updateTimecodeEntryInFile(early, "00:00:01:00").ok());
    // 00:00:01:00 is 25 frames at base 25; it is stored as that count and read back as 0x00000100.
    EXPECT_EQ(mxfUtility().bcdStartTimecodeForVideoFileAtURL(early), 0x00000100u);

    // What cannot be an MXF file still gets an answer, and that answer is level 0.
    EXPECT_EQ(nodeType(folder.path()), 0u);
    EXPECT_EQ(nodeType(folder.path() / "missing.mxf"), 0u);
    EXPECT_EQ(nodeType(folder.write("empty.mxf", "")), 0u);
    // Without a handler nothing is called and nothing breaks.
    mxfUtility().discoverFormatNodeTypeOfItemAtURL(early, nullptr);
}

TEST(MXFRecognition, AnMXFFileTakesTheEnginesLevelWithTheEssenceBit) {
    FormatTestFolder folder;
    const fs::path file = writeFFmpegMxf(folder.path() / "clip.mxf", {25, 1}, "01:00:00:00", false);
    // The expected level is worked out from the engines at run time, so the test does not depend
    // on what they can read on this machine. The first engine's answer counts if it has a video or
    // audio bit, otherwise the FFmpeg utility's does.
    std::uint64_t expected = mxf::playbackLevel(*HDFAppleAVUtility::sharedInstance(), file);
    if ((expected & (HDFNodeTypeVideo | HDFNodeTypeAudio)) == 0) {
        expected = mxf::playbackLevel(*HDFFFmpegUtility::sharedInstance(), file);
    }
    // The essence bit is added for video alone; an answer with just audio keeps the engine's
    // level.
    if (expected & HDFNodeTypeVideo) expected |= HDFNodeTypeVideoEssence;
    const std::uint64_t level = mxf::playbackLevel(mxfUtility(), file);
    EXPECT_EQ(level, expected);
    // Where the FFmpeg utility reads the file, the answer is a plain video file's.
    if (mxf::playbackLevel(*HDFFFmpegUtility::sharedInstance(), file) & HDFNodeTypeVideo) {
        EXPECT_EQ(level & 0x9u, 0x9u);
    }
}

class MXFRewriteTest : public ::testing::Test {
protected:
    // Every byte but those at [offset, offset + count) is the same, and the size too.
    static std::vector<std::size_t> changedOffsets(const Bytes& a, const Bytes& b) {
        // Lists the offsets where the two differ. Different sizes are reported as a failure, and
        // the loop then stops at the shorter one so as not to read past its end.
        std::vector<std::size_t> changed;
        EXPECT_EQ(a.size(), b.size());
        for (std::size_t i = 0; i < std::min(a.size(), b.size()); ++i) {
            if (a[i] != b[i]) changed.push_back(i);
        }
        return changed;
    }
    FormatTestFolder folder;
};

TEST_F(MXFRewriteTest, ChangesExactlyTheEightBytesOfTheStartTimecode) {
    struct Row {
        testmedia::Rational rate;
        bool dropFrame;
        const char* original;
        const char* updated;
        std::uint64_t frames;
        const char* text;
    };
    // The counts follow from the new text: 10 hours at 25 make 900000, 00:01:00;02 is frame 1800
    // because two labels are skipped, and 23:59:59:23 is the last frame of a day at 24, 86400 * 24
    // - 1 = 2073599.
    const std::vector<Row> rows{
        {{25, 1}, false, "01:00:00:00", "10:00:00:00", 900000, "10:00:00:00"},
        {{30000, 1001}, true, "01:00:00;00", "00:01:00;02", 1800, "00:01:00;02"},
        {{24000, 1001}, false, "00:00:00:00", "23:59:59:23", 2073599, "23:59:59:23"},
    };
    int index = 0;
    for (const auto& row : rows) {
        SCOPED_TRACE(row.updated);
        const fs::path file = writeFFmpegMxf(folder.path() / ("rw" + std::to_string(index++) + ".mxf"), row.rate,
                                             row.original, row.dropFrame);
        const Bytes before = readAll(file);
        // The item is searched for because FFmpeg decides the layout of the header. The span
        // returned points into before, so the difference of the two pointers is the offset in the
        // file.
        const auto valueAt = mxf::localItemValue(Bytes{0x15, 0x01}, Bytes{0x00, 0x08}, before);
        ASSERT_TRUE(valueAt.has_value());
        const std::size_t offset = static_cast<std::size_t>(valueAt->data() - before.data());

        ASSERT_TRUE(mxfUtility().updateTimecodeEntryInFile(file, row.updated).ok());
        const Bytes after = readAll(file);
        // Not all eight bytes have to change: from 90000 to 900000 the low half goes from 00 01 5F
        // 90 to 00 0D BB A0, so three do. The loop therefore just bounds the changes, and the
        // whole value is compared separately.
        for (std::size_t changed : changedOffsets(before, after)) {
            EXPECT_GE(changed, offset);
            EXPECT_LT(changed, offset + 8);
        }
        EXPECT_EQ(Bytes(after.begin() + static_cast<std::ptrdiff_t>(offset),
                        after.begin() + static_cast<std::ptrdiff_t>(offset + 8)),
                  bigEndian(row.frames, 8));
        // Reading back through the utility shows that the new count, with the rate and flag
        // already in the file, gives the text asked for.
        const MetadataDictionary metadata = mxfUtility().metadataDictionaryForFileAtURL(file, noKeys());
        EXPECT_EQ(*entry(metadata, cc::kHDFMediaMetadataTextualStartTimecode), MetadataValue::text(row.text));
    }
}

TEST_F(MXFRewriteTest, LeavesTheFileUntouchedWhenAnyCheckFails) {
    const fs::path ffmpeg = writeFFmpegMxf(folder.path() / "ok.mxf", {25, 1}, "01:00:00:00", false);
    Bytes noKey = readAll(ffmpeg);
    noKey[0] = 0x07;  // no partition-pack key in the first 100 bytes any more

    // The pattern first appears inside a fill item's value: a chance match, not an item.
    MxfBytes chance;
    // The search stops at the copy in the fill value, while the walk passes over that packet,
    // whose key is not a local set's, and finds the real item. The two offsets disagree, and that
    // is what refuses the write.
    chance.partitionPack().fill(localItem(0x1501, bigEndian(7, 8))).localSet(
        {localItem(0x1502, bigEndian(25, 2)), localItem(0x1501, bigEndian(0, 8))});
    // A BER length of 9 bytes before the item: the header does not parse.
    MxfBytes longBer;
    // 0x89 announces nine length bytes. They spell 4, yet the walk refuses the form itself and
    // does not reach the set behind it.
    longBer.partitionPack()
        .packet({0x06, 0x0E, 0x2B, 0x34, 0x01, 0x01, 0x01, 0x02, 0x03, 0x01, 0x02, 0x10, 0x01, 0x00, 0x00, 0x00}, {},
                Bytes{0x89, 0, 0, 0, 0, 0, 0, 0, 0, 4})
        .localSet({localItem(0x1502, bigEndian(25, 2)), localItem(0x1501, bigEndian(0, 8))});
    // A packet whose length runs past the end of the file.
    MxfBytes pastEnd;
    // 0x84 announces four length bytes, here 0x7FFFFFFF or 2147483647, far more than the file
    // holds.
    pastEnd.partitionPack()
        .packet({0x06, 0x0E, 0x2B, 0x34, 0x01, 0x01, 0x01, 0x02, 0x03, 0x01, 0x02, 0x10, 0x01, 0x00, 0x00, 0x00}, {},
                Bytes{0x84, 0x7F, 0xFF, 0xFF, 0xFF})
        .localSet({localItem(0x1502, bigEndian(25, 2)), localItem(0x1501, bigEndian(0, 8))});
    // The item only beyond the first megabyte (the rewrite never looks at the tail).
    MxfBytes farItem;
    // The base comes before the filler and the start item after it, past the 1,000,000 bytes that
    // the rewrite reads, so the item is not found.
    farItem.partitionPack().localSet({localItem(0x1502, bigEndian(25, 2))}).fill(1'100'000).localSet(
        {localItem(0x1501, bigEndian(0, 8))});

    struct Row {
        const char* name;
        Bytes bytes;
        const char* timecode;
    };
    // nobase.mxf has a start item but no rate for turning the text into frames; nostart.mxf has
    // the rate but no item to write to. The last three rows pair a good file with unusable text: a
    // missing field, a frame number above 24, and nothing at all.
    const std::vector<Row> rows{
        {"nokey.mxf", noKey, "02:00:00:00"},
        {"nobase.mxf", MxfBytes().partitionPack().localSet({localItem(0x1501, bigEndian(0, 8))}).bytes(), "02:00:00:00"},
        {"nostart.mxf", MxfBytes().partitionPack().localSet({localItem(0x1502, bigEndian(25, 2))}).bytes(),
         "02:00:00:00"},
        {"chance.mxf", chance.bytes(), "02:00:00:00"},
        {"longber.mxf", longBer.bytes(), "02:00:00:00"},
        {"pastend.mxf", pastEnd.bytes(), "02:00:00:00"},
        {"far.mxf", farItem.bytes(), "02:00:00:00"},
        {"badtext.mxf", readAll(ffmpeg), "02:00:00"},
        {"badframes.mxf", readAll(ffmpeg), "02:00:00:25"},  // no frame 25 at 25 fps
        {"notext.mxf", readAll(ffmpeg), ""},
    };
    for (const auto& row : rows) {
        const fs::path file = folder.path() / row.name;
        writeAll(file, row.bytes);
        const auto result = mxfUtility().updateTimecodeEntryInFile(file, row.timecode);
        EXPECT_FALSE(result.ok()) << row.name;
        // A refusal is not enough: the file must also be byte for byte what was written above,
        // whichever check stopped the rewrite.
        EXPECT_EQ(readAll(file), row.bytes) << row.name;
    }
    // What is no regular file is refused without being opened for writing.
    EXPECT_FALSE(mxfUtility().updateTimecodeEntryInFile(folder.path(), "01:00:00:00").ok());
    EXPECT_FALSE(mxfUtility().updateTimecodeEntryInFile(folder.path() / "missing.mxf", "01:00:00:00").ok());
    const fs::path fifo = folder.path() / "pipe.mxf";
    ASSERT_EQ(::mkfifo(fifo.c_str(), 0600), 0);
    // Neither the rewrite nor the read may wait for a writer on the pipe; both have to come back
    // with a refusal.
    EXPECT_FALSE(mxfUtility().updateTimecodeEntryInFile(fifo, "01:00:00:00").ok());
    EXPECT_EQ(mxfUtility().bcdStartTimecodeForVideoFileAtURL(fifo), avm::kInvalidBCDTimecode);
    // A value of another length than the item's is never written.
    const Bytes original = readAll(ffmpeg);
    // Writing seven bytes over an item of eight would leave the old lowest byte in place and mix
    // two counts into one number.
    EXPECT_FALSE(mxfUtility()
                     .updateValueForHexKeySet(keys(cc::kHDFMediaMetadataTextualStartTimecode), ffmpeg, Bytes(7, 0))
                     .ok());
    EXPECT_EQ(readAll(ffmpeg), original);
}

// A write that truly fails, even for root: the rewrite runs in a child process whose file
// size limit lies at or inside the start timecode's 8 bytes, so pwrite stops there with
// EFBIG (SIGXFSZ ignored). At the item's offset nothing is written; three bytes in, the
// first write lands partly and the old bytes must be put back.
TEST_F(MXFRewriteTest, LeavesTheFileUntouchedWhenTheWriteFailsMidway) {
    // How many of the eight bytes fit below the limit. The count goes from 00 01 5F 90 to 00 0D BB
    // A0 in its low half, so the first five bytes are equal. With 7, the changed sixth and seventh
    // bytes land before the failure, and a missing restore would show in the final comparison.
    for (std::size_t into : {0u, 3u, 7u}) {
        SCOPED_TRACE(into);
        const fs::path file =
            writeFFmpegMxf(folder.path() / ("efbig" + std::to_string(into) + ".mxf"), {25, 1}, "01:00:00:00", false);
        const Bytes before = readAll(file);
        const auto valueAt = mxf::localItemValue(Bytes{0x15, 0x01}, Bytes{0x00, 0x08}, before);
        ASSERT_TRUE(valueAt.has_value());
        // The limit is an offset in the file, which is already longer than that. Bytes below it
        // can still be written, which is why putting the old ones back works under the same limit.
        const auto limit = static_cast<rlim_t>(valueAt->data() - before.data()) + into;

        // The limit holds for a whole process, and a lowered hard limit cannot be raised again
        // without privilege. So a child takes it, and the test process goes on without one.
        const pid_t child = ::fork();
        ASSERT_GE(child, 0);
        if (child == 0) {
            ::signal(SIGXFSZ, SIG_IGN);
            const struct rlimit fileSize {limit, limit};
            // _exit ends the child at once without running destructors, so the fixture is not torn
            // down a second time here. The exit codes carry the outcome to the parent.
            if (::setrlimit(RLIMIT_FSIZE, &fileSize) != 0) ::_exit(3);
            const auto result = mxfUtility().updateTimecodeEntryInFile(file, "10:00:00:00");
            if (result.ok()) ::_exit(1);
            ::_exit(result.error().code == static_cast<std::int64_t>(mxf::MXFErrorCode::WriteFailed) ? 0 : 2);
        }
        int status = 0;
        ASSERT_EQ(::waitpid(child, &status, 0), child);
        // A child killed by a signal has no exit code; the test stops here before one is read from
        // its status.
        ASSERT_TRUE(WIFEXITED(status)) << status;
        EXPECT_EQ(WEXITSTATUS(status), 0) << "1: written past the limit, 2: another error, 3: no limit";
        EXPECT_EQ(readAll(file), before);
    }
}

TEST(MXFLocalSetWalk, BadLengthsEndTheWalkWithoutReadingPastTheBytes) {
    const Bytes good = timecodeHeader(25, 0, false).bytes();
    const auto offset = mxf::localSetItemValueOffset(good, good.size(), 0x1501, 8);
    ASSERT_TRUE(offset.has_value());
    // The four bytes before the offset must be the tag and length, which shows that it points at
    // the value and not at the item's start.
    EXPECT_EQ(Bytes(good.begin() + static_cast<std::ptrdiff_t>(*offset - 4),
                    good.begin() + static_cast<std::ptrdiff_t>(*offset)),
              (Bytes{0x15, 0x01, 0x00, 0x08}));
    // Every truncation of a good header, and a file size smaller than the packets claim.
    for (std::size_t size = 0; size < good.size(); ++size) {
        const std::span<const std::uint8_t> cut(good.data(), size);
        const auto found = mxf::localSetItemValueOffset(cut, size, 0x1501, 8);
        // Whether a cut header still gives the item is left open; what counts is that an offset,
        // when there is one, leaves room for all eight value bytes.
        if (found) {
            EXPECT_LE(*found + 8, size);
        }
    }
    // The bytes are whole but the file is said to be 40 long: the walk meets a packet that ends
    // past that and gives up, although head holds more.
    EXPECT_FALSE(mxf::localSetItemValueOffset(good, 40, 0x1501, 8).has_value());
    // Indefinite and over-long BER forms.
    for (std::uint8_t ber : {std::uint8_t{0x80}, std::uint8_t{0x89}, std::uint8_t{0xFF}}) {
        // The set key, the item and the trailing 12, which is the item's 4 + 8 bytes, are all in
        // order, so the length form is what makes the walk fail. 0x80 is the indefinite form; 0x89
        // and 0xFF announce 9 and 127 length bytes, more than the 8 allowed.
        MxfBytes bad;
        bad.partitionPack().packet({0x06, 0x0E, 0x2B, 0x34, 0x02, 0x53, 0x01, 0x01, 0x0D, 0x01, 0x01, 0x01, 0x01, 0x01,
                                    0x14, 0x00},
                                   localItem(0x1501, bigEndian(0, 8)), Bytes{ber, 0, 0, 0, 0, 0, 0, 0, 0, 12});
        EXPECT_FALSE(mxf::localSetItemValueOffset(bad.bytes(), bad.size(), 0x1501, 8).has_value()) << int(ber);
    }
}

}  // namespace
}  // namespace mediorb::formats_tests
