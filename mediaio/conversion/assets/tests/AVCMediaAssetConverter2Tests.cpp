// The generation-2 converter's own bookkeeping: media sources, weighted progress and the tie
// between the timecode and the video track converters.

#include <gtest/gtest.h>

#include <chrono>
#include <condition_variable>
#include <mutex>
#include <thread>
#include <vector>

#include "conversion/assets/AVCMediaAssetConverter2.hpp"
#include "conversion/converters/AVCNonNativeMediaTrackConverter.hpp"
#include "conversion/converters/AVCTimecodeMediaTrackConverter.hpp"
#include "conversion/options/AVCTimecodeTrackOverlay.hpp"
#include "mediorb/testmedia/MediaGenerator.hpp"
#include "testsupport/TemporaryFolder.hpp"

namespace mediorb {
namespace {

namespace avm = outside::QuillonAVMediaFoundation;

// Checks the converter's internal accounts without running a conversion. Generated movies and a
// wave file go into initWithMultiMediaFileAtURL, and the tests then call the bookkeeping methods
// directly with track converters they made themselves. Progress comes back through a delegate and
// may arrive on another thread, so this recorder stores reports under a lock and the tests wait
// for the number they expect before they compare values.
class ProgressRecorder : public AVCMediaConverterDelegate {
public:
    void updateCompletionPercentageForConverter(AVCMediaConverter&, float percentComplete) override {
        std::lock_guard lock(mutex_);
        reports_.push_back(percentComplete);
        changed_.notify_all();
    }
    void conversionTasksEndedForConverter(AVCMediaConverter&, const std::optional<outside::foundation::Error>&) override {}

    // Waits (by time, generously) until count reports have arrived.
    std::vector<float> waitForReports(std::size_t count) {
        std::unique_lock lock(mutex_);
        // The predicate is checked first, so reports that are already in return at once. If too
        // few arrive within 20 seconds the wait gives up and the shorter list is returned, which
        // fails the caller's size check instead of hanging the test.
        changed_.wait_for(lock, std::chrono::seconds(20), [&] { return reports_.size() >= count; });
        return reports_;
    }

private:
    std::mutex mutex_;
    std::condition_variable changed_;
    // Reports in order of arrival, guarded by mutex_. Callers of waitForReports get a copy made
    // under the lock.
    std::vector<float> reports_;
};

class AVCMediaAssetConverter2Bookkeeping : public ::testing::Test {
protected:
    testsupport::TemporaryFolder folder{"g2-bookkeeping"};

    // Takes the name from the caller so that one test can hold several movies. With sound, the
    // generator's default audio list is kept.
    std::filesystem::path movie(const std::string& name, bool withAudio) {
        testmedia::QuickTimeOptions quickTime;
        if (!withAudio) quickTime.audio.clear();
        const auto path = folder / name;
        EXPECT_TRUE(testmedia::writeQuickTimeMovie(path, quickTime).ok());
        return path;
    }
    std::filesystem::path wave(const std::string& name) {
        const auto path = folder / name;
        EXPECT_TRUE(testmedia::writeWaveFile(path, testmedia::WavOptions{}).ok());
        return path;
    }
};

TEST_F(AVCMediaAssetConverter2Bookkeeping, SourcesAreTheMainFileThenTheAdditionalAudio) {
    const auto main = movie("main.mov", false);
    const auto sound = wave("sound.wav");
    // The braces make a vector holding one path, the additional audio file.
    auto converter = AVCMediaAssetConverter2::initWithMultiMediaFileAtURL(main, std::vector{sound}, folder.path());
    ASSERT_TRUE(converter);
    ASSERT_EQ(converter->mediaSources().size(), 2u);
    ASSERT_EQ(converter->internalMediaSources().size(), 1u);
    EXPECT_EQ(converter->internalMediaSources().front()->mediaURL(), main);
    ASSERT_EQ(converter->externalMediaSource().size(), 1u);
    EXPECT_EQ(converter->externalMediaSource().front()->mediaURL(), sound);
    // The movie has no sound of its own: audio comes from the additional file only.
    EXPECT_FALSE(converter->internalAudioCanBeDecoded());
    EXPECT_TRUE(converter->externalAudioCanBeDecoded());
    // True although the movie is silent: sound from either the main file or an additional one is
    // enough.
    EXPECT_TRUE(converter->canDecodeAudio());
    EXPECT_TRUE(converter->canDecodeVideo());
    EXPECT_EQ(converter->decoderInputsForMediaFileURL(sound).size(), 1u);
    // The total must equal the sum over the two files, so no decoder input is lost or listed
    // twice.
    EXPECT_EQ(converter->allDecoderInputs().size(),
              converter->decoderInputsForMediaFileURL(main).size() + converter->decoderInputsForMediaFileURL(sound).size());
    EXPECT_EQ(converter->temporaryDirectory(), folder.path());
    // Progress is open to updates from the start; a conversion closes it when it ends.
    EXPECT_TRUE(converter->progressMayBeUpdated());
    EXPECT_EQ(converter->audioTaskQueue()->label(), "audio task queue");
    EXPECT_EQ(converter->completionPercentageQueue()->label(), "percent complete queue");
}

TEST_F(AVCMediaAssetConverter2Bookkeeping, OnlyTheRegisteredVideoTrackCountsForProgress) {
    auto converter = AVCMediaAssetConverter2::initWithMultiMediaFileAtURL(movie("p.mov", true), std::nullopt, folder.path());
    auto recorder = std::make_shared<ProgressRecorder>();
    converter->setDelegate(recorder);
    auto videoTrack = std::make_shared<AVCMediaTrackConverter>();
    auto audioTrack = std::make_shared<AVCMediaTrackConverter>();
    converter->addTrackConverter(videoTrack);
    converter->addTrackConverter(audioTrack);
    // Full weight goes to the video track. The audio track was added above but gets no weight, so
    // it may trigger a report without affecting its value.
    converter->registerTrackConverterForProgress(1.0f, videoTrack);
    videoTrack->setPercentComplete(0.5f);
    audioTrack->setPercentComplete(0.9f);
    // The report comes from the audio track at 0.9, yet the total is 1.0 times the video track's
    // 0.5, which is 0.5. The video track's own figure therefore has to be set before this call.
    converter->updateCompletionPercentageForConverter(*audioTrack, 0.9f);
    const auto reports = recorder->waitForReports(1);
    ASSERT_EQ(reports.size(), 1u);
    EXPECT_FLOAT_EQ(reports[0], 0.5f);
    EXPECT_FLOAT_EQ(converter->percentComplete(), 0.5f);
}

TEST_F(AVCMediaAssetConverter2Bookkeeping, WithoutARegisteredTrackEveryReportIsZeroAndLateReportsChangeNothing) {
    auto converter = AVCMediaAssetConverter2::initWithMultiMediaFileAtURL(movie("q.mov", true), std::nullopt, folder.path());
    auto recorder = std::make_shared<ProgressRecorder>();
    converter->setDelegate(recorder);
    auto audioTrack = std::make_shared<AVCMediaTrackConverter>();
    audioTrack->setPercentComplete(0.7f);
    // With nothing registered there is no weight to add up, so 0.7 from this track still gives 0.
    // The second identical call must be delivered too, which shows that an unchanged figure is not
    // swallowed.
    converter->updateCompletionPercentageForConverter(*audioTrack, 0.7f);
    converter->updateCompletionPercentageForConverter(*audioTrack, 0.7f);
    const auto reports = recorder->waitForReports(2);
    ASSERT_EQ(reports.size(), 2u);
    EXPECT_FLOAT_EQ(reports[0], 0.0f);
    EXPECT_FLOAT_EQ(reports[1], 0.0f);

    converter->setProgressMayBeUpdated(false);
    converter->updateCompletionPercentageForConverter(*audioTrack, 0.7f);
    // Running an empty block on the queue lets work already waiting there finish first. Without it
    // a wrongly accepted report could arrive after the count below was taken.
    converter->completionPercentageQueue()->sync([] {});
    EXPECT_EQ(recorder->waitForReports(2).size(), 2u);
}

TEST_F(AVCMediaAssetConverter2Bookkeeping, TimecodeConverterGetsTheDurationAndFollowsTheVideoConverter) {
    auto converter = AVCMediaAssetConverter2::initWithMultiMediaFileAtURL(movie("t.mov", false), std::nullopt, folder.path());
    auto options = std::make_shared<AVCMediaConversionOptions>();
    auto video = AVCVideoConversionOptions::videoConversionOptions();
    auto overlays = std::make_shared<AVCVideoOverlayOptions>();
    // A default overlay will do, because its presence alone is what switches the tie on.
    overlays->setAvTimecodeTrackOverlay(std::make_shared<AVCTimecodeTrackOverlay>());
    video->setOverlayOptions(overlays);
    options->setVideoConversionOptions(video);
    converter->setConversionOptions(options);

    auto pipeline = std::make_shared<avm::AVMAssetTrackIOPipeline>();
    // The pipeline needs a track of video type, since that makes hasVideo true for the converter
    // built on it. The timecode converter is tied to a converter with video, so the assertion
    // below guards the rest of the test.
    pipeline->setAssetTrack(std::make_shared<avm::AVMAssetTrack>(avm::kAVMMediaTypeVideo, 1, avm::AVMTimeRange{}));
    auto videoTrack = AVCNonNativeMediaTrackConverter::trackConverterWithAssetTrackIOPipeline(pipeline, nullptr,
                                                                                             avm::AVMTimeMake(1, 25));
    ASSERT_TRUE(videoTrack->hasVideo());
    auto timecodeTrack = std::make_shared<AVCTimecodeMediaTrackConverter>();
    converter->addTrackConverter(videoTrack);
    converter->addTrackConverter(timecodeTrack);

    // 120 units of 1/25 second are 4.8 seconds. The timecode converter has to receive the value as
    // given, and the video converter has to name it as its delegate.
    converter->configureTimecodeTrackOverlayWithLongestNonVideoTrackDuration(avm::AVMTimeMake(120, 25));
    EXPECT_EQ(timecodeTrack->longestNonVideoTrackDuration().value, 120);
    EXPECT_EQ(videoTrack->trackDelegate(), timecodeTrack);

    // Without a timecode-track overlay nothing is tied.
    auto plain = AVCMediaAssetConverter2::initWithMultiMediaFileAtURL(movie("u.mov", false), std::nullopt, folder.path());
    plain->setConversionOptions(std::make_shared<AVCMediaConversionOptions>());
    // Built from the same pipeline and given the same duration as before, so the missing overlay
    // is the one difference that can explain the null delegate.
    auto otherVideo = AVCNonNativeMediaTrackConverter::trackConverterWithAssetTrackIOPipeline(pipeline, nullptr,
                                                                                             avm::AVMTimeMake(1, 25));
    auto otherTimecode = std::make_shared<AVCTimecodeMediaTrackConverter>();
    plain->addTrackConverter(otherVideo);
    plain->addTrackConverter(otherTimecode);
    plain->configureTimecodeTrackOverlayWithLongestNonVideoTrackDuration(avm::AVMTimeMake(120, 25));
    EXPECT_EQ(otherVideo->trackDelegate(), nullptr);
}

// A null input must be answered with false for both sides. The flag is read right after the call,
// so an answer that came later would fail, as would a handler that was dropped without being
// called.
TEST(AVCMediaAssetConverter2Capabilities, AnalyzeAnswersAtOnceAndNoInputIsPlayableByNone) {
    bool called = false;
    AVCMediaAssetConverter2::analyzeDecoderForAppleAndFFmpegDecodingCapabilities(nullptr, [&](bool av, bool ff) {
        called = true;
        EXPECT_FALSE(av);
        EXPECT_FALSE(ff);
    });
    EXPECT_TRUE(called);
}

}  // namespace
}  // namespace mediorb
