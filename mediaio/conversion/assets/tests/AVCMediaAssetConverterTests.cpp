/*
 * Runs AVCMediaAssetConverter from both of its entrances. The file factory gets real generated
 * sources and is judged by the road it picks, the inputs it opens and the sound it decodes. The
 * plain constructor gets paths that are never written, so those tests see only stored state and
 * progress handling. Progress updates go through the converter's percentage queue to a recording
 * delegate, so a test has to let that queue run before it looks at what was reported.
 */
#include <filesystem>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include <gtest/gtest.h>

#include "conversion/assets/tests/AssetConverterFixture.hpp"

namespace mediorb {
namespace {

using namespace asset_fixtures;

// --- The file factory, the daemon's probe ---

TEST_F(AssetConverter, FactoryTakesTheNativeRoadForMoviesTheReaderReadsAndTheFFmpegRoadOtherwise) {
    // The same factory call gets four paths: a native movie, a file only FFmpeg reads, a text file
    // and a missing one. The last two must give null, not a half-made converter.
    const URL movie = writeMovie("native.mov");
    const URL nut = writeNut("ffmpeg.nut");
    const URL text = folder_.write("notes.txt", "not a movie at all");

    auto native = AVCMediaAssetConverter::mediaAssetConverterForMultiMediaFileAtURL(movie, std::nullopt, temporary_);
    ASSERT_NE(native, nullptr);
    EXPECT_TRUE(native->avFoundationCanHandleNativley());
    EXPECT_NE(native->inputAsset(), nullptr);
    EXPECT_EQ(native->nonNativeMediaFileAsset(), nullptr);
    // The PCM sound of this movie needs no decoding to a separate file, while the NUT file below
    // does need it.
    EXPECT_FALSE(native->intermediateAudioRequired());
    ASSERT_TRUE(native->decoderInputs().has_value());
    EXPECT_FALSE(native->decoderInputs()->empty());

    auto ffmpeg = AVCMediaAssetConverter::mediaAssetConverterForMultiMediaFileAtURL(nut, std::nullopt, temporary_);
    ASSERT_NE(ffmpeg, nullptr);
    EXPECT_FALSE(ffmpeg->avFoundationCanHandleNativley());
    EXPECT_NE(ffmpeg->nonNativeMediaFileAsset(), nullptr);
    EXPECT_TRUE(ffmpeg->intermediateAudioRequired());

    EXPECT_EQ(AVCMediaAssetConverter::mediaAssetConverterForMultiMediaFileAtURL(text, std::nullopt, temporary_), nullptr);
    EXPECT_EQ(AVCMediaAssetConverter::mediaAssetConverterForMultiMediaFileAtURL(folder_ / "missing.mov", std::nullopt, temporary_),
              nullptr);
}

TEST_F(AssetConverter, IMA4SoundIsDecodedToItsOwn16BitWaveFileAndAddedAfterTheGivenAudio) {
    // Sound-only QuickTime movies of IMA ADPCM, made from a generated WAVE file by the ffmpeg
    // tool.
    const URL wave = writeWave("tone.wav", 2, 48000);
    std::vector<URL> movies;
    for (const char* name : {"first-ima4.mov", "second-ima4.mov"}) {
        const URL movie = folder_ / name;
        // The "file:" prefix makes ffmpeg take the path literally even if it holds a colon, and
        // -nostdin keeps it from reading the test runner's input.
        const auto made = testsupport::runTool(
            {"ffmpeg", "-v", "error", "-nostdin", "-i", "file:" + wave.string(), "-c:a", "adpcm_ima_qt", "file:" + movie.string()});
        ASSERT_TRUE(made.succeeded()) << made.describe();
        movies.push_back(movie);
    }
    // This file is never created. The converter only has to carry its path through.
    const URL given = folder_ / "given.wav";
    std::vector<URL> written;
    for (const auto& movie : movies) {
        auto converter = AVCMediaAssetConverter::mediaAssetConverterForMultiMediaFileAtURL(movie, std::vector<URL>{given}, temporary_);
        ASSERT_NE(converter, nullptr);
        // The two answers are independent: the movie is read natively, yet its IMA4 sound still
        // has to be decoded to a file.
        EXPECT_TRUE(converter->intermediateAudioRequired());
        EXPECT_TRUE(converter->avFoundationCanHandleNativley());
        const auto audio = converter->externalAudioURLs();
        ASSERT_EQ(audio.size(), 2u);
        // Order matters here: the given file stays at index 0 and the decoded one follows at index
        // 1.
        EXPECT_EQ(audio[0], given);
        EXPECT_EQ(audio[1].parent_path(), temporary_ / "addAudioOut");
        written.push_back(audio[1]);
        auto probed = testsupport::ffprobeJson(audio[1], {"-show_streams"});
        ASSERT_TRUE(probed.has_value());
        ASSERT_FALSE(probed->at("streams").empty());
        EXPECT_EQ(probed->at("streams")[0].value("codec_name", ""), "pcm_s16le");
        EXPECT_EQ(probed->at("streams")[0].value("channels", 0), 2);
    }
    // Two probes sharing a temporary folder never write into each other's file.
    EXPECT_EQ(written[0], temporary_ / "addAudioOut" / "AudioOut.wav");
    // Both converters get the same temporary folder, so the second has to pick another name than
    // AudioOut.wav.
    EXPECT_NE(written[0], written[1]);
}

TEST_F(AssetConverter, PlainConstructorKeepsTheGivenAudioFilesInOrderAndStartsIdle) {
    // The names are deliberately out of alphabetical order, so a converter that sorted them would
    // fail.
    const std::vector<URL> audio{folder_ / "b.wav", folder_ / "a.wav"};
    auto converter = AVCMediaAssetConverter::converterForMultiMediaFileAtURL(folder_ / "x.mov", audio, temporary_);
    ASSERT_NE(converter, nullptr);
    EXPECT_EQ(converter->externalAudioURLs(), audio);
    // The factory fills the decoder inputs, as the first test shows; the plain constructor leaves
    // them unset, which differs from an empty list.
    EXPECT_FALSE(converter->decoderInputs().has_value());
    EXPECT_EQ(converter->conversionQueue().label(), "conversionQueue");
    EXPECT_EQ(converter->audioMergeQueue().label(), "audioMergeQueue");
    EXPECT_EQ(converter->percentageUpdateQueue().label(), "percentage queue");
    EXPECT_TRUE(converter->progressMayBeUpdated());
    // No explicit range is expressed as an invalid range.
    EXPECT_FALSE(avm::AVMTimeRangeIsValid(converter->explicitVideoTimeRange()));
    EXPECT_TRUE(converter->trackWeightedPercentageRegistry().empty());
    EXPECT_TRUE(AVCMediaAssetConverter::converterForMultiMediaFileAtURL(folder_ / "x.mov", std::vector<URL>{}, temporary_)
                    ->externalAudioURLs()
                    .empty());
}

TEST_F(AssetConverter, ProgressFollowsThePrimaryConverterOnlyWhileItMayBeUpdated) {
    auto converter = AVCMediaAssetConverter::converterForMultiMediaFileAtURL(folder_ / "x.mov", std::nullopt, temporary_);
    auto delegate = std::make_shared<RecordingDelegate>();
    converter->setDelegate(delegate);
    // Polls until the delegate holds the wanted number of reports or 30 seconds pass. Running out
    // of time is not a failure here, so each caller asserts the count afterwards. The empty sync
    // block then lets updates queued earlier finish, so that percentComplete can be read after it.
    auto wait = [&](std::size_t count) {
        const auto until = std::chrono::steady_clock::now() + std::chrono::seconds(30);
        while (delegate->reported().size() < count && std::chrono::steady_clock::now() < until)
            std::this_thread::sleep_for(std::chrono::milliseconds(5));
        converter->percentageUpdateQueue().sync([] {});
    };
    // An empty registry sums to nothing.
    converter->updateCompletionPercentageForConverter(*converter, 0.7f);
    wait(1);
    // The 0.7 passed in is not what gets reported: the total is taken from the registry, which is
    // still empty, and so is 0.
    ASSERT_EQ(delegate->reported().size(), 1u);
    EXPECT_EQ(delegate->reported().back(), 0.0f);

    auto primary = std::make_shared<AVCUniversalMediaConverter>();
    primary->setPercentComplete(0.5f);
    // One entry of weight 1.0 at 0.5 complete gives 1.0 × 0.5 = 0.5, the value expected below.
    converter->setTrackWeightedPercentageRegistry({{1.0f, primary}});
    converter->updateCompletionPercentageForConverter(*primary, 0.5f);
    wait(2);
    ASSERT_EQ(delegate->reported().size(), 2u);
    EXPECT_FLOAT_EQ(delegate->reported().back(), 0.5f);
    EXPECT_FLOAT_EQ(converter->percentComplete(), 0.5f);

    converter->setProgressMayBeUpdated(false);
    primary->setPercentComplete(0.9f);
    converter->updateCompletionPercentageForConverter(*primary, 0.9f);
    // No third report is expected, so waiting for one would use up the whole 30 seconds. Draining
    // the queue is enough to show that the update was dropped.
    converter->percentageUpdateQueue().sync([] {});
    EXPECT_EQ(delegate->reported().size(), 2u);
    // Had the update passed the flag, this would read 0.9.
    EXPECT_FLOAT_EQ(converter->percentComplete(), 0.5f);
}

}  // namespace
}  // namespace mediorb
