// AVCHD cards: the stream probe, which maker claims a card, the MDPM start timecodes of
// every maker, clip information files, spans and sidecars, on cards in upper and in lower
// case.

#include <array>
#include <cstdio>
#include <filesystem>
#include <memory>
#include <set>
#include <string>
#include <tuple>
#include <vector>

#include <gtest/gtest.h>

#include "formats/avchd/HDFAVCHDUtility.hpp"
#include "formats/avchd/HDFCanonAVCHDUtility.hpp"
#include "formats/avchd/HDFMDPMTimecode.hpp"
#include "formats/avchd/HDFPanasonicAVCCAMUtility.hpp"
#include "formats/avchd/HDFSonyNXCAMUtility.hpp"
#include "testsupport/FFprobe.hpp"
#include "formats/avchd/tests/AVCHDCardBuilder.hpp"
#include "outside/Crossconst/MakerValues.hpp"
#include "outside/Crossconst/MetadataKeys.hpp"
#include "outside/QuillonAVMediaFoundation/AVMMetadata.hpp"

namespace mediorb {
namespace {

namespace fs = std::filesystem;
namespace avm = outside::QuillonAVMediaFoundation;
namespace cc = outside::Crossconst;
using formats_tests::AVCHDCardOptions;
using formats_tests::AVFInfo;
using formats_tests::Bytes;
using formats_tests::FormatTestFolder;
using formats_tests::MDPMLayout;
using formats_tests::mdpmMessage;

// Runs the level query and hands back its answer as a plain value. The level starts at 0xDEAD,
// which no test here expects, so a handler that is not called shows up as a wrong level as well as
// a wrong call count.
std::uint64_t levelOf(const HDFUtility& utility, const fs::path& url) {
    std::uint64_t level = 0xDEAD;
    int calls = 0;
    // The handler writes to this function's locals by reference, so it has to run before the query
    // returns. A query that answered later would leave 0xDEAD in place here and then write to
    // variables that no longer exist.
    utility.determineMediaPlaybackLevelOfItemAtURL(url, [&](std::uint64_t l) {
        level = l;
        ++calls;
    });
    EXPECT_EQ(calls, 1) << url;
    return level;
}

// Works like levelOf, but without counting the calls: only the start value 0xDEAD gives away a
// handler that did not run.
std::uint64_t nodeTypeOf(const HDFUtility& utility, const fs::path& url) {
    std::uint64_t type = 0xDEAD;
    utility.discoverFormatNodeTypeOfItemAtURL(url, [&](std::uint64_t t) { type = t; });
    return type;
}

// The AVCHD utilities in the aggregate's order.
std::vector<std::shared_ptr<HDFUtility>> avchdUtilities() {
    return {HDFSonyNXCAMUtility::sharedInstance(), HDFPanasonicAVCCAMUtility::sharedInstance(),
            HDFCanonAVCHDUtility::sharedInstance(), HDFAVCHDUtility::sharedInstance()};
}

// Asks each AVCHD utility about the same file and collects the names of those that answer exactly
// 0x9. The names land in a set, so the result does not depend on the order in which the utilities
// are asked.
std::set<std::string> claimants(const fs::path& url) {
    std::set<std::string> names;
    for (const auto& utility : avchdUtilities()) {
        if (levelOf(*utility, url) == 0x9) names.insert(utility->name());
    }
    return names;
}

// Reads the codec tag with the external ffprobe tool, as a second opinion that does not go through
// the utilities under test. When there is no output the result is an empty string, which cannot
// equal "HDMV".
std::string ffprobeCodecTag(const fs::path& file) {
    std::string out = testsupport::ffprobeOutput(file, {"-select_streams", "v:0", "-show_entries",
                                                        "stream=codec_tag_string", "-of", "csv=p=0"})
                          .value_or("");
    // Cuts at the first carriage return or line feed. If there is none, find_first_of gives npos
    // and substr keeps the whole text.
    out = out.substr(0, out.find_first_of("\r\n"));
    return out;  // the first stream's line
}

// ---- MDPM timecode bytes ------------------------------------------------------------

TEST(AVCHDTimecode, EveryMakerKeepsTheFrameDigitsAndReadsTheDropFrameFlag) {
    // One row of the table. The entry is in the order the bytes have in the stream, frames first,
    // while the expected value is in reading order, hours first. An empty expected value means the
    // reader must refuse the entry; the drop-frame field is then not compared.
    struct Case {
        MDPMLayout layout;
        Bytes entry;  // FF SS MM HH
        std::optional<std::array<unsigned, 4>> expected;  // HH MM SS FF
        bool dropFrame;
    };
    // In the frames byte, bit 0x40 is the drop-frame flag and the lower bits hold the BCD frame
    // number. 0x42 is therefore frame 2 with the flag and 0x02 is frame 2 without it, while 0x29
    // is frame 29: its bit 0x20 belongs to the tens digit and must survive when the flag is masked
    // off.
    const std::vector<Case> cases{
        {MDPMLayout::Sony, {0x42, 0x30, 0x20, 0x10}, std::array<unsigned, 4>{10, 20, 30, 2}, true},
        {MDPMLayout::Sony, {0x45, 0x30, 0x20, 0x10}, std::array<unsigned, 4>{10, 20, 30, 5}, true},
        {MDPMLayout::Sony, {0x02, 0x30, 0x20, 0x10}, std::array<unsigned, 4>{10, 20, 30, 2}, false},
        {MDPMLayout::Sony, {0x29, 0x59, 0x59, 0x23}, std::array<unsigned, 4>{23, 59, 59, 29}, false},
        {MDPMLayout::Canon, {0x42, 0x00, 0x00, 0x01}, std::array<unsigned, 4>{1, 0, 0, 2}, true},
        {MDPMLayout::Canon, {0x45, 0x00, 0x00, 0x01}, std::array<unsigned, 4>{1, 0, 0, 5}, true},
        {MDPMLayout::Canon, {0x02, 0x00, 0x00, 0x01}, std::array<unsigned, 4>{1, 0, 0, 2}, false},
        {MDPMLayout::CanonFMDPM, {0x44, 0x11, 0x22, 0x03}, std::array<unsigned, 4>{3, 22, 11, 4}, true},
        {MDPMLayout::Panasonic, {0x42, 0x01, 0x02, 0x03}, std::array<unsigned, 4>{3, 2, 1, 2}, true},
        {MDPMLayout::Panasonic, {0x02, 0x01, 0x02, 0x03}, std::array<unsigned, 4>{3, 2, 1, 2}, false},
        // The pre-header alone changes nothing: the entry text is too short for the correction.
        {MDPMLayout::PanasonicWithPreHeader, {0x15, 0x01, 0x02, 0x03}, std::array<unsigned, 4>{3, 2, 1, 15}, false},
        {MDPMLayout::Generic, {0x45, 0x10, 0x00, 0x00}, std::array<unsigned, 4>{0, 0, 10, 5}, true},
        // Bytes that are no BCD digits give no timecode.
        {MDPMLayout::Sony, {0xFF, 0xFF, 0xFF, 0xFF}, std::nullopt, false},
        {MDPMLayout::Canon, {0x0A, 0x00, 0x00, 0x00}, std::nullopt, false},
    };
    for (const auto& c : cases) {
        // The message starts 100 bytes in, so a reader has to search for its header. The filler
        // 0xAB has no BCD digits, so a reader that picks its four bytes from the filler cannot
        // come up with a believable timecode.
        Bytes data(100, 0xAB);
        const Bytes message = mdpmMessage(c.layout, c.entry);
        data.insert(data.end(), message.begin(), message.end());
        data.resize(data.size() + 40, 0xAB);
        std::optional<HDFMDPMTimecode> read;
        // Each layout goes to the reader of its own maker. Canon's two headers share one reader,
        // and so do the Panasonic messages with and without the pre-header.
        switch (c.layout) {
        case MDPMLayout::Sony: read = HDFMDPMTimecodeReader::sonyReading(data); break;
        case MDPMLayout::Canon:
        case MDPMLayout::CanonFMDPM: read = HDFMDPMTimecodeReader::canonReading(data); break;
        case MDPMLayout::Panasonic:
        case MDPMLayout::PanasonicWithPreHeader: read = HDFMDPMTimecodeReader::panasonicReading(data); break;
        case MDPMLayout::Generic: read = HDFMDPMTimecodeReader::genericReading(data); break;
        }
        const std::string label = avm::AVMMetadata::dataToString(c.entry);
        // Has to be an ASSERT: the lines below dereference both optionals, and this is what
        // ensures that they are filled together. Rows where both are empty leave through the
        // continue.
        ASSERT_EQ(read.has_value(), c.expected.has_value()) << label;
        if (!read) continue;
        // The extra parentheses around the array keep the preprocessor from splitting the macro's
        // arguments at the commas inside the braces.
        EXPECT_EQ((std::array<unsigned, 4>{read->hours, read->minutes, read->seconds, read->frames}), *c.expected)
            << label;
        EXPECT_EQ(read->dropFrame, c.dropFrame) << label;
        // The packed value is built from the four numbers alone, with no place for the flag. The
        // rows with 0x42 and 0x02 thus expect the same last byte.
        EXPECT_EQ(read->bcdTimecode(), avm::AVMTimeCode::bcdTimecodeFromHours((*c.expected)[0], (*c.expected)[1],
                                                                              (*c.expected)[2], (*c.expected)[3]));
    }
}

TEST(AVCHDTimecode, OneMakersLayoutIsNotAnothersAndTheGenericSearchTakesAny) {
    // Four different values, so that a swapped byte order is noticed: the first byte must come
    // back as the frames, 1, and the last as the hours, 4.
    const Bytes entry{0x01, 0x02, 0x03, 0x04};
    const Bytes sony = mdpmMessage(MDPMLayout::Sony, entry);
    EXPECT_FALSE(HDFMDPMTimecodeReader::panasonicReading(sony));
    Bytes padded = sony;
    padded.resize(sony.size() + 8, 0);
    const auto generic = HDFMDPMTimecodeReader::genericReading(padded);
    ASSERT_TRUE(generic);
    EXPECT_EQ(generic->frames, 1u);
    EXPECT_EQ(generic->hours, 4u);
    // A first pattern whose UUID differs is passed over for a later one.
    Bytes twice{0x00, 0x00, 0x00, 0x01, 0x06, 0x05, 0x10};
    // The seven bytes above look like the start of a message, but 33 bytes of 0x55 follow where
    // the UUID would be. The real Canon message begins at offset 40, so a search that gave up
    // after the first match would find nothing.
    twice.resize(40, 0x55);
    const Bytes canon = mdpmMessage(MDPMLayout::Canon, {0x10, 0x00, 0x00, 0x02});
    twice.insert(twice.end(), canon.begin(), canon.end());
    twice.resize(twice.size() + 4, 0);
    const auto later = HDFMDPMTimecodeReader::genericReading(twice);
    ASSERT_TRUE(later);
    EXPECT_EQ(later->hours, 2u);
}

TEST(AVCHDTimecode, TruncatedMessagesGiveNoTimecodeAndNoReadPastTheBytes) {
    // Every prefix of every layout: no answer until the four entry bytes are there (the
    // sanitizer build sees any read past the buffer).
    for (MDPMLayout layout : {MDPMLayout::Sony, MDPMLayout::Canon, MDPMLayout::CanonFMDPM, MDPMLayout::Panasonic,
                              MDPMLayout::Generic}) {
        // The entry is valid BCD, so a prefix can be refused only because it is too short, not
        // because of its digits.
        const Bytes message = mdpmMessage(layout, {0x01, 0x00, 0x00, 0x00});
        // Runs from the empty buffer up to one byte short of the message; the longest prefix still
        // holds three of the four entry bytes.
        for (std::size_t size = 0; size < message.size(); ++size) {
            // Each prefix is copied into a vector of its own. A shortened view of the full message
            // would have readable bytes behind it, and a read past the end would go unnoticed.
            const Bytes prefix(message.begin(), message.begin() + static_cast<std::ptrdiff_t>(size));
            // All four readers get every prefix, including those of other makers' layouts, since a
            // reader may be handed any file.
            EXPECT_FALSE(HDFMDPMTimecodeReader::sonyReading(prefix));
            EXPECT_FALSE(HDFMDPMTimecodeReader::canonReading(prefix));
            EXPECT_FALSE(HDFMDPMTimecodeReader::panasonicReading(prefix));
            EXPECT_FALSE(HDFMDPMTimecodeReader::genericReading(prefix));
        }
    }
    // A header in the last bytes read, with nothing or too little behind it.
    Bytes tail(1000, 0x00);
    const Bytes& header = HDFMDPMTimecodeReader::sonyMTSTimecodeHeader();
    tail.insert(tail.end(), header.begin(), header.end());
    tail.push_back(0x01);
    EXPECT_FALSE(HDFMDPMTimecodeReader::sonyReading(tail));
    // Three bytes are left from this offset, one fewer than an entry needs.
    EXPECT_FALSE(HDFMDPMTimecodeReader::timecodeAtOffset(tail, tail.size() - 3));
    // An offset beyond the end must be refused as well. Sizes are unsigned, so a check that
    // subtracts the offset from the size would wrap round to a huge number instead of going
    // negative.
    EXPECT_FALSE(HDFMDPMTimecodeReader::timecodeAtOffset(tail, tail.size() + 10));
}

// ---- Cards --------------------------------------------------------------------------

TEST(AVCHDCards, TheStreamProbeReadsTheRegisteredCodecTag) {
    // Writes two streams in the same way, without a camera message, so that the registration
    // descriptor in the program map is what tells them apart. The probe must answer 0x9 for the
    // one that has it and 0 for the other, whatever their equal file names suggest.
    FormatTestFolder folder;
    const fs::path registered = folder.path() / "a/00000.MTS";
    const fs::path plain = folder.path() / "b/00000.MTS";
    ASSERT_TRUE(formats_tests::writeAVCHDStream(registered, {}));
    ASSERT_TRUE(formats_tests::writeAVCHDStream(plain, {}, /*registerHDMV=*/false));
    // ffprobe sees what the probe sees.
    EXPECT_EQ(ffprobeCodecTag(registered), "HDMV");
    EXPECT_NE(ffprobeCodecTag(plain), "HDMV");

    const auto& generic = *HDFAVCHDUtility::sharedInstance();
    EXPECT_EQ(levelOf(generic, registered), 0x9u);
    EXPECT_EQ(nodeTypeOf(generic, registered), 0x9u);
    EXPECT_EQ(levelOf(generic, plain), 0u);
    // 0x47 is the sync byte that opens a transport stream packet, so this file shows a sync byte
    // at every packet position yet contains no valid program tables. Finding sync bytes must not
    // be enough for a claim.
    const fs::path garbage = folder.write("c/00000.MTS", std::string(5000, '\x47'));
    EXPECT_EQ(levelOf(generic, garbage), 0u);
    // A folder and a missing path also have to reach the handler with 0, rather than throw or stay
    // silent.
    EXPECT_EQ(levelOf(generic, folder.path() / "a"), 0u);
    EXPECT_EQ(levelOf(generic, folder.path() / "missing.MTS"), 0u);
    // A truncated stream: a clear 0 or 0x9, never a crash.
    Bytes bytes = formats_tests::readAll(registered);
    // The extra 5 bytes make the cut fall inside a packet. For 30 packets of 188 bytes, 5640 / 3 +
    // 5 is 1885, which is ten whole packets and 5 bytes of the eleventh.
    bytes.resize(bytes.size() / 3 + 5);
    formats_tests::writeAll(folder.path() / "d/00000.MTS", bytes);
    const auto truncated = levelOf(generic, folder.path() / "d/00000.MTS");
    // Both answers are accepted because it depends on what is left of the stream whether the tag
    // can still be read. The start value 0xDEAD passes neither comparison, so an answer is still
    // required.
    EXPECT_TRUE(truncated == 0u || truncated == 0x9u);
}

TEST(AVCHDCards, TheMakerMatrixInUpperAndLowerCase) {
    // One card layout and the full set of utilities that should claim its stream. The two flags
    // after the AVF_INFO state place that folder beside PRIVATE and add the CANON folder.
    struct Case {
        const char* label;
        bool privateLayout;
        AVFInfo avfInfo;
        bool higher;
        bool canon;
        std::set<std::string> claimedBy;
    };
    // The generic utility claims every row, and at most one maker joins it. An intact AVF_INFO
    // decides for Sony even when CANON is there; without it, CANON decides for Canon, and a
    // PRIVATE layout with neither goes to Panasonic. The last row has no PRIVATE folder and an
    // incomplete AVF_INFO, so no maker claims it. A change to one maker's test can shift the rows
    // of the others.
    const std::vector<Case> cases{
        {"sony card", false, AVFInfo::Intact, false, false, {"Sony NXCAM", "AVCHD"}},
        {"sony card, AVF_INFO beside PRIVATE", true, AVFInfo::Intact, true, false, {"Sony NXCAM", "AVCHD"}},
        {"sony AVF_INFO wins over CANON", true, AVFInfo::Intact, false, true, {"Sony NXCAM", "AVCHD"}},
        {"canon card", true, AVFInfo::None, false, true, {"Canon AVCHD", "AVCHD"}},
        {"canon card, AVF_INFO lacks a file", true, AVFInfo::MissingINT, false, true, {"Canon AVCHD", "AVCHD"}},
        {"panasonic card", true, AVFInfo::None, false, false, {"Panasonic AVCCAM", "AVCHD"}},
        {"panasonic card, AVF_INFO lacks a file", true, AVFInfo::MissingINT, false, false, {"Panasonic AVCCAM", "AVCHD"}},
        {"panasonic card, a file named AVF_INFO", true, AVFInfo::FileNamedAVFInfo, false, false,
         {"Panasonic AVCCAM", "AVCHD"}},
        {"sony layout without AVF_INFO", false, AVFInfo::MissingINT, false, false, {"AVCHD"}},
    };
    for (const auto& c : cases) {
        std::vector<std::set<std::string>> answers;
        for (bool lower : {false, true}) {
            FormatTestFolder folder;
            AVCHDCardOptions options;
            options.privateLayout = c.privateLayout;
            options.avfInfo = c.avfInfo;
            options.avfInfoOneLevelHigher = c.higher;
            options.canonMarker = c.canon;
            options.lowerCase = lower;
            const auto card = formats_tests::makeAvchd(folder.path(), options);
            answers.push_back(claimants(card.streams.front()));
            // An EXPECT, so that a failing pass does not stop the loop: the comparison after it
            // reads both answers by index.
            EXPECT_EQ(answers.back(), c.claimedBy) << c.label << (lower ? " (lower case)" : "");
        }
        EXPECT_EQ(answers[0], answers[1]) << c.label;
    }
}

TEST(AVCHDCards, StartTimecodesClipInformationAndSpansAreTheSameInEitherCase) {
    // Start timecode, clip information found, spans, sidecars, drop frame.
    using Answer = std::tuple<std::uint64_t, bool, std::size_t, std::size_t, bool>;
    std::vector<Answer> answers;
    for (bool lower : {false, true}) {
        FormatTestFolder folder;
        AVCHDCardOptions options;
        options.privateLayout = false;
        options.avfInfo = AVFInfo::Intact;
        // With three clips, the middle one is asked about below. It has a neighbour on each side,
        // so an answer that simply takes the first or last file is caught.
        options.clips = 3;
        options.mdpm = mdpmMessage(MDPMLayout::Sony, {0x42, 0x05, 0x04, 0x01});
        options.lowerCase = lower;
        const auto card = formats_tests::makeAvchd(folder.path(), options);
        const auto& sony = *HDFSonyNXCAMUtility::sharedInstance();
        const fs::path& clip = card.streams[1];

        const std::uint64_t bcd = sony.bcdStartTimecodeForVideoFileAtURL(clip);
        // The packed form is two BCD digits each for hours, minutes, seconds and frames. The entry
        // 42 05 04 01 is reversed and loses its flag bit 0x40, which makes the last byte 02 and
        // not 42.
        EXPECT_EQ(bcd, 0x01040502u);  // 01:04:05, frame 02

        const auto clipInfo = sony.metadataFileCorrespondingToVideoFile(clip);
        ASSERT_TRUE(clipInfo);
        // The path must be spelled as on the card: in the lower-case pass this is 00001.cpi under
        // clipinf, not an upper-case path built from fixed folder names.
        EXPECT_EQ(*clipInfo, card.clipInfos[1]);

        // All three streams, the asked-for one included, in the order the folder lists them.
        const auto spans = sony.orderedVolumeURLsForVideoFile(clip);
        std::vector<fs::path> listed;
        // The order of a directory iterator is unspecified, so the expectation is taken from the
        // folder itself instead of from sorted names. The listing holds just the three clips
        // because the card builder deletes its temporary movie and stream files from this folder.
        for (const auto& entry : fs::directory_iterator(clip.parent_path())) listed.push_back(entry.path());
        EXPECT_EQ(spans, listed);

        const auto sidecars = sony.sidecarURLsForMediaFile(clip);
        for (const auto& sidecar : sidecars) EXPECT_NE(sidecar, clip);
        // The clip information file is the only sidecar. The card's index file and the AVF_INFO
        // files belong to the card as a whole and must not be listed for a single clip.
        EXPECT_EQ(sidecars, std::vector<fs::path>{card.clipInfos[1]});

        const auto metadata = sony.metadataDictionaryForFileAtURL(clip, HDFUtility::allMetadataKeys());
        const MetadataValue* format = metadataEntry(metadata, cc::kHDFMediaMetadataMediaFormat);
        ASSERT_TRUE(format);
        EXPECT_EQ(*format->textValue(), "NXCAM");
        const MetadataValue* dropFrame = metadataEntry(metadata, cc::kHDFMediaMetadataDropFrame);
        // The pack's drop-frame flag: ";" before the frames, as on every other card.
        const MetadataValue* text = metadataEntry(metadata, cc::kHDFMediaMetadataTextualStartTimecode);
        ASSERT_TRUE(text && text->textValue());
        EXPECT_EQ(*text->textValue(), "01:04:05;02");

        // The generic utility: AVCHD is the recording format, never the file container.
        const auto generic = HDFAVCHDUtility::sharedInstance()->metadataDictionaryForFileAtURL(clip, {});
        // The key list passed above is empty, and the recording format must be there all the same;
        // at() throws and fails the test if it is not.
        EXPECT_EQ(generic.at(cc::kHDFMediaConstantQuillonRecordingFormat),
                  MetadataValue::text(cc::QLBMediaRecordingFormatAVCHD));
        // No container entry, one without text and one with another text are all fine. Only the
        // AVCHD format name is ruled out.
        const MetadataValue* container = metadataEntry(generic, cc::kHDFMediaConstantQuillonFileContainer);
        EXPECT_FALSE(container && container->textValue() && *container->textValue() == cc::QLBMediaRecordingFormatAVCHD);
        // A drop-frame entry that is absent or holds no boolean is recorded as false, so the tuple
        // can be compared without touching a null pointer.
        answers.emplace_back(bcd, clipInfo.has_value(), spans.size(), sidecars.size(),
                             dropFrame && dropFrame->boolValue().value_or(false));
    }
    EXPECT_EQ(answers[0], answers[1]);
}

TEST(AVCHDCards, ExtensionRulesAndFoldersWithOneClip) {
    FormatTestFolder folder;
    AVCHDCardOptions options;
    options.canonMarker = true;
    options.mdpm = mdpmMessage(MDPMLayout::Canon, {0x10, 0x00, 0x00, 0x02});
    const auto card = formats_tests::makeAvchd(folder.path(), options);
    const fs::path m2ts = card.streams[0].parent_path() / "00000.M2TS";
    // A byte-for-byte copy, camera message included. The two files differ in their extension
    // alone, so a different timecode answer can come only from the extension rule.
    fs::copy_file(card.streams[0], m2ts);
    const fs::path canonMessage = folder.path() / "elsewhere/clip.bin";
    formats_tests::writeAll(canonMessage, mdpmMessage(MDPMLayout::Canon, {0x10, 0x00, 0x00, 0x02}));

    const auto& canon = *HDFCanonAVCHDUtility::sharedInstance();
    EXPECT_EQ(canon.bcdStartTimecodeForVideoFileAtURL(card.streams[0]), 0x02000010u);
    EXPECT_EQ(canon.bcdStartTimecodeForVideoFileAtURL(m2ts), avm::kInvalidBCDTimecode);  // "M2TS" holds no "MTS"
    EXPECT_EQ(HDFAVCHDUtility::sharedInstance()->bcdStartTimecodeForVideoFileAtURL(m2ts), avm::kInvalidBCDTimecode);

    formats_tests::writeAll(folder.path() / "p.bin", mdpmMessage(MDPMLayout::Panasonic, {0x01, 0x02, 0x03, 0x04}));
    formats_tests::writeAll(folder.path() / "s.bin", mdpmMessage(MDPMLayout::Sony, {0x01, 0x02, 0x03, 0x04}));
    // These files hold nothing but the message and end with its last entry byte. The utility has
    // to accept the .bin extension, and the reader must accept an entry that finishes exactly at
    // the end of the file: 01 02 03 04 becomes 0x04030201.
    EXPECT_EQ(HDFPanasonicAVCCAMUtility::sharedInstance()->bcdStartTimecodeForVideoFileAtURL(folder.path() / "p.bin"),
              0x04030201u);
    EXPECT_EQ(HDFSonyNXCAMUtility::sharedInstance()->bcdStartTimecodeForVideoFileAtURL(folder.path() / "s.bin"),
              0x04030201u);

    // One stream in its folder: no spans. An M2TS file has none either.
    fs::remove(m2ts);
    // A clip that is alone in its folder gives an empty list, not a list with itself as the only
    // entry.
    EXPECT_TRUE(canon.orderedVolumeURLsForVideoFile(card.streams[0]).empty());
    // A stream outside BDMV/STREAM has no clip information, and never itself as one.
    const fs::path loose = folder.path() / "loose/00000.MTS";
    // copy_file does not create folders, so the target's parent has to exist first.
    fs::create_directories(loose.parent_path());
    fs::copy_file(card.streams[0], loose);
    // The loose copy has the same file name as the card's clip, whose clip information does exist
    // under the same root. The lookup must go by the position in the card's folders and not by the
    // name alone.
    EXPECT_FALSE(canon.metadataFileCorrespondingToVideoFile(loose));
}

// Checks the answers when paths fail with a link loop, which is a different error from a missing
// file. The std::filesystem calls that take no error_code throw on it, and an exception leaving
// any of the utilities would fail this test.
TEST(AVCHDCards, AFolderThatIsALinkLoopGivesClearAnswers) {
    FormatTestFolder folder;
    const fs::path stream = folder.path() / "PRIVATE/AVCHD/BDMV/STREAM";
    fs::create_directories(stream.parent_path());
    // The target is relative to the folder that holds the link, so STREAM resolves to itself and
    // can be neither listed nor entered. AVF_INFO is made the same way below, which puts the
    // folder that marks Sony cards into the same state.
    fs::create_directory_symlink("STREAM", stream);  // a link to itself
    fs::create_directories(folder.path() / "PRIVATE/AVCHD");
    fs::create_directory_symlink("AVF_INFO", folder.path() / "PRIVATE/AVF_INFO");
    const fs::path clip = stream / "00000.MTS";
    for (const auto& utility : avchdUtilities()) {
        // Goes through levelOf, so each utility must still call its handler exactly once, with 0,
        // although the file cannot be opened.
        EXPECT_EQ(levelOf(*utility, clip), 0u) << utility->name();
        EXPECT_TRUE(utility->orderedVolumeURLsForVideoFile(clip).empty());
        EXPECT_FALSE(utility->metadataFileCorrespondingToVideoFile(clip));
        EXPECT_EQ(utility->bcdStartTimecodeForVideoFileAtURL(clip), avm::kInvalidBCDTimecode);
    }
    // The name AVF_INFO is present, but a link that leads nowhere must not count as an intact
    // folder.
    EXPECT_FALSE(HDFAVCHDUtility::sharedInstance()->avfInfoFolderIsIntactForItemAtURL(clip));
}

}  // namespace
}  // namespace mediorb
