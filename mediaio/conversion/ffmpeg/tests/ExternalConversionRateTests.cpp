// The FFmpeg-only conversion keeps what its source says of time: a table over the common
// picture rates (drop frame at 29.97 and 59.94), each source with a start timecode and
// stereo 48 kHz sound, converted into each kind of file and read back by ffprobe.

#include <gtest/gtest.h>

#include <string>

#include "ExternalConversionTestSupport.hpp"
#include "conversion/converters/tests/FrameRateCases.hpp"
#include "conversion/ffmpeg/AVCExternalMediaConverter.hpp"

namespace {

using namespace mediorb;
using namespace external_conversion_tests;
using outside::QuillonAVMediaFoundation::AVMOptions;

struct Output {
    const char* label;
    AVCodecID video;
    AVCodecID audio;
    const char* extension;
};

TEST(ExternalConversionRates, EachSourceRateKeepsItsFramesSoundAndStartTimecode) {
    const Output outputs[] = {{"ProRes", AV_CODEC_ID_PRORES, AV_CODEC_ID_PCM_S16LE, "mov"},
                              {"DNxHD", AV_CODEC_ID_DNXHD, AV_CODEC_ID_PCM_S24LE, "mov"},
                              {"H.264", AV_CODEC_ID_H264, AV_CODEC_ID_AAC, "mp4"}};
    ScratchFolder folder;
    for (const auto& rate : rate_cases::kRates) {
        const auto source = folder / ("rate-" + std::to_string(rate.num) + "-" + std::to_string(rate.den) + ".mov");
        ASSERT_TRUE(rate_cases::writeSource(source, rate));
        for (const auto& output : outputs) {
            SCOPED_TRACE(std::string(rate.text) + " " + output.label);
            const std::string name = "out-" + std::to_string(rate.num) + "-" + output.label;
            AVMOptions options;
            options.set(kAVCExternalConversionVideoCodecKey, static_cast<std::int64_t>(output.video));
            options.set(kAVCExternalConversionAudioCodecKey, static_cast<std::int64_t>(output.audio));
            options.set(kAVCExternalConversionOutputDirectoryKey, folder.path().string());
            options.set(kAVCExternalConversionPreferredNameKey, name);
            options.set(kAVCExternalConversionPreferredExtensionKey, std::string(output.extension));
            std::vector<std::filesystem::path> reported;
            ASSERT_TRUE(AVCExternalMediaConverter::asynchronuslyConvertMediaFile(
                source, options, nullptr, [&](const std::vector<std::filesystem::path>& files, const auto&) { reported = files; }));
            ASSERT_EQ(reported.size(), 1u);
            rate_cases::expectTimingOfSource(reported.front(), rate);
            rate_cases::expectStartTimecodeOfSource(reported.front(), rate);
            // Every sample of the source's sound, the AAC of MPEG-4 as well: its edit,
            // counted in thousandths of a second, cut up to a millisecond of the last ones.
            const auto sound = testsupport::ffprobeJson(reported.front(), {"-select_streams", "a:0", "-show_streams"});
            ASSERT_TRUE(sound && !(*sound)["streams"].empty());
            EXPECT_EQ((*sound)["streams"][0].value("time_base", ""), "1/48000");
            EXPECT_EQ((*sound)["streams"][0].value("duration_ts", std::int64_t{0}),
                      std::int64_t{48000} * rate_cases::frameCountOf(rate) * rate.den / rate.num);
        }
    }
}

}  // namespace
