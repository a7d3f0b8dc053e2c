// A converted file keeps what its source carries and its options do not change, checked
// through the real program on the command line: sources of the kinds people bring are
// made by the ffmpeg tool at test time, and every output is read back by ffprobe and
// decoded by ffmpeg, the oracles here.

#include <sys/prctl.h>

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <cstring>
#include <filesystem>
#include <functional>
#include <optional>
#include <sstream>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "framewell/AppDelegate.hpp"
#include "testsupport/FFprobe.hpp"
#include "testsupport/ScopedEnvironmentVariable.hpp"
#include "testsupport/TemporaryFolder.hpp"
#include "testsupport/ToolRunner.hpp"

namespace framewell::tests {
namespace {

namespace fs = std::filesystem;

testsupport::ToolResult run(const std::vector<std::string>& arguments) {
    testsupport::ToolOptions options;
    options.timeout = std::chrono::minutes(3);
    return testsupport::runTool(arguments, options);
}

std::string fileArgument(const fs::path& file) { return "file:" + file.string(); }

// The decoded bytes ffmpeg writes for the file with the given output words.
std::string decoded(const fs::path& file, const std::vector<std::string>& words) {
    std::vector<std::string> arguments{"ffmpeg", "-v", "error", "-i", fileArgument(file)};
    arguments.insert(arguments.end(), words.begin(), words.end());
    arguments.push_back("-");
    const auto result = run(arguments);
    EXPECT_TRUE(result.succeeded()) << result.describe();
    return result.standardOutput;
}

// ffmpeg's PSNR of the picture planes of a against b ("y", "u", "v"), by its psnr filter.
std::optional<double> planePsnr(const fs::path& a, const fs::path& b, const std::string& plane) {
    const auto result = run({"ffmpeg", "-v", "info", "-i", fileArgument(a), "-i", fileArgument(b), "-lavfi", "[0][1]psnr", "-f",
                             "null", "-"});
    // "PSNR y:56.8 u:59.7 v:58.8 average:..."
    const auto line = result.standardError.find("PSNR y:");
    if (line == std::string::npos) return std::nullopt;
    const auto at = result.standardError.find(" " + plane + ":", line);
    if (at == std::string::npos) return std::nullopt;
    return std::stod(result.standardError.substr(at + 2 + plane.size()));
}

// The strength of a tone in 16-bit interleaved samples (one channel), by its correlation.
double toneStrength(const std::string& bytes, int channels, int channel, double frequency, int sampleRate) {
    const std::size_t frames = bytes.size() / (2 * static_cast<std::size_t>(channels));
    double c = 0, s = 0;
    for (std::size_t i = 0; i < frames; ++i) {
        std::int16_t v = 0;
        std::memcpy(&v, bytes.data() + 2 * (i * static_cast<std::size_t>(channels) + static_cast<std::size_t>(channel)), 2);
        const double phase = 2 * M_PI * frequency * static_cast<double>(i) / sampleRate;
        c += v * std::cos(phase);
        s += v * std::sin(phase);
    }
    return frames ? std::hypot(c, s) / static_cast<double>(frames) : 0.0;
}

// The presentation times of the file's pictures, in order.
std::vector<double> pictureTimes(const fs::path& file) {
    std::vector<double> times;
    std::istringstream lines(testsupport::ffprobeOutput(file, {"-select_streams", "v:0", "-show_entries", "frame=pts_time",
                                                               "-of", "csv=p=0"})
                                 .value_or(""));
    for (std::string line; std::getline(lines, line);)
        if (!line.empty()) times.push_back(std::stod(line));
    return times;
}

// The number each picture shows: its tens as the grey of its left half, its units as the
// grey of its right half, 20 steps of studio range apart (about 23 once decoded to full
// range grey), so that a lossy encoder cannot move a picture to its neighbour's number.
std::vector<int> pictureNumbers(const fs::path& file) {
    // Every picture once, as decoded (the raw muxer would otherwise repeat pictures to a
    // constant rate).
    const std::string bytes = decoded(file, {"-map", "0:v:0", "-vsync", "passthrough", "-vf", "scale=2:1:flags=area,format=gray",
                                             "-f", "rawvideo"});
    constexpr double kStep = 20.0 * 255.0 / 219.0;
    std::vector<int> numbers;
    for (std::size_t at = 0; at + 2 <= bytes.size(); at += 2)
        numbers.push_back(static_cast<int>(std::lround(static_cast<unsigned char>(bytes[at]) / kStep)) * 10 +
                          static_cast<int>(std::lround(static_cast<unsigned char>(bytes[at + 1]) / kStep)));
    return numbers;
}

std::string streamEntry(const fs::path& file, const std::string& streams, const std::string& entry) {
    auto text = testsupport::ffprobeOutput(file, {"-select_streams", streams, "-show_entries", "stream=" + entry, "-of",
                                                  "csv=p=0"})
                    .value_or("");
    while (!text.empty() && (text.back() == '\n' || text.back() == '\r')) text.pop_back();
    return text;
}

class SourceKeeping : public ::testing::Test {
protected:
    static void SetUpTestSuite() { ::prctl(PR_SET_CHILD_SUBREAPER, 1); }
    void SetUp() override { runtime_.emplace("XDG_RUNTIME_DIR", runtimeFolder_.path().string()); }
    void TearDown() override { runtime_.reset(); }

    testsupport::TemporaryFolder runtimeFolder_{"framewell-keeping-runtime"};
    testsupport::TemporaryFolder folder_{"framewell-keeping"};

private:
    std::optional<testsupport::ScopedEnvironmentVariable> runtime_;
};

// One row per kind of source, each through the platform writer's road and, where it has
// one of its own to show, the FFmpeg writer's (DNxHD pictures). What each lost before:
// the low byte of every 24-bit sample; the second track's sound; U/V 38/36 dB where a
// direct re-encode keeps 60/59 (the pictures went through 16-bit 4:4:4); the alpha plane;
// a variable-rate source's pictures, each moved to one frame after the last (up to a
// second from their sound); the colour tags of H.264 and DNxHD.
TEST_F(SourceKeeping, AConvertedFileKeepsEverySampleTrackPlaneAndMomentItsOptionsDoNotChange) {
    const std::vector<std::string> dnxhd{"-video_format", "dnxhd", "-dimensions", "1920x1080"};
    const std::string picture = "testsrc2=s=320x240:r=25:d=2";
    // Numbered pictures (see pictureNumbers), 15 a second for 2 s and 30 a second for 2 s
    // after that, beside 4 s of sound.
    const std::string numbered =
        "color=gray:s=320x240:r=30:d=3,geq=lum='if(lt(X,W/2),16+floor(N/10)*20,16+mod(N,10)*20)':cb=128:cr=128";
    enum class Check { samples24, everyTrack, chroma, alpha, times, colour };
    struct Row {
        const char* name;
        const char* source;
        std::vector<std::string> make;  // ffmpeg's words after its inputs
        std::vector<std::string> inputs;
        std::vector<std::string> words;
        Check check;
    };
    const std::vector<std::string> lpcm24{"-audio_format", "lpcm", "-audio_bits_per_channel", "24", "-audio_sample_rate",
                                          "48000", "-audio_channel_layout", "stereo"};
    const std::vector<std::string> stereo16{"-audio_format", "lpcm", "-audio_bits_per_channel", "16", "-audio_sample_rate",
                                            "48000", "-audio_channel_layout", "stereo"};
    const std::vector<std::string> aac{"-audio_format", "aac", "-audio_channel_layout", "stereo", "-audio_sample_rate", "48000"};
    const auto with = [](std::vector<std::string> a, const std::vector<std::string>& b) {
        a.insert(a.end(), b.begin(), b.end());
        return a;
    };
    const std::vector<std::string> tone24{"-f", "lavfi", "-i", picture, "-f", "lavfi", "-i",
                                          "aevalsrc=0.5*sin(2*PI*440*t)|0.3*sin(2*PI*660*t):s=48000:d=2"};
    const std::vector<std::string> twoTracks{"-f", "lavfi", "-i", picture, "-f", "lavfi", "-i", "sine=f=440:r=48000:d=2",
                                             "-f", "lavfi", "-i", "sine=f=1000:r=48000:d=2"};
    const std::vector<std::string> prores24{"-c:v", "prores_ks", "-profile:v", "2", "-pix_fmt", "yuv422p10le", "-c:a", "pcm_s24le"};
    const std::vector<std::string> twoStereo{"-map", "0",     "-map",      "1",   "-map", "2",  "-c:v", "prores_ks",
                                             "-profile:v", "2", "-c:a", "pcm_s16le", "-ac", "2"};
    const std::vector<std::string> vfr{"-vf", "setpts='if(lt(N,30),N*2,30+N)/30/TB'", "-vsync", "vfr", "-c:v", "libx264",
                                       "-bf", "0", "-pix_fmt", "yuv420p", "-c:a", "aac"};
    const std::vector<Row> rows = {
        {"24-bit PCM to 24-bit PCM", "pcm24.mov", prores24, tone24, with({"-video_format", "prores422"}, lpcm24), Check::samples24},
        {"24-bit PCM to 24-bit PCM, FFmpeg writer", "pcm24.mov", prores24, tone24, with(dnxhd, lpcm24), Check::samples24},
        {"two stereo tracks to one stereo layout", "tracks.mov", twoStereo, twoTracks,
         with({"-video_format", "prores422"}, stereo16), Check::everyTrack},
        {"two stereo tracks to one stereo layout, FFmpeg writer", "tracks.mov", twoStereo, twoTracks, with(dnxhd, stereo16),
         Check::everyTrack},
        {"4:2:2 10-bit to ProRes 422 HQ", "chroma.mov", {"-c:v", "prores_ks", "-profile:v", "3", "-pix_fmt", "yuv422p10le"},
         {"-f", "lavfi", "-i", picture}, {"-video_format", "prores422hq", "-audio_none"}, Check::chroma},
        {"ProRes 4444 with alpha to ProRes 4444", "alpha.mov",
         {"-vf", "format=yuva444p10le,geq=lum='lum(X,Y)':cb='cb(X,Y)':cr='cr(X,Y)':a='mod(X*3+Y*2,1024)'", "-c:v", "prores_ks",
          "-profile:v", "4", "-pix_fmt", "yuva444p10le"},
         {"-f", "lavfi", "-i", picture}, {"-video_format", "prores4444", "-audio_none"}, Check::alpha},
        {"ProRes 4444 with alpha to ProRes 4444 XQ", "alpha.mov", {}, {}, {"-video_format", "prores4444xq", "-audio_none"},
         Check::alpha},
        {"variable-rate MPEG-4 to H.264", "vfr.mp4", vfr, {"-f", "lavfi", "-i", numbered, "-f", "lavfi", "-i", "sine=f=440:r=48000:d=4"},
         with({"-video_format", "h264"}, aac), Check::times},
        {"variable-rate MPEG-4 to DNxHD, FFmpeg writer", "vfr.mp4", {}, {}, with(dnxhd, aac), Check::times},
        {"BT.709 H.264 to H.264", "bt709.mov",
         {"-c:v", "libx264", "-pix_fmt", "yuv420p", "-color_primaries", "bt709", "-color_trc", "bt709", "-colorspace", "bt709"},
         {"-f", "lavfi", "-i", picture}, {"-video_format", "h264", "-audio_none"}, Check::colour},
        {"BT.709 H.264 to ProRes 422", "bt709.mov", {}, {}, {"-video_format", "prores422", "-audio_none"}, Check::colour},
        {"BT.709 H.264 to DNxHD, FFmpeg writer", "bt709.mov", {}, {}, with(dnxhd, {"-audio_none"}), Check::colour},
    };
    for (std::size_t i = 0; i < rows.size(); ++i) {
        const Row& row = rows[i];
        SCOPED_TRACE(row.name);
        const fs::path source = folder_ / row.source;
        if (!row.make.empty() && !fs::exists(source)) {
            std::vector<std::string> make{"ffmpeg", "-v", "error", "-y"};
            make.insert(make.end(), row.inputs.begin(), row.inputs.end());
            make.insert(make.end(), row.make.begin(), row.make.end());
            make.push_back(fileArgument(source));
            const auto made = run(make);
            ASSERT_TRUE(made.succeeded()) << made.describe();
        }
        const fs::path output = folder_ / ("out-" + std::to_string(i) + ".mov");
        std::vector<std::string> arguments{FRAMEWELL_PROGRAM, "-input", source.string(), "-output_file", output.string()};
        arguments.insert(arguments.end(), row.words.begin(), row.words.end());
        const auto converted = run(arguments);
        ASSERT_TRUE(converted.started && !converted.timedOut && converted.signal == 0) << converted.describe();
        ASSERT_EQ(converted.exitStatus, AppDelegate::kExitStatusNormal) << converted.describe();

        switch (row.check) {
        case Check::samples24: {
            EXPECT_EQ(streamEntry(output, "a", "codec_name"), "pcm_s24le");
            const std::vector<std::string> samples{"-map", "0:a:0", "-f", "s24le"};
            const std::string ours = decoded(output, samples), theirs = decoded(source, samples);
            ASSERT_FALSE(theirs.empty());
            // The source uses the low byte (a 16-bit copy would leave it zero in every sample).
            std::size_t lowBytes = 0;
            for (std::size_t at = 0; at < theirs.size(); at += 3) lowBytes += theirs[at] != 0;
            EXPECT_GT(lowBytes, theirs.size() / 3 / 2);
            EXPECT_TRUE(ours == theirs) << "the decoded samples differ";
            break;
        }
        case Check::everyTrack: {
            const std::string both = decoded(output, {"-map", "0:a", "-ac", "2", "-f", "s16le"});
            for (const double tone : {440.0, 1000.0}) {
                double strongest = 0;
                for (int channel = 0; channel < 2; ++channel)
                    strongest = std::max(strongest, toneStrength(both, 2, channel, tone, 48000));
                // Each source track's tone (full scale 0.125 sine: about 2000 here) is there.
                EXPECT_GT(strongest, 500) << tone << " Hz";
            }
            break;
        }
        case Check::chroma: {
            const fs::path direct = folder_ / ("direct-" + std::to_string(i) + ".mov");
            const auto made = run({"ffmpeg", "-v", "error", "-i", fileArgument(source), "-c:v", "prores_ks", "-profile:v", "3",
                                   "-pix_fmt", "yuv422p10le", fileArgument(direct)});
            ASSERT_TRUE(made.succeeded()) << made.describe();
            EXPECT_EQ(streamEntry(output, "v", "pix_fmt"), "yuv422p10le");
            for (const char* plane : {"u", "v"}) {
                const auto ours = planePsnr(output, source, plane), peer = planePsnr(direct, source, plane);
                ASSERT_TRUE(ours && peer) << plane;
                EXPECT_GE(*ours, *peer - 1.0) << plane << ": ours " << *ours << " dB, ffmpeg's " << *peer << " dB";
            }
            break;
        }
        case Check::alpha: {
            EXPECT_EQ(streamEntry(output, "v", "pix_fmt").rfind("yuva444p", 0), 0u) << "an alpha plane is written";
            const std::vector<std::string> plane{"-map", "0:v:0", "-vf", "format=yuva444p10le,extractplanes=a", "-pix_fmt",
                                                 "gray10le", "-f", "rawvideo"};
            const std::string ours = decoded(output, plane), theirs = decoded(source, plane);
            ASSERT_EQ(ours.size(), theirs.size());
            ASSERT_FALSE(theirs.empty());
            int worst = 0;
            for (std::size_t at = 0; at + 1 < theirs.size(); at += 2) {
                const int a = static_cast<unsigned char>(ours[at]) | static_cast<unsigned char>(ours[at + 1]) << 8;
                const int b = static_cast<unsigned char>(theirs[at]) | static_cast<unsigned char>(theirs[at + 1]) << 8;
                worst = std::max(worst, std::abs(a - b));
            }
            // The 10-bit plane through the 16-bit 4:4:4:4 pictures the reader gives: equal
            // within one step of rounding.
            EXPECT_LE(worst, 1);
            break;
        }
        case Check::times: {
            const auto sourceTimes = pictureTimes(source), outputTimes = pictureTimes(output);
            const auto sourceNumbers = pictureNumbers(source), outputNumbers = pictureNumbers(output);
            ASSERT_EQ(sourceTimes.size(), sourceNumbers.size());
            ASSERT_EQ(outputTimes.size(), outputNumbers.size());
            for (std::size_t j = 0; j < sourceNumbers.size(); ++j) ASSERT_EQ(sourceNumbers[j], static_cast<int>(j));
            ASSERT_FALSE(outputTimes.empty());
            const std::string rate = streamEntry(output, "v", "r_frame_rate");
            const auto slash = rate.find('/');
            ASSERT_NE(slash, std::string::npos) << rate;
            const double frame = std::stod(rate.substr(slash + 1)) / std::stod(rate.substr(0, slash));
            double worst = 0;
            for (std::size_t k = 0; k < outputTimes.size(); ++k) {
                const int shown = outputNumbers[k];
                ASSERT_TRUE(shown >= 0 && shown < static_cast<int>(sourceTimes.size())) << shown;
                worst = std::max(worst, std::fabs(outputTimes[k] - sourceTimes[static_cast<std::size_t>(shown)]));
            }
            EXPECT_LE(worst, frame + 1e-3) << "a picture " << worst << " s from its source time (a frame is " << frame << " s)";
            // The pictures last as long as the source's.
            EXPECT_NEAR(outputTimes.back(), sourceTimes.back(), frame + 1e-3);
            break;
        }
        case Check::colour:
            EXPECT_EQ(streamEntry(output, "v", "color_space,color_transfer,color_primaries"),
                      streamEntry(source, "v", "color_space,color_transfer,color_primaries"));
            EXPECT_EQ(streamEntry(output, "v", "color_primaries"), "bt709");
            break;
        }
    }
}

}  // namespace
}  // namespace framewell::tests
