// The conversion groups on their own: encoder set-up per codec, scaling only where needed,
// encoder delay bookkeeping, sample conversion and the FIFO, and frames that do not match
// their stream.

#include <gtest/gtest.h>

extern "C" {
#include <libavutil/imgutils.h>
}

#include "ExternalConversionTestSupport.hpp"
#include "conversion/ffmpeg/AVCExternalMediaConverter.hpp"
#include "mediorb/testmedia/MediaGenerator.hpp"
#include "outside/QuillonFFmpegToolbox/FFMBase.hpp"

namespace {

using namespace mediorb;
using namespace external_conversion_tests;
using outside::QuillonAVMediaFoundation::AVMOptions;
namespace tm = mediorb::testmedia;

// Exercises the converter's video and audio conversion groups on small generated sources in
// scratch folders. A test writes a source, has prepare build a converter with decoders and an
// output, then inspects the group's encoder, scaler, resampler or queue. Some tests then discard
// the output, others convert in full and read the finished file back, and one drives header,
// pictures, flush and trailer by hand in place of the converter. The groups are reached through
// the converter, so it is kept beside the output. kFrames fixes the picture count that the later
// checks on frames and sound length rest on.
constexpr int kFrames = 10;

// The codec ids are widened to 64-bit integers to be stored as options. AV_CODEC_ID_NONE marks the
// kind of media a test does not want, and such a test also leaves that kind out of the types it
// gives prepare. The name and ext settle the path read back later: "out" and "mp4" in folder/out
// give out/out.mp4.
AVMOptions outputOptions(AVCodecID video, AVCodecID audio, const std::filesystem::path& folder, const std::string& ext) {
    AVMOptions options;
    options.set(kAVCExternalConversionVideoCodecKey, static_cast<std::int64_t>(video));
    options.set(kAVCExternalConversionAudioCodecKey, static_cast<std::int64_t>(audio));
    options.set(kAVCExternalConversionOutputDirectoryKey, folder.string());
    options.set(kAVCExternalConversionPreferredNameKey, "out");
    options.set(kAVCExternalConversionPreferredExtensionKey, ext);
    return options;
}

// Members are destroyed in reverse order, so the output reference goes before the converter. The
// output stays null when no converter could be made.
struct Prepared {
    std::shared_ptr<AVCExternalMediaConverter> converter;
    AVCExternalMediaFileOutputRef output;
};

// Decoders come first, for the wanted media types only, and the output mechanisms after them.
// EXPECT is used because ASSERT cannot return from a function that gives back a value, so a
// failure here is recorded and the caller still has to check output for null before using it.
Prepared prepare(const std::filesystem::path& source, const AVMOptions& options, std::vector<AVMediaType> types) {
    Prepared prepared;
    prepared.converter = AVCExternalMediaConverter::externalMediaConverterForMediaFile(source);
    EXPECT_NE(prepared.converter, nullptr);
    if (!prepared.converter) return prepared;
    EXPECT_TRUE(prepared.converter->createDecodersForStreamsOfMediaTypes(types));
    prepared.output = prepared.converter->mediaOutputMechanismsForConversionWithOptions(options);
    return prepared;
}

// A failed write marks the test as failed, yet the path is returned all the same. The movie also
// carries sound, which the audio tests below convert.
std::filesystem::path proresMovie(const ScratchFolder& folder) {
    tm::QuickTimeOptions options;
    options.video.frameCount = kFrames;
    const auto path = folder / "source.mov";
    EXPECT_TRUE(tm::writeQuickTimeMovie(path, options).ok());
    return path;
}

std::filesystem::path h264Movie(const ScratchFolder& folder) {
    tm::Mp4Options options;
    options.video.frameCount = kFrames;
    const auto path = folder / "source.mp4";
    EXPECT_TRUE(tm::writeMp4Movie(path, options).ok());
    return path;
}

// Only the set-up is examined and nothing is converted. The rate of 30000/1001 is used because a
// rounded 29.97 or 30 would show up in the exact fraction checks.
TEST(ExternalVideoMediaConversionGroup, DNxHDIsOpenedAt1080pAndTheSourcesRateWithBicubicScaling) {
    ScratchFolder folder;
    tm::QuickTimeOptions movie;
    movie.video.frameCount = kFrames;
    movie.video.frameRate = {30000, 1001};
    ASSERT_TRUE(tm::writeQuickTimeMovie(folder / "source.mov", movie).ok());
    auto prepared = prepare(folder / "source.mov", outputOptions(AV_CODEC_ID_DNXHD, AV_CODEC_ID_NONE, folder.path(), "mov"),
                            {AVMEDIA_TYPE_VIDEO});
    ASSERT_NE(prepared.output, nullptr);
    // The size is asserted before front(), which is undefined on an empty vector.
    ASSERT_EQ(prepared.converter->videoConversionGroups().size(), 1u);
    const auto& group = prepared.converter->videoConversionGroups().front();
    const AVCodecContext* encoder = group->encoderContext();
    ASSERT_TRUE(group->encoderIsOpen());
    EXPECT_EQ(encoder->codec_id, AV_CODEC_ID_DNXHD);
    EXPECT_EQ(encoder->pix_fmt, AV_PIX_FMT_YUV422P);
    EXPECT_EQ(encoder->width, 1920);
    EXPECT_EQ(encoder->height, 1080);
    EXPECT_EQ(encoder->bit_rate, 440'000'000);
    // av_cmp_q gives 0 for equal values, so the fractions need not be stored with the same terms.
    // The time base is the inverse of the rate, one tick for each picture.
    EXPECT_EQ(av_cmp_q(encoder->framerate, AVRational{30000, 1001}), 0);
    EXPECT_EQ(av_cmp_q(encoder->time_base, AVRational{1001, 30000}), 0);
    EXPECT_NE(group->resizeContext(), nullptr);
    // With alignment 1 there is no row padding: 1920 x 1080 luma bytes and two chroma planes of
    // 960 x 1080 make 2073600 + 2 x 1036800 = 4147200 bytes.
    EXPECT_EQ(group->resizeFrameBufferSize(),
              static_cast<std::size_t>(av_image_get_buffer_size(AV_PIX_FMT_YUV422P, 1920, 1080, 1)));
    prepared.output->discardOutput();
}

TEST(ExternalVideoMediaConversionGroup, MatchingSourceIsNotScaledAndHeldFramesAreCounted) {
    ScratchFolder folder;
    std::filesystem::create_directory(folder / "out");
    auto prepared = prepare(h264Movie(folder), outputOptions(AV_CODEC_ID_H264, AV_CODEC_ID_NONE, folder / "out", "mp4"),
                            {AVMEDIA_TYPE_VIDEO});
    ASSERT_NE(prepared.output, nullptr);
    const auto group = prepared.converter->videoConversionGroups().front();
    EXPECT_EQ(group->resizeContext(), nullptr);
    EXPECT_EQ(group->resizeFrameBuffer(), nullptr);
    // Without B-frames packets leave in picture order, so a held picture is due to the encoder's
    // delay and not to reordering.
    EXPECT_EQ(group->encoderContext()->max_b_frames, 0);

    // libx264 looks ahead: the first pictures give no packet, and the first held picture's
    // stamps stay until one comes. The pictures are handed over one at a time here.
    AVFormatContext* output = prepared.output->formatContext();
    // The muxer needs its header before the first packet. convertWithMediaOutput is not called in
    // this test, so the header, the flush and the trailer are written by hand, in that order.
    ASSERT_GE(avformat_write_header(output, nullptr), 0);
    AVFormatContext* input = prepared.converter->inputContext();
    auto decoder = outside::QuillonFFmpegToolbox::openDecoderForStream(group->inputStream());
    ASSERT_NE(decoder, nullptr);
    outside::QuillonFFmpegToolbox::FFMPacketPtr packet(av_packet_alloc());
    std::vector<std::int64_t> pictureStamps;
    std::uint64_t mostHeld = 0;
    // Runs for each decoded picture. The group returns true when a packet was written, which sets
    // its count of held pictures back to zero, and false while the encoder keeps the picture,
    // which raises the count by one.
    auto pass = [&](AVFrame* frame) {
        pictureStamps.push_back(frame->pts);
        const std::uint64_t heldBefore = group->framesSinceLastEncode();
        const bool wrote = group->passDecodedFrameToWriteQueue(frame, output);
        EXPECT_EQ(wrote, group->framesSinceLastEncode() == 0);
        if (!wrote) {
            EXPECT_EQ(group->framesSinceLastEncode(), heldBefore + 1);
            // The index finds the oldest picture still held. At the third picture with two held
            // before it, 3 - 2 - 1 = 0 picks the first stamp; right after a packet, with none
            // held, the index is that of the current picture.
            EXPECT_EQ(group->ptsOfFirstQueuedPacket(), static_cast<std::uint64_t>(pictureStamps[pictureStamps.size() - heldBefore - 1]));
        }
        mostHeld = std::max(mostHeld, group->framesSinceLastEncode());
    };
    while (av_read_frame(input, packet.get()) >= 0) {
        if (packet->stream_index == group->inputStream()->index)
            outside::QuillonFFmpegToolbox::FFMBase::enumerateDecodedMediaFramesFromPacket(packet.get(), decoder.get(), pass);
        // av_read_frame hands over a new reference each time, so packets of other streams are
        // released here too.
        av_packet_unref(packet.get());
    }
    // A null packet drains the decoder, so pictures it still keeps reach pass before the encoder
    // is flushed.
    outside::QuillonFFmpegToolbox::FFMBase::enumerateDecodedMediaFramesFromPacket(nullptr, decoder.get(), pass);
    // Proves that at least one picture was held, without which the checks for held pictures above
    // would not have run.
    EXPECT_GT(mostHeld, 0u);
    // The encoder may still hold pictures after the last one went in. They have to be written
    // before the trailer, or the counts below would fall short of kFrames.
    group->flushOutputToContext(output);
    ASSERT_GE(av_write_trailer(output), 0);
    EXPECT_TRUE(prepared.output->closeOutputContext());
    EXPECT_EQ(group->framesEncoded(), static_cast<std::uint64_t>(kFrames));
    EXPECT_EQ(group->framesWritten(), static_cast<std::uint64_t>(kFrames));
    EXPECT_EQ(group->framesSinceLastEncode(), 0u);
    EXPECT_FALSE(group->outputFailed());
    const auto probed = probe(folder / "out" / "out.mp4");
    ASSERT_TRUE(probed.has_value());
    // ffprobe gives nb_read_frames as a JSON string, hence the comparison with text.
    EXPECT_EQ((*probed)["streams"][0]["nb_read_frames"], std::to_string(kFrames));
}

TEST(ExternalVideoMediaConversionGroup, PictureOfAnotherShapeThanItsStreamIsRefused) {
    ScratchFolder folder;
    auto prepared = prepare(proresMovie(folder), outputOptions(AV_CODEC_ID_PRORES, AV_CODEC_ID_NONE, folder.path(), "mov"),
                            {AVMEDIA_TYPE_VIDEO});
    ASSERT_NE(prepared.output, nullptr);
    const auto group = prepared.converter->videoConversionGroups().front();
    outside::QuillonFFmpegToolbox::FFMFramePtr frame(av_frame_alloc());
    // The pixel format is the decoder's own, so the picture differs from its stream in size alone.
    frame->format = group->decoderContext()->pix_fmt;
    frame->width = 16;
    frame->height = 16;
    ASSERT_GE(av_frame_get_buffer(frame.get(), 0), 0);
    EXPECT_FALSE(group->passDecodedFrameToWriteQueue(frame.get(), prepared.output->formatContext()));
    // A false return alone does not mean failure, since a picture held by the encoder gives false
    // as well. outputFailed tells the two apart.
    EXPECT_TRUE(group->outputFailed());
    prepared.output->discardOutput();
}

TEST(ExternalAudioMediaConversionGroup, ResamplerRefusesAnotherRate) {
    ScratchFolder folder;
    auto prepared = prepare(proresMovie(folder), outputOptions(AV_CODEC_ID_NONE, AV_CODEC_ID_PCM_S16LE, folder.path(), "mov"),
                            {AVMEDIA_TYPE_AUDIO});
    ASSERT_NE(prepared.output, nullptr);
    const auto group = prepared.converter->audioConversionGroups().front();
    EXPECT_NE(group->audioResampler(), nullptr);
    // The set-up has already succeeded with a resampler, so changing only the encoder's rate makes
    // the rate the cause of the refusal when the resampler is built again.
    group->encoderContext()->sample_rate = 44100;
    EXPECT_FALSE(group->buildAudioResamplerWithOptions(nullptr));
    prepared.output->discardOutput();
}

TEST(ExternalAudioMediaConversionGroup, PcmIsWrittenAsItIsQueuedAndStampedFromZero) {
    ScratchFolder folder;
    std::filesystem::create_directory(folder / "out");
    auto prepared = prepare(proresMovie(folder), outputOptions(AV_CODEC_ID_NONE, AV_CODEC_ID_PCM_S16LE, folder / "out", "mov"),
                            {AVMEDIA_TYPE_AUDIO});
    ASSERT_NE(prepared.output, nullptr);
    const auto group = prepared.converter->audioConversionGroups().front();
    // INT64_MAX is the value before any sound has been stamped, so it must not be read as a
    // position.
    EXPECT_EQ(group->currentOutputPTS(), static_cast<std::uint64_t>(INT64_MAX));
    int mostQueued = 0;
    // The callback ignores the number it is given and uses the call to sample the queue while the
    // conversion runs. The captured locals outlive the conversion, which ends within this test.
    prepared.converter->setConversionControl({{}, [&](double) { mostQueued = std::max(mostQueued, group->queuedSampleCount()); }});
    ASSERT_TRUE(prepared.converter->convertWithMediaOutput(prepared.output));
    // PCM has no fixed frame size to fill, so no samples need to wait. The stamp checked next is
    // the end of the sound counted in samples, which equals its length only if stamping began at
    // zero.
    EXPECT_EQ(mostQueued, 0);
    // 10 pictures at 25 per second carry 0.4 s of sound at 48 kHz.
    EXPECT_EQ(group->currentOutputPTS(), 19200u);
}

TEST(ExternalAudioMediaConversionGroup, FramedEncoderKeepsTheLastShortFrame) {
    ScratchFolder folder;
    std::filesystem::create_directory(folder / "out");
    tm::WavOptions wav;
    // 1500 samples fill one AAC frame of 1024 and leave 476, the short frame this test is about.
    wav.audio.sampleCount = 1500;
    const auto source = folder / "short.wav";
    ASSERT_TRUE(tm::writeWaveFile(source, wav).ok());
    auto prepared = prepare(source, outputOptions(AV_CODEC_ID_NONE, AV_CODEC_ID_AAC, folder / "out", "mov"),
                            {AVMEDIA_TYPE_AUDIO});
    ASSERT_NE(prepared.output, nullptr);
    const auto group = prepared.converter->audioConversionGroups().front();
    EXPECT_EQ(group->encoderContext()->frame_size, 1024);
    ASSERT_TRUE(prepared.converter->convertWithMediaOutput(prepared.output));
    // An empty queue shows that the 476 left-over samples were handed to the encoder at the end of
    // the conversion.
    EXPECT_EQ(group->queuedSampleCount(), 0);
    // Decoding the file shows that the samples reached it. The count is a lower bound because AAC
    // is coded in whole frames, so padding may follow the sound.
    const auto decoded = ffmpegDecodedSamples(folder / "out" / "out.mov", 0, "f32le");
    ASSERT_TRUE(decoded.has_value());
    // Two channels of 4-byte samples: at least the 1500 samples that went in come out.
    EXPECT_GE(decoded->size() / 8, 1500u);
}

}  // namespace
