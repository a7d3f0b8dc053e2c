// FFMBase over generated files, checked against ffprobe, and its tables of codec and
// pixel-format facts.

#include <gtest/gtest.h>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>
#include <future>
#include <optional>
#include <string>
#include <thread>
#include <vector>

extern "C" {
#include <libavutil/imgutils.h>
#include <libavutil/opt.h>
#include <libavutil/pixdesc.h>
}

#include "MediaTestSupport.hpp"
#include "mediorb/testmedia/MediaGenerator.hpp"
#include "outside/QuillonFFmpegToolbox/FFMBase.hpp"
#include "outside/QuillonFFmpegToolbox/FFMFormatContext.hpp"
#include "outside/QuillonFFmpegToolbox/FFMMediaEssence.hpp"
#include "outside/QuillonFFmpegToolbox/FFMPacketRouter.hpp"
#include "outside/QuillonFFmpegToolbox/FFMVideoMediaTransformer.hpp"

namespace {

using namespace outside::QuillonFFmpegToolbox;
using namespace outside::QuillonAVMediaFoundation;
namespace testmedia = mediorb::testmedia;
namespace mediatest = outside::mediatest;
using mediatest::SuiteFolder;

// Generates five small media files once, opens them through FFMFormatContext and compares what
// FFMBase says about them with what ffprobe says about the same paths. The fixture's open() turns
// a file name into a context; tests then pass its streams to FFMBase or feed its packets to a
// decoder. Decoded and converted pictures are reduced to digests, so that runs with different
// thread counts can be compared byte for byte. The plain TEST cases don't use the fixture's files:
// they cover conversion tables, encoder settings, picture conversion and which paths may be
// opened.
class FFMBaseTest : public ::testing::Test {
protected:
    // Runs once before the first test of the suite. A failed ASSERT returns from here at once, so
    // the files after it are not written. The tests share these files and write their damaged
    // copies under other names.
    static void SetUpTestSuite() {
        testmedia::QuickTimeOptions movie;
        movie.video.frameCount = 10;
        ASSERT_TRUE(testmedia::writeQuickTimeMovie(SuiteFolder::path("movie.mov"), movie).ok());
        testmedia::Mp4Options mp4;
        // A rate that is no whole number shows up any rounding: 24000/1001 must come back as
        // exactly that fraction, not as 24/1.
        mp4.video.frameRate = {24000, 1001};
        mp4.video.frameCount = 24;
        ASSERT_TRUE(testmedia::writeMp4Movie(SuiteFolder::path("ntsc.mp4"), mp4).ok());
        testmedia::WavOptions wav;
        // 24-bit samples take three bytes, a size that no plain C integer type has; the frame size
        // checked for sound.wav depends on it.
        wav.audio.bitDepth = 24;
        ASSERT_TRUE(testmedia::writeWaveFile(SuiteFolder::path("sound.wav"), wav).ok());
        testmedia::NutOptions nut;
        nut.containerTags = {{"company_name", "Quillon"}, {"product_name", "Camera One"}};
        ASSERT_TRUE(testmedia::writeNutFile(SuiteFolder::path("tags.nut"), nut).ok());
        ASSERT_TRUE(testmedia::writeCineFormMovie(SuiteFolder::path("cineform.mov"), testmedia::CineFormOptions{}).ok());
    }
    // Returns null after a failed open, having recorded the failure. EXPECT is used because ASSERT
    // can't return from a function with a result, so a caller must check the context before using
    // it.
    static FFMFormatContextRef open(const std::string& name) {
        auto opened = FFMFormatContext::openURL(SuiteFolder::path(name));
        EXPECT_TRUE(opened.ok()) << name;
        return opened ? *opened : nullptr;
    }
};

// ffprobe is the reference here: each value FFMBase reads from the context is compared with the
// same field asked of ffprobe. The starred ffprobe results are dereferenced unchecked, so those
// fields must exist in the file.
TEST_F(FFMBaseTest, StreamAndContextQueriesAgreeWithFFprobe) {
    for (const char* name : {"movie.mov", "ntsc.mp4", "sound.wav", "tags.nut", "cineform.mov"}) {
        SCOPED_TRACE(name);
        const auto path = SuiteFolder::path(name);
        auto context = open(name);
        ASSERT_TRUE(context);
        const AVFormatContext* ctx = context->context();
        // The empty stream selector asks for the container's duration, not a stream's. ffprobe
        // prints six decimals, hence the tolerance of 1e-6.
        EXPECT_NEAR(FFMBase::contextDurationInSeconds(ctx), *mediatest::ffprobeDouble(path, "", "format=duration"), 1e-6);
        const AVStream* video = FFMBase::firstVideoStreamInContext(ctx);
        const std::string videoIndex = mediatest::ffprobeValue(path, "v:0", "stream=index");
        // Both sides must agree on whether there is a video stream at all. ffprobe prints nothing
        // for a missing one, so an empty string stands for a null pointer.
        ASSERT_EQ(video != nullptr, !videoIndex.empty());
        if (video) {
            EXPECT_EQ(std::to_string(video->index), videoIndex);
            const FFMDimensions size = FFMBase::dimensionsOfStream(video);
            EXPECT_EQ(size.width, *mediatest::ffprobeInteger(path, "v:0", "stream=width"));
            EXPECT_EQ(size.height, *mediatest::ffprobeInteger(path, "v:0", "stream=height"));
            const AVRational rate = FFMBase::playbackFrameRateOfStream(video);
            // Comparing as text demands the same numerator and denominator, so an equal but
            // unreduced fraction such as 48000/2002 would fail against 24000/1001.
            EXPECT_EQ(std::to_string(rate.num) + "/" + std::to_string(rate.den),
                      mediatest::ffprobeValue(path, "v:0", "stream=avg_frame_rate"));
            EXPECT_EQ(avcodec_get_name(FFMBase::videoCodecForFileAtURL(path)), mediatest::ffprobeValue(path, "v:0", "stream=codec_name"));
            // A container need not give a duration for each stream, so this is compared only where
            // ffprobe has one.
            if (const auto seconds = mediatest::ffprobeDouble(path, "v:0", "stream=duration")) {
                EXPECT_NEAR(FFMBase::streamDurationInSeconds(video), *seconds, 1e-6);
            }
        } else {
            // A file that opens but has no video, such as sound.wav, gives the same answer as a
            // file that can't be opened.
            EXPECT_EQ(FFMBase::videoCodecForFileAtURL(path), AV_CODEC_ID_NONE);
        }
        const AVStream* audio = FFMBase::firstAudioStreamInContext(ctx);
        const std::string audioIndex = mediatest::ffprobeValue(path, "a:0", "stream=index");
        ASSERT_EQ(audio != nullptr, !audioIndex.empty());
        if (audio) {
            const auto description = FFMBase::audioStreamDescriptionFromAVStream(audio);
            // The rate is a floating-point value in the description, but sample rates are whole
            // numbers that a double holds exactly, so plain equality works.
            EXPECT_EQ(description.sampleRate, *mediatest::ffprobeDouble(path, "a:0", "stream=sample_rate"));
            EXPECT_EQ(description.channelsPerFrame, *mediatest::ffprobeInteger(path, "a:0", "stream=channels"));
        }
    }
    EXPECT_EQ(FFMBase::videoCodecForFileAtURL(SuiteFolder::path("cineform.mov")), AV_CODEC_ID_CFHD);
    EXPECT_EQ(FFMBase::videoCodecForFileAtURL(SuiteFolder::path("missing.mov")), AV_CODEC_ID_NONE);
    // The queries accept null and answer with null, a zero size or the invalid rational, so
    // results can be passed on without a check between them, as the sound.wav lines below do.
    EXPECT_EQ(FFMBase::firstVideoStreamInContext(nullptr), nullptr);
    EXPECT_EQ(FFMBase::dimensionsOfStream(nullptr), (FFMDimensions{0, 0}));
    EXPECT_EQ(FFMBase::playbackFrameRateOfStream(nullptr).den, kFFMInvalidAVRational.den);

    auto wav = open("sound.wav");
    const auto description = FFMBase::audioStreamDescriptionFromAVStream(FFMBase::firstAudioStreamInContext(wav->context()));
    EXPECT_EQ(description.formatID, kAVMAudioFormatLinearPCM);
    EXPECT_EQ(description.bitsPerChannel, 24u);
    // Two channels of three bytes make 6 bytes a frame. Samples widened to 32 bits would give 8.
    EXPECT_EQ(description.bytesPerFrame, 6u);
    // WAV stores 24-bit PCM as signed little-endian integers, so the signed flag must be set and
    // the big-endian flag clear.
    EXPECT_NE(description.formatFlags & kAVMLinearPCMFormatFlagIsSignedInteger, 0u);
    EXPECT_EQ(description.formatFlags & kAVMLinearPCMFormatFlagIsBigEndian, 0u);
}

// The block must run exactly once whatever the context holds, and before the call returns. A
// caller may therefore capture its locals by reference, as this test does.
TEST_F(FFMBaseTest, HeaderNamesReachTheBlockOnceBeforeTheCallReturns) {
    auto nut = open("tags.nut");
    auto wav = open("sound.wav");
    struct Case {
        const AVFormatContext* context;
        std::optional<std::string> company, camera;
    };
    // Three situations: both tags present, a file without them, and no context. The last two still
    // call the block, with empty optionals in place of names.
    const Case cases[] = {{nut->context(), "Quillon", "Camera One"}, {wav->context(), std::nullopt, std::nullopt},
                          {nullptr, std::nullopt, std::nullopt}};
    for (const auto& c : cases) {
        int calls = 0;
        const auto caller = std::this_thread::get_id();
        FFMBase::companyAndCameraNamesFromHeaderMetadataInFormatContext(
            c.context, "company_name", "product_name", [&](const auto& company, const auto& camera) {
                ++calls;
                // Running on the caller's thread, together with the count checked right after the
                // call, shows that the block was neither deferred nor handed to another thread.
                EXPECT_EQ(std::this_thread::get_id(), caller);
                EXPECT_EQ(company, c.company);
                EXPECT_EQ(camera, c.camera);
            });
        EXPECT_EQ(calls, 1);
    }
}

// A digest of a picture's visible bytes, row by row (the padding at row ends aside).
std::uint64_t pictureDigest(const AVFrame* frame) {
    // The descriptor tells how far chroma is subsampled vertically, which decides the row count of
    // planes 1 and 2.
    const AVPixFmtDescriptor* descriptor = av_pix_fmt_desc_get(static_cast<AVPixelFormat>(frame->format));
    // Each byte is xored in and the result multiplied modulo 2^64, so the position of a byte
    // counts as well as its value: the same bytes in another order give another digest.
    std::uint64_t digest = 1469598103934665603ull;
    // Unused planes have null data pointers, so a packed format such as UYVY422 ends the loop
    // after plane 0.
    for (int plane = 0; plane < 4 && frame->data[plane]; ++plane) {
        // Planes 0 and 3 hold luma and alpha at full height. Chroma rows round up: 405 rows at a
        // shift of 1 give 203, where plain division would lose the last one.
        const int rows = plane == 0 || plane == 3 ? frame->height : AV_CEIL_RSHIFT(frame->height, descriptor->log2_chroma_h);
        // This is the width of the visible bytes, while frame->linesize also counts padding.
        // Padding may hold anything and would make equal pictures differ.
        const int bytes = av_image_get_linesize(static_cast<AVPixelFormat>(frame->format), frame->width, plane);
        for (int y = 0; y < rows; ++y)
            for (int x = 0; x < bytes; ++x) digest = (digest ^ frame->data[plane][y * frame->linesize[plane] + x]) * 1099511628211ull;
    }
    return digest;
}

// Packets go in one at a time, a null packet drains the decoder, and the pictures are counted
// against ffprobe. The digests then show that the thread count changes neither the pictures nor
// their order.
TEST_F(FFMBaseTest, DecodingOnePacketAtATimeGivesFFprobesFrameCount) {
    for (const char* name : {"movie.mov", "ntsc.mp4", "cineform.mov"}) {
        SCOPED_TRACE(name);
        // One thread, FFmpeg's choice and three: the same pictures in the same order, the
        // delayed ones of a threaded decoder given when it is drained.
        std::vector<std::uint64_t> oneThread;
        // The single-threaded run must come first, because it fills oneThread for the other two to
        // be compared with.
        for (int threads : {1, 0, 3}) {
            SCOPED_TRACE(threads);
            auto context = open(name);
            const AVStream* video = FFMBase::firstVideoStreamInContext(context->context());
            auto decoder = openDecoderForStream(video, threads);
            ASSERT_TRUE(decoder);
            // One packet is reused for the whole file; each av_read_frame fills it with a new
            // reference.
            FFMPacketPtr packet(av_packet_alloc());
            std::vector<std::uint64_t> digests;
            // Any real timestamp is greater than this start value. AV_NOPTS_VALUE is the same
            // number, so a frame without a timestamp fails the strict comparison and clears the
            // ordered flag.
            std::int64_t last = INT64_MIN;
            bool ordered = true;
            // The digest is taken inside the callback and no frame pointer is kept, so the test
            // doesn't depend on how long a frame stays valid after it.
            auto count = [&](AVFrame* frame) {
                digests.push_back(pictureDigest(frame));
                ordered &= frame->best_effort_timestamp > last;
                last = frame->best_effort_timestamp;
            };
            while (av_read_frame(context->context(), packet.get()) >= 0) {
                // Sound packets belong to another codec and must not reach the video decoder.
                if (packet->stream_index == video->index) {
                    EXPECT_EQ(FFMBase::enumerateDecodedMediaFramesFromPacket(packet.get(), decoder.get(), count), 0);
                }
                // The reference is dropped for packets of other streams too; otherwise their data
                // would leak when the packet is filled again.
                av_packet_unref(packet.get());
            }
            // A null packet starts draining. Frames held back for reordering or by frame threads
            // come out only now, so without this call the count could fall short of ffprobe's.
            // Reaching the end of the stream counts as success, hence 0.
            EXPECT_EQ(FFMBase::enumerateDecodedMediaFramesFromPacket(nullptr, decoder.get(), count), 0);
            // nb_read_frames is the number ffprobe gets by decoding the stream, not the count
            // written in the container.
            EXPECT_EQ(static_cast<std::int64_t>(digests.size()),
                      *mediatest::ffprobeInteger(SuiteFolder::path(name), "v:0", "stream=nb_read_frames", true));
            EXPECT_TRUE(ordered);
            // Drained: nothing more, still no error.
            EXPECT_EQ(FFMBase::enumerateDecodedMediaFramesFromPacket(nullptr, decoder.get(), count), 0);
            if (threads == 1) oneThread = digests;
            else EXPECT_EQ(digests, oneThread);
        }
    }
    // A missing decoder is an error, unlike a missing packet. The empty callback is no obstacle,
    // since there is no frame to hand to it.
    EXPECT_LT(FFMBase::enumerateDecodedMediaFramesFromPacket(nullptr, nullptr, {}), 0);
}

// A picture of the format with every byte drawn from a fixed sequence, deep formats kept to
// their bits.
FFMFramePtr noisePicture(AVPixelFormat format, int width, int height) {
    // av_frame_get_buffer works out the planes from format, width and height, so these three are
    // set before it is called.
    FFMFramePtr frame(av_frame_alloc());
    frame->format = format;
    frame->width = width;
    frame->height = height;
    // Alignment 0 lets FFmpeg choose, so rows may be padded; the loops below step by linesize and
    // fill only the visible bytes. On failure the caller gets null.
    if (av_frame_get_buffer(frame.get(), 0) < 0) return nullptr;
    const AVPixFmtDescriptor* descriptor = av_pix_fmt_desc_get(format);
    const bool deep = descriptor->comp[0].depth > 8;
    // A fixed seed gives the same picture in every run, so a failure can be repeated.
    std::uint32_t state = 12345;
    for (int plane = 0; plane < 4 && frame->data[plane]; ++plane) {
        const int rows = plane == 0 || plane == 3 ? height : AV_CEIL_RSHIFT(height, descriptor->log2_chroma_h);
        const int bytes = av_image_get_linesize(format, width, plane);
        for (int y = 0; y < rows; ++y) {
            std::uint8_t* row = frame->data[plane] + y * frame->linesize[plane];
            for (int x = 0; x < bytes; ++x) {
                // A linear congruential step that wraps modulo 2^32. The top byte is used because
                // the low bits of such a sequence repeat after very few steps.
                state = state * 1664525u + 1013904223u;
                row[x] = static_cast<std::uint8_t>(state >> 24);
                // In a little-endian deep format the odd byte is the high half of a sample. For 10
                // bits the mask is (1 << 2) - 1 = 3, so a sample never exceeds 0x3FF = 1023.
                if (deep && x % 2 == 1) row[x] &= static_cast<std::uint8_t>((1u << (descriptor->comp[0].depth - 8)) - 1);
            }
        }
    }
    return frame;
}

// Dithering and vertical filtering look beyond a single row, so a conversion split between threads
// could differ where the parts meet. Each case must give the one-thread digest exactly.
TEST(FFMVideoMediaTransformerThreads, AnyThreadCountMakesTheSamePicture) {
    struct Case {
        AVPixelFormat from;
        int width, height;
        AVPixelFormat to;
        int outWidth, outHeight;
    };
    // Deep to 8-bit (dithered), 4:2:2 to 4:2:0 (chroma filtered across rows), 8 to 10-bit,
    // and a size change, at sizes that split into uneven bands.
    const Case cases[] = {
        {AV_PIX_FMT_YUV422P10LE, 1920, 1080, AV_PIX_FMT_UYVY422, 1920, 1080},
        {AV_PIX_FMT_UYVY422, 1920, 1080, AV_PIX_FMT_YUV420P, 1920, 1080},
        {AV_PIX_FMT_UYVY422, 718, 405, AV_PIX_FMT_YUV422P10LE, 718, 405},
        {AV_PIX_FMT_YUV422P10LE, 1920, 1080, AV_PIX_FMT_YUV420P, 1280, 720},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(std::string(av_get_pix_fmt_name(c.from)) + " to " + av_get_pix_fmt_name(c.to) + " " + std::to_string(c.outWidth));
        FFMFramePtr source = noisePicture(c.from, c.width, c.height);
        ASSERT_TRUE(source);
        // A timestamp other than the default shows whether the transformer carries it over to the
        // frame it makes.
        source->pts = 42;
        // Filled by the first pass, which runs with one thread; an optional is used because every
        // digest value, zero included, is possible.
        std::optional<std::uint64_t> oneThread;
        for (int threads : {1, 0, 5}) {
            SCOPED_TRACE(threads);
            auto transformer = FFMVideoMediaTransformer::videoTransformer(c.width, c.height, c.from, c.outWidth, c.outHeight, c.to, threads);
            ASSERT_TRUE(transformer);
            // The returned frame is owned by the caller, so it goes straight into an owning
            // pointer.
            FFMFramePtr converted(transformer->transformedFrame(source.get()));
            ASSERT_TRUE(converted);
            EXPECT_EQ(converted->format, c.to);
            EXPECT_EQ(converted->width, c.outWidth);
            EXPECT_EQ(converted->height, c.outHeight);
            EXPECT_EQ(converted->pts, 42);
            // A second picture through the same transformer comes out the same.
            FFMFramePtr again(transformer->transformedFrame(source.get()));
            ASSERT_TRUE(again);
            EXPECT_EQ(pictureDigest(again.get()), pictureDigest(converted.get()));
            if (!oneThread) oneThread = pictureDigest(converted.get());
            else EXPECT_EQ(pictureDigest(converted.get()), *oneThread);
        }
    }
    // A negative thread count gives no transformer, even though the sizes and formats are fine.
    EXPECT_FALSE(FFMVideoMediaTransformer::videoTransformer(16, 16, AV_PIX_FMT_YUV420P, 16, 16, AV_PIX_FMT_UYVY422, -1));
}

TEST(FFMBaseTables, CodecPixelFormatAndTimeFacts) {
    struct Depth {
        AVPixelFormat format;
        int bits;
    };
    // The depth is that of one component, not of a whole pixel: UYVY422 spends 16 bits on a pixel
    // but answers 8. No format gives 0.
    for (const auto& d : {Depth{AV_PIX_FMT_UYVY422, 8}, Depth{AV_PIX_FMT_YUV422P10LE, 10}, Depth{AV_PIX_FMT_GBRP12LE, 12},
                          Depth{AV_PIX_FMT_RGBA64BE, 16}, Depth{AV_PIX_FMT_NONE, 0}})
        EXPECT_EQ(FFMBase::bitDepthOfPixelFormat(d.format), d.bits) << d.format;

    struct Audio {
        AVCodecID codec;
        const char* fourCC;
    };
    // Every PCM variant maps to the one code "lpcm"; byte order and float or integer must be told
    // elsewhere, as the format flags do. The blank in "aac " belongs to the code, which always has
    // four characters.
    for (const auto& a : {Audio{AV_CODEC_ID_PCM_S16LE, "lpcm"}, Audio{AV_CODEC_ID_PCM_F32BE, "lpcm"}, Audio{AV_CODEC_ID_AAC, "aac "},
                          Audio{AV_CODEC_ID_ALAC, "alac"}, Audio{AV_CODEC_ID_ADPCM_IMA_QT, "ima4"}, Audio{AV_CODEC_ID_MP3, ".mp3"}})
        EXPECT_EQ(fourCharCodeString(static_cast<FourCharCode>(FFMBase::audioFormatTypeForAVCodecID(a.codec))), a.fourCC);
    // -1 means that there is no audio format for the codec, be it a video codec or none at all.
    EXPECT_EQ(FFMBase::audioFormatTypeForAVCodecID(AV_CODEC_ID_H264), -1);
    EXPECT_EQ(FFMBase::audioFormatTypeForAVCodecID(AV_CODEC_ID_NONE), -1);

    // Media formats and FFmpeg formats: the same layout both ways, or the conversion format.
    struct Pixel {
        FourCharCode media;
        AVPixelFormat ffmpeg;
        bool sameLayout;
    };
    // FFmpeg has no pixel format for packed v210, so that one is paired with the planar 10-bit
    // 4:2:2 format it can be converted through. As the layouts differ, the way back is checked
    // only for the other three.
    for (const auto& p : {Pixel{kAVMPixelFormat2vuy, AV_PIX_FMT_UYVY422, true}, Pixel{kAVMPixelFormatYuvs, AV_PIX_FMT_YUYV422, true},
                          Pixel{kAVMPixelFormat32ARGB, AV_PIX_FMT_ARGB, true}, Pixel{kAVMPixelFormatV210, AV_PIX_FMT_YUV422P10LE, false}}) {
        SCOPED_TRACE(fourCharCodeString(p.media));
        const AVMPixelFormatDefinition definition = pixelFormatDefinitionForFourCC(p.media);
        EXPECT_EQ(FFMBase::ffAVPixelFormatEquivalentForAVMPixelFormat(definition), p.ffmpeg);
        if (p.sameLayout) {
            EXPECT_EQ(FFMBase::avmEquivalentPixelFormatForFFmpegPixelFormat(p.ffmpeg), definition);
        }
    }
    // 0 is the definition that stands for no format, and it maps back to AV_PIX_FMT_NONE further
    // down.
    EXPECT_EQ(FFMBase::avmEquivalentPixelFormatForFFmpegPixelFormat(AV_PIX_FMT_NONE), 0u);
    // Frames of any FFmpeg format convert into a CoreVideo-style format keeping depth and alpha.
    struct Compliant {
        AVPixelFormat ffmpeg;
        FourCharCode media;
    };
    // Where there is no exact counterpart the next larger container is taken: 12-bit 4:4:4 and
    // 12-bit RGB both go to 16-bit formats. RGBA keeps its alpha and only changes channel order.
    for (const auto& c : {Compliant{AV_PIX_FMT_YUV420P, kAVMPixelFormatY420}, Compliant{AV_PIX_FMT_YUV422P10LE, kAVMPixelFormatV210},
                          Compliant{AV_PIX_FMT_YUV444P12LE, kAVMPixelFormatY416}, Compliant{AV_PIX_FMT_NV12, kAVMPixelFormat420v},
                          Compliant{AV_PIX_FMT_RGB24, kAVMPixelFormat24RGB}, Compliant{AV_PIX_FMT_RGBA, kAVMPixelFormat32ARGB},
                          Compliant{AV_PIX_FMT_GBRP12LE, kAVMPixelFormatB48r}, Compliant{AV_PIX_FMT_UYVY422, kAVMPixelFormat2vuy}}) {
        EXPECT_EQ(fourCharCodeOfDefinition(FFMVideoMediaTransformer::coreVideoCompliantConversionPixelFormatForFFmpegPixelFormat(c.ffmpeg)),
                  c.media)
            << av_get_pix_fmt_name(c.ffmpeg);
    }
    EXPECT_EQ(FFMBase::ffAVPixelFormatEquivalentForAVMPixelFormat(0), AV_PIX_FMT_NONE);

    // The numerator becomes the time value and the denominator the timescale, so 1001/24000 is the
    // length of one frame at 24000/1001 frames a second.
    EXPECT_EQ(FFMBase::timeFromRational({1001, 24000}), AVMTimeMake(1001, 24000));
    EXPECT_FALSE(FFMBase::timeFromRational(kFFMInvalidAVRational).isValid());
    EXPECT_EQ(FFMBase::frameRateFromAVFrameRate({30000, 1001}), AVMFramesPerSecondsMake(30000, 1001));
    EXPECT_FALSE(AVMFramesPerSecondsIsValid(FFMBase::frameRateFromAVFrameRate(kFFMInvalidAVRational)));
    // Timestamp divided by frame duration: 3003 / 1001 = 3. A duration of zero or a missing
    // timestamp gives frame 0 instead of a division by zero or a huge negative number.
    EXPECT_EQ(FFMBase::frameNumberForTimeStamp(3003, 1001), 3);
    EXPECT_EQ(FFMBase::frameNumberForTimeStamp(3003, 0), 0);
    EXPECT_EQ(FFMBase::frameNumberForTimeStamp(AV_NOPTS_VALUE, 1001), 0);
    // Entries match by value, so 50/2 finds 25/1. The 0/0 entry is a trap for plain
    // cross-multiplication: 30 * 0 equals 0 * 1, yet 30/1 must not be found.
    const AVRational list[] = {{24000, 1001}, {25, 1}, {0, 0}};
    EXPECT_TRUE(FFMBase::avRationalValueWasFoundInList({50, 2}, list));
    EXPECT_FALSE(FFMBase::avRationalValueWasFoundInList({30, 1}, list));
    // Only the presence of these common extensions is required; the list may hold more, in any
    // order.
    const auto extensions = FFMBase::knownVideoMediaExtensions();
    for (const char* e : {"mov", "mp4", "mxf", "avi", "mkv"})
        EXPECT_NE(std::find(extensions.begin(), extensions.end(), e), extensions.end()) << e;
    EXPECT_EQ(FFMBase::validExtensionsForOutputFormat(av_guess_format("mov", nullptr, nullptr)), std::vector<std::string>{"mov"});
}

// The same bytes opened from memory and from disk must give the same streams and duration. Input
// that can't be opened must come back as an error, not as an empty context.
TEST_F(FFMBaseTest, BytesInMemoryOpenAsTheFileDoesAndBadBytesGiveAnError) {
    auto bytes = std::make_shared<std::vector<std::uint8_t>>(mediatest::readFile(SuiteFolder::path("ntsc.mp4")));
    // The shared pointer is passed along with the bytes it owns. The test's own reference was
    // declared earlier and so is released after the context.
    auto memory = FFMFormatContext::openMemory(*bytes, bytes);
    ASSERT_TRUE(memory.ok());
    // This is the name of FFmpeg's demuxer for the whole QuickTime and MP4 family, not of this one
    // file's type.
    EXPECT_EQ((*memory)->formatName(), "mov,mp4,m4a,3gp,3g2,mj2");
    auto file = open("ntsc.mp4");
    ASSERT_EQ((*memory)->context()->nb_streams, file->context()->nb_streams);
    EXPECT_EQ(FFMBase::contextDurationInSeconds((*memory)->context()), FFMBase::contextDurationInSeconds(file->context()));

    std::vector<std::uint8_t> garbage(2048);
    // A fixed pattern starting 0, 239, 222, the same in every run and without a media header.
    for (std::size_t i = 0; i < garbage.size(); ++i) garbage[i] = static_cast<std::uint8_t>((i * 7919u) ^ (i >> 3));
    EXPECT_FALSE(FFMFormatContext::openMemory(garbage).ok());
    EXPECT_FALSE(FFMFormatContext::openMemory({}).ok());
    mediatest::writeFile(SuiteFolder::path("garbage.bin"), garbage);
    mediatest::writeFile(SuiteFolder::path("empty.mov"), {});
    // The first 300 bytes of a real movie: recognising the start of a format is not enough for the
    // open to succeed.
    mediatest::writeTruncatedCopy(SuiteFolder::path("movie.mov"), SuiteFolder::path("cut.mov"), 300);
    for (const char* name : {"garbage.bin", "empty.mov", "cut.mov", "missing.mov"}) {
        auto opened = FFMFormatContext::openURL(SuiteFolder::path(name));
        ASSERT_FALSE(opened.ok()) << name;
        // Unreadable content and a missing file are both reported in the toolbox's own domain, so
        // callers need to check only one.
        EXPECT_EQ(opened.error().domain, kFFMErrorDomain);
    }
}

// An essence made from a stream must hold the stream's facts, survive an archive round trip and be
// copied without ties to the original.
TEST_F(FFMBaseTest, EssencesDescribeStreamsAndTravelInArchivesExactly) {
    auto context = open("ntsc.mp4");
    auto video = FFMVideoMediaEssence::mediaEssenceFromStream(FFMBase::firstVideoStreamInContext(context->context()));
    ASSERT_TRUE(video);
    EXPECT_EQ(video->frameRate(), AVMFramesPerSecondsMake(24000, 1001));
    EXPECT_EQ(video->dimensions(), (AVMSize{64, 36}));
    EXPECT_EQ(video->ffPixelFormat(), AV_PIX_FMT_YUV420P);
    EXPECT_EQ(video->pixelBitDepth(), 8);
    // A stream of the wrong kind gives null, not a video essence with empty fields.
    EXPECT_FALSE(FFMVideoMediaEssence::mediaEssenceFromStream(FFMBase::firstAudioStreamInContext(context->context())));
    auto audio = FFMAudioMediaEssence::mediaEssenceFromStream(FFMBase::firstAudioStreamInContext(context->context()));
    ASSERT_TRUE(audio);
    EXPECT_EQ(audio->codecId(), AV_CODEC_ID_AAC);
    EXPECT_EQ(audio->sampleRate(), 48000.0);
    EXPECT_EQ(audio->channels(), 2u);
    EXPECT_EQ(audio->channelLayout(), AV_CH_LAYOUT_STEREO);

    for (const std::shared_ptr<AVMMediaEssence>& essence : {std::shared_ptr<AVMMediaEssence>(video), std::shared_ptr<AVMMediaEssence>(audio)}) {
        const auto data = essence->archivedData();
        // The class name is handed over beside the data, and it decides which subclass is rebuilt.
        // Comparing it afterwards shows that the result is not just the base class.
        auto back = AVMMediaEssence::unarchiveEssence(data, essence->archiveClassName());
        ASSERT_TRUE(back.ok()) << back.error().message();
        EXPECT_TRUE((*back)->isEqual(*essence));
        EXPECT_EQ((*back)->archiveClassName(), essence->archiveClassName());
    }
    // copy() returns the base type; the cast checks that the subclass was kept.
    auto copy = std::dynamic_pointer_cast<FFMVideoMediaEssence>(video->copy());
    ASSERT_TRUE(copy);
    EXPECT_TRUE(copy->isEqual(*video));
    // Only the copy is changed. If the two shared their state, the change would reach both and
    // they would still compare equal.
    copy->setFFPixelFormat(AV_PIX_FMT_RGB24);
    EXPECT_FALSE(copy->isEqual(*video));
}

// An essence may be given with gaps. The ensure and populate calls fill them in place, and for
// video the proof is that FFmpeg's encoder accepts the outcome.
TEST(FFMBaseEssences, CompletedEssencesOpenTheirEncoders) {
    auto pcm = FFMAudioMediaEssence::mediaEssence();
    pcm->setCodecId(AV_CODEC_ID_PCM_S32LE);
    pcm->setSampleRate(44100);
    pcm->setChannels(1);
    // Everything checked below follows from the three values set: the codec gives the sample
    // format and 32 bits, one channel gives mono, and the rate gives a time base of one tick a
    // sample, 1/44100.
    ASSERT_TRUE(FFMBase::ensureAudioMediaEssenceIsValid(*pcm));
    EXPECT_EQ(pcm->sampleFormat(), AV_SAMPLE_FMT_S32);
    EXPECT_EQ(pcm->bitsPerChannel(), 32u);
    EXPECT_EQ(pcm->channelLayout(), AV_CH_LAYOUT_MONO);
    EXPECT_EQ(pcm->timeBase(), AVMTimeMake(1, 44100));
    // With nothing set at all the defaults are 16-bit PCM at 48000 Hz in stereo.
    auto empty = FFMAudioMediaEssence::mediaEssence();
    ASSERT_TRUE(FFMBase::ensureAudioMediaEssenceIsValid(*empty));
    EXPECT_EQ(empty->codecId(), AV_CODEC_ID_PCM_S16LE);
    EXPECT_EQ(empty->sampleRate(), 48000.0);
    EXPECT_EQ(empty->channels(), 2u);

    struct Case {
        AVCodecID codec;
        AVPixelFormat given;
        AVPixelFormat expected;
    };
    // A format the encoder can't take is replaced by one it can, keeping the depth: DNxHD turns
    // 10-bit 4:4:4 into 10-bit 4:2:2. A format it already takes is left alone, as with ProRes, and
    // none at all becomes a usable default.
    for (const auto& c : {Case{AV_CODEC_ID_DNXHD, AV_PIX_FMT_NONE, AV_PIX_FMT_YUV422P},
                          Case{AV_CODEC_ID_DNXHD, AV_PIX_FMT_YUV444P10LE, AV_PIX_FMT_YUV422P10LE},
                          Case{AV_CODEC_ID_PRORES, AV_PIX_FMT_YUV422P10LE, AV_PIX_FMT_YUV422P10LE},
                          Case{AV_CODEC_ID_MJPEG, AV_PIX_FMT_NONE, AV_PIX_FMT_YUVJ420P}}) {
        SCOPED_TRACE(avcodec_get_name(c.codec));
        auto essence = FFMVideoMediaEssence::mediaEssence();
        essence->setDimensions({640, 360});
        essence->setFrameRate(AVMFramesPerSecondsMake(25, 1));
        essence->setFFPixelFormat(c.given);
        ASSERT_TRUE(FFMBase::populateOutputVideoEssence(*essence, c.codec));
        EXPECT_EQ(essence->ffPixelFormat(), c.expected);
        // The time base is the inverse of the frame rate, so 25/1 becomes 1/25 and each frame
        // lasts one tick.
        EXPECT_EQ(essence->timeBase(), AVMTimeMake(1, 25));
        // The encoder opens with what the essence says.
        const AVCodec* encoder = avcodec_find_encoder(c.codec);
        // Allocating for this encoder also creates its private options. priv_data must exist
        // before the profile is set on it, and the profile must be set before the encoder is
        // opened.
        FFMCodecContextPtr context(avcodec_alloc_context3(encoder));
        context->width = 640;
        context->height = 360;
        context->pix_fmt = essence->ffPixelFormat();
        context->time_base = {1, 25};
        // DNxHD takes its profile as an encoder option.
        if (essence->profile() != FF_PROFILE_UNKNOWN) av_opt_set_int(context->priv_data, "profile", essence->profile(), 0);
        // Opening is where the encoder checks size, pixel format, rate and profile together, so 0
        // means that the combination is one it supports.
        EXPECT_EQ(avcodec_open2(context.get(), encoder, nullptr), 0);
    }
}

// A name is a name: "take%03d.png" is that one file, never a pattern that
// reaches for its neighbour "take001.png".
TEST(FFMFormatContextNames, APercentSignInAFileNameIsNoSequencePattern) {
    const auto folder = SuiteFolder::path("names");
    std::filesystem::create_directories(folder);
    // The two pictures differ in size, so the size read later tells which file was opened. They
    // are written under plain names because ffmpeg's image writer would itself read a percent sign
    // as a pattern.
    ASSERT_TRUE(mediatest::ffmpeg({"-f", "lavfi", "-i", "color=red:s=32x16", "-frames:v", "1", "-update", "1",
                                   (folder / "small.png").string()}));
    ASSERT_TRUE(mediatest::ffmpeg({"-f", "lavfi", "-i", "color=blue:s=48x24", "-frames:v", "1", "-update", "1",
                                   (folder / "large.png").string()}));
    // With both names in place, a reader that expands %03d would find take001.png and report 48x24
    // instead of 32x16.
    std::filesystem::rename(folder / "small.png", folder / "take%03d.png");
    std::filesystem::rename(folder / "large.png", folder / "take001.png");
    auto opened = FFMFormatContext::openURL(folder / "take%03d.png");
    ASSERT_TRUE(opened.ok());
    const AVFormatContext* context = (*opened)->context();
    ASSERT_EQ(context->nb_streams, 1u);
    EXPECT_EQ(context->streams[0]->codecpar->width, 32);
    EXPECT_EQ(context->streams[0]->codecpar->height, 16);
}

// A FIFO, a link to a device and a folder must each be refused promptly. Opening a FIFO for
// reading blocks until a writer comes, and /dev/zero never ends.
TEST(FFMFormatContextNames, OnlyRegularFilesAreOpened) {
    const auto folder = SuiteFolder::path("not-files");
    std::filesystem::create_directories(folder);
    const auto fifo = folder / "pipe.mov";
    // mkfifo fails if the name exists, so what an earlier run left is removed first;
    // create_symlink has the same need below.
    std::filesystem::remove(fifo);
    ASSERT_EQ(::mkfifo(fifo.c_str(), 0600), 0);
    const auto zero = folder / "zero.mov";
    std::filesystem::remove(zero);
    // The link has a harmless name and is itself no device, so the check has to look at what it
    // points to.
    std::filesystem::create_symlink("/dev/zero", zero);
    for (const auto& path : {fifo, zero, folder}) {
        // The open runs on a thread of its own so that a blocked call can be timed. The path is
        // captured by value, so the task doesn't depend on the loop variable.
        auto opening = std::async(std::launch::async, [path] { return FFMFormatContext::openURL(path); });
        if (opening.wait_for(std::chrono::seconds(20)) != std::future_status::ready) {
            // Let a reader stuck on the FIFO go, so that the test fails rather than hangs.
            const int writer = ::open(fifo.c_str(), O_WRONLY | O_NONBLOCK);
            // A non-blocking open for writing succeeds only while someone has the FIFO open for
            // reading; otherwise it fails and there is nothing to close. Closing the only writer
            // gives the reader an end of file.
            if (writer >= 0) ::close(writer);
            ADD_FAILURE() << path << " was still being opened after 20 s";
            // A future from std::async waits for its task when it is destroyed, so leaving the
            // loop body here would block if the reader had not been let go.
            continue;
        }
        const auto opened = opening.get();
        ASSERT_FALSE(opened.ok()) << path;
        EXPECT_NE(opened.error().message().find("Not a regular file"), std::string::npos) << opened.error().message();
    }
}

}  // namespace
