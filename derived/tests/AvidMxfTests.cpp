// The Avid MXF transformer and writer: a round trip per encodable Avid image format
// (frames encoded to DNx, written to MXF, read back by FFmpeg's demuxer and decoder and
// compared with the source, and the file described by ffprobe), packet timing, the
// output settings, and the registered services.

#include <gtest/gtest.h>

#include <cmath>
#include <future>

extern "C" {
#include <libavformat/avformat.h>
#include <libswscale/swscale.h>
}

#include "MediaTestSupport.hpp"
#include "avid/AVDEncodeQueue.hpp"
#include "avid/AVDVideoMediaEssence.hpp"
#include "avidmxf/QDMAvidMXFMediaTransformer.hpp"
#include "avidmxf/QDMAvidMXFMediaURLWriter.hpp"
#include "cineform/CINMediaURLReader.hpp"
#include "mediorb/services/AvidMxfServices.hpp"
#include "mediorb/services/CineFormServices.hpp"
#include "mediorb/testmedia/MediaGenerator.hpp"
#include "outside/Crossconst/OptionKeys.hpp"
#include "outside/QuillonAVMediaFoundation/AVMEncodedMediaBuffer.hpp"
#include "outside/QuillonAVMediaFoundation/AVMFoundationMediaBuffer.hpp"
#include "outside/QuillonAVMediaFoundation/AVMPixelConverter.hpp"
#include "outside/QuillonAVMediaFoundation/AVMSampleBuffer.hpp"
#include "outside/QuillonFFmpegToolbox/FFMBase.hpp"
#include "outside/QuillonFFmpegToolbox/FFMPacketRouter.hpp"
#include "services/SidebenchServices.hpp"

namespace sidebench {
namespace {

namespace cc = outside::Crossconst;
namespace fs = std::filesystem;
using outside::mediatest::SuiteFolder;

// Essences built with the same two arguments compare as equal, which the transformation test
// relies on. The rate is a whole number over 1, so 25 means 25/1.
std::shared_ptr<rawbench::AVDVideoMediaEssence> avidEssence(std::int64_t format, std::uint64_t fps = 25) {
    auto essence = rawbench::AVDVideoMediaEssence::mediaEssence();
    essence->setImageFormat(format);
    essence->setFrameRate(avm::AVMFramesPerSecondsMake(fps, 1));
    return essence;
}

// A smooth picture, different in each frame, in 16-bit planar Y'CbCr (video range) or RGB.
ffm::FFMFramePtr referenceFrame(int width, int height, bool rgb, int index) {
    // Format, width and height have to be set before av_frame_get_buffer, which works out the
    // planes from them. An alignment of 0 lets FFmpeg choose, so rows may be padded and have to be
    // reached through linesize.
    ffm::FFMFramePtr frame(av_frame_alloc());
    frame->format = rgb ? AV_PIX_FMT_GBRP16LE : AV_PIX_FMT_YUV444P16LE;
    frame->width = width;
    frame->height = height;
    EXPECT_GE(av_frame_get_buffer(frame.get(), 0), 0);
    for (int y = 0; y < height; ++y) {
        // linesize counts bytes, so the row offset is added to the byte pointer before the cast to
        // 16-bit samples. The cast to ptrdiff_t keeps the product out of int arithmetic.
        auto* p0 = reinterpret_cast<std::uint16_t*>(frame->data[0] + static_cast<std::ptrdiff_t>(y) * frame->linesize[0]);
        auto* p1 = reinterpret_cast<std::uint16_t*>(frame->data[1] + static_cast<std::ptrdiff_t>(y) * frame->linesize[1]);
        auto* p2 = reinterpret_cast<std::uint16_t*>(frame->data[2] + static_cast<std::ptrdiff_t>(y) * frame->linesize[2]);
        for (int x = 0; x < width; ++x) {
            const double u = static_cast<double>(x) / width;
            const double v = static_cast<double>(y) / height;
            const double a = 0.5 + 0.4 * std::sin(6.28318 * (u + 0.05 * index));
            // The index moves only this wave, by a twentieth of the width per frame. The first two
            // values stay within 0.1 to 0.9 and the third within 0.3 to 0.7, so no sample reaches
            // the ends of its range.
            const double b = 0.5 + 0.4 * std::cos(6.28318 * v);
            const double c = 0.3 + 0.4 * (u * v);
            // Levels are set on the 8-bit scale and multiplied by 256. Video range luma at t = 0.5
            // gives (16 + 0.5 x 219) x 256 = 32128, and chroma gives 128 x 256 = 32768. For RGB
            // the chroma flag changes nothing.
            const auto level = [rgb](double t, bool chroma) {
                const double low = rgb ? 0.0 : 16.0;
                const double high = rgb ? 255.0 : chroma ? 240.0 : 235.0;
                return static_cast<std::uint16_t>(std::lround((low + t * (high - low)) * 256.0));
            };
            // Plane 0 is Y', or green in the GBR layout. Planes 1 and 2 are Cb and Cr, or blue and
            // red, so they take the chroma range when the picture is Y'CbCr.
            p0[x] = level(a, false);
            p1[x] = level(b, true);
            p2[x] = level(c, true);
        }
    }
    return frame;
}

// Compares three full-size planes of 16-bit samples and walks both frames by the reference's width
// and height. The decoded frame must therefore already have the reference's size and layout;
// subsampled chroma would be read past its end.
double psnr(const AVFrame& reference, const AVFrame& decoded) {
    double squares = 0;
    std::uint64_t count = 0;
    for (int plane = 0; plane < 3; ++plane)
        for (int y = 0; y < reference.height; ++y) {
            // Each frame uses its own linesize, because two buffers of the same picture size can
            // have different row padding.
            const auto* a = reinterpret_cast<const std::uint16_t*>(reference.data[plane] + static_cast<std::ptrdiff_t>(y) * reference.linesize[plane]);
            const auto* b = reinterpret_cast<const std::uint16_t*>(decoded.data[plane] + static_cast<std::ptrdiff_t>(y) * decoded.linesize[plane]);
            for (int x = 0; x < reference.width; ++x, ++count) {
                const double d = static_cast<double>(a[x]) - static_cast<double>(b[x]);
                squares += d * d;
            }
        }
    const double mse = squares / static_cast<double>(count);
    // Identical frames would divide by zero, so they get a fixed 200 dB, above the limit used
    // here. With a peak of 65535, 50 dB is a root mean square error of about 207 levels.
    return mse == 0 ? 200.0 : 10.0 * std::log10(65535.0 * 65535.0 / mse);
}

// Wraps a picture as a media buffer with no time of its own. The encoded buffer then has no valid
// pts either, so the times in the file must come from the writer's own frame count.
std::shared_ptr<avm::AVMMediaBuffer> bufferOf(const avm::AVMPixelBufferRef& pixels) {
    auto sample = avm::AVMSampleBuffer::sampleBufferWithPixelBuffer(pixels, avm::kAVMTimingInfoInvalid);
    return avm::AVMFoundationMediaBuffer::mediaBufferWithIndependentPixelBuffer(pixels, sample);
}

// What a test can still look at once the writer is gone. If writeMxf gives up early, the input
// stays null and the status stays unknown.
struct Written {
    std::shared_ptr<QDMAvidMXFVideoMediaWriterInput> input;
    avm::AVMMediaWriterStatus status = avm::AVMMediaWriterStatus::unknown;
};

// Writes the buffers through an Avid MXF writer of the format and waits for the file.
// The filler is asked for as the transcode asks for it: in whole seconds.
// With a known duration the video input is told the sound's length, as the pump tells it.
Written writeMxf(const fs::path& path, std::int64_t format, const std::vector<std::shared_ptr<avm::AVMMediaBuffer>>& buffers,
                 std::uint64_t fillerSeconds = 0, avm::AVMTime knownDuration = avm::kAVMTimeInvalid) {
    Written written;
    auto writer = QDMAvidMXFMediaURLWriter::mediaWriterWithURL(path, {{cc::kAVMVideoFormatKey, 100}});
    EXPECT_NE(writer, nullptr);
    // EXPECT only records a failure, and the ASSERT macros cannot be used in a function that
    // returns a value, so the early exits are written out.
    if (!writer) return written;
    avm::AVMOptions options;
    options.set(cc::kAVMOutputEssenceKey, avidEssence(format));
    auto inputs = writer->unattachedWriterInputsForMediaType(avm::kAVMMediaTypeVideo, options);
    EXPECT_EQ(inputs.size(), 1u);
    if (inputs.empty()) return written;
    written.input = std::dynamic_pointer_cast<QDMAvidMXFVideoMediaWriterInput>(inputs.front());
    // An invalid time stands for an unknown length, and the input is then told nothing.
    if (knownDuration.isValid()) written.input->setKnownDurationOfMediaSource(knownDuration);
    EXPECT_TRUE(writer->addInput(inputs.front()));
    // addInput is what ties the input to its writer; the input must report that same writer
    // afterwards.
    EXPECT_EQ(written.input->avidWriter(), writer);
    EXPECT_TRUE(writer->beginWritingMedia());
    // The results are not checked here, because AFailedWriteDoesNotAdvanceTheTime passes buffers
    // that do not get written and judges by the counters.
    for (const auto& buffer : buffers) written.input->consumeMediaBuffer(buffer);
    // Filler repeats the last picture, so it is asked for after all buffers are in and before the
    // input is marked as finished.
    if (fillerSeconds > 0) written.input->setAdditionalFramesNeeded(fillerSeconds);
    written.input->markInputAsFinishedWithCompletionHandler({});
    // Turns the completion handler into a wait. The handler holds a reference to this local
    // promise, so the function must not return before the handler has run; get() blocks until
    // then. A second call of the handler would make set_value throw.
    std::promise<avm::AVMMediaWriterStatus> done;
    writer->finishMediaWritingWithCompletionHandler([&](avm::AVMMediaWriterStatus status) { done.set_value(status); });
    written.status = done.get_future().get();
    return written;
}

// One format to try. The encoded size is what ffprobe must report; the size of the source picture
// is asked from AVDBase instead.
struct RoundTripRow {
    std::int64_t format;
    bool rgb;
    int encodedWidth;
    int encodedHeight;
};

// The least PSNR, over all components at 16 bits, of a decoded frame against its source
// (thin rasters scaled back to the source size first).
constexpr double kLeastPSNR = 50.0;

TEST(QDMAvidMXFTest, EachEncodableFormatRoundTripsThroughMXF) {
    // Format 3 is stored 1440 samples wide and shown 1920 wide through 4:3 pixels, as the output
    // settings test checks.
    const std::vector<RoundTripRow> rows{{1, true, 1920, 1080}, {3, false, 1440, 1080}, {5, false, 960, 720},
                                         {7, false, 3840, 2160}, {9, false, 1920, 1080}};
    constexpr int kFrames = 3;
    for (const auto& row : rows) {
        // Adds the format number to each failure message of this pass. A failing ASSERT in the
        // loop body ends the whole test, so later formats are then not tried.
        SCOPED_TRACE(row.format);
        auto queue = rawbench::AVDEncodeQueue::encodeQueueWithImageFormat(row.format);
        ASSERT_NE(queue, nullptr);
        auto transformer = QDMAvidMXFVideoMediaTransformer::videoTransformerWithInputEssence(nullptr, avidEssence(row.format), {});
        // The transformer does not get an encoder from its essence: without this call it returns
        // null for each picture.
        transformer->setEncoder(queue);
        const avm::AVMSize size = rawbench::AVDBase::dimensionsOfFormat(row.format);
        const int width = static_cast<int>(size.width);
        const int height = static_cast<int>(size.height);
        std::vector<ffm::FFMFramePtr> references;
        std::vector<std::shared_ptr<avm::AVMMediaBuffer>> encoded;
        for (int i = 0; i < kFrames; ++i) {
            references.push_back(referenceFrame(width, height, row.rgb, i));
            // The encoder gets the picture in its own pixel format. Losses in this conversion, in
            // the encoding and in the scaling back below all count against the PSNR limit.
            auto source = avm::AVMPixelConverter::pixelBufferFromFrame(references.back().get(), queue->pixelFormat());
            ASSERT_TRUE(source.ok()) << source.error().message();
            auto buffer = transformer->transformedMediaBufferFromSourceBuffer(bufferOf(*source));
            auto dnx = std::dynamic_pointer_cast<avm::AVMEncodedMediaBuffer>(buffer);
            ASSERT_NE(dnx, nullptr);
            ASSERT_FALSE(dnx->encodedData().empty());
            // The source had no time and the transformer must not invent one, so the packet times
            // checked further down are the writer's.
            EXPECT_FALSE(dnx->pts().isValid());
            encoded.push_back(dnx);
        }
        const fs::path path = SuiteFolder::path("format-" + std::to_string(row.format) + ".mxf");
        const Written written = writeMxf(path, row.format, encoded);
        ASSERT_EQ(written.status, avm::AVMMediaWriterStatus::completed);
        EXPECT_EQ(written.input->framesEncoded(), static_cast<std::uint64_t>(kFrames));
        EXPECT_EQ(written.input->framesWritten(), static_cast<std::uint64_t>(kFrames));

        // ffprobe reads the file as asked.
        EXPECT_EQ(outside::mediatest::ffprobeValue(path, "v:0", "stream=codec_name"), "dnxhd");
        EXPECT_EQ(outside::mediatest::ffprobeInteger(path, "v:0", "stream=width"), row.encodedWidth);
        EXPECT_EQ(outside::mediatest::ffprobeInteger(path, "v:0", "stream=height"), row.encodedHeight);
        // ffprobe reports nb_read_frames only when it is told to count by decoding, so this looks
        // at the frames themselves and not at a number in a header.
        EXPECT_EQ(outside::mediatest::ffprobeInteger(path, "v:0", "stream=nb_read_frames", true), kFrames);

        // FFmpeg decodes every frame close to its source.
        auto input = ffm::FFMFormatContext::openURL(path);
        ASSERT_TRUE(input.ok());
        AVStream* stream = ffm::FFMBase::firstVideoStreamInContext((*input)->context());
        ASSERT_NE(stream, nullptr);
        auto decoder = ffm::openDecoderForStream(stream);
        ASSERT_NE(decoder, nullptr);
        ffm::FFMPacketPtr packet(av_packet_alloc());
        int decoded = 0;
        while (av_read_frame((*input)->context(), packet.get()) >= 0) {
            if (packet->stream_index == stream->index) {
                // The count of decoded frames serves both as the expected time and as the index of
                // the reference. That holds while each packet gives exactly one frame and the time
                // base has one tick per frame.
                EXPECT_EQ(packet->pts, decoded);
                EXPECT_EQ(ffm::FFMBase::enumerateDecodedMediaFramesFromPacket(packet.get(), decoder.get(), [&](AVFrame* frame) {
                              // Keeps a surplus frame from indexing past the references. An ASSERT
                              // inside this lambda leaves only the lambda; the reading loop goes
                              // on.
                              ASSERT_LT(decoded, kFrames);
                              const AVFrame& reference = *references[static_cast<std::size_t>(decoded)];
                              // Brings the decoded frame to the size and the 16-bit full-chroma
                              // layout of the reference, as psnr needs. This also widens a thin
                              // raster back to the source width.
                              SwsContext* back = sws_getContext(frame->width, frame->height, static_cast<AVPixelFormat>(frame->format),
                                                                width, height, static_cast<AVPixelFormat>(reference.format),
                                                                SWS_BICUBIC | SWS_ACCURATE_RND | SWS_FULL_CHR_H_INT, nullptr, nullptr, nullptr);
                              ASSERT_NE(back, nullptr);
                              ffm::FFMFramePtr scaled(av_frame_alloc());
                              scaled->format = reference.format;
                              scaled->width = width;
                              scaled->height = height;
                              ASSERT_GE(av_frame_get_buffer(scaled.get(), 0), 0);
                              sws_scale(back, frame->data, frame->linesize, 0, frame->height, scaled->data, scaled->linesize);
                              sws_freeContext(back);
                              const double value = psnr(reference, *scaled);
                              // Printed for passing frames too, so that the log shows how much
                              // room is left above the limit.
                              std::printf("format %lld frame %d: PSNR %.1f dB\n", static_cast<long long>(row.format), decoded, value);
                              // The limit also catches frames in the wrong order: two neighbouring
                              // reference frames in video range differ by their moving wave alone,
                              // which gives only about 27 dB.
                              EXPECT_GT(value, kLeastPSNR);
                              ++decoded;
                          }),
                          0);
            }
            // Runs for packets of other streams as well. av_read_frame hands over a new reference
            // each time, and without this call the old data would leak.
            av_packet_unref(packet.get());
        }
        // The loop ends quietly at the end of the file or on a read error, so missing frames show
        // up only in this count.
        EXPECT_EQ(decoded, kFrames);
    }
}

// Sound longer than the picture: the transcode asks for the excess in whole seconds and
// tells the video input the sound's length. Without that length the input writes the whole
// seconds as frames of the last picture; with it the picture ends with the sound to within
// one frame, whether the whole seconds come to none (0.4 s), more (0.6 s) or less (2.4 s).
TEST(QDMAvidMXFTest, FillerFramesMakeThePictureCoverTheSound) {
    constexpr std::int64_t kFormat = 5;
    constexpr int kFrames = 3;
    auto queue = rawbench::AVDEncodeQueue::encodeQueueWithImageFormat(kFormat);
    ASSERT_NE(queue, nullptr);
    auto transformer = QDMAvidMXFVideoMediaTransformer::videoTransformerWithInputEssence(nullptr, avidEssence(kFormat), {});
    transformer->setEncoder(queue);
    const avm::AVMSize size = rawbench::AVDBase::dimensionsOfFormat(kFormat);
    std::vector<std::shared_ptr<avm::AVMMediaBuffer>> encoded;
    // The pictures are encoded once and the same buffers are written for each row, so the rows
    // differ only in their filler.
    for (int i = 0; i < kFrames; ++i) {
        auto reference = referenceFrame(static_cast<int>(size.width), static_cast<int>(size.height), false, i);
        auto source = avm::AVMPixelConverter::pixelBufferFromFrame(reference.get(), queue->pixelFormat());
        ASSERT_TRUE(source.ok()) << source.error().message();
        encoded.push_back(transformer->transformedMediaBufferFromSourceBuffer(bufferOf(*source)));
    }
    // The excess is how much longer the sound is than the three pictures; fillerFrames is the
    // number of repeated pictures expected at 25 frames a second.
    struct Row {
        double excessSeconds;
        bool lengthKnown;
        int fillerFrames;
    };
    // In the first row 0.6 s rounds to 1 s, which is 25 frames. With the length known, the total
    // decides: 0.12 + 0.4 = 0.52 s is 13 frames, less 3 gives 10; 0.72 s is 18 frames, giving 15;
    // 2.52 s is 63 frames, giving 60, where the 2 whole seconds would give 50.
    const Row rows[] = {{0.6, false, 25}, {0.4, true, 10}, {0.6, true, 15}, {2.4, true, 60}};
    for (const auto& row : rows) {
        const double soundSeconds = kFrames / 25.0 + row.excessSeconds;
        SCOPED_TRACE(std::to_string(row.excessSeconds) + (row.lengthKnown ? " s, length known" : " s"));
        // Rounds to the nearest second: 0.4 becomes 0, and writeMxf then asks for no filler at
        // all, so the known length alone has to bring the 10 frames.
        const auto seconds = static_cast<std::uint64_t>(std::llround(row.excessSeconds));
        // The length is given in ticks of 1/48000 s, as for 48 kHz sound: 0.52 s becomes 24960
        // ticks.
        const auto known = row.lengthKnown ? avm::AVMTimeMake(std::llround(soundSeconds * 48000), 48000) : avm::kAVMTimeInvalid;
        // The expected filler count names the file, so it has to differ from row to row or a later
        // row would write over an earlier file.
        const fs::path path = SuiteFolder::path("filler-" + std::to_string(row.fillerFrames) + ".mxf");
        const Written written = writeMxf(path, kFormat, encoded, seconds, known);
        // writeMxf sets this status only at its very end, so passing here also means that the
        // input used below is present.
        ASSERT_EQ(written.status, avm::AVMMediaWriterStatus::completed);
        EXPECT_EQ(written.input->framesWritten(), static_cast<std::uint64_t>(kFrames + row.fillerFrames));
        EXPECT_EQ(outside::mediatest::ffprobeInteger(path, "v:0", "stream=nb_read_frames", true), kFrames + row.fillerFrames);
        const auto duration = outside::mediatest::ffprobeDouble(path, "", "format=duration");
        ASSERT_TRUE(duration.has_value());
        // The tolerance is a quarter of a frame at 25 frames a second, so one frame too many or
        // too few fails.
        EXPECT_NEAR(*duration, (kFrames + row.fillerFrames) / 25.0, 0.01);
        if (row.lengthKnown) {
            // One frame is 0.04 s; the small addition only absorbs floating-point rounding.
            EXPECT_NEAR(*duration, soundSeconds, 1.0 / 25 + 1e-6);
        }
    }
}

TEST(QDMAvidMXFTest, PacketTimesFollowTheFramesWritten) {
    AVStream stream{};
    // One tick lasts one frame here, so frame n starts at tick n and lasts 1.
    stream.time_base = {1, 25};
    stream.r_frame_rate = {25, 1};
    for (std::uint64_t n : {0u, 1u, 2u}) {
        const auto timing = QDMAvidMXFVideoMediaWriterInput::packetTimingForFrame(n, stream);
        EXPECT_EQ(timing.pts, static_cast<std::int64_t>(n));
        EXPECT_EQ(timing.duration, 1);
    }
    // A finer time base: 12800 / 25 = 512 ticks a frame, so frame 2 starts at 1024.
    stream.time_base = {1, 12800};
    stream.r_frame_rate = {0, 0};  // no real rate: the average one
    stream.avg_frame_rate = {25, 1};
    EXPECT_EQ(QDMAvidMXFVideoMediaWriterInput::packetTimingForFrame(2, stream).pts, 1024);
    EXPECT_EQ(QDMAvidMXFVideoMediaWriterInput::packetTimingForFrame(2, stream).duration, 512);
    stream.avg_frame_rate = {0, 0};  // no rate at all: ticks of the time base
    // With no rate to divide by, the frame number itself becomes the time, so the times still
    // rise.
    EXPECT_EQ(QDMAvidMXFVideoMediaWriterInput::packetTimingForFrame(2, stream).pts, 2);
}

TEST(QDMAvidMXFTest, AFailedWriteDoesNotAdvanceTheTime) {
    auto queue = rawbench::AVDEncodeQueue::encodeQueueWithImageFormat(9);
    ASSERT_NE(queue, nullptr);
    // One flat frame of raw bytes in the size the format needs. It is encoded once, and the result
    // serves for all the good buffers.
    std::vector<std::uint8_t> frame(rawbench::AVDBase::imageSizeForFormat(9), 128);
    auto good = queue->encodedDataFromUncompressedFrame(frame);
    ASSERT_TRUE(good.has_value());
    std::vector<std::shared_ptr<avm::AVMMediaBuffer>> buffers;
    for (int i = 0; i < 4; ++i) {
        auto buffer = avm::AVMEncodedMediaBuffer::mediaBufferWithPTS(avm::kAVMTimeInvalid, avm::kAVMTimeInvalid);
        // The second frame is not a DNx frame: the muxer refuses it.
        buffer->setEncodedData(i == 1 ? std::vector<std::uint8_t>(64, 0) : *good);
        buffers.push_back(buffer);
    }
    auto empty = avm::AVMEncodedMediaBuffer::mediaBufferWithPTS(avm::kAVMTimeInvalid, avm::kAVMTimeInvalid);
    buffers.push_back(empty);  // a failed encode: counted, nothing written
    const fs::path path = SuiteFolder::path("retry.mxf");
    const Written written = writeMxf(path, 9, buffers);
    // The status is not asserted, since one write is meant to fail; the counters and the file are
    // examined instead.
    ASSERT_NE(written.input, nullptr);
    // All five buffers count as encoded, including the refused one and the empty one. Only buffers
    // 0, 2 and 3 reach the file.
    EXPECT_EQ(written.input->framesEncoded(), 5u);
    EXPECT_EQ(written.input->framesWritten(), 3u);
    auto input = ffm::FFMFormatContext::openURL(path);
    ASSERT_TRUE(input.ok());
    ffm::FFMPacketPtr packet(av_packet_alloc());
    std::vector<std::int64_t> stamps;
    while (av_read_frame((*input)->context(), packet.get()) >= 0) {
        stamps.push_back(packet->pts);
        av_packet_unref(packet.get());
    }
    // If the refused frame had used up a time, the stamps would be 0, 2, 3 and the file would have
    // a gap.
    EXPECT_EQ(stamps, (std::vector<std::int64_t>{0, 1, 2}));
}

TEST(QDMAvidMXFTest, OutputSettingsCarryTheFFmpegEssenceOfTheAvidFormat) {
    const fs::path path = SuiteFolder::path("settings.mxf");
    auto writer = QDMAvidMXFMediaURLWriter::mediaWriterWithURL(path, {});
    ASSERT_NE(writer, nullptr);
    avm::AVMOptions options;
    options.set(cc::kAVMOutputEssenceKey, avidEssence(7));
    // Only the input's settings are of interest here; writing never begins in this test.
    auto inputs = writer->unattachedWriterInputsForMediaType(avm::kAVMMediaTypeVideo, options);
    ASSERT_EQ(inputs.size(), 1u);
    auto input = std::dynamic_pointer_cast<QDMAvidMXFVideoMediaWriterInput>(inputs.front());
    ASSERT_NE(input, nullptr);
    // Marks the buffers as encoded already, since the transformer has made DNx data of them before
    // they reach the writer.
    EXPECT_TRUE(input->outputSettings().boolValue(cc::kAVMFramesArePreEncoded, false));
    auto essence = input->outputSettings().objectValue<ffm::FFMVideoMediaEssence>(cc::kAVMOutputEssenceKey);
    ASSERT_NE(essence, nullptr);
    EXPECT_EQ(essence->dimensions(), (avm::AVMSize{3840, 2160}));
    EXPECT_EQ(essence->codecId(), AV_CODEC_ID_DNXHD);
    EXPECT_EQ(essence->ffPixelFormat(), ffm::FFMBase::ffAVPixelFormatEquivalentForAVMPixelFormat(0x0098514176343130ULL));
    EXPECT_TRUE(avm::AVMFramesPerSecondsAreEqual(essence->frameRate(), avm::AVMFramesPerSecondsMake(25, 1)));
    // A thin raster keeps its display width in the pixel aspect ratio.
    options.set(cc::kAVMOutputEssenceKey, avidEssence(3));
    auto thin = writer->unattachedWriterInputsForMediaType(avm::kAVMMediaTypeVideo, options);
    ASSERT_EQ(thin.size(), 1u);
    auto thinEssence = thin.front()->outputSettings().objectValue<ffm::FFMVideoMediaEssence>(cc::kAVMOutputEssenceKey);
    ASSERT_NE(thinEssence, nullptr);
    EXPECT_EQ(thinEssence->dimensions(), (avm::AVMSize{1440, 1080}));
    // 1440 x 4 / 3 = 1920, the width on display. av_cmp_q compares the values of the two ratios,
    // so an unreduced 8:6 would pass as well.
    EXPECT_EQ(av_cmp_q(thinEssence->sampleAspectRatio(), AVRational{4, 3}), 0);
    // Another media type gets the toolbox's own input.
    auto audio = ffm::FFMAudioMediaEssence::mediaEssence();
    avm::AVMOptions audioOptions;
    audioOptions.set(cc::kAVMOutputEssenceKey, audio);
    auto audioInputs = writer->unattachedWriterInputsForMediaType(avm::kAVMMediaTypeAudio, audioOptions);
    ASSERT_EQ(audioInputs.size(), 1u);
    // A null cast shows that the audio input is not of the Avid video class.
    EXPECT_EQ(std::dynamic_pointer_cast<QDMAvidMXFVideoMediaWriterInput>(audioInputs.front()), nullptr);
    // Buffers before writing begins are not written.
    EXPECT_FALSE(input->consumeMediaBuffer(avm::AVMEncodedMediaBuffer::mediaBufferWithPTS(avm::kAVMTimeInvalid, avm::kAVMTimeInvalid)));
}

// Adds nothing to its base, so an object of it can differ from a plain Avid essence in its class
// alone.
class DerivedAvidEssence : public rawbench::AVDVideoMediaEssence {};

TEST(QDMAvidMXFTest, TransformationIsNeededUnlessBothAreEqualAvidEssences) {
    auto a = avidEssence(7);
    auto b = avidEssence(7);
    EXPECT_FALSE(QDMAvidMXFVideoMediaTransformer::transformationNeededWhenGoingFromEssence(*a, *b));
    DerivedAvidEssence derived;
    derived.setImageFormat(7);
    derived.setFrameRate(avm::AVMFramesPerSecondsMake(25, 1));
    // Format and rate are the same as in the first essence; the differing class is enough to
    // require a transformation.
    EXPECT_TRUE(QDMAvidMXFVideoMediaTransformer::transformationNeededWhenGoingFromEssence(*a, derived));
    EXPECT_TRUE(QDMAvidMXFVideoMediaTransformer::transformationNeededWhenGoingFromEssence(*a, *avidEssence(7, 30)));
    // Sizes alone cannot show that two essences are equal, so even identical ones answer true.
    EXPECT_TRUE(QDMAvidMXFVideoMediaTransformer::transformationNeededWhenGoingFromDimensions({1, 1}, {1, 1}));

    // Asked for directly, a transformer is made even for equal essences; the check that returns
    // null for them sits in the service provider.
    auto transformer = QDMAvidMXFVideoMediaTransformer::mediaTransformerWithInputEssence(a, b);
    auto pixels = avm::AVMPixelBuffer::createWithFourCC(1920, 1080, avm::kAVMPixelFormatY420);
    EXPECT_EQ(transformer->transformedMediaBufferFromSourceBuffer(bufferOf(pixels)), nullptr);  // no encoder
    // The encoder is for format 9 while the essences say format 7. The 1920 x 1080 picture is
    // still encoded, so the encoder set here is what counts.
    transformer->setEncoder(rawbench::AVDEncodeQueue::encodeQueueWithImageFormat(9));
    EXPECT_EQ(transformer->transformedMediaBufferFromSourceBuffer(
                  avm::AVMEncodedMediaBuffer::mediaBufferWithPTS(avm::kAVMTimeInvalid, avm::kAVMTimeInvalid)),
              nullptr);  // not a picture
    auto encoded = std::dynamic_pointer_cast<avm::AVMEncodedMediaBuffer>(transformer->transformedMediaBufferFromSourceBuffer(bufferOf(pixels)));
    ASSERT_NE(encoded, nullptr);
    EXPECT_FALSE(encoded->encodedData().empty());
    // Planes are packed one after the other without padding: 1.5 bytes a pixel.
    EXPECT_EQ(QDMAvidMXFVideoMediaTransformer::packedBytesOfPixelBuffer(*pixels).size(), 3110400u);
}

TEST(SidebenchServicesTest, RegisteredProvidersAnswerForTheFamilies) {
    // Has to come before the calls to current() below, which fetch the providers installed here.
    registerSidebenchServices();
    const fs::path movie = SuiteFolder::path("services.mov");
    mediorb::testmedia::CineFormOptions options;
    ASSERT_TRUE(mediorb::testmedia::writeCineFormMovie(movie, options).ok());
    auto cineform = mediorb::services::CineFormServices::current();
    EXPECT_TRUE(cineform->isCineformFileAtURL(movie));
    // The provider tries to open the file first, so a missing one gives no value rather than an
    // empty dictionary.
    EXPECT_FALSE(cineform->cineformDecoderDictionaryForFileAtURL(SuiteFolder::path("missing.mov")).has_value());
    // The reader class inherits from both the media reader base and the service interface, so this
    // cast moves sideways from one to the other.
    auto reader = std::dynamic_pointer_cast<mediorb::services::CINMediaURLReader>(cineform->mediaFileReaderWithMediaVolumeAtURL(movie));
    ASSERT_NE(reader, nullptr);
    // A duration of 0 would mean that it is unknown.
    EXPECT_EQ(reader->duration() > 0, true);
    auto asset = cineform->assetForCineformFileAtURL(movie);
    ASSERT_NE(asset, nullptr);
    EXPECT_NE(cineform->pipelineForAsset(asset), nullptr);

    auto mxf = mediorb::services::AvidMxfServices::current();
    // Two equal essences need no transformer, so null is the right answer here and not a failure.
    // Below, the missing input essence skips that comparison and a transformer is made.
    EXPECT_EQ(mxf->videoTransformerWithInputEssence(avidEssence(3), avidEssence(3), {}), nullptr);
    auto transformer = mxf->videoTransformerWithInputEssence(nullptr, avidEssence(3), {});
    EXPECT_NE(std::dynamic_pointer_cast<mediorb::services::QDMAvidMXFVideoMediaTransformer>(transformer), nullptr);
    auto writer = mxf->mediaWriterWithURL(SuiteFolder::path("services.mxf"), {{cc::kAVMVideoFormatKey, 100}});
    EXPECT_NE(std::dynamic_pointer_cast<mediorb::services::QDMAvidMXFMediaURLWriter>(writer), nullptr);
}

}  // namespace
}  // namespace sidebench
