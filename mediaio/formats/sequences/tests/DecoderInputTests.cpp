// Decoder inputs and the per-file inventory: tracks of the AVFoundation layer (described
// here, as that layer would for these files) paired with FFmpeg's streams of movies the
// test-media generator writes, FFmpeg's side checked against ffprobe.

#include <cstdio>
#include <sstream>

#include <gtest/gtest.h>

extern "C" {
#include <libavutil/pixdesc.h>
}

#include "formats/base/tests/FormatTestFolder.hpp"
#include "formats/raw/red/HDFRedUtility.hpp"
#include "formats/sequences/HDFDPXUtility.hpp"
#include "formats/sequences/HDFDecoderInput.hpp"
#include "formats/sequences/HDFURLDecoder.hpp"
#include "mediorb/testmedia/MediaGenerator.hpp"

namespace mediorb {
namespace {

namespace fs = std::filesystem;
namespace tm = mediorb::testmedia;
using formats_tests::FormatTestFolder;

constexpr std::uint64_t kNotFound = HDFDecoderInput::kNotFound;

HDFAVTrackDescription videoTrack(const char (&subtype)[5], std::uint64_t number) {
    HDFAVTrackDescription track;
    track.isVideo = true;
    track.mediaSubtype = HDFFourCharCode(subtype);
    track.hasVerbatimSampleDescription = true;
    track.nominalFrameRate = 25.0f;
    track.naturalSize = {64, 36};
    track.naturalTimeScale = 12800;
    track.trackNumber = number;
    return track;
}

HDFAVTrackDescription audioTrack(std::uint64_t number, std::optional<std::uint32_t> layoutTag = std::nullopt) {
    HDFAVTrackDescription track;
    track.isAudio = true;
    track.mediaSubtype = HDFFourCharCode("lpcm");
    track.hasStreamDescription = true;
    track.audioFormatID = HDFFourCharCode("lpcm");
    track.channelsPerFrame = 2;
    track.channelLayoutTag = layoutTag;
    track.trackNumber = number;
    return track;
}

// The AVFoundation layer's tracks of the files of one test.
class TrackSourceScope {
public:
    explicit TrackSourceScope(std::vector<HDFAVTrackDescription> tracks) {
        HDFDecoderInput::setTrackSource([tracks](const fs::path&) { return tracks; });
    }
    ~TrackSourceScope() { HDFDecoderInput::setTrackSource({}); }
};

// ffprobe's "key=value" lines for the streams of a file.
std::vector<std::map<std::string, std::string>> probedStreams(const fs::path& file) {
    std::vector<std::map<std::string, std::string>> streams;
    const std::string command = "ffprobe -v error -show_streams '" + file.string() + "'";
    FILE* pipe = ::popen(command.c_str(), "r");
    if (!pipe) return streams;
    char line[1024];
    while (std::fgets(line, sizeof line, pipe)) {
        std::string text(line);
        while (!text.empty() && (text.back() == '\n' || text.back() == '\r')) text.pop_back();
        if (text == "[STREAM]") streams.emplace_back();
        const auto equals = text.find('=');
        if (equals != std::string::npos && !streams.empty()) streams.back()[text.substr(0, equals)] = text.substr(equals + 1);
    }
    ::pclose(pipe);
    return streams;
}

fs::path proResWithTwoAudioTracks(const FormatTestFolder& folder) {
    tm::QuickTimeOptions options;
    options.audio = {tm::AudioOptions{}, tm::AudioOptions{48000, 1}};
    const auto movie = folder.path() / "two.mov";
    EXPECT_TRUE(tm::writeQuickTimeMovie(movie, options));
    return movie;
}

TEST(URLDecoder, InventoryPairsTracksWithStreamsByPositionAndListsAudioFirst) {
    FormatTestFolder folder;
    const auto movie = proResWithTwoAudioTracks(folder);
    TrackSourceScope tracks({videoTrack("apcn", 0), audioTrack(1), audioTrack(2, 0x00650006u)});
    const auto inventory = HDFURLDecoder::urlDecoder(movie);
    EXPECT_EQ(inventory->totalAVVideoTracks(), 1u);
    EXPECT_EQ(inventory->totalFFVideoTracks(), 1u);
    EXPECT_EQ(inventory->totalAVAudioTracks(), 2u);
    EXPECT_EQ(inventory->totalFFAudioTracks(), 2u);
    const auto all = inventory->allDecoders();
    ASSERT_EQ(all.size(), 3u);
    const auto probed = probedStreams(movie);
    ASSERT_EQ(probed.size(), 3u);

    const auto* first = dynamic_cast<const HDFDecoderAudioInput*>(all[0].get());
    const auto* second = dynamic_cast<const HDFDecoderAudioInput*>(all[1].get());
    const auto* video = dynamic_cast<const HDFDecoderVideoInput*>(all[2].get());
    ASSERT_TRUE(first && second && video);
    EXPECT_EQ(first->ffTrackNumber(), 1u);
    EXPECT_EQ(second->ffTrackNumber(), 2u);
    EXPECT_EQ(first->avTrackNumber(), 1u);
    EXPECT_EQ(first->playbackCapability(), 3u);
    EXPECT_EQ(first->avNumberOfChannels(), 2u);
    EXPECT_EQ(second->avNumberOfChannels(), 6u);  // the layout tag's count wins
    EXPECT_EQ(std::to_string(first->ffSampleRate()), probed[1].at("sample_rate"));
    EXPECT_EQ(std::to_string(second->ffNumberOfChannels()), probed[2].at("channels"));
    EXPECT_EQ(first->ffBytesPerSample(), 2u);
    EXPECT_EQ(video->ffTrackNumber(), 0u);
    EXPECT_EQ(video->playbackCapability(), 3u);
    EXPECT_EQ(video->avCodec(), HDFFourCharCode("apcn"));
    EXPECT_EQ(av_get_pix_fmt_name(static_cast<AVPixelFormat>(video->ffPixelFormat())), probed[0].at("pix_fmt"));
    EXPECT_EQ(std::to_string(static_cast<int>(video->ffDimensions().width)), probed[0].at("width"));
    EXPECT_NE(video->avmPixelFormat(), 0u);
}

TEST(DecoderInputs, FileLevelInputsGiveH264ToFFmpegAndListVideoFirst) {
    FormatTestFolder folder;
    tm::Mp4Options options;
    options.audio = {tm::AudioOptions{}, tm::AudioOptions{}};
    const auto movie = folder.path() / "h264.mp4";
    ASSERT_TRUE(tm::writeMp4Movie(movie, options));
    TrackSourceScope tracks({videoTrack("avc1", 0), audioTrack(1), audioTrack(2)});

    const auto inputs = HDFDecoderInput::decoderInputsFromMultiMediaFileAtURL(movie);
    ASSERT_EQ(inputs.size(), 3u);
    const auto* video = dynamic_cast<const HDFDecoderVideoInput*>(inputs[0].get());
    ASSERT_TRUE(video);
    EXPECT_EQ(video->playbackCapability(), 2u);  // from stream 0 alone
    EXPECT_EQ(video->avTrackNumber(), kNotFound);
    EXPECT_EQ(video->avCodec(), 0u);
    EXPECT_TRUE(dynamic_cast<const HDFDecoderAudioInput*>(inputs[1].get()));

    // The inventory keeps the same H.264 track with AVFoundation.
    const auto inventory = HDFURLDecoder::urlDecoder(movie);
    ASSERT_TRUE(inventory->videoDecoders());
    EXPECT_EQ(inventory->videoDecoders()->front()->avTrackNumber(), 0u);
}

TEST(DecoderInputs, MoreStreamsThanTracksGiveStreamOnlyInputs) {
    FormatTestFolder folder;
    tm::QuickTimeOptions options;
    options.audio = {tm::AudioOptions{}, tm::AudioOptions{}, tm::AudioOptions{}};
    const auto movie = folder.path() / "three.mov";
    ASSERT_TRUE(tm::writeQuickTimeMovie(movie, options));
    TrackSourceScope tracks({videoTrack("apcn", 0), audioTrack(1), audioTrack(2)});
    const auto audio = HDFURLDecoder::urlDecoder(movie)->audioDecoders();
    ASSERT_TRUE(audio);
    ASSERT_EQ(audio->size(), 3u);
    EXPECT_EQ(audio->at(2)->avTrackNumber(), kNotFound);
    EXPECT_EQ(audio->at(2)->ffTrackNumber(), 3u);
    EXPECT_EQ(audio->at(2)->playbackCapability(), 2u);
}

TEST(DecoderInputs, PairingOfOneTrackWithOneStream) {
    HDFAVTrackDescription video = videoTrack("apcn", 0);
    HDFAVTrackDescription audio = audioTrack(1);
    EXPECT_EQ(HDFDecoderInput::decoderInputsFromAVAssetTrack(&video, nullptr).size(), 1u);
    EXPECT_EQ(HDFDecoderInput::decoderInputsFromAVAssetTrack(&audio, nullptr).size(), 1u);
    EXPECT_TRUE(HDFDecoderInput::decoderInputsFromAVAssetTrack(nullptr, nullptr).empty());
    EXPECT_FALSE(HDFDecoderInput::decoderInputFromAVAssetTrack(nullptr, nullptr));
    // A video track without its sample description gives no AVFoundation bit.
    video.hasVerbatimSampleDescription = false;
    EXPECT_EQ(HDFDecoderInput::decoderInputsFromAVAssetTrack(&video, nullptr).front()->playbackCapability(), 0u);
}

TEST(DecoderInputs, TertiaryCapabilities) {
    EXPECT_EQ(HDFURLDecoder::allTertiaryPlaybackCapabilities(), (std::vector<std::uint64_t>{4, 8, 16, 32}));
    EXPECT_FALSE(HDFURLDecoder::playbackHasTertiaryCapability(3));
    EXPECT_TRUE(HDFURLDecoder::playbackHasTertiaryCapability(12));
    HDFDecoderVideoInput bare(nullptr, nullptr);
    bare.insistDecoderHasPlaybackCapability(1);
    EXPECT_TRUE(bare.decoderHasTertiaryPlaybackCapability());  // any bit counts here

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
    }
    const auto inventory = HDFURLDecoder::urlDecoder(sound);
    EXPECT_FALSE(inventory->videoDecoders());
    ASSERT_TRUE(inventory->audioDecoders());
    inventory->addTertiaryVideoInputWithPlaybackCapability(8);
    ASSERT_TRUE(inventory->videoDecoders());
    ASSERT_EQ(inventory->videoDecoders()->size(), 1u);
    EXPECT_EQ(inventory->videoDecoders()->front()->playbackCapability(), 8u);
    EXPECT_EQ(inventory->allDecoders().size(), 2u);
}

}  // namespace
}  // namespace mediorb
