// DPX sequences written by the test-media generator, read back in name order.

#include <gtest/gtest.h>

#include "MediaTestSupport.hpp"
#include "mediorb/testmedia/MediaGenerator.hpp"
#include "outside/Crossconst/OptionKeys.hpp"
#include "outside/QuillonFFmpegToolbox/FFMDPXMediaURLReader.hpp"

namespace {

using namespace outside::QuillonFFmpegToolbox;
using namespace outside::QuillonAVMediaFoundation;
namespace testmedia = mediorb::testmedia;
namespace mediatest = outside::mediatest;

// Writes small DPX frames into a folder and reads them back through one reader, as a video track
// whose timing comes from the frame rate given in the options. The reader sorts the frames by
// name, describes them in an essence and hands them out through an output, which must be attached
// with addOutput before it is pulled. The second test covers input that has no usable frame, where
// no reader is made.
TEST(FFMDPXMediaURLReader, ASequenceReadsInNameOrderAtItsRate) {
    mediatest::TemporaryFolder folder;
    std::filesystem::create_directory(folder / "seq");
    for (int i : {2, 0, 1}) {  // written out of order
        testmedia::ImageOptions image;
        image.bitDepth = 10;
        image.frameIndex = i;
        // The extension is in capitals, so frames must be found whatever its case.
        ASSERT_TRUE(testmedia::writeImageFrame(folder / "seq" / ("frame_00" + std::to_string(i) + ".DPX"), image).ok());
    }
    // A file that is no frame: the count below must stay at 3.
    mediatest::writeFile(folder / "seq" / "notes.txt", {'x'});
    EXPECT_EQ(mediatest::ffprobeValue(folder / "seq" / "frame_000.DPX", "v:0", "stream=codec_name"), "dpx");

    auto reader = FFMDPXMediaURLReader::mediaFileReaderWithMediaVolumeAtURL(
        folder / "seq", {{outside::Crossconst::kAVMNumericPlaybackFrameRateKey, 25.0}});
    ASSERT_TRUE(reader);
    ASSERT_EQ(reader->orderedFrameURLs().size(), 3u);
    EXPECT_EQ(reader->orderedFrameURLs().front().filename(), "frame_000.DPX");
    EXPECT_EQ(reader->videoEssence()->dimensions(), (AVMSize{64, 36}));
    EXPECT_EQ(reader->bitDepthOfFirstTrackOfMediaType(kAVMMediaTypeVideo), 10);
    // Three frames at 25 a second last 3 / 25 = 0.12 s.
    EXPECT_NEAR(AVMTimeGetSeconds(reader->timeRangeOfFirstTrackWithMediaType(kAVMMediaTypeVideo, {}).duration), 3.0 / 25.0, 1e-9);
    auto outputs = reader->unattachedReaderOutputForMediaType(kAVMMediaTypeVideo, {});
    ASSERT_EQ(outputs.size(), 1u);
    ASSERT_TRUE(reader->addOutput(outputs.front()));
    std::vector<double> times;
    while (auto buffer = outputs.front()->nextMediaBuffer()) {
        auto ffm = std::dynamic_pointer_cast<FFMMediaBuffer>(buffer);
        ASSERT_TRUE(ffm && ffm->bufferFrame());
        EXPECT_EQ(ffm->bufferFrame()->width, 64);
        times.push_back(AVMTimeGetSeconds(buffer->pts()));
    }
    // Frame n is shown at n / 25 s, and the null buffer after the third frame ends the loop.
    EXPECT_EQ(times, (std::vector<double>{0.0, 0.04, 0.08}));

    // One file alone is a sequence of one.
    auto single = FFMDPXMediaURLReader::mediaFileReaderWithMediaVolumeAtURL(folder / "seq" / "frame_001.DPX");
    ASSERT_TRUE(single);
    EXPECT_EQ(single->orderedFrameURLs().size(), 1u);
}

TEST(FFMDPXMediaURLReader, FoldersWithoutFramesAndBrokenFramesGiveNoReader) {
    mediatest::TemporaryFolder folder;
    std::filesystem::create_directory(folder / "empty");
    std::filesystem::create_directory(folder / "broken");
    // The right signature followed by almost nothing: the file looks like DPX by name and by its
    // first four bytes, but its header is cut off.
    mediatest::writeFile(folder / "broken" / "a.dpx", {'S', 'D', 'P', 'X', 0, 0, 0, 0});
    mediatest::writeFile(folder / "clip.mov", {1, 2, 3});
    // A folder without frames, a frame that can't be read, a file of another type and a missing
    // path all give null.
    for (const char* name : {"empty", "broken", "clip.mov", "missing"})
        EXPECT_FALSE(FFMDPXMediaURLReader::mediaFileReaderWithMediaVolumeAtURL(folder / name)) << name;
}

}  // namespace
