// Analysis entries, posters (padding, exact sizes, file names that collide), the path
// from a card's root, and format discovery tasks.

#include <future>
#include <set>

#include <gtest/gtest.h>

#include "formats/aggregate/HDFFormatAggregate.hpp"
#include "formats/aggregate/HDFFormatDiscoveryTask.hpp"
#include "formats/aggregate/tests/CardTree.hpp"
#include "formats/aggregate/tests/RecordingUtilities.hpp"
#include "formats/avchd/HDFSonyNXCAMUtility.hpp"
#include "formats/base/HDFDecoderUtility.hpp"
#include "formats/engines/HDFAppleAVUtility.hpp"
#include "formats/engines/HDFFFmpegUtility.hpp"
#include "formats/panasonic/HDFPanasonicP2Utility.hpp"
#include "formats/sequences/HDFDPXUtility.hpp"
#include "formats/sony/HDFSonyXDCAMExUtility.hpp"
#include "outside/Crossconst/MetadataKeys.hpp"
#include "outside/QuillonAVMediaFoundation/AVMImage.hpp"
#include "testsupport/Files.hpp"

namespace mediorb {
namespace {

namespace fs = std::filesystem;
namespace cc = outside::Crossconst;
namespace avm = outside::QuillonAVMediaFoundation;
using formats_tests::FormatTestFolder;

using testsupport::readBytes;

// A decoder that hands out the same few TIFF posters whatever is asked.
class FixedPosterDecoder : public HDFUtility, public HDFDecoderUtility {
public:
    explicit FixedPosterDecoder(std::vector<std::vector<std::uint8_t>> posters) : posters_(std::move(posters)) {}
    std::string className() const override { return "FixedPosterDecoder"; }
    void asynchronuslyCreatePosterImageForVideoFileAtURL(const fs::path&, ImageHandler handler) const override { handler(nullptr); }
    void asynchronuslyCreatePosterImageForVideoFileAtURL(const fs::path&, std::uint64_t, ImageHandler handler) const override {
        handler(nullptr);
    }
    void asynchronuslyCreatePosterImageTiffDataForVideoFileAtURL(const fs::path&, const std::vector<double>&, std::uint64_t,
                                                                 TiffDataHandler handler) const override {
        // From another thread, as the real decoders answer.
        std::thread([posters = posters_, handler] { handler(posters); }).detach();
    }
    bool fileAtURLHasVideoTrack(const fs::path&) const override { return true; }
    bool fileAtURLHasAudioTrack(const fs::path&) const override { return false; }
    std::optional<std::vector<MetadataDictionary>> trackDecodingInformationForMediaVolumeAtURL(const fs::path&) const override {
        return std::nullopt;
    }

private:
    std::vector<std::vector<std::uint8_t>> posters_;
};

std::vector<std::uint8_t> generatedTiff(const FormatTestFolder& folder) {
    testmedia::ImageOptions options;
    options.kind = testmedia::ImageKind::TIFF;
    const auto path = folder.path() / "poster.tif";
    EXPECT_TRUE(testmedia::writeImageFrame(path, options));
    return readBytes(path);
}

avm::AVMSize sizeOf(const std::vector<std::uint8_t>& data) {
    const auto image = avm::AVMImage::imageFromData(data);
    return image ? image->dimensions() : avm::AVMSize{};
}

TEST(AnalysisEntry, MergedMetadataAndThePrettyFrameRate) {
    FormatTestFolder folder;
    testmedia::QuickTimeOptions ntsc;
    ntsc.video.frameRate = {30000, 1001};
    const auto movie = folder.path() / "ntsc.mov";
    ASSERT_TRUE(testmedia::writeQuickTimeMovie(movie, ntsc));
    const auto aggregate = HDFFormatAggregate::sharedInstance();
    const HDFUtilityList decoders{HDFAppleAVUtility::sharedInstance(), HDFFFmpegUtility::sharedInstance()};

    // No utility of the list recognises the movie: no "hdUtilities", the media format
    // named after the list's first member.
    const HDFUtilityList p2{HDFPanasonicP2Utility::sharedInstance()};
    auto entry = aggregate->analysisEntryForFileURL(movie, decoders, p2);
    EXPECT_FALSE(entry.hdUtilities);
    EXPECT_EQ(entry.filePath, movie.string());
    EXPECT_EQ(entry.decoders, decoders);
    EXPECT_EQ(*entry.metadata.at(cc::kHDFMediaMetadataMediaFormat).textValue(), "Panasonic P2");
    EXPECT_EQ(*entry.metadata.at(kHDFPrettyFrameRateKey).textValue(), "29.97");
    // Recognised: the utility's own values win.
    entry = aggregate->analysisEntryForFileURL(movie, decoders, {HDFAppleAVUtility::sharedInstance()});
    ASSERT_TRUE(entry.hdUtilities);
    EXPECT_EQ(entry.hdUtilities->front(), HDFAppleAVUtility::sharedInstance());
    EXPECT_EQ(*entry.metadata.at(cc::kHDFMediaMetadataMediaFormat).textValue(), "Apple");
    // The entry names the utility that recognised the file, not the list's first member.
    entry = aggregate->analysisEntryForFileURL(movie, decoders, {HDFPanasonicP2Utility::sharedInstance(),
                                                                HDFAppleAVUtility::sharedInstance()});
    ASSERT_TRUE(entry.hdUtilities);
    EXPECT_EQ(entry.hdUtilities->front(), HDFAppleAVUtility::sharedInstance());
    EXPECT_EQ(*entry.metadata.at(cc::kHDFMediaMetadataMediaFormat).textValue(), "Apple");
    // A file nothing reads: the merged metadata of nothing and an unknown rate.
    const auto text = folder.write("notes.txt", "words");
    entry = aggregate->analysisEntryForFileURL(text, {}, {});
    EXPECT_EQ(*entry.metadata.at(kHDFPrettyFrameRateKey).textValue(), "Unknown");
    EXPECT_TRUE(HDFFormatAggregate::mergedMetadataForFileAtURL(text, {}).empty());
    EXPECT_GE(HDFFormatAggregate::mergedMetadataForFileAtURL(movie, decoders).size(), HDFUtility::allMetadataKeys().size());
}

TEST(Posters, PaddingExactSizesAndFileNamesThatCollide) {
    FormatTestFolder folder;
    const auto tiff = generatedTiff(folder);
    ASSERT_FALSE(tiff.empty());
    const auto aggregate = HDFFormatAggregate::sharedInstance();
    const HDFUtilityList one{std::make_shared<FixedPosterDecoder>(std::vector<std::vector<std::uint8_t>>{tiff})};
    const std::vector<double> four{0.0, 0.25, 0.5, 0.75};

    // One poster for four places: four copies of it.
    auto images = aggregate->createImageTiffDataForVideoFile("/clip.mov", one, four, "", 640, std::nullopt);
    ASSERT_EQ(images.size(), 4u);
    for (const auto& image : images) EXPECT_EQ(image, tiff);
    // An exact size is met exactly, whatever the proportions.
    images = aggregate->createImageTiffDataForVideoFile("/clip.mov", one, four, "", 640, avm::AVMSize{50, 50});
    ASSERT_EQ(images.size(), 4u);
    EXPECT_EQ(sizeOf(images[0]).width, 50);
    EXPECT_EQ(sizeOf(images[0]).height, 50);
    // A decoder without posters passes the turn to the next one.
    const HDFUtilityList none{std::make_shared<FixedPosterDecoder>(std::vector<std::vector<std::uint8_t>>{}), one.front()};
    EXPECT_EQ(aggregate->createImageTiffDataForVideoFile("/clip.mov", none, four, "", 640, std::nullopt).size(), 4u);

    // Files: one per place, never one replacing another, JPEG at an exact size.
    const auto out = folder.path() / "posters";
    fs::create_directories(out);
    const auto files = aggregate->createImagesForVideoFile("/cards/A001C002.mov", one, four, out.string(), 640,
                                                           avm::AVMSize{32, 18}, 0.5);
    ASSERT_EQ(files.size(), 4u);
    EXPECT_EQ(std::set<std::string>(files.begin(), files.end()).size(), 4u);
    for (const auto& file : files) {
        const auto name = fs::path(file).filename().string();
        EXPECT_EQ(name.rfind("A001C002_", 0), 0u) << name;
        EXPECT_EQ(fs::path(file).extension(), ".jpeg");
        EXPECT_EQ(sizeOf(readBytes(file)).width, 32);
    }
    const auto tiffs = aggregate->createImagesForVideoFile("/cards/A001C002.mov", one, {0.5}, out.string(), 640, std::nullopt);
    ASSERT_EQ(tiffs.size(), 1u);
    EXPECT_EQ(readBytes(tiffs[0]), tiff);
    std::size_t entries = 0;
    for ([[maybe_unused]] const auto& e : fs::directory_iterator(out)) ++entries;
    EXPECT_EQ(entries, 5u);  // no temporary file is left behind
    // A video whose name fills 240 bytes (with a character of two bytes at the cut): its
    // poster name is shortened within the file-name limit, at a character's boundary.
    std::string longStem;
    for (int i = 0; i < 19; ++i) longStem += "\xC3\xA9";  // e-acute, two bytes each
    longStem = std::string(202, 'a') + longStem;                  // 240 bytes
    ASSERT_EQ(longStem.size(), 240u);
    const auto longPosters =
        aggregate->createImagesForVideoFile("/cards/" + longStem + ".mov", one, {0.5}, out.string(), 640, std::nullopt);
    ASSERT_EQ(longPosters.size(), 1u);
    const std::string posterName = fs::path(longPosters[0]).filename().string();
    EXPECT_LE(posterName.size(), 255u);
    EXPECT_EQ(posterName.rfind(std::string(202, 'a') + "\xC3\xA9", 0), 0u);
    EXPECT_EQ(readBytes(longPosters[0]), tiff);
    const std::string kept = posterName.substr(0, posterName.rfind('_'));
    EXPECT_EQ(longStem.rfind(kept, 0), 0u) << "a prefix of the video's name";
    EXPECT_NE(static_cast<unsigned char>(kept.back()), 0xC3u) << "no character cut in two";
    fs::remove(longPosters[0]);
    // An output folder that is a file: nothing written, no crash.
    const auto blocked = folder.write("blocked", "a file");
    EXPECT_TRUE(aggregate->createImagesForVideoFile("/a.mov", one, {0.5}, blocked.string(), 640, std::nullopt).empty());

    // Real posters of a real movie through the FFmpeg utility.
    const auto movie = folder.path() / "clip.mov";
    ASSERT_TRUE(testmedia::writeQuickTimeMovie(movie, {}));
    images = aggregate->createImageTiffDataForVideoFile(movie.string(), {HDFFFmpegUtility::sharedInstance()}, {0.0, 0.5}, "",
                                                        640, std::nullopt);
    ASSERT_EQ(images.size(), 2u);
    EXPECT_EQ(sizeOf(images[1]).width, 64);
}

TEST(CardRoot, PathFromTheRootOfTheCardStructure) {
    const HDFUtilityList p2{HDFPanasonicP2Utility::sharedInstance()};
    const HDFUtilityList sony{HDFSonyXDCAMExUtility::sharedInstance(), HDFSonyNXCAMUtility::sharedInstance()};
    struct Case {
        std::string path;
        bool includeParent;
        const HDFUtilityList* utilities;
        std::optional<std::string> expected;
    };
    const std::vector<Case> cases{
        {"/media/card/CONTENTS/VIDEO/0001AB.MXF", false, &p2, "/CONTENTS/VIDEO"},
        {"/media/card/CONTENTS/VIDEO/0001AB.MXF", true, &p2, "/card/CONTENTS/VIDEO"},
        // The last occurrence counts.
        {"/media/CONTENTS/backup/CONTENTS/VIDEO/0001AB.MXF", false, &p2, "/CONTENTS/VIDEO"},
        {"/media/card/PRIVATE/AVCHD/BDMV/STREAM/00000.MTS", false, &sony, "/AVCHD/BDMV/STREAM"},
        {"/media/card/BPAV/CLPR/423_01/423_01.MP4", true, &sony, "/card/BPAV/CLPR/423_01"},
        {"/media/card/VIDEO/0001AB.MXF", false, &p2, std::nullopt},
        {"/media/card/CONTENTS/VIDEO/0001AB.MXF", false, &sony, std::nullopt},
        // A path that climbs has no card root, wherever the climb is.
        {"/media/card/CONTENTS/VIDEO/../../../etc/CONTENTS/VIDEO/0001AB.MXF", false, &p2, std::nullopt},
        {"/media/card/CONTENTS/../CONTENTS/VIDEO/0001AB.MXF", true, &p2, std::nullopt},
        {"/media/../card/CONTENTS/VIDEO/0001AB.MXF", true, &p2, std::nullopt},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(HDFFormatAggregate::pathFromRootOfVolumeStructureToTheMediaFileParentAtPath(c.path, c.includeParent, *c.utilities),
                  c.expected)
            << c.path;
    }
    // A fragment met only in the file's own name gives nothing; the next utility is tried.
    class NameFragment : public HDFUtility {
    public:
        std::string className() const override { return "NameFragment"; }
        std::optional<std::vector<std::string>> volumeRootsList() const override { return std::vector<std::string>{"0001"}; }
    };
    const HDFUtilityList both{std::make_shared<NameFragment>(), HDFPanasonicP2Utility::sharedInstance()};
    EXPECT_EQ(HDFFormatAggregate::pathFromRootOfVolumeStructureToTheMediaFileParentAtPath("/m/CONTENTS/VIDEO/0001AB.MXF", both),
              std::optional<std::string>("/CONTENTS/VIDEO"));
}

struct TaskRun {
    std::mutex mutex;
    std::vector<std::pair<std::string, std::string>> found;  // (path, utility)
    std::promise<void> completed;
    std::atomic<int> completions{0};
};

std::shared_ptr<HDFFormatDiscoveryTask> startTask(const std::shared_ptr<HDFFormatDiscoveryTaskManager>& manager,
                                                  const std::string& id, std::vector<std::string> roots,
                                                  const HDFUtilityList& utilities, const std::shared_ptr<TaskRun>& run) {
    auto task = HDFFormatDiscoveryTask::taskWithIdentifier(
        id, std::move(roots), utilities,
        [run](const HDFUtilityList& uts, const std::string& path, std::uint64_t) {
            std::lock_guard lock(run->mutex);
            run->found.emplace_back(path, uts.front()->name());
        },
        [run] {
            if (run->completions.fetch_add(1) == 0) run->completed.set_value();
        });
    manager->invokeFormatDiscoveryTask(task);
    return task;
}

TEST(DiscoveryTasks, ReportsCountsHiddenFilesAndCompletion) {
    FormatTestFolder folder;
    const auto reel = formats_tests::makeDpxReel(folder.path() / "reel", 3);
    for (const char* name : {"plain/a.mov", "plain/sub/b.mov", "plain/.hidden.mov"}) {
        fs::create_directories((folder.path() / name).parent_path());
        ASSERT_TRUE(testmedia::writeQuickTimeMovie(folder.path() / name, {}));
    }
    folder.write("plain/notes.txt", "words");
    const auto manager = HDFFormatDiscoveryTaskManager::manager();
    HDFUtilityList utilities = HDFFormatAggregate::sharedInstance()->imageSequenceUtilities();
    utilities.push_back(HDFAppleAVUtility::sharedInstance());

    // A frame folder as root: one report for the folder.
    auto run = std::make_shared<TaskRun>();
    auto task = startTask(manager, "reel", {reel.string()}, utilities, run);
    ASSERT_EQ(run->completed.get_future().wait_for(std::chrono::seconds(30)), std::future_status::ready);
    EXPECT_EQ(run->found, (std::vector<std::pair<std::string, std::string>>{{reel.string(), "DPX"}}));
    EXPECT_EQ(task->filesLocated(), 0u);
    EXPECT_TRUE(task->allFilesLocated() && task->allFilesAnalyzed());

    // A plain folder: each movie once, hidden ones never, the text file located and analysed.
    run = std::make_shared<TaskRun>();
    task = startTask(manager, "plain", {(folder.path() / "plain").string()}, utilities, run);
    ASSERT_EQ(run->completed.get_future().wait_for(std::chrono::seconds(30)), std::future_status::ready);
    std::set<std::string> paths;
    for (const auto& [path, name] : run->found) paths.insert(path);
    EXPECT_EQ(paths, (std::set<std::string>{(folder.path() / "plain/a.mov").string(), (folder.path() / "plain/sub/b.mov").string()}));
    EXPECT_EQ(task->filesLocated(), 3u);
    EXPECT_EQ(task->filesAnalyzed(), 3u);
    EXPECT_EQ(run->completions.load(), 1);
    // A hidden root given explicitly is searched.
    run = std::make_shared<TaskRun>();
    startTask(manager, "hidden", {(folder.path() / "plain/.hidden.mov").string()}, utilities, run);
    ASSERT_EQ(run->completed.get_future().wait_for(std::chrono::seconds(30)), std::future_status::ready);
    EXPECT_EQ(run->found.size(), 1u);
    EXPECT_EQ(manager->activeTasks().size(), 3u);
}

TEST(DiscoveryTasks, CancellationStopsReportsAndStillCompletes) {
    FormatTestFolder folder;
    for (int i = 0; i < 300; ++i) folder.write("many/n" + std::to_string(i) + ".txt", "");
    const auto manager = HDFFormatDiscoveryTaskManager::manager();
    // A utility that holds every question until told, so the cancellation lands mid-search.
    std::promise<void> release;
    std::shared_future<void> released = release.get_future().share();
    class Gate : public HDFUtility {
    public:
        explicit Gate(std::shared_future<void> open) : open_(std::move(open)) {}
        std::string className() const override { return "Gate"; }
        void determineMediaPlaybackLevelOfItemAtURL(const fs::path&, LevelHandler handler) const override {
            open_.wait();
            handler(0x9);  // would match everything
        }

    private:
        std::shared_future<void> open_;
    };
    auto run = std::make_shared<TaskRun>();
    auto task = startTask(manager, "cancel-me", {(folder.path() / "many").string()}, {std::make_shared<Gate>(released)}, run);
    auto other = std::make_shared<TaskRun>();
    auto untouched = startTask(manager, "keep", {(folder.path() / "none").string()}, {}, other);
    manager->cancelTaskWithId("cancel-me");
    // The cancellation runs on "cancel queue"; wait until it has.
    manager->cancelationQueue().sync([] {});
    EXPECT_TRUE(task->cancelRequested());
    EXPECT_FALSE(untouched->cancelRequested());
    release.set_value();
    ASSERT_EQ(run->completed.get_future().wait_for(std::chrono::seconds(30)), std::future_status::ready);
    // The question held when the flag was set answers a match, and it is not reported.
    EXPECT_TRUE(run->found.empty());
    EXPECT_EQ(run->completions.load(), 1);
}

}  // namespace
}  // namespace mediorb
