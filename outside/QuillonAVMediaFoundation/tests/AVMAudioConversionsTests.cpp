// Audio conversions and the blank movie, each output checked by ffprobe and by the
// ffmpeg tool's own decoding; inputs are written by the ffmpeg tool at test time.

#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <string>
#include <vector>

#include "testsupport/TemporaryFolder.hpp"
#include "MediaToolRunner.hpp"
#include "../src/MediaFileIO.hpp"
#include "outside/Crossconst/OptionKeys.hpp"
#include "outside/QuillonAVMediaFoundation/AVMAudioConversions.hpp"
#include "outside/QuillonAVMediaFoundation/AVMPixelConverter.hpp"

namespace {

using namespace outside::QuillonAVMediaFoundation;
using avmf_tests::fileURL;

// The file decoded by the ffmpeg tool into interleaved 32-bit floats.
std::vector<float> decodedSamples(const std::filesystem::path& file) {
    const auto decoded = avmf_tests::runFFmpeg({"-i", fileURL(file), "-f", "f32le", "-c:a", "pcm_f32le", "-"});
    EXPECT_TRUE(decoded.succeeded()) << decoded.describe();
    const std::string& raw = decoded.standardOutput;
    std::vector<float> samples(raw.size() / 4);
    std::memcpy(samples.data(), raw.data(), samples.size() * 4);
    return samples;
}

double peak(const std::vector<float>& interleaved, int channels, int channel, std::size_t from = 0,
            std::size_t to = SIZE_MAX) {
    double p = 0;
    for (std::size_t i = from; i < interleaved.size() / std::size_t(channels) && i < to; ++i)
        p = std::max(p, std::fabs(double(interleaved[i * std::size_t(channels) + std::size_t(channel)])));
    return p;
}

class AVMAudioConversionsTest : public ::testing::Test {
protected:
    // A mono tone of 1 s at 0.5, a mono tone of 0.5 s at 0.25, and a stereo file
    // whose channels differ (0.5 and 0.25).
    void SetUp() override {
        struct Tone {
            const char* source;
            const char* codec;
            const char* name;
        };
        for (const Tone& tone : {Tone{"aevalsrc=0.5*sin(2*PI*440*t):s=48000:d=1", "pcm_s16le", "long.wav"},
                                 Tone{"aevalsrc=0.25*sin(2*PI*440*t):s=44100:d=0.5", "pcm_s24le", "short.wav"},
                                 Tone{"aevalsrc=0.5*sin(2*PI*440*t)|0.25*sin(2*PI*880*t):s=48000:d=1", "pcm_s24le",
                                      "stereo.wav"}}) {
            const auto made = avmf_tests::runFFmpeg(
                {"-f", "lavfi", "-i", tone.source, "-c:a", tone.codec, fileURL(folder.path() / tone.name)});
            ASSERT_TRUE(made.succeeded()) << tone.name << ": " << made.describe();
        }
        ASSERT_TRUE(std::filesystem::exists(folder.path() / "stereo.wav"));
    }
    std::string probe(const std::filesystem::path& p, const std::string& entries) {
        return avmf_tests::probeStream(p, entries);
    }
    testsupport::TemporaryFolder folder;
};

TEST_F(AVMAudioConversionsTest, WritesSilenceOfTheRangeAndNeverReplacesAFile) {
    const auto range = AVMMediaTimeRangeMake(AVMTimeMake(0, 30000), AVMTimeMake(75000, 30000));  // 2.5 s
    auto written = AVMAudioConversions::writeBlankLPCMAudioFileToURL(folder.path() / "audio.wav", range, 48000, 2, 24);
    ASSERT_TRUE(written) << written.error().message();
    EXPECT_EQ(written.value(), folder.path() / "audio.wav");
    const auto info = probe(written.value(), "codec_name,sample_rate,channels,duration_ts");
    EXPECT_NE(info.find("codec_name=pcm_s24le"), std::string::npos) << info;
    EXPECT_NE(info.find("sample_rate=48000"), std::string::npos) << info;
    EXPECT_NE(info.find("channels=2"), std::string::npos) << info;
    EXPECT_NE(info.find("duration_ts=120000"), std::string::npos) << info;
    const auto samples = decodedSamples(written.value());
    ASSERT_EQ(samples.size(), 240000u);
    EXPECT_EQ(peak(samples, 2, 0) + peak(samples, 2, 1), 0.0);

    auto second = AVMAudioConversions::writeBlankLPCMAudioFileToURL(folder.path() / "audio.wav", range, 48000, 2, 16);
    ASSERT_TRUE(second);
    EXPECT_EQ(second.value(), folder.path() / "audio-1.wav");
    EXPECT_NE(probe(folder.path() / "audio.wav", "codec_name").find("pcm_s24le"), std::string::npos);

    EXPECT_FALSE(AVMAudioConversions::writeBlankLPCMAudioFileToURL(folder.path() / "bad.wav", kAVMMediaTimeRangeInvalid,
                                                                  48000, 2, 24));
    EXPECT_FALSE(AVMAudioConversions::writeBlankLPCMAudioFileToURL(
        folder.path() / "bad.wav", AVMMediaTimeRangeMake(kAVMTimeZero, AVMTimeMake(100000, 1)), 48000, 2, 24));
    EXPECT_FALSE(AVMAudioConversions::writeBlankLPCMAudioFileToURL(folder.path() / "bad.wav", range, 48000, 0, 24));
    EXPECT_FALSE(std::filesystem::exists(folder.path() / "bad.wav"));  // nothing left behind
}

TEST_F(AVMAudioConversionsTest, CombinesFilesIntoTheChannelsOfOne) {
    auto combined = AVMAudioConversions::combineAudioFileURLs({folder.path() / "long.wav", folder.path() / "short.wav"},
                                                              folder.path() / "combined.wav", kAVMAudioFormatLinearPCM,
                                                              96000, 48000, 3);
    ASSERT_TRUE(combined) << combined.error().message();
    const auto info = probe(combined.value(), "codec_name,sample_rate,channels,duration_ts");
    EXPECT_NE(info.find("codec_name=pcm_s16le"), std::string::npos) << info;  // the first input's depth
    EXPECT_NE(info.find("channels=3"), std::string::npos) << info;
    EXPECT_NE(info.find("duration_ts=48000"), std::string::npos) << info;  // the longest input
    const auto s = decodedSamples(combined.value());
    EXPECT_NEAR(peak(s, 3, 0), 0.5, 0.01);
    EXPECT_NEAR(peak(s, 3, 1, 0, 23000), 0.25, 0.01);  // resampled from 44.1 kHz
    EXPECT_LT(peak(s, 3, 1, 25000), 0.001);             // silent after its half second
    EXPECT_EQ(peak(s, 3, 2), 0.0);                      // the added channel

    // Fewer channels than the inputs have: the channels past the count are mixed in, not
    // dropped (channel i into channel i mod the count, each the mean of its channels).
    // They once were dropped, and a second sound track with them.
    auto mixed = AVMAudioConversions::combineAudioFileURLs({folder.path() / "stereo.wav", folder.path() / "long.wav"},
                                                           folder.path() / "mixed.wav", kAVMAudioFormatLinearPCM, 0, 48000, 2);
    ASSERT_TRUE(mixed) << mixed.error().message();
    EXPECT_NE(probe(mixed.value(), "channels").find("channels=2"), std::string::npos);
    const auto stereo = decodedSamples(folder.path() / "stereo.wav");
    const auto mono = decodedSamples(folder.path() / "long.wav");
    const auto both = decodedSamples(mixed.value());
    ASSERT_EQ(both.size(), stereo.size());
    ASSERT_EQ(both.size(), 2 * mono.size());
    double worst = 0;
    for (std::size_t i = 0; i < mono.size(); ++i) {
        worst = std::max(worst, std::fabs(double(both[2 * i]) - (double(stereo[2 * i]) + double(mono[i])) / 2));
        worst = std::max(worst, std::fabs(double(both[2 * i + 1]) - double(stereo[2 * i + 1])));
    }
    EXPECT_LT(worst, 1e-4);

    auto aac = AVMAudioConversions::combineAudioFileURLs({folder.path() / "stereo.wav"}, folder.path() / "stereo.m4a",
                                                         kAVMAudioFormatMPEG4AAC, 128000, 0, 0);
    ASSERT_TRUE(aac) << aac.error().message();
    EXPECT_NE(probe(aac.value(), "codec_name,channels").find("codec_name=aac\nchannels=2"), std::string::npos);

    folder.write("garbage.wav", "RIFF this is no audio at all");
    EXPECT_FALSE(AVMAudioConversions::combineAudioFileURLs({folder.path() / "garbage.wav"}, folder.path() / "g.wav",
                                                           kAVMAudioFormatLinearPCM, 0, 0, 0));
    EXPECT_FALSE(AVMAudioConversions::combineAudioFileURLs({folder.path()}, folder.path() / "g.wav",
                                                           kAVMAudioFormatLinearPCM, 0, 0, 0));  // a folder
    EXPECT_FALSE(AVMAudioConversions::combineAudioFileURLs({}, folder.path() / "g.wav", kAVMAudioFormatLinearPCM, 0, 0, 0));
    EXPECT_FALSE(std::filesystem::exists(folder.path() / "g.wav"));
}

// Leaves the stack below its caller as code that ran there before may leave it: here every
// 32-bit word reads 2, so a channel layout that is not cleared before use reads as a
// custom order with a map at a wild address.
[[gnu::noinline]] void dirtyTheStackBelow() {
    volatile std::uint32_t words[64 * 1024];
    for (auto& word : words) word = 2;
}

// A file's own channel layout is copied into a layout made clean first: on a stack that
// earlier work left dirty, opening the file neither crashes nor frees what is not its own.
TEST_F(AVMAudioConversionsTest, AFileOpenedOnADirtyStackIsReadWithItsOwnLayout) {
    const auto stereo = folder.path() / "stereo.wav";  // a native stereo layout, copied as it is
    for (int attempt = 0; attempt < 8; ++attempt) {
        dirtyTheStackBelow();
        auto input = detail::AudioInput::open(stereo);
        ASSERT_TRUE(input) << input.error().message();
        EXPECT_EQ((*input)->channels(), 2);
    }
}

TEST_F(AVMAudioConversionsTest, MergesFilesAsTracksOfOneMovie) {
    auto merged = AVMAudioConversions::createMergedAudioFileWithDiscreteTrackCorrespondingToAudioFileUrls(
        {folder.path() / "long.wav", folder.path() / "stereo.wav"}, folder.path() / "combinedAudio.mov",
        kAVMAudioFormatLinearPCM, 96000, 48000);
    ASSERT_TRUE(merged) << merged.error().message();
    const std::string streams =
        testsupport::ffprobeOutput(merged.value(), {"-show_entries", "stream=codec_type,channels", "-of", "csv=p=0"})
            .value_or("");
    EXPECT_EQ(streams, "audio,1\naudio,2\n");
    // A WAVE file holds one stream only.
    EXPECT_FALSE(AVMAudioConversions::createMergedAudioFileWithDiscreteTrackCorrespondingToAudioFileUrls(
        {folder.path() / "long.wav", folder.path() / "stereo.wav"}, folder.path() / "two.wav", kAVMAudioFormatLinearPCM,
        0, 48000));
    EXPECT_FALSE(std::filesystem::exists(folder.path() / "two.wav"));
}

TEST_F(AVMAudioConversionsTest, ExtractsOneLPCMFilePerChannel) {
    std::filesystem::create_directory(folder.path() / "channels");
    std::vector<std::filesystem::path> files;
    int calls = 0;
    AVMAudioConversions::extractLPCMAudioChannelsFromFile(folder.path() / "stereo.wav", folder.path() / "channels",
                                                          [&](std::vector<std::filesystem::path> f) {
                                                              files = std::move(f);
                                                              ++calls;
                                                          });
    EXPECT_EQ(calls, 1);
    ASSERT_EQ(files.size(), 2u);
    EXPECT_EQ(files[0], folder.path() / "channels" / "stereo_1.wav");
    const double want[2] = {0.5, 0.25};
    for (std::size_t c = 0; c < 2; ++c) {
        const auto info = probe(files[c], "codec_name,channels,duration_ts");
        EXPECT_NE(info.find("codec_name=pcm_s24le\nchannels=1\nduration_ts=48000"), std::string::npos) << info;
        EXPECT_NEAR(peak(decodedSamples(files[c]), 1, 0), want[c], 0.01);
    }
    AVMAudioConversions::extractLPCMAudioChannelsFromFile(folder.path() / "stereo.wav", folder.path() / "missing",
                                                          [&](std::vector<std::filesystem::path> f) {
                                                              EXPECT_TRUE(f.empty());
                                                              ++calls;
                                                          });
    EXPECT_EQ(calls, 2);
}

TEST(AVMAudioConversions, DescribesCanonicalStreamsAndFormats) {
    const auto canonical = AVMAudioConversions::canonicalOSXAudioStreamDescription();
    EXPECT_TRUE(AVMAudioStreamBasicDescriptionIsValid(canonical));
    EXPECT_EQ(canonical.bytesPerFrame, 8u);
    const auto playback = AVMAudioConversions::canonicalOSXAudioPlaybackStreamDescription();
    EXPECT_TRUE(playback.formatFlags & kAVMLinearPCMFormatFlagIsNonInterleaved);
    auto aac = AVMAudioConversions::audioFormatDictionaryForAudioFormat(kAVMAudioFormatMPEG4AAC);
    ASSERT_TRUE(aac);
    EXPECT_TRUE(aac->contains(outside::Crossconst::kAVMAudioSampleRatesList));
    EXPECT_FALSE(AVMAudioConversions::audioFormatDictionaryForAudioFormat(kAVMAudioFormatAppleIMA4));
}

TEST(AVMPixelConverterBlankMovie, WritesBlackFramesOverTheRange) {
    testsupport::TemporaryFolder folder;
    const auto second = AVMMediaTimeRangeMake(AVMTimeMake(0, 30000), AVMTimeMake(30000, 30000));
    auto movie = AVMPixelConverter::writeBlankQuickTimeVideoFileToURL(folder.path() / "video.mov", second, "avc1",
                                                                      {1920, 1080});
    ASSERT_TRUE(movie) << movie.error().message();
    const auto info = avmf_tests::probeStream(movie.value(), "codec_name,width,height,nb_frames,r_frame_rate");
    EXPECT_NE(info.find("codec_name=h264"), std::string::npos) << info;
    EXPECT_NE(info.find("width=1920\nheight=1080"), std::string::npos) << info;
    EXPECT_NE(info.find("r_frame_rate=30000/1001"), std::string::npos) << info;
    EXPECT_NE(info.find("nb_frames=30"), std::string::npos) << info;  // 29.97 frames, rounded up
    const auto rgb = avmf_tests::decodeToRGB24(movie.value());
    ASSERT_EQ(rgb.size(), 1920u * 1080u * 3u);
    EXPECT_LE(*std::max_element(rgb.begin(), rgb.end()), 2);

    auto prores = AVMPixelConverter::writeBlankQuickTimeVideoFileToURL(folder.path() / "video.mov", second, "apcn",
                                                                       {320, 240});
    ASSERT_TRUE(prores) << prores.error().message();
    EXPECT_EQ(prores.value(), folder.path() / "video-1.mov");
    EXPECT_NE(avmf_tests::probeStream(prores.value(), "codec_name").find("codec_name=prores"), std::string::npos);
    EXPECT_FALSE(AVMPixelConverter::writeBlankQuickTimeVideoFileToURL(folder.path() / "x.mov", second, "none", {320, 240}));
    EXPECT_FALSE(AVMPixelConverter::writeBlankQuickTimeVideoFileToURL(folder.path() / "x.mov", second, "avc1", {1e6, 240}));
    EXPECT_FALSE(std::filesystem::exists(folder.path() / "x.mov"));
}

}  // namespace
