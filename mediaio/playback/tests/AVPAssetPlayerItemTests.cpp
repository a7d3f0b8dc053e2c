// The platform item's way to a picture further on or back, over generated movies: the
// stream's key frames (ffprobe's packet flags as the oracle) decide between decoding forward
// and a new reader, and the picture is ffmpeg's decode of the frame asked for.

#include <gtest/gtest.h>

#include <cmath>
#include <cstdint>
#include <sstream>
#include <string>
#include <vector>

#include "AppleAssetFixtures.hpp"
#include "PlaybackFixtures.hpp"
#include "playback/AVPAssetPlayerItem.hpp"

namespace mediorb::playbacktests {
namespace {

// The frames (by presentation order) whose stored samples are key frames, as ffprobe reads
// the container's flags.
std::vector<std::uint64_t> ffprobeKeyFrames(const fs::path& movie) {
    const auto probed = testsupport::runTool({"ffprobe", "-v", "error", "-select_streams", "v:0", "-show_entries",
                                              "packet=pts_time,flags", "-of", "csv=p=0", "file:" + movie.string()});
    EXPECT_TRUE(probed.succeeded()) << probed.describe();
    const auto times = ffprobeFrameTimes(movie);
    EXPECT_TRUE(times);
    if (!probed.succeeded() || !times) return {};
    std::vector<std::uint64_t> keys;
    std::istringstream lines(probed.standardOutput);
    for (std::string line; std::getline(lines, line);) {
        const auto comma = line.find(',');
        if (comma == std::string::npos || line.find('K', comma) == std::string::npos) continue;
        const double time = std::stod(line.substr(0, comma));
        for (std::size_t i = 0; i < times->size(); ++i)
            if (std::abs((*times)[i] - time) < 1e-4) keys.push_back(i);
    }
    std::sort(keys.begin(), keys.end());
    return keys;
}

// ffmpeg's decode of one frame as RGB24.
std::vector<std::uint8_t> ffmpegFrameRGB(const fs::path& movie, std::uint64_t index) {
    const auto decoded = testsupport::runTool({"ffmpeg", "-v", "error", "-nostdin", "-i", "file:" + movie.string(), "-vf",
                                               "select=eq(n\\," + std::to_string(index) + ")", "-frames:v", "1", "-f",
                                               "rawvideo", "-pix_fmt", "rgb24", "-"});
    EXPECT_TRUE(decoded.succeeded()) << decoded.describe();
    return {decoded.standardOutput.begin(), decoded.standardOutput.end()};
}

double meanAbsoluteError(const AVPAssetPlayerItem::Frame& frame, const std::vector<std::uint8_t>& rgb) {
    const auto& picture = frame.pixelBuffer;
    const int width = picture->width();
    const int height = picture->height();
    if (rgb.size() != static_cast<std::size_t>(width) * height * 3) return 1e9;
    double sum = 0.0;
    for (int y = 0; y < height; ++y) {
        const std::uint8_t* row = picture->baseAddress() + static_cast<std::size_t>(y) * picture->bytesPerRow();
        for (int x = 0; x < width; ++x)
            for (int c = 0; c < 3; ++c)
                sum += std::abs(int(row[x * 4 + 1 + c]) - int(rgb[(static_cast<std::size_t>(y) * width + x) * 3 + c]));
    }
    return sum / (static_cast<double>(width) * height * 3);
}

struct Step {
    std::uint64_t from;  // the picture taken before
    std::uint64_t to;    // the picture asked for then
    bool newReader;      // reached by a new reader (else by decoding forward)
    std::uint64_t taken;  // pictures taken from the reader on the way
};

struct KeyFrameCase {
    const char* name;
    bool mp4;
    std::vector<std::uint64_t> keyFrames;  // what the generator writes, checked against ffprobe
    std::vector<Step> steps;
};

std::vector<std::uint64_t> everyFrame(std::uint64_t count) {
    std::vector<std::uint64_t> all(count);
    for (std::uint64_t i = 0; i < count; ++i) all[i] = i;
    return all;
}

constexpr int kFrames = 60;

// A picture further on is decoded forward to while no key frame lies between the reader's
// next picture and it, however far; past a key frame a new reader enters there. Back always
// takes a new reader. Every picture is the frame asked for, as ffmpeg decodes it.
TEST(AVPAssetPlayerItem, KeyFramesDecideBetweenDecodingForwardAndANewReader) {
    TempFolder folder;
    const KeyFrameCase cases[] = {
        // All-intra: the next picture is decoded, any further jump starts at the picture.
        {"prores-all-intra",
         false,
         everyFrame(kFrames),
         {{2, 3, false, 1}, {3, 5, true, 1}, {10, 50, true, 1}, {50, 51, false, 1}, {40, 20, true, 1}}},
        // A group of 12: forward within a group, a new reader past a group's start.
        {"h264-gop-12",
         true,
         {0, 12, 24, 36, 48},
         {{2, 11, false, 9},
          {2, 12, true, 1},
          {11, 12, false, 1},  // the key frame is the next picture: nothing to skip
          {13, 30, true, 1},
          {25, 35, false, 10},
          {5, 59, true, 1},
          {40, 3, true, 1}}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        const auto url = writeMovie(folder.path(), {c.name, c.mp4, {25, 1}, kFrames}, 0);
        ASSERT_EQ(ffprobeKeyFrames(url), c.keyFrames);
        for (const Step& step : c.steps) {
            SCOPED_TRACE(std::to_string(step.from) + " -> " + std::to_string(step.to));
            // A fresh item each time, so no picture kept from an earlier step answers.
            const auto item = AVPAssetPlayerItem::playerItemWithURL(url);
            ASSERT_TRUE(item);
            ASSERT_TRUE(item->copyFrameAtIndex(step.from));
            const auto before = item->decodeCounts();
            const auto frame = item->copyFrameAtIndex(step.to);
            ASSERT_TRUE(frame);
            const auto after = item->decodeCounts();
            EXPECT_EQ(after.readerStarts - before.readerStarts, step.newReader ? 1u : 0u);
            EXPECT_EQ(after.picturesTaken - before.picturesTaken, step.taken);
            EXPECT_EQ(frame->index, step.to);
            EXPECT_EQ(patternFrameOfARGB(frame->pixelBuffer), static_cast<int>(step.to));
            EXPECT_LT(meanAbsoluteError(*frame, ffmpegFrameRGB(url, step.to)), 3.0);
        }
    }
}

}  // namespace
}  // namespace mediorb::playbacktests
