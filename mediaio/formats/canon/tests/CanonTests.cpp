// Canon cards: the MXF header matrix of the Cinema EOS and XF utilities, XF merge and span
// partners, the clip XML items (values as the camera wrote them), and EOS movie folders,
// on cards in upper and lower case.

#include <algorithm>
#include <filesystem>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "formats/avchd/HDFCardPaths.hpp"
#include "formats/canon/HDFCanonCardRules.hpp"
#include "formats/canon/HDFCanonEOSCinemaUtility.hpp"
#include "formats/canon/HDFCanonEOSConsumerUtility.hpp"
#include "formats/canon/HDFCanonXFUtility.hpp"
#include "formats/canon/tests/CanonCardBuilder.hpp"
#include "formats/engines/HDFAppleAVUtility.hpp"
#include "outside/Crossconst/MetadataKeys.hpp"

namespace mediorb {
namespace {

namespace fs = std::filesystem;
namespace cc = outside::Crossconst;
using formats_tests::FormatTestFolder;

// The result is captured by reference in locals, so the utility has to call its handler before it
// returns. The start value 0xDEAD matches no level these tests expect, so a handler that is not
// called fails the level check as well as the count.
std::uint64_t levelOf(const HDFUtility& utility, const fs::path& url) {
    std::uint64_t level = 0xDEAD;
    int calls = 0;
    utility.determineMediaPlaybackLevelOfItemAtURL(url, [&](std::uint64_t l) {
        level = l;
        ++calls;
    });
    EXPECT_EQ(calls, 1) << url;
    return level;
}

// Drops the folders, which differ for each temporary card, and upper-cases the file names, so that
// answers from a lower-case card can be compared with those from an upper-case one.
std::vector<std::string> names(const std::vector<fs::path>& paths) {
    std::vector<std::string> result;
    for (const auto& path : paths) result.push_back(card::upperASCII(path.filename().string()));
    return result;
}

// Holds the awkward inputs on purpose: blanks around the firmware version, a comma inside the
// place name and an Altitude element with nothing in it. The tests expect the first two unchanged
// and no entry for the third.
const std::string kClipXML =
    "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n<ClipInfo>\n"
    "<Device><Manufacturer>Canon</Manufacturer><ModelName>XF305</ModelName><SerialNo>012345</SerialNo>"
    "<FirmVersion> 1.0.2.1 </FirmVersion></Device>\n"
    "<Lens>E PZ 18-110 F4 G OSS</Lens>\n"
    "<Location><PlaceName>Lake Geneva, west shore</PlaceName><Altitude></Altitude><Latitude>46.2</Latitude>"
    "</Location>\n</ClipInfo>\n";

// Each row is written as a real MXF file and put to both utilities, so a row shows which one
// claims the file and that the other leaves it alone.
TEST(CanonCards, TheMXFHeaderMatrix) {
    struct Case {
        std::string company;
        std::string product;
        std::string extension;
        // Sound sets one bit of the level: a matching file with no audio track is expected at
        // 0x89, one with audio at 0x89 | 0x2 = 0x8B.
        int audioTracks;
        std::uint64_t eosCinema;
        std::uint64_t xf;
    };
    // "Canon Inc." shows that the company need not be exactly "CANON". The Sony row fails on the
    // company although its product fits, and the last row has the company but no fitting product.
    const std::vector<Case> cases{
        {"CANON", "EOS C300 Mark II", "MXF", 4, 0x8B, 0},
        {"CANON", "XF305", "MXF", 4, 0, 0x8B},
        {"Canon Inc.", "EOS C500", "mxf", 0, 0x89, 0},
        {"canon", "eos c70", "MOV", 1, 0, 0},   // Cinema EOS files are ".mxf" only
        {"CANON", "XF605", "MOV", 1, 0, 0x8B},  // XF keeps no extension rule
        {"Sony", "EOS", "MXF", 1, 0, 0},
        {"", "XF305", "MXF", 1, 0, 0},          // FFmpeg's own company name
        {"CANON", "", "MXF", 1, 0, 0},
    };
    FormatTestFolder folder;
    int n = 0;
    for (const auto& c : cases) {
        // The running number gives each case a file of its own, so rows with the same extension do
        // not overwrite each other.
        const fs::path file = folder.path() / ("clip" + std::to_string(n++) + "." + c.extension);
        ASSERT_TRUE(formats_tests::writeCanonMXF(file, c.company, c.product, c.audioTracks));
        const std::string label = c.company + " / " + c.product + " / " + c.extension;
        EXPECT_EQ(levelOf(*HDFCanonEOSCinemaUtility::sharedInstance(), file), c.eosCinema) << label;
        EXPECT_EQ(levelOf(*HDFCanonXFUtility::sharedInstance(), file), c.xf) << label;
    }
    // Not an MXF file, a folder, nothing there.
    const fs::path text = folder.write("notes.MXF", "CANON XF305");
    // The text file has the right extension and even the words "CANON XF305", but no MXF header.
    // All three items must still get exactly one answer, which levelOf checks, and that answer is
    // 0.
    for (const fs::path& item : {text, folder.path(), folder.path() / "missing.MXF"}) {
        EXPECT_EQ(levelOf(*HDFCanonXFUtility::sharedInstance(), item), 0u) << item;
        EXPECT_EQ(levelOf(*HDFCanonEOSCinemaUtility::sharedInstance(), item), 0u) << item;
    }
}

// Runs the same checks on an upper-case and a lower-case card and collects the answers of each
// round, which must be equal at the end.
TEST(CanonCards, XFPartnersSpansAndClipXMLInUpperAndLowerCase) {
    std::vector<std::vector<std::string>> answers;
    for (bool lower : {false, true}) {
        FormatTestFolder folder;
        const auto card = formats_tests::makeCanonXf(folder.path(), lower, "XF305", kClipXML);
        const auto& xf = *HDFCanonXFUtility::sharedInstance();
        const auto& eos = *HDFCanonEOSCinemaUtility::sharedInstance();
        // The card lists AA000101, AA000102 and AA000201 in that order: index 0 has a partner in
        // its clip folder, index 2 is alone in its own.
        const fs::path& first = card.clipFiles[0];
        const fs::path& lone = card.clipFiles[2];

        EXPECT_EQ(levelOf(xf, first), 0x8Bu);  // one video track and one audio track: 0x89 | 0x2
        auto merge = names(xf.orderedVolumeURLsForVideoFile(first));
        // Directory listings come in no fixed order, so the names are sorted before they are
        // compared.
        std::sort(merge.begin(), merge.end());
        EXPECT_EQ(merge, (std::vector<std::string>{"AA000101.MXF", "AA000102.MXF", "AA000201.MXF"}));
        // Compared without sorting: both utilities must return the same paths in the same order.
        EXPECT_EQ(eos.orderedVolumeURLsForVideoFile(first), xf.orderedVolumeURLsForVideoFile(first));
        auto span = names(xf.orderedSpanURLsForVideoFile(first));
        std::sort(span.begin(), span.end());
        EXPECT_EQ(span, (std::vector<std::string>{"AA000101.MXF", "AA000102.MXF"}));
        // A clip of one file has no span, and the answer is an empty list rather than a list
        // holding the file itself.
        EXPECT_TRUE(xf.orderedSpanURLsForVideoFile(lone).empty());
        // A file beside a spanned clip's parts but of no clip is no part of the span.
        const fs::path stray = first.parent_path() / (lower ? "bb000101.mxf" : "BB000101.MXF");
        // As a copy of the first part, the stray has the same Canon header. Its name, which does
        // not carry the folder's AA0001, is all that keeps it out of the span.
        fs::copy_file(first, stray);
        EXPECT_TRUE(xf.orderedSpanURLsForVideoFile(stray).empty());
        // Removed again so that the sidecar checks below see the card as it was built.
        fs::remove(stray);

        const auto xml = xf.metadataFileCorrespondingToVideoFile(first);
        ASSERT_TRUE(xml);
        // The clip folder also holds a BMP, so the XML has to be picked by its extension and not
        // by being the first other file.
        EXPECT_EQ(*xml, card.clipXML);
        // The video's own path holds the clip folder's name too, so it would count as its own
        // sidecar if it were not left out.
        for (const auto& sidecar : xf.sidecarURLsForMediaFile(first)) EXPECT_NE(sidecar, first);
        EXPECT_FALSE(xf.metadataFileCorrespondingToVideoFile(lone));

        const auto metadata = xf.metadataDictionaryForFileAtURL(first, HDFUtility::allMetadataKeys());
        const auto text = [&](const char* key) {
            const MetadataValue* value = metadataEntry(metadata, key);
            return value && value->textValue() ? *value->textValue() : std::string("<none>");
        };
        EXPECT_EQ(text(cc::kHDFMediaMetadataMediaFormat), "XF");
        EXPECT_EQ(text(cc::kHDFMediaMetadataManufacturer), "Canon");
        EXPECT_EQ(text(cc::kHDFMediaMetadataCameraLensModel), "E PZ 18-110 F4 G OSS");
        EXPECT_EQ(text(cc::kHDFMediaMetadataCameraFirmwareVersion), " 1.0.2.1 ");
        EXPECT_EQ(text(cc::kHDFMediaMetadataLocation), "Lake Geneva, west shore");
        EXPECT_EQ(text(cc::kHDFMediaMetadataAltitude), "<none>");  // nothing between the tags
        answers.push_back(merge);
        answers.back().insert(answers.back().end(), span.begin(), span.end());
        answers.back().push_back(text(cc::kHDFMediaMetadataCameraLensModel));
    }
    // Index 0 comes from the upper-case card and index 1 from the lower-case one. Both hold the
    // merge names, the span names and the lens text.
    EXPECT_EQ(answers[0], answers[1]);
}

TEST(CanonCards, ClipXMLItemsKeepTheirTextAndStopAtAMisplacedClosingTag) {
    // The closing SerialNo tag stands before the opening one. That costs the serial number and
    // also ends the reading, so the FirmVersion element behind it is not reported although it is
    // complete.
    const auto items = canon::clipXMLItems("<ModelName>EOS C300 Mark II</ModelName><Lens>  CN-E 18-80 T4.4  </Lens>"
                                           "</SerialNo>xx<SerialNo>123<FirmVersion>1</FirmVersion>");
    const auto text = [&](const char* key) {
        const MetadataValue* value = metadataEntry(items, key);
        return value && value->textValue() ? *value->textValue() : std::string("<none>");
    };
    EXPECT_EQ(text(cc::kHDFMediaMetadataCameraModel), "EOS C300 Mark II");
    EXPECT_EQ(text(cc::kHDFMediaMetadataCameraLensModel), "  CN-E 18-80 T4.4  ");
    EXPECT_EQ(text(cc::kHDFMediaMetadataCameraSerialNumber), "<none>");
    EXPECT_EQ(text(cc::kHDFMediaMetadataCameraFirmwareVersion), "<none>");  // the reading stopped
    // An empty element gives no entry, and a tag cut off by the end of the text must be passed
    // over without reading further.
    EXPECT_TRUE(canon::clipXMLItems("<Lens></Lens><ModelName").empty());
    // XML that is not well formed or very large is read the same way, as text.
    std::string large;
    // A million "<Lens/>" of 7 bytes put about 7 MB in front of the one element that has text,
    // which must still be found.
    for (int i = 0; i < 1'000'000; ++i) large += "<Lens/>";
    large += "<Lens>last</Lens>";
    const auto fromLarge = canon::clipXMLItems(large);
    ASSERT_TRUE(metadataEntry(fromLarge, cc::kHDFMediaMetadataCameraLensModel));
    EXPECT_EQ(*metadataEntry(fromLarge, cc::kHDFMediaMetadataCameraLensModel)->textValue(), "last");
}

// The folder name decides here: 100EOS5D counts and 100CANON does not, in either case. The THM
// file beside the movies is not counted, so two partners remain.
TEST(CanonCards, EOSMovieFolders) {
    for (bool lower : {false, true}) {
        FormatTestFolder folder;
        const fs::path eos = folder.write(formats_tests::canonName("DCIM/100EOS5D/MVI_0001.MOV", lower));
        folder.write(formats_tests::canonName("DCIM/100EOS5D/MVI_0002.MOV", lower));
        folder.write(formats_tests::canonName("DCIM/100EOS5D/MVI_0002.THM", lower));
        const fs::path other = folder.write(formats_tests::canonName("DCIM/100CANON/MVI_0003.MOV", lower));
        const auto& consumer = *HDFCanonEOSConsumerUtility::sharedInstance();
        EXPECT_EQ(consumer.orderedVolumeURLsForVideoFile(eos).size(), 2u);
        EXPECT_TRUE(consumer.orderedSpanURLsForVideoFile(eos).empty());
        EXPECT_TRUE(consumer.orderedVolumeURLsForVideoFile(other).empty());
        EXPECT_EQ(levelOf(consumer, other), 0u);
        EXPECT_EQ(levelOf(consumer, folder.path() / "DCIM"), 0u);
        EXPECT_EQ(consumer.volumeRootsList(), (std::vector<std::string>{"/DCIM/", "EOS"}));
    }
    // A real movie in an EOS folder gets the card-clip level the AVFoundation layer allows.
    FormatTestFolder folder;
    const fs::path movie = folder.path() / "DCIM/100EOS5D/MVI_0001.MOV";
    fs::create_directories(movie.parent_path());
    testmedia::QuickTimeOptions options;
    ASSERT_TRUE(testmedia::writeQuickTimeMovie(movie, options));
    std::uint64_t avLevel = 0;
    // Reading avLevel right after the call is sound because this utility waits for the tracks and
    // answers before it returns.
    HDFAppleAVUtility::sharedInstance()->determineMediaPlaybackLevelOfItemAtURL(movie,
                                                                                [&](std::uint64_t l) { avLevel = l; });
    if (!(avLevel & HDFNodeTypeVideo)) GTEST_SKIP() << "the AVFoundation utility does not read movies here yet";
    // The sound bit is taken over from the AVFoundation answer: with 0x2 set there the level is
    // 0x8B, without it 0x89.
    EXPECT_EQ(levelOf(*HDFCanonEOSConsumerUtility::sharedInstance(), movie), 0x89u | (avLevel & 0x2u));
}

// AA0003 points back to the folder it lies in, so following it would find the same clips again at
// every depth. AA0004 points to itself and cannot be resolved. The count must stay at the card's
// three files.
TEST(CanonCards, ClipFoldersThatAreLinkLoopsAreNotEntered) {
    FormatTestFolder folder;
    const auto card = formats_tests::makeCanonXf(folder.path(), false, "XF305", kClipXML);
    const fs::path clips = card.clipFiles[0].parent_path().parent_path();
    fs::create_directory_symlink(".", clips / "AA0003");
    fs::create_directory_symlink("AA0004", clips / "AA0004");
    EXPECT_EQ(HDFCanonXFUtility::sharedInstance()->orderedVolumeURLsForVideoFile(card.clipFiles[0]).size(), 3u);
    EXPECT_FALSE(HDFCanonXFUtility::sharedInstance()->sidecarURLsForMediaFile(card.clipFiles[0]).empty());
}

}  // namespace
}  // namespace mediorb
