// The daemon's pull-mode and push-mode pumps over generated movies: what they write
// (ffprobe counts the frames and times the sound), the order and the progress they report,
// the filler they ask for, cancel, and failures that must end the task with an error.

#include <algorithm>
#include <chrono>
#include <cmath>
#include <filesystem>
#include <future>
#include <mutex>
#include <string>
#include <vector>

#include <gtest/gtest.h>

extern "C" {
#include <libavcodec/avcodec.h>
}

#include "conversion/options/AVCAudioConversionOptions.hpp"
#include "conversion/options/AVCMediaConversionOptions.hpp"
#include "conversion/options/AVCVideoConversionOptions.hpp"
#include "PeripheryFixtures.hpp"
#include "framewell/AppDelegate.hpp"
#include "mediorb/testmedia/MediaGenerator.hpp"
#include "outside/AVFoundation/AVMFoundationAssetMediaURLWriter.hpp"
#include "outside/AVFoundation/AVMFoundationMediaURLReader.hpp"
#include "outside/Crossconst/OptionKeys.hpp"
#include "outside/QuillonAVMediaFoundation/AVMFoundationAudioMediaEssence.hpp"
#include "outside/QuillonAVMediaFoundation/AVMFoundationVideoMediaEssence.hpp"
#include "outside/QuillonFFmpegToolbox/FFMMediaEssence.hpp"
#include "outside/QuillonFFmpegToolbox/FFMMediaURLReader.hpp"
#include "outside/QuillonFFmpegToolbox/FFMMediaURLWriter.hpp"
#include "outside/foundation/KeyedArchive.hpp"
#include "relaywick/RCSInternalDistributedTask.hpp"
#include "testsupport/FFprobe.hpp"
#include "testsupport/TemporaryFolder.hpp"

namespace framewell {
namespace {

namespace avm = outside::QuillonAVMediaFoundation;
namespace avf = outside::AVFoundation;
namespace ffm = outside::QuillonFFmpegToolbox;
namespace keys = outside::Crossconst;
using relaywick::RCSInternalDistributedMediaListConversionTask;

// Collects the fractions in the order they are reported. The lock covers reports that come from
// another thread; the tests read the list without it, after the pump call has returned.
struct Progress {
    std::mutex mutex;
    std::vector<double> fractions;
    void add(double fraction) {
        std::lock_guard lock(mutex);
        fractions.push_back(fraction);
    }
};

using tests::platformAudioEssence;
using tests::platformVideoEssence;
using tests::probe;

// A list task whose archived options ask for the platform's H.264 at the takes' size.
ReportListTaskPtr taskFor(const std::filesystem::path& folder) {
    // The task takes its options in archived form, so they are built as objects and encoded into
    // JSON that starts with the class name. The video options must be set before the next step
    // reaches through them to set the essence. No sound options are set.
    auto options = std::make_shared<mediorb::AVCMediaConversionOptions>();
    options->setVideoConversionOptions(mediorb::AVCVideoConversionOptions::videoConversionOptions());
    options->videoConversionOptions()->setOutputEssence(platformVideoEssence());
    relaywick::Json archived = outside::foundation::archiveObject(mediorb::AVCMediaConversionOptions::kArchiveClassName);
    options->encodeWithCoder(archived);
    return RCSInternalDistributedMediaListConversionTask::distributedMediaListConversionTaskWithId("pump", std::nullopt, {},
                                                                                                   folder.string(), archived);
}

// The takes are made once for a suite and shared, while the work folder, daemon, task and writer
// are new for each test. Tests in pull mode choose their readers, call pull(), and look at the
// output, the task and the progress after it returns.
class PumpTest : public ::testing::Test {
protected:
    static void SetUpTestSuite() {
        // A static of the base class, so PushPumpTest uses the same pointer. Its suite runs this
        // set-up again and gets a folder of its own.
        media_ = new testsupport::TemporaryFolder("pump-media");
        // Takes of 10 and 30 frames at 25 a second with stereo sound as long as each, and
        // a take whose sound runs 2 s past 10 frames.
        for (const auto& [name, frames] : {std::pair{"take-a.mov", 10}, std::pair{"take-b.mov", 30}}) {
            // At 25 frames a second the takes last 0.4 s and 1.2 s. The tests below rest on these
            // lengths: 40 frames and 1.6 s for both together.
            mediorb::testmedia::QuickTimeOptions movie;
            movie.video.width = 96;
            movie.video.height = 64;
            movie.video.frameCount = frames;
            ASSERT_TRUE(mediorb::testmedia::writeQuickTimeMovie(*media_ / name, movie).ok());
        }
        mediorb::testmedia::QuickTimeOptions longSound;
        longSound.video.width = 96;
        longSound.video.height = 64;
        longSound.video.frameCount = 10;
        // 96000 samples at 48 kHz are 2 s of sound in all, 1.6 s more than the 0.4 s of pictures.
        longSound.audio.front().sampleCount = 48000 * 2;
        ASSERT_TRUE(mediorb::testmedia::writeQuickTimeMovie(*media_ / "long-sound.mov", longSound).ok());
        mediorb::testmedia::QuickTimeOptions soundOnly;
        soundOnly.withVideo = false;
        // One second of sound and no video stream, for the progress that has to be told by sound.
        soundOnly.audio.front().sampleCount = 48000;
        ASSERT_TRUE(mediorb::testmedia::writeQuickTimeMovie(*media_ / "sound.mov", soundOnly).ok());
    }
    static void TearDownTestSuite() {
        delete media_;
        // Cleared so that the next suite starts from an empty pointer.
        media_ = nullptr;
    }
    static std::filesystem::path file(const std::string& name) { return *media_ / name; }

    // Gives null when the movie can't be opened, which the tests check before use. The outputs for
    // pictures and sound are both attached, so that one reader can stand in the video list and in
    // the audio list.
    static AppDelegate::MediaReaderPtr platformReader(const std::string& name) {
        auto reader = avf::AVMFoundationMediaURLReader::mediaFileReaderWithMediaVolumeAtURL(file(name));
        if (!reader) return nullptr;
        for (auto type : {avm::kAVMMediaTypeVideo, avm::kAVMMediaTypeAudio})
            for (const auto& output : reader->unattachedReaderOutputForMediaType(type, {})) reader->addOutput(output);
        return reader;
    }

    // Like platformReader, but the picture outputs can be left unattached, so that the reader
    // delivers sound alone.
    static std::shared_ptr<ffm::FFMMediaURLReader> ffmpegReader(const std::string& name, bool withVideo) {
        auto reader = ffm::FFMMediaURLReader::mediaFileReaderWithMediaVolumeAtURL(file(name));
        if (!reader) return nullptr;
        std::vector<avm::AVMMediaType> types{avm::kAVMMediaTypeAudio};
        if (withVideo) types.push_back(avm::kAVMMediaTypeVideo);
        for (auto type : types)
            for (const auto& output : reader->unattachedReaderOutputForMediaType(type, {})) reader->addOutput(output);
        return reader;
    }

    // A platform writer of the task's H.264 and 16-bit stereo sound, its two inputs added.
    static void makePlatformWriter(const std::filesystem::path& output,
                                   std::shared_ptr<avf::AVMFoundationAssetMediaURLWriter>& writer,
                                   AppDelegate::WriterInputPtr& videoInput, AppDelegate::WriterInputPtr& audioInput) {
        // The results come back through references because the ASSERT macros need a function that
        // returns void. They end this helper and not its caller, so a caller in a test body has to
        // check the results itself.
        writer = avf::AVMFoundationAssetMediaURLWriter::mediaWriterWithURL(output, {});
        ASSERT_TRUE(writer);
        // The essence is converted to the base pointer type, the type platformAudioEssence already
        // returns, so both options hold the same kind of pointer.
        auto video = writer->unattachedWriterInputsForMediaType(
            avm::kAVMMediaTypeVideo, {{keys::kAVMOutputEssenceKey, std::shared_ptr<avm::AVMMediaEssence>(platformVideoEssence())}});
        auto audio = writer->unattachedWriterInputsForMediaType(avm::kAVMMediaTypeAudio,
                                                                {{keys::kAVMOutputEssenceKey, platformAudioEssence()}});
        // Checked before front(), which must not be called on an empty list.
        ASSERT_EQ(video.size(), 1u);
        ASSERT_EQ(audio.size(), 1u);
        videoInput = video.front();
        audioInput = audio.front();
        // Both inputs are added here, before pull() begins the writing.
        ASSERT_TRUE(writer->addInput(videoInput));
        ASSERT_TRUE(writer->addInput(audioInput));
    }

    // Leaves the writer ready but not started; pull() starts it. A fatal failure in here keeps the
    // test body from running.
    void SetUp() override {
        task_ = taskFor(work_.path());
        output_ = work_ / "out.mov";
        makePlatformWriter(output_, writer_, videoInput_, audioInput_);
    }

    // Starts the writer, runs the pump and waits until the file is closed, so the output can be
    // probed as soon as this returns. The lists are passed by reference because the pump empties
    // them. onFraction runs inside the progress report, which lets a test cancel or break a reader
    // at a chosen picture.
    void pull(std::vector<AppDelegate::MediaReaderPtr>& videoReaders, std::vector<AppDelegate::MediaReaderPtr>& audioReaders,
              const AppDelegate::WriterInputPtr& videoInput, std::function<void(double)> onFraction = {}) {
        ASSERT_TRUE(writer_->beginWritingMedia());
        daemon_.executeAVCovnversionForOrderedVideoReaders(videoReaders, audioReaders, videoInput, audioInput_, task_, {},
                                                           [&](double fraction) {
                                                               progress_.add(fraction);
                                                               // Calling an empty std::function would throw, and
                                                               // most tests pass none.
                                                               if (onFraction) onFraction(fraction);
                                                           });
        close(*writer_);
    }

    // Turns the completion handler into a wait. The limit of 60 s makes a writer that never
    // finishes fail the test instead of hanging it, and the status is fetched only once it is
    // there.
    void close(avm::AVMMediaWriter& writer) {
        std::promise<avm::AVMMediaWriterStatus> closed;
        auto done = closed.get_future();
        writer.finishMediaWritingWithCompletionHandler([&closed](avm::AVMMediaWriterStatus status) { closed.set_value(status); });
        ASSERT_EQ(done.wait_for(std::chrono::seconds(60)), std::future_status::ready);
        writerStatus_ = done.get();
    }

    // Declared before the daemon and the writer, so it is destroyed after them and the folder
    // outlives what works in it.
    testsupport::TemporaryFolder work_{"pump-work"};
    static inline testsupport::TemporaryFolder* media_ = nullptr;
    AppDelegate daemon_;
    ReportListTaskPtr task_;
    std::filesystem::path output_;
    std::shared_ptr<avf::AVMFoundationAssetMediaURLWriter> writer_;
    AppDelegate::WriterInputPtr videoInput_, audioInput_;
    Progress progress_;
    // Stays unknown until close() has stored the writer's answer.
    avm::AVMMediaWriterStatus writerStatus_ = avm::AVMMediaWriterStatus::unknown;
};

TEST_F(PumpTest, PullModeWritesTakesInOrderPastAPlaceholderWithOneSoundTrack) {
    auto a = platformReader("take-a.mov");
    auto b = platformReader("take-b.mov");
    ASSERT_TRUE(a && b);
    // The empty entry is the placeholder: the pump has to step over it and go on with take B.
    std::vector<AppDelegate::MediaReaderPtr> videoReaders{a, nullptr, b};
    std::vector<AppDelegate::MediaReaderPtr> audioReaders{a, b};
    pull(videoReaders, audioReaders, videoInput_);

    EXPECT_EQ(writerStatus_, avm::AVMMediaWriterStatus::completed);
    const auto probed = probe(output_);
    EXPECT_EQ(probed.videoFrames, 40);
    EXPECT_NEAR(probed.audioSeconds, 1.6, 0.05);
    EXPECT_TRUE(videoReaders.empty());
    EXPECT_TRUE(audioReaders.empty());
    // The name of the last take stays readable after the run.
    EXPECT_EQ(daemon_.videoFileCurrentlyBeingRead(), file("take-b.mov").string());
    // The pump reports no success of its own: the status is still 0 after a good run.
    EXPECT_EQ(task_->conversionStatus(), 0);
    EXPECT_FALSE(task_->conversionError());

    // A (10 of 40 frames) runs to a quarter, B on to the whole; never backwards.
    ASSERT_EQ(progress_.fractions.size(), 40u);
    EXPECT_TRUE(std::is_sorted(progress_.fractions.begin(), progress_.fractions.end()));
    // A picture is reported by where it starts, so the first gives 0 and the last stays short of
    // 1.
    EXPECT_DOUBLE_EQ(progress_.fractions.front(), 0.0);
    // Index 10 is the first picture of take B, with 10 of 40 frames done.
    EXPECT_NEAR(progress_.fractions[10], 0.25, 1e-9);
    // The last picture is number 29 of B counted from 0: 0.25 + 0.75 * 29 / 30 = 0.975, which is
    // 39 of 40.
    EXPECT_NEAR(progress_.fractions.back(), 0.25 + 0.75 * 29.0 / 30.0, 1e-9);
}

TEST_F(PumpTest, PullModeMeasuresATrimmedReaderWithinItsRange) {
    // Frames 10 to 19 of take B (0.4 s to 0.8 s).
    auto b = platformReader("take-b.mov");
    ASSERT_TRUE(b);
    // Times are a value over a scale: start 10/25 = 0.4 s, length 10/25 = 0.4 s. The same reader
    // stands in both lists, so this one range trims pictures and sound alike.
    b->setMediaRangeOfInterest(avm::AVMMediaTimeRangeMake(avm::AVMTimeMake(10, 25), avm::AVMTimeMake(10, 25)));
    std::vector<AppDelegate::MediaReaderPtr> videoReaders{b};
    std::vector<AppDelegate::MediaReaderPtr> audioReaders{b};
    pull(videoReaders, audioReaders, videoInput_);
    const auto probed = probe(output_);
    EXPECT_EQ(probed.videoFrames, 10);
    EXPECT_NEAR(probed.audioSeconds, 0.4, 0.03);
    ASSERT_EQ(progress_.fractions.size(), 10u);
    // This is the check that tells the two ways of measuring apart. Against the whole take the
    // first picture would report 10/30, while the sixth gives 0.5 either way, as 5/10 or 15/30.
    EXPECT_NEAR(progress_.fractions[0], 0.0, 1e-9);
    EXPECT_NEAR(progress_.fractions[5], 0.5, 1e-9);
}

TEST_F(PumpTest, PullModeAsksTheVideoInputForFillerWhenTheSoundIsLonger) {
    // 0.4 s of pictures against 2 s of sound: 1.6 s rounded to 2.
    auto a = platformReader("take-a.mov");
    auto sound = platformReader("long-sound.mov");
    ASSERT_TRUE(a && sound);
    std::vector<AppDelegate::MediaReaderPtr> videoReaders{a};
    std::vector<AppDelegate::MediaReaderPtr> audioReaders{sound};
    pull(videoReaders, audioReaders, videoInput_);
    // Despite its name the value counts whole seconds, not frames.
    EXPECT_EQ(videoInput_->additionalFramesNeeded(), 2u);
    // Against the 2 s total, the pictures are a fifth of the run.
    ASSERT_FALSE(progress_.fractions.empty());
    // The last report is that of the tenth picture, 0.2 * 9 / 10 = 0.18, so the filler adds no
    // reports after it.
    EXPECT_NEAR(progress_.fractions.back(), 0.2 * 9.0 / 10.0, 1e-9);
}

// Sound that outlasts the pictures by part of a second: the picture is filled out to the
// sound's end within a frame, on a platform and an FFmpeg writer, not to the whole seconds
// asked (0.32 s rounds to none, 0.68 s to a whole one, 2.4 s to two).
TEST_F(PumpTest, PullModeFillsThePictureToTheSoundsEndWithinAFrame) {
    struct Case {
        double soundSeconds;
        bool ffmpegWriter;
    };
    // At 25 frames a second these lengths are 18, 27 and 70 frames, against the 10 frames of take
    // A. The last row repeats 1.08 s with the other writer.
    const Case cases[] = {{0.72, false}, {1.08, false}, {2.8, false}, {1.08, true}};
    for (const auto& c : cases) {
        // Rounded, because a product such as 48000 * 1.08 may fall just below 51840 in floating
        // point and would lose a sample if cut off.
        const auto samples = static_cast<std::int64_t>(std::llround(48000 * c.soundSeconds));
        const std::string name = "sound-" + std::to_string(samples) + ".mov";
        SCOPED_TRACE(name + (c.ffmpegWriter ? " FFmpeg writer" : " platform writer"));
        // The two rows of 1.08 s share one movie, so the second finds it already made.
        if (!std::filesystem::exists(file(name))) {
            mediorb::testmedia::QuickTimeOptions movie;
            movie.video.width = 96;
            movie.video.height = 64;
            movie.video.frameCount = 10;
            movie.audio.front().sampleCount = samples;
            ASSERT_TRUE(mediorb::testmedia::writeQuickTimeMovie(file(name), movie).ok());
        }
        // The FFmpeg row reads its ProRes takes with FFmpeg's reader, as the engines choose
        // for ProRes movies; pictures of the platform reader into FFmpeg's inputs are driven
        // through the engines (EngineTest), where a real request brings them together.
        const auto reader = [&](const std::string& movie) -> AppDelegate::MediaReaderPtr {
            // The return type of the lambda is spelled out because the two branches return
            // different pointer types.
            if (c.ffmpegWriter) return ffmpegReader(movie, true);
            return platformReader(movie);
        };
        // Pictures and sound come from separate readers: take A gives the 10 frames, and its own
        // sound is not used.
        auto pictures = reader("take-a.mov");
        auto sound = reader(name);
        ASSERT_TRUE(pictures && sound);
        // The suffix keeps the two rows of 1.08 s from writing to the same output.
        const auto output = work_ / ("filled-" + std::to_string(samples) + (c.ffmpegWriter ? "-ffmpeg" : "") + ".mov");
        std::shared_ptr<avm::AVMMediaWriter> writer;
        AppDelegate::WriterInputPtr video, audio;
        if (c.ffmpegWriter) {
            // The codec ids are turned into plain int values before they are stored as options.
            auto ffmpeg = ffm::FFMMediaURLWriter::mediaWriterWithURL(
                output, {{keys::kAVMVideoFormatKey, int(AV_CODEC_ID_MJPEG)}, {keys::kAVMAudioFormatKey, int(AV_CODEC_ID_PCM_S16LE)}});
            ASSERT_TRUE(ffmpeg);
            auto picture = ffm::FFMVideoMediaEssence::mediaEssence();
            picture->setDimensions({96, 64});
            picture->setFrameRate(avm::AVMFramesPerSecondsMake(25, 1));
            auto pcm = ffm::FFMAudioMediaEssence::mediaEssence();
            pcm->setSampleRate(48000);
            pcm->setChannels(2);
            // Unlike the platform writer's inputs, these are created on their own and then added
            // to the writer, which must happen before the writing begins.
            video = ffm::FFMMediaWriterInput::mediaWriterInputWithMediaType<ffm::FFMMediaWriterInput>(
                avm::kAVMMediaTypeVideo, {{keys::kAVMOutputEssenceKey, picture}});
            audio = ffm::FFMMediaWriterInput::mediaWriterInputWithMediaType<ffm::FFMMediaWriterInput>(
                avm::kAVMMediaTypeAudio, {{keys::kAVMOutputEssenceKey, pcm}});
            writer = ffmpeg;
            ASSERT_TRUE(video && audio && writer->addInput(video) && writer->addInput(audio));
        } else {
            std::shared_ptr<avf::AVMFoundationAssetMediaURLWriter> platform;
            makePlatformWriter(output, platform, video, audio);
            // An ASSERT that fails in makePlatformWriter returns from that helper alone, so the
            // results are checked again here.
            ASSERT_TRUE(platform && video && audio);
            writer = platform;
        }
        ASSERT_TRUE(writer->beginWritingMedia());
        std::vector<AppDelegate::MediaReaderPtr> videoReaders{pictures};
        std::vector<AppDelegate::MediaReaderPtr> audioReaders{sound};
        // A new task for each row, so that an error in one row can't show up in the next.
        const auto task = taskFor(work_.path());
        daemon_.executeAVCovnversionForOrderedVideoReaders(videoReaders, audioReaders, video, audio, task, {}, {});
        // Closes this row's writer. The one made in SetUp is not started in this test.
        close(*writer);
        EXPECT_EQ(writerStatus_, avm::AVMMediaWriterStatus::completed);
        EXPECT_FALSE(task->conversionError());
        const auto probed = probe(output);
        EXPECT_NEAR(probed.audioSeconds, c.soundSeconds, 0.03);
        // One frame of slack, plus a little for floating point. For 1.08 s the 27 frames match,
        // while filling by the whole second asked for would give 10 + 25 = 35 frames, or 1.4 s,
        // and fail.
        EXPECT_NEAR(static_cast<double>(probed.videoFrames) / 25.0, probed.audioSeconds, 1.0 / 25.0 + 1e-6);
    }
}

TEST_F(PumpTest, PullModeCancelEndsTheVideoAtTheNextPullAndLeavesTheStatusToTheCaller) {
    auto a = platformReader("take-a.mov");
    auto b = platformReader("take-b.mov");
    ASSERT_TRUE(a && b);
    std::vector<AppDelegate::MediaReaderPtr> videoReaders{a, b};
    std::vector<AppDelegate::MediaReaderPtr> audioReaders{a, b};
    int seen = 0;
    pull(videoReaders, audioReaders, videoInput_, [&](double) {
        // Cancels from inside the fifth report. The equality makes it happen once, and the picture
        // being reported is still written, hence the five frames below.
        if (++seen == 5) daemon_.pumpTranscoderForTask(task_)->cancelTranscode();
    });
    const auto probed = probe(output_);
    EXPECT_EQ(probed.videoFrames, 5);
    // The sound runs to its end.
    EXPECT_NEAR(probed.audioSeconds, 1.6, 0.05);
    // A cancel is not a failure to the pump: it sets neither a status nor an error.
    EXPECT_EQ(task_->conversionStatus(), 0);
    EXPECT_FALSE(task_->conversionError());
}

TEST_F(PumpTest, PullModeAReaderThatFailsLeavesTheTaskFailed) {
    auto a = platformReader("take-a.mov");
    auto b = platformReader("take-b.mov");
    ASSERT_TRUE(a && b);
    std::vector<AppDelegate::MediaReaderPtr> videoReaders{a, b};
    std::vector<AppDelegate::MediaReaderPtr> audioReaders{a, b};
    int seen = 0;
    pull(videoReaders, audioReaders, videoInput_, [&](double) {
        // Sets the error while the third picture is being reported. That picture is still written,
        // but take B must not be started after it.
        if (++seen == 3) a->setError(outside::foundation::Error::make("test", 1, "the card went away"));
    });
    // In contrast to a cancel, a failed reader makes the pump itself set the status and an error.
    EXPECT_EQ(task_->conversionStatus(), 4);
    ASSERT_TRUE(task_->conversionError());
    // The error carries the pump's own domain and code, not the "test" domain and code 1 set on
    // the reader.
    EXPECT_EQ(task_->conversionError()->error.domain, AppDelegate::kFWPumpErrorDomain);
    EXPECT_EQ(task_->conversionError()->error.code, 0);
    // Nothing after the failed take is read as if it had ended well.
    EXPECT_EQ(probe(output_).videoFrames, 3);
}

TEST_F(PumpTest, PullModeWithoutVideoReadersReportsBySound) {
    auto a = platformReader("take-a.mov");
    auto b = platformReader("take-b.mov");
    ASSERT_TRUE(a && b);
    std::vector<AppDelegate::MediaReaderPtr> videoReaders;
    std::vector<AppDelegate::MediaReaderPtr> audioReaders{a, b};
    // The writer from SetUp has a picture input that the pump is not given here, so the test
    // finishes it itself before the writing begins.
    videoInput_->markInputAsFinishedWithCompletionHandler(nullptr);
    pull(videoReaders, audioReaders, nullptr);
    EXPECT_NEAR(probe(output_).audioSeconds, 1.6, 0.05);
    ASSERT_FALSE(progress_.fractions.empty());
    EXPECT_TRUE(std::is_sorted(progress_.fractions.begin(), progress_.fractions.end()));
    // How many sound buffers there are is not fixed here, so the last report is held between
    // bounds: it starts near the end and never passes the whole.
    EXPECT_GT(progress_.fractions.back(), 0.9);
    EXPECT_LE(progress_.fractions.back(), 1.0);
}

// Push mode into FFmpeg inputs: one reader pushes pictures and sound.
class PushPumpTest : public PumpTest {
protected:
    // Does not call the base SetUp, so there is no platform writer and pull() can't be used here.
    // A test calls makeWriter(), then the pump, then finish().
    void SetUp() override { task_ = taskFor(work_.path()); }

    // An FFmpeg writer with MJPEG pictures and 16-bit sound; either input may be left out.
    void makeWriter(bool video) {
        output_ = work_ / "pushed.mov";
        ffWriter_ = ffm::FFMMediaURLWriter::mediaWriterWithURL(output_, {{keys::kAVMVideoFormatKey, int(AV_CODEC_ID_MJPEG)},
                                                                         {keys::kAVMAudioFormatKey, int(AV_CODEC_ID_PCM_S16LE)}});
        ASSERT_TRUE(ffWriter_);
        if (video) {
            // The same size and rate as the takes. Without video this is skipped and videoInput_
            // stays null.
            auto essence = ffm::FFMVideoMediaEssence::mediaEssence();
            essence->setDimensions({96, 64});
            essence->setFrameRate(avm::AVMFramesPerSecondsMake(25, 1));
            videoInput_ = ffm::FFMMediaWriterInput::mediaWriterInputWithMediaType<ffm::FFMMediaWriterInput>(
                avm::kAVMMediaTypeVideo, {{keys::kAVMOutputEssenceKey, essence}});
            ASSERT_TRUE(videoInput_ && ffWriter_->addInput(videoInput_));
        }
        // The sound input is made in either case; the argument decides about the pictures alone.
        auto sound = ffm::FFMAudioMediaEssence::mediaEssence();
        sound->setSampleRate(48000);
        sound->setChannels(2);
        audioInput_ = ffm::FFMMediaWriterInput::mediaWriterInputWithMediaType<ffm::FFMMediaWriterInput>(
            avm::kAVMMediaTypeAudio, {{keys::kAVMOutputEssenceKey, sound}});
        ASSERT_TRUE(audioInput_ && ffWriter_->addInput(audioInput_));
        // The writing is started here, after the inputs are added, so the pump can be called
        // straight away.
        ASSERT_TRUE(ffWriter_->beginWritingMedia());
    }

    // Marks the writer's inputs as finished before closing, a step pull() does not take. No
    // handler is passed, as close() waits for the whole file.
    void finish() {
        for (const auto& input : ffWriter_->inputs()) input->markInputAsFinishedWithCompletionHandler(nullptr);
        close(*ffWriter_);
    }

    std::shared_ptr<ffm::FFMMediaURLWriter> ffWriter_;
};

TEST_F(PushPumpTest, EveryBufferGoesToTheInputOfItsTypeAndProgressEndsAtTheShare) {
    auto reader = ffmpegReader("take-b.mov", true);
    ASSERT_TRUE(reader);
    makeWriter(true);
    // The 0.5 is this reader's share of the whole progress, so its reports run from 0 to 0.5.
    daemon_.executeFFmpegToFFmpegMultiMediaConversionForMediaReader(reader, videoInput_, audioInput_, task_, {}, 0.5,
                                                                    [&](double fraction) { progress_.add(fraction); });
    finish();
    EXPECT_EQ(writerStatus_, avm::AVMMediaWriterStatus::completed);
    const auto probed = probe(output_);
    EXPECT_EQ(probed.videoFrames, 30);
    EXPECT_NEAR(probed.audioSeconds, 1.2, 0.05);
    // Pictures tell the progress, within the share; the last call is the share itself.
    ASSERT_EQ(progress_.fractions.size(), 31u);
    EXPECT_TRUE(std::is_sorted(progress_.fractions.begin(), progress_.fractions.end()));
    // 30 pictures and the closing call make the 31 reports. Index 15 is halfway through the take,
    // which is 0.25 within the share.
    EXPECT_NEAR(progress_.fractions[15], 0.5 * 15.0 / 30.0, 1e-9);
    // The last picture reports 0.5 * 29 / 30, about 0.483, so it takes the closing call to reach
    // the share exactly.
    EXPECT_DOUBLE_EQ(progress_.fractions.back(), 0.5);
}

TEST_F(PushPumpTest, ASoundOnlyReaderReportsBySound) {
    auto reader = ffmpegReader("sound.mov", false);
    ASSERT_TRUE(reader);
    makeWriter(false);
    // No picture input is passed, and the reader has no picture outputs attached either, so sound
    // is all that can drive the progress.
    daemon_.executeFFmpegToFFmpegMultiMediaConversionForMediaReader(reader, nullptr, audioInput_, task_, {}, 0.8,
                                                                    [&](double fraction) { progress_.add(fraction); });
    finish();
    EXPECT_NEAR(probe(output_).audioSeconds, 1.0, 0.05);
    // One call per sound buffer on the way, then the share.
    ASSERT_GT(progress_.fractions.size(), 2u);
    EXPECT_TRUE(std::is_sorted(progress_.fractions.begin(), progress_.fractions.end()));
    EXPECT_DOUBLE_EQ(progress_.fractions.front(), 0.0);
    // The report before the closing one belongs to the last sound buffer and must be well on its
    // way to 0.8. The size check above keeps this index from wrapping below zero.
    EXPECT_GT(progress_.fractions[progress_.fractions.size() - 2], 0.5);
    EXPECT_DOUBLE_EQ(progress_.fractions.back(), 0.8);
}

TEST_F(PushPumpTest, WithoutAReaderNothingHappens) {
    bool called = false;
    daemon_.executeFFmpegToFFmpegMultiMediaConversionForMediaReader(nullptr, nullptr, nullptr, task_, {}, 1.0,
                                                                    [&](double) { called = true; });
    // Not even the closing report of the share is made when there is no reader.
    EXPECT_FALSE(called);
}

}  // namespace
}  // namespace framewell
