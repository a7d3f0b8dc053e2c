// Reading samples and making pictures, counted against ffprobe -count_frames and
// -count_packets on generated files.

#include <gtest/gtest.h>

#include <future>
#include <mutex>

#include "MediaTestSupport.hpp"
#include "mediorb/testmedia/MediaGenerator.hpp"
#include "outside/AVFoundation/AVAsset.hpp"
#include "outside/AVFoundation/AVAssetImageGenerator.hpp"
#include "outside/AVFoundation/AVAssetReader.hpp"

namespace {

using namespace outside::AVFoundation;
using outside::QuillonAVMediaFoundation::AVMOptions;
using outside::QuillonAVMediaFoundation::AVMTimeMake;
using outside::QuillonAVMediaFoundation::AVMTimeGetSeconds;
using outside::QuillonAVMediaFoundation::kAVMPixelFormat32ARGB;
using outside::QuillonAVMediaFoundation::kAVMPixelFormat2vuy;
using outside::QuillonAVMediaFoundation::kAVMPixelFormatV210;
using outside::mediatest::TemporaryFolder;
namespace testmedia = mediorb::testmedia;
namespace mediatest = outside::mediatest;

// The files are made once for the suite and shared through a static pointer, so the tests read
// them and leave them unchanged. A test that altered one would change what later tests see,
// whatever order they run in.
class AVAssetReaderTest : public ::testing::Test {
protected:
    // The folder has to come first because path() dereferences it. The frame counts here are not
    // repeated in the tests: expected counts come from ffprobe reading the same files, so the two
    // can't drift apart.
    static void SetUpTestSuite() {
        folder_ = new TemporaryFolder();
        testmedia::QuickTimeOptions movie;
        movie.video.frameCount = 10;
        ASSERT_TRUE(testmedia::writeQuickTimeMovie(path("movie.mov"), movie).ok());
        testmedia::Mp4Options mp4;
        mp4.video.frameCount = 20;
        ASSERT_TRUE(testmedia::writeMp4Movie(path("movie.mp4"), mp4).ok());
        testmedia::ProgramStreamOptions ps;
        ASSERT_TRUE(testmedia::writeMpegProgramStream(path("program.mpg"), ps).ok());
        // H.264 with B-frames: decode order differs from presentation order.
        ASSERT_TRUE(mediatest::ffmpeg({"-f", "lavfi", "-i", "testsrc=size=64x36:rate=25:duration=1", "-c:v", "libx264",
                                       "-x264-params", "bframes=2:b-adapt=0", "-g", "12", "-pix_fmt", "yuv420p", "file:" + path("bframes.mov").string()}));
        // A portrait clip: the track header's matrix turns the picture a quarter clockwise.
        ASSERT_TRUE(mediatest::ffmpeg({"-f", "lavfi", "-i", "testsrc=size=64x36:rate=25:duration=0.2", "-c:v", "mjpeg",
                                       "file:" + path("turned.mov").string()}));
        // The clip is read whole, changed in memory and written back at the same length, so the
        // offsets stored elsewhere in the file stay right. The string copy is built from a byte
        // range, so zero bytes don't end the search early.
        auto bytes = mediatest::readFile(path("turned.mov"));
        const std::string text(bytes.begin(), bytes.end());
        const auto tkhd = text.find("tkhd");
        // Fatal, because the position goes into iterator arithmetic below; npos would point far
        // outside the buffer. The first match is enough, as the clip has a single track.
        ASSERT_NE(tkhd, std::string::npos);
        // Version 0 track header: the matrix is 40 bytes into the body.
        const std::uint8_t quarterTurn[36] = {0, 0, 0, 0, 0, 1, 0, 0, 0, 0, 0, 0, 0xFF, 0xFF, 0, 0, 0, 0, 0, 0, 0, 0, 0,
                                              0, 0, 0x24, 0, 0, 0, 0, 0, 0, 0x40, 0, 0, 0};
        // The match is at the box's type, so 4 steps over the four characters to the body and 40
        // more reaches the matrix. The 36 bytes are overwritten in place, nothing is inserted.
        std::copy(std::begin(quarterTurn), std::end(quarterTurn), bytes.begin() + static_cast<long>(tkhd + 4 + 40));
        mediatest::writeFile(path("turned.mov"), bytes);
    }
    static void TearDownTestSuite() {
        delete folder_;
        folder_ = nullptr;
    }
    // Valid only between the first line of SetUpTestSuite and TearDownTestSuite; outside that span
    // folder_ is null.
    static std::filesystem::path path(const std::string& name) { return *folder_ / name; }
    static TemporaryFolder* folder_;
};
TemporaryFolder* AVAssetReaderTest::folder_ = nullptr;

// What one output delivered, filled by readAll. Times are kept in the order of delivery, unsorted,
// since that order is what the tests judge. lastPicture stays empty for an output that hands out
// stored packets or sound.
struct Read {
    std::int64_t samples = 0;
    std::int64_t audioFrames = 0;
    std::vector<double> times;
    CVPixelBufferRef lastPicture;
};

// Drains an output until it gives null. Null also comes after a failure or a cancel, so the end of
// this loop does not prove that everything was read; callers compare the counts or the reader's
// status afterwards.
Read readAll(const AVAssetReaderTrackOutputRef& output) {
    Read read;
    while (auto sample = output->copyNextSampleBuffer()) {
        ++read.samples;
        // Added for pictures too, so the sum means something only when the output carries sound.
        // There one buffer holds many frames, which is why buffers and frames are counted apart.
        read.audioFrames += sample->numSamples();
        read.times.push_back(AVMTimeGetSeconds(sample->presentationTimeStamp()));
        if (sample->imageBuffer()) read.lastPicture = sample->imageBuffer();
    }
    return read;
}

// Runs one check over three files. In bframes.mov the stored order differs from the shown order,
// so the decoder has to put the pictures back in order there.
TEST_F(AVAssetReaderTest, DecodedOutputsGiveEveryFrameInPresentationOrder) {
    for (const char* name : {"movie.mov", "movie.mp4", "bframes.mov"}) {
        SCOPED_TRACE(name);
        auto asset = AVURLAsset::URLAssetWithURL(path(name));
        ASSERT_TRUE(asset);
        auto reader = AVAssetReader::assetReaderWithAsset(asset);
        ASSERT_TRUE(reader.ok());
        // The settings are what ask for decoding; without them the output hands out stored
        // packets, as the next test does. The value 32 comes back as kAVMPixelFormat32ARGB in the
        // check on lastPicture.
        auto video = AVAssetReaderTrackOutput::assetReaderTrackOutputWithTrack(
            asset->tracksWithMediaType(AVMediaTypeVideo).front(), AVMOptions{{kCVPixelBufferPixelFormatTypeKey, 32u}});
        ASSERT_TRUE((*reader)->canAddOutput(video));
        (*reader)->addOutput(video);
        // Stays null for bframes.mov, which was made from a picture source alone. The sound checks
        // below are then skipped, while the other files must pass them.
        AVAssetReaderTrackOutputRef audio;
        if (auto audios = asset->tracksWithMediaType(AVMediaTypeAudio); !audios.empty()) {
            audio = AVAssetReaderTrackOutput::assetReaderTrackOutputWithTrack(
                audios.front(), AVMOptions{{AVFormatIDKey, static_cast<unsigned>(kAudioFormatLinearPCM)}, {AVLinearPCMBitDepthKey, 16}});
            ASSERT_TRUE((*reader)->canAddOutput(audio));
            (*reader)->addOutput(audio);
        }
        // Outputs are added before this call. From here the reader is Reading, and it turns
        // Completed once the outputs have been drained.
        ASSERT_TRUE((*reader)->startReading());
        EXPECT_EQ((*reader)->status(), AVAssetReaderStatus::Reading);

        // The pictures are drained to the end before any sound is asked for, so the reader must
        // still be able to give the sound from its start after one output has run ahead.
        const Read pictures = readAll(video);
        EXPECT_EQ(pictures.samples, *mediatest::ffprobeInteger(path(name), "v:0", "stream=nb_read_frames", true));
        // is_sorted accepts equal neighbours, so this rules out a time going back but not a
        // repeated one. A repeated picture would show in the count above.
        EXPECT_TRUE(std::is_sorted(pictures.times.begin(), pictures.times.end()));
        ASSERT_TRUE(pictures.lastPicture);
        EXPECT_EQ(pictures.lastPicture->pixelFormatType(), kAVMPixelFormat32ARGB);
        EXPECT_EQ(pictures.lastPicture->width(), 64);
        EXPECT_EQ(pictures.lastPicture->height(), 36);
        if (audio) {
            const Read sound = readAll(audio);
            // Compared in sample frames, not buffers, since how the sound is cut into buffers is
            // the reader's own choice. A stereo pair counts as one frame.
            const std::int64_t expected = mediatest::ffprobeAudioSampleCount(path(name));
            EXPECT_EQ(sound.audioFrames, expected);
        }
        EXPECT_EQ((*reader)->status(), AVAssetReaderStatus::Completed);
    }
}

// The counterpart of the decoded test on the same B-frame file: no settings are passed, so packets
// come out as stored, one buffer for each.
TEST_F(AVAssetReaderTest, StoredOutputsGiveEveryPacket) {
    auto asset = AVURLAsset::URLAssetWithURL(path("bframes.mov"));
    ASSERT_TRUE(asset);
    auto reader = AVAssetReader::assetReaderWithAsset(asset);
    auto output = AVAssetReaderTrackOutput::assetReaderTrackOutputWithTrack(asset->tracks().front());
    (*reader)->addOutput(output);
    ASSERT_TRUE((*reader)->startReading());
    const Read read = readAll(output);
    // The last two flags choose what ffprobe counts: frames in the decoded test, packets here. One
    // second at 25 frames a second gives 25 packets.
    EXPECT_EQ(read.samples, *mediatest::ffprobeInteger(path("bframes.mov"), "v:0", "stream=nb_read_packets", false, true));
    // Stored order is decode order: with B-frames some presentation times go back.
    EXPECT_FALSE(std::is_sorted(read.times.begin(), read.times.end()));
}

// Goes through three different ends: an output that is accepted but fails at the start, outputs
// refused before they are added, and a running read that is cancelled. After the failure and after
// the cancel, a read must return null.
TEST_F(AVAssetReaderTest, OutputsAreRefusedOrFailAsTheRulesSay) {
    auto mpeg = AVURLAsset::URLAssetWithURL(path("program.mpg"));
    ASSERT_TRUE(mpeg);
    auto reader = AVAssetReader::assetReaderWithAsset(mpeg);
    auto decoded = AVAssetReaderTrackOutput::assetReaderTrackOutputWithTrack(mpeg->tracks().front(),
                                                                            AVMOptions{{kCVPixelBufferPixelFormatTypeKey, 32u}});
    // Accepted, because the settings themselves are good. That the codec can't be decoded comes
    // out only in startReading, so a caller has to check both results.
    ASSERT_TRUE((*reader)->canAddOutput(decoded));
    (*reader)->addOutput(decoded);
    // MPEG-2 video is not on the list of codecs this layer decodes.
    EXPECT_FALSE((*reader)->startReading());
    EXPECT_EQ((*reader)->status(), AVAssetReaderStatus::Failed);
    ASSERT_TRUE((*reader)->error().has_value());
    EXPECT_EQ((*reader)->error()->code, AVErrorDecodeFailed);
    EXPECT_FALSE(decoded->copyNextSampleBuffer());

    // A second reader on a file that does decode, so the refusals below come from the outputs
    // themselves and not from the codec.
    auto movie = AVURLAsset::URLAssetWithURL(path("movie.mov"));
    auto second = AVAssetReader::assetReaderWithAsset(movie);
    const auto track = movie->tracksWithMediaType(AVMediaTypeVideo).front();
    // No layout for v210 pictures here; a track of another asset; an output twice.
    EXPECT_FALSE((*second)->canAddOutput(AVAssetReaderTrackOutput::assetReaderTrackOutputWithTrack(
        track, AVMOptions{{kCVPixelBufferPixelFormatTypeKey, static_cast<unsigned>(kAVMPixelFormatV210)}})));
    // No settings are given, so the pixel format can't be the reason for this refusal; the track's
    // owner is what differs.
    EXPECT_FALSE((*second)->canAddOutput(AVAssetReaderTrackOutput::assetReaderTrackOutputWithTrack(mpeg->tracks().front())));
    auto twoVuy = AVAssetReaderTrackOutput::assetReaderTrackOutputWithTrack(
        track, AVMOptions{{kCVPixelBufferPixelFormatTypeKey, static_cast<unsigned>(kAVMPixelFormat2vuy)}});
    (*second)->addOutput(twoVuy);
    EXPECT_FALSE((*second)->canAddOutput(twoVuy));
    ASSERT_TRUE((*second)->startReading());
    // One picture is taken before the cancel, so the cancel meets a read in progress. The movie
    // has ten frames, so the null after it comes from the cancel and not from the end of the file.
    auto first = twoVuy->copyNextSampleBuffer();
    ASSERT_TRUE(first && first->imageBuffer());
    EXPECT_EQ(first->imageBuffer()->pixelFormatType(), kAVMPixelFormat2vuy);
    (*second)->cancelReading();
    EXPECT_EQ((*second)->status(), AVAssetReaderStatus::Cancelled);
    EXPECT_FALSE(twoVuy->copyNextSampleBuffer());
}

TEST_F(AVAssetReaderTest, TheImageGeneratorMakesOnePicturePerTimeInOrder) {
    auto asset = AVURLAsset::URLAssetWithURL(path("movie.mp4"));
    ASSERT_TRUE(asset);
    auto generator = AVAssetImageGenerator::assetImageGeneratorWithAsset(asset);
    ASSERT_TRUE(generator);
    // A zero side sets no limit, so the width alone decides: 64x36 scaled to 32 wide gives 32 * 36
    // / 64 = 18 high, as checked below.
    generator->maximumSize = CGSize{32, 0};
    const CMTime duration = asset->duration();
    std::vector<CMTime> times;
    // The last request is the duration itself, where the movie ends rather than where a frame
    // starts. It must still succeed with a picture.
    for (double fraction : {0.0, 0.5, 1.0})
        times.push_back(AVMTimeMake(static_cast<std::int64_t>(fraction * static_cast<double>(duration.value)), duration.timescale));

    // The handler may run on another thread, so the mutex guards the list and the promise tells
    // the test when to look. Both are captured by reference, so the test has to wait before they
    // go out of scope.
    std::mutex mutex;
    std::vector<std::pair<double, CGImageRef>> delivered;
    std::promise<void> all;
    generator->generateCGImagesAsynchronouslyForTimes(
        times, [&](CMTime requested, CGImageRef image, CMTime, AVAssetImageGeneratorResult result, const auto&) {
            std::lock_guard lock(mutex);
            EXPECT_EQ(result, AVAssetImageGeneratorResult::Succeeded);
            delivered.emplace_back(AVMTimeGetSeconds(requested), image);
            // Equality lets the promise be set once, as a second set_value would throw. A surplus
            // call that arrived early would show in the size check after the wait.
            if (delivered.size() == 3) all.set_value();
        });
    ASSERT_EQ(all.get_future().wait_for(std::chrono::seconds(60)), std::future_status::ready);
    ASSERT_EQ(delivered.size(), 3u);
    for (std::size_t i = 0; i < 3; ++i) {
        // Delivery i must answer request i, so the handler is called in the order of the times
        // given, not in whatever order pictures become ready.
        EXPECT_DOUBLE_EQ(delivered[i].first, AVMTimeGetSeconds(times[i]));
        ASSERT_TRUE(delivered[i].second);
        EXPECT_EQ(delivered[i].second->width(), 32);
        EXPECT_EQ(delivered[i].second->height(), 18);
        EXPECT_EQ(delivered[i].second->pixelFormatType(), kAVMPixelFormat32ARGB);
    }

    // The frame shown at a time: the last one starting at or before it.
    CMTime actual{};
    generator->maximumSize = CGSize{};
    // 0.29 s lies between the frames at 7 / 25 = 0.28 and 8 / 25 = 0.32, so the earlier one is
    // due. Its start comes back through the pointer and differs from the time asked for.
    auto picture = generator->copyCGImageAtTime(AVMTimeMake(290, 1000), &actual);
    ASSERT_TRUE(picture.ok());
    EXPECT_EQ((*picture)->width(), 64);
    EXPECT_NEAR(AVMTimeGetSeconds(actual), 0.28, 1e-6);
}

TEST_F(AVAssetReaderTest, TheGeneratorTurnsPicturesByThePreferredTransformWhenAsked) {
    auto asset = AVURLAsset::URLAssetWithURL(path("turned.mov"));
    ASSERT_TRUE(asset);
    const auto track = asset->tracksWithMediaType(AVMediaTypeVideo).front();
    // ffprobe confirms that the patched matrix is read as a rotation before the code under test is
    // judged by it. If this fails, the fault is in the prepared file.
    EXPECT_EQ(mediatest::ffprobeValue(path("turned.mov"), "v:0", "stream_side_data=rotation"), "-90");
    EXPECT_NE(track->preferredTransform(), CGAffineTransformIdentity);
    auto generator = AVAssetImageGenerator::assetImageGeneratorWithAsset(asset);
    // Made with the flag untouched, which shows that the turn is off by default: the picture keeps
    // its stored width of 64. It also serves as the reference for the pixel comparison.
    auto plain = generator->copyCGImageAtTime(AVMTimeMake(0, 600));
    ASSERT_TRUE(plain.ok());
    EXPECT_EQ((*plain)->width(), 64);
    generator->appliesPreferredTrackTransform = true;
    auto turned = generator->copyCGImageAtTime(AVMTimeMake(0, 600));
    ASSERT_TRUE(turned.ok());
    EXPECT_EQ((*turned)->width(), 36);
    EXPECT_EQ((*turned)->height(), 64);
    // The top-left pixel of the picture moves to the top-right corner when turned clockwise.
    const auto pixel = [](const CGImageRef& image, int x, int y) {
        // Rows are stepped by bytesPerRow and not by width * 4, since a row may carry padding. The
        // four bytes are copied out, so the result doesn't depend on the image staying alive.
        const std::uint8_t* p = image->baseAddress() + static_cast<std::size_t>(y) * image->bytesPerRow() + x * 4;
        return std::vector<std::uint8_t>(p, p + 4);
    };
    // Size alone can't tell the two quarter turns apart, as both give 36x64. Clockwise sends (0,
    // 0) to (35, 0), the last column; the other way would send it to (0, 63).
    EXPECT_EQ(pixel(*turned, 35, 0), pixel(*plain, 0, 0));
}

TEST_F(AVAssetReaderTest, AGeneratorWithoutADecodableVideoTrackFailsEachTime) {
    auto asset = AVURLAsset::URLAssetWithURL(path("program.mpg"));
    auto generator = AVAssetImageGenerator::assetImageGeneratorWithAsset(asset);
    // The generator is still created for a file it can't decode; the failure appears with each
    // picture asked for, in the direct call and in the handler alike.
    EXPECT_FALSE(generator->copyCGImageAtTime(AVMTimeMake(0, 600)).ok());
    std::promise<AVAssetImageGeneratorResult> result;
    generator->generateCGImagesAsynchronouslyForTimes(
        {AVMTimeMake(0, 600)}, [&](CMTime, CGImageRef image, CMTime, AVAssetImageGeneratorResult r, const auto& error) {
            EXPECT_FALSE(image);
            EXPECT_TRUE(error.has_value());
            result.set_value(r);
        });
    // Taking the future after the work has started loses nothing: the promise keeps a value that
    // was set earlier.
    auto future = result.get_future();
    ASSERT_EQ(future.wait_for(std::chrono::seconds(30)), std::future_status::ready);
    EXPECT_EQ(future.get(), AVAssetImageGeneratorResult::Failed);
}

}  // namespace
