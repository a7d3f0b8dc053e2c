// The compression session encodes as its properties say: the pictures' rate, bit rates,
// profile and the pictures' colour, checked on what it gives back and by ffprobe.

#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <fstream>
#include <future>
#include <vector>

#include "MediaTestSupport.hpp"
#include "mediorb/testmedia/MediaGenerator.hpp"
#include "mediorb/testmedia/TestPattern.hpp"
#include "outside/AVFoundation/AVAsset.hpp"
#include "outside/AVFoundation/AVAssetReader.hpp"
#include "outside/AVFoundation/AVAssetWriter.hpp"
#include "outside/AVFoundation/CVBufferAttachments.hpp"
#include "outside/AVFoundation/VTCompressionSession.hpp"
#include "testsupport/ToolRunner.hpp"

extern "C" {
#include <libavcodec/packet.h>
}

namespace {

using namespace outside::AVFoundation;
using outside::QuillonAVMediaFoundation::AVMOptions;
namespace avm = outside::QuillonAVMediaFoundation;
namespace testmedia = mediorb::testmedia;
namespace mediatest = outside::mediatest;

// These two sizes are shared by the generated movie, the session, the format hint and the slicing
// of decoded pictures in patternFrames, so they have to stay one pair of constants.
constexpr int kWidth = 320;
constexpr int kHeight = 180;

// One encoded picture with its own copy of the bytes, so it stays usable after the sample buffer
// handed to the callback is gone.
struct Sample {
    std::vector<std::uint8_t> bytes;
    CMTime presentation;
    CMTime duration;
};

// The session's output callback. refCon is the last argument given to create and must point to a
// std::vector<Sample>, since the cast checks nothing. A failed or absent sample is skipped
// silently, so a loss shows up only when a test compares the number of samples with the number of
// pictures.
void collect(void* refCon, void*, std::int32_t status, std::uint32_t, const CMSampleBuffer* sample) {
    if (status != 0 || !sample) return;
    const auto bytes = sample->dataBuffer();
    static_cast<std::vector<Sample>*>(refCon)->push_back(
        {{bytes.begin(), bytes.end()}, sample->timing().presentationTimeStamp, sample->timing().duration});
}

// The pictures of a generated movie with grain (content that costs bits), as 2vuy buffers.
std::vector<CVPixelBufferRef> pictures(const mediatest::TemporaryFolder& folder, testmedia::Rational rate, int count) {
    // The name is fixed, so each test calls this once with a folder of its own.
    const auto source = folder / "source.mov";
    testmedia::QuickTimeOptions movie;
    movie.video.width = kWidth;
    movie.video.height = kHeight;
    movie.video.frameRate = rate;
    movie.video.frameCount = count;
    movie.video.grain = true;
    movie.audio = {};
    std::vector<CVPixelBufferRef> result;
    // Failures return what has been gathered, here nothing, because ASSERT macros cannot be used
    // in a function that returns a value. Callers therefore check the number of pictures before
    // using them.
    if (!testmedia::writeQuickTimeMovie(source, movie).ok()) return result;
    auto asset = AVURLAsset::URLAssetWithURL(source);
    auto reader = AVAssetReader::assetReaderWithAsset(asset);
    if (!reader.ok()) return result;
    auto output = AVAssetReaderTrackOutput::assetReaderTrackOutputWithTrack(
        asset->tracksWithMediaType(AVMediaTypeVideo).front(),
        AVMOptions{{kCVPixelBufferPixelFormatTypeKey, static_cast<std::uint64_t>(avm::kAVMPixelFormat2vuy)}});
    (*reader)->addOutput(output);
    if (!(*reader)->startReading()) return result;
    while (auto sample = output->copyNextSampleBuffer()) result.push_back(sample->imageBuffer());
    return result;
}

// The cast comes before the division so that it is not an integer one: value 1 at timescale 50
// gives 0.02, not 0. The timescale must not be zero.
double seconds(const CMTime& time) { return static_cast<double>(time.value) / time.timescale; }

// Encodes the pictures (with the given times, or none) and gives back every sample.
std::vector<Sample> encode(const std::vector<CVPixelBufferRef>& frames, const char* codec, const AVMOptions& properties,
                           bool withTimes, testmedia::Rational rate = {50, 1}) {
    // The session gets the address of this vector, so it is declared before the session and
    // outlives it. The codec string must have at least four characters, as the first four are read
    // to build the code.
    std::vector<Sample> samples;
    auto made = VTCompressionSession::create(kWidth, kHeight, avm::makeFourCharCode(codec[0], codec[1], codec[2], codec[3]), properties,
                                             &collect, &samples);
    EXPECT_TRUE(made.ok()) << made.error().message();
    if (!made.ok()) return samples;
    for (std::size_t i = 0; i < frames.size(); ++i) {
        // The rate's numerator serves as the timescale, which keeps the times exact: at {50, 1}
        // picture 3 is at 3/50, or 0.06 s. Without times, both values are invalid and the session
        // has to find the timing itself.
        const CMTime time = withTimes ? avm::AVMTimeMake(static_cast<std::int64_t>(i) * rate.den, rate.num) : avm::kAVMTimeInvalid;
        const CMTime duration = withTimes ? avm::AVMTimeMake(rate.den, rate.num) : avm::kAVMTimeInvalid;
        EXPECT_TRUE((*made)->encodeFrame(frames[i], time, duration, nullptr).ok());
    }
    // An encoder may hold pictures back, so the samples are complete only after this call.
    // Returning before it could lose the last ones.
    EXPECT_TRUE((*made)->completeFrames().ok());
    return samples;
}

// Joins the samples with no container around them, in the order collect received them rather than
// by presentation time. The file is closed on return, so the caller can hand the path to ffprobe
// at once.
std::filesystem::path writeRaw(const mediatest::TemporaryFolder& folder, const std::string& name, const std::vector<Sample>& samples) {
    const auto path = folder / name;
    std::ofstream out(path, std::ios::binary);
    for (const Sample& sample : samples)
        out.write(reinterpret_cast<const char*>(sample.bytes.data()), static_cast<std::streamsize>(sample.bytes.size()));
    return path;
}

// Pictures given without times are stamped at the expected rate (or the first picture's
// duration), not one tick apart: each sample lasts a frame and the bits a second the
// encoder spends match the average asked, which it can only meet knowing the rate.
TEST(VTCompressionSession, PicturesAreTimedAtTheSessionRateAndTheAverageBitRateIsMet) {
    mediatest::TemporaryFolder folder;
    const auto frames = pictures(folder, {50, 1}, 100);
    ASSERT_EQ(frames.size(), 100u);
    constexpr std::int64_t kAsked = 600'000;
    struct Case {
        const char* name;
        AVMOptions properties;
        bool withTimes;
    };
    // Each case leaves the session one source for the rate: the first gives the property but no
    // times, the second gives times and durations but no expected rate.
    const Case cases[] = {
        {"expected rate, no times",
         AVMOptions{{kVTCompressionPropertyKey_ExpectedFrameRate, 50.0}, {kVTCompressionPropertyKey_AverageBitRate, kAsked}}, false},
        {"rate from the durations", AVMOptions{{kVTCompressionPropertyKey_AverageBitRate, kAsked}}, true},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const auto samples = encode(frames, "avc1", c.properties, c.withTimes);
        ASSERT_EQ(samples.size(), frames.size());
        std::size_t bytes = 0;
        double last = -1;
        for (const Sample& sample : samples) {
            bytes += sample.bytes.size();
            // Takes the largest time instead of the last sample's, because samples may come out in
            // another order than they are shown.
            last = std::max(last, seconds(sample.presentation));
            EXPECT_TRUE(sample.duration.isValid());
            // The expectation above does not stop the test, so an invalid duration is kept out of
            // the conversion.
            if (sample.duration.isValid()) {
                EXPECT_NEAR(seconds(sample.duration), 0.02, 1e-6);
            }
        }
        // The last of 100 pictures starts at 99 * 0.02 = 1.98 s, which also requires the first to
        // start at zero.
        EXPECT_NEAR(last, 99 * 0.02, 1e-6);
        // 100 pictures at 50 a second last 2 s, so 150,000 bytes make 600,000 bits a second. The
        // tolerance accepts 510,000 to 690,000.
        const double bitsPerSecond = static_cast<double>(bytes) * 8 / 2.0;
        EXPECT_NEAR(bitsPerSecond, static_cast<double>(kAsked), 0.15 * kAsked);
    }
}

// The most bits a second bound every second of the stream (within the half second the
// encoder may hold back), even where the average asked is ten times above them.
TEST(VTCompressionSession, TheRestrictedBitRateBoundsEverySecond) {
    mediatest::TemporaryFolder folder;
    const auto frames = pictures(folder, {50, 1}, 100);
    ASSERT_EQ(frames.size(), 100u);
    constexpr std::int64_t kMost = 300'000;
    const auto samples = encode(frames, "avc1",
                                AVMOptions{{kVTCompressionPropertyKey_ExpectedFrameRate, 50.0},
                                           {kVTCompressionPropertyKey_AverageBitRate, std::int64_t{3'000'000}},
                                           {kVTCompressionPropertyKey_DataRateLimits, kMost}},
                                true);
    ASSERT_EQ(samples.size(), frames.size());
    // Sliding one-second windows over the samples in presentation order.
    std::vector<std::pair<double, std::size_t>> timed;
    for (const Sample& sample : samples) timed.emplace_back(seconds(sample.presentation), sample.bytes.size());
    // Pairs sort by their first member, the time, so neighbouring entries are neighbouring
    // pictures.
    std::sort(timed.begin(), timed.end());
    // Fifty pictures are one second. With 100 samples the windows start at 0 to 50, 51 in all, and
    // adding on the left keeps the unsigned size from wrapping around.
    for (std::size_t first = 0; first + 50 <= timed.size(); ++first) {
        std::size_t bytes = 0;
        for (std::size_t i = first; i < first + 50; ++i) bytes += timed[i].second;
        // One second at the limit plus the half second held back is 1.5 * 300,000 = 450,000 bits,
        // or 56,250 bytes in a window.
        EXPECT_LE(static_cast<double>(bytes) * 8, 1.5 * kMost) << "window from " << timed[first].first;
    }
}

// The profile named in the properties is the one the stream carries (ffprobe on the raw
// stream); a profile the codec has none of is refused when the session is made.
TEST(VTCompressionSession, TheNamedProfileIsTheStreamsProfile) {
    mediatest::TemporaryFolder folder;
    const auto frames = pictures(folder, {25, 1}, 5);
    ASSERT_EQ(frames.size(), 5u);
    struct Case {
        const char* codec;
        const char* profileLevel;
        const char* extension;
        const char* profile;
        const char* pixelFormat;
    };
    // The pictures are 8-bit 4:2:2, so the pixel format also shows that the session converts them
    // to 4:2:0, and to 10 bits for Main 10.
    const Case cases[] = {
        {"avc1", "H264_Baseline_AutoLevel", ".h264", "Constrained Baseline", "yuv420p"},
        {"avc1", "H264_Main_4_1", ".h264", "Main", "yuv420p"},
        {"avc1", "H264_High_AutoLevel", ".h264", "High", "yuv420p"},
        {"hvc1", "HEVC_Main_AutoLevel", ".hevc", "Main", "yuv420p"},
        {"hvc1", "HEVC_Main10_AutoLevel", ".hevc", "Main 10", "yuv420p10le"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.profileLevel);
        const auto samples = encode(frames, c.codec, AVMOptions{{kVTCompressionPropertyKey_ProfileLevel, c.profileLevel}}, true, {25, 1});
        ASSERT_EQ(samples.size(), frames.size());
        const auto path = writeRaw(folder, std::string(c.profileLevel) + c.extension, samples);
        EXPECT_EQ(mediatest::ffprobeValue(path, "v:0", "stream=profile"), c.profile);
        EXPECT_EQ(mediatest::ffprobeValue(path, "v:0", "stream=pix_fmt"), c.pixelFormat);
    }
    std::vector<Sample> none;
    EXPECT_FALSE(VTCompressionSession::create(kWidth, kHeight, avm::makeFourCharCode('a', 'v', 'c', '1'),
                                              AVMOptions{{kVTCompressionPropertyKey_ProfileLevel, "HEVC_Main_AutoLevel"}}, &collect, &none)
                     .ok());
}

// The source frame each picture of the movie shows, by its pattern (-1: none).
std::vector<int> patternFrames(const std::filesystem::path& movie) {
    std::vector<int> shown;
    // The file: prefix keeps ffmpeg from taking a colon in the path for a protocol. The pictures
    // arrive on standard output as packed RGB, one after another.
    const std::string bytes = testsupport::toolOutput(
        {"ffmpeg", "-v", "error", "-nostdin", "-i", "file:" + movie.string(), "-pix_fmt", "rgb24", "-f", "rawvideo", "-"});
    // One picture is 320 * 180 * 3 = 172,800 bytes, with no padding between rows.
    const std::size_t size = static_cast<std::size_t>(kWidth) * kHeight * 3;
    // An incomplete picture at the end is ignored, and empty output gives an empty list, which
    // fails the caller's comparison.
    for (std::size_t at = 0; at + size <= bytes.size(); at += size)
        shown.push_back(testmedia::identifyPatternFrame(reinterpret_cast<const std::uint8_t*>(bytes.data()) + at, kWidth * 3, kWidth,
                                                        kHeight, 60)
                            .value_or(-1));
    return shown;
}

// A picture's colour attachments reach what the encoder writes: the ProRes frame headers
// and the H.264 parameter sets say BT.709 (ffprobe on a movie of the samples). The movie
// shows the pictures in the order given.
TEST(VTCompressionSession, ThePicturesColourAttachmentsAreWritten) {
    mediatest::TemporaryFolder folder;
    const auto frames = pictures(folder, {25, 1}, 8);
    ASSERT_EQ(frames.size(), 8u);
    // The attachments are set once and serve all three codecs. The encode call below passes no
    // properties, so the colour is not asked for there.
    for (const auto& frame : frames) {
        constexpr auto propagate = CVAttachmentMode::ShouldPropagate;
        CVBufferSetAttachment(frame, kCVImageBufferColorPrimariesKey, kCVImageBufferColorPrimaries_ITU_R_709_2, propagate);
        CVBufferSetAttachment(frame, kCVImageBufferTransferFunctionKey, kCVImageBufferTransferFunction_ITU_R_709_2, propagate);
        CVBufferSetAttachment(frame, kCVImageBufferYCbCrMatrixKey, kCVImageBufferYCbCrMatrix_ITU_R_709_2, propagate);
    }
    for (const char* codec : {"apch", "ap4x", "avc1"}) {
        SCOPED_TRACE(codec);
        const auto code = avm::makeFourCharCode(codec[0], codec[1], codec[2], codec[3]);
        const auto path = folder / (std::string(codec) + ".mov");
        auto writer = AVAssetWriter::assetWriterWithURL(path, AVFileTypeQuickTimeMovie);
        ASSERT_TRUE(writer.ok());
        // Without settings the input passes samples through, so the stream ffprobe reads was
        // encoded by the session and not by the writer.
        auto input = AVAssetWriterInput::assetWriterInputWithMediaType(AVMediaTypeVideo, std::nullopt);
        ASSERT_TRUE(input);
        (*writer)->addInput(input);
        // The hint names only the codec and the size, not the colour. It is set before writing
        // starts, and the same object describes every sample appended below.
        auto hint = std::make_shared<CMFormatDescription>();
        hint->mediaType = kCMMediaType_Video;
        hint->mediaSubType = code;
        hint->width = kWidth;
        hint->height = kHeight;
        ASSERT_TRUE(input->setSourceFormatHint(hint, avm::AVMTimeMake(1, 25)));
        ASSERT_TRUE((*writer)->startWriting());
        (*writer)->startSessionAtSourceTime(avm::kAVMTimeZero);
        // The whole encode finishes before the first sample is appended; its result lives until
        // the loop ends.
        for (const Sample& sample : encode(frames, codec, {}, true, {25, 1})) {
            AVPacket* packet = av_packet_alloc();
            ASSERT_EQ(av_new_packet(packet, static_cast<int>(sample.bytes.size())), 0);
            std::memcpy(packet->data, sample.bytes.data(), sample.bytes.size());
            CMSampleTimingInfo timing;
            timing.presentationTimeStamp = sample.presentation;
            const auto buffer = CMSampleBuffer::sampleBufferWithPacket(packet, hint, timing);
            // The buffer is still used on the next line, so this order relies on
            // sampleBufferWithPacket keeping its own hold on the data.
            av_packet_free(&packet);
            EXPECT_TRUE(input->appendSampleBuffer(buffer));
        }
        std::promise<void> finished;
        (*writer)->finishWritingWithCompletionHandler([&] { finished.set_value(); });
        // The movie can be read only once finishing is done. The time limit turns a handler that
        // is never called into a failure instead of a hang.
        ASSERT_EQ(finished.get_future().wait_for(std::chrono::seconds(60)), std::future_status::ready);
        EXPECT_EQ(mediatest::ffprobeValue(path, "v:0", "stream=codec_tag_string"), codec);
        EXPECT_EQ(mediatest::ffprobeValue(path, "v:0", "stream=color_primaries"), "bt709");
        EXPECT_EQ(mediatest::ffprobeValue(path, "v:0", "stream=color_transfer"), "bt709");
        EXPECT_EQ(mediatest::ffprobeValue(path, "v:0", "stream=color_space"), "bt709");
        EXPECT_EQ(mediatest::ffprobeValue(path, "v:0", "stream=color_range"), "tv");
        // A dropped, repeated or swapped picture changes this list, and one whose pattern cannot
        // be read appears as -1.
        EXPECT_EQ(patternFrames(path), (std::vector<int>{0, 1, 2, 3, 4, 5, 6, 7}));
    }
}

}  // namespace
