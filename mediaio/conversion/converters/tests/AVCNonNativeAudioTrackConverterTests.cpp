// The non-native audio track converter: the decoded samples of a WAV file read through the
// FFmpeg toolbox's track pipeline are written as linear PCM, every sample accounted for.

#include "conversion/converters/AVCNonNativeAudioTrackConverter.hpp"
#include "conversion/converters/tests/NonNativeConversionFixture.hpp"

namespace mediorb {
namespace {

using namespace nonnative_fixtures;
using Converter = AVCNonNativeAudioTrackConverter;

// Adds a sound source and a look at the written sound stream to the shared fixture, which supplies
// the pipeline, the writer and the run.
class NonNativeAudioConversion : public NonNativeConversion {
protected:
    std::filesystem::path writeWave(std::int64_t samples) {
        testmedia::WavOptions wav;
        wav.audio.sampleRate = 48000;
        wav.audio.channels = 2;
        wav.audio.bitDepth = 24;
        wav.audio.sampleCount = samples;
        const auto path = folder_ / "source.wav";
        // EXPECT and not ASSERT, because a fatal assertion can only stand in a function that
        // returns void.
        EXPECT_TRUE(testmedia::writeWaveFile(path, wav).ok());
        return path;
    }
    static nlohmann::json audioStream(const std::filesystem::path& path) {
        auto probe = testsupport::ffprobeJson(path, {"-select_streams", "a:0", "-show_streams"});
        // An empty object stands for any failure, so value() in the tests yields its default and
        // the comparison fails without an exception.
        if (!probe || !probe->contains("streams") || probe->at("streams").empty()) return nlohmann::json::object();
        return probe->at("streams")[0];
    }
};

TEST_F(NonNativeAudioConversion, EverySampleIsWrittenAtTheOutputRate) {
    constexpr std::int64_t kSamples = 24000;
    const auto source = writeWave(kSamples);
    // Confirms the source first. The stream's time base is one sample, so duration_ts is the
    // number of samples: 24000, half a second at 48 kHz.
    ASSERT_EQ(audioStream(source).value("duration_ts", 0), kSamples);
    struct Case {
        double sampleRate;  // the audio options' converted rate; 0: the source's own
        int outputRate;
        std::int64_t samples;
        std::int64_t tolerance;  // a resampler keeps back a few samples of its filter
    };
    // At the source's own rate nothing may be lost, so the tolerance is 0. At 44.1 kHz half a
    // second gives 24000 * 44100 / 48000 = 22050 samples.
    const std::vector<Case> cases{{0.0, 48000, kSamples, 0}, {44100.0, 44100, 22050, 64}};
    for (const auto& c : cases) {
        SCOPED_TRACE(c.outputRate);
        // A new recorder for each case, or the second would still see the range reported in the
        // first.
        trackDelegate_ = std::make_shared<RecordingTrackDelegate>();
        auto pipeline = pipelineFor(source, avm::kAVMMediaTypeAudio);
        ASSERT_TRUE(pipeline);
        // The rate is part of the name, so the two cases write to different files.
        auto writer = makeWriter("out-" + std::to_string(c.outputRate) + ".mov");
        auto options = optionsWithSize(64, 36);
        auto audio = AVCAudioConversionOptions::audioConversionOptions();
        if (c.sampleRate != 0.0) audio->setConvertedSampleRate(static_cast<std::uint64_t>(c.sampleRate));
        options->setAudioConversionOptions(audio);
        auto made = AVCNonNativeMediaTrackConverter::trackConverterForAssetTrackIOPipeline<Converter>(
            pipeline, writer, options, avm::AVMTimeMake(1, 48000), nullptr);
        ASSERT_TRUE(made);
        // The source holds sound only, so the converter must not claim a picture track.
        EXPECT_FALSE(made->hasVideo());
        EXPECT_EQ(made->outputAudioFormat(), avf::kAudioFormatLinearPCM);
        const auto written = run(writer, made);
        ASSERT_TRUE(written.ended);
        EXPECT_FALSE(written.error) << written.error->message();
        const auto stream = audioStream(writer->outputURL());
        EXPECT_EQ(stream.value("codec_name", ""), "pcm_f32le");
        EXPECT_EQ(stream.value("channels", 0), 2);
        EXPECT_EQ(stream.value("sample_rate", ""), std::to_string(c.outputRate));
        EXPECT_NEAR(static_cast<double>(stream.value("duration_ts", std::int64_t{0})), static_cast<double>(c.samples),
                    static_cast<double>(c.tolerance));
        // Both counters are in source samples, taken before resampling: they read 24000 even when
        // about 22050 reach the file.
        EXPECT_EQ(made->samplesWritten(), static_cast<std::uint64_t>(kSamples));
        EXPECT_EQ(made->totalFramesConverted(), static_cast<std::uint64_t>(kSamples));
        EXPECT_EQ(trackDelegate_->ranges().size(), 1u);
    }
}

TEST_F(NonNativeAudioConversion, TheOneStepVariantWritesNothing) {
    auto converter = std::make_shared<Converter>();
    // Called with nothing to append and no track set up, it has to come back with an invalid
    // result and no crash.
    EXPECT_FALSE(converter->appendMediaFramesToTheWriterInput({}).isValid());
    // No pipeline was given, so there is no rate to report and zero stands for unknown.
    EXPECT_DOUBLE_EQ(converter->sampleRate(), 0.0);
}

}  // namespace
}  // namespace mediorb
