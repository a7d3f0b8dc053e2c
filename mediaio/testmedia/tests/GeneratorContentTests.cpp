// What the files hold: FFmpeg's own decoders read the picture pattern back frame by frame,
// the sound back sample by sample, the tmcd sample back as a frame number; bad options give
// their error and leave no file behind.

#include <cmath>
#include <functional>
#include <numeric>
#include <random>

#include <gtest/gtest.h>

extern "C" {
#include <libavformat/avformat.h>
}

#include "Probe.hpp"
#include "mediorb/testmedia/MediaGenerator.hpp"
#include "mediorb/testmedia/TestPattern.hpp"

namespace testmedia_tests {
namespace {

using namespace mediorb::testmedia;
using Writer = std::function<Result<WrittenMedia>(const std::filesystem::path&)>;

// At 64x36 the bit strip covers rows 27 to 35 and is read at row 31, the bars at row 13. All 256
// numbers are tried, so each of the low eight bits is seen both set and clear.
TEST(TestPattern, EveryFrameNumberReadsBackAndNoiseDoesNot) {
    const int width = 64, height = 36, stride = width * 3;
    std::vector<std::uint8_t> rgb(static_cast<std::size_t>(stride * height));
    for (int frame = 0; frame < 256; ++frame) {
        fillPatternRgb24(frame, rgb.data(), stride, width, height);
        EXPECT_EQ(identifyPatternFrame(rgb.data(), stride, width, height), frame);
    }
    // A fixed seed gives the same noise on every run, so the outcome cannot change from one run to
    // the next.
    std::mt19937 random(7);
    for (auto& byte : rgb) byte = static_cast<std::uint8_t>(random());
    EXPECT_EQ(identifyPatternFrame(rgb.data(), stride, width, height), std::nullopt);
    // Mid grey lies 107 levels from the one colour and 112 from the zero colour, so it must be
    // rejected as neither bit.
    std::fill(rgb.begin(), rgb.end(), std::uint8_t{128});
    EXPECT_EQ(identifyPatternFrame(rgb.data(), stride, width, height), std::nullopt);
    EXPECT_EQ(identifyPatternFrame(nullptr, stride, width, height), std::nullopt);
}

// One file to write and read back. The name becomes part of the gtest name, so it must be unique
// and hold only letters, digits and underscores. A frames value of 1 marks a still image, which is
// drawn as frame 5 rather than frame 0.
struct PictureCase {
    std::string name;
    std::string file;
    Writer write;
    int frames;
};

// The frame rate stays at its default, since these cases check only what the pictures show and in
// which order.
VideoOptions sixFrames(int width = 64, int height = 36) {
    VideoOptions v;
    v.width = width;
    v.height = height;
    v.frameCount = 6;
    return v;
}

std::vector<PictureCase> pictureCases() {
    std::vector<PictureCase> cases{
        {"ProRes", "p.mov", [](const auto& p) { return writeQuickTimeMovie(p, {sixFrames()}); }, 6},
        {"Mjpeg", "m.mov",
         [](const auto& p) {
             QuickTimeOptions o{sixFrames()};
             o.codec = QuickTimeVideoCodec::MJPEG;
             return writeQuickTimeMovie(p, o);
         },
         6},
        {"H264", "h.mp4", [](const auto& p) { return writeMp4Movie(p, {sixFrames()}); }, 6},
        {"Mpeg2", "v.mpg", [](const auto& p) { return writeMpegProgramStream(p, {sixFrames()}); }, 6},
        {"Ffv1", "f.nut", [](const auto& p) { return writeNutFile(p, {true, sixFrames()}); }, 6},
        {"CineFormAvi", "c.avi",
         [](const auto& p) { return writeCineFormMovie(p, {sixFrames(), CineFormContainer::AVI}); }, 6},
        {"Dnxhr", "d.mxf",
         [](const auto& p) {
             // FFmpeg's DNxHR encoder refuses pictures narrower than 256 pixels, so the small size
             // used by the other cases would fail here.
             MxfOptions o{sixFrames(256, 144)};
             o.codec = MxfVideoCodec::DNxHR;
             return writeMxfFile(p, o);
         },
         6},
    };
    for (ImageKind kind : {ImageKind::DPX, ImageKind::TIFF, ImageKind::JPEG}) {
        const char* names[] = {"Dpx", "Tiff", "Jpeg"};
        const char* files[] = {"i.dpx", "i.tif", "i.jpg"};
        // The enum value indexes both arrays, so their entries must stay in the order DPX, TIFF,
        // JPEG that ImageKind counts from zero. Reordering the enum would give a picture the wrong
        // name and extension.
        const auto at = static_cast<std::size_t>(kind);
        cases.push_back({names[at], files[at],
                         [kind](const auto& p) {
                             // The kind is captured by value because the lambda runs long after
                             // this loop has ended. Index 5 sets bits 0 and 2, so a writer that
                             // ignored frameIndex and drew frame 0 would be caught.
                             ImageOptions o;
                             o.kind = kind;
                             o.frameIndex = 5;
                             return writeImageFrame(p, o);
                         },
                         1});
    }
    return cases;
}

// gtest finds this overload by argument lookup; without it a failing case would be printed as the
// raw bytes of the struct.
void PrintTo(const PictureCase& c, std::ostream* os) { *os << c.name; }

class PictureRoundTrip : public testing::TestWithParam<PictureCase> {};

// Comparing the whole list catches lost, repeated and swapped frames as well as damaged ones.
TEST_P(PictureRoundTrip, DecodedFramesShowThePatternInOrder) {
    const PictureCase& c = GetParam();
    TemporaryFolder dir{"testmedia"};
    const auto written = c.write(dir / c.file);
    ASSERT_TRUE(written.ok()) << written.error().message();
    const auto frames = decodedPatternFrames(dir / c.file);
    ASSERT_TRUE(frames.has_value());
    std::vector<int> expected(static_cast<std::size_t>(c.frames));
    // Movies must read back as 0, 1, 2, 3, 4, 5; a single image must read back as 5, the index its
    // case asked for.
    std::iota(expected.begin(), expected.end(), c.frames == 1 ? 5 : 0);
    EXPECT_EQ(*frames, expected);
}

INSTANTIATE_TEST_SUITE_P(EveryVideoCodec, PictureRoundTrip, testing::ValuesIn(pictureCases()),
                         [](const auto& info) { return info.param.name; });

// Each depth goes through the WAV writer and back through a decoder, then is compared with the
// formula that defines the tone.
TEST(SoundRoundTrip, PcmSamplesAreThePatternAtEveryDepth) {
    TemporaryFolder dir{"testmedia"};
    for (int depth : {8, 16, 24, 32}) {
        SCOPED_TRACE(depth);
        WavOptions o;
        o.audio.sampleRate = 44100;
        o.audio.channels = 2;
        o.audio.bitDepth = depth;
        o.audio.sampleCount = 3000;  // not a multiple of the 1024-sample frames
        const auto path = dir / ("tone" + std::to_string(depth) + ".wav");
        ASSERT_TRUE(writeWaveFile(path, o).ok());
        const auto sound = decodedAudio(path);
        ASSERT_TRUE(sound.has_value());
        ASSERT_EQ(sound->size(), 2u);
        // One 8-bit step is 1/128 of full scale, so 1/64 allows two steps. One 16-bit step is
        // about 0.00003, so 1e-4 allows about three, and the deeper formats fit easily.
        const double tolerance = depth == 8 ? 1.0 / 64 : 1e-4;
        for (int ch = 0; ch < 2; ++ch) {
            const auto& samples = (*sound)[static_cast<std::size_t>(ch)];
            ASSERT_EQ(samples.size(), 3000u);
            // Keeping only the largest error gives one message per channel instead of up to 3000.
            double worst = 0;
            for (std::size_t i = 0; i < samples.size(); ++i)
                worst = std::max(worst, std::abs(samples[i] - patternAudioSample(ch, static_cast<std::int64_t>(i), 44100)));
            EXPECT_LT(worst, tolerance) << "channel " << ch;
        }
    }
}

// The first sample of the tmcd track as FFmpeg's demuxer hands it over: a 32-bit big-endian
// frame number.
std::optional<std::uint32_t> firstTimecodeSample(const std::filesystem::path& file) {
    // The pointer must start as null so that FFmpeg allocates the context. When opening fails
    // FFmpeg frees it again, so the early return has nothing to close.
    AVFormatContext* input = nullptr;
    if (avformat_open_input(&input, file.c_str(), nullptr, nullptr) < 0) return std::nullopt;
    std::optional<std::uint32_t> frame;
    if (avformat_find_stream_info(input, nullptr) >= 0) {
        AVPacket* packet = av_packet_alloc();
        // Reads on until the first tmcd packet, skipping picture and sound packets. A file without
        // one ends the loop with frame still empty. As an example of the byte order, 00 01 51 80
        // gives 86400.
        while (!frame && av_read_frame(input, packet) >= 0) {
            const AVStream* st = input->streams[packet->stream_index];
            if (st->codecpar->codec_type == AVMEDIA_TYPE_DATA && st->codecpar->codec_tag == MKTAG('t', 'm', 'c', 'd') &&
                packet->size >= 4)
                frame = (std::uint32_t{packet->data[0]} << 24) | (std::uint32_t{packet->data[1]} << 16) |
                        (std::uint32_t{packet->data[2]} << 8) | packet->data[3];
            // Runs for the matching packet too: its four bytes have been copied into frame by
            // then, and each packet's data must be released before the next read.
            av_packet_unref(packet);
        }
        av_packet_free(&packet);
    }
    avformat_close_input(&input);
    return frame;
}

// The last case drops four numbers a minute except in every tenth minute: ten hours at 60 are
// 2160000, less 4 * 540 = 2160, which leaves 2157840. The 25 fps case is plain counting, 10 * 25 =
// 250.
TEST(TimecodeTrack, SampleHoldsTheFrameNumberOfTheStartTimecode) {
    const struct {
        const char* timecode;
        Rational rate;
        bool dropFrame;
        std::uint32_t frame;
    } cases[] = {
        {"01:00:00:00", {24000, 1001}, false, 86400},  // counted at 24 frames a second
        {"00:00:10:00", {25, 1}, false, 250},
        {"00:59:59:28", {30000, 1001}, true, 107890},  // 107998 minus two frames for 54 minutes
        {"10:00:00:00", {60000, 1001}, true, 2157840},
    };
    TemporaryFolder dir{"testmedia"};
    for (const auto& c : cases) {
        SCOPED_TRACE(c.timecode);
        QuickTimeOptions o;
        o.video.frameRate = c.rate;
        o.video.frameCount = 2;
        o.startTimecode = c.timecode;
        o.dropFrame = c.dropFrame;
        // Every case writes to the same path, so each movie must replace the one before it, or the
        // old frame number would be read.
        const auto path = dir / "tc.mov";
        ASSERT_TRUE(writeQuickTimeMovie(path, o).ok());
        EXPECT_EQ(firstTimecodeSample(path), c.frame);
    }
}

// Most cases break one option and expect InvalidOptions. The last two pass options that only the
// encoder itself turns down, hence EncoderFailed.
TEST(GeneratorErrors, BadOptionsGiveTheirErrorAndLeaveNoFile) {
    const struct {
        const char* name;
        Writer write;
        ErrorCode code;
    } cases[] = {
        {"zero width", [](const auto& p) { return writeQuickTimeMovie(p, {VideoOptions{0, 36}}); },
         ErrorCode::InvalidOptions},
        {"zero rate", [](const auto& p) { return writeMp4Movie(p, {VideoOptions{64, 36, {0, 1}}}); },
         ErrorCode::InvalidOptions},
        {"negative frames", [](const auto& p) { return writeNutFile(p, {true, VideoOptions{64, 36, {25, 1}, -1}}); },
         ErrorCode::InvalidOptions},
        {"drop frame at 25",
         [](const auto& p) {
             // The rate is left at its default, 25 by the name of the case. Drop-frame counting is
             // defined only for 29.97 and its multiples.
             QuickTimeOptions o;
             o.startTimecode = "01:00:00:00";
             o.dropFrame = true;
             return writeQuickTimeMovie(p, o);
         },
         ErrorCode::InvalidOptions},
        {"timecode text",
         [](const auto& p) {
             QuickTimeOptions o;
             o.startTimecode = "one o'clock";
             return writeQuickTimeMovie(p, o);
         },
         ErrorCode::InvalidOptions},
        {"timecode without video",
         [](const auto& p) {
             // Without pictures there is no frame rate by which a timecode could be turned into a
             // frame number.
             QuickTimeOptions o;
             o.withVideo = false;
             o.startTimecode = "01:00:00:00";
             return writeQuickTimeMovie(p, o);
         },
         ErrorCode::InvalidOptions},
        {"pcm depth",
         [](const auto& p) {
             WavOptions o;
             o.audio.bitDepth = 12;
             return writeWaveFile(p, o);
         },
         ErrorCode::InvalidOptions},
        {"channels", [](const auto& p) { return writeWaveFile(p, {AudioOptions{48000, 0}}); },
         ErrorCode::InvalidOptions},
        {"image depth",
         [](const auto& p) {
             ImageOptions o;
             // JPEG as written here holds 8 bits per sample, so a depth of 16 has to be turned
             // down.
             o.kind = ImageKind::JPEG;
             o.bitDepth = 16;
             return writeImageFrame(p, o);
         },
         ErrorCode::InvalidOptions},
        {"DNxHR too small",  // the encoder refuses, after the muxer was chosen
         [](const auto& p) {
             MxfOptions o;
             o.codec = MxfVideoCodec::DNxHR;
             return writeMxfFile(p, o);
         },
         ErrorCode::EncoderFailed},
        {"MP2 with six channels",  // MP2 carries mono or stereo only
         [](const auto& p) { return writeMpegProgramStream(p, {VideoOptions{}, {AudioOptions{48000, 6}}}); },
         ErrorCode::EncoderFailed},
    };
    TemporaryFolder dir{"testmedia"};
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        // The path is shared by all cases; the existence check at the end of each pass shows which
        // case left a file behind.
        const auto path = dir / "bad.media";
        const auto written = c.write(path);
        // Must stop the test on an unexpected success, because the lines below read error(), which
        // only a failed result has.
        ASSERT_FALSE(written.ok());
        EXPECT_EQ(written.error().domain, kErrorDomain);
        EXPECT_EQ(written.error().code, static_cast<std::int64_t>(c.code)) << written.error().message();
        EXPECT_FALSE(written.error().description.empty());
        EXPECT_FALSE(std::filesystem::exists(path));
    }
}

// The options are the defaults in both calls, so only the path can be the reason for failure.
TEST(GeneratorErrors, UnwritablePlaceIsAWriteError) {
    TemporaryFolder dir{"testmedia"};
    const auto blocker = dir / "file";
    { std::FILE* f = std::fopen(blocker.c_str(), "wb"); ASSERT_NE(f, nullptr); std::fclose(f); }
    // A plain file where a folder should be: neither a movie nor an image can be created.
    const auto movie = writeQuickTimeMovie(blocker / "clip.mov", {});
    ASSERT_FALSE(movie.ok());
    EXPECT_EQ(movie.error().code, static_cast<std::int64_t>(ErrorCode::WriteFailed));
    const auto image = writeImageFrame(blocker / "frame.dpx", {});
    ASSERT_FALSE(image.ok());
    EXPECT_EQ(image.error().code, static_cast<std::int64_t>(ErrorCode::WriteFailed));
}

}  // namespace
}  // namespace testmedia_tests
