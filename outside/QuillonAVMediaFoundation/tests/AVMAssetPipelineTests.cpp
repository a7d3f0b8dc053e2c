// Compositions, tracks and channels, and the pipeline bases driven by a family track
// reader that reads on the base's serial read queue.

#include <gtest/gtest.h>

#include <future>
#include <thread>

#include "outside/QuillonAVMediaFoundation/AVMAssetFileIOPipeline.hpp"
#include "outside/QuillonAVMediaFoundation/AVMMutableComposition.hpp"
#include "outside/QuillonAVMediaFoundation/AVMVideoMediaFrame.hpp"
#include "outside/foundation/SerialQueue.hpp"

using namespace outside::QuillonAVMediaFoundation;

namespace {

// Delivers placeholder frames (no picture) for consecutive indexes, as the frame
// families do before their decodes finish.
class CountingTrackReader : public AVMAssetTrackReader {
public:
    std::thread::id readThread;

    void readNextDataSegment() override {
        std::weak_ptr<AVMAssetTrackReader> weak = weak_from_this();
        readQueue().async([weak] {
            auto self = std::static_pointer_cast<CountingTrackReader>(weak.lock());
            if (!self || self->readOperationsHalted() || self->repositioningReadHead()) return;
            self->readThread = std::this_thread::get_id();
            const auto track = self->assetTrack();
            const std::uint64_t index = self->next_++;
            const AVMTimeRange range = AVMTimeRangeMake(index, 1, track->naturalTimeRange().timeBase);
            if (auto delegate = self->frameManagementDelegate())
                delegate->enqueueFrame(AVMVideoMediaFrame::videoMediaFrameWithImage(nullptr, range));
        });
    }

protected:
    void readHeadRepositioned(std::uint64_t index) override {
        AVMAssetTrackReader::readHeadRepositioned(index);
        next_ = index;
    }

private:
    std::uint64_t next_ = 0;
};

class CountingTrackPipeline : public AVMAssetTrackIOPipeline {
public:
    std::shared_ptr<AVMAssetTrackReader> unconfiguredTrackReaderForMediaType(
        AVMMediaType mediaType, const std::shared_ptr<AVMAssetTrack>& track,
        const std::shared_ptr<AVMAssetTrackFrameManagementDelegate>& delegate) override {
        if (mediaType != kAVMMediaTypeVideo) return AVMAssetTrackIOPipeline::unconfiguredTrackReaderForMediaType(mediaType, track, delegate);
        return AVMAssetTrackReader::trackReaderWithAssetTrack<CountingTrackReader>(track, delegate);
    }
};

class CountingFilePipeline : public AVMAssetFileIOPipeline {
protected:
    std::shared_ptr<AVMAssetTrackIOPipeline> makeTrackIOPipeline() override {
        return std::make_shared<CountingTrackPipeline>();
    }
};

std::vector<std::uint64_t> startsOf(const AVMAssetTrackChannel& channel) {
    std::vector<std::uint64_t> starts;
    for (const auto& frame : channel.channelFrames()) starts.push_back(frame->timeRange().start);
    return starts;
}

}  // namespace

TEST(AVMMutableComposition, TracksOverATimeBase) {
    EXPECT_FALSE(AVMMutableComposition::mutableCompositionWithTimeBase(AVMTimeBaseMake(0, 0), std::uint64_t{10}));
    EXPECT_FALSE(AVMMutableComposition::mutableCompositionWithTimeBase(kAVMUniversalTimeBase, -1.0));
    const auto seconds = AVMMutableComposition::mutableCompositionWithTimeBase(kAVMUniversalTimeBase, 2.5);
    ASSERT_TRUE(seconds);
    EXPECT_EQ(seconds->naturalTimeRange().duration, 3000u);

    const auto composition = AVMMutableComposition::mutableCompositionWithTimeBase(AVMTimeBaseMake(1001, 24000), std::uint64_t{240});
    ASSERT_TRUE(composition);
    EXPECT_DOUBLE_EQ(composition->durationInSeconds(), 10.01);
    const auto video = composition->addMutableTrackOfMediaType(kAVMMediaTypeVideo, composition->naturalTimeRange(), 0);
    video->setNaturalFrameRate(AVMFramesPerSecondsMakeWithRealAndNominal(24000, 1000, 1001));
    const auto audio = composition->addMutableTrackOfMediaType(kAVMMediaTypeAudio, composition->naturalTimeRange(), 0);
    EXPECT_EQ(video->trackID(), 0);
    EXPECT_EQ(audio->trackID(), 1);  // 0 was taken
    EXPECT_EQ(composition->addMutableTrackOfMediaType(kAVMMediaTypeTimecode)->trackID(), 2);
    EXPECT_EQ(composition->tracks().size(), 3u);
    ASSERT_EQ(composition->tracksWithMediaType(kAVMMediaTypeVideo).size(), 1u);
    EXPECT_EQ(video->asset(), composition);
    // One frame of the track is one unit of its base.
    EXPECT_EQ(AVMTimeBasesPerFrame(0, video->naturalTimeRange().timeBase, video->naturalFrameRate()), AVMTimeRatioMake(1, 1));
    EXPECT_EQ(video->channelAtIndex(0), video->channelAtIndex(0));
    EXPECT_EQ(video->channelRegistry().size(), 1u);
}

TEST(AVMAssetTrackChannel, LinksAndUnlinksFrames) {
    AVMAssetTrackChannel channel;
    std::vector<std::shared_ptr<AVMVideoMediaFrame>> frames;
    for (std::uint64_t i = 0; i < 4; ++i) {
        frames.push_back(AVMVideoMediaFrame::videoMediaFrameWithImage(nullptr, AVMTimeRangeMake(i, 1, kAVMUniversalTimeBase)));
        channel.enqueueFrame(frames.back());
    }
    EXPECT_EQ(frames[0]->nextFrame(), frames[1]);
    EXPECT_EQ(frames[2]->previousFrame(), frames[1]);
    EXPECT_TRUE(channel.dequeueFrame(frames[1]));
    EXPECT_FALSE(channel.dequeueFrame(frames[1]));
    EXPECT_EQ(frames[0]->nextFrame(), frames[2]);
    EXPECT_EQ(frames[2]->previousFrame(), frames[0]);
    EXPECT_FALSE(frames[1]->nextFrame());
    EXPECT_TRUE(channel.dequeueFrame(frames[0]));
    EXPECT_FALSE(frames[2]->previousFrame());
    EXPECT_EQ(startsOf(channel), (std::vector<std::uint64_t>{2, 3}));
    int calls = 0;
    channel.mediaFrameAtIndex(0, [&](const std::shared_ptr<AVMMediaFrame>& f) {
        ++calls;
        EXPECT_EQ(f, frames[2]);
    });
    channel.mediaFrameAtIndex(9, [&](const std::shared_ptr<AVMMediaFrame>& f) {
        ++calls;
        EXPECT_FALSE(f);
    });
    EXPECT_EQ(calls, 2);
    EXPECT_EQ(channel.dequeueAllFrames(), 2u);
    EXPECT_EQ(channel.totalEnqueuedMediaFrames(), 0u);
}

TEST(AVMAssetFileIOPipeline, TrackReadersReadOnTheirQueueAndHaltCleanly) {
    const auto composition = AVMMutableComposition::mutableCompositionWithTimeBase(AVMTimeBaseMake(1, 25), std::uint64_t{100});
    const auto track = composition->addMutableTrackOfMediaType(kAVMMediaTypeVideo);
    EXPECT_FALSE(AVMAssetFileIOPipeline::pipelineForAsset(nullptr));
    const auto pipeline = AVMAssetFileIOPipeline::pipelineForAsset<CountingFilePipeline>(composition);
    ASSERT_TRUE(pipeline);
    EXPECT_FALSE(pipeline->trackPipelineForAssetTrack(nullptr, "/nowhere", {}));
    const auto trackPipeline = pipeline->trackPipelineForAssetTrack(track, "/nowhere", {});
    ASSERT_TRUE(trackPipeline);
    ASSERT_EQ(pipeline->trackIOPipelines().size(), 1u);
    const auto reader = std::dynamic_pointer_cast<CountingTrackReader>(trackPipeline->trackReader());
    ASSERT_TRUE(reader);
    EXPECT_EQ(reader->frameManagementDelegate(), trackPipeline);

    pipeline->fillAllPipelinesToCapacity();
    for (int i = 0; i < 4; ++i) reader->readNextDataSegment();
    reader->readQueue().sync([] {});
    const auto channel = track->channelAtIndex(0);
    EXPECT_EQ(startsOf(*channel), (std::vector<std::uint64_t>{0, 1, 2, 3, 4}));
    EXPECT_NE(reader->readThread, std::this_thread::get_id());
    EXPECT_GE(channel->totalEnqueuedMediaFrames(), trackPipeline->mediaFramesNeededForSmoothPlayback());

    // A shown frame leaves the channel and asks for one more.
    std::size_t left = 0;
    EXPECT_TRUE(trackPipeline->simpleDequeueFrame(channel->mediaFrameAtIndex(0), 0, left, true));
    EXPECT_EQ(left, 4u);
    reader->readQueue().sync([] {});
    EXPECT_EQ(startsOf(*channel), (std::vector<std::uint64_t>{1, 2, 3, 4, 5}));

    // A seek empties nothing by itself; the next read comes from the new index.
    std::promise<bool> moved;
    reader->repositionReadHeadToFrameAtIndex(40, [&](bool ok) { moved.set_value(ok); });
    EXPECT_TRUE(moved.get_future().get());
    std::size_t removed = 0;
    trackPipeline->asynchronuslyDequeueAllFramesFromChannelAtIndex(0, true, [&](std::size_t n) { removed = n; });
    EXPECT_EQ(removed, 5u);
    reader->readQueue().sync([] {});
    EXPECT_EQ(startsOf(*channel), (std::vector<std::uint64_t>{40}));
    EXPECT_EQ(reader->readHeadIndex(), 40u);

    // Halting lets the read in progress finish; queued reads find the reader halted.
    for (int i = 0; i < 3; ++i) reader->readNextDataSegment();
    pipeline->closeAllPipelines();
    EXPECT_TRUE(reader->readOperationsHalted());
    const std::size_t afterHalt = channel->totalEnqueuedMediaFrames();
    EXPECT_GE(afterHalt, 1u);
    EXPECT_LE(afterHalt, 4u);
    reader->readNextDataSegment();
    reader->readQueue().sync([] {});
    EXPECT_EQ(channel->totalEnqueuedMediaFrames(), afterHalt);
}

TEST(AVMAssetFileIOPipeline, BuildsTrackPipelinesOnAThreadOfItsOwn) {
    const auto composition = AVMMutableComposition::mutableCompositionWithTimeBase(AVMTimeBaseMake(1, 25), std::uint64_t{10});
    const auto video = composition->addMutableTrackOfMediaType(kAVMMediaTypeVideo);
    const auto audio = composition->addMutableTrackOfMediaType(kAVMMediaTypeAudio);
    const auto pipeline = AVMAssetFileIOPipeline::pipelineForAsset<CountingFilePipeline>(composition);
    std::promise<std::vector<std::shared_ptr<AVMAssetTrackIOPipeline>>> built;
    pipeline->asynchronuslyBuildTrackPipelinesForAssetTracks(
        composition->tracks(), "/nowhere", {},
        [&](std::vector<std::shared_ptr<AVMAssetTrackIOPipeline>> made) { built.set_value(std::move(made)); });
    const auto made = built.get_future().get();
    ASSERT_EQ(made.size(), 2u);
    EXPECT_EQ(made[0]->assetTrack(), video);
    EXPECT_TRUE(std::dynamic_pointer_cast<CountingTrackReader>(made[0]->trackReader()));
    EXPECT_FALSE(std::dynamic_pointer_cast<CountingTrackReader>(made[1]->trackReader()));  // base reader for audio
    EXPECT_EQ(made[1]->assetTrack(), audio);
    pipeline->closeAllPipelines();
}
