/*
 * Runs real conversions of a generated movie through reader, converters and writer, then judges
 * the written file with ffprobe and ffmpeg. The fixture's steps have a fixed order: options are
 * set first, prepare() builds the converters from them, run() starts everything and waits for the
 * handlers, and finish() closes the file before it is probed. Failures are provoked by cancelling
 * from inside a delegate callback, by stopping the writer or by cutting the source. The last two
 * tests need no movie: one has neither input nor output, the other looks at compression sessions.
 */
#include "conversion/converters/AVCNativeAVMediaTrackConverter.hpp"

#include <filesystem>
#include <thread>

#include <gtest/gtest.h>

#include "ConversionRangeCases.hpp"
#include "TrackConverterRecorders.hpp"
#include "conversion/options/OptionValueArchiving.hpp"
#include "conversion/transcode/tests/ConversionTestTools.hpp"
#include "mediorb/testmedia/MediaGenerator.hpp"
#include "mediorb/testmedia/TestPattern.hpp"
#include "outside/AVFoundation/CVBufferAttachments.hpp"
#include "outside/AVFoundation/VTCompressionSession.hpp"
#include "outside/Crossconst/OptionKeys.hpp"
#include "outside/QuillonAVMediaFoundation/AVMImageResizeDetails.hpp"

namespace mediorb {
namespace {

namespace avf = outside::AVFoundation;
namespace avm = outside::QuillonAVMediaFoundation;
using track_fixtures::CompletionRecorder;
using track_fixtures::RecordingProgressDelegate;
using track_fixtures::RecordingTrackDelegate;

constexpr int kWidth = 128;
constexpr int kHeight = 72;
constexpr int kFrames = 50;  // two seconds at 25 frames a second

avm::AVMOptions videoReaderSettings(avm::FourCharCode format) {
    avm::AVMOptions settings;
    settings.set(avf::kCVPixelBufferPixelFormatTypeKey, static_cast<std::uint64_t>(format));
    return settings;
}

avm::AVMOptions videoWriterSettings(const char* codec, int width, int height, double rate) {
    avm::AVMOptions settings;
    settings.set(avf::AVVideoCodecKey, std::string(codec));
    settings.set(avf::AVVideoWidthKey, static_cast<std::int64_t>(width));
    settings.set(avf::AVVideoHeightKey, static_cast<std::int64_t>(height));
    settings.set(avf::AVVideoExpectedSourceFrameRateKey, rate);
    return settings;
}

// Serves as reader and as writer settings alike, so the sound keeps one layout from decoding to
// file: 16 bits, 48 kHz, two channels.
avm::AVMOptions pcmSettings() {
    avm::AVMOptions settings;
    settings.set(avf::AVFormatIDKey, static_cast<std::uint64_t>(avf::kAudioFormatLinearPCM));
    settings.set(avf::AVLinearPCMBitDepthKey, static_cast<std::int64_t>(16));
    settings.set(avf::AVSampleRateKey, 48000.0);
    settings.set(avf::AVNumberOfChannelsKey, static_cast<std::int64_t>(2));
    return settings;
}

// A ProRes movie with PCM sound, converted track by track into a new movie, as an asset
// converter does it: one converter per track, all started after the writer, the writer
// finished once every converter has called its handler.
class NativeTrackConversion : public ::testing::Test {
protected:
    void SetUp() override {
        source_ = folder_ / "source.mov";
        testmedia::QuickTimeOptions options;
        options.video.width = kWidth;
        options.video.height = kHeight;
        options.video.frameCount = kFrames;
        auto written = testmedia::writeQuickTimeMovie(source_, options);
        ASSERT_TRUE(written.ok()) << written.error().message();
        output_ = folder_ / "converted.mov";
        options_ = std::make_shared<AVCMediaConversionOptions>();
        options_->setVideoConversionOptions(AVCVideoConversionOptions::videoConversionOptions());
        // An empty dictionary rather than null, because a test may add its entries to it in place
        // before calling prepare().
        options_->setOtherConversionOptions(std::make_shared<avm::AVMOptions>());
    }

    struct Track {
        // Stays null for a kind of track that was not asked for; run() passes over such an entry.
        std::shared_ptr<AVCNativeAVMediaTrackConverter> converter;
        // The converter holds its delegate weakly, so this pointer is what keeps the recorder
        // alive. A test that puts in another delegate must store it here or in a local that
        // outlives the run.
        std::shared_ptr<RecordingTrackDelegate> follower = std::make_shared<RecordingTrackDelegate>();
        std::shared_ptr<RecordingProgressDelegate> progress = std::make_shared<RecordingProgressDelegate>();
        // On the heap like the other recorders, so moving a Track into video_ or audio_ leaves the
        // recorder where it is.
        std::unique_ptr<CompletionRecorder> completion = std::make_unique<CompletionRecorder>();
    };

    // Readers and writer for the file, one converter for each kind of track asked for.
    bool prepare(const std::filesystem::path& file, bool withAudio, avm::FourCharCode pixelFormat = avm::kAVMPixelFormat2vuy,
                 const char* codec = avf::AVVideoCodecAppleProRes422, int width = kWidth, int height = kHeight, double rate = 25.0) {
        asset_ = avf::AVAsset::assetWithURL(file);
        // Returns false instead of asserting, so the caller decides: most tests fail on it, while
        // the one with a cut source skips.
        if (!asset_) return false;
        auto reader = avf::AVAssetReader::assetReaderWithAsset(asset_);
        auto writer = avf::AVAssetWriter::assetWriterWithURL(output_, avf::AVFileTypeQuickTimeMovie);
        if (!reader.ok() || !writer.ok()) return false;
        reader_ = *reader;
        writer_ = *writer;
        for (const auto& track : asset_->tracks()) {
            // Declared inside the loop so that no track inherits the settings of the one before.
            std::optional<avm::AVMOptions> readerSettings, writerSettings;
            if (track->mediaType() == avf::AVMediaTypeVideo) {
                readerSettings = videoReaderSettings(pixelFormat);
                writerSettings = videoWriterSettings(codec, width, height, rate);
            } else if (track->mediaType() == avf::AVMediaTypeAudio && withAudio) {
                readerSettings = pcmSettings();
                writerSettings = pcmSettings();
            } else {
                // Without withAudio the sound track lands here, and audio_ keeps its null
                // converter.
                continue;
            }
            Track entry;
            // Converters are made before run() starts the reader and writer, since AVFoundation
            // accepts no further outputs or inputs after that. The converter also gets options_
            // here, so tests fill it in beforehand.
            entry.converter = AVCNativeAVMediaTrackConverter::trackConverterForAVAssetTrack(
                track, reader_, readerSettings, writer_, writerSettings, entry.progress, options_);
            entry.converter->setTrackDelegate(entry.follower);
            (track->mediaType() == avf::AVMediaTypeVideo ? video_ : audio_) = std::move(entry);
        }
        return true;
    }

    // Starts reading, writing and every converter; waits for the handlers.
    void run() {
        ASSERT_TRUE(reader_->startReading()) << reader_->error()->message();
        ASSERT_TRUE(writer_->startWriting());
        // A session can only be opened on a writer that has started, and samples can only be
        // appended within a session, so this stands between startWriting() and the first
        // converter.
        writer_->startSessionAtSourceTime(avm::kAVMTimeZero);
        // Every converter is started before the first wait. A writer that interleaves tracks can
        // hold back one input until the other has delivered, so running them one after the other
        // could stall.
        for (Track* track : {&video_, &audio_})
            if (track->converter) track->converter->convertMediaTrackWithCompletionHandler(track->completion->handler());
        for (Track* track : {&video_, &audio_})
            if (track->converter) {
                // A failed assertion returns from run() alone and not from the test, which goes on
                // to check the number of handler calls for itself.
                ASSERT_TRUE(track->completion->waitForCall());
            }
    }

    // Finishes the file as a caller does after every converter succeeded.
    void finish() {
        std::mutex mutex;
        std::condition_variable done;
        bool finished = false;
        writer_->finishWritingWithCompletionHandler([&] {
            // The notification is sent with the lock held: the waiting side cannot leave finish()
            // and destroy the condition variable before notify_all() has returned.
            std::lock_guard lock(mutex);
            finished = true;
            done.notify_all();
        });
        std::unique_lock lock(mutex);
        // The predicate covers a handler that fired before the wait began, and wake-ups without
        // cause. Completed is checked separately, because the handler is also called when
        // finishing fails.
        ASSERT_TRUE(done.wait_for(lock, std::chrono::seconds(60), [&] { return finished; }));
        ASSERT_EQ(writer_->status(), avf::AVAssetWriterStatus::Completed);
    }

    // ffprobe's frame count, size and duration of the output's video stream.
    struct Probed {
        // Minus one means no count could be read, which keeps a failed probe apart from a stream
        // with zero frames.
        int frames = -1;
        int width = 0;
        int height = 0;
        double duration = 0.0;
        int audioStreams = 0;
        std::string colour;  // primaries/transfer/matrix as ffprobe names them
    };
    Probed probe() {
        Probed probed;
        // With -count_frames ffprobe decodes the stream, so the number is of frames that can be
        // read, not the one the header claims.
        auto output = conversion_tests::runProgram({"ffprobe", "-v", "error", "-count_frames", "-select_streams", "v:0",
                                                    "-show_entries",
                                                    "stream=nb_read_frames,width,height,duration,color_primaries,color_transfer,color_space",
                                                    "-of",
                                                    "json", "file:" + output_.string()});
        // On failure the defaults go back, and the caller's comparison fails with a plain
        // mismatch.
        if (!output) return probed;
        // The last argument turns exceptions off: bad JSON comes back as a discarded value, tested
        // on the next line.
        auto json = nlohmann::json::parse(output->begin(), output->end(), nullptr, false);
        if (json.is_discarded() || json.value("streams", nlohmann::json::array()).empty()) return probed;
        const auto& stream = json["streams"][0];
        // ffprobe writes nb_read_frames and duration as JSON strings but width and height as
        // numbers, hence the conversions for just these two.
        probed.frames = std::stoi(stream.value("nb_read_frames", "-1"));
        probed.width = stream.value("width", 0);
        probed.height = stream.value("height", 0);
        probed.duration = std::stod(stream.value("duration", "0"));
        probed.colour =
            stream.value("color_primaries", "") + "/" + stream.value("color_transfer", "") + "/" + stream.value("color_space", "");
        // The first call selected only the first video stream, so counting the sound streams takes
        // a second one.
        if (auto all = conversion_tests::ffprobe(output_)) probed.audioStreams = conversion_tests::ffprobeStreamCount(*all, "audio");
        return probed;
    }

    // The source frame each output frame shows, by its pattern.
    std::vector<int> patternFrames() {
        std::vector<int> frames;
        auto bytes = conversion_tests::runProgram(
            {"ffmpeg", "-v", "error", "-nostdin", "-i", "file:" + output_.string(), "-pix_fmt", "rgb24", "-f", "rawvideo", "-"});
        // Bytes in one rgb24 picture: 128 * 72 * 3 = 27648. It rests on the source size, so this
        // helper fits only outputs that were not resized.
        const std::size_t size = static_cast<std::size_t>(kWidth) * kHeight * 3;
        if (!bytes) return frames;
        // A last piece shorter than a picture is left out. A picture whose pattern cannot be
        // identified becomes -1, so it still takes its place in the list and spoils the
        // comparison.
        for (std::size_t at = 0; at + size <= bytes->size(); at += size)
            frames.push_back(testmedia::identifyPatternFrame(bytes->data() + at, kWidth * 3, kWidth, kHeight, 60).value_or(-1));
        return frames;
    }

    // Declared first and so destroyed last, after the reader, the writer and the converters that
    // work on files inside it.
    conversion_tests::TempFolder folder_;
    std::filesystem::path source_;
    std::filesystem::path output_;
    AVCMediaConversionOptionsPtr options_;
    avf::AVAssetRef asset_;
    avf::AVAssetReaderRef reader_;
    std::shared_ptr<avf::AVAssetWriter> writer_;
    // Tests that convert more than once must reset both tracks between rounds, or the recorders
    // would carry earlier calls and counts along.
    Track video_;
    Track audio_;
};

TEST_F(NativeTrackConversion, CopiesEveryFrameAndTheSoundAndEndsWithTheLastFrameRange) {
    ASSERT_TRUE(prepare(source_, true));
    ASSERT_NE(video_.converter->videoTrackPixelAdaptor(), nullptr);
    ASSERT_EQ(audio_.converter->videoTrackPixelAdaptor(), nullptr);
    EXPECT_TRUE(audio_.converter->hasVideo());  // the asset's, not the track's
    // The factory uses the writer but does not store it as the converter's writer(); a test that
    // needs it there has to set it.
    EXPECT_EQ(video_.converter->writer(), nullptr);
    run();
    for (Track* track : {&video_, &audio_}) {
        const auto calls = track->completion->calls();
        ASSERT_EQ(calls.size(), 1u);
        EXPECT_FALSE(calls[0].has_value()) << calls[0]->message();
        EXPECT_TRUE(track->converter->finished());
        ASSERT_FALSE(track->progress->reported().empty());
        // One of 50 frames is 0.02 of the progress, so the tolerance allows the last report to be
        // one frame short, not two.
        EXPECT_NEAR(track->progress->reported().back(), 1.0f, 0.03f);
    }
    finish();

    EXPECT_EQ(video_.converter->totalFramesConverted(), static_cast<std::uint64_t>(kFrames));
    EXPECT_EQ(video_.follower->frames.load(), kFrames);
    const auto ranges = video_.follower->ranges();
    ASSERT_EQ(ranges.size(), 1u);
    // The range is that of the last frame, not of the whole track: frame 49 starts at 49 / 25 =
    // 1.96 s.
    EXPECT_NEAR(avm::AVMTimeGetSeconds(ranges[0].start), (kFrames - 1) / 25.0, 1e-6);
    // 100 / 2500 is 0.04 s, one frame at 25 a second. Value and timescale are compared separately,
    // so an equal time in another scale would not pass.
    EXPECT_EQ(ranges[0].duration.value, 100);
    EXPECT_EQ(ranges[0].duration.timescale, 2500);
    EXPECT_EQ(video_.follower->endedWithoutRange.load(), 0);
    // Sound has no frame range: it ends without one.
    EXPECT_EQ(audio_.follower->endedWithoutRange.load(), 1);

    const auto probed = probe();
    EXPECT_EQ(probed.frames, kFrames);
    EXPECT_EQ(probed.width, kWidth);
    EXPECT_EQ(probed.height, kHeight);
    EXPECT_NEAR(probed.duration, 2.0, 0.05);
    EXPECT_EQ(probed.audioStreams, 1);
}

// The frames kept for a range and for a lower output rate; skipped frames still count
// toward progress.
TEST_F(NativeTrackConversion, TimeRangeAndLowerRateKeepOnlyTheirFrames) {
    struct Case {
        const char* name;
        bool oneSecondRange;
        avm::AVMFramesPerSeconds outputRate;
        double writerRate;
        int frames;
        double duration;
    };
    // One second at 25 frames a second leaves 25 frames. A rate of 5 over the full two seconds
    // leaves 10, each shown five times as long, so the duration stays at 2.0.
    const Case cases[] = {
        {"first second", true, avm::kInvalidFramesPerSeconds, 25.0, 25, 1.0},
        {"a fifth of the rate", false, avm::AVMFramesPerSecondsMake(5, 1), 5.0, 10, 2.0},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        // A writer does not write over an existing file, so the output of the round before has to
        // go first.
        std::filesystem::remove(output_);
        video_ = {};
        audio_ = {};
        auto video = AVCVideoConversionOptions::videoConversionOptions();
        // The rate in the options decides which frames are kept; writerRate only goes into the
        // writer's settings, so each case sets the two to match.
        video->setOutputFPS(c.outputRate);
        options_->setVideoConversionOptions(video);
        auto other = std::make_shared<avm::AVMOptions>();
        if (c.oneSecondRange)
            other->set(outside::Crossconst::kAVMPlaybackTimeRangeKey,
                       option_archive::boxedTimeRange(avm::AVMMediaTimeRangeMake(avm::kAVMTimeZero, avm::AVMTimeMake(1, 1))));
        options_->setOtherConversionOptions(other);
        ASSERT_TRUE(prepare(source_, false, avm::kAVMPixelFormat2vuy, avf::AVVideoCodecAppleProRes422, kWidth, kHeight, c.writerRate));
        run();
        const auto calls = video_.completion->calls();
        ASSERT_EQ(calls.size(), 1u);
        EXPECT_FALSE(calls[0].has_value());
        ASSERT_FALSE(video_.progress->reported().empty());
        // Progress is measured against the whole source: a range of one second in a two-second
        // movie ends at 0.5, while dropping frames for a lower rate still ends at 1.0.
        EXPECT_NEAR(video_.progress->reported().back(), c.oneSecondRange ? 0.5f : 1.0f, 0.03f);
        finish();
        const auto probed = probe();
        EXPECT_EQ(probed.frames, c.frames);
        EXPECT_NEAR(probed.duration, c.duration, 0.1);
    }
}

// A conversion range is half-open in source time, as on the non-native road: the frame
// showing at its start is the first written (at time zero), the frame that starts at its
// end is not written; the frames before the start are passed over.
TEST_F(NativeTrackConversion, AConversionRangeKeepsTheFramesShowingWithinItHalfOpen) {
    for (const auto& c : range_cases::conversionRangeCases()) {
        SCOPED_TRACE(c.name);
        std::filesystem::remove(output_);
        video_ = {};
        audio_ = {};
        auto other = std::make_shared<avm::AVMOptions>();
        // At 600 ticks a second a frame at 25 a second lasts exactly 24 ticks, so a range can
        // begin or end right on a frame boundary without rounding.
        other->set(outside::Crossconst::kAVMPlaybackTimeRangeKey,
                   option_archive::boxedTimeRange(
                       avm::AVMMediaTimeRange{avm::AVMTimeMakeWithSeconds(c.start, 600), avm::AVMTimeMakeWithSeconds(c.duration, 600)}));
        options_->setOtherConversionOptions(other);
        ASSERT_TRUE(prepare(source_, false));
        run();
        const auto calls = video_.completion->calls();
        ASSERT_EQ(calls.size(), 1u);
        EXPECT_FALSE(calls[0].has_value());
        finish();
        EXPECT_EQ(probe().frames, c.frames);
        // The count alone would also pass with the wrong frames, so their numbers are read back
        // from the picture. A range from 0.4 s lasting 0.4 s, for example, would keep frames 10 to
        // 19, since frame 20 starts at the excluded end, 0.8 s.
        EXPECT_EQ(patternFrames(), range_cases::countingFrom(c.firstFrame, c.frames));
        const auto first = range_cases::firstFrameSeconds(output_);
        ASSERT_TRUE(first.has_value());
        EXPECT_NEAR(*first, 0.0, 1e-6);
    }
}

// 16-bit 4:4:4:4 frames are resized by the converter itself and tagged BT.709, and the
// ProRes file says BT.709.
TEST_F(NativeTrackConversion, SixteenBitFramesAreResizedAndTaggedBeforeWriting) {
    constexpr int kOutWidth = 64;
    constexpr int kOutHeight = 36;
    auto video = AVCVideoConversionOptions::videoConversionOptions();
    video->setDesiredWidth(kOutWidth);
    video->setDesiredHeight(kOutHeight);
    options_->setVideoConversionOptions(video);
    // The resize description goes in beside the desired size. Both sizes are 16:9, so stretching
    // does not change the picture's shape.
    options_->otherConversionOptions()->set(
        "resizeDetails", avm::AVMImageResizeDetails::resizeDetailsWithOriginalDimensions(
                             {kWidth, kHeight}, {kOutWidth, kOutHeight}, static_cast<std::int64_t>(avm::AVMImageResizeType::stretch)));
    // The writer is set up for the size after resizing, because the frames reaching it have
    // already been scaled down.
    ASSERT_TRUE(prepare(source_, false, avm::kAVMPixelFormatY416, avf::AVVideoCodecAppleProRes4444, kOutWidth, kOutHeight));
    run();
    const auto calls = video_.completion->calls();
    ASSERT_EQ(calls.size(), 1u);
    EXPECT_FALSE(calls[0].has_value()) << calls[0]->message();
    finish();
    EXPECT_EQ(video_.converter->pixelBufferPixelFormat(), avm::kAVMPixelFormatY416);
    ASSERT_NE(video_.converter->imageResampler(), nullptr);
    const auto attach = video_.converter->attachYUVColorPrimariesBlock();
    ASSERT_TRUE(attach);
    // The tagging block is tried on a small image of its own, which shows the attachments directly
    // and not through what the encoder made of them.
    auto image = avm::AVMImage::imageWithWidth(8, 8, avm::kAVMPixelFormatY416);
    ASSERT_NE(image, nullptr);
    attach(*image);
    avf::CVAttachmentMode mode{};
    EXPECT_EQ(avf::CVBufferCopyAttachment(image->pixelBuffer(), avf::kCVImageBufferColorPrimariesKey, &mode),
              std::optional<std::string>(avf::kCVImageBufferColorPrimaries_ITU_R_709_2));
    // ShouldPropagate lets Core Video carry the tag over to buffers derived from this one; a tag
    // that must not propagate would be lost on the way.
    EXPECT_EQ(mode, avf::CVAttachmentMode::ShouldPropagate);
    EXPECT_TRUE(avf::CVBufferCopyAttachment(image->pixelBuffer(), avf::kCVImageBufferYCbCrMatrixKey).has_value());
    EXPECT_TRUE(avf::CVBufferCopyAttachment(image->pixelBuffer(), avf::kCVImageBufferTransferFunctionKey).has_value());

    const auto probed = probe();
    EXPECT_EQ(probed.frames, kFrames);
    EXPECT_EQ(probed.width, kOutWidth);
    EXPECT_EQ(probed.height, kOutHeight);
    // Order as in probe(): primaries, transfer function, matrix. Each must be present in the
    // finished file.
    EXPECT_EQ(probed.colour, "bt709/bt709/bt709");
}

// A cancelled track ends at once and says it was cut off; the caller then cancels the
// writer instead of finishing it.
TEST_F(NativeTrackConversion, CancellingMidTrackEndsItWithAnError) {
    ASSERT_TRUE(prepare(source_, false));
    struct Canceller : RecordingTrackDelegate {
        // Weak, so that the delegate does not prolong the life of the converter it is about to
        // cancel.
        std::weak_ptr<AVCMediaTrackConverter> converter;
        void frameWasWrittenToTheOutputStream() override {
            // The base counts first, so the comparison below already includes the frame just
            // written.
            RecordingTrackDelegate::frameWasWrittenToTheOutputStream();
            // Equality makes this fire once. The flag is set from inside the converter's own
            // callback, so setCanceled() must be callable there without blocking.
            if (frames.load() == 10)
                if (auto target = converter.lock()) target->setCanceled(true);
        }
    };
    auto canceller = std::make_shared<Canceller>();
    canceller->converter = video_.converter;
    // Replaces the recorder from prepare(), which is released here. The converter must be given
    // the new one as well, since it knew only the old.
    video_.follower = canceller;
    video_.converter->setTrackDelegate(canceller);
    run();
    const auto calls = video_.completion->calls();
    ASSERT_EQ(calls.size(), 1u);
    ASSERT_TRUE(calls[0].has_value());
    EXPECT_EQ(calls[0]->domain, AVCMediaTrackConverter::trackConversionCancelledError().domain);
    // Exactly ten: the cancellation is noticed before another frame is written, not at some later
    // point.
    EXPECT_EQ(video_.converter->totalFramesConverted(), 10u);
    EXPECT_TRUE(video_.converter->finished());
    // One end message, as for any end.
    EXPECT_EQ(canceller->ranges().size() + static_cast<std::size_t>(canceller->endedWithoutRange.load()), 1u);
    writer_->cancelWriting();
    EXPECT_EQ(writer_->status(), avf::AVAssetWriterStatus::Cancelled);
    // Nothing more happens on the queue once the track has ended.
    video_.converter->serializationQueue()->sync([] {});
    // The empty block had to wait its turn on the serial queue, so a second handler call queued
    // before it would show up in this count.
    EXPECT_EQ(video_.completion->calls().size(), 1u);
}

// A writer cancelled under a running track: the track ends with an error, not as whole.
TEST_F(NativeTrackConversion, WriterStoppedMidTrackEndsItWithAnError) {
    ASSERT_TRUE(prepare(source_, false));
    struct Stopper : RecordingTrackDelegate {
        std::weak_ptr<avf::AVAssetWriter> writer;
        void frameWasWrittenToTheOutputStream() override {
            RecordingTrackDelegate::frameWasWrittenToTheOutputStream();
            // The fifth frame has been written and counted when the writer is cancelled, which is
            // why the total below must stay at five.
            if (frames.load() == 5)
                if (auto target = writer.lock()) target->cancelWriting();
        }
    };
    auto stopper = std::make_shared<Stopper>();
    stopper->writer = writer_;
    video_.follower = stopper;
    video_.converter->setTrackDelegate(stopper);
    // prepare() leaves the converter's writer() null. It is held weakly, with the fixture's
    // writer_ as the owner.
    video_.converter->setWriter(writer_);
    run();
    const auto calls = video_.completion->calls();
    ASSERT_EQ(calls.size(), 1u);
    ASSERT_TRUE(calls[0].has_value());
    EXPECT_EQ(calls[0]->domain, "The writer stopped writing before the track ended");
    EXPECT_EQ(video_.converter->totalFramesConverted(), 5u);
    // Cancelling a writer removes its partial file, so no half-written movie is left behind.
    EXPECT_FALSE(std::filesystem::exists(output_));
}

// A source cut short gives an error, never a whole-looking track.
TEST_F(NativeTrackConversion, TruncatedSourceEndsWithAnError) {
    // Sample tables first, so the cut file still opens and only its samples are missing.
    const auto faststart = folder_ / "faststart.mov";
    // Streams are copied, not encoded again: only the layout of the file changes, with the index
    // moved ahead of the samples.
    ASSERT_TRUE(conversion_tests::runProgram({"ffmpeg", "-v", "error", "-nostdin", "-i", "file:" + source_.string(), "-c",
                                              "copy", "-movflags", "faststart", "file:" + faststart.string()}));
    const auto size = std::filesystem::file_size(faststart);
    std::filesystem::resize_file(faststart, size / 2);
    if (!prepare(faststart, true)) GTEST_SKIP() << "the cut file no longer opens as an asset";
    ASSERT_TRUE(reader_->startReading());
    ASSERT_TRUE(writer_->startWriting());
    for (Track* track : {&video_, &audio_})
        if (track->converter) track->converter->convertMediaTrackWithCompletionHandler(track->completion->handler());
    ASSERT_TRUE(video_.completion->waitForCall());
    const auto calls = video_.completion->calls();
    ASSERT_EQ(calls.size(), 1u);
    ASSERT_TRUE(calls[0].has_value());
    // How many frames survive the cut depends on the file's layout, so the test only requires that
    // some are lost.
    EXPECT_LT(video_.converter->totalFramesConverted(), static_cast<std::uint64_t>(kFrames));
    if (audio_.converter) {
        // The sound may end either way, but it must have ended: no track may still be running when
        // the writer is cancelled.
        ASSERT_TRUE(audio_.completion->waitForCall());
    }
    writer_->cancelWriting();
}

// Missing ends are reported, not taken as an empty success.
TEST_F(NativeTrackConversion, ConverterWithoutInputOrOutputEndsWithAnError) {
    auto converter = AVCNativeAVMediaTrackConverter::trackConverterWithAssetReaderOutput(nullptr, nullptr);
    auto follower = std::make_shared<RecordingTrackDelegate>();
    converter->setTrackDelegate(follower);
    CompletionRecorder completion;
    converter->convertMediaTrackWithCompletionHandler(completion.handler());
    ASSERT_TRUE(completion.waitForCall());
    ASSERT_TRUE(completion.calls()[0].has_value());
    EXPECT_EQ(completion.calls()[0]->domain, "Track converter creation error");
    // The delegate hears of the end too, even though no frame was ever read.
    EXPECT_EQ(follower->endedWithoutRange.load(), 1);
    // With neither an output nor an input to ask, the media type falls back to metadata.
    EXPECT_EQ(converter->mediaType(), avf::AVMediaTypeMetadata);
}

// The session the converter can make compresses pictures, and its callback drops them.
TEST(AVCNativeAVMediaTrackConverterSession, CompressionSessionTakesTheOptionsSizeOrTheNativeOne) {
    auto options = std::make_shared<AVCMediaConversionOptions>();
    auto video = AVCVideoConversionOptions::videoConversionOptions();
    video->setVideoCodecCode(avm::makeFourCharCode('a', 'p', 'c', 'n'));
    video->setDesiredWidth(64);
    options->setVideoConversionOptions(video);
    auto other = std::make_shared<avm::AVMOptions>();
    // Only the width was set above, so each side is settled by itself: width 64 from the options,
    // height 54 from this native size of 96 by 54.
    other->set(outside::Crossconst::kAVMNativeVideoDimensionsValue, avm::AVMSize{96, 54});
    options->setOtherConversionOptions(other);

    AVCNativeAVMediaTrackConverter converter;
    converter.establishCompressionCallbackWithConversionOptions(options);
    const auto session = converter.compressionSession();
    ASSERT_NE(session, nullptr);
    EXPECT_EQ(session->width(), 64);
    EXPECT_EQ(session->height(), 54);

    // The converter's own callback keeps nothing that could be counted, so a second session of the
    // same size is made with a callback that counts.
    int samples = 0;
    auto counted = avf::VTCompressionSession::create(
        64, 54, video->videoCodecCode(), {},
        [](void* refCon, void*, std::int32_t status, std::uint32_t, const avf::CMSampleBuffer* sample) {
            // Counts only samples that arrived without an error and carry data. The lambda
            // captures nothing; the counter reaches it through refCon.
            if (status == 0 && sample && !sample->dataBuffer().empty()) ++*static_cast<int*>(refCon);
        },
        &samples);
    ASSERT_TRUE(counted.ok()) << counted.error().message();
    // Larger than the 64 by 54 session, which therefore has to accept pictures of another size.
    auto picture = avm::AVMPixelBuffer::createWithFourCC(96, 54, avm::kAVMPixelFormat2vuy);
    ASSERT_NE(picture, nullptr);
    for (int i = 0; i < 3; ++i)
        ASSERT_TRUE((*counted)->encodeFrame(picture, avm::AVMTimeMake(i, 25), avm::AVMTimeMake(1, 25), nullptr).ok());
    // Flushes frames the encoder still holds. Read any earlier, the count could be short.
    ASSERT_TRUE((*counted)->completeFrames().ok());
    EXPECT_EQ(samples, 3);
    // After completeFrames() the session is closed to new pictures, so this one has to be refused.
    EXPECT_FALSE((*counted)->encodeFrame(picture, avm::AVMTimeMake(3, 25), avm::AVMTimeMake(1, 25), nullptr).ok());

    // Without a size in the options or the dictionary there is no session.
    AVCNativeAVMediaTrackConverter sizeless;
    // The largest signed 64-bit value counts as no width given. The native size is gone from the
    // new dictionary as well, so neither source can supply one.
    video->setDesiredWidth(9223372036854775807ULL);
    options->setVideoConversionOptions(video);
    options->setOtherConversionOptions(std::make_shared<avm::AVMOptions>());
    sizeless.establishCompressionCallbackWithConversionOptions(options);
    EXPECT_EQ(sizeless.compressionSession(), nullptr);
}

}  // namespace
}  // namespace mediorb
