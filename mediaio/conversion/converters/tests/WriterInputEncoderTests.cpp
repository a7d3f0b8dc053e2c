// Writer inputs and encoders: frames read from generated movies go through each writer
// input and encoder into real files, which ffprobe and the ffmpeg tool read back.

#include <chrono>
#include <cstdint>
#include <filesystem>
#include <future>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include <gtest/gtest.h>

extern "C" {
#include <libavcodec/avcodec.h>
#include <libavformat/avformat.h>
#include <libavutil/opt.h>
}

#include "conversion/assets/AVCFFMediaReaderOutput.hpp"
#include "conversion/assets/AVCMediaReader.hpp"
#include "conversion/assets/AVCNativeMediaReaderOutput.hpp"
#include "conversion/converters/AVCForeignMediaWriterInput.hpp"
#include "conversion/converters/AVCMediaReaderOutputWriterInputPair.hpp"
#include "conversion/converters/AVCNativeAVImageCompressionSessionEncoder.hpp"
#include "conversion/converters/AVCNativeAVImagePixelBufferAdaptorEncoder.hpp"
#include "conversion/converters/AVCNativeAVMediaEncoder.hpp"
#include "conversion/converters/AVCNativeImageCompressionSessionWriterInput.hpp"
#include "conversion/converters/AVCNativeImagePixelBufferAdaptorWriterInput.hpp"
#include "conversion/converters/AVCNonNativeImageFrameEncoder.hpp"
#include "mediorb/testmedia/MediaGenerator.hpp"
#include "mediorb/testmedia/TestPattern.hpp"
#include "outside/foundation/Log.hpp"
#include "testsupport/FFprobe.hpp"
#include "testsupport/TemporaryFolder.hpp"
#include "testsupport/ToolRunner.hpp"

namespace mediorb {
namespace {

namespace avf = outside::AVFoundation;
namespace avm = outside::QuillonAVMediaFoundation;
namespace log = outside::foundation::log;

// SetUp changes only the frame count of the generated movies, so width and height here have to
// match the generator's default picture size. patternFrames relies on them to cut raw output into
// pictures of 64 x 36 x 3 = 6912 bytes.
constexpr int kWidth = 64;
constexpr int kHeight = 36;
constexpr int kFrames = 5;
// AV_NOPTS_VALUE is the lowest signed 64-bit number; as unsigned it becomes 9223372036854775808,
// so it can pass through the unsigned timestamp parameters and be compared afterwards.
constexpr std::uint64_t kNoTimestamp = static_cast<std::uint64_t>(AV_NOPTS_VALUE);

struct FrameFree {
    void operator()(AVFrame* frame) const { av_frame_free(&frame); }
};
using FramePtr = std::unique_ptr<AVFrame, FrameFree>;

// Every video frame of the file, decoded through the media reader's FFmpeg output.
std::vector<FramePtr> decodedFrames(const std::filesystem::path& path) {
    // A file that cannot be opened, or that does not give exactly one video output with a decoder,
    // yields an empty vector and no test failure. Callers therefore check the size before they
    // index.
    std::vector<FramePtr> frames;
    const auto reader = AVCMediaReader::foreignMediaReaderForMediaFile(path.string());
    if (!reader) return frames;
    const auto outputs = reader->readerOutputsForMediaTypes({avf::AVMediaTypeVideo});
    if (outputs.size() != 1) return frames;
    const auto output = std::dynamic_pointer_cast<AVCFFMediaReaderOutput>(outputs[0]);
    if (!output || !output->decoderContext()) return frames;
    AVCodecContext* decoder = output->decoderContext();
    AVPacket* packet = av_packet_alloc();
    const auto receive = [&] {
        for (;;) {
            // Each round needs a new frame because ownership moves into the vector. A negative
            // result means the decoder wants more input, has ended or has failed; the unused frame
            // is freed on return.
            FramePtr frame(av_frame_alloc());
            if (avcodec_receive_frame(decoder, frame.get()) < 0) return;
            frames.push_back(std::move(frame));
        }
    };
    while (av_read_frame(reader->readerContext(), packet) >= 0) {
        // Packets of other streams are skipped, but the unref below runs for them as well, since
        // av_read_frame hands over a reference each time.
        if (packet->stream_index == output->readerStream()->index) {
            avcodec_send_packet(decoder, packet);
            receive();
        }
        av_packet_unref(packet);
    }
    // A null packet puts the decoder into draining, which releases pictures still held for
    // reordering. Without it the last frames of the H.264 movie could be missing.
    avcodec_send_packet(decoder, nullptr);
    receive();
    av_packet_free(&packet);
    return frames;
}

// The frame numbers of the pattern, in the order the ffmpeg tool decodes the file.
std::vector<int> patternFrames(const std::filesystem::path& path) {
    // Raw RGB on standard output has no headers or row padding, so pictures follow each other
    // directly. The "file:" prefix keeps FFmpeg from reading a colon in the path as a protocol
    // name.
    const auto result = testsupport::runTool({"ffmpeg", "-v", "error", "-nostdin", "-i", "file:" + path.string(), "-f", "rawvideo",
                                              "-pix_fmt", "rgb24", "-"});
    EXPECT_TRUE(result.succeeded()) << result.describe();
    std::vector<int> numbers;
    const std::size_t size = static_cast<std::size_t>(kWidth) * kHeight * 3;
    // The bound leaves out an incomplete picture at the end, so the pattern reader is never given
    // fewer bytes than a whole frame.
    for (std::size_t at = 0; at + size <= result.standardOutput.size(); at += size) {
        const auto* rgb = reinterpret_cast<const std::uint8_t*>(result.standardOutput.data() + at);
        // An unrecognised picture becomes -1 and keeps its place, so a mismatch shows which frame
        // went wrong: {0, -1, 2} rather than {0, 2}.
        numbers.push_back(testmedia::identifyPatternFrame(rgb, kWidth * 3, kWidth, kHeight).value_or(-1));
    }
    return numbers;
}

struct Probe {
    std::string codec;
    // Starts at -1 so that a failed probe cannot pass for a file with zero frames.
    int frames = -1;
    int width = 0;
    int height = 0;
};

Probe probeVideo(const std::filesystem::path& path) {
    Probe probe;
    // With -count_frames ffprobe decodes the stream and fills nb_read_frames, so the count rests
    // on pictures that were really read, not on a number in the container's header.
    const auto json = testsupport::ffprobeJson(path, {"-count_frames", "-select_streams", "v:0", "-show_streams"});
    if (!json || !json->contains("streams") || json->at("streams").empty()) return probe;
    const auto& stream = json->at("streams")[0];
    probe.codec = stream.value("codec_name", "");
    // ffprobe writes this count as a JSON string, hence the stoi; a missing field falls back to
    // "-1" and so to the same value as a failed probe.
    probe.frames = std::stoi(stream.value("nb_read_frames", "-1"));
    probe.width = stream.value("width", 0);
    probe.height = stream.value("height", 0);
    return probe;
}

// An FFmpeg output of one video stream at 25 frames a second, time base 1/12800, with its
// opened encoder: what a caller of the FFmpeg writer input sets up.
class FFmpegOutput {
public:
    // Each failing step returns early and leaves ready_ false, with the members not yet reached
    // still null, which the destructor copes with. Callers have to ask ready() before using the
    // output.
    FFmpegOutput(const std::filesystem::path& path, const char* encoderName, AVPixelFormat format, const char* x264Params = nullptr) {
        const std::string url = "file:" + path.string();
        if (avformat_alloc_output_context2(&context_, nullptr, "mov", url.c_str()) < 0) return;
        const AVCodec* codec = avcodec_find_encoder_by_name(encoderName);
        if (!codec) return;
        stream_ = avformat_new_stream(context_, nullptr);
        encoder_ = avcodec_alloc_context3(codec);
        encoder_->width = kWidth;
        encoder_->height = kHeight;
        encoder_->pix_fmt = format;
        encoder_->time_base = {1, 25};
        encoder_->framerate = {25, 1};
        // One thread keeps frame threading from adding its own delay; the test of held-back frames
        // counts exactly how many calls pass before the first packet.
        encoder_->thread_count = 1;
        // Containers with this flag, such as mov, want the codec's headers once in the stream
        // description. The encoder reads the flag when it is opened, so it has to be set before
        // avcodec_open2.
        if (context_->oformat->flags & AVFMT_GLOBALHEADER) encoder_->flags |= AV_CODEC_FLAG_GLOBAL_HEADER;
        if (x264Params) av_opt_set(encoder_->priv_data, "x264-params", x264Params, 0);
        if (avcodec_open2(encoder_, codec, nullptr) < 0) return;
        // Copied only after opening, because opening is what fills in the encoder's extradata,
        // which the muxer needs for the header.
        avcodec_parameters_from_context(stream_->codecpar, encoder_);
        // One frame at 25 a second lasts 12800 / 25 = 512 ticks. The time base is a request that
        // the muxer may change in avformat_write_header, so it is set before that call.
        stream_->time_base = {1, 12800};
        stream_->r_frame_rate = stream_->avg_frame_rate = {25, 1};
        if (avio_open(&context_->pb, url.c_str(), AVIO_FLAG_WRITE) < 0) return;
        ready_ = avformat_write_header(context_, nullptr) >= 0;
    }
    ~FFmpegOutput() {
        // The trailer goes first because it still writes through pb; pb is closed next, as freeing
        // the format context does not close it. A trailer is written only if the header was, and
        // not again after close().
        if (ready_) av_write_trailer(context_);
        avcodec_free_context(&encoder_);
        if (context_ && context_->pb) avio_closep(&context_->pb);
        avformat_free_context(context_);
    }
    // Ends the movie while the object lives on, so that a test can probe the file. The contexts
    // and the file handle stay until the destructor; clearing ready_ keeps the trailer from being
    // written twice.
    void close() {
        if (ready_) av_write_trailer(context_);
        ready_ = false;
    }
    bool ready() const { return ready_; }
    AVFormatContext* context() const { return context_; }
    AVStream* stream() const { return stream_; }
    AVCodecContext* encoder() const { return encoder_; }

private:
    AVFormatContext* context_ = nullptr;
    AVStream* stream_ = nullptr;
    AVCodecContext* encoder_ = nullptr;
    bool ready_ = false;
};

// Points the writer input or frame encoder at the output.
template <class Target>
void attach(Target& target, const FFmpegOutput& output) {
    // These are raw pointers and the output remains their owner. The tests declare the output
    // before the targets, so the targets are destroyed first.
    target.setOutputContext(output.context());
    target.setOutputStream(output.stream());
    target.setOutputCodecContext(output.encoder());
}

class WriterInputs : public ::testing::Test {
protected:
    // Runs anew for each test, so each gets its own folder and movies. Audio is cleared so that
    // the movies hold only pictures; a failed assertion here keeps the test body from running.
    void SetUp() override {
        testmedia::QuickTimeOptions prores;
        prores.video.frameCount = kFrames;
        prores.audio.clear();
        proresMovie_ = folder_ / "prores.mov";
        auto written = testmedia::writeQuickTimeMovie(proresMovie_, prores);
        ASSERT_TRUE(written.ok()) << written.error().message();
        testmedia::Mp4Options mp4;
        mp4.video.frameCount = kFrames;
        mp4.audio.clear();
        mp4Movie_ = folder_ / "h264.mp4";
        auto mp4Written = testmedia::writeMp4Movie(mp4Movie_, mp4);
        ASSERT_TRUE(mp4Written.ok()) << mp4Written.error().message();
    }

    // The file's pictures as an AVFoundation output gives them, each wrapped as the native
    // reader output wraps it.
    std::vector<std::shared_ptr<AVCMediaBuffer>> nativeBuffers(const std::filesystem::path& path) {
        std::vector<std::shared_ptr<AVCMediaBuffer>> buffers;
        auto asset = avf::AVAsset::assetWithURL(path);
        auto reader = avf::AVAssetReader::assetReaderWithAsset(asset);
        if (!reader.ok()) return buffers;
        avm::AVMOptions settings;
        // Asking for a pixel format makes the output deliver decoded pictures, which the tests
        // then take from each sample through imageBuffer().
        settings.set(avf::kCVPixelBufferPixelFormatTypeKey, static_cast<std::uint64_t>(avm::kAVMPixelFormat2vuy));
        auto track = avf::AVAssetReaderTrackOutput::assetReaderTrackOutputWithTrack(asset->tracksWithMediaType(avf::AVMediaTypeVideo).at(0),
                                                                                    settings);
        (*reader)->addOutput(track);
        // Failure gives an empty vector, so callers check the count before indexing. On success
        // the loop below reads until the output returns null.
        if (!(*reader)->startReading()) return buffers;
        auto output = std::make_shared<AVCNativeMediaReaderOutput>();
        output->setReaderOutput(track);
        while (auto buffer = output->nextMediaBuffer()) buffers.push_back(std::move(buffer));
        return buffers;
    }

    // A movie writer with a pass-through video input for the writer input, and a ProRes
    // session whose callback goes to the writer input (not yet handed to it).
    struct Compressing {
        // Both are null if a step of the set-up failed, so tests check them before use. The struct
        // shares ownership of the session, while the writer input is later handed only a raw
        // pointer to it.
        std::shared_ptr<avf::AVAssetWriter> writer;
        std::shared_ptr<avf::VTCompressionSession> session;
    };
    static Compressing compressingWriter(const std::filesystem::path& path, AVCNativeImageCompressionSessionWriterInput& input) {
        auto writer = avf::AVAssetWriter::assetWriterWithURL(path, avf::AVFileTypeQuickTimeMovie);
        auto assetInput = avf::AVAssetWriterInput::assetWriterInputWithMediaType(avf::AVMediaTypeVideo, std::nullopt);
        if (!writer.ok() || !assetInput) return {};
        (*writer)->addInput(assetInput);
        input.setAssetWriterInput(assetInput);
        const auto codec = avm::makeFourCharCode('a', 'p', 'c', 'n');
        // The address of the input travels as the callback's context, so the input has to outlive
        // the session's last callback. The tests ensure this by declaring the input before the
        // pair returned here.
        auto session = avf::VTCompressionSession::create(kWidth, kHeight, codec, {}, &The_Compression_CallBack_AVC_MediaWriter, &input);
        EXPECT_TRUE(session.ok()) << session.error().message();
        if (!session.ok()) return {};
        // The pass-through input has no output settings to take a format from, so codec and size
        // are given as a hint. They have to equal what the session above was created with.
        auto hint = std::make_shared<avf::CMFormatDescription>();
        hint->mediaType = avf::kCMMediaType_Video;
        hint->mediaSubType = codec;
        hint->width = kWidth;
        hint->height = kHeight;
        if (!assetInput->setSourceFormatHint(hint, avm::AVMTimeMake(1, 25))) return {};
        return {*writer, *session};
    }

    static bool finish(const std::shared_ptr<avf::AVAssetWriter>& writer) {
        std::promise<void> closed;
        writer->finishWritingWithCompletionHandler([&] { closed.set_value(); });
        // The status is read only once the handler has run, as && stops at a timeout. A writer
        // that closed but failed or was cancelled also answers false.
        return closed.get_future().wait_for(std::chrono::seconds(60)) == std::future_status::ready &&
               writer->status() == avf::AVAssetWriterStatus::Completed;
    }

    testsupport::TemporaryFolder folder_{"wrin-writers"};
    std::filesystem::path proresMovie_;
    std::filesystem::path mp4Movie_;
};

TEST(AVCWriterInputBases, FreshObjectsWriteNothingAndCountFromTheirStart) {
    AVCNonNativeMediaEncoder encoder;
    // This is the highest signed 64-bit number, so a fresh encoder's output PTS is not 0, unlike
    // that of the base writer input checked further down.
    EXPECT_EQ(encoder.currentOutputPTS(), 9223372036854775807ULL);
    EXPECT_EQ(encoder.packetsProcessed() + encoder.framesEncoded() + encoder.framesWritten(), 0u);
    EXPECT_EQ(encoder.outputStream(), nullptr);
    EXPECT_EQ(encoder.outputContext(), nullptr);
    // With no codec context set, flushing this encoder succeeds as having nothing to do. A foreign
    // writer input in the same state answers false, as the test of refusals shows.
    EXPECT_TRUE(encoder.flushOutput());

    AVCMediaWriterInput base;
    EXPECT_FALSE(base.encodeImageAndAddToOutputStream(std::make_shared<AVCImage>(), 0, 0));
    EXPECT_FALSE(base.isAbleToHandleMoreMediaData());
    EXPECT_EQ(base.currentOutputPTS() + base.packetsProcessed() + base.framesEncoded() + base.framesWritten(), 0u);
    // The defaults differ: a native input without an asset writer input is not ready, while the
    // foreign one reports ready before anything is attached.
    EXPECT_FALSE(AVCNativeMediaWriterInput().isAbleToHandleMoreMediaData());
    EXPECT_TRUE(AVCForeignMediaWriterInput().isAbleToHandleMoreMediaData());

    AVCNativeAVMediaEncoder native;
    ASSERT_NE(native.serializationQueue(), nullptr);
    EXPECT_EQ(native.serializationQueue()->label(), "serialization queue");
    EXPECT_FALSE(native.appendFullyProcessedMediaFramesToTheWriterInput({std::make_shared<AVCImage>()}, avm::kAVMMediaTimeRangeInvalid)
                     .isValid());
    EXPECT_FALSE(AVCNativeAVImageEncoder().encodeImage(std::make_shared<AVCImage>(), avm::kAVMTimeZero));
    EXPECT_FALSE(AVCNativeAVImageCompressionSessionEncoder().encodeImage(std::make_shared<AVCImage>(), avm::kAVMTimeZero));
    EXPECT_FALSE(AVCNativeAVImagePixelBufferAdaptorEncoder().encodeImage(std::make_shared<AVCImage>(), avm::kAVMTimeZero));

    AVCMediaReaderOutputWriterInputPair pair;
    EXPECT_EQ(pair.readerOutput(), nullptr);
    EXPECT_EQ(pair.writerInput(), nullptr);
}

// Both FFmpeg roads (the writer input with images, the frame encoder with frames) write
// the ProRes frames into a movie ffprobe reads; packets are numbered at the stream's rate.
TEST_F(WriterInputs, FFmpegRoadsWriteEveryFrameStampedAtTheStreamRate) {
    const auto frames = decodedFrames(proresMovie_);
    ASSERT_EQ(frames.size(), static_cast<std::size_t>(kFrames));
    for (const bool throughImages : {true, false}) {
        SCOPED_TRACE(throughImages ? "writer input" : "frame encoder");
        const auto path = folder_ / (throughImages ? "input.mov" : "encoder.mov");
        {
            // The encoder is opened with the decoded frames' own pixel format, since the frames
            // are passed on without conversion and a differing format is refused.
            FFmpegOutput output(path, "prores_ks", static_cast<AVPixelFormat>(frames[0]->format));
            ASSERT_TRUE(output.ready());
            AVCForeignMediaWriterInput input;
            AVCNonNativeImageFrameEncoder encoder;
            attach(input, output);
            attach(encoder, output);
            for (int i = 0; i < kFrames; ++i) {
                const bool written = throughImages
                                         ? input.encodeImageAndAddToOutputStream(std::make_shared<AVCImage>(frames[i].get(), nullptr),
                                                                                 100 + i, 90 + i)
                                         : encoder.encodeFrame(frames[i].get(), 100 + i, 90 + i);
                EXPECT_TRUE(written) << "frame " << i;
            }
            // Flushing has to come before close(): packets the encoder still holds must be in the
            // file before the trailer is written.
            EXPECT_TRUE(throughImages ? input.flushOutput() : encoder.flushOutput());
            EXPECT_EQ(throughImages ? input.framesWritten() : encoder.framesWritten(), static_cast<std::uint64_t>(kFrames));
            EXPECT_EQ(throughImages ? input.framesEncoded() : encoder.framesEncoded(), static_cast<std::uint64_t>(kFrames));
            // The first frame's stamps, 100 and 90, are remembered as given but do not reach the
            // file, where the packets below start at 0.
            EXPECT_EQ(throughImages ? input.ptsOfFirstValidFrame() : encoder.ptsOfFirstValidFrame(), 100u);
            EXPECT_EQ(throughImages ? input.dtsOfFirstValidFrame() : encoder.dtsOfFirstValidFrame(), 90u);
            output.close();
        }
        const auto probe = probeVideo(path);
        EXPECT_EQ(probe.codec, "prores");
        EXPECT_EQ(probe.frames, kFrames);
        EXPECT_EQ(probe.width, kWidth);
        EXPECT_EQ(probe.height, kHeight);
        const auto packets = testsupport::ffprobeOutput(
            path, {"-select_streams", "v:0", "-show_entries", "packet=pts,duration", "-of", "csv=p=0"});
        ASSERT_TRUE(packets.has_value());
        // Packet n is stamped n x 512 at the time base of 1/12800, so the fifth one stands at 4 x
        // 512 = 2048.
        EXPECT_EQ(*packets, "0,512\n512,512\n1024,512\n1536,512\n2048,512\n");
        EXPECT_EQ(patternFrames(path), (std::vector<int>{0, 1, 2, 3, 4}));
    }
}

// An encoder that keeps frames back: the first held frame's timestamps are kept and the
// held frames counted until a packet comes; the frames it reorders keep their order.
TEST_F(WriterInputs, HeldBackFramesAreCountedAndReorderedFramesKeepTheirOrder) {
    const auto frames = decodedFrames(mp4Movie_);
    ASSERT_EQ(frames.size(), static_cast<std::size_t>(kFrames));
    const auto path = folder_ / "held.mov";
    {
        // One B picture, placed without adaptive choice, with lookahead off, makes the delay
        // predictable: two calls give no packet and the third gives the first one.
        FFmpegOutput output(path, "libx264", static_cast<AVPixelFormat>(frames[0]->format),
                            "bframes=1:b-adapt=0:b-pyramid=none:rc-lookahead=0:sync-lookahead=0:sliced-threads=0");
        if (!output.ready()) GTEST_SKIP() << "no libx264 encoder here";
        AVCForeignMediaWriterInput input;
        attach(input, output);
        std::vector<std::uint64_t> held;
        std::vector<bool> answers;
        for (int i = 0; i < kFrames; ++i) {
            answers.push_back(input.encodeImageAndAddToOutputStream(std::make_shared<AVCImage>(frames[i].get(), nullptr), 10 + i,
                                                                    i == 0 ? kNoTimestamp : 20 + i));
            held.push_back(input.framesSinceLastEncode());
            // Checked after the second call, which passed 11 and 21: the stamps still belong to
            // the first held frame, 10 and no DTS, so later held frames do not overwrite them.
            if (i == 1) {
                EXPECT_EQ(input.ptsOfFirstQueuedPacket(), 10u);
                EXPECT_EQ(input.dtsOfFirstQueuedPacket(), kNoTimestamp);
            }
        }
        // The count rises with each call that yields no packet and returns to 0 when one arrives:
        // 1, 2, then 0 from the third call on.
        EXPECT_EQ(held, (std::vector<std::uint64_t>{1, 2, 0, 0, 0}));
        // False here means that no packet was written by that call, not that the frame was lost;
        // all five are in the file after the flush.
        EXPECT_EQ(answers, (std::vector<bool>{false, false, true, true, true}));
        EXPECT_EQ(input.ptsOfFirstQueuedPacket(), 0u);
        EXPECT_EQ(input.dtsOfFirstQueuedPacket(), 0u);
        // The first valid frame is the one whose call brought the first packet, i = 2, hence 10 +
        // 2 = 12 and 20 + 2 = 22, and not the first frame sent.
        EXPECT_EQ(input.ptsOfFirstValidFrame(), 12u);
        EXPECT_EQ(input.dtsOfFirstValidFrame(), 22u);
        // Five calls gave three packets, so the last two come out here; without the flush
        // framesWritten would stay at 3.
        EXPECT_TRUE(input.flushOutput());
        EXPECT_EQ(input.framesWritten(), static_cast<std::uint64_t>(kFrames));
        output.close();
    }
    const auto probe = probeVideo(path);
    EXPECT_EQ(probe.codec, "h264");
    EXPECT_EQ(probe.frames, kFrames);
    // The encoder did reorder: B pictures come after the picture they are shown before.
    const auto types = testsupport::ffprobeOutput(path, {"-select_streams", "v:0", "-show_entries", "frame=pict_type", "-of", "csv=p=0"});
    ASSERT_TRUE(types.has_value());
    EXPECT_NE(types->find('B'), std::string::npos) << *types;
    // The tool gives pictures in display order, so 0 to 4 shows that the reordered packets carry
    // the right presentation times.
    EXPECT_EQ(patternFrames(path), (std::vector<int>{0, 1, 2, 3, 4}));
}

// Frames the encoder cannot take, an output without a rate, no frame at all: each ends as
// a failure and nothing reaches the file.
TEST_F(WriterInputs, FFmpegRoadsRefuseWhatTheEncoderCannotTake) {
    const auto prores = decodedFrames(proresMovie_);
    const auto h264 = decodedFrames(mp4Movie_);
    ASSERT_FALSE(prores.empty());
    ASSERT_FALSE(h264.empty());
    FFmpegOutput output(folder_ / "refused.mov", "prores_ks", static_cast<AVPixelFormat>(prores[0]->format));
    ASSERT_TRUE(output.ready());
    AVCNonNativeImageFrameEncoder encoder;
    attach(encoder, output);
    // Opened ahead of the refused calls, because it has to be in place when the format mismatch is
    // logged; the count is checked after them.
    log::Capture capture;
    EXPECT_FALSE(encoder.encodeFrame(h264[0].get(), 0, 0));  // 8-bit 4:2:0 into a 10-bit 4:2:2 encoder
    EXPECT_FALSE(encoder.encodeFrame(nullptr, 0, 0));
    AVCForeignMediaWriterInput input;
    attach(input, output);
    EXPECT_FALSE(input.encodeImageAndAddToOutputStream(std::make_shared<AVCImage>(), 0, 0));
    EXPECT_FALSE(input.encodeImageAndAddToOutputStream(nullptr, 0, 0));
    AVCForeignMediaWriterInput unset;
    EXPECT_FALSE(unset.encodeImageAndAddToOutputStream(std::make_shared<AVCImage>(prores[0].get(), nullptr), 0, 0));
    EXPECT_FALSE(unset.flushOutput());
    // The rate is saved because the same output is used again below. Both rate fields are set to
    // 0/1, so that neither can supply a usable rate in place of the other.
    const AVRational rate = output.stream()->r_frame_rate;
    output.stream()->r_frame_rate = output.stream()->avg_frame_rate = {0, 1};
    EXPECT_FALSE(encoder.encodeFrame(prores[0].get(), 0, 0));
    output.stream()->r_frame_rate = output.stream()->avg_frame_rate = rate;
    // The counters are unsigned and start at 0, so a sum of 0 shows that no refused call counted
    // as encoded or written.
    EXPECT_EQ(encoder.framesEncoded() + encoder.framesWritten() + input.framesEncoded(), 0u);
    EXPECT_GE(capture.count(log::Level::error, "not the encoder's"), 1u);
    // The encoder was never ended by the refused calls: a good frame still goes through.
    EXPECT_TRUE(encoder.encodeFrame(prores[0].get(), 0, 0));
    EXPECT_TRUE(encoder.flushOutput());
    EXPECT_EQ(encoder.framesWritten(), 1u);
    // Once flushed, the encoder's stream has ended: later frames fail, a second flush finds nothing.
    EXPECT_FALSE(encoder.encodeFrame(prores[1].get(), 1, 1));
    EXPECT_TRUE(encoder.flushOutput());
    EXPECT_EQ(encoder.framesWritten(), 1u);
    output.close();
    const auto probe = probeVideo(folder_ / "refused.mov");
    // One good frame went in among the refusals, so exactly one picture may be in the file.
    EXPECT_EQ(probe.frames, 1);
}

// The pictures an AVFoundation reader output gives go through the adaptor writer input
// and the adaptor encoder into ProRes movies.
TEST_F(WriterInputs, AdaptorRoadsWriteTheReaderOutputsPictures) {
    const auto buffers = nativeBuffers(proresMovie_);
    ASSERT_EQ(buffers.size(), static_cast<std::size_t>(kFrames));
    for (const bool throughInput : {true, false}) {
        SCOPED_TRACE(throughInput ? "writer input" : "encoder");
        const auto path = folder_ / (throughInput ? "adaptor-input.mov" : "adaptor-encoder.mov");
        auto writer = avf::AVAssetWriter::assetWriterWithURL(path, avf::AVFileTypeQuickTimeMovie);
        ASSERT_TRUE(writer.ok());
        avm::AVMOptions settings;
        settings.set(avf::AVVideoCodecKey, std::string(avf::AVVideoCodecAppleProRes422));
        settings.set(avf::AVVideoWidthKey, static_cast<std::int64_t>(kWidth));
        settings.set(avf::AVVideoHeightKey, static_cast<std::int64_t>(kHeight));
        auto assetInput = avf::AVAssetWriterInput::assetWriterInputWithMediaType(avf::AVMediaTypeVideo, settings);
        ASSERT_NE(assetInput, nullptr);
        (*writer)->addInput(assetInput);
        // Input and encoder share this adaptor, but each pass of the loop uses only one of them to
        // write and has its own writer and file.
        auto adaptor = avf::AVAssetWriterInputPixelBufferAdaptor::assetWriterInputPixelBufferAdaptorWithAssetWriterInput(assetInput);
        AVCNativeImagePixelBufferAdaptorWriterInput input;
        input.setAssetWriterInput(assetInput);
        input.setPixelAdaptor(adaptor);
        AVCNativeAVImagePixelBufferAdaptorEncoder encoder;
        encoder.setPixelAdaptor(adaptor);
        EXPECT_FALSE(input.isAbleToHandleMoreMediaData());  // not writing yet
        // Starting the writer and then its session has to precede the first append; the session
        // start at zero matches the first picture's time.
        ASSERT_TRUE((*writer)->startWriting());
        (*writer)->startSessionAtSourceTime(avm::kAVMTimeZero);
        EXPECT_TRUE(input.isAbleToHandleMoreMediaData());
        for (int i = 0; i < kFrames; ++i) {
            // The image is given the address of this variable, so it is a named local that lives
            // until the append has returned.
            const auto picture = buffers[i]->sampleBuffer()->imageBuffer();
            const auto image = std::make_shared<AVCImage>(nullptr, &picture);
            // The writer input gets 0, 0 for each picture and still five frames are found in the
            // file, so their times do not come from these arguments. The encoder is told the time
            // itself, i / 25 second.
            EXPECT_TRUE(throughInput ? input.encodeImageAndAddToOutputStream(image, 0, 0)
                                     : encoder.encodeImage(image, avm::AVMTimeMake(i, 25)));
        }
        ASSERT_TRUE(finish(*writer));
        // A finished writer takes nothing more.
        const auto picture = buffers[0]->sampleBuffer()->imageBuffer();
        EXPECT_FALSE(input.encodeImageAndAddToOutputStream(std::make_shared<AVCImage>(nullptr, &picture), 0, 0));
        EXPECT_FALSE(input.isAbleToHandleMoreMediaData());
        const auto probe = probeVideo(path);
        EXPECT_EQ(probe.codec, "prores");
        EXPECT_EQ(probe.frames, kFrames);
        EXPECT_EQ(probe.width, kWidth);
        EXPECT_EQ(probe.height, kHeight);
        EXPECT_EQ(patternFrames(path), (std::vector<int>{0, 1, 2, 3, 4}));
    }
}

// The compression session road: pictures compressed by the session, the callback appends
// them to a pass-through input; a cancelled writer or an ended session fails.
TEST_F(WriterInputs, CompressionSessionRoadWritesThroughTheCallback) {
    const auto buffers = nativeBuffers(proresMovie_);
    ASSERT_EQ(buffers.size(), static_cast<std::size_t>(kFrames));
    const auto path = folder_ / "compressed.mov";
    AVCNativeImageCompressionSessionWriterInput input;
    auto [writer, session] = compressingWriter(path, input);
    ASSERT_NE(writer, nullptr);
    ASSERT_NE(session, nullptr);
    const auto picture = buffers[0]->sampleBuffer()->imageBuffer();
    EXPECT_FALSE(input.encodeImageAndAddToOutputStream(std::make_shared<AVCImage>(nullptr, &picture), 0, 0));  // no session yet
    // Passes a raw pointer; the session stays owned by the shared pointer of this test, which
    // therefore has to live through the encode calls.
    input.setCompressionSession(session.get());
    ASSERT_TRUE(writer->startWriting());
    writer->startSessionAtSourceTime(avm::kAVMTimeZero);
    for (int i = 0; i < kFrames; ++i) {
        const auto frame = buffers[i]->sampleBuffer()->imageBuffer();
        EXPECT_TRUE(input.encodeImageAndAddToOutputStream(std::make_shared<AVCImage>(nullptr, &frame), 0, 0));
    }
    EXPECT_FALSE(input.encodeImageAndAddToOutputStream(std::make_shared<AVCImage>(), 0, 0));
    // Appending happens in the session's callback, so the encoded count is final only after the
    // pending frames are completed. This also has to come before finishing, or late samples would
    // meet a closed writer.
    ASSERT_TRUE(session->completeFrames().ok());
    EXPECT_EQ(input.framesEncoded(), static_cast<std::uint64_t>(kFrames));
    ASSERT_TRUE(finish(writer));

    const auto probe = probeVideo(path);
    EXPECT_EQ(probe.codec, "prores");
    EXPECT_EQ(probe.frames, kFrames);
    EXPECT_EQ(probe.width, kWidth);
    EXPECT_EQ(probe.height, kHeight);
    EXPECT_EQ(patternFrames(path), (std::vector<int>{0, 1, 2, 3, 4}));

    // An ended session takes no picture; samples that reach no input are reported.
    session->invalidate();
    EXPECT_FALSE(input.encodeImageAndAddToOutputStream(std::make_shared<AVCImage>(nullptr, &picture), 0, 0));
    log::Capture capture;
    // Called directly with no sample: once with an error status and a valid input, once with no
    // input at all. Each logs one failure, and the encoded count below stays at five.
    The_Compression_CallBack_AVC_MediaWriter(&input, nullptr, -1, 0, nullptr);
    The_Compression_CallBack_AVC_MediaWriter(nullptr, nullptr, 0, 0, nullptr);
    EXPECT_EQ(capture.count(log::Level::error, "compressed pixel adaptor append fail"), 2u);
    EXPECT_EQ(input.framesEncoded(), static_cast<std::uint64_t>(kFrames));
}

// A cancelled writer: the session still compresses, but no sample is appended and none
// counts as encoded.
TEST_F(WriterInputs, CancelledWriterTakesNoCompressedSample) {
    const auto buffers = nativeBuffers(proresMovie_);
    ASSERT_FALSE(buffers.empty());
    AVCNativeImageCompressionSessionWriterInput input;
    auto [writer, session] = compressingWriter(folder_ / "cancelled.mov", input);
    ASSERT_NE(writer, nullptr);
    ASSERT_NE(session, nullptr);
    input.setCompressionSession(session.get());
    ASSERT_TRUE(writer->startWriting());
    writer->startSessionAtSourceTime(avm::kAVMTimeZero);
    writer->cancelWriting();
    EXPECT_FALSE(input.isAbleToHandleMoreMediaData());
    // The answer of the encode call is discarded because the failed append shows up in the
    // callback. Completing the frames makes sure that callback has run before the log and the
    // counter are checked.
    log::Capture capture;
    const auto picture = buffers[0]->sampleBuffer()->imageBuffer();
    (void)input.encodeImageAndAddToOutputStream(std::make_shared<AVCImage>(nullptr, &picture), 0, 0);
    (void)session->completeFrames();
    EXPECT_EQ(input.framesEncoded(), 0u);
    EXPECT_EQ(capture.count(log::Level::error, "compressed pixel adaptor append fail"), 1u);
}

}  // namespace
}  // namespace mediorb
