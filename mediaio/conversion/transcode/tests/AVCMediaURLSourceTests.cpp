#include "conversion/transcode/AVCMediaURLSource.hpp"

#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "conversion/transcode/tests/GeneratedSources.hpp"
#include "outside/AVFoundation/CoreMediaTypes.hpp"

namespace mediorb {
namespace {

namespace avf = outside::AVFoundation;
using conversion_fixtures::GeneratedSources;

TEST_F(GeneratedSources, TracksAgreeWithFFprobe) {
    struct Case {
        const char* file;
        bool videoFromFFmpegOnly;
    };
    for (const Case& c : {Case{"two-tracks.mov", false}, Case{"ffmpeg-only.nut", true}, Case{"sound.wav", false}}) {
        SCOPED_TRACE(c.file);
        const auto probe = conversion_tests::ffprobe(file(c.file));
        ASSERT_TRUE(probe.has_value());
        auto source = AVCMediaURLSource::mediaSourceWithURL(file(c.file));
        ASSERT_NE(source, nullptr);
        EXPECT_EQ(source->mediaURL(), file(c.file));
        const int videos = conversion_tests::ffprobeStreamCount(*probe, "video");
        const int audios = conversion_tests::ffprobeStreamCount(*probe, "audio");
        EXPECT_EQ(source->tracksOfMediaType(avf::AVMediaTypeVideo).size(), static_cast<std::size_t>(videos));
        EXPECT_EQ(source->tracksOfMediaType(avf::AVMediaTypeAudio).size(), static_cast<std::size_t>(audios));
        EXPECT_EQ(source->mediaTracks().size(), static_cast<std::size_t>(videos + audios));
        EXPECT_EQ(source->allTrackDecoderInputs().size(), source->mediaTracks().size());
        EXPECT_EQ(source->mediaSourceHasPlayableTracksOfMediaType(avf::AVMediaTypeVideo), videos > 0);
        EXPECT_EQ(source->mediaSourceHasPlayableTracksOfMediaType(avf::AVMediaTypeAudio), audios > 0);
        EXPECT_TRUE(source->tracksOfMediaType(avf::AVMediaTypeTimecode).empty());
        if (c.videoFromFFmpegOnly) {
            // An input that only FFmpeg describes is still a video track.
            const auto input = source->tracksOfMediaType(avf::AVMediaTypeVideo).at(0)->decoderInput();
            EXPECT_TRUE(input->avMediaType().empty());
            EXPECT_EQ(input->ffMediaType(), 0);
        }
    }
}

TEST_F(GeneratedSources, VendorDecodedFilesGetAVideoTrackOnlyWhenAsked) {
    struct Case {
        const char* name;
        std::filesystem::path url;
        std::uint64_t capability;
        std::size_t videoTracks;
        bool playable;
    };
    const std::vector<Case> cases{
        {"missing file", file("nothing-here.mov"), 0, 0, false},
        {"not media, no capability", file("frame.ari"), 0, 0, false},
        {"not media, FFmpeg capability", file("frame.ari"), HDFPlaybackCapabilityFFmpeg, 0, false},
        {"not media, ARRI raw", file("frame.ari"), HDFPlaybackCapabilityARRIRaw, 1, true},
        {"not media, RED", file("frame.ari"), HDFPlaybackCapabilityRED, 1, true},
        // A file with video of its own keeps its tracks as they are.
        {"movie, ARRI raw", file("two-tracks.mov"), HDFPlaybackCapabilityARRIRaw, 1, true},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        auto source = AVCMediaURLSource::mediaSourceWithURL(c.url, c.capability);
        ASSERT_NE(source, nullptr);
        const auto videos = source->tracksOfMediaType(avf::AVMediaTypeVideo);
        EXPECT_EQ(videos.size(), c.videoTracks);
        EXPECT_EQ(source->mediaSourceHasPlayableTracksOfMediaType(avf::AVMediaTypeVideo), c.playable);
        if (c.videoTracks == 0) {
            EXPECT_TRUE(source->allTrackDecoderInputs().empty());
        }
    }
}

TEST_F(GeneratedSources, EachDecoderInputIsListedOnce) {
    auto source = AVCMediaURLSource::mediaSourceWithURL(file("two-tracks.mov"));
    auto tracks = source->mediaTracks();
    ASSERT_EQ(tracks.size(), 3u);
    tracks.push_back(AVCMediaTrack::trackWithDecoderInput(tracks[0]->decoderInput()));
    tracks.push_back(AVCMediaTrack::trackWithDecoderInput(nullptr));
    source->setMediaTracks(tracks);
    const auto inputs = source->allTrackDecoderInputs();
    ASSERT_EQ(inputs.size(), 3u);
    for (std::size_t i = 0; i < inputs.size(); ++i) EXPECT_EQ(inputs[i], tracks[i]->decoderInput());
    EXPECT_FALSE(tracks.back()->mediaType().has_value());
}

}  // namespace
}  // namespace mediorb
