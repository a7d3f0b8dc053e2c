// The non-native video track converter end to end: a ProRes movie read through the FFmpeg
// toolbox's track pipeline, converted into a QuickTime (own compression session) or MPEG-4
// (writer compresses) file, checked with ffprobe and by the pattern frame each picture shows.

#include <algorithm>
#include <fstream>
#include <numeric>
#include <thread>

#include "conversion/converters/AVCNonNativeVideoTrackConverter.hpp"
#include "conversion/converters/tests/ConversionRangeCases.hpp"
#include "conversion/converters/tests/NonNativeConversionFixture.hpp"

namespace mediorb {
namespace {

using namespace nonnative_fixtures;
using Converter = AVCNonNativeVideoTrackConverter;
// Length of one output frame, handed to each video converter made here. It puts frame i at i/25 s
// in the file, so the twelfth picture is expected at 11/25 = 0.44 s.
const avf::CMTime kFrameDuration = avm::AVMTimeMake(1, 25);

using range_cases::countingFrom;

// Adds to the shared fixture the step from a movie file to a video converter, plus a progress
// recorder that the converter reports to.
class NonNativeVideoConversion : public NonNativeConversion {
protected:
    // Opens the movie's video track as a pipeline and builds a converter that writes to the given
    // writer. A missing pipeline is recorded as a failure but does not stop the test, so callers
    // still assert on the returned pointer. The converter gets whatever progress_ holds at this
    // moment, so a test that wants a fresh recorder must replace it before calling.
    std::shared_ptr<Converter> converterFor(const std::filesystem::path& source, const std::shared_ptr<avf::AVAssetWriter>& writer,
                                            const AVCMediaConversionOptionsPtr& options) {
        auto pipeline = pipelineFor(source, avm::kAVMMediaTypeVideo);
        EXPECT_TRUE(pipeline);
        return AVCNonNativeMediaTrackConverter::trackConverterForAssetTrackIOPipeline<Converter>(pipeline, writer, options,
                                                                                               kFrameDuration, progress_);
    }
    std::shared_ptr<RecordingProgressDelegate> progress_ = std::make_shared<RecordingProgressDelegate>();
};

TEST_F(NonNativeVideoConversion, EveryFrameIsCompressedInOrderAtTheRequestedSize) {
    const auto source = writeMovie("source.mov", 12);
    auto writer = makeWriter("out.mov");
    auto converter = converterFor(source, writer, optionsWithSize(64, 36));
    ASSERT_TRUE(converter);
    ASSERT_NE(converter->compressionSession(), nullptr);
    EXPECT_TRUE(converter->hasVideo());
    // The source pictures are 128 wide and the output 64, so the whole-number ratio is 128 / 64 =
    // 2.
    EXPECT_EQ(converter->outputWidth(), 64u);
    EXPECT_EQ(converter->nativeWidth(), 128u);
    EXPECT_EQ(converter->truncatedNativeToOutputWidthRatio(), 2u);
    const auto written = run(writer, converter);
    ASSERT_TRUE(written.ended);
    EXPECT_FALSE(written.error) << written.error->message();

    const auto stream = videoStream(writer->outputURL());
    EXPECT_EQ(stream.value("codec_name", ""), "prores");
    EXPECT_EQ(stream.value("width", 0), 64);
    EXPECT_EQ(stream.value("height", 0), 36);
    EXPECT_EQ(stream.value("pix_fmt", ""), "yuv422p10le");
    EXPECT_EQ(stream.value("nb_read_frames", ""), "12");
    const auto times = presentationTimes(writer->outputURL());
    ASSERT_EQ(times.size(), 12u);
    // The times have to follow the frame duration with no gap and no offset: picture 0 at 0 s,
    // picture 1 at 0.04 s, up to picture 11 at 0.44 s.
    for (std::size_t i = 0; i < times.size(); ++i) EXPECT_NEAR(times[i], static_cast<double>(i) / 25.0, 1e-6);
    EXPECT_EQ(patternFrames(writer->outputURL(), 64, 36), countingFrom(0, 12));

    // Every sample was appended and every frame released; the end range is the last frame.
    EXPECT_EQ(converter->totalFramesConverted(), 12u);
    // The count of frames handed to the session but not yet back must have returned to zero by the
    // end. A leftover here would mean that the track ended while a picture was still being
    // encoded.
    EXPECT_EQ(converter->numberOfFramesBeingCompressed(), 0u);
    EXPECT_EQ(trackDelegate_->frames.load(), 12);
    // The delegate hears of the end once, with the range of the last frame and not of the whole
    // track: start 11/25 s, duration 1/25 s.
    ASSERT_EQ(trackDelegate_->ranges().size(), 1u);
    const auto range = trackDelegate_->ranges().front();
    ASSERT_TRUE(range.isValid());
    EXPECT_NEAR(avm::AVMTimeGetSeconds(range.start), 11.0 / 25.0, 1e-9);
    EXPECT_NEAR(avm::AVMTimeGetSeconds(range.duration), 1.0 / 25.0, 1e-9);
    ASSERT_FALSE(progress_->reported().empty());
    EXPECT_FLOAT_EQ(progress_->reported().back(), 1.0f);
    const auto fractions = progress_->reported();
    // Equal neighbours pass this check, so progress may repeat a value but may not go back.
    EXPECT_TRUE(std::is_sorted(fractions.begin(), fractions.end())) << ::testing::PrintToString(fractions);
}

// The encoder settings of the video options reach the converter's compression session: an
// H.264 output at the source's rate with the profile asked, every frame in order.
TEST_F(NonNativeVideoConversion, TheOptionsEncoderSettingsReachTheCompressionSession) {
    const auto source = writeMovie("source.mov", 12);
    // Each pair holds the profile level given to the options and the profile name ffprobe reports
    // for the resulting stream. The two differ in wording: the Baseline level is reported as
    // Constrained Baseline.
    const std::pair<const char*, const char*> cases[] = {{"H264_Main_AutoLevel", "Main"},
                                                         {"H264_Baseline_AutoLevel", "Constrained Baseline"}};
    for (const auto& [profileLevel, profile] : cases) {
        SCOPED_TRACE(profileLevel);
        auto options = optionsWithSize(64, 36);
        auto video = options->videoConversionOptions();
        video->setVideoCodecCode(avm::makeFourCharCode('a', 'v', 'c', '1'));
        video->setVideoCodec(std::string("avc1"));
        // The explicit profile, the output bit rate and the restricted bit rate each come as a
        // switch and a value, and both are set here. The restricted rate lies above the output
        // rate, 500,000 against 400,000, so the two limits can be met together.
        video->setUseExplicitVideoProfile(true);
        video->setVideoProfile(avm::AVMOptionValue(profileLevel));
        video->setUseCustomOutputBitRate(true);
        video->setOutputBitRate(400'000);
        video->setUseRestrictedBitRate(true);
        video->setRestrictedBitRate(500'000);
        // The profile name goes into the file name, so the two cases write to separate files while
        // reading the same source.
        auto writer = makeWriter(std::string("settings-") + profile + ".mov");
        auto converter = converterFor(source, writer, options);
        ASSERT_TRUE(converter);
        ASSERT_NE(converter->compressionSession(), nullptr);
        const auto written = run(writer, converter);
        ASSERT_TRUE(written.ended);
        EXPECT_FALSE(written.error) << written.error->message();
        const auto stream = videoStream(writer->outputURL());
        EXPECT_EQ(stream.value("codec_name", ""), "h264");
        EXPECT_EQ(stream.value("profile", ""), profile);
        EXPECT_EQ(stream.value("r_frame_rate", ""), "25/1");
        EXPECT_EQ(stream.value("nb_read_frames", ""), "12");
        EXPECT_EQ(patternFrames(writer->outputURL(), 64, 36), countingFrom(0, 12));
    }
}

// Drives the converter with different input and output rates and compares the pictures themselves,
// since a frame count alone would not show which frames were dropped or repeated.
TEST_F(NonNativeVideoConversion, FrameRateConvertersKeepOrDoubleFramesInSourceOrder) {
    struct Case {
        const char* name;
        avm::AVMFramesPerSeconds input, output;
        std::vector<int> shown;  // pattern frames in the output, in order
    };
    // The ten source frames give 10 x 25/50 = 5 pictures when halved and 10 x 50/25 = 20 when
    // doubled. From 24 to 30, each full group of four frames becomes five pictures, so frames 3
    // and 7 appear twice and the last two frames once: 5 + 5 + 2 = 12.
    const std::vector<Case> cases{
        {"halving", avm::AVMFramesPerSecondsMake(50, 1), avm::AVMFramesPerSecondsMake(25, 1), {0, 2, 4, 6, 8}},
        {"doubling", avm::AVMFramesPerSecondsMake(25, 1), avm::AVMFramesPerSecondsMake(50, 1), {0, 0, 1, 1, 2, 2, 3, 3, 4, 4, 5, 5, 6, 6, 7, 7, 8, 8, 9, 9}},
        // 24 to 30: one frame in four is shown twice, not every frame five times.
        {"24 to 30", avm::AVMFramesPerSecondsMake(24, 1), avm::AVMFramesPerSecondsMake(30, 1), {0, 1, 2, 3, 3, 4, 5, 6, 7, 7, 8, 9}},
    };
    const auto source = writeMovie("source.mov", 10);
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        // A new delegate for each case keeps the frames and ranges recorded in one conversion out
        // of the next.
        trackDelegate_ = std::make_shared<RecordingTrackDelegate>();
        auto options = optionsWithSize(64, 36);
        auto video = options->videoConversionOptions();
        video->setInputFPS(c.input);
        video->setOutputFPS(c.output);
        // The case's index serves as the file name, because the case names contain spaces. The
        // pointer subtraction works because c is a reference into the vector; looping over copies
        // would break it.
        auto writer = makeWriter(std::string("rate-") + std::to_string(&c - cases.data()) + ".mov");
        auto converter = converterFor(source, writer, options);
        ASSERT_TRUE(converter);
        const auto written = run(writer, converter);
        ASSERT_TRUE(written.ended);
        EXPECT_FALSE(written.error);
        EXPECT_EQ(patternFrames(writer->outputURL(), 64, 36), c.shown);
        const auto times = presentationTimes(writer->outputURL());
        EXPECT_EQ(times.size(), c.shown.size());
        // The search looks for a neighbour pair where the earlier time is equal or greater.
        // Finding none means the times rise strictly, so a repeated picture has a time of its own
        // and does not share that of its first showing.
        EXPECT_TRUE(std::adjacent_find(times.begin(), times.end(), std::greater_equal<>()) == times.end());
    }
}

TEST_F(NonNativeVideoConversion, InterlacedSourcesAreWrittenTwiceAndKeepTheirImagesUntilTheLastEncode) {
    const auto source = writeMovie("source.mov", 6);
    auto writer = makeWriter("out.mov");
    auto converter = converterFor(source, writer, optionsWithSize(64, 36));
    ASSERT_TRUE(converter);
    auto pipeline = converter->trackIOPipeline();
    // The pipeline's reader is wrapped after the converter is built and before it runs. The
    // wrapper is given the original reader, so the pictures still come from the movie but arrive
    // marked as interlaced.
    pipeline->setTrackReader(std::make_shared<ReshapingTrackReader>(pipeline->trackReader(), ReshapingTrackReader::Shape::interlaced));
    const auto written = run(writer, converter);
    ASSERT_TRUE(written.ended);
    EXPECT_FALSE(written.error);
    // Both writes of a frame show it: the first sample back does not take the image away.
    EXPECT_EQ(patternFrames(writer->outputURL(), 64, 36), (std::vector<int>{0, 0, 1, 1, 2, 2, 3, 3, 4, 4, 5, 5}));
    const auto times = presentationTimes(writer->outputURL());
    ASSERT_EQ(times.size(), 12u);
    // Six source frames written twice make twelve pictures, each taking a full frame duration, so
    // the last one starts at 11/25 = 0.44 s.
    EXPECT_NEAR(times.back(), 11.0 / 25.0, 1e-6);
    // A frame written twice has to be counted back twice as well, or this would not reach zero.
    EXPECT_EQ(converter->numberOfFramesBeingCompressed(), 0u);
}

// A conversion range is half-open in source time: the frame showing at its start is the
// first written (at time zero), the frame that starts at its end is not written.
TEST_F(NonNativeVideoConversion, AConversionRangeKeepsTheFramesShowingWithinItHalfOpen) {
    const auto source = writeMovie("source.mov", 20);
    for (const auto& c : range_cases::conversionRangeCases()) {
        SCOPED_TRACE(c.name);
        // Replaced before converterFor, which hands the recorder to the converter. With a shared
        // recorder, the final 1.0 of an earlier case could hide a later one that stopped short.
        progress_ = std::make_shared<RecordingProgressDelegate>();
        auto options = optionsWithSize(64, 36);
        setRange(options, c.start, c.duration);
        auto writer = makeWriter(std::string("range-") + std::to_string(c.start) + "-" + std::to_string(c.duration) + ".mov");
        auto converter = converterFor(source, writer, options);
        ASSERT_TRUE(converter);
        const auto written = run(writer, converter);
        ASSERT_TRUE(written.ended);
        EXPECT_FALSE(written.error);
        // Checks both ends of the range: the first picture must be the case's first frame, and the
        // count must leave out the frame that starts at the range's end.
        EXPECT_EQ(patternFrames(writer->outputURL(), 64, 36), countingFrom(c.firstFrame, c.frames));
        const auto first = range_cases::firstFrameSeconds(writer->outputURL());
        // Asserted before the value is read, because an output without a first frame gives an
        // empty optional.
        ASSERT_TRUE(first.has_value());
        EXPECT_NEAR(*first, 0.0, 1e-6);
        ASSERT_FALSE(progress_->reported().empty());
        // Progress has to end at 1.0 for a partial range too, so it is measured against the range
        // and not against the whole 20-frame source.
        EXPECT_FLOAT_EQ(progress_->reported().back(), 1.0f);
    }
}

TEST_F(NonNativeVideoConversion, SizesNotSetTakeTheNativeSize) {
    // Zero and kNotSet are two ways to leave a size open, and both must fall back to the source's
    // 128 x 72. The value is used for width and height alike.
    for (const std::uint64_t unset : {std::uint64_t{0}, AVCNonNativeMediaTrackConverter::kNotSet}) {
        SCOPED_TRACE(unset);
        const std::string name = unset == 0 ? "zero" : "unset";
        const auto source = writeMovie("native-" + name + ".mov", 3);
        auto writer = makeWriter("native-out-" + name + ".mov");
        auto converter = converterFor(source, writer, optionsWithSize(unset, unset));
        ASSERT_TRUE(converter);
        // The fallback is settled while the converter is being built, so it can be read before the
        // conversion starts.
        EXPECT_EQ(converter->outputWidth(), 128u);
        EXPECT_EQ(converter->outputHeight(), 72u);
        ASSERT_TRUE(run(writer, converter).ended);
        const auto stream = videoStream(writer->outputURL());
        EXPECT_EQ(stream.value("width", 0), 128);
        EXPECT_EQ(stream.value("nb_read_frames", ""), "3");
    }
}

// Covers the route without a compression session: the converter hands uncompressed pictures to the
// pixel adaptor, and the writer's input encodes them.
TEST_F(NonNativeVideoConversion, MPEG4WritersCompressThemselvesThroughTheAdaptor) {
    const auto source = writeMovie("source.mov", 5);
    auto writer = makeWriter("out.mp4", avf::AVFileTypeMPEG4);
    auto options = optionsWithSize(64, 36);
    options->videoConversionOptions()->setVideoCodec(std::string(avf::AVVideoCodecH264));
    auto converter = converterFor(source, writer, options);
    ASSERT_TRUE(converter);
    // These three go together. With no session, the input must not be pass-through, because it
    // receives raw pictures and has to compress them itself, and the adaptor is the way those
    // pictures reach it.
    EXPECT_EQ(converter->compressionSession(), nullptr);
    EXPECT_TRUE(converter->pixelAdaptor());
    EXPECT_FALSE(converter->assetWriterInput()->isPassThrough());
    const auto written = run(writer, converter);
    ASSERT_TRUE(written.ended);
    EXPECT_FALSE(written.error);
    const auto stream = videoStream(writer->outputURL());
    EXPECT_EQ(stream.value("codec_name", ""), "h264");
    EXPECT_EQ(stream.value("width", 0), 64);
    EXPECT_EQ(stream.value("nb_read_frames", ""), "5");
    // The frame count has to come out right on this route too, although no compression session
    // hands samples back.
    EXPECT_EQ(converter->totalFramesConverted(), 5u);
}

TEST_F(NonNativeVideoConversion, ASourceWithoutFramesEndsNormallyWithAnInvalidRange) {
    const auto source = writeMovie("source.mov", 3);
    auto writer = makeWriter("out.mov");
    auto converter = converterFor(source, writer, optionsWithSize(64, 36));
    ASSERT_TRUE(converter);
    auto pipeline = converter->trackIOPipeline();
    // The wrapper reports no frames although the movie holds three, so the converter is set up
    // from a normal track and then meets the end of the source at the first read.
    pipeline->setTrackReader(std::make_shared<ReshapingTrackReader>(pipeline->trackReader(), ReshapingTrackReader::Shape::empty));
    const auto written = run(writer, converter);
    ASSERT_TRUE(written.ended);
    EXPECT_FALSE(written.error);
    // With no frame passing through, reading, queueing and the track as a whole must still be
    // marked complete; otherwise the end would wait for a frame that does not come.
    EXPECT_TRUE(converter->frameReadingComplete());
    EXPECT_TRUE(converter->frameQueueingComplete());
    EXPECT_TRUE(converter->finished());
    // The delegate is still told of the end once. Since there is no last frame, the range it
    // receives is invalid, and a delegate must check for that before using the times.
    ASSERT_EQ(trackDelegate_->ranges().size(), 1u);
    EXPECT_FALSE(trackDelegate_->ranges().front().isValid());
}

// Two ways to break off a conversion: cancelling the converter, after which the writer still
// closes a usable file, and cancelling the writer, which leaves no file. In both the completion
// handler has to be called with an error.
TEST_F(NonNativeVideoConversion, CancellingOrStoppingTheWriterEndsTheTrackWithAnError) {
    const auto source = writeMovie("source.mov", 40);
    {
        auto writer = makeWriter("cancelled.mov");
        auto converter = converterFor(source, writer, optionsWithSize(64, 36));
        ASSERT_TRUE(converter);
        const auto written = run(writer, converter, [&] { converter->setCanceled(true); });
        ASSERT_TRUE(written.ended);
        ASSERT_TRUE(written.error);
        // Compares the error's domain with that of the converter's own cancellation error, which
        // tells a cancel from a failure in reading or encoding.
        EXPECT_EQ(written.error->domain, AVCMediaTrackConverter::trackConversionCancelledError().domain);
        EXPECT_TRUE(converter->finished());
        // What was written before the cancel is a readable file.
        EXPECT_LE(std::stoi(videoStream(writer->outputURL()).value("nb_read_frames", "0")), 40);
    }
    {
        auto writer = makeWriter("stopped.mov");
        auto converter = converterFor(source, writer, optionsWithSize(64, 36));
        ASSERT_TRUE(converter);
        // Starts the writer here and not through run, because this writer is cancelled halfway and
        // is not to be finished afterwards.
        ASSERT_TRUE(writer->startWriting());
        CompletionRecorder recorder;
        converter->convertMediaTrackWithCompletionHandler(recorder.handler());
        // Called from the test's thread while the conversion may be running on its own queues. The
        // converter has to notice that the writer no longer takes samples and end the track, or
        // the wait below would time out.
        writer->cancelWriting();
        ASSERT_TRUE(recorder.waitForCall());
        // The handler must be called once, even if more than one stage runs into the stopped
        // writer.
        ASSERT_EQ(recorder.calls().size(), 1u);
        EXPECT_TRUE(recorder.calls().front().has_value());
        EXPECT_FALSE(std::filesystem::exists(writer->outputURL()));
    }
}

TEST_F(NonNativeVideoConversion, ADamagedSourceEndsCleanlyWithTheFramesThatDecode) {
    const auto source = writeMovie("source.mov", 10);
    // Overwrite the middle of the file (inside the picture data) with junk.
    {
        const auto size = std::filesystem::file_size(source);
        // Opening for reading as well as writing keeps the existing bytes; for output alone the
        // stream would empty the file. The junk starts at one third of the size and is one quarter
        // long, so it ends at 7/12 and leaves the start and the tail intact. The block closes the
        // stream, so the junk is on disk before the movie is opened.
        std::fstream file(source, std::ios::in | std::ios::out | std::ios::binary);
        file.seekp(static_cast<std::streamoff>(size / 3));
        const std::string junk(static_cast<std::size_t>(size / 4), '\x5a');
        file.write(junk.data(), static_cast<std::streamsize>(junk.size()));
    }
    // Calls pipelineFor directly because converterFor would record a missing pipeline as a
    // failure, while here a movie that cannot be opened is an accepted result.
    auto pipeline = pipelineFor(source, avm::kAVMMediaTypeVideo);
    if (!pipeline) GTEST_SKIP() << "the damaged movie no longer opens";  // also a clean end
    auto writer = makeWriter("out.mov");
    auto converter = AVCNonNativeMediaTrackConverter::trackConverterForAssetTrackIOPipeline<Converter>(
        pipeline, writer, optionsWithSize(64, 36), kFrameDuration, progress_);
    ASSERT_TRUE(converter);
    const auto written = run(writer, converter);
    ASSERT_TRUE(written.ended);
    EXPECT_TRUE(written.finished);
    const auto frames = patternFrames(writer->outputURL(), 64, 36);
    // Some frames must be lost, but how many depends on where the junk falls, so only an upper
    // bound is checked. The order check makes sure that a skipped frame does not let a later one
    // overtake.
    EXPECT_LT(frames.size(), 10u);
    EXPECT_TRUE(std::is_sorted(frames.begin(), frames.end()));
}

TEST_F(NonNativeVideoConversion, TheOwnerMayLetGoOfTheConverterInItsCompletionHandler) {
    const auto source = writeMovie("source.mov", 8);
    auto writer = makeWriter("out.mov");
    auto converter = converterFor(source, writer, optionsWithSize(64, 36));
    ASSERT_TRUE(converter);
    ASSERT_TRUE(writer->startWriting());
    // Taken before the pointer is moved into the box below, so that the test can watch the
    // converter's lifetime without prolonging it.
    std::weak_ptr<Converter> watched = converter;
    // A shared box around the pointer. The handler holds the box and the box holds the converter,
    // so the handler can drop the converter by emptying the box, without capturing the converter
    // directly.
    auto owner = std::make_shared<std::shared_ptr<Converter>>(std::move(converter));
    std::promise<std::optional<outside::foundation::Error>> ended;
    (*owner)->convertMediaTrackWithCompletionHandler([owner, &ended](const std::optional<outside::foundation::Error>& error) {
        owner->reset();  // the last reference goes while the converter's own queue runs the end
        ended.set_value(error);
    });
    // Gives up the test's share of the box, leaving it to the handler. Emptying the box there then
    // releases the last reference held on the test's side.
    owner.reset();
    auto future = ended.get_future();
    ASSERT_EQ(future.wait_for(std::chrono::seconds(60)), std::future_status::ready);
    EXPECT_FALSE(future.get());
    // Every stage had run before the handler; nothing keeps the converter alive afterwards.
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(30);
    while (!watched.expired() && std::chrono::steady_clock::now() < deadline) std::this_thread::sleep_for(std::chrono::milliseconds(10));
    // The loop polls because the promise is fulfilled inside the handler, when the converter's
    // queue may still hold a reference for the work it is finishing. A converter still alive after
    // 30 seconds points to a reference cycle.
    EXPECT_TRUE(watched.expired());
    std::promise<void> closed;
    // The samples already belong to the writer, so the file can be closed and must show all 8
    // frames although the converter is gone.
    writer->finishWritingWithCompletionHandler([&] { closed.set_value(); });
    ASSERT_EQ(closed.get_future().wait_for(std::chrono::seconds(60)), std::future_status::ready);
    EXPECT_EQ(patternFrames(writer->outputURL(), 64, 36), countingFrom(0, 8));
}

TEST_F(NonNativeVideoConversion, WithoutAnEncoderForTheCodecTheWriterRefusesToStart) {
    const auto source = writeMovie("source.mov", 2);
    auto writer = makeWriter("out.mov");
    auto options = optionsWithSize(64, 36);
    // A code with no encoder behind it. The converter is still created, but without a compression
    // session, so the problem comes to light when the writer is started.
    options->videoConversionOptions()->setVideoCodecCode(avm::makeFourCharCode('z', 'z', 'z', 'z'));
    auto converter = converterFor(source, writer, options);
    ASSERT_TRUE(converter);
    EXPECT_EQ(converter->compressionSession(), nullptr);
    // The pass-through input never learnt what it would get: no file that lies about it.
    EXPECT_FALSE(writer->startWriting());
    EXPECT_FALSE(std::filesystem::exists(writer->outputURL()));
    // A hint of a codec the input cannot pass, or a late one, is refused.
    auto hint = std::make_shared<avf::CMFormatDescription>();
    // Apart from the codec code, the hint describes an ordinary 64 x 36 video format, so the codec
    // is what gets it refused.
    hint->mediaType = avf::kCMMediaType_Video;
    hint->mediaSubType = avm::makeFourCharCode('z', 'z', 'z', 'z');
    hint->width = 64;
    hint->height = 36;
    EXPECT_FALSE(converter->assetWriterInput()->setSourceFormatHint(hint, kFrameDuration));
}

TEST(NonNativeTrackConverterFactories, OnlyTheVideoAndAudioConvertersGetAWriterInput) {
    conversion_tests::TempFolder folder;
    auto writer = avf::AVAssetWriter::assetWriterWithURL(folder / "none.mov", avf::AVFileTypeQuickTimeMovie);
    ASSERT_TRUE(writer.ok());
    auto pipeline = std::make_shared<avm::AVMAssetTrackIOPipeline>();
    // Called without a converter type, the factory returns null, although the writer itself is
    // valid.
    EXPECT_FALSE(AVCNonNativeMediaTrackConverter::trackConverterForAssetTrackIOPipeline(pipeline, *writer, nullptr, kFrameDuration, nullptr));
    // This factory takes no writer, so it yields a bare converter on which the defaults can be
    // read: one ready frame at most, no output size and no initial image time.
    auto plain = AVCNonNativeMediaTrackConverter::trackConverterWithAssetTrackIOPipeline<Converter>(pipeline, nullptr, kFrameDuration);
    ASSERT_TRUE(plain);
    EXPECT_EQ(plain->trackIOPipeline(), pipeline);
    EXPECT_EQ(plain->maximumNumberOfReadyFrames(), 1u);
    EXPECT_EQ(plain->outputWidth(), AVCNonNativeMediaTrackConverter::kNotSet);
    EXPECT_FALSE(plain->initialImageTime().isValid());
    EXPECT_EQ(plain->frameReadQueue().label(), "frame read queue");
    EXPECT_EQ(plain->eliminationQueue().label(), "elimination queue");
    // Started without a source, it ends at once with an error, once.
    CompletionRecorder recorder;
    plain->convertMediaTrackWithCompletionHandler(recorder.handler());
    // The second start must not produce a second call. Both starts use the same recorder, so a
    // repeated end would show up as two calls.
    plain->convertMediaTrackWithCompletionHandler(recorder.handler());
    ASSERT_TRUE(recorder.waitForCall());
    EXPECT_EQ(recorder.calls().size(), 1u);
    EXPECT_TRUE(recorder.calls().front().has_value());
}

}  // namespace
}  // namespace mediorb
