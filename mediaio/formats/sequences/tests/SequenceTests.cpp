// Frame-sequence folders: which folders are sequences, their frames, the XML sidecar's
// rate and timecode, DPX metadata over real DPX frames, posters of real JPEG frames, and
// folders that are not what they seem.

#include <fcntl.h>
#include <sys/resource.h>
#include <unistd.h>

#include <fstream>
#include <thread>

#include <gtest/gtest.h>

#include "formats/base/tests/FormatTestFolder.hpp"
#include "formats/sequences/tests/UtilityAnswers.hpp"
#include "formats/sequences/HDFDPXUtility.hpp"
#include "formats/sequences/HDFFolderListing.hpp"
#include "formats/sequences/HDFGenericCinemaDNGUtility.hpp"
#include "formats/sequences/HDFPosterRendering.hpp"
#include "formats/sequences/HDFRawImageSequenceUtility.hpp"
#include "mediorb/testmedia/MediaGenerator.hpp"
#include "outside/Crossconst/MetadataKeys.hpp"
#include "outside/QuillonAVMediaFoundation/AVMFrameRate.hpp"
#include "outside/QuillonAVMediaFoundation/AVMImage.hpp"
#include "outside/QuillonAVMediaFoundation/AVMTimeCode.hpp"

namespace mediorb {
namespace {

namespace fs = std::filesystem;
namespace cc = outside::Crossconst;
namespace avm = outside::QuillonAVMediaFoundation;
using formats_tests::FormatTestFolder;
using formats_tests::levelOf;

// The value levelOf gives when a utility claims a folder as a sequence; the tests expect 0 for
// anything it does not claim.
constexpr std::uint64_t kSequence = 0x10008;

// Writes empty files, which is enough for the checks that go by file names alone. The index is
// padded to six digits so that name order equals frame order. Clip and extension must be short,
// because snprintf cuts the path off at 63 characters and the extension would go first.
void writeFrames(const FormatTestFolder& folder, const std::string& clip, const std::string& ext, int count,
                 int first = 0) {
    for (int i = first; i < first + count; ++i) {
        char name[64];
        std::snprintf(name, sizeof name, "%s/frame_%06d.%s", clip.c_str(), i, ext.c_str());
        folder.write(name, "");
    }
}

// Turns a rate given as a fraction into the code the utilities report, so 25000 over 1000 is 25
// frames per second and 23976 over 1000 is 23.976. Expected values go through the same library
// conversion, so the tests do not depend on how a code is built.
std::uint64_t rateCode(std::uint64_t frames, std::uint64_t scale) {
    return avm::AVMFrameRate::progressiveVideoFrameRateFromFramesPerSeconds(avm::AVMFramesPerSecondsMake(frames, scale));
}

// One folder to build and what to expect of it. The first group is the one expected to supply the
// frames, and a listed count of 0 means the listing gives no value at all.
struct SequenceCase {
    const char* name;
    std::vector<std::pair<std::string, int>> groups;  // extension, count
    std::uint64_t level;
    std::size_t listed;
};

TEST(RawImageSequence, FolderIsASequenceWhenOneExtensionHoldsNineTenthsOfMoreThanNinetyEntries) {
    // The cases sit on both sides of each limit. 90 frames alone are too few, while 90 of 100
    // entries are exactly nine tenths and pass, and 89 of 100 fail. The extensions tif and tiff
    // are counted apart: 95 of 100 pass on their own, but 50 and 50 leave neither above a half.
    const std::vector<SequenceCase> cases = {
        {"90 JPEG frames alone", {{"jpg", 90}}, 0, 0},
        {"91 JPEG frames", {{"jpg", 91}}, kSequence, 91},
        {"90 JPG of 100 entries", {{"JPG", 90}, {"txt", 10}}, kSequence, 90},
        {"89 JPG of 100 entries", {{"jpg", 89}, {"txt", 11}}, 0, 0},
        {"95 TIF beside 5 TIFF", {{"tif", 95}, {"tiff", 5}}, kSequence, 95},
        {"50 TIF beside 50 TIFF", {{"tif", 50}, {"tiff", 50}}, 0, 0},
        {"91 PNG in upper case", {{"PNG", 91}}, kSequence, 91},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        FormatTestFolder folder;
        int first = 0;
        for (const auto& [ext, count] : c.groups) {
            writeFrames(folder, "clip", ext, count, first);
            // The next group goes on numbering where the last one ended: 90 JPG files take 0 to 89
            // and the 10 text files 90 to 99. The first group therefore starts at 0, and the
            // frame_000000 check at the end of the loop relies on that file existing.
            first += count;
        }
        const auto clip = folder.path() / "clip";
        const auto& utility = *HDFRawImageSequenceUtility::sharedInstance();
        EXPECT_EQ(levelOf(utility, clip, true), c.level);
        const auto frames = utility.orderedRawImageSequenceFilesAtURL(clip, 2);  // the limit does not apply
        // A folder that is no sequence gives an empty optional here, not an empty list.
        EXPECT_EQ(frames.has_value(), c.listed > 0);
        if (frames) {
            EXPECT_EQ(frames->size(), c.listed);
            EXPECT_TRUE(std::is_sorted(frames->begin(), frames->end()));
            // The extension comes back without its dot and in the case it was written in, so the
            // JPG group has to match as "JPG".
            EXPECT_EQ(HDFFolderListing::extensionOf(frames->front()), c.groups.front().first);
        }
        // A frame file is never claimed, only its folder.
        EXPECT_EQ(levelOf(utility, clip / ("frame_000000." + c.groups.front().first)), 0u);
    }
}

TEST(RawImageSequence, HiddenFilesCountAsEntriesButMacCompanionFilesAreNoFrames) {
    FormatTestFolder folder;
    writeFrames(folder, "clip", "jpg", 90);
    folder.write("clip/.DS_Store", "");
    const auto clip = folder.path() / "clip";
    const auto& utility = *HDFRawImageSequenceUtility::sharedInstance();
    // The 90 frames alone would fail the limit of more than ninety entries. The hidden file makes
    // 91, and 90 of 91 is still well over nine tenths.
    EXPECT_EQ(levelOf(utility, clip, true), kSequence);  // 91 entries with the hidden one

    // "._" companions would double the frames; they are neither frames nor entries.
    FormatTestFolder mac;
    writeFrames(mac, "clip", "jpg", 91);
    for (int i = 0; i < 91; ++i) mac.write("clip/._frame_" + std::to_string(i) + ".jpg", "");
    const auto frames = utility.orderedRawImageSequenceFilesAtURL(mac.path() / "clip");
    ASSERT_TRUE(frames);
    EXPECT_EQ(frames->size(), 91u);
    for (const auto& frame : *frames) EXPECT_FALSE(HDFFolderListing::isAppleDouble(frame));
    // The DPX utility answers a folder without DPX names with a list of no frames, where the base
    // utility would give no value. Reading the size straight through the optional depends on that.
    EXPECT_EQ(HDFDPXUtility::sharedInstance()->orderedRawImageSequenceFilesAtURL(mac.path() / "clip")->size(), 0u);
}

TEST(RawImageSequence, SidecarRateAndTimecode) {
    struct RateCase {
        const char* xml;
        std::uint64_t rate;
        std::uint64_t timecode;
    };
    // A rate may be written as 23976 or as 23.976, with spaces or a line break around it, and both
    // give the same code. input_rate wins over project_rate even when project_rate stands first in
    // the file. Text that is no number, or no proper XML, gives rate 0 and the invalid timecode.
    const std::vector<RateCase> cases = {
        {"<clip><input_rate>25</input_rate><start_tc>01:00:00:00</start_tc></clip>", rateCode(25000, 1000),
         avm::AVMTimeCode::bcdTimecodeFromHours(1, 0, 0, 0)},
        {"<clip><project_rate>23976</project_rate></clip>", rateCode(23976, 1000), avm::kInvalidBCDTimecode},
        {"<clip><project_rate> 23.976\n</project_rate></clip>", rateCode(23976, 1000), avm::kInvalidBCDTimecode},
        {"<clip><project_rate>30</project_rate><input_rate>25</input_rate></clip>", rateCode(25000, 1000),
         avm::kInvalidBCDTimecode},
        {"<clip><input_rate>fast</input_rate></clip>", 0, avm::kInvalidBCDTimecode},
        {"\x01\x02\xff garbage <input_rate", 0, avm::kInvalidBCDTimecode},
    };
    const auto& utility = *HDFRawImageSequenceUtility::sharedInstance();
    for (const auto& c : cases) {
        SCOPED_TRACE(c.xml);
        FormatTestFolder folder;
        writeFrames(folder, "A001", "jpg", 91);
        const auto xml = folder.write("A001/A001.XML", c.xml);
        const auto clip = folder.path() / "A001";
        EXPECT_EQ(utility.videoFrameRateForFileAtURL(clip), c.rate);
        EXPECT_EQ(utility.bcdStartTimecodeForVideoFileAtURL(clip), c.timecode);
        // The sidecar is listed because of its name, so it is still reported when its content
        // gives neither rate nor timecode.
        EXPECT_EQ(utility.sidecarURLsForMediaFile(clip), std::vector<fs::path>{xml});
    }
}

TEST(RawImageSequence, SidecarIsFoundWhateverCaseTheCardWroteItIn) {
    for (const std::string name : {"A001/A001.XML", "A001/A001.xml", "a001/a001.xml"}) {
        SCOPED_TRACE(name);
        FormatTestFolder folder;
        // The first four characters are the folder's name, which keeps the folder and the stem of
        // its XML file equal in each case. What varies is the case of the extension and of the
        // shared name.
        const std::string clipName = name.substr(0, 4);
        writeFrames(folder, clipName, "jpg", 91);
        folder.write(name, "<input_rate>25</input_rate>");
        const auto clip = folder.path() / clipName;
        const auto& utility = *HDFRawImageSequenceUtility::sharedInstance();
        EXPECT_EQ(levelOf(utility, clip, true), kSequence);
        EXPECT_EQ(utility.videoFrameRateForFileAtURL(clip), rateCode(25000, 1000));
        ASSERT_TRUE(utility.metadataFileCorrespondingToVideoFile(clip));
        EXPECT_NE(*utility.metadataFileCorrespondingToVideoFile(clip), clip);
        // No sidecar for a folder without the XML file.
        EXPECT_TRUE(utility.sidecarURLsForMediaFile(folder.path()).empty());
    }
}

TEST(RawImageSequence, MetadataCarriesIdentitySidecarAndFirstFrameSize) {
    FormatTestFolder folder;
    fs::create_directories(folder.path() / "shot");
    // 91 frames are the fewest that make a folder of JPEG files alone a sequence. They are real
    // images here, since the dimensions and posters below are read from their content.
    for (int i = 0; i < 91; ++i) {
        mediorb::testmedia::ImageOptions options;
        options.kind = mediorb::testmedia::ImageKind::JPEG;
        options.width = 64;
        options.height = 36;
        options.frameIndex = i;
        char name[32];
        std::snprintf(name, sizeof name, "shot/f%03d.jpg", i);
        ASSERT_TRUE(mediorb::testmedia::writeImageFrame(folder.path() / name, options));
    }
    const auto xml = folder.write("shot/shot.XML", "<input_rate>25</input_rate>");
    const auto clip = folder.path() / "shot";
    const auto& utility = *HDFRawImageSequenceUtility::sharedInstance();
    const auto metadata = utility.metadataDictionaryForFileAtURL(clip, {});
    EXPECT_EQ(metadata.at(cc::kHDFMediaMetadataMediaFormat), MetadataValue::text("Image Sequence"));
    // The size is that of the frame images themselves, 64 by 36, as the sidecar only holds a rate.
    EXPECT_EQ(metadata.at(cc::kHDFMediaMetadataDimensions), MetadataValue::size(64, 36));
    EXPECT_EQ(metadata.at(cc::kHDFMediaSidecarFiles), MetadataValue::list({MetadataValue::text(xml.string())}));

    // Posters: location x count picks the frame; wider frames are scaled to the maximum.
    std::vector<std::vector<std::uint8_t>> tiffs;
    // The count is checked straight after the call with no waiting, so the handler must have run,
    // exactly once, before the call returns. A delivery from another thread at a later time would
    // break this test, and the handler writes to locals by reference.
    int calls = 0;
    // Three locations must give three images. With a maximum of 32, a frame of 64 by 36 is halved
    // to 32 by 18, keeping its proportions.
    utility.asynchronuslyCreatePosterImageTiffDataForVideoFileAtURL(clip, {0.0, 0.5, 1.0}, 32, [&](auto delivered) {
        tiffs = std::move(delivered);
        ++calls;
    });
    EXPECT_EQ(calls, 1);
    ASSERT_EQ(tiffs.size(), 3u);
    const auto first = avm::AVMImage::imageFromData(tiffs.front());
    ASSERT_TRUE(first);
    EXPECT_EQ(first->dimensions().width, 32);
    EXPECT_EQ(first->dimensions().height, 18);
    HDFDecoderUtility::Image poster;
    // The single poster takes no maximum, so it keeps the full width of 64.
    utility.asynchronuslyCreatePosterImageForVideoFileAtURL(clip, [&](HDFDecoderUtility::Image image) { poster = image; });
    ASSERT_TRUE(poster);
    EXPECT_EQ(poster->dimensions().width, 64);
    // A subclass makes no posters through the base rules.
    bool answered = false;
    // The flag turns true only if the handler is called and is given a null image. A handler that
    // is never called fails the test too.
    HDFDPXUtility::sharedInstance()->asynchronuslyCreatePosterImageForVideoFileAtURL(
        clip, [&](HDFDecoderUtility::Image image) { answered = (image == nullptr); });
    EXPECT_TRUE(answered);
}

TEST(RawImageSequence, PosterLocationsPickFramesByCountOrByLastIndex) {
    struct IndexCase {
        double fraction;
        std::size_t byCount;
        std::size_t byLast;
    };
    // For ten frames, counting multiplies by 10 and the last index multiplies by 9, both rounded
    // down. So 0.5 gives 5 or 4, and 0.99 gives 9 (from 9.9) or 8 (from 8.91). By count, 1.0 would
    // give 10 and is held at 9. Locations above 1 end at the last frame, while negative ones and
    // NaN end at the first.
    for (const auto& c : std::vector<IndexCase>{{0.0, 0, 0}, {0.5, 5, 4}, {0.99, 9, 8}, {1.0, 9, 9}, {7.0, 9, 9},
                                               {-1.0, 0, 0}, {std::nan(""), 0, 0}}) {
        SCOPED_TRACE(c.fraction);
        EXPECT_EQ(HDFPosterRendering::frameIndexForFraction(c.fraction, 10, true), c.byCount);
        EXPECT_EQ(HDFPosterRendering::frameIndexForFraction(c.fraction, 10, false), c.byLast);
    }
}

TEST(DPXSequence, FramesAreNamesHoldingDotDPX) {
    FormatTestFolder folder;
    // b is written before a so that the expected order below shows sorting by name, not the order
    // of creation.
    folder.write("reel/b.dpx", "");
    folder.write("reel/a.DPX", "");
    folder.write("reel/c.dpx.bak", "");
    folder.write("reel/notes.txt", "");
    const auto clip = folder.path() / "reel";
    const auto& dpx = *HDFDPXUtility::sharedInstance();
    const auto frames = dpx.orderedRawImageSequenceFilesAtURL(clip);
    ASSERT_TRUE(frames);
    // ".dpx" may stand anywhere in the name and in either case, which is why c.dpx.bak counts as a
    // frame.
    EXPECT_EQ(*frames, (std::vector<fs::path>{clip / "a.DPX", clip / "b.dpx", clip / "c.dpx.bak"}));
    // The limit holds for this utility, unlike in the base one, where a limit of 2 still gives the
    // full list.
    EXPECT_EQ(dpx.orderedRawImageSequenceFilesAtURL(clip, 1)->size(), 1u);
    // Three frames among four entries are enough; the ninety-entry and nine-tenths rules of the
    // base utility do not apply to DPX folders.
    EXPECT_EQ(levelOf(dpx, clip, true), kSequence);
    EXPECT_EQ(levelOf(dpx, clip / "a.DPX", true), 0u);
    // Asking about a plain file gives an empty list here, so the optional may be read without a
    // check.
    EXPECT_TRUE(dpx.orderedRawImageSequenceFilesAtURL(clip / "notes.txt")->empty());
}

TEST(DPXSequence, SidecarLeavesGiveRateDurationAndTimecode) {
    FormatTestFolder folder;
    fs::create_directories(folder.path() / "reel");
    for (int i = 0; i < 3; ++i) {
        mediorb::testmedia::ImageOptions options;
        options.frameIndex = i;
        ASSERT_TRUE(mediorb::testmedia::writeImageFrame(folder.path() / ("reel/r." + std::to_string(i) + ".dpx"), options));
    }
    // project_rate loses to input_rate; an improper start_tc gives way to timecode.
    folder.write("reel/reel.xml",
                 "<clip><project_rate>30</project_rate><input_rate>25</input_rate>"
                 "<start_tc>soon</start_tc><timecode>10:00:00:05</timecode></clip>");
    const auto clip = folder.path() / "reel";
    const auto& dpx = *HDFDPXUtility::sharedInstance();
    const auto expectedTimecode = avm::AVMTimeCode::bcdTimecodeFromHours(10, 0, 0, 5);
    EXPECT_EQ(dpx.bcdStartTimecodeForVideoFileAtURL(clip), expectedTimecode);
    const auto metadata = dpx.metadataDictionaryForFileAtURL(clip, {});
    EXPECT_EQ(metadata.at(cc::kHDFMediaMetadataMediaFormat), MetadataValue::text("DPX"));
    EXPECT_EQ(metadata.at(cc::kHDFMediaMetadataFrameRate), MetadataValue::unsignedInteger(rateCode(25000, 1000)));
    // Three frames at the sidecar's 25 per second last 3 / 25 = 0.12 seconds.
    EXPECT_DOUBLE_EQ(*metadata.at(cc::kHDFMediaMetadataDuration).doubleValue(), 3.0 / 25.0);
    EXPECT_EQ(metadata.at(cc::kHDFMediaMetadataTotalFrames), MetadataValue::unsignedInteger(3));
    EXPECT_EQ(metadata.at(cc::kHDFMediaMetadataEncodedStartTimecode), MetadataValue::unsignedInteger(expectedTimecode));
    EXPECT_EQ(metadata.at(cc::kHDFMediaMetadataTextualStartTimecode), MetadataValue::text("10:00:00:05"));
    // The expected frame number comes from the same library call the code codes rely on: 10 hours
    // at 25 frames per second plus 5 frames is 10 x 3600 x 25 + 5 = 900005.
    const auto start = avm::AVMTimeCode::timecodeFrameNumberForBCDTimecode(expectedTimecode, rateCode(25000, 1000));
    ASSERT_TRUE(start);
    EXPECT_EQ(metadata.at(cc::kHDFMediaMetadataStartTCFrameNumber), MetadataValue::unsignedInteger(*start));

    // Without the sidecar: identity only, no rate.
    fs::remove(clip / "reel.xml");
    // The two absences look different to a caller. The frame rate key stays in the dictionary with
    // an unknown value, so at() does not throw, while the sidecar key is left out altogether.
    const auto bare = dpx.metadataDictionaryForFileAtURL(clip, {});
    EXPECT_TRUE(bare.at(cc::kHDFMediaMetadataFrameRate).isUnknown());
    EXPECT_FALSE(bare.contains(cc::kHDFMediaSidecarFiles));
}

TEST(CinemaDNGSequence, XmlFileIsTheFirstTheFolderListsAndProjectRateComesFirst) {
    FormatTestFolder folder;
    folder.write("cdng/f1.dng", "");
    folder.write("cdng/f2.DNG", "");
    const auto second = folder.write("cdng/b.XML", "<input_rate>25</input_rate>");
    // input_rate stands first here and still loses to project_rate, the reverse of the order the
    // base and DPX utilities keep.
    const auto first = folder.write("cdng/a.xml", "<input_rate>25</input_rate><project_rate>24</project_rate>");
    folder.write("cdng/.hidden.xml", "<project_rate>60</project_rate>");
    const auto clip = folder.path() / "cdng";
    // The lister decides the order, as the file system would.
    struct ListerScope {
        // The lister is shared by the whole process, and the one set below holds references to
        // this test's locals. Resetting it in a destructor covers early exits too, so no later
        // test can call it.
        ~ListerScope() { HDFFolderListing::setLister({}); }
    } restore;
    HDFFolderListing::setLister([&](const fs::path& dir, const HDFFolderListing::Visitor& visit) {
        // The hidden XML file comes first to show that it is passed over: taking it would give a
        // rate of 60. After it a.xml comes before b.XML, so a.xml must be the answer.
        const std::vector<std::string> names = {".hidden.xml", "f1.dng", "a.xml", "b.XML", "f2.DNG"};
        for (const auto& name : names) {
            // A visitor that returns false has seen enough, and the lister must stop there.
            if (!visit(dir / name)) return;
        }
    });
    const auto& dng = *HDFGenericCinemaDNGUtility::sharedInstance();
    EXPECT_EQ(dng.metadataFilePathForVideoFile(clip), first);
    EXPECT_EQ(dng.videoFrameRateForFileAtURL(clip), rateCode(24000, 1000));
    // Two DNG names are enough for a sequence, although three other entries share the folder; a
    // single frame is not, as the external audio test shows.
    EXPECT_EQ(levelOf(dng, clip, true), kSequence);
    // An empty lister brings back reading of the real folder, needed because the fixed list above
    // would go on naming the removed file.
    HDFFolderListing::setLister({});
    // The file system's order with the first file gone: the other one.
    fs::remove(first);
    EXPECT_EQ(dng.metadataFilePathForVideoFile(clip), second);
}

TEST(FolderListing, ListingScopeReadsEachFolderOnceAndAnswersAsTheListerWould) {
    FormatTestFolder folder;
    const auto clip = folder.path() / "cdng";
    // The order is deliberately not sorted, so that answers which follow the listing can be told
    // from answers which sort it. A hidden XML file and a "._" companion are mixed in as names
    // that must be skipped.
    const std::vector<std::string> names = {".hidden.xml", "f3.dng", "b.xml", "f1.DNG", "._f0.dng", "a.xml", "f2.dng"};
    for (const auto& name : names) folder.write("cdng/" + name, "");
    // Counts calls of the lister, that is, how often a folder is really read.
    int readings = 0;
    struct ListerScope {
        ~ListerScope() { HDFFolderListing::setLister({}); }
    } restore;
    // The lister's order, never the file system's.
    HDFFolderListing::setLister([&](const fs::path& dir, const HDFFolderListing::Visitor& visit) {
        ++readings;
        for (const auto& name : names) {
            if (!visit(dir / name)) return;
        }
    });
    const auto& dng = *HDFGenericCinemaDNGUtility::sharedInstance();
    const auto& raw = *HDFRawImageSequenceUtility::sharedInstance();
    struct Answers {
        std::optional<HDFRawImageSequenceUtility::FrameList> all, firstTwo, trailing;
        std::optional<fs::path> xml;
        std::uint64_t level = 0;
        std::optional<HDFRawImageSequenceUtility::FrameList> rawFrames;
    };
    const auto ask = [&] {
        Answers answers;
        answers.all = dng.orderedRawImageSequenceFilesAtURL(clip);
        answers.firstTwo = dng.orderedRawImageSequenceFilesAtURL(clip, 2);
        // The same folder with a trailing separator must share the listing already held; otherwise
        // the scope below would read it twice.
        answers.trailing = dng.orderedRawImageSequenceFilesAtURL(fs::path(clip.string() + "/"));
        answers.xml = dng.metadataFilePathForVideoFile(clip);
        answers.level = levelOf(dng, clip, true);
        answers.rawFrames = raw.orderedRawImageSequenceFilesAtURL(clip);
        return answers;
    };
    // The answers without a scope are the reference. More than one reading proves that nothing is
    // kept between questions, without which the single reading below would show nothing.
    const Answers outside = ask();
    const int readingsOutside = readings;
    EXPECT_GT(readingsOutside, 1);
    // With a limit the first names found are returned in listing order: f3 before f1, where
    // sorting would put f1 first.
    EXPECT_EQ(outside.firstTwo, (HDFRawImageSequenceUtility::FrameList{clip / "f3.dng", clip / "f1.DNG"}));
    // b.xml is listed before a.xml, so the first visible XML file wins, not the first by name.
    EXPECT_EQ(outside.xml, clip / "b.xml");
    EXPECT_EQ(outside.level, kSequence);

    readings = 0;
    {
        // While this object lives, a folder's names are kept after the first reading. All six
        // questions in ask must then give the same answers as before from one reading.
        const HDFFolderListing::ListingScope scope;
        const Answers inside = ask();
        EXPECT_EQ(inside.all, outside.all);
        EXPECT_EQ(inside.firstTwo, outside.firstTwo);
        EXPECT_EQ(inside.trailing, outside.trailing);
        EXPECT_EQ(inside.xml, outside.xml);
        EXPECT_EQ(inside.level, outside.level);
        EXPECT_EQ(inside.rawFrames, outside.rawFrames);
        // Carried to another thread, the listings are read no more; a thread without them
        // reads for itself.
        std::thread([&dng, &clip, listings = HDFFolderListing::currentListings()] {
            const HDFFolderListing::ListingScope carried(listings);
            EXPECT_EQ(dng.orderedRawImageSequenceFilesAtURL(clip, 1)->size(), 1u);
        }).join();
        // Still one reading after the six questions and the other thread's question together.
        EXPECT_EQ(readings, 1);
        // An open scope serves its own thread only. This thread opens none, so it calls the lister
        // itself and the count goes to 2.
        std::thread([&dng, &clip] { dng.orderedRawImageSequenceFilesAtURL(clip, 1); }).join();
        EXPECT_EQ(readings, 2);
    }
    // Closed, every question reads again.
    dng.orderedRawImageSequenceFilesAtURL(clip, 1);
    EXPECT_EQ(readings, 3);
}

// The folder key read through for a path already normal matches the normal form with its
// trailing separator dropped, for paths that are and are not normal.
TEST(FolderListing, NormalFolderTextIsTheNormalFormWithoutATrailingSeparator) {
    // Besides doubled separators and dot parts, the list holds the edges: the root keeps its
    // separator, "a/.." becomes "." and not an empty text, "..." is an ordinary name, and an empty
    // text stays empty.
    const std::vector<std::pair<std::string, std::string>> cases = {
        {"/", "/"},           {"/a", "/a"},           {"/a/", "/a"},       {"/a/b/c", "/a/b/c"},
        {"a", "a"},           {"a/", "a"},            {"a/b", "a/b"},      {"/a//b", "/a/b"},
        {"/a/./b", "/a/b"},   {"/a/b/..", "/a"},      {"/a/b/../", "/a"},  {"./a", "a"},
        {"a/..", "."},        {"//a", "/a"},          {"/a/.", "/a"},      {"/a/b//", "/a/b"},
        {"/.hidden/x", "/.hidden/x"}, {"/a/...", "/a/..."}, {"", ""},
    };
    for (const auto& [given, expected] : cases) {
        EXPECT_EQ(HDFFolderListing::normalFolderText(given), expected) << given;
        // The same answer as taking the path apart would give.
        fs::path normal = fs::path(given).lexically_normal();
        // lexically_normal keeps a trailing separator, so "/a/" has an empty file name and its
        // parent is "/a". The root survives this, as its parent path is itself, and the empty path
        // has no parent and is left alone.
        if (normal.filename().empty() && normal.has_parent_path()) normal = normal.parent_path();
        EXPECT_EQ(HDFFolderListing::normalFolderText(given), normal.native()) << given;
    }
}

TEST(CinemaDNGSequence, ExternalAudioIsNamesHoldingLowerCaseDotWav) {
    FormatTestFolder folder;
    folder.write("cdng/f1.dng", "");
    const auto wav = folder.write("cdng/sound.wav", "");
    const auto wavBak = folder.write("cdng/take.wav.bak", "");
    // Audio names are matched in lower case only, unlike frame names, so this file must not appear
    // in the result.
    folder.write("cdng/LOUD.WAV", "");
    auto audio = HDFGenericCinemaDNGUtility::sharedInstance()->associatedExternalAudioURLsForVideoFileAtURL(
        folder.path() / "cdng");
    // The order of the audio files is not part of the promise, so they are sorted before
    // comparing.
    std::sort(audio.begin(), audio.end());
    EXPECT_EQ(audio, (std::vector<fs::path>{wav, wavBak}));
    // One frame is no sequence, but it still has its metadata.
    const auto& dng = *HDFGenericCinemaDNGUtility::sharedInstance();
    EXPECT_EQ(levelOf(dng, folder.path() / "cdng", true), 0u);
    EXPECT_EQ(dng.metadataDictionaryForFileAtURL(folder.path() / "cdng", {}).at(cc::kHDFMediaMetadataTotalFrames),
              MetadataValue::unsignedInteger(1));
}

TEST(SequenceBadInput, MissingEmptyLoopingAndOddlyNamedFoldersGiveClearAnswers) {
    FormatTestFolder folder;
    const auto& base = *HDFRawImageSequenceUtility::sharedInstance();
    const auto& dpx = *HDFDPXUtility::sharedInstance();
    const auto empty = folder.path() / "empty";
    fs::create_directories(empty);
    const auto file = folder.write("plain.jpg", "");
    const auto loop = folder.path() / "loop";
    fs::create_symlink(loop, loop);  // a link to itself
    const auto looped = folder.path() / "looped";
    fs::create_directories(looped);
    // Following this link as if it were a frame would lead back into the folder, and the next one
    // leads only to itself. Both have names that count as DPX frames.
    fs::create_symlink(looped, looped / "again.dpx");  // a frame name that leads back to the folder
    fs::create_symlink(looped / "self.dpx", looped / "self.dpx");
    const auto odd = folder.path() / "odd";
    fs::create_directories(odd);
    // The bytes FF and FE never occur in valid UTF-8, so these names only survive if they are
    // handled as raw bytes and not converted as text.
    for (int i = 0; i < 91; ++i) folder.write("odd/\xff\xfe" + std::to_string(i) + ".jpg", "");

    // The empty path, a missing folder, an empty folder, a plain file and a link to itself must
    // all give the quiet answers: level 0, no list, rate 0 and the invalid timecode, with no
    // exception.
    for (const fs::path& item : {fs::path(), folder.path() / "missing", empty, file, loop}) {
        SCOPED_TRACE(item.string());
        EXPECT_EQ(levelOf(base, item, true), 0u);
        EXPECT_EQ(levelOf(dpx, item, true), 0u);
        EXPECT_FALSE(base.orderedRawImageSequenceFilesAtURL(item));
        EXPECT_EQ(base.videoFrameRateForFileAtURL(item), 0u);
        EXPECT_EQ(base.bcdStartTimecodeForVideoFileAtURL(item), avm::kInvalidBCDTimecode);
    }
    EXPECT_EQ(levelOf(dpx, looped, true), kSequence);  // two entries named like frames; neither is followed
    EXPECT_EQ(levelOf(base, odd, true), kSequence);
    EXPECT_EQ(base.orderedRawImageSequenceFilesAtURL(odd)->size(), 91u);
    // Starts with one entry so that an empty list afterwards proves the handler was called. When
    // no frame can be opened, the result is empty and does not hold two blank images.
    std::vector<std::vector<std::uint8_t>> tiffs{{1}};
    dpx.asynchronuslyCreatePosterImageTiffDataForVideoFileAtURL(looped, {0.0, 1.0}, 100, [&](auto t) { tiffs = t; });
    EXPECT_TRUE(tiffs.empty());
}

// The figure is the highest the process has ever reached, and it never falls. On Linux it is
// counted in KiB. Only growth between two calls says something about the work done between them.
long peakResidentKiB() {
    rusage usage{};
    getrusage(RUSAGE_SELF, &usage);
    return usage.ru_maxrss;
}

TEST(SequenceBadInput, AHundredThousandFramesAreCountedWithoutHoldingTheirNames) {
    FormatTestFolder folder;
    const auto clip = folder.path() / "big";
    fs::create_directories(clip);
    for (int i = 0; i < 100000; ++i) {
        char name[40];
        std::snprintf(name, sizeof name, "frame_%07d.dpx", i);
        // O_EXCL makes a repeated name fail instead of silently reusing a file, so the folder
        // really holds 100000 entries. Each descriptor is closed at once, since that many open
        // files would exceed the usual limit for a process.
        const int fd = ::open((clip / name).c_str(), O_CREAT | O_WRONLY | O_EXCL, 0644);
        ASSERT_GE(fd, 0);
        ::close(fd);
    }
    // Taken after the files are made, so that creating them does not count towards the growth
    // allowed to detection, which is 16 MiB.
    const long before = peakResidentKiB();
    EXPECT_EQ(levelOf(*HDFDPXUtility::sharedInstance(), clip, true), kSequence);
    EXPECT_EQ(levelOf(*HDFRawImageSequenceUtility::sharedInstance(), clip, true), 0u);  // no JPEG, PNG or TIFF
    // The limit of 2 keeps this listing small as well; an unlimited one would hold all the names
    // and raise the peak being measured.
    EXPECT_EQ(HDFDPXUtility::sharedInstance()->orderedRawImageSequenceFilesAtURL(clip, 2)->size(), 2u);
    // Detection keeps no list of the folder: the peak grows by far less than the names.
    // (The address sanitizer's own bookkeeping of freed memory makes the peak meaningless.)
#if !defined(__SANITIZE_ADDRESS__)
    EXPECT_LT(peakResidentKiB() - before, 16 * 1024);
#else
    (void)before;
#endif
}

}  // namespace
}  // namespace mediorb
