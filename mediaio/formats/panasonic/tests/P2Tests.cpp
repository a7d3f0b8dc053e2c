// Panasonic P2 and VariCam cards: roles on the card, audio channel files, the clip chain
// of a spanned recording (listing order, gaps, cycles, clips that name themselves), the
// clip XML's display size and frame rate, and VariCam's line-read clip XML.

#include <sys/stat.h>

#include <algorithm>
#include <filesystem>
#include <fstream>
#include <memory>
#include <sstream>
#include <string>
#include <tuple>
#include <vector>

#include <gtest/gtest.h>

#include "formats/avchd/HDFCardPaths.hpp"
#include "formats/mxf/HDFMXFUtility.hpp"
#include "formats/panasonic/HDFPanasonicP2Utility.hpp"
#include "formats/panasonic/HDFPanasonicVaricamUtility.hpp"
#include "formats/panasonic/tests/P2CardBuilder.hpp"
#include "outside/Crossconst/MetadataKeys.hpp"
#include "outside/QuillonAVMediaFoundation/AVMFrameRate.hpp"
#include "testsupport/ToolRunner.hpp"

namespace mediorb {
namespace {

namespace fs = std::filesystem;
namespace avm = outside::QuillonAVMediaFoundation;
namespace cc = outside::Crossconst;
using formats_tests::FormatTestFolder;
using formats_tests::makeP2Card;
using formats_tests::P2Clip;

std::uint64_t answerOf(bool level, const HDFUtility& utility, const fs::path& url) {
    std::uint64_t answer = 0xDEAD;
    int calls = 0;
    const auto handler = [&](std::uint64_t value) {
        answer = value;
        ++calls;
    };
    if (level) {
        utility.determineMediaPlaybackLevelOfItemAtURL(url, handler);
    } else {
        utility.discoverFormatNodeTypeOfItemAtURL(url, handler);
    }
    EXPECT_EQ(calls, 1) << url;  // the MXF and AVFoundation probes answer before returning here
    return answer;
}

// Names relative to the card root, so that upper- and lower-case cards compare.
std::vector<std::string> relativeNames(const std::vector<fs::path>& paths, const fs::path& root) {
    std::vector<std::string> names;
    for (const auto& path : paths) names.push_back(formats_tests::p2Name(path.lexically_relative(root).string(), true));
    return names;
}

std::vector<std::string> clipNames(const std::vector<fs::path>& paths) {
    std::vector<std::string> names;
    for (const auto& path : paths) names.push_back(card::upperASCII(path.stem().string()));
    return names;
}

TEST(P2Cards, AudioChannelFilesAndSidecarsInUpperAndLowerCase) {
    std::vector<std::vector<std::string>> answers;
    for (bool lower : {false, true}) {
        FormatTestFolder folder;
        const auto card = makeP2Card(folder.path(), {P2Clip{"0001AB", {}, {}, {2, 0}}, P2Clip{"0002CD", {}, {}, {1}}},
                                     lower);
        const auto& p2 = *HDFPanasonicP2Utility::sharedInstance();
        const fs::path& clip = card.essences[0];
        const auto audio = p2.audioURLsForP2VideoFileURL(clip);
        EXPECT_EQ(relativeNames(audio, folder.path()),
                  (std::vector<std::string>{"contents/audio/0001ab00.mxf", "contents/audio/0001ab02.mxf"}));
        EXPECT_EQ(p2.associatedExternalAudioURLsForVideoFileAtURL(clip), audio);
        EXPECT_TRUE(dynamic_cast<const HDFExternalAudioUtility*>(&p2));

        const auto metadata = p2.metadataDictionaryForFileAtURL(clip, HDFUtility::allMetadataKeys());
        const MetadataValue* listed = metadataEntry(metadata, cc::kHDFMediaMetadataExternalAudioURLs);
        ASSERT_TRUE(listed && listed->listValue());
        EXPECT_EQ(listed->listValue()->size(), 2u);
        EXPECT_EQ(*metadataEntry(metadata, cc::kHDFMediaMetadataMediaFormat)->textValue(), "P2");

        auto sidecars = relativeNames(p2.sidecarURLsForMediaFile(clip), folder.path());
        std::sort(sidecars.begin(), sidecars.end());
        EXPECT_EQ(sidecars, (std::vector<std::string>{"contents/audio/0001ab00.mxf", "contents/audio/0001ab02.mxf",
                                                      "contents/clip/0001ab.xml", "contents/icon/0001ab.bmp"}));
        EXPECT_TRUE(p2.audioURLsForP2VideoFileURL({}).empty());
        answers.push_back(relativeNames(audio, folder.path()));
        answers.back().insert(answers.back().end(), sidecars.begin(), sidecars.end());
    }
    EXPECT_EQ(answers[0], answers[1]);
}

// A P2 camera records each sound channel of a clip into a file of its own, up to four:
// <clip>00.MXF to <clip>03.MXF in CONTENTS/AUDIO. GNU find lists what is on the card.
TEST(P2Cards, AClipRecordedWithFourSoundChannelsHasFourSoundFilesAndFourChannels) {
    for (bool lower : {false, true}) {
        SCOPED_TRACE(lower ? "lower case" : "upper case");
        FormatTestFolder folder;
        const auto card = makeP2Card(folder.path(), {P2Clip{"0001AB", {}, {}, {0, 1, 2, 3}}, P2Clip{"0002CD", {}, {}, {0, 1}}},
                                     lower);
        // The rest of the card as the camera leaves it.
        for (const char* relative : {"CONTENTS/PROXY", "CONTENTS/VOICE"})
            fs::create_directories(folder.path() / formats_tests::p2Name(relative, lower));
        folder.write(formats_tests::p2Name("LASTCLIP.TXT", lower), "0002CD\n1\n");

        const auto listed = testsupport::runTool({"find", (card.contents / formats_tests::p2Name("AUDIO", lower)).string(),
                                                  "-type", "f", "-iname", "0001AB0?.MXF"});
        ASSERT_TRUE(listed.succeeded()) << listed.describe();
        std::vector<std::string> found;
        std::istringstream lines(listed.standardOutput);
        for (std::string line; std::getline(lines, line);) found.push_back(line);
        std::sort(found.begin(), found.end());
        ASSERT_EQ(found.size(), 4u);

        const auto& p2 = *HDFPanasonicP2Utility::sharedInstance();
        const fs::path& clip = card.essences[0];
        std::vector<std::string> audio;
        for (const auto& file : p2.audioURLsForP2VideoFileURL(clip)) audio.push_back(file.string());
        EXPECT_EQ(audio, found);  // channel order is name order
        EXPECT_EQ(p2.associatedExternalAudioURLsForVideoFileAtURL(clip).size(), 4u);

        const auto metadata = p2.metadataDictionaryForFileAtURL(clip, HDFUtility::allMetadataKeys());
        const MetadataValue* external = metadataEntry(metadata, cc::kHDFMediaMetadataExternalAudioURLs);
        ASSERT_TRUE(external && external->listValue());
        std::vector<std::string> channels;
        for (const auto& value : *external->listValue())
            if (const auto url = value.urlValue()) channels.push_back(url->string());
        EXPECT_EQ(channels, found);

        std::size_t soundSidecars = 0;
        for (const auto& sidecar : p2.sidecarURLsForMediaFile(clip))
            soundSidecars += std::count(found.begin(), found.end(), sidecar.string());
        EXPECT_EQ(soundSidecars, 4u);
        // The other clip keeps its own two.
        EXPECT_EQ(p2.audioURLsForP2VideoFileURL(card.essences[1]).size(), 2u);
    }
}

TEST(P2Cards, ClipChainsFollowTheClipXMLWhateverTheListingOrder) {
    using Clips = std::vector<P2Clip>;
    struct Case {
        const char* label;
        Clips clips;
        std::vector<std::string> span;
    };
    const std::vector<Case> cases{
        {"C, A, B", Clips{{"0003CC", "0002BB", {}}, {"0001AA", {}, "0002BB"}, {"0002BB", "0001AA", "0003CC"}},
         {"0001AA", "0002BB", "0003CC"}},
        {"a clip outside the recording", Clips{{"0002BB", "0001AA", {}}, {"0009ZZ", {}, {}}, {"0001AA", {}, "0002BB"}},
         {"0001AA", "0002BB"}},
        {"a cycle back to the middle",
         Clips{{"0001AA", {}, "0002BB"}, {"0002BB", "0001AA", "0003CC"}, {"0003CC", "0002BB", "0002BB"}},
         {"0001AA", "0002BB", "0003CC"}},
        {"a middle clip that names itself", Clips{{"0001AA", {}, "0002BB"}, {"0002BB", "0002BB", "0002BB"}}, {}},
        {"only clips that name themselves", Clips{{"0001AA", "0001AA", "0001AA"}, {"0002BB", "0002BB", "0002BB"}}, {}},
        {"a missing middle clip", Clips{{"0001AA", {}, "0002BB"}, {"0003CC", "0002BB", {}}}, {"0001AA", "0003CC"}},
        {"a clip XML that is not well formed",
         Clips{{"0001AA", {}, "0002BB"},
               {"0002BB", "0001AA", "0003CC", {}, {}, true, "<P2Main><ClipContent><Previous>"},
               {"0003CC", "0002BB", {}}},
         {"0001AA", "0003CC"}},
    };
    for (const auto& c : cases) {
        for (bool lower : {false, true}) {
            FormatTestFolder folder;
            const auto card = makeP2Card(folder.path(), c.clips, lower);
            const auto& p2 = *HDFPanasonicP2Utility::sharedInstance();
            for (const auto& essence : card.essences) {
                EXPECT_EQ(clipNames(p2.orderedSpanURLsForVideoFile(essence)), c.span)
                    << c.label << (lower ? " (lower case)" : "") << " asked for " << essence.filename();
            }
        }
    }
    FormatTestFolder folder;
    const auto single = makeP2Card(folder.path(), {P2Clip{"0001AA", {}, "0002BB"}}, false);
    EXPECT_TRUE(HDFPanasonicP2Utility::sharedInstance()->orderedSpanURLsForVideoFile(single.essences[0]).empty());
}

TEST(P2Cards, AChainThroughAClipXMLOfAMillionElementsEnds) {
    FormatTestFolder folder;
    std::string many;
    many.reserve(20'000'000);
    for (int i = 0; i < 1'000'000; ++i) many += "<Item>x</Item>";
    const auto card = makeP2Card(
        folder.path(),
        {P2Clip{"0001AA", {}, "0002BB"}, P2Clip{"0002BB", "0001AA", "0003CC", {}, many}, P2Clip{"0003CC", "0002BB", {}}},
        false);
    EXPECT_EQ(clipNames(HDFPanasonicP2Utility::sharedInstance()->orderedSpanURLsForVideoFile(card.essences[0])),
              (std::vector<std::string>{"0001AA", "0002BB", "0003CC"}));
    // VariCam reads such a file line by line and keeps a bounded number of entries.
    const fs::path xml = folder.write("V/CONTENTS/CLIP/0001AA.XML", [] {
        std::string lines;
        for (int i = 0; i < 1'000'000; ++i) lines += "<Item" + std::to_string(i) + ">x</Item" + std::to_string(i) + ">\n";
        return lines;
    }());
    const auto entries = HDFPanasonicVaricamUtility::clipXMLEntries(*card::readSidecarText(xml, xml.parent_path()));
    EXPECT_EQ(entries.size(), HDFPanasonicVaricamUtility::kMaximumAdditionalMetadataEntries);
}

TEST(P2Cards, ClipXMLGivesTheDisplaySizeAndTheFrameRate) {
    struct Case {
        std::string xml;
        std::optional<MetadataSize> size;  // the MXF size before
        std::optional<MetadataSize> expectedSize;
        std::uint64_t expectedRate;  // 0: unchanged
    };
    const std::uint64_t before = 0;
    const std::vector<Case> cases{
        {"<AspectRatio>16:9</AspectRatio>", MetadataSize{1440, 1080}, MetadataSize{1920, 1080}, before},
        {"<AspectRatio>16:9</AspectRatio>", MetadataSize{1920, 1080}, MetadataSize{1920, 1080}, before},
        {"<AspectRatio>4:3</AspectRatio>", MetadataSize{720, 480}, MetadataSize{720, 540}, before},
        {"<AspectRatio>0:9</AspectRatio>", MetadataSize{1440, 1080}, MetadataSize{1440, 1080}, before},
        {"<AspectRatio>16/9</AspectRatio>", MetadataSize{1440, 1080}, MetadataSize{1440, 1080}, before},
        {"</AspectRatio><AspectRatio>16:9", MetadataSize{1440, 1080}, MetadataSize{1440, 1080}, before},
        {"<AspectRatio>16:9</AspectRatio>", std::nullopt, std::nullopt, before},
        {"<EditUnit>1001/30000</EditUnit><FrameRate DropFrameFlag=\"true\">29.97i</FrameRate>", std::nullopt,
         std::nullopt, avm::kAVMFrameRate29_97DF},
        {"<EditUnit>1001/30000</EditUnit><FrameRate>29.97i</FrameRate>", std::nullopt, std::nullopt,
         avm::kAVMFrameRate29_97},
        {"<EditUnit>1001/24000</EditUnit>", std::nullopt, std::nullopt, avm::kAVMFrameRate23_976},
        {"<EditUnit>1001/60000</EditUnit>", std::nullopt, std::nullopt, avm::kAVMFrameRate59_94},
        {"<EditUnit>1/25</EditUnit>", std::nullopt, std::nullopt, avm::kAVMFrameRate25},
        {"<EditUnit>1001</EditUnit>", std::nullopt, std::nullopt, before},
        {"<EditUnit>0/0</EditUnit>", std::nullopt, std::nullopt, before},
        {"<EditUnit>1/25</EditUnit></FrameRate><FrameRate>", std::nullopt, std::nullopt, before},
    };
    for (const auto& c : cases) {
        MetadataDictionary metadata;
        metadata[cc::kHDFMediaMetadataFrameRate] = MetadataValue::unsignedInteger(before);
        if (c.size) metadata[cc::kHDFMediaMetadataDimensions] = MetadataValue::size(c.size->width, c.size->height);
        HDFPanasonicP2Utility::applyClipXML(metadata, c.xml);
        const MetadataValue* size = metadataEntry(metadata, cc::kHDFMediaMetadataDimensions);
        EXPECT_EQ(size ? size->sizeValue() : std::nullopt, c.expectedSize) << c.xml;
        EXPECT_EQ(metadataEntry(metadata, cc::kHDFMediaMetadataFrameRate)->unsignedValue(), c.expectedRate) << c.xml;
    }
}

TEST(P2Cards, RolesOnTheCardInUpperAndLowerCase) {
    std::vector<std::vector<std::uint64_t>> answers;
    for (bool lower : {false, true}) {
        FormatTestFolder folder;
        makeP2Card(folder.path(), {P2Clip{"0001AB", {}, {}, {0}}}, lower);
        const auto path = [&](const std::string& relative) {
            return folder.path() / formats_tests::p2Name(relative, lower);
        };
        folder.write(formats_tests::p2Name("CONTENTS/ICON/0001AB.PNG", lower));
        const auto& p2 = *HDFPanasonicP2Utility::sharedInstance();
        const std::vector<std::uint64_t> types{
            answerOf(false, p2, path("CONTENTS/CLIP/0001AB.XML")),
            answerOf(false, p2, path("CONTENTS/ICON/0001AB.BMP")),
            answerOf(false, p2, path("CONTENTS/ICON/0001AB.PNG")),
            answerOf(false, *HDFPanasonicVaricamUtility::sharedInstance(), path("CONTENTS/CLIP/0001AB.XML")),
            answerOf(true, p2, path("CONTENTS/CLIP/0001AB.XML")),
            answerOf(true, p2, folder.path() / "missing.MXF"),
        };
        EXPECT_EQ(types, (std::vector<std::uint64_t>{0x1000, 0x404, 0, 0x1000, 0, 0}));
        answers.push_back(types);
    }
    EXPECT_EQ(answers[0], answers[1]);
}

TEST(P2Cards, EssenceLevelsFromTheMXFProbe) {
    FormatTestFolder folder;
    const auto card = makeP2Card(folder.path(), {P2Clip{"0001AB"}}, false, "VIDEO", /*realMXF=*/true);
    const fs::path elsewhere = folder.path() / "elsewhere/0001AB.MXF";
    fs::create_directories(elsewhere.parent_path());
    fs::copy_file(card.essences[0], elsewhere);
    std::uint64_t mxf = 0;
    HDFMXFUtility::sharedInstance()->discoverFormatNodeTypeOfItemAtURL(card.essences[0],
                                                                       [&](std::uint64_t t) { mxf = t; });
    if (!(mxf & HDFNodeTypeVideo)) GTEST_SKIP() << "the MXF utility does not recognise FFmpeg's MXF files here";
    const auto& p2 = *HDFPanasonicP2Utility::sharedInstance();
    EXPECT_EQ(answerOf(true, p2, card.essences[0]), 0x89u);
    EXPECT_EQ(answerOf(false, p2, card.essences[0]), 0x89u);
    const std::uint64_t moved = answerOf(true, p2, elsewhere);
    EXPECT_EQ(moved, (mxf & HDFNodeTypeAudio) ? 0x2u : 0u);
    EXPECT_EQ(answerOf(true, *HDFPanasonicVaricamUtility::sharedInstance(), card.essences[0]), 0u);
}

TEST(P2Cards, MergePartnersOfP2AndVariCam) {
    FormatTestFolder folder;
    const auto varicam = makeP2Card(folder.path() / "V", {P2Clip{"0001AA"}, P2Clip{"0002BB"}, P2Clip{"0003CC"}}, false,
                                    "AVCLIP");
    const auto& vc = *HDFPanasonicVaricamUtility::sharedInstance();
    auto partners = vc.orderedVolumeURLsForVideoFile(varicam.essences[1]);
    std::vector<fs::path> listed;
    for (const auto& entry : fs::directory_iterator(varicam.essences[1].parent_path())) listed.push_back(entry.path());
    EXPECT_EQ(partners, listed);
    EXPECT_EQ(partners.size(), 3u);
    EXPECT_TRUE(vc.orderedSpanURLsForVideoFile(varicam.essences[1]).empty());
    EXPECT_TRUE(vc.associatedExternalAudioURLsForVideoFileAtURL(varicam.essences[1]).empty());
    // A VIDEO folder written in mixed case is the VIDEO folder.
    const fs::path mixed = folder.path() / "P/Contents/Video";
    fs::create_directories(mixed);
    folder.write("P/Contents/Video/0001AA.MXF");
    folder.write("P/Contents/Video/0002BB.mxf");
    EXPECT_EQ(HDFPanasonicP2Utility::sharedInstance()->orderedVolumeURLsForVideoFile(mixed / "0001AA.MXF").size(), 2u);
    EXPECT_TRUE(HDFPanasonicP2Utility::sharedInstance()->orderedVolumeURLsForVideoFile(varicam.essences[0]).empty());
}

TEST(P2Cards, VariCamReadsTheClipXMLLineByLine) {
    const std::string xml =
        "<?xml version=\"1.0\"?>\n"
        "<ClipContent>\n"
        "  <ClipName>0001AB</ClipName>\n"
        "  <Lens>  E PZ 18-110 F4 G OSS  </Lens>\n"
        "  <Shooter>first</Shooter>\n"
        "  <Shooter>second</Shooter>\n"
        "  <FrameRate DropFrameFlag=\"true\">29.97i</FrameRate>\n"
        "  <Empty/>\n"
        "</ClipContent>\n";
    const auto entries = HDFPanasonicVaricamUtility::clipXMLEntries(xml);
    const auto text = [&](const std::string& key) -> std::string {
        const MetadataValue* value = metadataEntry(entries, key);
        return value && value->textValue() ? *value->textValue() : std::string("<none>");
    };
    EXPECT_EQ(text("ClipName"), "0001AB");
    EXPECT_EQ(text("Lens"), "E PZ 18-110 F4 G OSS");  // the blanks inside the name stay
    EXPECT_EQ(text("Shooter"), "second");
    EXPECT_EQ(text("FrameRate DropFrameFlag=\"true\""), "29.97i");
    EXPECT_EQ(text("ClipContent"), "<none>");
    EXPECT_EQ(entries.size(), 4u);

    // On a card: the entries arrive as the additional metadata, in either case.
    for (bool lower : {false, true}) {
        FormatTestFolder folder;
        const auto card = makeP2Card(folder.path(), {P2Clip{"0001AB", {}, {}, {}, {}, true, xml}}, lower, "AVCLIP");
        const auto metadata =
            HDFPanasonicVaricamUtility::sharedInstance()->metadataDictionaryForFileAtURL(card.essences[0], {});
        const MetadataValue* additional = metadataEntry(metadata, cc::kHDFMediaMetadataAdditionalMetadata);
        ASSERT_TRUE(additional && additional->dictionaryValue()) << lower;
        EXPECT_EQ(additional->dictionaryValue()->size(), 4u);
        EXPECT_EQ(*metadataEntry(metadata, cc::kHDFMediaMetadataMediaFormat)->textValue(), "Varicam");
    }
}

TEST(P2Cards, ClipXMLIsReadOnlyWhenItIsARegularFileThatStaysOnTheCard) {
    const std::string xml = "<ClipContent>\n<ClipName>0001AB</ClipName>\n<Lens>outside</Lens>\n</ClipContent>\n";
    enum class Kind { LinkOut, LinkWithin, Fifo };
    for (const Kind kind : {Kind::LinkOut, Kind::LinkWithin, Kind::Fifo}) {
        SCOPED_TRACE(static_cast<int>(kind));
        FormatTestFolder folder;
        const fs::path root = folder.path() / "card";
        const auto card = makeP2Card(root, {P2Clip{"0001AB", {}, {}, {}, {}, false}}, false, "AVCLIP");
        const fs::path clipXML = card.contents / "CLIP" / "0001AB.XML";
        fs::create_directories(clipXML.parent_path());
        if (kind == Kind::Fifo) {
            ASSERT_EQ(::mkfifo(clipXML.c_str(), 0600), 0);
        } else {
            const fs::path target = kind == Kind::LinkOut ? folder.path() / "elsewhere.xml" : root / "notes.xml";
            std::ofstream(target) << xml;
            fs::create_symlink(target, clipXML);
        }
        const auto metadata =
            HDFPanasonicVaricamUtility::sharedInstance()->metadataDictionaryForFileAtURL(card.essences[0], {});
        const MetadataValue* additional = metadataEntry(metadata, cc::kHDFMediaMetadataAdditionalMetadata);
        EXPECT_EQ(additional && additional->dictionaryValue(), kind == Kind::LinkWithin);
    }

    // A spanned recording whose middle clip XML leads out of the card: no part in the chain.
    FormatTestFolder folder;
    const fs::path root = folder.path() / "card";
    const auto card = makeP2Card(root, {P2Clip{"0001AA", {}, "0002BB"}, P2Clip{"0002BB", "0001AA", "0003CC", {}, {}, false},
                                        P2Clip{"0003CC", "0002BB", {}}},
                                 false);
    const fs::path outside = folder.path() / "0002BB.XML";
    std::ofstream(outside) << formats_tests::p2ClipXML(P2Clip{"0002BB", "0001AA", "0003CC"});
    fs::create_symlink(outside, card.contents / "CLIP" / "0002BB.XML");
    EXPECT_EQ(clipNames(HDFPanasonicP2Utility::sharedInstance()->orderedSpanURLsForVideoFile(card.essences[0])),
              (std::vector<std::string>{"0001AA", "0003CC"}));
    // The same file copied onto the card takes its place in the chain.
    fs::remove(card.contents / "CLIP" / "0002BB.XML");
    fs::copy_file(outside, card.contents / "CLIP" / "0002BB.XML");
    EXPECT_EQ(clipNames(HDFPanasonicP2Utility::sharedInstance()->orderedSpanURLsForVideoFile(card.essences[0])),
              (std::vector<std::string>{"0001AA", "0002BB", "0003CC"}));
}

TEST(P2Cards, AFolderThatIsALinkLoopGivesClearAnswers) {
    FormatTestFolder folder;
    fs::create_directories(folder.path() / "CONTENTS");
    fs::create_directory_symlink("VIDEO", folder.path() / "CONTENTS/VIDEO");
    fs::create_directory_symlink("AUDIO", folder.path() / "CONTENTS/AUDIO");
    const fs::path clip = folder.path() / "CONTENTS/VIDEO/0001AB.MXF";
    const auto& p2 = *HDFPanasonicP2Utility::sharedInstance();
    EXPECT_TRUE(p2.orderedVolumeURLsForVideoFile(clip).empty());
    EXPECT_TRUE(p2.orderedSpanURLsForVideoFile(clip).empty());
    EXPECT_TRUE(p2.audioURLsForP2VideoFileURL(clip).empty());
    EXPECT_EQ(answerOf(true, p2, clip), 0u);
    const auto metadata = p2.metadataDictionaryForFileAtURL(clip, HDFUtility::allMetadataKeys());
    EXPECT_EQ(*metadataEntry(metadata, cc::kHDFMediaMetadataMediaFormat)->textValue(), "P2");
}

}  // namespace
}  // namespace mediorb
