// The FFmpeg reader on generated files: pull outputs and push reading deliver ffprobe's
// frame counts in presentation order; bad files give no reader.

#include <gtest/gtest.h>

#include <atomic>
#include <future>
#include <map>
#include <sstream>
#include <thread>

#include "IndexFirstMovie.hpp"
#include "MediaTestSupport.hpp"
#include "testsupport/FFprobe.hpp"
#include "mediorb/testmedia/MediaGenerator.hpp"
#include "outside/Crossconst/OptionKeys.hpp"
#include "outside/QuillonFFmpegToolbox/FFMMediaEssence.hpp"
#include "outside/QuillonFFmpegToolbox/FFMMediaURLReader.hpp"

namespace {

using namespace outside::QuillonFFmpegToolbox;
using namespace outside::QuillonAVMediaFoundation;
namespace testmedia = mediorb::testmedia;
namespace mediatest = outside::mediatest;
using mediatest::SuiteFolder;


// Reads generated movies through FFMMediaURLReader in its two ways and checks frame counts, sample
// counts and order against ffprobe. In pull reading the test attaches outputs with addOutput and
// asks each for its next buffer until it gets null. In push reading the reader calls a block from
// a thread of its own and marks the end with a null buffer. Further tests cover a time range, the
// first packets of a file, and damaged files, where the reader's status and error tell a failure
// from a normal end.
class FFMMediaURLReaderTest : public ::testing::Test {
protected:
    static void SetUpTestSuite() {
        testmedia::QuickTimeOptions movie;
        movie.video.frameCount = 12;
        ASSERT_TRUE(testmedia::writeQuickTimeMovie(SuiteFolder::path("reader.mov"), movie).ok());
        testmedia::Mp4Options mp4;
        mp4.video.frameRate = {30000, 1001};
        mp4.video.frameCount = 30;
        ASSERT_TRUE(testmedia::writeMp4Movie(SuiteFolder::path("reader.mp4"), mp4).ok());
        testmedia::MxfOptions mxf;
        mxf.video.frameCount = 8;
        ASSERT_TRUE(testmedia::writeMxfFile(SuiteFolder::path("reader.mxf"), mxf).ok());
        // B-frames are stored in another order than they are shown, which the other files may not
        // exercise. b-adapt=0 makes x264 place them in a fixed pattern instead of deciding by
        // content. The "file:" prefix keeps ffmpeg from taking a colon in the path for a protocol.
        ASSERT_TRUE(mediatest::ffmpeg({"-f", "lavfi", "-i", "testsrc=size=64x36:rate=25:duration=1", "-c:v", "libx264",
                                       "-x264-params", "bframes=2:b-adapt=0", "-pix_fmt", "yuv420p",
                                       "file:" + SuiteFolder::path("bframes.mp4").string()}));
    }
};

TEST_F(FFMMediaURLReaderTest, PullOutputsDeliverEveryFrameInPresentationOrder) {
    for (const char* name : {"reader.mov", "reader.mp4", "reader.mxf", "bframes.mp4"}) {
        SCOPED_TRACE(name);
        const auto path = SuiteFolder::path(name);
        auto reader = FFMMediaURLReader::mediaFileReaderWithMediaVolumeAtURL(path);
        ASSERT_TRUE(reader);
        auto videos = reader->unattachedReaderOutputForMediaType(kAVMMediaTypeVideo, {});
        ASSERT_EQ(videos.size(), 1u);
        // The output's options carry the essence that describes what it will deliver, so it can be
        // inspected before anything is read.
        auto essence = videos.front()->options().objectValue<FFMVideoMediaEssence>(outside::Crossconst::kAVMOutputEssenceKey);
        ASSERT_TRUE(essence);
        EXPECT_EQ(essence->dimensions().width, *mediatest::ffprobeInteger(path, "v:0", "stream=width"));
        ASSERT_TRUE(reader->addOutput(videos.front()));
        // An output can be attached only once, and the next line shows that a track with an
        // attached output is no longer offered.
        EXPECT_FALSE(reader->addOutput(videos.front()));
        EXPECT_TRUE(reader->unattachedReaderOutputForMediaType(kAVMMediaTypeVideo, {}).empty());
        auto audios = reader->unattachedReaderOutputForMediaType(kAVMMediaTypeAudio, {});
        // bframes.mp4 was made without sound, so there may be no audio output.
        if (!audios.empty()) {
            ASSERT_TRUE(reader->addOutput(audios.front()));
        }

        // Video first to its end: the audio packets read meanwhile wait for the audio output.
        std::int64_t frames = 0;
        // Starts below zero so that a first frame at time 0 passes the strict comparison.
        double last = -1;
        bool ordered = true;
        while (auto buffer = videos.front()->nextMediaBuffer()) {
            auto ffm = std::dynamic_pointer_cast<FFMMediaBuffer>(buffer);
            ASSERT_TRUE(ffm && ffm->bufferFrame());
            EXPECT_EQ(ffm->mediaType(), kAVMMediaTypeVideo);
            ordered &= AVMTimeGetSeconds(ffm->pts()) > last;
            last = AVMTimeGetSeconds(ffm->pts());
            ++frames;
        }
        EXPECT_TRUE(videos.front()->readingHasEnded());
        // Pulling again after the end gives null again; it neither starts over nor waits.
        EXPECT_FALSE(videos.front()->nextMediaBuffer());
        EXPECT_EQ(frames, *mediatest::ffprobeInteger(path, "v:0", "stream=nb_read_frames", true));
        EXPECT_TRUE(ordered);
        if (!audios.empty()) {
            std::int64_t samples = 0;
            while (auto buffer = audios.front()->nextMediaBuffer())
                samples += std::static_pointer_cast<FFMMediaBuffer>(buffer)->bufferFrame()->nb_samples;
            // Sound is counted in samples, since how they are divided into buffers depends on the
            // codec and says nothing about loss.
            EXPECT_EQ(samples, mediatest::ffprobeAudioSampleCount(path));
        }
    }
}

// The block is called on another thread, so the test uses promises to order the events and looks
// at the results only after the push has finished.
TEST_F(FFMMediaURLReaderTest, PushReadingHandsEveryBufferOnItsOwnThreadThenNullOnce) {
    const auto path = SuiteFolder::path("reader.mov");
    auto reader = FFMMediaURLReader::mediaFileReaderWithMediaVolumeAtURL(path);
    ASSERT_TRUE(reader);
    for (AVMMediaType type : {kAVMMediaTypeVideo, kAVMMediaTypeAudio})
        for (const auto& output : reader->unattachedReaderOutputForMediaType(type, {})) {
            ASSERT_TRUE(reader->addOutput(output));
        }

    // These maps have no lock. The block fills them during the push, and the test reads them only
    // after waiting for it to finish.
    std::map<AVMMediaType, std::int64_t> counts;
    std::map<AVMMediaType, double> lastTime;
    std::atomic<int> ends{0};
    std::atomic<bool> ordered{true};
    std::atomic<bool> otherThread{true};
    std::promise<void> finished;
    const auto caller = std::this_thread::get_id();
    // The push holds its first buffer until the second push has been tried, so that one is
    // surely still running then (a short file could otherwise be read to its end first).
    std::promise<void> secondPushTried;
    std::shared_future<void> secondTried = secondPushTried.get_future().share();
    ASSERT_TRUE(reader->beginPushReadingWithMediaBufferSupplyBlock([&](const std::shared_ptr<AVMMediaBuffer>& buffer) {
        // Holds the push thread until the refused second push is over; later calls pass at once.
        // If the block ran on the calling thread this would never return, because that same thread
        // sets the promise further down.
        secondTried.wait();
        otherThread = otherThread && std::this_thread::get_id() != caller;
        if (!buffer) {
            // Setting a promise twice throws, so only the first null sets it. Further ones are
            // still counted and would fail the check that ends is 1.
            if (++ends == 1) finished.set_value();
            return;
        }
        const double time = AVMTimeGetSeconds(buffer->pts());
        // Times must rise within one media type only, because sound and pictures are interleaved.
        // The count() test skips the first buffer, which has nothing before it.
        if (lastTime.count(buffer->mediaType()) && time <= lastTime[buffer->mediaType()]) ordered = false;
        lastTime[buffer->mediaType()] = time;
        auto ffm = std::static_pointer_cast<FFMMediaBuffer>(buffer);
        counts[buffer->mediaType()] += buffer->mediaType() == kAVMMediaTypeAudio ? ffm->bufferFrame()->nb_samples : 1;
    }));
    // A second push while one runs is refused.
    EXPECT_FALSE(reader->beginPushReadingWithMediaBufferSupplyBlock([](const auto&) {}));
    secondPushTried.set_value();
    ASSERT_EQ(finished.get_future().wait_for(std::chrono::seconds(60)), std::future_status::ready);
    // The null buffer is sent from inside the push, so the thread may still be at work when the
    // promise is set. Waiting here lets a wrong second null be seen before ends is read.
    EXPECT_TRUE(reader->waitUntilPushReadingHasFinished(std::chrono::seconds(30)));
    EXPECT_EQ(ends.load(), 1);
    EXPECT_TRUE(otherThread.load());
    EXPECT_TRUE(ordered.load());
    EXPECT_EQ(counts[kAVMMediaTypeVideo], *mediatest::ffprobeInteger(path, "v:0", "stream=nb_read_frames", true));
    EXPECT_EQ(counts[kAVMMediaTypeAudio], mediatest::ffprobeAudioSampleCount(path));
    EXPECT_EQ(reader->status(), AVMMediaReaderStatus::completed);
}

TEST_F(FFMMediaURLReaderTest, ARangeOfInterestGivesItsFramesShiftedToZero) {
    auto reader = FFMMediaURLReader::mediaFileReaderWithMediaVolumeAtURL(SuiteFolder::path("reader.mov"));
    ASSERT_TRUE(reader);
    // From 0.2 s for 0.2 s. At 25 frames a second, frame 5 lies at 5 / 25 = 0.2 and frame 9 at
    // 0.36; frame 10 at 0.4 is already outside, since the end is not included.
    reader->setMediaRangeOfInterest(AVMMediaTimeRangeMake(AVMTimeMake(200, 1000), AVMTimeMake(200, 1000)));
    auto output = reader->unattachedReaderOutputForMediaType(kAVMMediaTypeVideo, {}).front();
    ASSERT_TRUE(reader->addOutput(output));
    std::vector<double> shown, original;
    while (auto buffer = output->nextMediaBuffer()) {
        shown.push_back(AVMTimeGetSeconds(buffer->pts()));
        original.push_back(AVMTimeGetSeconds(buffer->originalPts()));
    }
    // Frames 5 to 9 of a 25 frames-a-second movie.
    ASSERT_EQ(shown.size(), 5u);
    // pts() counts from the start of the range, so 0.2 s is taken off, while originalPts() keeps
    // the time in the file.
    EXPECT_NEAR(shown.front(), 0.0, 1e-9);
    EXPECT_NEAR(original.front(), 0.2, 1e-9);
    EXPECT_NEAR(original.back(), 0.36, 1e-9);
}

TEST_F(FFMMediaURLReaderTest, InitialSamplesGiveTheFirstPacketOfEachTypeAsked) {
    std::vector<AVMediaType> met;
    const auto status = FFMMediaURLReader::readInitialSamplesFromMediaFileAtURL(
        SuiteFolder::path("reader.mp4"), {AVMEDIA_TYPE_VIDEO, AVMEDIA_TYPE_AUDIO}, 2,
        [&](AVMediaType type, const AVPacket* packet, bool&) {
            EXPECT_GT(packet->size, 0);
            met.push_back(type);
        });
    ASSERT_TRUE(status.ok());
    ASSERT_EQ(met.size(), 2u);
    // Either stream may come first in the file, so the test asks only that the two types differ.
    EXPECT_NE(met[0], met[1]);
    int calls = 0;
    ASSERT_TRUE(FFMMediaURLReader::readInitialSamplesFromMediaFileAtURL(SuiteFolder::path("reader.mp4"),
                                                                        {AVMEDIA_TYPE_VIDEO, AVMEDIA_TYPE_AUDIO}, 2,
                                                                        [&](AVMediaType, const AVPacket*, bool& stop) {
                                                                            ++calls;
                                                                            // Setting stop ends the reading after this packet,
                                                                            // although the other type has not been met yet.
                                                                            stop = true;
                                                                        })
                    .ok());
    EXPECT_EQ(calls, 1);
    // A file that can't be opened gives an error status; a run without callbacks alone would not
    // tell the caller why.
    EXPECT_FALSE(FFMMediaURLReader::readInitialSamplesFromMediaFileAtURL(SuiteFolder::path("missing.mp4"), {AVMEDIA_TYPE_VIDEO}, 1,
                                                                         [](AVMediaType, const AVPacket*, bool&) {})
                     .ok());
}

TEST_F(FFMMediaURLReaderTest, BadFilesGiveNoReaderAndCutFilesEndEarly) {
    mediatest::writeFile(SuiteFolder::path("empty.mp4"), {});
    std::vector<std::uint8_t> garbage(3000);
    // Fixed bytes, so that FFmpeg's probing meets the same input in every run.
    for (std::size_t i = 0; i < garbage.size(); ++i) garbage[i] = static_cast<std::uint8_t>(i * 131 + (i >> 4));
    mediatest::writeFile(SuiteFolder::path("garbage.mp4"), garbage);
    for (const char* name : {"empty.mp4", "garbage.mp4", "missing.mp4"})
        EXPECT_FALSE(FFMMediaURLReader::mediaFileReaderWithMediaVolumeAtURL(SuiteFolder::path(name))) << name;

    // An MXF cut part-way opens and ends early; its outputs end without a crash.
    const auto whole = std::filesystem::file_size(SuiteFolder::path("reader.mxf"));
    // Two thirds of the file keep its beginning, so it can still be opened, but not all 8 pictures
    // are there.
    mediatest::writeTruncatedCopy(SuiteFolder::path("reader.mxf"), SuiteFolder::path("cut.mxf"), whole * 2 / 3);
    auto reader = FFMMediaURLReader::mediaFileReaderWithMediaVolumeAtURL(SuiteFolder::path("cut.mxf"));
    ASSERT_TRUE(reader);
    auto output = reader->unattachedReaderOutputForMediaType(kAVMMediaTypeVideo, {});
    ASSERT_FALSE(output.empty());
    ASSERT_TRUE(reader->addOutput(output.front()));
    int frames = 0;
    while (output.front()->nextMediaBuffer()) ++frames;
    EXPECT_LT(frames, 8);
}

// A file whose index lists more pictures than it holds fails its reader, pulled or pushed,
// with a reason, whether it was cut inside a picture or exactly where one begins (the read
// then ends as a whole file's would); the whole file completes.
TEST_F(FFMMediaURLReaderTest, AFileCutShortFailsItsReaderAndAWholeOneCompletes) {
    const auto whole = SuiteFolder::path("index-first.mov");
    // The result holds the byte offset at which each of the 20 pictures begins, which lets the
    // cuts below be placed exactly.
    const std::vector<std::uintmax_t> starts = mediatest::writeIndexFirstMovie(whole, 20);
    ASSERT_EQ(starts.size(), 20u);

    struct Case {
        const char* name;
        std::uintmax_t size;  // 0: the whole file
        bool push;
    };
    // Cutting at starts[12] keeps pictures 0 to 11 whole and nothing of the next. Adding 30 bytes
    // leaves a fragment of picture 12, so the read itself meets the damage.
    const Case cases[] = {{"pulled, cut inside a picture", starts[12] + 30, false},
                          {"pulled, cut where a picture begins", starts[12], false},
                          {"pushed, cut inside a picture", starts[12] + 30, true},
                          {"pushed, cut where a picture begins", starts[12], true},
                          {"pulled whole", 0, false},
                          {"pushed whole", 0, true}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const auto file = SuiteFolder::path("cut-index-first.mov");
        // Every case reuses this name, and copy_file reports an error if its target exists.
        std::filesystem::remove(file);
        if (c.size) mediatest::writeTruncatedCopy(whole, file, c.size);
        else std::filesystem::copy_file(whole, file);
        auto reader = FFMMediaURLReader::mediaFileReaderWithMediaVolumeAtURL(file);
        ASSERT_TRUE(reader);
        auto outputs = reader->unattachedReaderOutputForMediaType(kAVMMediaTypeVideo, {});
        ASSERT_FALSE(outputs.empty());
        ASSERT_TRUE(reader->addOutput(outputs.front()));
        int frames = 0;
        if (c.push) {
            std::promise<void> ended;
            // The null buffer also comes after a failure, so it says only that reading is over;
            // status() and error() say how it ended.
            ASSERT_TRUE(reader->beginPushReadingWithMediaBufferSupplyBlock([&](const std::shared_ptr<AVMMediaBuffer>& buffer) {
                if (buffer) ++frames;
                else ended.set_value();
            }));
            ASSERT_EQ(ended.get_future().wait_for(std::chrono::seconds(60)), std::future_status::ready);
            // The block refers to locals of this scope, and frames is a plain int written by the
            // push thread. Waiting makes sure that the thread is done before either is left or
            // read.
            reader->waitUntilPushReadingHasFinished();
        } else {
            while (outputs.front()->nextMediaBuffer()) ++frames;
        }
        if (c.size) {
            EXPECT_EQ(reader->status(), AVMMediaReaderStatus::failed);
            ASSERT_TRUE(reader->error());
            EXPECT_NE(reader->error()->description.find("cut short"), std::string::npos) << reader->error()->description;
            // Twelve whole pictures and at most one from the fragment make 13.
            EXPECT_LE(frames, 13);
        } else {
            EXPECT_NE(reader->status(), AVMMediaReaderStatus::failed);
            EXPECT_FALSE(reader->error());
            // All 20 pictures arrive and no error is set, so the check for a short file doesn't
            // fire on a whole one.
            EXPECT_EQ(frames, 20);
        }
    }
}

}  // namespace
