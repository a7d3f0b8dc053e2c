// JVC ProHD cards: the QuickTime clips' start timecodes and drop-frame flags from their
// clip XML, the XML's place beside CLIP, partners and spans, and the XDCAM layout's
// folder rule, on cards in upper and lower case.

#include <filesystem>
#include <memory>
#include <string>
#include <tuple>
#include <vector>

#include <gtest/gtest.h>

#include "formats/engines/HDFAppleAVUtility.hpp"
#include "formats/engines/HDFFFmpegUtility.hpp"
#include "formats/jvc/HDFJVCProHDProResUtility.hpp"
#include "formats/jvc/HDFJVCProHDXDCAMUtility.hpp"
#include "formats/jvc/tests/JVCCardBuilder.hpp"
#include "outside/Crossconst/MetadataKeys.hpp"
#include "outside/QuillonAVMediaFoundation/AVMTimeCode.hpp"

namespace mediorb {
namespace {

namespace fs = std::filesystem;
namespace avm = outside::QuillonAVMediaFoundation;
namespace cc = outside::Crossconst;
using formats_tests::FormatTestFolder;

// Returns the level a utility reports and checks that its handler ran exactly once. The starting
// value 0xDEAD matches no level expected here, so a handler that never ran cannot pass for an
// answer of 0. The lambda holds references to locals, so this suits only calls that answer before
// they return.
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

// BCD gives each decimal digit four bits, so the expected number shows the same digits in hex:
// "23595929" is 0x23595929. "01:00:00" has the right length and fails on its colons, while
// "25000000" is all digits and fails on its hours.
TEST(JVCCards, StartTcValues) {
    const std::vector<std::pair<std::string, std::uint64_t>> cases{
        {"01000000", 0x01000000},
        {"23595929", 0x23595929},
        {"T01000000", 0x01000000},       // letters at either end are trimmed
        {" 10203020 ", 0x10203020},      // and blanks
        {"0100000", avm::kInvalidBCDTimecode},  // seven digits
        {"01:00:00", avm::kInvalidBCDTimecode},
        {"25000000", avm::kInvalidBCDTimecode},
        {"", avm::kInvalidBCDTimecode},
    };
    for (const auto& [value, expected] : cases) {
        EXPECT_EQ(HDFJVCProHDProResUtility::bcdTimecodeFromStartTcValue(value), expected) << "'" << value << "'";
    }
}

// Runs the same checks on an upper-case and a lower-case card and collects the results that must
// not depend on case, to compare them at the end.
TEST(JVCCards, QuickTimeClipsInUpperAndLowerCase) {
    using Answer = std::tuple<std::uint64_t, bool, std::string, std::size_t, std::size_t>;
    std::vector<Answer> answers;
    for (bool lower : {false, true}) {
        FormatTestFolder folder;
        // The third clip's empty startTc means no XML is written for it, so card.xmls holds two
        // entries against three movies. Drop frame is true for the two that have one.
        const auto card = formats_tests::makeJvcCqav(folder.path(), {"A001_C003", "A001_C004", "B002_C001"},
                                                     {"01000000", "01000512", ""}, true, lower);
        const auto& qt = *HDFJVCProHDProResUtility::sharedInstance();
        const fs::path& clip = card.movies[0];
        const auto xml = qt.metadataFileCorrespondingToVideoFile(clip);
        ASSERT_TRUE(xml);
        EXPECT_EQ(*xml, card.xmls[0]);
        EXPECT_EQ(qt.bcdStartTimecodeForVideoFileAtURL(clip), 0x01000000u);
        // 01000512 stands for 01:00:05:12, which shows that the second clip reads its own XML and
        // not the first one's.
        EXPECT_EQ(qt.bcdStartTimecodeForVideoFileAtURL(card.movies[1]), 0x01000512u);
        EXPECT_TRUE(qt.videoFileIsDropFrame(clip));
        // Without its clip XML: no timecode, no drop frame.
        EXPECT_EQ(qt.bcdStartTimecodeForVideoFileAtURL(card.movies[2]), avm::kInvalidBCDTimecode);
        EXPECT_FALSE(qt.videoFileIsDropFrame(card.movies[2]));

        const auto metadata = qt.metadataDictionaryForFileAtURL(clip, HDFUtility::allMetadataKeys());
        const MetadataValue* text = metadataEntry(metadata, cc::kHDFMediaMetadataTextualStartTimecode);
        ASSERT_TRUE(text && text->textValue());
        EXPECT_EQ(*text->textValue(), "01:00:00:00");
        EXPECT_EQ(metadataEntry(metadata, cc::kHDFMediaMetadataEncodedStartTimecode)->unsignedValue(), 0x01000000u);
        EXPECT_EQ(*metadataEntry(metadata, cc::kHDFMediaMetadataManufacturer)->textValue(), "JVC");
        const auto noXML = qt.metadataDictionaryForFileAtURL(card.movies[2], HDFUtility::allMetadataKeys());
        const MetadataValue* dropFrame = metadataEntry(noXML, cc::kHDFMediaMetadataDropFrame);
        ASSERT_TRUE(dropFrame);
        // What the AVFoundation layer knows stays; where it knows nothing, no clip XML means no drop frame.
        const auto avMetadata = std::make_shared<HDFAppleAVUtility>()->metadataDictionaryForFileAtURL(
            card.movies[2], HDFUtility::allMetadataKeys());
        const MetadataValue* avDropFrame = metadataEntry(avMetadata, cc::kHDFMediaMetadataDropFrame);
        // The expectation follows the engine's own answer, so the test holds whether or not
        // AVFoundation can say anything about a file of a few bytes.
        if (avDropFrame == nullptr || avDropFrame->isUnknown()) {
            EXPECT_EQ(dropFrame->boolValue(), std::optional<bool>(false));
        } else {
            EXPECT_EQ(*dropFrame, *avDropFrame);
        }

        // The movies differ in their prefix, so all three are volumes of the clip but only the two
        // starting with "A001_" are its spans.
        const auto volumes = qt.orderedVolumeURLsForVideoFile(clip);
        const auto spans = qt.orderedSpanURLsForVideoFile(clip);
        EXPECT_EQ(spans.size(), 2u);  // A001_ only
        // The builder lowers the whole relative path, file names included, so on the lower-case
        // card the key is lower case too and the case-sensitive prefix test still matches.
        for (const auto& span : spans) EXPECT_EQ(span.filename().string().substr(0, 5), lower ? "a001_" : "A001_");
        for (const auto& sidecar : qt.sidecarURLsForMediaFile(clip)) EXPECT_NE(sidecar, clip);
        answers.emplace_back(qt.bcdStartTimecodeForVideoFileAtURL(clip), qt.videoFileIsDropFrame(clip),
                             *text->textValue(), volumes.size(), spans.size());
    }
    // A failed ASSERT in the loop leaves the test, so both entries exist by the time they are
    // compared.
    EXPECT_EQ(answers[0], answers[1]);
}

// Guards the step from CLIP to INFO: only the folder directly holding the movie may change, and
// the result must never be the movie itself.
TEST(JVCCards, TheClipXMLLiesBesideCLIPAndIsNeverTheMovie) {
    FormatTestFolder folder;
    // A card copied below a folder named CLIPS, with a clip whose name holds "CLIP".
    const auto card = formats_tests::makeJvcCqav(folder.path() / "CLIPS", {"CLIP0001"}, {"02000000"}, false, false);
    const auto& qt = *HDFJVCProHDProResUtility::sharedInstance();
    const auto xml = qt.metadataFileCorrespondingToVideoFile(card.movies[0]);
    ASSERT_TRUE(xml);
    // "CLIPS" higher up and "CLIP0001" in the file name both stay unchanged. Replacing the text
    // "CLIP" anywhere in the path would break one or the other.
    EXPECT_EQ(*xml, folder.path() / "CLIPS/PRIVATE/JVC/CQAV/INFO/CLIP0001.XML");
    EXPECT_EQ(qt.bcdStartTimecodeForVideoFileAtURL(card.movies[0]), 0x02000000u);
    EXPECT_FALSE(qt.videoFileIsDropFrame(card.movies[0]));
    EXPECT_TRUE(qt.orderedVolumeURLsForVideoFile(card.movies[0]).empty());  // one movie: no partners

    // A movie outside a CLIP folder has no clip XML, even with an XML of its name beside it.
    const fs::path loose = folder.write("loose/A.MOV");
    folder.write("loose/A.XML", formats_tests::jvcClipXML("01000000", false));
    // The parent folder is "loose", so there is no CLIP to swap for INFO and the lookup ends
    // before any name is tried.
    EXPECT_FALSE(qt.metadataFileCorrespondingToVideoFile(loose));
    // A movie without ".MOV" in its name is never its own clip XML.
    const fs::path bare = folder.write("X/PRIVATE/JVC/CQAV/CLIP/NOEXT");
    // With no ".MOV" to replace, the name stays NOEXT and is looked for in INFO, which this card
    // lacks. Were the lookup made in CLIP, it would find the movie.
    EXPECT_FALSE(qt.metadataFileCorrespondingToVideoFile(bare));
}

TEST(JVCCards, ClipXMLThatIsLargeOrNotWellFormed) {
    FormatTestFolder folder;
    // The "x" values only make the builder write an XML for each clip; both files are overwritten
    // below.
    const auto card = formats_tests::makeJvcCqav(folder.path(), {"A001C001", "A001C002"}, {"x", "x"}, false, false);
    std::string large = "<Clip>";
    // A million four-byte elements put about 4 MB in front of the TimeCode tag, so a reader that
    // looked only at the start of the file would miss it.
    for (int i = 0; i < 1'000'000; ++i) large += "<E/>";
    // The upper-case "TRUE" also checks that the drop-frame flag is matched ignoring case.
    large += "<TimeCode startTc=\"03000000\" dropFrame=\"TRUE\"/></Clip>";
    std::ofstream(card.xmls[0], std::ios::binary) << large;
    // The text breaks off inside the startTc value, with neither a closing quote nor a ">", so no
    // timecode may be made from the digits that are there.
    std::ofstream(card.xmls[1], std::ios::binary) << "<Clip><TimeCode startTc=\"0400";
    const auto& qt = *HDFJVCProHDProResUtility::sharedInstance();
    EXPECT_EQ(qt.bcdStartTimecodeForVideoFileAtURL(card.movies[0]), 0x03000000u);
    EXPECT_TRUE(qt.videoFileIsDropFrame(card.movies[0]));
    EXPECT_EQ(qt.bcdStartTimecodeForVideoFileAtURL(card.movies[1]), avm::kInvalidBCDTimecode);
    EXPECT_FALSE(qt.videoFileIsDropFrame(card.movies[1]));
}

// Changes one condition of the folder rule at a time and expects level 0 for each, then compares
// the accepted clip's level with the engine's.
TEST(JVCCards, TheXDCAMLayoutsFolderRuleInUpperAndLowerCase) {
    std::vector<std::uint64_t> levels;
    std::uint64_t ffmpegLevel = 0;
    for (bool lower : {false, true}) {
        FormatTestFolder folder;
        const fs::path clip = formats_tests::makeJvcBpav(folder.path(), "A001C003", lower);
        // The engine's own level for the same clip is kept for the checks after the loop, so they
        // do not assume what FFmpeg can read here.
        HDFFFmpegUtility::sharedInstance()->determineMediaPlaybackLevelOfItemAtURL(clip,
                                                                                   [&](std::uint64_t l) { ffmpegLevel = l; });
        const auto& xdcam = *HDFJVCProHDXDCAMUtility::sharedInstance();
        levels.push_back(levelOf(xdcam, clip));
        // The file must lie in a clip folder of CLPR, and be an MP4.
        const fs::path inClpr = clip.parent_path().parent_path() / clip.filename();
        fs::copy_file(clip, inClpr);
        // The copy is the same MP4, so only its place directly below CLPR can cause the refusal.
        EXPECT_EQ(levelOf(xdcam, inClpr), 0u);
        // This path is the clip folder itself, which is refused because it is not a regular file.
        EXPECT_EQ(levelOf(xdcam, folder.path() / formats_tests::jvcName("PRIVATE/JVC/BPAV/CLPR/A001C003", lower)), 0u);
        const fs::path notMp4 = clip.parent_path() / "A001C003.MOV";
        fs::copy_file(clip, notMp4);
        // Here the folder and the content are right and only the extension is wrong.
        EXPECT_EQ(levelOf(xdcam, notMp4), 0u);
        EXPECT_EQ(xdcam.volumeRootsList(), (std::vector<std::string>{"/PRIVATE/JVC/BPAV/CLPR/"}));
    }
    // This holds even when the engine reports no video, since both levels are then 0.
    EXPECT_EQ(levels[0], levels[1]);
    // Without the engine's video bit the clip's level is 0 and the next check could not hold.
    // Skipping only here keeps the folder checks above in force.
    if (!(ffmpegLevel & HDFNodeTypeVideo)) GTEST_SKIP() << "the FFmpeg utility does not report levels here yet";
    // Video alone gives 0x89; with the engine's audio bit, 0x2, the level becomes 0x8B.
    EXPECT_EQ(levels[0], 0x89u | (ffmpegLevel & 0x2u));
}

}  // namespace
}  // namespace mediorb
