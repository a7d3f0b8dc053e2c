/*
 * Tests how a list of image files becomes something playable: the volume takes its size from the
 * first frame, the IO pipeline turns the volume into an asset with one video track, and a track
 * pipeline supplies the reader that decodes the files. The volume is shared along this path, and
 * making the asset can write a frame rate back into it. The last test runs the whole chain, from
 * files on disk to linked frames in the track's channel.
 */
#include <gtest/gtest.h>

#include "PlaybackFixtures.hpp"
#include "outside/foundation/SerialQueue.hpp"
#include "outside/QuillonAVMediaFoundation/AVMFrameRate.hpp"
#include "playback/AVPConstants.hpp"
#include "playback/AVPImageVolume.hpp"
#include "playback/AVPImageVolumeIOPipeline.hpp"
#include "playback/AVPImageVolumeVideoTrackReader.hpp"

namespace mediorb::playbacktests {
namespace {

TEST(AVPImageVolume, TakesTheFirstFrameSizeOrZeroWhenThereIsNone) {
    TempFolder folder;
    for (SequenceKind kind : {SequenceKind::PNG, SequenceKind::DPX}) {
        const auto urls = writeSequence(folder.path() / (kind == SequenceKind::PNG ? "png" : "dpx"), 2, kind);
        auto volume = AVPImageVolume::imageVolumeAtURL(folder.path(), urls, std::nullopt, std::nullopt, "clip");
        EXPECT_EQ(volume->nativeSize(), (avm::AVMSize{64, 36}));
        EXPECT_EQ(volume->rawFrameURLs(), urls);
        // The rate stays 0 until it is set by the creator or by assetForImageVolume().
        EXPECT_EQ(volume->videoFrameRate(), 0u);
        EXPECT_EQ(volume->volumeId(), "clip");
    }
    auto empty = AVPImageVolume::imageVolumeAtURL(folder.path(), {}, std::nullopt, std::nullopt, std::nullopt);
    EXPECT_EQ(empty->nativeSize(), (avm::AVMSize{0, 0}));
    // Frame 0 is replaced by text that begins with the DPX signature but holds no picture, so a
    // check of the first bytes alone would not reject it. Creating the volume still succeeds, with
    // a size of 0 by 0.
    const auto damaged = writeSequence(folder.path() / "bad", 1, SequenceKind::DPX, 0);
    auto unreadable = AVPImageVolume::imageVolumeAtURL(folder.path(), damaged, std::nullopt, std::nullopt, std::nullopt);
    EXPECT_EQ(unreadable->nativeSize(), (avm::AVMSize{0, 0}));
}

TEST(AVPImageVolumeIOPipeline, NoFramesNoAssetAndTheRateStaysUnset) {
    EXPECT_EQ(AVPImageVolumeIOPipeline::assetForImageVolume(nullptr), nullptr);
    auto volume = AVPImageVolume::imageVolumeAtURL("/nowhere", {}, std::nullopt, std::nullopt, std::nullopt);
    // A volume without frames is turned down before a default rate is written into it, which the
    // next line checks.
    EXPECT_EQ(AVPImageVolumeIOPipeline::assetForImageVolume(volume), nullptr);
    EXPECT_EQ(volume->videoFrameRate(), 0u);
}

TEST(AVPImageVolumeIOPipeline, AVolumeWithoutARateBecomesA2997CompositionOneUnitPerFrame) {
    TempFolder folder;
    auto urls = writeSequence(folder.path(), 1, SequenceKind::PNG);
    // The same path 240 times gives a long sequence from one small file.
    urls.resize(240, urls.front());  // only the count matters to the asset
    auto volume = AVPImageVolume::imageVolumeAtURL(folder.path(), urls, std::nullopt, std::nullopt, std::nullopt);
    const auto asset = AVPImageVolumeIOPipeline::assetForImageVolume(volume);
    ASSERT_NE(asset, nullptr);
    // Making the asset has a side effect: the default rate is stored in the volume that was passed
    // in.
    EXPECT_EQ(volume->videoFrameRate(), 282654u);
    // 240 units of 1001/30000 s are 8.008 s, so a frame index can serve directly as a time in the
    // asset's time base.
    EXPECT_EQ(asset->naturalTimeRange().duration, 240u);
    EXPECT_EQ(asset->naturalTimeRange().timeBase, avm::AVMTimeBaseMake(1001, 30000));
    const auto tracks = asset->tracksWithMediaType(avm::kAVMMediaTypeVideo);
    ASSERT_EQ(tracks.size(), 1u);
    EXPECT_EQ(tracks[0]->trackID(), 0);
    EXPECT_EQ(tracks[0]->naturalFrameRate(), (avm::AVMFramesPerSeconds{30000, 1000, 1001}));
    EXPECT_EQ(tracks[0]->playbackFrameRate(), tracks[0]->naturalFrameRate());
    EXPECT_EQ(tracks[0]->naturalTimeRange(), asset->naturalTimeRange());

    // A rate the creator set is kept.
    auto at25 = AVPImageVolume::imageVolumeAtURL(folder.path(), urls, std::nullopt, std::nullopt, std::nullopt);
    // The rate has to be set before the asset is made, since a rate of 0 is what gets replaced by
    // the default. At 25 fps a unit is 1000/25000 s, so the 240 frames last 9.6 s.
    at25->setVideoFrameRate(avm::kAVMFrameRate25);
    EXPECT_EQ(AVPImageVolumeIOPipeline::assetForImageVolume(at25)->naturalTimeRange().timeBase, avm::AVMTimeBaseMake(1000, 25000));
}

TEST(AVPImageVolumeIOPipeline, TrackPipelinesGetTheImageReaderForVideoOnly) {
    auto pipeline = AVPImageVolumeIOPipeline::defaultTrackPipelineInstance();
    EXPECT_EQ(pipeline->mediaFramesNeededForSmoothPlayback(), 0u);
    auto video = std::make_shared<avm::AVMAssetTrack>(avm::kAVMMediaTypeVideo, 0, avm::AVMTimeRangeMake(0, 1, avm::AVMTimeBaseMake(1, 30)));
    auto audio = std::make_shared<avm::AVMAssetTrack>(avm::kAVMMediaTypeAudio, 1, avm::AVMTimeRangeMake(0, 1, avm::AVMTimeBaseMake(1, 30)));
    EXPECT_TRUE(std::dynamic_pointer_cast<AVPImageVolumeVideoTrackReader>(
        pipeline->unconfiguredTrackReaderForMediaType(avm::kAVMMediaTypeVideo, video, pipeline)));
    const auto audioReader = pipeline->unconfiguredTrackReaderForMediaType(avm::kAVMMediaTypeAudio, audio, pipeline);
    // A dynamic cast of a null pointer also gives null, so without this check the next expectation
    // would pass even if no reader had been made.
    ASSERT_TRUE(audioReader);
    EXPECT_FALSE(std::dynamic_pointer_cast<AVPImageVolumeTrackReader>(audioReader));
    EXPECT_TRUE(std::dynamic_pointer_cast<AVPImageVolumeVideoTrackReader>(
        AVPImageVolumeTrackIOPipeline::preferredAssetTrackReaderInstanceForMediaType(avm::kAVMMediaTypeVideo)));
    // The static function differs from the pipeline's own method for audio: it returns the general
    // image volume reader, where the method above returns a reader that is not an image volume
    // reader at all.
    const auto other = AVPImageVolumeTrackIOPipeline::preferredAssetTrackReaderInstanceForMediaType(avm::kAVMMediaTypeAudio);
    EXPECT_TRUE(std::dynamic_pointer_cast<AVPImageVolumeTrackReader>(other));
    EXPECT_FALSE(std::dynamic_pointer_cast<AVPImageVolumeVideoTrackReader>(other));
}

TEST(AVPImageVolumeIOPipeline, ASequenceReadsAheadInOrderThroughItsTrackPipeline) {
    TempFolder folder;
    const auto urls = writeSequence(folder.path(), 12, SequenceKind::DPX);
    auto volume = AVPImageVolume::imageVolumeAtURL(folder.path(), urls, std::nullopt, std::nullopt, std::nullopt);
    const auto asset = AVPImageVolumeIOPipeline::assetForImageVolume(volume);
    auto pipeline = AVPImageVolumeIOPipeline::pipelineForAsset(asset);
    pipeline->setImageVolume(volume);
    avm::AVMOptions options;
    // The reader picks up its volume from the options, so it is passed here as well as to the
    // pipeline.
    options.set(kAVPImageVolumeObjectKey, volume);
    options.set(outside::Crossconst::kAVMFormatTypeKey, avm::kAVMPixelFormat24RGB);
    const auto track = asset->tracksWithMediaType(avm::kAVMMediaTypeVideo).front();
    // The track pipeline comes back with its reader already configured, which is why the volume
    // and dimensions can be checked without a further call.
    const auto trackPipeline = pipeline->trackPipelineForAssetTrack(track, folder.path(), options);
    ASSERT_TRUE(trackPipeline);
    const auto reader = std::dynamic_pointer_cast<AVPImageVolumeVideoTrackReader>(trackPipeline->trackReader());
    ASSERT_TRUE(reader);
    EXPECT_EQ(reader->imageVolume(), volume);
    EXPECT_EQ(reader->dimensions(), (avm::AVMSize{64, 36}));
    EXPECT_GE(reader->numberOfDecodeQueues(), 1u);
    // Queue labels count from 0, so with 4 decode queues the last one is "imageVolumeQueue:3".
    EXPECT_EQ(reader->decodeQueues().back()->label(),
              "imageVolumeQueue:" + std::to_string(reader->numberOfDecodeQueues() - 1));

    for (int i = 0; i < 12; ++i) reader->readNextDataSegment();
    const auto channel = track->channelAtIndex(0);
    // The reads return before their frames are decoded, so the channel is polled until the twelfth
    // frame is in, and the test fails after 10 seconds.
    ASSERT_TRUE(waitUntil([&] { return channel->totalEnqueuedMediaFrames() == 12; }));
    const auto frames = channel->channelFrames();
    for (std::size_t i = 0; i < frames.size(); ++i) {
        // Frames are timed by index in the universal time base, not in the 1001/30000 base of the
        // asset: frame 5 starts at 5 and lasts 1.
        EXPECT_EQ(frames[i]->timeRange(), avm::AVMTimeRangeMake(i, 1, avm::kAVMUniversalTimeBase));
        const auto video = std::dynamic_pointer_cast<avm::AVMVideoMediaFrame>(frames[i]);
        ASSERT_TRUE(video);
        EXPECT_EQ(patternFrameOf(video->coreVideoCapableImage()), static_cast<int>(i)) << "frame " << i;
        // Frame 0 has no predecessor in this list. For the others the link must point to the very
        // same frame object, as shared pointers compare by address.
        if (i > 0) {
            EXPECT_EQ(frames[i]->previousFrame(), frames[i - 1]);
        }
    }
    // No fixture closes the pipelines in this test, so it is done here, before the temporary
    // folder is deleted at the end of the scope.
    pipeline->closeAllPipelines();
}

}  // namespace
}  // namespace mediorb::playbacktests
