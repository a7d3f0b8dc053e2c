// Poster images: positions, sizes, names that never replace a file, decoders that give
// nothing, and damaged movies.

#include <set>
#include <thread>

#include <gtest/gtest.h>

#include "DaemonFixtures.hpp"
#include "MediaTestSupport.hpp"
#include "formats/engines/HDFAppleAVUtility.hpp"
#include "formats/engines/HDFFFmpegUtility.hpp"
#include "framewell/AppDelegate.hpp"
#include "mediorb/testmedia/MediaGenerator.hpp"

namespace framewell {
namespace {

// "clip_<seconds>.<six digits>.tiff": the clip's name and the time the poster was made.
bool isPosterName(const std::string& name) {
    const std::string prefix = "clip_", suffix = ".tiff";
    // The 8 is the shortest stamp: one digit, the point and six digits, so "clip_1.000000.tiff"
    // with 5 + 8 + 5 = 18 characters just passes. The length is tested first because the
    // subtractions below are unsigned and would wrap on a shorter name.
    if (name.size() < prefix.size() + suffix.size() + 8 || name.compare(0, prefix.size(), prefix) != 0 ||
        name.compare(name.size() - suffix.size(), suffix.size(), suffix) != 0)
        return false;
    const std::string stamp = name.substr(prefix.size(), name.size() - prefix.size() - suffix.size());
    const auto dot = stamp.find('.');
    // With "12.345678" the point is at 2 and the stamp is 9 long, which leaves 9 - 2 - 1 = 6
    // digits after it. A point at 0 means there are no seconds.
    if (dot == std::string::npos || dot == 0 || stamp.size() - dot - 1 != 6) return false;
    // Just the first point is skipped, so a second one fails here as a character that is not a
    // digit.
    for (std::size_t i = 0; i < stamp.size(); ++i)
        if (i != dot && (stamp[i] < '0' || stamp[i] > '9')) return false;
    return true;
}

namespace fs = std::filesystem;
namespace testmedia = mediorb::testmedia;
using outside::mediatest::TemporaryFolder;
using tests::FixedUtility;

constexpr int kFrames = 10;

// A failed write is recorded but does not stop the caller, which still gets the path. The picture
// size is left at the generator's default; the first test below expects it as 64 by 36.
fs::path writeMovie(const fs::path& path) {
    testmedia::QuickTimeOptions options;
    options.video.frameCount = kFrames;
    options.codec = testmedia::QuickTimeVideoCodec::MJPEG;
    options.audio = {};
    EXPECT_TRUE(testmedia::writeQuickTimeMovie(path, options));
    return path;
}

// Counts regular files directly in the folder, so a leftover temporary file shows up as one too
// many.
std::size_t filesIn(const fs::path& folder) {
    std::size_t count = 0;
    for (const auto& item : fs::directory_iterator(folder)) count += item.is_regular_file() ? 1 : 0;
    return count;
}

// The colour in the middle of the first bar agrees with the pattern's frame.
void expectFirstBarOfFrame(const fs::path& poster, int frame) {
    const auto picture = tests::readRgb(poster);
    ASSERT_TRUE(picture) << poster;
    // A sixteenth of the width is the middle of a bar that is an eighth of the picture wide. At 64
    // by 36 the sample is at (4, 9), at 176 by 98 at (11, 24).
    const int x = picture->width / 16;
    const int y = picture->height / 4;
    const auto expected = testmedia::patternColour(frame, x, y, picture->width, picture->height);
    // Rows follow each other without padding, three bytes a pixel: at 64 wide, (4, 9) starts at
    // byte (9 * 64 + 4) * 3 = 1740.
    const std::uint8_t* pixel = picture->rgb.data() + (static_cast<std::size_t>(y) * picture->width + x) * 3;
    // The wide tolerance leaves room for lossy coding and resampling, which shift a colour without
    // changing which bar it belongs to.
    EXPECT_NEAR(pixel[0], expected.r, 40) << poster;
    EXPECT_NEAR(pixel[1], expected.g, 40) << poster;
    EXPECT_NEAR(pixel[2], expected.b, 40) << poster;
}

TEST(SinglePoster, AFirstFrameTiffNamedByTheClockAtTheDecodedSize) {
    TemporaryFolder folder;
    const auto movie = writeMovie(folder / "clip.mov");
    const auto posters = folder / "posters";
    fs::create_directory(posters);
    // Without an exact size the poster keeps the size the decoder gave.
    const auto written = AppDelegate::createImageForVideoFile(movie, {mediorb::HDFFFmpegUtility::sharedInstance()}, posters,
                                                              kFWDefaultMaxPosterWidth, std::nullopt);
    ASSERT_TRUE(written);
    EXPECT_EQ(fs::path(*written).parent_path(), posters);
    EXPECT_TRUE(isPosterName(fs::path(*written).filename().string()))
        << *written;
    const auto picture = tests::readRgb(*written);
    ASSERT_TRUE(picture);
    EXPECT_EQ(picture->width, 64);
    EXPECT_EQ(picture->height, 36);
    EXPECT_EQ(tests::patternFrameOfImageFile(*written), 0);
    expectFirstBarOfFrame(*written, 0);
    EXPECT_EQ(filesIn(posters), 1u) << "no temporary file is left behind";
}

TEST(SinglePoster, ExactSizeIsResampledAndDecodersThatGiveNothingArePassedOver) {
    TemporaryFolder folder;
    auto none = std::make_shared<FixedUtility<1>>();
    auto dropped = std::make_shared<FixedUtility<2>>();
    // The first decoder has no picture set and this one is told not to answer, two ways of giving
    // nothing. Both must be asked once before the third is reached.
    dropped->answerPoster = false;
    auto third = std::make_shared<FixedUtility<3>>();
    third->poster = tests::patternImage(3, 64, 36);
    auto fourth = std::make_shared<FixedUtility<4>>();
    // Frame 5 differs from the third decoder's frame 3, so the frame read back tells whose picture
    // was written.
    fourth->poster = tests::patternImage(5, 64, 36);

    const auto decoded = AppDelegate::createImageForVideoFile("/cards/A001.mov", {none, dropped, third, fourth}, folder.path(),
                                                              kFWDefaultMaxPosterWidth, std::nullopt);
    ASSERT_TRUE(decoded);
    EXPECT_EQ(tests::patternFrameOfImageFile(*decoded), 3);
    EXPECT_EQ(none->posterRequests, 1);
    EXPECT_EQ(dropped->posterRequests, 1);
    EXPECT_EQ(third->lastMaximumWidth, kFWDefaultMaxPosterWidth);
    EXPECT_EQ(fourth->posterRequests, 0) << "the first written poster ends the search";

    // The 64 by 36 picture has to be enlarged here, since the exact size sets the result and 352
    // is just the limit handed on to the decoder.
    const auto resized = AppDelegate::createImageForVideoFile("/cards/A001.mov", {third}, folder.path(), 352,
                                                              PosterSize{176, 98});
    ASSERT_TRUE(resized);
    const auto picture = tests::readRgb(*resized);
    ASSERT_TRUE(picture);
    EXPECT_EQ(picture->width, 176);
    EXPECT_EQ(picture->height, 98);
    EXPECT_EQ(third->lastMaximumWidth, 352u);
    expectFirstBarOfFrame(*resized, 3);
}

TEST(SinglePoster, NoDecoderNoFolderOrADamagedMovieGiveNoPoster) {
    TemporaryFolder folder;
    const auto movie = writeMovie(folder / "clip.mov");
    const auto truncated = folder / "truncated.mov";
    outside::mediatest::writeTruncatedCopy(movie, truncated, 700);
    const auto garbage = folder / "garbage.mov";
    outside::mediatest::writeFile(garbage, std::vector<std::uint8_t>(8192, 0x5A));
    const auto posters = folder / "posters";
    fs::create_directory(posters);
    // Both engines are offered, so a damaged movie has to be turned down by the one and then by
    // the other.
    const HDFUtilityList engines{mediorb::HDFAppleAVUtility::sharedInstance(), mediorb::HDFFFmpegUtility::sharedInstance()};

    // The movie is sound in these two calls; the empty decoder list and the missing folder are
    // what make them fail.
    EXPECT_FALSE(AppDelegate::createImageForVideoFile(movie, {}, posters, 200, std::nullopt));
    EXPECT_FALSE(AppDelegate::createImageForVideoFile(movie, engines, (folder / "missing").string(), 200, std::nullopt));
    for (const auto& damaged : {truncated, garbage, folder / "gone.mov"}) {
        EXPECT_FALSE(AppDelegate::createImageForVideoFile(damaged, engines, posters, 200, std::nullopt)) << damaged;
        EXPECT_TRUE(AppDelegate::createImagesForMediaFile(damaged, posters, engines, {0.0, 0.5}, PosterSize{32, 18}).empty())
            << damaged;
    }
    // Seven failed calls were pointed at this folder, and none may leave a partly written or
    // temporary file in it.
    EXPECT_EQ(filesIn(posters), 0u);
}

TEST(SinglePoster, PostersMadeAtOnceNeverShareOrReplaceAFile) {
    TemporaryFolder folder;
    auto decoder = std::make_shared<FixedUtility<1>>();
    decoder->poster = tests::patternImage(2, 64, 36);
    constexpr int kPosters = 8;
    // Sized before the threads start, so that each writes its own element without a lock and
    // nothing is moved under them.
    std::vector<std::optional<std::string>> written(kPosters);
    std::vector<std::thread> threads;
    for (int i = 0; i < kPosters; ++i)
        threads.emplace_back([&, i] {
            written[i] = AppDelegate::createImageForVideoFile("/cards/same.mov", {decoder}, folder.path(), 200, std::nullopt);
        });
    // The results may be read only after the joins.
    for (auto& thread : threads) thread.join();
    std::set<std::string> names;
    for (const auto& path : written) {
        ASSERT_TRUE(path);
        names.insert(*path);
        EXPECT_EQ(tests::patternFrameOfImageFile(*path), 2) << *path;
    }
    // The set drops equal paths, so eight names prove that no two calls were given the same one,
    // and eight files that none was replaced or left over.
    EXPECT_EQ(names.size(), static_cast<std::size_t>(kPosters));
    EXPECT_EQ(filesIn(folder.path()), static_cast<std::size_t>(kPosters));
}

TEST(MultiPosters, OnePosterPerPositionShowingTheFrameAtThatTime) {
    TemporaryFolder folder;
    const auto movie = writeMovie(folder / "clip.mov");
    const HDFUtilityList decoders{mediorb::HDFFFmpegUtility::sharedInstance()};
    struct Case {
        std::vector<double> positions;
        std::vector<int> frames;  // the frame each position shows
    };
    const std::vector<Case> cases = {
        {{}, {0}},                       // the first frame when none is asked for
        {{0.0, 0.5}, {0, kFrames / 2}},
    };
    for (const auto& c : cases) {
        // The folder is named after the number of positions, here "posters0" and "posters2". A new
        // case with a count already used would share a folder with the earlier one.
        const auto posters = folder / ("posters" + std::to_string(c.positions.size()));
        fs::create_directory(posters);
        const auto written = AppDelegate::createImagesForMediaFile(movie, posters, decoders, c.positions, std::nullopt);
        // Stops the test on a mismatch, because the loop uses the same index for both lists.
        ASSERT_EQ(written.size(), c.frames.size());
        for (std::size_t i = 0; i < written.size(); ++i) {
            EXPECT_EQ(fs::path(written[i]).extension(), ".tiff");
            const auto frame = tests::patternFrameOfImageFile(written[i]);
            ASSERT_TRUE(frame) << written[i];
            // A seek may land one frame beside the one asked for, so the colour check below uses
            // the frame actually found.
            EXPECT_NEAR(*frame, c.frames[i], 1) << written[i];
            expectFirstBarOfFrame(written[i], *frame);
        }
    }
}

TEST(MultiPosters, AnExactSizeGivesJpegsOfThatSizeFromTwiceTheWidth) {
    TemporaryFolder folder;
    EXPECT_EQ(AppDelegate::maximumPosterWidthForExactImageSize(std::nullopt), 200u);
    EXPECT_EQ(AppDelegate::maximumPosterWidthForExactImageSize(PosterSize{176, 98}), 352u);
    // Doubling comes before the fraction is dropped: 100.7 * 2 = 201.4 gives 201, where dropping
    // it first would give 200. The negative width in the next line falls back to the default.
    EXPECT_EQ(AppDelegate::maximumPosterWidthForExactImageSize(PosterSize{100.7, 50}), 201u);
    EXPECT_EQ(AppDelegate::maximumPosterWidthForExactImageSize(PosterSize{-5, 50}), 200u);

    auto decoder = std::make_shared<FixedUtility<1>>();
    // Larger than the size asked for, so this test covers shrinking where the single poster test
    // covers enlarging.
    decoder->poster = tests::patternImage(4, 320, 180);
    const auto written = AppDelegate::createImagesForMediaFile("/cards/B002.mov", folder.path(), {decoder}, {0.0, 0.25, 0.5},
                                                               PosterSize{176, 98});
    ASSERT_EQ(written.size(), 3u);
    EXPECT_EQ(decoder->lastMaximumWidth, 352u);
    for (const auto& path : written) {
        // The exact size is what changes the format: the test above passes none and gets TIFF
        // files.
        EXPECT_EQ(fs::path(path).extension(), ".jpeg");
        const auto picture = tests::readRgb(path);
        ASSERT_TRUE(picture) << path;
        EXPECT_EQ(picture->width, 176);
        EXPECT_EQ(picture->height, 98);
        expectFirstBarOfFrame(path, 4);
    }
}

}  // namespace
}  // namespace framewell
