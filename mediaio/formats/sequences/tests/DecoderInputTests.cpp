// Decoder inputs and the per-file inventory: the AVFoundation layer's tracks paired with
// FFmpeg's streams of movies the test-media generator writes, FFmpeg's side checked
// against ffprobe.

#include <gtest/gtest.h>

extern "C" {
#include <libavutil/pixdesc.h>
}

#include "formats/base/tests/FormatTestFolder.hpp"
#include "formats/engines/tests/EngineTestMedia.hpp"
#include "formats/raw/red/HDFRedUtility.hpp"
#include "formats/sequences/HDFDPXUtility.hpp"
#include "formats/sequences/HDFDecoderInput.hpp"
#include "formats/sequences/HDFURLDecoder.hpp"
#include "mediorb/testmedia/MediaGenerator.hpp"

namespace mediorb {
namespace {

namespace fs = std::filesystem;
namespace tm = mediorb::testmedia;
namespace avm = outside::QuillonAVMediaFoundation;
using engines_tests::ffprobeReport;
using formats_tests::FormatTestFolder;

constexpr std::uint64_t kNotFound = HDFDecoderInput::kNotFound;

HDFAVTrackDescription videoTrack(const char (&subtype)[5], std::uint64_t number) {
    HDFAVTrackDescription track;
    track.isVideo = true;
    track.mediaSubtype = HDFFourCharCode(subtype);
    track.hasVerbatimSampleDescription = true;
    track.trackNumber = number;
    return track;
}

HDFAVTrackDescription audioTrack(std::uint64_t number) {
    HDFAVTrackDescription track;
    track.isAudio = true;
    track.mediaSubtype = HDFFourCharCode("lpcm");
    track.hasStreamDescription = true;
    track.audioFormatID = HDFFourCharCode("lpcm");
    track.channelsPerFrame = 2;
    track.trackNumber = number;
    return track;
}

// ffprobe's streams of a file, in stream order.
nlohmann::json probedStreams(const fs::path& file) {
    const auto report = ffprobeReport(file);
    EXPECT_TRUE(report) << file;
    return report ? report->value("streams", nlohmann::json::array()) : nlohmann::json::array();
}

fs::path proResWithStereoAndSixChannels(const FormatTestFolder& folder) {
    tm::QuickTimeOptions options;
    options.audio = {tm::AudioOptions{}, tm::AudioOptions{48000, 6}};
    const auto movie = folder.path() / "two.mov";
    EXPECT_TRUE(tm::writeQuickTimeMovie(movie, options));
    return movie;
}

// An FFmpeg stream made by hand, for the cases no generated file has.
struct HandMadeStream {
    AVFormatContext* context = avformat_alloc_context();
    AVStream* stream = avformat_new_stream(context, nullptr);
    HandMadeStream(AVMediaType type, int format) {
        stream->codecpar->codec_type = type;
        stream->codecpar->format = format;
        stream->codecpar->width = 64;
        stream->codecpar->height = 36;
    }
    ~HandMadeStream() { avformat_free_context(context); }
};

TEST(URLDecoder, InventoryPairsTracksWithStreamsByPositionAndListsAudioFirst) {
    FormatTestFolder folder;
    const auto movie = proResWithStereoAndSixChannels(folder);
    const auto inventory = HDFURLDecoder::urlDecoder(movie);
    EXPECT_EQ(inventory->totalAVVideoTracks(), 1u);
    EXPECT_EQ(inventory->totalFFVideoTracks(), 1u);
    EXPECT_EQ(inventory->totalAVAudioTracks(), 2u);
    EXPECT_EQ(inventory->totalFFAudioTracks(), 2u);
    const auto all = inventory->allDecoders();
    ASSERT_EQ(all.size(), 3u);
    const auto probed = probedStreams(movie);
    ASSERT_GE(probed.size(), 3u);

    const auto* first = dynamic_cast<const HDFDecoderAudioInput*>(all[0].get());
    const auto* second = dynamic_cast<const HDFDecoderAudioInput*>(all[1].get());
    const auto* video = dynamic_cast<const HDFDecoderVideoInput*>(all[2].get());
    ASSERT_TRUE(first && second && video);
    EXPECT_EQ(first->ffTrackNumber(), 1u);
    EXPECT_EQ(second->ffTrackNumber(), 2u);
    EXPECT_EQ(first->avTrackNumber(), 1u);
    EXPECT_EQ(second->avTrackNumber(), 2u);
    EXPECT_EQ(first->playbackCapability(), 3u);
    EXPECT_EQ(first->avMediaType(), "soun");
    EXPECT_EQ(first->avNumberOfChannels(), 2u);
    EXPECT_EQ(second->avNumberOfChannels(), 6u);  // from the layout tag
    ASSERT_TRUE(second->avAudioChannelLayout());
    ASSERT_TRUE(second->avAudioStreamBasicDescription());
    EXPECT_EQ(second->avAudioStreamBasicDescription()->channelsPerFrame, 6u);
    EXPECT_EQ(second->ffAudioStreamBasicDescription(), outside::AVFoundation::AudioStreamBasicDescription{});
    EXPECT_EQ(std::to_string(first->ffSampleRate()), probed[1].value("sample_rate", ""));
    EXPECT_EQ(second->ffNumberOfChannels(), probed[2].value("channels", 0u));
    EXPECT_EQ(second->ffNumberOfChannels(), 6u);
    EXPECT_EQ(first->ffBytesPerSample(), 2u);

    EXPECT_EQ(video->ffTrackNumber(), 0u);
    EXPECT_EQ(video->avTrackNumber(), 0u);
    EXPECT_EQ(video->playbackCapability(), 3u);
    EXPECT_EQ(video->avCodec(), HDFFourCharCode("apcn"));
    EXPECT_EQ(video->avMediaType(), "vide");
    EXPECT_EQ(av_get_pix_fmt_name(static_cast<AVPixelFormat>(video->ffPixelFormat())), probed[0].value("pix_fmt", ""));
    EXPECT_EQ(video->ffDimensions().width, probed[0].value("width", 0));
    EXPECT_EQ(video->avDimensions().width, probed[0].value("width", 0));
    const std::string timeBase = std::to_string(video->ffTimeBase().num) + "/" + std::to_string(video->ffTimeBase().den);
    EXPECT_EQ(timeBase, probed[0].value("time_base", ""));
    EXPECT_EQ(video->ffDurationInTimeBaseUnits(), probed[0].value("duration_ts", std::uint64_t{0}));
    // The track's time range and descriptions are the layer's own, kept alive by the input.
    EXPECT_TRUE(video->avTimeRange().isValid());
    EXPECT_NEAR(avm::AVMTimeGetSeconds(video->avTimeRange().duration), std::stod(probed[0].value("duration", "0")), 0.05);
    ASSERT_EQ(video->avFormatDescriptions().size(), 1u);
    EXPECT_EQ(video->avVideoFormatDescription()->mediaSubType, HDFFourCharCode("apcn"));
    // 10-bit 4:2:2 ProRes converts into a deeper CoreVideo-compliant format.
    EXPECT_NE(video->avmPixelFormat(), 0u);
    EXPECT_NE(video->cvCompliantPixelFormat(), 0u);
    ASSERT_TRUE(video->inputPixelConverter());
    EXPECT_EQ(video->inputPixelConverter()->inputPixelFormat(), video->avmPixelFormat());
    EXPECT_EQ(video->inputPixelConverter()->outputPixelFormat(), video->cvCompliantPixelFormat());
}

TEST(DecoderInputs, FileLevelInputsGiveH264ToFFmpegAndListVideoFirst) {
    FormatTestFolder folder;
    tm::Mp4Options options;
    options.audio = {tm::AudioOptions{}, tm::AudioOptions{}};
    const auto movie = folder.path() / "h264.mp4";
    const auto written = tm::writeMp4Movie(movie, options);
    ASSERT_TRUE(written);
    if (written->videoCodec != "libx264") GTEST_SKIP() << "this FFmpeg writes no H.264";

    const auto inputs = HDFDecoderInput::decoderInputsFromMultiMediaFileAtURL(movie);
    ASSERT_EQ(inputs.size(), 3u);
    const auto* video = dynamic_cast<const HDFDecoderVideoInput*>(inputs[0].get());
    ASSERT_TRUE(video);
    EXPECT_EQ(video->playbackCapability(), 2u);  // from stream 0 alone
    EXPECT_EQ(video->avTrackNumber(), kNotFound);
    EXPECT_EQ(video->avCodec(), 0u);
    EXPECT_EQ(video->avTimeScale(), 0);
    EXPECT_FALSE(video->avTimeRange().duration.isValid());
    EXPECT_FALSE(video->avVideoFormatDescription());
    EXPECT_TRUE(video->pixelFormatCanBeHandledAsInputAVFoundation());  // 8-bit 4:2:0 goes to '2vuy'
    for (std::size_t i = 1; i < 3; ++i) {
        const auto* audio = dynamic_cast<const HDFDecoderAudioInput*>(inputs[i].get());
        ASSERT_TRUE(audio);
        EXPECT_EQ(audio->avTrackNumber(), i);  // AAC tracks stay paired
        EXPECT_EQ(audio->ffTrackNumber(), i);
    }

    // The inventory keeps the same H.264 track with AVFoundation: the file is of the
    // QuickTime family and its samples can be read.
    const auto inventory = HDFURLDecoder::urlDecoder(movie);
    ASSERT_TRUE(inventory->videoDecoders());
    EXPECT_EQ(inventory->videoDecoders()->front()->avTrackNumber(), 0u);
    EXPECT_EQ(inventory->videoDecoders()->front()->avCodec(), HDFFourCharCode("avc1"));
    EXPECT_EQ(inventory->videoDecoders()->front()->playbackCapability(), 3u);
}

TEST(DecoderInputs, StreamsWithoutAnAssetGiveStreamOnlyInputs) {
    // The AVFoundation layer makes no asset of a NUT file: every input comes from a stream.
    FormatTestFolder folder;
    tm::NutOptions options;
    options.audio = {tm::AudioOptions{}, tm::AudioOptions{}, tm::AudioOptions{}};
    options.data.clear();
    const auto file = folder.path() / "three.nut";
    ASSERT_TRUE(tm::writeNutFile(file, options));
    const auto inventory = HDFURLDecoder::urlDecoder(file);
    EXPECT_EQ(inventory->totalAVAudioTracks() + inventory->totalAVVideoTracks(), 0u);
    const auto audio = inventory->audioDecoders();
    ASSERT_TRUE(audio);
    ASSERT_EQ(audio->size(), 3u);
    for (std::size_t i = 0; i < 3; ++i) {
        EXPECT_EQ(audio->at(i)->avTrackNumber(), kNotFound);
        EXPECT_EQ(audio->at(i)->ffTrackNumber(), i + 1);
        EXPECT_EQ(audio->at(i)->playbackCapability(), 2u);
    }
    EXPECT_EQ(HDFDecoderInput::decoderInputsFromMultiMediaFileAtURL(file).size(), 4u);
}

TEST(DecoderInputs, PairingOfOneTrackWithOneStream) {
    HDFAVTrackDescription video = videoTrack("apcn", 0);
    HDFAVTrackDescription audio = audioTrack(1);
    EXPECT_EQ(HDFDecoderInput::decoderInputsFromAVAssetTrack(&video, nullptr).size(), 1u);
    EXPECT_EQ(HDFDecoderInput::decoderInputsFromAVAssetTrack(&audio, nullptr).size(), 1u);
    EXPECT_TRUE(HDFDecoderInput::decoderInputsFromAVAssetTrack(nullptr, nullptr).empty());
    EXPECT_FALSE(HDFDecoderInput::decoderInputFromAVAssetTrack(nullptr, nullptr));
    // A video track with an audio stream: the stream's input first, then the track's.
    HandMadeStream sound(AVMEDIA_TYPE_AUDIO, AV_SAMPLE_FMT_S16);
    sound.stream->codecpar->codec_id = AV_CODEC_ID_PCM_S16LE;
    const auto both = HDFDecoderInput::decoderInputsFromAVAssetTrack(&video, sound.stream);
    ASSERT_EQ(both.size(), 2u);
    EXPECT_TRUE(dynamic_cast<const HDFDecoderAudioInput*>(both[0].get()));
    EXPECT_TRUE(dynamic_cast<const HDFDecoderVideoInput*>(both[1].get()));
    // A video track without its sample description gives no AVFoundation bit.
    video.hasVerbatimSampleDescription = false;
    EXPECT_EQ(HDFDecoderInput::decoderInputsFromAVAssetTrack(&video, nullptr).front()->playbackCapability(), 0u);
    // An input of neither side keeps the initial values.
    const HDFDecoderVideoInput bare(nullptr, nullptr);
    EXPECT_EQ(bare.ffTimeBase().num, outside::QuillonFFmpegToolbox::kFFMInvalidAVRational.num);
    EXPECT_EQ(bare.ffTimeBase().den, outside::QuillonFFmpegToolbox::kFFMInvalidAVRational.den);
    EXPECT_EQ(bare.ffMediaType(), -1);
    EXPECT_EQ(bare.ffPixelFormat(), -1);
    EXPECT_EQ(avm::AVMTimeCompare(bare.avTimeRange().start, avm::kAVMTimeZero), 0);
    EXPECT_TRUE(bare.avFormatDescriptions().empty());
    EXPECT_FALSE(bare.inputPixelConverter());
}

TEST(DecoderInputs, PixelFormatsDecideTheFFmpegBitAndTheConverter) {
    struct Case {
        int format;
        bool ffPlayable;
        bool converter;  // needs a media-base equivalent of the FFmpeg format
        bool cvFormat;
        bool handledByAVFoundation;
    };
    const Case cases[] = {
        {AV_PIX_FMT_NONE, false, false, false, false},
        {AV_PIX_FMT_YUV420P, true, true, true, true},
        {AV_PIX_FMT_YUV422P10LE, true, true, true, false},  // 'v210' stays away from AVFoundation
        {AV_PIX_FMT_RGBA, true, false, true, true},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.format);
        HandMadeStream made(AVMEDIA_TYPE_VIDEO, c.format);
        const HDFDecoderVideoInput input(nullptr, made.stream);
        EXPECT_EQ(input.ffPlayable(), c.ffPlayable);
        EXPECT_EQ(input.inputPixelConverter() != nullptr, c.converter);
        EXPECT_EQ(input.cvCompliantPixelFormat() != 0, c.cvFormat);
        EXPECT_EQ(input.pixelFormatCanBeHandledAsInputAVFoundation(), c.handledByAVFoundation);
    }
}

TEST(DecoderInputs, TertiaryCapabilities) {
    EXPECT_EQ(HDFURLDecoder::allTertiaryPlaybackCapabilities(), (std::vector<std::uint64_t>{4, 8, 16, 32}));
    EXPECT_FALSE(HDFURLDecoder::playbackHasTertiaryCapability(3));
    EXPECT_TRUE(HDFURLDecoder::playbackHasTertiaryCapability(12));
    HDFDecoderVideoInput bare(nullptr, nullptr);
    // The AVFoundation and FFmpeg bits are no tertiary decoder; a vendor decoder's bit is.
    bare.insistDecoderHasPlaybackCapability(1 | 2);
    EXPECT_FALSE(bare.decoderHasTertiaryPlaybackCapability());
    bare.insistDecoderHasPlaybackCapability(16);
    EXPECT_TRUE(bare.decoderHasTertiaryPlaybackCapability());

    FormatTestFolder folder;
    const auto nothing = folder.write("empty.mov", "");
    const auto inputs = HDFDecoderInput::decoderInputsFromMultiMediaFileAtURL(
        nothing, {HDFRedUtility::sharedInstance(), HDFDPXUtility::sharedInstance()});
    ASSERT_EQ(inputs.size(), 1u);
    EXPECT_EQ(inputs.front()->playbackCapability(), 32u);
    EXPECT_TRUE(HDFDecoderInput::decoderInputsFromMultiMediaFileAtURL(nothing).empty());
}

TEST(URLDecoder, BadFilesGiveAnEmptyInventoryAndTertiaryInputsCanBeAdded) {
    FormatTestFolder folder;
    const auto garbage = folder.write("noise.mov", std::string(5000, '\x7f'));
    const auto empty = folder.write("zero.mp4", "");
    tm::WavOptions wav;
    const auto sound = folder.path() / "sound.wav";
    ASSERT_TRUE(tm::writeWaveFile(sound, wav));
    for (const auto& file : {garbage, empty, folder.path() / "missing.mov", fs::path(folder.path())}) {
        SCOPED_TRACE(file.string());
        const auto inventory = HDFURLDecoder::urlDecoder(file);
        EXPECT_FALSE(inventory->videoDecoders());
        EXPECT_FALSE(inventory->audioDecoders());
        EXPECT_EQ(inventory->totalFFAudioTracks() + inventory->totalFFVideoTracks(), 0u);
        EXPECT_EQ(inventory->totalAVAudioTracks() + inventory->totalAVVideoTracks(), 0u);
    }
    const auto inventory = HDFURLDecoder::urlDecoder(sound);
    EXPECT_FALSE(inventory->videoDecoders());
    ASSERT_TRUE(inventory->audioDecoders());
    EXPECT_EQ(inventory->totalAVAudioTracks(), 1u);  // WAV has an asset
    inventory->addTertiaryVideoInputWithPlaybackCapability(8);
    ASSERT_TRUE(inventory->videoDecoders());
    ASSERT_EQ(inventory->videoDecoders()->size(), 1u);
    EXPECT_EQ(inventory->videoDecoders()->front()->playbackCapability(), 8u);
    EXPECT_EQ(inventory->allDecoders().size(), 2u);
}

}  // namespace
}  // namespace mediorb
