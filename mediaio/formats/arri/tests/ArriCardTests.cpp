// ARRI card utilities: Alexa movies merged by the tail of their names, the start
// timecode of an ARRI movie from the index.xml of its folder (in either case of the
// name, malformed, huge), and the maker's metadata of the three.

#include <algorithm>
#include <filesystem>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "formats/arri/HDFARRIAlexaUtility.hpp"
#include "formats/arri/HDFARRIUDFUtility.hpp"
#include "formats/arri/HDFArriVideoFileUtility.hpp"
#include "formats/base/tests/FormatTestFolder.hpp"
#include "formats/mxf/EngineLevelWait.hpp"
#include "formats/sony/tests/SonyCardFixtures.hpp"
#include "outside/Crossconst/MakerValues.hpp"
#include "outside/Crossconst/MetadataKeys.hpp"
#include "outside/QuillonAVMediaFoundation/AVMTimeCode.hpp"

namespace mediorb::formats_tests {
namespace {

namespace fs = std::filesystem;
namespace cc = outside::Crossconst;
namespace avm = outside::QuillonAVMediaFoundation;

// Builds an index with two clips. The first, OTHER, is a decoy: a reader that took the first
// timecode of the document would return 05:00:00:00 instead of the requested clip's value. The
// second wraps its timecode in a meta element, so the tests also need the search to go deeper than
// the direct children of the clip.
std::string indexXml(const std::string& clip, const std::string& timecode) {
    return "<?xml version=\"1.0\"?>\n<index>\n  <clip id=\"OTHER\"><timecode><string>05:00:00:00</string></timecode></clip>\n"
           "  <clip id=\"" + clip + "\">\n    <meta><timecode>\n      <string>" + timecode +
           "</string>\n    </timecode></meta>\n  </clip>\n</index>\n";
}

// Checks the grouping against near misses, with the names in upper and in lower case. Files a and
// b share the tail _130101_R1AB.mov, and each other entry breaks one condition of the lookup.
TEST(ArriAlexaCards, MoviesOfOneRecordingShareTheirNameTail) {
    for (CardCase cardCase : {CardCase::upper, CardCase::lower}) {
        FormatTestFolder folder;
        const fs::path a = folder.write(cardName("A001C001_130101_R1AB.mov", cardCase));
        const fs::path b = folder.write(cardName("A002C001_130101_R1AB.mov", cardCase));
        // The date part differs, so the tail _130102_R1AB.mov matches this file alone, and one
        // match is reported as no volumes.
        const fs::path other = folder.write(cardName("A003C001_130102_R1AB.mov", cardCase));
        // A name without an underscore has no tail to compare and is turned away before the folder
        // is listed.
        const fs::path single = folder.write(cardName("A001C001.mov", cardCase));
        // The name carries the same tail as a and b, so it is the file check that has to keep it
        // out of the volumes.
        fs::create_directory(folder.path() / cardName("B001C001_130101_R1AB.mov", cardCase));  // a folder
        const auto& alexa = *HDFARRIAlexaUtility::sharedInstance();
        auto volumes = alexa.orderedVolumeURLsForVideoFile(b);
        // Volumes come back in listing order, which the file system decides, so they are sorted
        // before comparing.
        std::sort(volumes.begin(), volumes.end());
        EXPECT_EQ(volumes, (std::vector<fs::path>{a, b}));
        EXPECT_TRUE(alexa.orderedVolumeURLsForVideoFile(other).empty());
        EXPECT_TRUE(alexa.orderedVolumeURLsForVideoFile(single).empty());
        // The tail would fit but for the extension; anything other than mov is turned away first.
        const fs::path mxf = folder.write(cardName("A001C001_130101_R1AB.mxf", cardCase));
        EXPECT_TRUE(alexa.orderedVolumeURLsForVideoFile(mxf).empty());
        // The ARRI utilities claim no file.
        EXPECT_EQ(mxf::playbackLevel(alexa, a), 0u);
        EXPECT_EQ(mxf::playbackLevel(*HDFArriVideoFileUtility::sharedInstance(), a), 0u);
    }
}

// Runs the whole path from movie to BCD value for good, misformed and missing timecodes. Each
// failing row must give the invalid value rather than a partial reading.
TEST(ArriVideoFiles, StartTimecodeFromIndexXml) {
    struct Row {
        const char* indexName;
        std::string contents;
        std::uint64_t bcd;
    };
    // BCD holds two decimal digits per byte, hours first, so 01:02:03:04 reads as 0x01020304. The
    // second row shows that a semicolon before the frames is accepted and leaves no trace in the
    // value. The eighth row has the string directly in the clip, without a timecode element, and
    // must not be picked up.
    const std::vector<Row> rows{
        {"index.xml", indexXml("A001C001_130101_R1AB", "01:02:03:04"), 0x01020304},
        {"INDEX.XML", indexXml("A001C001_130101_R1AB", "10:00:00;02"), 0x10000002},  // any case of the name
        {"index.xml", indexXml("A001C001_130101_R1AB", "1:02:03:04"), avm::kInvalidBCDTimecode},
        {"index.xml", indexXml("A001C001_130101_R1AB", "99:00:00:00"), avm::kInvalidBCDTimecode},
        {"index.xml", indexXml("A001C001_130101_R1AB", ""), avm::kInvalidBCDTimecode},
        {"index.xml", indexXml("A002C001_130101_R1AB", "01:02:03:04"), avm::kInvalidBCDTimecode},  // other clip
        {"index.xml", "<index><clip id=\"A001C001_130101_R1AB\"><timecode><string>01:02:03:04", avm::kInvalidBCDTimecode},
        {"index.xml", "<index><clip id=\"A001C001_130101_R1AB\"><string>01:02:03:04</string></clip></index>",
         avm::kInvalidBCDTimecode},
        {"index.xml", "not xml at all", avm::kInvalidBCDTimecode},
    };
    int index = 0;
    for (const auto& row : rows) {
        // A new folder per row keeps index.xml and INDEX.XML from lying side by side, where the
        // lookup could meet the index of an earlier row.
        FormatTestFolder folder;
        const fs::path movie = folder.write("A001C001_130101_R1AB.mov");
        folder.write(row.indexName, row.contents);
        EXPECT_EQ(HDFArriVideoFileUtility::sharedInstance()->bcdStartTimecodeForVideoFileAtURL(movie), row.bcd)
            << index++;
    }
    // Without an index beside the movie, the lookup gives no path and the timecode is invalid.
    FormatTestFolder folder;
    const fs::path movie = folder.write("A001C001_130101_R1AB.mov");
    EXPECT_FALSE(HDFArriVideoFileUtility::sharedInstance()->metadataFileCorrespondingToVideoFile(movie).has_value());
    EXPECT_EQ(HDFArriVideoFileUtility::sharedInstance()->bcdStartTimecodeForVideoFileAtURL(movie),
              avm::kInvalidBCDTimecode);
    // A folder named index.xml is no index file.
    fs::create_directory(folder.path() / "index.xml");
    EXPECT_FALSE(HDFArriVideoFileUtility::sharedInstance()->metadataFileCorrespondingToVideoFile(movie).has_value());
}

// Places the wanted clip behind a million others, so a reader that stopped early would miss it.
TEST(ArriVideoFiles, HugeIndexXmlIsReadToTheEnd) {
    FormatTestFolder folder;
    const fs::path movie = folder.write("A001C001.mov");
    std::string xml = "<index>";
    xml.reserve(20'000'000);
    // Each filler element is 14 characters long, which makes about 14 million in all; the reserve
    // above covers this without regrowing the string.
    for (int i = 0; i < 1'000'000; ++i) xml += "<clip id=\"X\"/>";
    xml += "<clip id=\"A001C001\"><timecode><string>00:00:10:00</string></timecode></clip></index>";
    folder.write("index.xml", xml);
    // Ten seconds land in the third byte, giving 0x00001000.
    EXPECT_EQ(HDFArriVideoFileUtility::sharedInstance()->bcdStartTimecodeForVideoFileAtURL(movie), 0x00001000u);
}

// Checks that the three utilities differ in the format label and agree on the maker entries.
TEST(ArriCards, MetadataOfTheThreeUtilities) {
    FormatTestFolder folder;
    const fs::path movie = folder.write("A001C001_130101_R1AB.mov");
    struct Row {
        const HDFUtility* utility;
        const char* format;
    };
    // The rows keep raw pointers, so they rely on the shared instances living on after the
    // temporary shared_ptr objects are gone.
    const std::vector<Row> rows{{HDFARRIAlexaUtility::sharedInstance().get(), "Alexa"},
                                {HDFARRIUDFUtility::sharedInstance().get(), "UDF"},
                                {HDFArriVideoFileUtility::sharedInstance().get(), "QuickTime"}};
    for (const auto& row : rows) {
        // The key list is empty, yet the labels must be there, because they are written regardless
        // of the keys requested.
        const auto metadata = row.utility->metadataDictionaryForFileAtURL(movie, {});
        EXPECT_EQ(*metadataEntry(metadata, cc::kHDFMediaMetadataMediaFormat), MetadataValue::text(row.format));
        EXPECT_EQ(*metadataEntry(metadata, cc::kHDFMediaMetadataManufacturer), MetadataValue::text("ARRI"));
        EXPECT_EQ(*metadataEntry(metadata, cc::kHDFMediaConstantQuillonCorporation),
                  MetadataValue::text(cc::QLBMediaCorporationArri));
        // The shared labelling writes no file container, so that entry must stay absent for this
        // movie.
        EXPECT_EQ(metadataEntry(metadata, cc::kHDFMediaConstantQuillonFileContainer), nullptr);
    }
}

}  // namespace
}  // namespace mediorb::formats_tests
