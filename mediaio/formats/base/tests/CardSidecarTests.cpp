// Sidecars a card supplies, for every family that reads one: a sidecar is read only when
// it is a regular file whose resolved path stays on its card, the folder the family's
// layout starts at (above CONTENTS, XDROOT/Clip, BPAV/CLPR or PRIVATE/JVC; an image
// sequence's or ARRI movie's own folder). A link to a file outside
// the card is not read, a link to a file elsewhere on the same card is, and a FIFO named
// like the sidecar neither blocks the reader nor is read.

#include <sys/stat.h>

#include <filesystem>
#include <fstream>
#include <functional>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "formats/arri/HDFArriVideoFileUtility.hpp"
#include "formats/avchd/HDFCardPaths.hpp"
#include "formats/base/tests/FormatTestFolder.hpp"
#include "formats/canon/HDFCanonEOSCinemaUtility.hpp"
#include "formats/jvc/HDFJVCProHDProResUtility.hpp"
#include "formats/jvc/HDFJVCProHDXDCAMUtility.hpp"
#include "formats/panasonic/HDFPanasonicVaricamUtility.hpp"
#include "formats/panasonic/tests/P2CardBuilder.hpp"
#include "formats/sequences/HDFDPXUtility.hpp"
#include "formats/sequences/HDFRawImageSequenceUtility.hpp"
#include "formats/sony/HDFSonyXDCAMUtility.hpp"
#include "outside/Crossconst/MetadataKeys.hpp"
#include "outside/QuillonAVMediaFoundation/AVMTimeCode.hpp"
#include "outside/QuillonAVMediaFoundation/AVMXmlUtility.hpp"

namespace mediorb {
namespace {

namespace fs = std::filesystem;
namespace avm = outside::QuillonAVMediaFoundation;
namespace cc = outside::Crossconst;
using formats_tests::FormatTestFolder;

// One row of the table. The test calls layOut first, then puts the sidecar in place as a file,
// link or FIFO, and finally asks readSidecar. layOut must leave the sidecar's path free, because
// creating a link or FIFO fails where something already exists.
struct Family {
    const char* name;
    // Lays out a card under root with the media file; answers the media file and where
    // its sidecar goes.
    std::function<std::pair<fs::path, fs::path>(const fs::path& root)> layOut;
    // A file elsewhere on the card, outside the clip's own folders, that the sidecar may
    // link to.
    fs::path onCard;
    // The text must hold something that readSidecar can recognise and that the media file does not
    // supply itself; otherwise the refused cases would look as if the sidecar had been read.
    std::string sidecar;
    // Whether the family read the sidecar for the media file.
    std::function<bool(const fs::path& media)> readSidecar;
};

// Makes missing folders, replaces an existing file and returns the path, so calls can be nested
// where a path is wanted. The stream is a temporary that closes at the end of its statement, so
// the text is written out before the caller goes on.
fs::path writeFile(const fs::path& path, const std::string& text = "x") {
    fs::create_directories(path.parent_path());
    std::ofstream(path, std::ios::binary) << text;
    return path;
}

// The timecode sidecars in this file describe the same moment, 01:02:03:04, in their own
// notations, so one comparison serves them all.
bool hasTimecode(std::uint64_t bcd) { return bcd == avm::AVMTimeCode::bcdTimecodeFromHours(1, 2, 3, 4); }

// Built on the first call and kept for later ones.
const std::vector<Family>& families() {
    static const std::vector<Family> table = {
        {"Canon clip XML",
         [](const fs::path& root) {
             // The sidecar takes its name from the clip folder, AA0001, and not from the media
             // file AA000101. The link target notes.xml lies at the card root, three folders above
             // the clip's files, so it is accepted only if the limit is the card and not the clip
             // folder.
             const fs::path clip = root / "CONTENTS/CLIPS001/AA0001";
             return std::pair{writeFile(clip / "AA000101.MXF"), clip / "AA0001.XML"};
         },
         "notes.xml", "<ClipInfo><ModelName>EOS C300</ModelName></ClipInfo>",
         [](const fs::path& media) {
             const auto items = HDFCanonEOSCinemaUtility::sharedInstance()->sidecarFileMetadataForMediaFile(media);
             return items && metadataEntry(*items, cc::kHDFMediaMetadataCameraModel) != nullptr;
         }},
        {"Sony XDCAM clip XML",
         [](const fs::path& root) {
             // The sidecar's name is the media file's stem followed by M01.
             const fs::path clip = root / "XDROOT/Clip";
             return std::pair{writeFile(clip / "C0001.MXF"), clip / "C0001M01.XML"};
         },
         "notes.xml",
         "<NonRealTimeMeta><LtcChangeTable tcFps=\"25\"><LtcChange frameCount=\"0\" value=\"04030201\" "
         "status=\"increment\"/></LtcChangeTable></NonRealTimeMeta>",
         [](const fs::path& media) {
             // The Sony value puts frames first: "04030201" is 04 frames, 03 seconds, 02 minutes,
             // 01 hour, which gives 01:02:03:04.
             return hasTimecode(HDFSonyXDCAMUtility::sharedInstance()->bcdStartTimecodeForVideoFileAtURL(media));
         }},
        {"Sony XDCAM EX clip XML",
         [](const fs::path& root) {
             const fs::path clip = root / "BPAV/CLPR/423_0001_01";
             return std::pair{writeFile(clip / "423_0001_01.MP4"), clip / "423_0001_01M01.XML"};
         },
         "notes.xml",
         "<NonRealTimeMeta><Device manufacturer=\"Sony\" modelName=\"PMW-EX1\" serialNo=\"1\"/></NonRealTimeMeta>",
         [](const fs::path& media) {
             // The media file is a one-byte placeholder, so a camera model can only have come from
             // the sidecar.
             const auto items = HDFSonyXDCAMUtility::sharedInstance()->sidecarFileMetadataForMediaFile(media);
             return items && metadataEntry(*items, cc::kHDFMediaMetadataCameraModel) != nullptr;
         }},
        {"JVC XDCAM EX clip XML",
         [](const fs::path& root) {
             // The card starts above PRIVATE here, although BPAV/CLPR also occurs in the path.
             // Were the root taken just above BPAV, it would be PRIVATE/JVC, and the link to
             // notes.xml at the real root would be refused.
             const fs::path clip = root / "PRIVATE/JVC/BPAV/CLPR/A001C003";
             return std::pair{writeFile(clip / "A001C003.MP4"), clip / "A001C003M01.XML"};
         },
         "notes.xml",
         "<NonRealTimeMeta><Device manufacturer=\"JVC\" modelName=\"GY-HM700\" serialNo=\"1\"/></NonRealTimeMeta>",
         [](const fs::path& media) {
             const auto items = HDFJVCProHDXDCAMUtility::sharedInstance()->sidecarFileMetadataForMediaFile(media);
             return items && metadataEntry(*items, cc::kHDFMediaMetadataCameraModel) != nullptr;
         }},
        {"JVC clip XML",
         [](const fs::path& root) {
             // Media and sidecar lie in sibling folders, CLIP and INFO, and share the stem
             // CLIP0001.
             return std::pair{writeFile(root / "PRIVATE/JVC/CQAV/CLIP/CLIP0001.MOV", "moov"),
                              root / "PRIVATE/JVC/CQAV/INFO/CLIP0001.XML"};
         },
         "notes.xml", "<Clip><TimeCode startTc=\"01020304\" dropFrame=\"false\"/></Clip>",
         [](const fs::path& media) {
             // Unlike the Sony value, startTc is written hours first, so "01020304" is
             // 01:02:03:04.
             return hasTimecode(HDFJVCProHDProResUtility::sharedInstance()->bcdStartTimecodeForVideoFileAtURL(media));
         }},
        {"VariCam clip XML",
         [](const fs::path& root) {
             // The P2 builder lays out the card and reports where it put the essence file, which
             // serves as the media file.
             const auto card = formats_tests::makeP2Card(
                 root, {formats_tests::P2Clip{"0001AB", {}, {}, {}, {}, false}}, false, "AVCLIP");
             return std::pair{card.essences[0], card.contents / "CLIP" / "0001AB.XML"};
         },
         "notes.xml", "<ClipContent>\n<ClipName>0001AB</ClipName>\n<Lens>on card</Lens>\n</ClipContent>\n",
         [](const fs::path& media) {
             const auto metadata =
                 HDFPanasonicVaricamUtility::sharedInstance()->metadataDictionaryForFileAtURL(media, {});
             // The entry must also be a dictionary; dictionaryValue gives null for a value of
             // another kind.
             const MetadataValue* additional = metadataEntry(metadata, cc::kHDFMediaMetadataAdditionalMetadata);
             return additional && additional->dictionaryValue();
         }},
        {"image sequence XML",
         [](const fs::path& root) {
             // The media path is the sequence's folder, which is also the card. The link target
             // therefore lies inside A001: a file beside that folder would already be outside the
             // card.
             const fs::path clip = root / "A001";
             writeFile(clip / "A001_0001.jpg");
             return std::pair{clip, clip / "A001.XML"};
         },
         "A001/notes.xml", "<clip><start_tc>01:02:03:04</start_tc><input_rate>25</input_rate></clip>",
         [](const fs::path& media) {
             return hasTimecode(HDFRawImageSequenceUtility::sharedInstance()->bcdStartTimecodeForVideoFileAtURL(media));
         }},
        {"DPX sequence XML",
         [](const fs::path& root) {
             // No frame is written. The folder itself comes into being when the test creates the
             // sidecar's parent folder.
             const fs::path clip = root / "A002";
             return std::pair{clip, clip / "A002.XML"};
         },
         "A002/notes.xml", "<clip><meta><timecode>01:02:03:04</timecode></meta></clip>",
         [](const fs::path& media) {
             return hasTimecode(HDFDPXUtility::sharedInstance()->bcdStartTimecodeForVideoFileAtURL(media));
         }},
        {"ARRI index XML",
         [](const fs::path& root) {
             // The index sits beside the movie, and its clip id equals the movie's name without
             // the extension.
             return std::pair{writeFile(root / "A001C001_130101_R1AB.mov", "moov"), root / "index.xml"};
         },
         "A001C001_130101_R1AB.notes",
         "<index><clip id=\"A001C001_130101_R1AB\"><timecode><string>01:02:03:04</string></timecode></clip></index>",
         [](const fs::path& media) {
             return hasTimecode(HDFArriVideoFileUtility::sharedInstance()->bcdStartTimecodeForVideoFileAtURL(media));
         }},
    };
    return table;
}

TEST(CardSidecars, AreReadOnlyWhenTheyAreRegularFilesThatStayOnTheCard) {
    enum class Kind { Regular, LinkWithinCard, LinkOutOfCard, Fifo };
    for (const Family& family : families()) {
        for (const Kind kind : {Kind::Regular, Kind::LinkWithinCard, Kind::LinkOutOfCard, Kind::Fifo}) {
            // The case number in a failure message follows the enum: 0 regular file, 1 link within
            // the card, 2 link out of the card, 3 FIFO.
            SCOPED_TRACE(std::string(family.name) + " / case " + std::to_string(static_cast<int>(kind)));
            // A new folder for each combination keeps the previous case's sidecar out of the way.
            FormatTestFolder folder;
            const fs::path root = folder.path() / "card";
            const auto [media, sidecar] = family.layOut(root);
            fs::create_directories(sidecar.parent_path());
            switch (kind) {
                case Kind::Regular:
                    writeFile(sidecar, family.sidecar);
                    break;
                case Kind::LinkWithinCard:
                    // The argument is evaluated first, so the target exists before the link to it
                    // is made.
                    fs::create_symlink(writeFile(root / family.onCard, family.sidecar), sidecar);
                    break;
                case Kind::LinkOutOfCard:
                    // The target lies beside the card folder and holds the same valid text, so its
                    // location is the only reason to refuse it.
                    fs::create_symlink(writeFile(folder.path() / "elsewhere.xml", family.sidecar), sidecar);
                    break;
                case Kind::Fifo:
                    // Nothing ever opens the FIFO for writing, so a reader that opened it in the
                    // ordinary blocking way would wait forever and hang the test.
                    ASSERT_EQ(::mkfifo(sidecar.c_str(), 0600), 0);
                    break;
            }
            EXPECT_EQ(family.readSidecar(media), kind == Kind::Regular || kind == Kind::LinkWithinCard);
        }
    }
}

TEST(CardSidecars, XMLThatIsNoUTF8IsReadAsBeforeAndAnOversizedOneIsNot) {
    // The byte E9 followed by a quotation mark is not valid UTF-8. It stands in a lens name, away
    // from the timecode, which must still be found.
    const std::string xml =
        "<NonRealTimeMeta><LtcChangeTable tcFps=\"25\"><LtcChange frameCount=\"0\" value=\"04030201\" "
        "status=\"increment\"/></LtcChangeTable><Lens modelName=\"Objectif \xe9\"/></NonRealTimeMeta>";
    FormatTestFolder folder;
    const fs::path media = writeFile(folder.path() / "card/Clip/C0001.MXF");
    const fs::path sidecar = writeFile(folder.path() / "card/Clip/C0001M01.XML", xml);
    const auto& sony = *HDFSonyXDCAMUtility::sharedInstance();
    EXPECT_TRUE(hasTimecode(sony.bcdStartTimecodeForVideoFileAtURL(media)));  // a Latin-1 byte in a lens name
    // Past the XML size limit (a sparse file, so the test writes next to nothing).
    fs::resize_file(sidecar, avm::kAVMXmlMaximumFileSize + 1);
    // Growing the file keeps its opening XML, so only the size can change the answer. The same
    // instance is asked again, so a timecode remembered from the first read would fail here.
    EXPECT_EQ(sony.bcdStartTimecodeForVideoFileAtURL(media), avm::kInvalidBCDTimecode);
}

TEST(CardSidecars, TheCardStartsAboveTheFoldersOfItsLayout) {
    struct Row {
        const char* file;
        const char* layout;
        const char* otherLayout;  // tried after layout, when there is one
        const char* root;
    };
    // A layout is matched against the last folders of the file's path, "*" standing for one folder
    // of whatever name, and the root is what remains before them. In the first row
    // CONTENTS/CLIPS001/AA0001 is removed, leaving /m/c. The two BPAV rows differ only in the
    // order of layouts: the first match wins, so the longer layout must come first to reach /m/c
    // instead of /m/c/PRIVATE/JVC.
    const std::vector<Row> rows{
        {"/m/c/CONTENTS/CLIPS001/AA0001/AA000101.MXF", "CONTENTS/*/*", nullptr, "/m/c"},
        {"/m/c/contents/clips001/aa0001/aa000101.mxf", "CONTENTS/*/*", nullptr, "/m/c"},  // lower-case names
        {"/m/c/X/AA0001/AA000101.MXF", "CONTENTS/*/*", nullptr, "/m/c/X"},                // no layout: the search root
        {"/m/c/PRIVATE/JVC/BPAV/CLPR/A/A.MP4", "PRIVATE/JVC/BPAV/CLPR/*", "BPAV/CLPR/*", "/m/c"},
        {"/m/c/PRIVATE/JVC/BPAV/CLPR/A/A.MP4", "BPAV/CLPR/*", "PRIVATE/JVC/BPAV/CLPR/*", "/m/c/PRIVATE/JVC"},
        {"/m/CONTENTS/CLIP/X/CONTENTS/CLIP/A.XML", "CONTENTS/CLIP", nullptr, "/m/CONTENTS/CLIP/X"},  // trailing only
        {"/Clip/C0001M01.XML", "Clip", nullptr, "/"},
        {"Clip/C0001M01.XML", "Clip", nullptr, ""},  // relative: the current folder
    };
    for (const auto& row : rows) {
        // A row without a second layout passes a list of one, so the null pointer never becomes a
        // path pattern.
        const fs::path root = row.otherLayout ? card::cardRootOfFile(row.file, {row.layout, row.otherLayout})
                                              : card::cardRootOfFile(row.file, {row.layout});
        EXPECT_EQ(root, fs::path(row.root)) << row.file;
    }
}

TEST(CardSidecars, ACardOfRelativePathsIsTheCurrentFolder) {
    // A relative clip path gives an empty card root; the check then holds for the
    // current folder rather than falling away.
    FormatTestFolder folder;
    writeFile(folder.path() / "card/Clip/C0001M01.XML", "<a/>");
    writeFile(folder.path() / "outside.xml", "<a/>");
    // The link's target is one level above the folder that becomes the current one, so it must
    // count as outside the card.
    fs::create_symlink(folder.path() / "outside.xml", folder.path() / "card/Clip/C0002M01.XML");
    // Remembers the current folder before it is changed and restores it even if the test leaves
    // early. Being declared after the temporary folder, it is destroyed first, so the process has
    // left that folder before it is removed.
    struct Restore {
        fs::path previous = fs::current_path();
        ~Restore() { fs::current_path(previous); }
    } restore;
    fs::current_path(folder.path() / "card");
    for (const auto& [file, read] : {std::pair{"Clip/C0001M01.XML", true}, std::pair{"Clip/C0002M01.XML", false}}) {
        const fs::path xml(file);
        // The root computed here is the empty path. Read as the current folder, it admits the
        // regular file C0001M01.XML and refuses C0002M01.XML, whose link resolves outside.
        EXPECT_EQ(card::readSidecarText(xml, card::cardRootOfFile(xml, {"Clip"})).has_value(), read) << file;
    }
}

}  // namespace
}  // namespace mediorb
