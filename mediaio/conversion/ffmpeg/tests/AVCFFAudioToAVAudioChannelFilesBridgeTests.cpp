// The channel files bridge: one mono float WAV file per channel, numbered from the
// highest-indexed audio stream, values as the conversion blocks define them, all samples
// (the decoders drained), and nothing left behind by a source that cannot be read.

#include "conversion/ffmpeg/AVCFFAudioToAVAudioChannelFilesBridge.hpp"

#include <fstream>
#include <future>

#include "AVCFFAudioBridgeTestSupport.hpp"
#include "mediorb/testmedia/MediaGenerator.hpp"
#include "outside/QuillonFFmpegToolbox/FFMFormatContext.hpp"
#include "outside/foundation/SerialQueue.hpp"

namespace {

using namespace audio_bridge_tests;
using mediorb::AVCFFAudioToAVAudioChannelFilesBridge;
using mediorb::AVCFFAudioToAVAudioFileBridge;
namespace tm = mediorb::testmedia;

// Both arguments of the bridge's completion call, kept as one value so that a single promise can
// carry them from the queue to the waiting test.
struct Extracted {
    std::vector<std::filesystem::path> urls;
    std::optional<outside::foundation::Error> error;
};

// Makes the asynchronous extraction blocking: the completion call fulfils the promise and get()
// waits for it. The lambda holds the promise by reference, so this function must not return before
// the call has come. A bridge that never called back would hang the test rather than fail it.
Extracted extractFile(const std::filesystem::path& source, const std::filesystem::path& folder) {
    outside::foundation::SerialQueue queue("channel files test");
    std::promise<Extracted> done;
    AVCFFAudioToAVAudioChannelFilesBridge::asynchronuslyExtractAudioChannelsFromMultipMediaFileAtURL(
        source, folder, queue, [&](std::vector<std::filesystem::path> urls, std::optional<outside::foundation::Error> error) {
            done.set_value({std::move(urls), std::move(error)});
        });
    return done.get_future().get();
}

// One sound stream per entry of channelsPerStream, with samples counted per channel. The picture
// takes stream 0, so the first entry becomes stream 1 of the container.
std::filesystem::path writeMovie(const std::filesystem::path& path, std::vector<int> channelsPerStream, std::int64_t samples = 4800) {
    tm::QuickTimeOptions options;
    options.codec = tm::QuickTimeVideoCodec::MJPEG;
    // Emptied first so that the movie holds exactly the streams asked for, whatever the options
    // start with.
    options.audio.clear();
    for (int channels : channelsPerStream) {
        tm::AudioOptions audio;
        audio.channels = channels;
        audio.sampleCount = samples;
        options.audio.push_back(audio);
    }
    EXPECT_TRUE(tm::writeQuickTimeMovie(path, options).ok());
    return path;
}

// Every file: mono 32-bit float at 48 kHz holding channel k of the source's 16-bit samples
// divided by 32767.
void expectChannelFiles(const std::vector<std::filesystem::path>& files, const std::vector<std::int16_t>& source, unsigned channels) {
    // A failed ASSERT leaves this helper only, not the calling test. Here it keeps the loop from
    // indexing past the end of the list.
    ASSERT_EQ(files.size(), channels);
    for (unsigned k = 0; k < channels; ++k) {
        const auto probe = probeStreams(files[k]);
        EXPECT_EQ(probe["streams"][0]["codec_name"], "pcm_f32le");
        EXPECT_EQ(probe["streams"][0]["channels"], 1);
        // ffprobe prints the sample rate as a JSON string but the channel count as a number, hence
        // the quotes.
        EXPECT_EQ(probe["streams"][0]["sample_rate"], "48000");
        const auto values = decodedSamples<float>(files[k], "f32le");
        ASSERT_EQ(values.size(), source.size() / channels);
        // The source is interleaved, so sample s of channel k is at s * channels + k: in stereo,
        // sample 3 of channel 1 is source[7]. The comparison is exact because both sides are
        // expected to be the same float division.
        for (std::size_t s = 0; s < values.size(); ++s)
            ASSERT_EQ(values[s], static_cast<float>(source[s * channels + k]) / 32767.0f) << "channel " << k << " sample " << s;
    }
}

TEST(AVCFFAudioToAVAudioChannelFilesBridgeTests, StereoStreamBecomesOneFloatFilePerChannel) {
    TempFolder work;
    const auto source = writeMovie(work / "clip.mov", {2});
    const auto original = decodedSamples<std::int16_t>(source, "s16le");
    const auto out = work / "out";
    std::filesystem::create_directory(out);

    const auto fromFile = extractFile(source, out);
    EXPECT_FALSE(fromFile.error.has_value());
    // A name is the source's stem, the channel number, then the stream's index in the container:
    // "clip-1-1.wav" is channel 1 of stream 1. The list must be in channel order, since the next
    // check pairs file k with channel k.
    EXPECT_EQ(fileNames(fromFile.urls), (std::vector<std::string>{"clip-0-1.wav", "clip-1-1.wav"}));
    expectChannelFiles(fromFile.urls, original, 2);

    // The same through a context the caller opened: the files are named "audioFile".
    auto opened = outside::QuillonFFmpegToolbox::FFMFormatContext::openURL(source);
    ASSERT_TRUE(opened.ok());
    outside::foundation::SerialQueue queue("channel files test");
    std::promise<std::vector<std::filesystem::path>> done;
    AVCFFAudioToAVAudioChannelFilesBridge::asynchronuslyExtractAudioChannelsFromAVFormatContext(
        opened.value()->context(), out, queue,
        [&](std::vector<std::filesystem::path> urls, std::optional<outside::foundation::Error>) { done.set_value(std::move(urls)); });
    // Waiting here also keeps the opened context alive while the queue works on it. The callback
    // drops the error, so a failure would show up as a wrong list of names.
    const auto fromContext = done.get_future().get();
    EXPECT_EQ(fileNames(fromContext), (std::vector<std::string>{"audioFile-0-1.wav", "audioFile-1-1.wav"}));
    expectChannelFiles(fromContext, original, 2);
}

// Channels are numbered through all streams, beginning with the last one. Here stream 2 is mono
// and takes number 0, so the stereo stream 1 gets numbers 1 and 2. The list itself still runs in
// stream order, which is why "clip-0-2.wav" comes last.
TEST(AVCFFAudioToAVAudioChannelFilesBridgeTests, ChannelNumbersStartAtTheHighestStream) {
    TempFolder work;
    const auto source = writeMovie(work / "clip.mov", {2, 1});
    const auto extracted = extractFile(source, work.path());
    EXPECT_EQ(fileNames(extracted.urls), (std::vector<std::string>{"clip-1-1.wav", "clip-2-1.wav", "clip-0-2.wav"}));
    // The map "0:a:0" counts audio streams only, so it means stream 1 of the container, and
    // "0:a:1" means stream 2.
    expectChannelFiles({extracted.urls[0], extracted.urls[1]}, decodedSamples<std::int16_t>(source, "s16le", "0:a:0"), 2);
    expectChannelFiles({extracted.urls[2]}, decodedSamples<std::int16_t>(source, "s16le", "0:a:1"), 1);
}

// A decoder may hold back its last samples until it is drained, so a missing drain would show as
// files shorter than FFmpeg's own decoding. Without a picture the sound is stream 0, hence the
// last number in the names.
TEST(AVCFFAudioToAVAudioChannelFilesBridgeTests, DrainedDecodersKeepEverySample) {
    TempFolder work;
    tm::Mp4Options options;
    options.withVideo = false;
    tm::AudioOptions audio;
    audio.sampleCount = 10000;
    options.audio = {audio};
    ASSERT_TRUE(tm::writeMp4Movie(work / "voice.m4a", options).ok());
    const auto extracted = extractFile(work / "voice.m4a", work.path());
    ASSERT_EQ(fileNames(extracted.urls), (std::vector<std::string>{"voice-0-0.wav", "voice-1-0.wav"}));
    // The length to meet is taken from FFmpeg's decoding and not from the 10000 samples asked for,
    // because coded audio can come back padded.
    const auto expected = decodedSamples<float>(work / "voice.m4a", "f32le");
    for (unsigned k = 0; k < 2; ++k) {
        const auto values = decodedSamples<float>(extracted.urls[k], "f32le");
        // The duration of a WAV stream is counted in samples, so this checks the length the header
        // declares, while the next check counts the samples really stored.
        EXPECT_EQ(probeStreams(extracted.urls[k])["streams"][0]["duration_ts"].get<std::size_t>(), expected.size() / 2);
        ASSERT_EQ(values.size(), expected.size() / 2);
        for (std::size_t s = 0; s < values.size(); ++s) ASSERT_EQ(values[s], expected[s * 2 + k]) << s;
    }
}

// Three ways of being unreadable: no file at all, a movie cut in half, and an MXF file whose
// remaining packets are all whole. Each must give an error, an empty list and an untouched folder.
TEST(AVCFFAudioToAVAudioChannelFilesBridgeTests, UnreadableSourceGivesAnEmptyListAndNoFile) {
    TempFolder work;
    const auto movie = writeMovie(work / "clip.mov", {2});
    std::filesystem::copy_file(movie, work / "cut.mov");
    std::filesystem::resize_file(work / "cut.mov", std::filesystem::file_size(movie) / 2);
    tm::MxfOptions mxf;
    mxf.video.frameCount = 50;
    ASSERT_TRUE(tm::writeMxfFile(work / "reel.mxf", mxf).ok());
    {
        // Cut exactly where the 31st sound element begins: every packet left is whole, only
        // the length the header declares tells that the file is short.
        std::ifstream in(work / "reel.mxf", std::ios::binary);
        const std::string bytes((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
        const std::string sound("\x06\x0e\x2b\x34\x01\x02\x01\x01\x0d\x01\x03\x01\x16", 13);
        std::size_t at = bytes.find(sound);
        // The first search found element 1 and thirty more lead to element 31, so thirty sound
        // elements stay in the file. The test for npos has to stop the loop, because npos + 1
        // wraps to 0 and the search would start again from the beginning.
        for (int unit = 0; unit < 30 && at != std::string::npos; ++unit) at = bytes.find(sound, at + 1);
        ASSERT_NE(at, std::string::npos);
        std::filesystem::resize_file(work / "reel.mxf", at);
    }
    for (const auto& source : {work / "missing.mov", work / "cut.mov", work / "reel.mxf"}) {
        // A new folder for each source, so that a leftover can only come from that source.
        TempFolder out;
        const auto extracted = extractFile(source, out.path());
        EXPECT_TRUE(extracted.urls.empty());
        EXPECT_TRUE(extracted.error.has_value());
        EXPECT_TRUE(entriesOf(out.path()).empty());
    }
}

// A hand-made decoded frame of two channels.
struct Frame {
    // Owned by this object and freed in the destructor, so a Frame must not be copied.
    AVFrame* frame = av_frame_alloc();
    // Format, sample count and layout have to be set before av_frame_get_buffer, which works out
    // the plane sizes from them. That call refuses a frame without samples, so an empty frame
    // keeps null planes.
    Frame(AVSampleFormat format, int samples) {
        frame->format = format;
        frame->nb_samples = samples;
        frame->sample_rate = 48000;
        av_channel_layout_default(&frame->ch_layout, 2);
        if (samples > 0) {
            EXPECT_EQ(av_frame_get_buffer(frame, 0), 0);
        }
    }
    ~Frame() { av_frame_free(&frame); }
    // T must be as wide as the frame's sample format, and index is not checked. A planar format
    // has one plane per channel; a packed one has all in plane 0, where sample 1 of channel 1 is
    // in slot 1 * 2 + 1 = 3.
    template <class T>
    void set(unsigned channel, int index, T value) {
        const bool planar = av_sample_fmt_is_planar(static_cast<AVSampleFormat>(frame->format));
        auto* base = reinterpret_cast<T*>(frame->extended_data[planar ? channel : 0]);
        base[planar ? index : index * 2 + static_cast<int>(channel)] = value;
    }
};

// Channel bridges with files for the channels asked, none for the others.
std::vector<std::shared_ptr<AVCFFAudioToAVAudioFileBridge>> channelBridges(const std::filesystem::path& folder, AVCodecContext& decoder,
                                                                           std::vector<bool> withFile) {
    // Static because the bridges are handed its address and outlive this call.
    static AVStream stream{};
    auto bridges = AVCFFAudioToAVAudioChannelFilesBridge::channelBridgeBridgesForAudioStream(&stream, &decoder, nullptr);
    EXPECT_EQ(bridges.size(), withFile.size());
    for (std::size_t k = 0; k < bridges.size(); ++k) {
        bridges[k]->setOutputURL(folder / ("channel-" + std::to_string(k) + ".wav"));
        // A bridge without a file still has its path, which stands for an output that could not be
        // created.
        if (withFile[k]) {
            EXPECT_TRUE(bridges[k]->createOutputAudioFile().ok());
        }
    }
    return bridges;
}

TEST(AVCFFAudioToAVAudioChannelFilesBridgeTests, BlocksWriteEachChannelToItsOwnFileBySampleFormat) {
    struct Case {
        AVSampleFormat format;
        std::function<void(Frame&)> fill;
        std::vector<float> left, right;
    };
    // The expected values show the scaling. 16-bit samples are divided by 32767, so -32768 lands
    // just below -1. 32-bit samples are divided by 2^31, so 1 << 30 gives 0.5. Unsigned 8-bit
    // samples are centred on 128, so 192 gives (192 - 128) / 128 = 0.5 and 0 gives -1. Floats pass
    // unchanged.
    const std::vector<Case> cases{
        {AV_SAMPLE_FMT_S16, [](Frame& f) { f.set<std::int16_t>(0, 0, 32767); f.set<std::int16_t>(1, 0, -16384); f.set<std::int16_t>(0, 1, -32768); f.set<std::int16_t>(1, 1, 1); },
         {1.0f, -32768.0f / 32767.0f}, {-16384.0f / 32767.0f, 1.0f / 32767.0f}},
        {AV_SAMPLE_FMT_S16P, [](Frame& f) { f.set<std::int16_t>(0, 0, 100); f.set<std::int16_t>(1, 0, -100); f.set<std::int16_t>(0, 1, 0); f.set<std::int16_t>(1, 1, 7); },
         {100.0f / 32767.0f, 0.0f}, {-100.0f / 32767.0f, 7.0f / 32767.0f}},
        {AV_SAMPLE_FMT_S32, [](Frame& f) { f.set<std::int32_t>(0, 0, 1 << 30); f.set<std::int32_t>(1, 0, -(1 << 29)); f.set<std::int32_t>(0, 1, 0); f.set<std::int32_t>(1, 1, INT32_MIN); },
         {0.5f, 0.0f}, {-0.25f, -1.0f}},
        {AV_SAMPLE_FMT_FLT, [](Frame& f) { f.set<float>(0, 0, 0.75f); f.set<float>(1, 0, -0.5f); f.set<float>(0, 1, 0.125f); f.set<float>(1, 1, 1.0f); },
         {0.75f, 0.125f}, {-0.5f, 1.0f}},
        {AV_SAMPLE_FMT_FLTP, [](Frame& f) { f.set<float>(0, 0, 0.25f); f.set<float>(1, 0, -0.25f); f.set<float>(0, 1, 0.5f); f.set<float>(1, 1, -1.0f); },
         {0.25f, 0.5f}, {-0.25f, -1.0f}},
        {AV_SAMPLE_FMT_U8, [](Frame& f) { f.set<std::uint8_t>(0, 0, 192); f.set<std::uint8_t>(1, 0, 64); f.set<std::uint8_t>(0, 1, 128); f.set<std::uint8_t>(1, 1, 0); },
         {0.5f, 0.0f}, {-0.5f, -1.0f}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(av_get_sample_fmt_name(c.format));
        TempFolder out;
        AVCodecContext decoder{};
        decoder.sample_fmt = c.format;
        decoder.sample_rate = 48000;
        av_channel_layout_default(&decoder.ch_layout, 2);
        // The first channel's file could not be made: the second still gets the second channel.
        for (const std::vector<bool>& withFile : {std::vector<bool>{true, true}, std::vector<bool>{false, true}}) {
            auto bridges = channelBridges(out.path(), decoder, withFile);
            Frame frame(c.format, 2);
            c.fill(frame);
            // The position in this list is the channel number, so a bridge without a file must
            // keep its place or the right channel would move to the left.
            std::vector<AVCFFAudioToAVAudioFileBridge*> targets{bridges[0].get(), bridges[1].get()};
            ASSERT_TRUE(bridges[0]->conversionBlock());
            // The first bridge's block serves all targets, even in the round where that bridge has
            // no file of its own.
            bridges[0]->conversionBlock()(frame.frame, targets);
            // Closed before the files are read back by ffmpeg.
            for (auto& bridge : bridges) bridge->closeOutputToNewWrites();
            if (withFile[0]) {
                EXPECT_EQ(decodedSamples<float>(bridges[0]->outputURL(), "f32le"), c.left);
            }
            // Two samples of four bytes each.
            EXPECT_EQ(bridges[1]->bytesWritten(), 8u);
            EXPECT_EQ(decodedSamples<float>(bridges[1]->outputURL(), "f32le"), c.right);
            // Both rounds use the same names in the same folder. Removing a file that was never
            // made only returns false.
            for (auto& bridge : bridges) std::filesystem::remove(bridge->outputURL());
        }
    }
}

TEST(AVCFFAudioToAVAudioChannelFilesBridgeTests, FramesThatDoNotHoldTheirSamplesWriteNothing) {
    TempFolder out;
    AVCodecContext decoder{};
    decoder.sample_fmt = AV_SAMPLE_FMT_S16;
    decoder.sample_rate = 48000;
    av_channel_layout_default(&decoder.ch_layout, 2);
    // Both bridges have open files, so a count of zero bytes below comes from the refused frames
    // and not from a missing output.
    auto bridges = channelBridges(out.path(), decoder, {true, true});
    std::vector<AVCFFAudioToAVAudioFileBridge*> targets{bridges[0].get(), bridges[1].get()};
    const auto& block = bridges[0]->conversionBlock();

    Frame empty(AV_SAMPLE_FMT_S16, 0);
    block(empty.frame, targets);
    Frame lying(AV_SAMPLE_FMT_S16, 16);
    lying.frame->nb_samples = 1 << 20;  // far more samples than its plane holds
    block(lying.frame, targets);
    Frame planar(AV_SAMPLE_FMT_S16P, 16);
    // With two channels extended_data points at this same array, so clearing the entry hides the
    // plane from either way of reading it. The pointer is put back afterwards.
    std::uint8_t* second = planar.frame->data[1];
    planar.frame->data[1] = nullptr;  // two channels claimed, one plane there
    block(planar.frame, targets);
    planar.frame->data[1] = second;
    block(nullptr, targets);
    // With no targets the block must not reach for a first one.
    block(empty.frame, {});
    EXPECT_EQ(bridges[0]->bytesWritten(), 0u);
    EXPECT_EQ(bridges[1]->bytesWritten(), 0u);
}

}  // namespace
