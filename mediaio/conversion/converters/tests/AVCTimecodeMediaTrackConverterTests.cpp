/*
 * Checks that a timecode track gets its samples from the frames reported by a video converter,
 * with the right count, text and binary value. One test runs a real video conversion with the
 * timecode converter as its track delegate; the fixture tests play the video converter's part and
 * send the same messages by hand. In both, the converter is started first, then hears of each
 * written frame and finally of the end, which lets it finish its track. The writer must be closed
 * before the file is probed. Results are then compared twice: through the texts the converter
 * recorded and through what ffprobe reads back.
 */
#include "conversion/converters/AVCTimecodeMediaTrackConverter.hpp"

#include <gtest/gtest.h>

#include "TrackConverterRecorders.hpp"
#include "conversion/converters/AVCNativeAVMediaTrackConverter.hpp"
#include "conversion/transcode/tests/ConversionTestTools.hpp"
#include "mediorb/testmedia/MediaGenerator.hpp"
#include "outside/QuillonAVMediaFoundation/AVMFrameRate.hpp"

namespace mediorb {
namespace {

namespace avf = outside::AVFoundation;
namespace avm = outside::QuillonAVMediaFoundation;
using track_fixtures::CompletionRecorder;

// Builds options whose overlay asks for a timecode track with the given start. The same rate is
// used for timecode and video; framesPerValue says how many video frames share one timecode
// sample.
AVCMediaConversionOptionsPtr timecodeOptions(std::uint64_t rate, avm::AVMBCDTimecode start, std::uint64_t framesPerValue) {
    auto overlay = std::make_shared<AVCTimecodeTrackOverlay>();
    overlay->setTimecodeFrameRate(rate);
    overlay->setVideoFrameRate(rate);
    overlay->setBcdStartTimecode(start);
    overlay->setFramesPerTimecodeValue(framesPerValue);
    auto overlays = std::make_shared<AVCVideoOverlayOptions>();
    overlays->setAvTimecodeTrackOverlay(overlay);
    auto video = AVCVideoConversionOptions::videoConversionOptions();
    video->setDesiredWidth(128);
    video->setOverlayOptions(overlays);
    auto options = std::make_shared<AVCMediaConversionOptions>();
    options->setVideoConversionOptions(video);
    return options;
}

// What ffprobe finds of the file's timecode track: its sample count and start timecode.
struct ProbedTimecode {
    // Stays at -1 when no timecode track could be read, which keeps that case apart from a track
    // with zero samples.
    int samples = -1;
    std::string startTimecode;
};
// Each failure on the way, from a program that does not run to a track of another kind, returns
// the default values, so the caller's comparison fails instead of the test crashing.
ProbedTimecode probeTimecode(const std::filesystem::path& file) {
    ProbedTimecode probed;
    // Looks at the first data stream and has ffprobe read through the packets to count them, so
    // the number comes from the samples found and not from a header. The file: prefix keeps a
    // colon in the path from being taken for a protocol.
    auto output = conversion_tests::runProgram({"ffprobe", "-v", "error", "-count_packets", "-select_streams", "d:0",
                                                "-show_entries", "stream=codec_tag_string,nb_read_packets:stream_tags=timecode",
                                                "-of", "json", "file:" + file.string()});
    if (!output) return probed;
    // Parsing without exceptions: bad output gives a discarded value, which the next line checks
    // for.
    auto json = nlohmann::json::parse(output->begin(), output->end(), nullptr, false);
    if (json.is_discarded() || json.value("streams", nlohmann::json::array()).empty()) return probed;
    const auto& stream = json["streams"][0];
    if (stream.value("codec_tag_string", "") != "tmcd") return probed;
    // ffprobe writes this count as a string in its JSON, hence the conversion to a number.
    probed.samples = std::stoi(stream.value("nb_read_packets", "-1"));
    probed.startTimecode = stream.value("tags", nlohmann::json::object()).value("timecode", "");
    return probed;
}

// Turns the writer's asynchronous finish into a blocking call. Returns true when the handler ran
// within 60 seconds and the writer reports completion, so a writer that ended in failure gives
// false.
bool finishWriter(avf::AVAssetWriter& writer) {
    std::mutex mutex;
    std::condition_variable done;
    bool finished = false;
    writer.finishWritingWithCompletionHandler([&] {
        // The lock is held through the notification, so the waiting thread cannot return and
        // destroy the condition variable while it is still being used here.
        std::lock_guard lock(mutex);
        finished = true;
        done.notify_all();
    });
    std::unique_lock lock(mutex);
    // The predicate covers a handler that ran before the wait began, as well as wake-ups without a
    // cause.
    return done.wait_for(lock, std::chrono::seconds(60), [&] { return finished; }) &&
           writer.status() == avf::AVAssetWriterStatus::Completed;
}

// A ProRes movie converted by the native video converter, followed by a timecode track.
TEST(AVCTimecodeMediaTrackConverter, FollowsTheVideoConverterFrameByFrame) {
    conversion_tests::TempFolder folder;
    const auto source = folder / "source.mov";
    testmedia::QuickTimeOptions movie;
    movie.video.width = 128;
    movie.video.height = 72;
    // At 25 frames a second, 50 frames make two seconds. The last one is 49 frames after the
    // start, one second and 24 frames, which gives the 01:00:01:24 expected below.
    movie.video.frameCount = 50;
    movie.audio.clear();
    ASSERT_TRUE(testmedia::writeQuickTimeMovie(source, movie).ok());

    const auto options = timecodeOptions(avm::kAVMFrameRate25, avm::AVMTimeCode::bcdTimecodeFromHours(1, 0, 0, 0), 1);
    auto asset = avf::AVAsset::assetWithURL(source);
    ASSERT_NE(asset, nullptr);
    auto reader = avf::AVAssetReader::assetReaderWithAsset(asset);
    auto writer = avf::AVAssetWriter::assetWriterWithURL(folder / "out.mov", avf::AVFileTypeQuickTimeMovie);
    ASSERT_TRUE(reader.ok() && writer.ok());
    avm::AVMOptions readerSettings;
    // The reader delivers uncompressed 2vuy pictures and the writer encodes them again as ProRes,
    // so the frames really pass through the video converter.
    readerSettings.set(avf::kCVPixelBufferPixelFormatTypeKey, static_cast<std::uint64_t>(avm::kAVMPixelFormat2vuy));
    avm::AVMOptions writerSettings;
    writerSettings.set(avf::AVVideoCodecKey, std::string(avf::AVVideoCodecAppleProRes422));
    writerSettings.set(avf::AVVideoWidthKey, std::int64_t{128});
    writerSettings.set(avf::AVVideoHeightKey, std::int64_t{72});
    auto video = AVCNativeAVMediaTrackConverter::trackConverterForAVAssetTrack(
        asset->tracksWithMediaType(avf::AVMediaTypeVideo).front(), *reader, readerSettings, *writer, writerSettings, nullptr, options);
    ASSERT_NE(video->assetWriterInput(), nullptr);
    // Handing over the video track's input links the two tracks in the file, which the association
    // count below confirms.
    auto timecode = AVCTimecodeMediaTrackConverter::trackConverterWithMediaConversionOptions(options, video->assetWriterInput(),
                                                                                            *writer, nullptr);
    ASSERT_NE(timecode->assetWriterInput(), nullptr);
    EXPECT_EQ(video->assetWriterInput()->trackAssociations().size(), 1u);
    // This connection drives the timecode track: the video converter reports each written frame
    // and the end to its delegate. It has to be made before the conversion starts, or the first
    // frames would go uncounted.
    video->setTrackDelegate(timecode);

    // Reader and writer must both be running before the converters start to pull and append
    // samples.
    ASSERT_TRUE((*reader)->startReading());
    ASSERT_TRUE((*writer)->startWriting());
    CompletionRecorder videoDone, timecodeDone;
    video->convertMediaTrackWithCompletionHandler(videoDone.handler());
    timecode->convertMediaTrackWithCompletionHandler(timecodeDone.handler());
    // The video track is waited for first because the timecode track cannot end until it has heard
    // of the video's end.
    ASSERT_TRUE(videoDone.waitForCall());
    ASSERT_TRUE(timecodeDone.waitForCall());
    EXPECT_FALSE(videoDone.calls()[0].has_value());
    ASSERT_EQ(timecodeDone.calls().size(), 1u);
    EXPECT_FALSE(timecodeDone.calls()[0].has_value()) << timecodeDone.calls()[0]->message();
    // Finished only after both tracks have ended, since a writer takes no more samples once it is
    // closing.
    ASSERT_TRUE(finishWriter(**writer));

    const auto texts = timecode->textualRepsOfAppendedSampleBuffers();
    ASSERT_EQ(texts.size(), 50u);
    EXPECT_EQ(texts.front(), "01:00:00:00");
    EXPECT_EQ(texts.back(), "01:00:01:24");
    const auto probed = probeTimecode(folder / "out.mov");
    EXPECT_EQ(probed.samples, 50);
    EXPECT_EQ(probed.startTimecode, "01:00:00:00");
}

// The timecode converter alone, fed the video converter's messages from here.
class TimecodeTrackConversion : public ::testing::Test {
protected:
    // What one conversion left behind, seen from the converter and from the file. An empty error
    // means that the track ended normally.
    struct Result {
        std::optional<outside::foundation::Error> error;
        std::vector<std::string> texts;
        std::vector<avf::CMSampleBufferRef> samples;
        ProbedTimecode probed;
    };

    // Reports the frames, then the end (with the last frame's range when there are
    // frames), and waits for the timecode track to end.
    Result convert(const AVCMediaConversionOptionsPtr& options, int videoFrames, avm::AVMTime frameDuration,
                   avm::AVMTime longestOtherTrack = avm::kAVMTimeInvalid) {
        Result result;
        // The counter gives each conversion of a test its own file, so no run writes over or
        // probes the output of another.
        const auto file = folder_ / ("tc-" + std::to_string(files_++) + ".mov");
        auto writer = avf::AVAssetWriter::assetWriterWithURL(file, avf::AVFileTypeQuickTimeMovie);
        EXPECT_TRUE(writer.ok());
        if (!writer.ok()) return result;
        // There is no video track in this file, so no input is given to link the timecode track
        // to.
        auto converter = AVCTimecodeMediaTrackConverter::trackConverterWithMediaConversionOptions(options, nullptr, *writer, nullptr);
        EXPECT_NE(converter->assetWriterInput(), nullptr);
        // Set before the start. An invalid time means that there is no other track to cover, and
        // the timecode then stops with the video.
        converter->setLongestNonVideoTrackDuration(longestOtherTrack);
        EXPECT_TRUE((*writer)->startWriting());
        CompletionRecorder done;
        converter->convertMediaTrackWithCompletionHandler(done.handler());
        for (int i = 0; i < videoFrames; ++i) converter->frameWasWrittenToTheOutputStream();
        // The last frame starts at (frames - 1) x duration. For 50 frames of 1/25 s that is 49/25
        // s, and adding its length gives a video end of 2 s, from which the converter can tell how
        // much longer another track runs. Without frames there is no such range, so the plain end
        // message is sent.
        if (videoFrames > 0)
            converter->conversionTasksHaveEndedWithFinalWriteTimeRange(avm::AVMMediaTimeRangeMake(
                avm::AVMTimeMake(static_cast<std::int64_t>(videoFrames - 1) * frameDuration.value, frameDuration.timescale),
                frameDuration));
        else
            converter->conversionTasksHaveEnded();
        EXPECT_TRUE(done.waitForCall());
        if (!done.calls().empty()) result.error = done.calls()[0];
        // The file has to be closed before it is probed below.
        EXPECT_TRUE(finishWriter(**writer));
        result.texts = converter->textualRepsOfAppendedSampleBuffers();
        result.probed = probeTimecode(file);
        timecodeFrameDuration_ = converter->timecodeFrameDuration();
        return result;
    }

    conversion_tests::TempFolder folder_;
    int files_ = 0;
    // Copied from the converter after each run, because the converter itself does not outlive
    // convert.
    avm::AVMTime timecodeFrameDuration_ = avm::kAVMTimeInvalid;
};

TEST_F(TimecodeTrackConversion, SamplesFollowTheFramesPerValueAndCoverLongerTracks) {
    const auto hour = avm::AVMTimeCode::bcdTimecodeFromHours(1, 0, 0, 0);
    const auto frame25 = avm::AVMTimeMake(1, 25);
    const auto frame50 = avm::AVMTimeMake(1, 50);
    struct Case {
        const char* name;
        std::uint64_t framesPerValue;
        avm::AVMTime videoFrame;
        int videoFrames;
        avm::AVMTime longestOther;
        int samples;
        const char* last;
    };
    // The sample count is the number of video frames divided by the frames per value: 50 / 1 = 50,
    // and 50 / 2 = 25. In the overtime case the other track lasts 3 s, which needs 3 x 25 = 75
    // samples, 25 more than the 50 video frames give. With no video at all nothing is written,
    // even though another track lasts 3 s.
    const Case cases[] = {
        {"one sample a frame", 1, frame25, 50, avm::kAVMTimeInvalid, 50, "01:00:01:24"},
        // 50p video under a 25 frames-a-second timecode.
        {"one sample for two frames", 2, frame50, 50, avm::kAVMTimeInvalid, 25, "01:00:00:24"},
        {"0 counts as 1", 0, frame25, 10, avm::kAVMTimeInvalid, 10, "01:00:00:09"},
        // Sound one second longer: 25 more samples repeating the last timecode.
        {"overtime", 1, frame25, 50, avm::AVMTimeMake(3, 1), 75, "01:00:01:24"},
        {"no video", 1, frame25, 0, avm::AVMTimeMake(3, 1), 0, ""},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        const auto result = convert(timecodeOptions(avm::kAVMFrameRate25, hour, c.framesPerValue), c.videoFrames, c.videoFrame, c.longestOther);
        EXPECT_FALSE(result.error.has_value());
        ASSERT_EQ(result.texts.size(), static_cast<std::size_t>(c.samples));
        // Without samples the list is empty, and reading its front or back would be undefined.
        if (c.samples == 0) continue;
        EXPECT_EQ(result.texts.front(), "01:00:00:00");
        EXPECT_EQ(result.texts.back(), c.last);
        // Index 49 is the last video frame and index 50 the first added sample. Equal texts show
        // that the timecode stands still in the overtime and does not count on.
        if (c.samples == 75) {
            EXPECT_EQ(result.texts[49], "01:00:01:24");
            EXPECT_EQ(result.texts[50], "01:00:01:24");
        }
        EXPECT_EQ(result.probed.samples, c.samples);
        EXPECT_EQ(result.probed.startTimecode, "01:00:00:00");
        // The length of a timecode value is 1/25 s in the 50p case too, where it spans two video
        // frames of 1/50 s.
        EXPECT_EQ(timecodeFrameDuration_.value, 1);
        EXPECT_EQ(timecodeFrameDuration_.timescale, 25);
    }
}

TEST_F(TimecodeTrackConversion, DropFrameStartCountsThirtyFramesAndWritesSemicolons) {
    // The semicolon before the frames is the usual mark of drop-frame counting, and the rate given
    // here is the drop-frame one as well.
    const auto start = avm::AVMTimeCode::bcdTimecodeFromTextualTimecode("01:00:00;00", avm::kAVMFrameRate29_97DF);
    ASSERT_TRUE(avm::AVMTimeCode::isValidBCDTimecode(start));
    const auto options = timecodeOptions(avm::kAVMFrameRate29_97DF, start, 1);
    auto writer = avf::AVAssetWriter::assetWriterWithURL(folder_ / "df.mov", avf::AVFileTypeQuickTimeMovie);
    ASSERT_TRUE(writer.ok());
    auto converter = AVCTimecodeMediaTrackConverter::trackConverterWithMediaConversionOptions(options, nullptr, *writer, nullptr);
    // One reported frame makes one sample available, so the sample can be pulled directly without
    // starting a conversion.
    converter->frameWasWrittenToTheOutputStream();
    const auto sample = converter->copyNextTimecodeSampleBuffer();
    ASSERT_NE(sample, nullptr);
    ASSERT_TRUE(sample->formatDescription() && sample->formatDescription()->timeCode);
    EXPECT_EQ(sample->formatDescription()->timeCode->flags & avf::kCMTimeCodeFlag_DropFrame, avf::kCMTimeCodeFlag_DropFrame);
    // The quanta is the whole number of frames counted in a second, 30, although the real rate is
    // slightly lower. Drop frame makes up the difference by skipping frame numbers, not pictures.
    EXPECT_EQ(sample->formatDescription()->timeCode->frameQuanta, 30u);
    // 01:00:00;00 in drop-frame counting: 107892 frames from midnight.
    const auto bytes = sample->dataBuffer();
    ASSERT_EQ(bytes.size(), 4u);
    // The sample holds the frame number as four bytes, highest first. An hour at 30 frames is
    // 108000; drop frame skips two numbers in each minute except every tenth, 54 x 2 = 108, which
    // leaves 107892.
    EXPECT_EQ((bytes[0] << 24) | (bytes[1] << 16) | (bytes[2] << 8) | bytes[3], 107892);
    // Pulling a sample already records its text, although this one was not appended to the writer.
    ASSERT_EQ(converter->textualRepsOfAppendedSampleBuffers().size(), 1u);
    EXPECT_EQ(converter->textualRepsOfAppendedSampleBuffers()[0], "01:00:00;00");

    // Written to a file, the track still counts drop frame.
    const auto result = convert(options, 3, avm::AVMTimeMake(1001, 30000));
    EXPECT_FALSE(result.error.has_value());
    ASSERT_EQ(result.texts.size(), 3u);
    EXPECT_EQ(result.texts.back(), "01:00:00;02");
    EXPECT_EQ(result.probed.samples, 3);
    EXPECT_EQ(result.probed.startTimecode, "01:00:00;00");
}

// The fractional rates go up to the next whole number, 29.97 to 30 and 23.976 to 24, while whole
// rates stay as they are. An unknown rate gives 0, so a caller has to rule that out before
// dividing by it.
TEST(AVCTimecodeMediaTrackConverterQuanta, RatesRoundToWholeFrames) {
    EXPECT_EQ(AVCTimecodeMediaTrackConverter::frameQuantaForFrameRate(avm::kAVMFrameRate29_97), 30u);
    EXPECT_EQ(AVCTimecodeMediaTrackConverter::frameQuantaForFrameRate(avm::kAVMFrameRate30), 30u);
    EXPECT_EQ(AVCTimecodeMediaTrackConverter::frameQuantaForFrameRate(avm::kAVMFrameRate25), 25u);
    EXPECT_EQ(AVCTimecodeMediaTrackConverter::frameQuantaForFrameRate(avm::kAVMFrameRate23_976), 24u);
    EXPECT_EQ(AVCTimecodeMediaTrackConverter::frameQuantaForFrameRate(avm::kAVMFrameRateUnknown), 0u);
}

// Without a timecode-track overlay there is nothing to write: the start says so.
TEST(AVCTimecodeMediaTrackConverterSetUp, WithoutOverlayTheTrackEndsWithAnError) {
    conversion_tests::TempFolder folder;
    auto writer = avf::AVAssetWriter::assetWriterWithURL(folder / "none.mov", avf::AVFileTypeQuickTimeMovie);
    ASSERT_TRUE(writer.ok());
    auto options = std::make_shared<AVCMediaConversionOptions>();
    auto converter = AVCTimecodeMediaTrackConverter::trackConverterWithMediaConversionOptions(options, nullptr, *writer, nullptr);
    // With no overlay in the options the converter is still created, but without a writer input.
    // The start must then report an error through the handler, so that a caller waiting for this
    // track is not left hanging.
    EXPECT_EQ(converter->assetWriterInput(), nullptr);
    CompletionRecorder done;
    converter->convertMediaTrackWithCompletionHandler(done.handler());
    ASSERT_TRUE(done.waitForCall());
    EXPECT_TRUE(done.calls()[0].has_value());
}

}  // namespace
}  // namespace mediorb
