// Sony XDCAM HD, XAVC and XDCAM EX cards in upper and in lower case: which files are
// card clips or sub clips, which are merged and which continue one recording, and what
// the clip XML gives (start timecode with its LTC flag, camera, lens, location).

#include <unistd.h>

#include <algorithm>
#include <filesystem>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "formats/base/tests/FormatTestFolder.hpp"
#include "formats/mxf/EngineLevelWait.hpp"
#include "formats/mxf/HDFMXFUtility.hpp"
#include "formats/engines/HDFFFmpegUtility.hpp"
#include "formats/sony/HDFSonyXAVCMXFUtility.hpp"
#include "formats/sony/HDFSonyXDCAMExUtility.hpp"
#include "formats/sony/HDFSonyXDCAMHDUtility.hpp"
#include "formats/sony/HDFSonyXDCAMUtility.hpp"
#include "formats/sony/SonyClipXml.hpp"
#include "formats/sony/tests/SonyCardFixtures.hpp"
#include "outside/Crossconst/MakerValues.hpp"
#include "outside/Crossconst/MetadataKeys.hpp"
#include "outside/QuillonAVMediaFoundation/AVMTimeCode.hpp"

namespace mediorb::formats_tests {
namespace {

namespace fs = std::filesystem;
namespace cc = outside::Crossconst;
namespace avm = outside::QuillonAVMediaFoundation;

// Deduced as a std::initializer_list; its array lives as long as this namespace-scope variable, so
// the loops in the tests can walk it.
const auto kCases = {CardCase::upper, CardCase::lower};
// Goes into SCOPED_TRACE, since both runs of a loop fail at the same line and only this text tells
// them apart.
const char* caseName(CardCase c) { return c == CardCase::upper ? "upper case" : "lower case"; }

// Takes a copy, so the caller's list keeps its order. Sorting both sides makes a comparison check
// which files are listed, not the order they come in.
std::vector<fs::path> sorted(std::vector<fs::path> paths) {
    std::sort(paths.begin(), paths.end());
    return paths;
}

// The pointer is null for a key the dictionary lacks, which some checks below ask for; those that
// dereference it rely on the key being there.
const MetadataValue* entry(const MetadataDictionary& metadata, const char* key) { return metadataEntry(metadata, key); }

// The paths are plain strings with no files behind them: the rule works on the path and the given
// level alone. In no row do both utilities answer, because XDROOT in the path decides between
// them.
TEST(SonyMXFCards, FolderRuleForClipAndSubFolders) {
    struct Row {
        const char* path;
        std::uint64_t mxfLevel;
        std::uint64_t hd;
        std::uint64_t xavc;
    };
    // 0x9 has video without audio, 0xB adds the audio bit 0x2. That bit is all that separates 0x89
    // from 0x8B and 0x111 from 0x113.
    const std::vector<Row> rows{
        {"/card/Clip/C0001.MXF", 0x9, 0x89, 0},
        {"/card/clip/c0001.mxf", 0xB, 0x8B, 0},
        {"/card/Sub/C0001S01.MXF", 0x9, 0x111, 0},
        {"/card/sub/c0001s01.mxf", 0xB, 0x113, 0},
        {"/card/XDROOT/Clip/C0001.MXF", 0x9, 0, 0x89},
        {"/card/xdroot/clip/c0001.mxf", 0xB, 0, 0x8B},
        {"/card/XDROOT/Sub/C0001S01.MXF", 0x9, 0, 0x111},
        {"/card/CINEROOT/Clip/C0001.MXF", 0x9, 0x89, 0},  // CINEROOT alone is no XAVC card
        {"/card/Clip/C0001.MXF", 0x2, 0, 0},              // no video: no clip
        {"/card/Clip/C0001.MXF", 0, 0, 0},
        {"/card/Other/C0001.MXF", 0xB, 0, 0},              // audio alone is no card answer
        {"/card/XDROOT/General/C0001.MXF", 0x9, 0, 0},
    };
    for (const auto& row : rows) {
        EXPECT_EQ(HDFSonyXDCAMHDUtility::cardNodeType(row.path, row.mxfLevel), row.hd) << row.path;
        EXPECT_EQ(HDFSonyXAVCMXFUtility::cardNodeType(row.path, row.mxfLevel), row.xavc) << row.path;
    }
}

// Whether an engine can read the generated MXF files depends on the machine, so the expected
// levels are computed from what the MXF utility reports. Where it reports no video, both sides of
// these comparisons are 0.
TEST(SonyMXFCards, CardsAreRecognisedThroughTheMXFUtilityInEitherCase) {
    for (CardCase cardCase : kCases) {
        SCOPED_TRACE(caseName(cardCase));
        FormatTestFolder folder;
        const SonyMxfCard hd = makeXdcamHd(folder.path() / "hd", cardCase, false);
        const SonyMxfCard xavc = makeXdcamHd(folder.path() / "xavc", cardCase, true);
        // The utilities hand a level to a completion handler; mxf::playbackLevel gives it back as
        // a value that can be compared.
        const auto level = [](const HDFUtility& utility, const fs::path& file) {
            return mxf::playbackLevel(utility, file);
        };
        // One clip's level serves for the proxy and the XAVC clip too, because the fixture writes
        // all its MXF files with the same rate, timecode and flag.
        const std::uint64_t mxfLevel = level(*HDFMXFUtility::sharedInstance(), hd.clips.front());
        EXPECT_EQ(level(*HDFSonyXDCAMHDUtility::sharedInstance(), hd.clips.front()),
                  HDFSonyXDCAMHDUtility::cardNodeType(hd.clips.front(), mxfLevel));
        EXPECT_EQ(level(*HDFSonyXDCAMHDUtility::sharedInstance(), hd.sub),
                  HDFSonyXDCAMHDUtility::cardNodeType(hd.sub, mxfLevel));
        EXPECT_EQ(level(*HDFSonyXAVCMXFUtility::sharedInstance(), xavc.clips.front()),
                  HDFSonyXAVCMXFUtility::cardNodeType(xavc.clips.front(), mxfLevel));
        // Each card belongs to one of the two utilities only.
        EXPECT_EQ(level(*HDFSonyXDCAMHDUtility::sharedInstance(), xavc.clips.front()), 0u);
        // The XAVC utility must refuse a clip outside XDROOT even though the file itself is a
        // readable MXF.
        EXPECT_EQ(level(*HDFSonyXAVCMXFUtility::sharedInstance(), hd.clips.front()), 0u);
        if (mxfLevel & HDFNodeTypeVideo) {  // where an engine reads FFmpeg's MXF files
            // The mask leaves the audio bit out of the check, so 0x89 and 0x8B both pass.
            EXPECT_EQ(level(*HDFSonyXDCAMHDUtility::sharedInstance(), hd.clips.front()) & 0x89u, 0x89u);
            EXPECT_EQ(level(*HDFSonyXDCAMHDUtility::sharedInstance(), hd.sub) & 0x111u, 0x111u);
        }
        // XML files, folders and missing files are no clips.
        EXPECT_EQ(level(*HDFSonyXDCAMHDUtility::sharedInstance(), hd.clipXml), 0u);
        // A folder exists but is not a file, so the level is 0 before any MXF reading starts.
        EXPECT_EQ(level(*HDFSonyXDCAMHDUtility::sharedInstance(), hd.root), 0u);
        EXPECT_EQ(level(*HDFSonyXAVCMXFUtility::sharedInstance(), xavc.root / "missing.mxf"), 0u);
    }
}

// Volumes are the clips merged with a given one. XDCAM HD goes by the clip's name, XAVC by the
// XDROOT/Clip folder, so the same file names give different answers on the two cards.
TEST(SonyMXFCards, MergedClipsOfXDCAMHDAndXAVC) {
    for (CardCase cardCase : kCases) {
        SCOPED_TRACE(caseName(cardCase));
        FormatTestFolder folder;
        // C0001 and C0002 lack "clip" in their names: no XDCAM HD volumes.
        const SonyMxfCard plain = makeXdcamHd(folder.path() / "plain", cardCase, false);
        EXPECT_TRUE(HDFSonyXDCAMHDUtility::sharedInstance()->orderedVolumeURLsForVideoFile(plain.clips[0]).empty());
        const SonyMxfCard named = makeXdcamHd(folder.path() / "named", cardCase, false, {"CLIP0001", "CLIP0002"});
        // Asking from the second clip must still give the whole set, the asked clip included. The
        // proxy CLIP0001S01.MXF and the XML CLIP0001M01.XML also have "clip" in their names but
        // must stay out.
        EXPECT_EQ(sorted(HDFSonyXDCAMHDUtility::sharedInstance()->orderedVolumeURLsForVideoFile(named.clips[1])),
                  sorted(named.clips));
        // Under XDROOT/Clip every MXF clip is merged.
        const SonyMxfCard xavc = makeXdcamHd(folder.path() / "xavc", cardCase, true);
        EXPECT_EQ(sorted(HDFSonyXAVCMXFUtility::sharedInstance()->orderedVolumeURLsForVideoFile(xavc.clips[0])),
                  sorted(xavc.clips));
        // The XAVC utility lists nothing for a clip outside XDROOT, nor for a proxy: that one lies
        // under XDROOT, but in Sub.
        EXPECT_TRUE(HDFSonyXAVCMXFUtility::sharedInstance()->orderedVolumeURLsForVideoFile(plain.clips[0]).empty());
        EXPECT_TRUE(HDFSonyXAVCMXFUtility::sharedInstance()->orderedVolumeURLsForVideoFile(xavc.sub).empty());
        // A single clip has no partners.
        const SonyMxfCard single = makeXdcamHd(folder.path() / "single", cardCase, true, {"C0009"});
        EXPECT_TRUE(HDFSonyXAVCMXFUtility::sharedInstance()->orderedVolumeURLsForVideoFile(single.clips[0]).empty());
    }
}

// The MXF files carry 01:00:00:00 and the clip XML 10:00:00:12, so the start timecode shows which
// source a utility used.
TEST(SonyMXFCards, MetadataAndSidecarsOfTheCards) {
    for (CardCase cardCase : kCases) {
        SCOPED_TRACE(caseName(cardCase));
        FormatTestFolder folder;
        const SonyMxfCard hd = makeXdcamHd(folder.path() / "hd", cardCase, false);
        const SonyMxfCard xavc = makeXdcamHd(folder.path() / "xavc", cardCase, true);

        // The empty key list does not empty the result: the entries checked below are still given.
        const MetadataDictionary hdMetadata =
            HDFSonyXDCAMHDUtility::sharedInstance()->metadataDictionaryForFileAtURL(hd.clips[0], {});
        EXPECT_EQ(*entry(hdMetadata, cc::kHDFMediaMetadataMediaFormat), MetadataValue::text("XDCAM-HD"));
        EXPECT_EQ(*entry(hdMetadata, cc::kHDFMediaMetadataManufacturer), MetadataValue::text("Sony"));
        EXPECT_EQ(*entry(hdMetadata, cc::kHDFMediaConstantQuillonRecordingFormat),
                  MetadataValue::text(cc::QLBMediaRecordingFormatXDCAM));
        EXPECT_EQ(*entry(hdMetadata, cc::kHDFMediaConstantQuillonFileContainer),
                  MetadataValue::text(cc::QLBMediaFileContainerMXF));
        // This is the timecode written into the MXF file, not the one in the XML beside it.
        EXPECT_EQ(*entry(hdMetadata, cc::kHDFMediaMetadataTextualStartTimecode), MetadataValue::text("01:00:00:00"));
        // The sidecars: every file below the card root whose path holds the clip's name,
        // the proxy and the XML among them, never the clip itself.
        const auto sidecars = HDFSonyXDCAMHDUtility::sharedInstance()->sidecarURLsForMediaFile(hd.clips[0]);
        // For C0001 these are Clip/C0001M01.XML and Sub/C0001S01.MXF; C0002.MXF shares the folder
        // but not the name.
        EXPECT_EQ(sorted(sidecars), sorted({hd.clipXml, hd.sub}));
        ASSERT_NE(entry(hdMetadata, cc::kHDFMediaSidecarFiles), nullptr);
        // The metadata must hold the same two sidecars that the direct question gave.
        EXPECT_EQ(entry(hdMetadata, cc::kHDFMediaSidecarFiles)->listValue()->size(), 2u);

        const MetadataDictionary xavcMetadata =
            HDFSonyXAVCMXFUtility::sharedInstance()->metadataDictionaryForFileAtURL(xavc.clips[0], {});
        EXPECT_EQ(*entry(xavcMetadata, cc::kHDFMediaMetadataMediaFormat), MetadataValue::text("XAVC"));
        // The key must be missing, not empty. mxfCardMetadata leaves it out when it is given a
        // null recordingFormat and neither reader supplied one.
        EXPECT_EQ(entry(xavcMetadata, cc::kHDFMediaConstantQuillonRecordingFormat), nullptr);
        // Camera and lens stand in the clip XML that the fixture writes, so finding them here
        // shows that the XAVC metadata includes that file.
        EXPECT_EQ(*entry(xavcMetadata, cc::kHDFMediaMetadataCameraModel), MetadataValue::text("PXW-FS7M2"));
        EXPECT_EQ(*entry(xavcMetadata, cc::kHDFMediaMetadataCameraLensModel),
                  MetadataValue::text("E PZ 18-110 F4 G OSS"));
    }
}

// As with the MXF rule, only the path and the level are judged. A clip must be an MP4 in a folder
// of its own below BPAV/CLPR; each refused row breaks one part of that.
TEST(SonyXDCAMExCards, FolderRuleForBPAVClips) {
    struct Row {
        const char* path;
        std::uint64_t ffmpegLevel;
        std::uint64_t expected;
    };
    // The card level is 0x89 plus the audio bit: 0x9 gives 0x89 and 0xB gives 0x8B. Audio alone,
    // 0x2, gives 0 even on a correct path.
    const std::vector<Row> rows{
        {"/card/BPAV/CLPR/423_0001_01/423_0001_01.MP4", 0x9, 0x89},
        {"/card/BPAV/CLPR/423_0001_01/423_0001_01.MP4", 0xB, 0x8B},
        {"/card/bpav/clpr/423_0001_01/423_0001_01.mp4", 0xB, 0x8B},
        {"/card/BPAV/CLPR/423_0001_01/423_0001_01.MP4", 0x2, 0},
        {"/card/PRIVATE/JVC/BPAV/CLPR/423_0001_01/423_0001_01.MP4", 0x9, 0},  // JVC's
        {"/card/private/jvc/bpav/clpr/423_0001_01/423_0001_01.mp4", 0x9, 0},
        {"/card/BPAV/CLPR/423_0001_01/423_0001_01M01.XML", 0x9, 0},
        {"/card/BPAV/CLPR/423_0001_01.MP4", 0x9, 0},  // not in a clip folder
        {"/card/BPAV/TAKR/423_0001_01/423_0001_01.MP4", 0x9, 0},
    };
    for (const auto& row : rows) {
        EXPECT_EQ(HDFSonyXDCAMExUtility::cardNodeType(row.path, row.ffmpegLevel), row.expected) << row.path;
    }
}

// Volumes are all clips of the card; spans are those among them that continue one recording,
// judged by the first 8 characters of the name. The small cards further down show where the two
// part.
TEST(SonyXDCAMExCards, VolumesSpansAndRecognitionInEitherCase) {
    for (CardCase cardCase : kCases) {
        SCOPED_TRACE(caseName(cardCase));
        FormatTestFolder folder;
        const SonyExCard card = makeXdcamEx(folder.path() / "ex", cardCase);
        const auto& ex = *HDFSonyXDCAMExUtility::sharedInstance();
        EXPECT_EQ(sorted(ex.orderedVolumeURLsForVideoFile(card.clips[0])), sorted(card.clips));
        // 423_0001_01 and 423_0001_02 share their first 8 characters: one recording.
        EXPECT_EQ(sorted(ex.orderedSpanURLsForVideoFile(card.clips[1])), sorted(card.clips));
        // As for MXF, the expected level comes from what the engine makes of the generated file,
        // and the fixed bits are checked only when it finds video.
        const std::uint64_t ffmpegLevel = mxf::playbackLevel(*HDFFFmpegUtility::sharedInstance(), card.clips[0]);
        EXPECT_EQ(mxf::playbackLevel(ex, card.clips[0]), HDFSonyXDCAMExUtility::cardNodeType(card.clips[0], ffmpegLevel));
        if (ffmpegLevel & HDFNodeTypeVideo) {
            EXPECT_EQ(mxf::playbackLevel(ex, card.clips[0]) & 0x89u, 0x89u);
        }
        // The XML lies in a proper clip folder, so it is its file type that rules it out.
        EXPECT_EQ(mxf::playbackLevel(ex, card.xmls[0]), 0u);
        // The clip folder's own files are the sidecars: the XML, not the clip.
        EXPECT_EQ(ex.sidecarURLsForMediaFile(card.clips[0]), std::vector<fs::path>{card.xmls[0]});

        const SonyExCard two = makeXdcamEx(folder.path() / "two", cardCase, {"423_0001_01", "424_0002_01"});
        // Both clips are on one card and so are merged, but "423_0001" and "424_0002" differ: two
        // volumes, no span.
        EXPECT_EQ(ex.orderedVolumeURLsForVideoFile(two.clips[0]).size(), 2u);
        EXPECT_TRUE(ex.orderedSpanURLsForVideoFile(two.clips[0]).empty());
        const SonyExCard single = makeXdcamEx(folder.path() / "single", cardCase, {"423_0001_01"});
        // A lone clip gives an empty list, not a list holding just itself.
        EXPECT_TRUE(ex.orderedVolumeURLsForVideoFile(single.clips[0]).empty());
        EXPECT_TRUE(ex.orderedSpanURLsForVideoFile(single.clips[0]).empty());
        // Names of 7 characters continue nothing.
        const SonyExCard shortNames = makeXdcamEx(folder.path() / "short", cardCase, {"ABC_001", "ABC_002"});
        // The length limit concerns spans only; ABC_001 and ABC_002 are still merged as volumes.
        EXPECT_EQ(ex.orderedVolumeURLsForVideoFile(shortNames.clips[0]).size(), 2u);
        EXPECT_TRUE(ex.orderedSpanURLsForVideoFile(shortNames.clips[0]).empty());
    }
}

// The fixture XML starts at "45000001" with 29.97 fps. The first pair is the frames with the
// drop-frame flag: 0x45 without 0x40 is 05, and the last pair is hour 01, hence 01:00:00:05.
TEST(SonyXDCAMExCards, MetadataFromTheClipXml) {
    for (CardCase cardCase : kCases) {
        SCOPED_TRACE(caseName(cardCase));
        FormatTestFolder folder;
        const SonyExCard card = makeXdcamEx(folder.path(), cardCase);
        const MetadataDictionary metadata =
            HDFSonyXDCAMExUtility::sharedInstance()->metadataDictionaryForFileAtURL(card.clips[0], {});
        EXPECT_EQ(*entry(metadata, cc::kHDFMediaMetadataMediaFormat), MetadataValue::text("XDCAM-EX"));
        EXPECT_EQ(*entry(metadata, cc::kHDFMediaConstantQuillonFileContainer),
                  MetadataValue::text(cc::QLBMediaFileContainerMP4));
        EXPECT_EQ(*entry(metadata, cc::kHDFMediaMetadataTextualStartTimecode), MetadataValue::text("01:00:00:05"));
        // The serial number stays text; as a number it would lose its leading zeros.
        EXPECT_EQ(*entry(metadata, cc::kHDFMediaMetadataCameraSerialNumber), MetadataValue::text("0012345"));
        // Location values are handed on as the XML has them, without conversion to decimal
        // degrees.
        EXPECT_EQ(*entry(metadata, cc::kHDFMediaMetadataLatitude), MetadataValue::text("52 31.2 N"));
        EXPECT_EQ(*entry(metadata, cc::kHDFMediaMetadataAltitude), MetadataValue::text("34"));
        // The same timecode as the text above, packed as hours, minutes, seconds and frames with
        // two BCD digits each.
        EXPECT_EQ(HDFSonyXDCAMExUtility::sharedInstance()->bcdStartTimecodeForVideoFileAtURL(card.clips[0]),
                  0x01000005u);
    }
}

// The LTC value lists its pairs as frames, seconds, minutes, hours, the reverse of the BCD result:
// "12345610" becomes 0x10563412. The fixture's table also has a later entry, "04000001", which
// must not be taken.
TEST(SonyClipXml, StartTimecodeFromTheFirstLtcChange) {
    // The frames digits carry the drop-frame flag at the rates that have drop frame.
    struct Row {
        const char* value;
        const char* tcFps;
        std::uint64_t bcd;
    };
    // At 29.97, 30 and 59.94 the flag 0x40 is taken off the frames, so 42 becomes 02. At 25 there
    // is no drop frame and 42 stays 42. The value of seven digits is refused as a whole.
    const std::vector<Row> rows{
        {"45000001", "29.97", 0x01000005}, {"42000001", "29.97", 0x01000002}, {"02000001", "29.97", 0x01000002},
        {"42000001", "30", 0x01000002},    {"42000001", "59.94", 0x01000002}, {"45000001", "25", 0x01000045},
        {"02000001", "25", 0x01000002},    {"42000001", "25", 0x01000042},    {"12345610", "25", 0x10563412},    {"0000001", "25", avm::kInvalidBCDTimecode},
    };
    FormatTestFolder folder;
    int index = 0;
    for (const auto& row : rows) {
        // Each row has its own folder, so the clip C0001 finds just the XML written for that row.
        const fs::path clip = folder.write("c" + std::to_string(index) + "/C0001.MP4");
        writeText(clip.parent_path() / "C0001M01.XML", sonyClipXml(row.value, row.tcFps));
        ++index;
        EXPECT_EQ(HDFSonyXDCAMUtility::sharedInstance()->bcdStartTimecodeForVideoFileAtURL(clip), row.bcd)
            << row.value << " at " << row.tcFps;
    }
    // Without the XML, or with one that has no LTC table, there is no timecode.
    const fs::path bare = folder.write("bare/C0001.MP4");
    // The first check runs before the XML is written and the second after it, so the two ways of
    // having no timecode are tested on the same clip.
    EXPECT_EQ(HDFSonyXDCAMUtility::sharedInstance()->bcdStartTimecodeForVideoFileAtURL(bare), avm::kInvalidBCDTimecode);
    writeText(bare.parent_path() / "c0001m01.xml", "<NonRealTimeMeta><Device modelName=\"X\"/></NonRealTimeMeta>");
    EXPECT_EQ(HDFSonyXDCAMUtility::sharedInstance()->bcdStartTimecodeForVideoFileAtURL(bare), avm::kInvalidBCDTimecode);
    // A lower-case XML name is the clip's XML all the same; hidden files are not.
    EXPECT_EQ(HDFSonyXDCAMUtility::sharedInstance()->metadataFileCorrespondingToVideoFile(bare),
              bare.parent_path() / "c0001m01.xml");
    const fs::path hidden = folder.write("hidden/C0001.MP4");
    // The content is a good clip XML, so the name alone must rule it out. macOS writes such "._"
    // companions on volumes that cannot store its extra file attributes.
    writeText(hidden.parent_path() / "._C0001M01.XML", sonyClipXml("45000001", "29.97"));
    EXPECT_FALSE(HDFSonyXDCAMUtility::sharedInstance()->metadataFileCorrespondingToVideoFile(hidden).has_value());
}

// The element ends without ">", just as elementsOfTag hands elements over.
TEST(SonyClipXml, AttributesKeepTheirSpacesAndSlashes) {
    const auto attributes = sony::attributesOfElement(
        "<Lens modelName=\"E PZ 18-110 F4 G OSS\" serial='A/B 7' bare=12 empty=\"\" =x", "Lens");
    EXPECT_EQ(attributes.at("modelName"), "E PZ 18-110 F4 G OSS");
    EXPECT_EQ(attributes.at("serial"), "A/B 7");
    EXPECT_EQ(attributes.at("bare"), "12");
    EXPECT_EQ(attributes.count("empty"), 0u);
    // modelName, serial and bare are left; the empty value and the "=x" without a name are
    // dropped.
    EXPECT_EQ(attributes.size(), 3u);
    // A tag is matched whole, ignoring case: <Lens is not <LensUnit.
    const auto elements = sony::elementsOfTag("<LensUnit modelName=\"no\"/><lens modelName=\"yes\"/>", "Lens");
    ASSERT_EQ(elements.size(), 1u);
    // The element text still ends in "/", which must not become part of the value.
    EXPECT_EQ(sony::attributesOfElement(elements[0], "Lens").at("modelName"), "yes");
    // An Item is chosen by its name attribute, so the one called "Other" must leave every field
    // alone.
    const auto values = sony::clipXmlValues(
        "<Item name=\"Latitude\" value=\"1\"/><Item name=\"Latitude\" value=\"2 N\"/><Item name=\"Other\" value=\"3\"/>");
    EXPECT_EQ(values.latitude, "2 N");  // later items replace earlier ones
    EXPECT_FALSE(values.longitude.has_value());
}

TEST(SonyClipXml, MalformedAndHugeFilesGiveWhatTheyHold) {
    // Only the first 1000 Item elements count.
    std::string items;
    for (int i = 0; i < 1000; ++i) items += "<Item name=\"Note\" value=\"x\"/>";
    // Altitude is element 1001 here, one past the limit, and is not seen.
    const auto at1000 = sony::clipXmlValues(items + "<Item name=\"Altitude\" value=\"99\"/>");
    EXPECT_FALSE(at1000.altitude.has_value());
    // One Note item is 29 characters long, so the cut removes exactly the last one. 999 remain and
    // Altitude is element 1000, the last that counts.
    const auto at999 = sony::clipXmlValues(items.substr(0, items.size() - 29) + "<Item name=\"Altitude\" value=\"99\"/>");
    EXPECT_EQ(at999.altitude, "99");

    // 10^6 elements, unclosed tags and quotes, and truncations of a good file.
    std::string huge;
    huge.reserve(30'000'000);
    for (int i = 0; i < 1'000'000; ++i) huge += "<Item name=\"Latitude\" value=\"1\"/>";
    // At 33 characters an item the text is 33 MB, but the scan stops after 1000 items, about
    // 33,000 characters in.
    EXPECT_EQ(sony::clipXmlValues(huge).latitude, "1");
    // None of these holds a complete Device or Item element. The Item has a full name and value,
    // yet without a closing ">" it is no element, so its latitude must not appear.
    for (const char* bad : {"<Device modelName=\"unclosed", "<Device", "<Lens modelName=\"a\" modelName", "<<<>>>",
                            "<Item name=\"Latitude\" value=\"1\"", ""}) {
        const auto values = sony::clipXmlValues(bad);
        EXPECT_FALSE(values.cameraModel.has_value()) << bad;
        EXPECT_FALSE(values.latitude.has_value()) << bad;
    }
    const std::string good = sonyClipXml("45000001", "29.97");
    // The cuts at 0, 7, 14 and so on also fall inside tags, names and quoted values. The results
    // are ignored: the scan only has to return for each of them.
    for (std::size_t size = 0; size <= good.size(); size += 7) sony::clipXmlValues(std::string_view(good).substr(0, size));

    FormatTestFolder folder;
    const fs::path clip = folder.write("C0001.MP4");
    writeText(folder.path() / "C0001M01.XML", huge);
    // The same 33 MB text now goes through a real file and the sidecar lookup, so reading the file
    // is covered as well as the scan.
    const auto metadata = HDFSonyXDCAMUtility::sharedInstance()->sidecarFileMetadataForMediaFile(clip);
    // An assertion, because the next line dereferences the optional.
    ASSERT_TRUE(metadata.has_value());
    EXPECT_EQ(*entry(*metadata, cc::kHDFMediaMetadataLatitude), MetadataValue::text("1"));
}

// Directory walks meet two kinds of link loop here: one that leads back to the card root and can
// be followed without end, and one that points to itself and cannot be resolved at all.
TEST(SonyClipXml, XDCAMMetadataAndACardFolderThatLoops) {
    FormatTestFolder folder;
    const SonyMxfCard card = makeXdcamHd(folder.path(), CardCase::upper, false);
    // A link in the Clip folder back to the card root: the walks must not run in circles.
    fs::create_directory_symlink(card.root, card.root / "Clip" / "loop");
    const MetadataDictionary metadata =
        HDFSonyXDCAMUtility::sharedInstance()->metadataDictionaryForFileAtURL(card.clips[0], {});
    EXPECT_EQ(*entry(metadata, cc::kHDFMediaMetadataMediaFormat), MetadataValue::text("XDCAM"));
    // The XDCAM utility reports the XML's "12000010" at 25 fps, frame 12 of hour 10, where the
    // XDCAM HD utility gave the MXF file's 01:00:00:00 for the same kind of card.
    EXPECT_EQ(*entry(metadata, cc::kHDFMediaMetadataTextualStartTimecode), MetadataValue::text("10:00:00:12"));
    EXPECT_EQ(entry(metadata, cc::kHDFMediaConstantQuillonFileContainer), nullptr);
    // The clips are named C0001 and C0002, without "clip", so the list stays empty with the link
    // in place too.
    EXPECT_EQ(HDFSonyXDCAMHDUtility::sharedInstance()->orderedVolumeURLsForVideoFile(card.clips[0]).size(), 0u);
    // This asks only that the walk ends and finds something; the exact sidecars are checked on a
    // card without the link.
    EXPECT_FALSE(HDFSonyXDCAMHDUtility::sharedInstance()->sidecarURLsForMediaFile(card.clips[0]).empty());
    // A clip folder that is itself a link loop lists nothing and finds no XML.
    const fs::path loop = folder.path() / "selfloop";
    // The system refuses to resolve a path through this link, so listing or examining anything
    // below it fails. The calls that follow must turn that failure into an empty answer; an
    // exception would fail the test.
    fs::create_directory_symlink(loop, loop);
    EXPECT_TRUE(HDFSonyXDCAMExUtility::sharedInstance()->orderedVolumeURLsForVideoFile(loop / "a" / "b.MP4").empty());
    EXPECT_FALSE(HDFSonyXDCAMUtility::sharedInstance()->metadataFileCorrespondingToVideoFile(loop / "C0001.MP4"));
    // The link itself resolves to no file, so it is refused in the same way as a missing one.
    EXPECT_EQ(mxf::playbackLevel(*HDFSonyXDCAMHDUtility::sharedInstance(), loop), 0u);
}

}  // namespace
}  // namespace mediorb::formats_tests
