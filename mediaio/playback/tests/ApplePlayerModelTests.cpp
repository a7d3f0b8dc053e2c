// The Apple player model over the real platform player on generated movies: the keys it
// loads and the failures it reports, the rate and timecode settings it derives, the layer,
// the audio mix and its mute switches, the transport, and the periodic time observer.

#include <gtest/gtest.h>

#include "outside/Crossconst/MetadataKeys.hpp"
#include "outside/QuillonAVMediaFoundation/AVMFrameRate.hpp"
#include "outside/foundation/MainQueue.hpp"
#include "outside/foundation/SerialQueue.hpp"
#include "playback/tests/AppleAssetFixtures.hpp"
#include "playback/tests/PlaybackFixtures.hpp"
#include "playback/tests/PlayerModelFixtures.hpp"
#include "playback/window/HDPApplePlayer.hpp"

namespace mediorb::playbacktests {
namespace {

namespace cc = outside::Crossconst;
namespace avf = outside::AVFoundation;
using outside::foundation::MainQueue;

class TestPlayerView : public HDPPlayerView {
public:
    avm::AVMSize layerBounds() const override { return {320, 180}; }
    void addPlayerLayer(const std::shared_ptr<AVPAssetPlayerLayer>& layer) override { layers.push_back(layer); }
    std::vector<std::shared_ptr<AVPAssetPlayerLayer>> layers;  // main queue only
};

class TestAppleDelegate : public HDPApplePlayerDelegate {
public:
    std::shared_ptr<TestPlayerView> view = std::make_shared<TestPlayerView>();
    std::shared_ptr<HDPPlayerItemVideoOutput> output = std::make_shared<HDPPlayerItemVideoOutput>();
    int built = 0;  // main queue only

    std::shared_ptr<HDPPlayerView> playerView() override { return view; }
    void playbackMechanismsSuccessfullyBuiltForPlayer(HDPApplePlayer&) override { ++built; }
    std::shared_ptr<HDPPlayerItemVideoOutput> playerItemVideoOutput() override { return output; }
};

// A model loading one movie; the reports it gets, read on the main queue (the test thread).
struct LoadedModel {
    std::shared_ptr<HDPApplePlayer> model = std::make_shared<HDPApplePlayer>();
    std::shared_ptr<TestAppleDelegate> delegate = std::make_shared<TestAppleDelegate>();
    std::shared_ptr<RecordingCoordinationDelegate> coordination = std::make_shared<RecordingCoordinationDelegate>();
    std::shared_ptr<std::vector<MetadataDictionary>> reports = std::make_shared<std::vector<MetadataDictionary>>();

    explicit LoadedModel(const fs::path& url, const MetadataDictionary& metadata = {}) {
        model->setMediaCoordinationDelegate(coordination);
        std::mutex* mutex = &reportMutex;
        auto sink = reports;
        model->loadVideoFileAtURLForAVPlayback(url, {}, metadata, delegate, [mutex, sink](const MetadataDictionary& d) {
            std::lock_guard guard(*mutex);
            sink->push_back(d);
        });
    }
    // Runs the main queue until the model has reported something (true) or the time is up.
    bool waitForReport(std::size_t count = 1) {
        return MainQueue::shared().runUntil(
            [&] {
                std::lock_guard guard(reportMutex);
                return reports->size() >= count;
            },
            std::chrono::seconds(20));
    }
    MetadataDictionary firstReport() {
        std::lock_guard guard(reportMutex);
        return reports->empty() ? MetadataDictionary{} : reports->front();
    }
    std::vector<float> mixVolumes() const {
        std::vector<float> volumes;
        for (const auto& input : model->player()->currentItem()->audioMix()) volumes.push_back(input.volume);
        return volumes;
    }
    std::mutex reportMutex;
};

TEST(HDPApplePlayerTest, FramesPerSecondsOfNominalRates) {
    struct Row {
        double fps;
        avm::AVMFramesPerSeconds record;
    };
    for (const Row row : {Row{29.97, {30000, 1000, 1001}}, Row{25.0, {25000, 1000, 1000}}, Row{23.976, {24000, 1000, 1001}},
                          Row{59.94, {60000, 1000, 1001}}, Row{0.0, {}}, Row{-1.0, {}}})
        EXPECT_EQ(HDPApplePlayer::framesPerSecondsForNominalFrameRate(row.fps), row.record) << row.fps;
}

TEST(HDPApplePlayerTest, DerivesRateTimecodeOffsetAndHalfStepFromAssetAndMetadata) {
    struct Row {
        const char* name;
        testmedia::Rational rate;
        MetadataDictionary metadata;
        avm::AVMVideoFrameRate videoFrameRate;
        std::uint64_t offset;
        avm::AVMVideoFrameRate halfStepRate;  // 0: no half step
    };
    const Row rows[] = {
        {"plain", {25, 1}, {}, avm::kAVMFrameRate25, 0, 0},
        {"textual", {25, 1}, {{cc::kHDFMediaMetadataTextualStartTimecode, MetadataValue::text("01:00:00:00")}},
         avm::kAVMFrameRate25, 90000, 0},
        {"encoded", {25, 1},
         {{cc::kHDFMediaMetadataEncodedStartTimecode, MetadataValue::unsignedInteger(0x01000000)},
          {cc::kHDFMediaMetadataTextualStartTimecode, MetadataValue::text("02:00:00:00")}},
         avm::kAVMFrameRate25, 90000, 0},
        {"drop", {30000, 1001},
         {{cc::kHDFMediaMetadataDropFrame, MetadataValue::boolean(true)},
          {cc::kHDFMediaMetadataTextualStartTimecode, MetadataValue::text("00:01:00;02")}},
         avm::kAVMFrameRate29_97DF, 1800, 0},
        {"nondrop", {30000, 1001}, {}, avm::kAVMFrameRate29_97, 0, 0},
        {"half", {50, 1}, {{cc::kHDFMediaMetadataTextualStartTimecode, MetadataValue::text("01:00:00:00")}},
         avm::kAVMFrameRate50, 90000, avm::kAVMFrameRate25},
    };
    TempFolder folder;
    for (const auto& row : rows) {
        SCOPED_TRACE(row.name);
        LoadedModel loaded(writeMovie(folder.path(), {row.name, false, row.rate, 3}, 0), row.metadata);
        ASSERT_TRUE(loaded.waitForReport());
        EXPECT_EQ(loaded.firstReport().count("loaded"), 1u);
        const auto& model = *loaded.model;
        EXPECT_EQ(model.videoFrameRate(), row.videoFrameRate);
        EXPECT_EQ(model.videoFrameRate() & 0x3000, row.name == std::string("drop") ? 0x3000u : row.videoFrameRate & 0x3000);
        EXPECT_EQ(model.timecodeFrameOffset(), row.offset);
        EXPECT_EQ(model.halfStepTimecodePlayback(), row.halfStepRate != 0);
        EXPECT_EQ(model.halfStepVideoFrameRate(), row.halfStepRate);
        EXPECT_EQ(model.videoDimensions(), (avm::AVMSize{64, 36}));
    }
}

TEST(HDPApplePlayerTest, LoadsAMovieIntoTheViewWithAMixOfItsAudioTracks) {
    TempFolder folder;
    LoadedModel loaded(writeMovie(folder.path(), {"two-tracks", false, {25, 1}, 25}, 2));
    ASSERT_TRUE(loaded.waitForReport());
    auto& model = *loaded.model;
    EXPECT_EQ(loaded.firstReport(), (MetadataDictionary{{"loaded", MetadataValue::boolean(true)}}));
    EXPECT_EQ(loaded.delegate->built, 1);
    EXPECT_DOUBLE_EQ(model.cachedFramesPerSecond(), 25.0);
    EXPECT_EQ(model.cachedAVMFps(), (avm::AVMFramesPerSeconds{25000, 1000, 1000}));
    const auto duration = model.cachedDuration();
    ASSERT_GT(duration.timescale, 0);
    EXPECT_DOUBLE_EQ(model.playbackDuration(), static_cast<double>(duration.value));
    EXPECT_NEAR(model.duration(), 1.0, 1e-3);

    // The layer went into the view at its bounds and shows once the first picture is ready.
    ASSERT_EQ(loaded.delegate->view->layers.size(), 1u);
    const auto layer = loaded.delegate->view->layers.front();
    EXPECT_EQ(layer, model.playerLayer());
    EXPECT_EQ(layer->frameSize, (avm::AVMSize{320, 180}));
    EXPECT_FALSE(layer->hidden.load());
    EXPECT_EQ(layer->videoGravity, AVLayerVideoGravityResizeAspectFill);
    EXPECT_EQ(loaded.delegate->output->item(), model.player()->currentItem());
    EXPECT_DOUBLE_EQ(loaded.delegate->output->advanceInterval(), 0.0167);

    // One mute switch per audio track, tracks numbered from 1; both audible.
    const auto reports = loaded.coordination->audioReports();
    ASSERT_EQ(reports.size(), 2u);
    EXPECT_EQ(reports[0].players, 1u);
    EXPECT_EQ(reports[0].track, 1u);
    EXPECT_EQ(reports[1].track, 2u);
    EXPECT_EQ(model.numberOfAudioTracks(), 2u);
    EXPECT_EQ(model.enabledAudioTrackIndexes(), (HDPApplePlayer::IndexSet{0, 1}));
    EXPECT_EQ(loaded.mixVolumes(), (std::vector<float>{1.0f, 1.0f}));

    // Silencing a switch mutes its track; un-silencing it brings it back.
    const auto switches = model.audioPlayers();
    ASSERT_EQ(switches.size(), 2u);
    switches[0]->setSilencePlayback(true);
    EXPECT_EQ(model.enabledAudioTrackIndexes(), (HDPApplePlayer::IndexSet{1}));
    EXPECT_EQ(loaded.mixVolumes(), (std::vector<float>{0.0f, 1.0f}));
    switches[0]->setSilencePlayback(false);
    EXPECT_EQ(loaded.mixVolumes(), (std::vector<float>{1.0f, 1.0f}));
    // Toggling twice restores the mix, at the player's volume.
    model.setVolumeLevel(0.5f);
    model.toggleEnabledStatusOfAudioTrackAtIndex(1);
    EXPECT_EQ(loaded.mixVolumes(), (std::vector<float>{0.5f, 0.0f}));
    model.toggleEnabledStatusOfAudioTrackAtIndex(1);
    EXPECT_EQ(loaded.mixVolumes(), (std::vector<float>{0.5f, 0.5f}));
}

TEST(HDPApplePlayerTest, TransportRatesSeeksAndTheTimeObserver) {
    TempFolder folder;
    LoadedModel loaded(writeMovie(folder.path(), {"transport", false, {25, 1}, 25}, 0));
    ASSERT_TRUE(loaded.waitForReport());
    auto& model = *loaded.model;
    const auto player = model.player();
    const auto scale = model.cachedDuration().timescale;
    const auto end = model.cachedDuration().value;

    model.togglePlayPause();
    EXPECT_FALSE(model.pauseRendering());
    EXPECT_TRUE(model.playbackInProgress());
    model.fastForward();
    EXPECT_FLOAT_EQ(player->rate(), 2.0f);
    model.fastForward();
    EXPECT_FLOAT_EQ(player->rate(), 4.0f);
    model.rewind();
    EXPECT_FLOAT_EQ(player->rate(), -2.0f);
    model.rewind();
    EXPECT_FLOAT_EQ(player->rate(), -4.0f);
    model.togglePlayPause();  // a backward rate is playing too: the toggle pauses
    EXPECT_FLOAT_EQ(player->rate(), 0.0f);
    model.togglePlayPause();
    EXPECT_FLOAT_EQ(player->rate(), 1.0f);
    model.beginScrubbing();
    EXPECT_TRUE(model.resumePlaybackAfterScrub());
    EXPECT_TRUE(model.pauseRendering());
    EXPECT_FLOAT_EQ(player->rate(), 0.0f);
    model.endScrubbing();
    EXPECT_FLOAT_EQ(player->rate(), 1.0f);
    model.forcePause();

    const auto seekTo = [&](const std::function<void()>& seek) {
        seek();
        player->drainQueue();
        return model.playerLocation();
    };
    EXPECT_EQ(seekTo([&] { model.updateCurrentTimeToSeconds(-1.0); }), 0);
    EXPECT_EQ(seekTo([&] { model.updateCurrentTimeToSeconds(100.0); }), end);
    EXPECT_EQ(seekTo([&] { model.seekToInitialFrame(); }), 0);
    EXPECT_EQ(seekTo([&] { model.seekToFinalFrame(); }), end);
    EXPECT_EQ(seekTo([&] { model.seekToBeginning(); }), 0);
    EXPECT_EQ(model.currentlyRenderedVideoFrame(), 0u);
    EXPECT_EQ(seekTo([&] { model.stepForward(); }), model.scaledPlaybackTimeFromSeconds(0.04).value);
    EXPECT_EQ(model.currentlyRenderedVideoFrame(), 1u);
    EXPECT_EQ(seekTo([&] { model.stepBackward(); }), 0);
    EXPECT_EQ(seekTo([&] { model.setPlayerLocation(scale / 2); }), scale / 2);
    EXPECT_EQ(model.currentlyRenderedVideoFrame(), 12u);

    // The periodic observer: the player's clock moves the location and the frame number.
    model.playAtNormalRate();
    player->displayClockTick(1'000'000'000);
    player->displayClockTick(1'250'000'000);
    ASSERT_TRUE(MainQueue::shared().runUntil([&] { return model.currentlyRenderedVideoFrame() >= 18; },
                                             std::chrono::seconds(10)));
    model.forcePause();
    MainQueue::shared().drain();
    model.tcFrameNumberUpdateQueue().sync([] {});

    // An observation of an unchanged frame updates nothing.
    const auto block = model.currentTimeObservationBlock();
    block(avm::AVMTimeMake(30, 100));  // frame 7
    model.tcFrameNumberUpdateQueue().sync([] {});
    const auto shown = loaded.coordination->shown().size();
    block(avm::AVMTimeMake(31, 100));  // still frame 7
    model.tcFrameNumberUpdateQueue().sync([] {});
    EXPECT_EQ(loaded.coordination->shown().size(), shown);
    EXPECT_EQ(model.currentlyRenderedVideoFrame(), 7u);
    EXPECT_DOUBLE_EQ(model.playbackLocation(), static_cast<double>(model.scaledPlaybackTimeFromSeconds(0.31).value));
    block(avm::AVMTimeMake(33, 100));  // frame 8
    model.tcFrameNumberUpdateQueue().sync([] {});
    EXPECT_EQ(loaded.coordination->shown().size(), shown + 1);

    // Rewinding plays backward: the clock moves the picture and the frame number back, and
    // at the start the player stops there without telling its end observers.
    bool ended = false;
    player->addItemEndObserver([&ended] { ended = true; });
    model.setPlayerLocation(scale / 2);  // frame 12
    player->drainQueue();
    player->displayClockTick(2'000'000'000);  // the clock the backward play starts from
    model.rewind();
    EXPECT_FLOAT_EQ(player->rate(), -2.0f);
    player->displayClockTick(2'100'000'000);  // 0.1 s at -2: 0.3 s, frame 7
    player->drainQueue();
    EXPECT_NEAR(avm::AVMTimeGetSeconds(player->currentTime()), 0.3, 1e-6);
    ASSERT_TRUE(player->currentFrame());
    EXPECT_EQ(player->currentFrame()->index, 7u);
    ASSERT_TRUE(MainQueue::shared().runUntil([&] { return model.currentlyRenderedVideoFrame() == 7; },
                                             std::chrono::seconds(10)));
    player->displayClockTick(3'000'000'000);  // past the start
    player->drainQueue();
    EXPECT_FLOAT_EQ(player->rate(), 0.0f);
    EXPECT_EQ(player->currentTime().value, 0);
    EXPECT_EQ(player->currentFrame()->index, 0u);
    EXPECT_FALSE(ended);
    ASSERT_TRUE(MainQueue::shared().runUntil([&] { return model.currentlyRenderedVideoFrame() == 0; },
                                             std::chrono::seconds(10)));
}

TEST(HDPApplePlayerTest, FramesAReaderHandsInGoToTheViewAndAskForTheNext) {
    TempFolder folder;
    const auto url = writeMovie(folder.path(), {"reader", false, {25, 1}, 6}, 0);
    const auto asset = avf::AVURLAsset::URLAssetWithURL(url);
    ASSERT_TRUE(asset);
    auto model = std::make_shared<HDPApplePlayer>();
    auto view = std::make_shared<RecordingRenderDelegate>();
    model->setPlaybackOpenGLView(view);
    auto reader = AVPVideoAssetTrackReader::readerForAsset(asset->tracksWithMediaType(avf::AVMediaTypeVideo).front(),
                                                           avm::kAVMFrameRate25, model);
    ASSERT_TRUE(reader);
    model->setTrackReader(reader);
    EXPECT_EQ(model->channelMediaFrameLimit(), HDPMediaPlayer::kNone);
    EXPECT_EQ(model->mediaFramesNeededForSmoothPlayback(), 0u);
    reader->readNextDataSegment();
    // One read starts the chain: every frame handed in asks for the next, to the end.
    ASSERT_TRUE(waitUntil([&] { return view->count() >= 6; }));
    const auto shown = view->shown();
    for (std::size_t i = 0; i < 6; ++i) EXPECT_NEAR(shown[i].inTime, i * 0.04, 1e-6) << i;
    reader->haltReadOperations();
}

TEST(HDPApplePlayerTest, FailuresReachTheCompletionAndBuildNothing) {
    TempFolder folder;
    const auto junk = folder.path() / "junk.mov";
    std::ofstream(junk) << "not a movie";
    LoadedModel unreadable(junk);
    ASSERT_TRUE(unreadable.waitForReport());
    EXPECT_EQ(unreadable.firstReport(), (MetadataDictionary{{"playable", MetadataValue::unsignedInteger(3)}}));

    // CineForm is not among the codecs the platform plays.
    const auto cineform = folder.path() / "cineform.mov";
    testmedia::QuickTimeOptions options;
    options.codec = testmedia::QuickTimeVideoCodec::CineForm;
    options.audio.clear();
    ASSERT_TRUE(testmedia::writeQuickTimeMovie(cineform, options).ok());
    LoadedModel unplayable(cineform);
    ASSERT_TRUE(unplayable.waitForReport());
    EXPECT_EQ(unplayable.firstReport(), (MetadataDictionary{{"isPlayable", MetadataValue::boolean(false)}}));
    EXPECT_TRUE(unplayable.delegate->view->layers.empty());
    EXPECT_EQ(unplayable.model->player()->currentItem(), nullptr);
    EXPECT_TRUE(unplayable.model->audioPlayers().empty());

    // A file that goes bad after it was loaded: the item fails when a picture is asked of
    // it, and the completion hears "Status" failed with the reader's reason, once.
    const auto late = writeMovie(folder.path(), {"late", false, {25, 1}, 50}, 0);
    LoadedModel spoiled(late);
    ASSERT_TRUE(spoiled.waitForReport());
    EXPECT_EQ(spoiled.firstReport(), (MetadataDictionary{{"loaded", MetadataValue::boolean(true)}}));
    fs::resize_file(late, 64);
    spoiled.model->updateCurrentTimeToSeconds(1.8);  // frame 45: far enough ahead to open the file anew
    spoiled.model->player()->drainQueue();
    spoiled.model->updateCurrentTimeToSeconds(1.7);
    spoiled.model->player()->drainQueue();
    ASSERT_TRUE(spoiled.waitForReport(2));
    MainQueue::shared().drain();
    {
        std::lock_guard guard(spoiled.reportMutex);
        ASSERT_EQ(spoiled.reports->size(), 2u);
        const auto& failure = spoiled.reports->back();
        ASSERT_EQ(failure.size(), 2u);
        EXPECT_EQ(failure.at("Status"), MetadataValue::unsignedInteger(2));
        const auto* reason = failure.at(HDPApplePlayer::kItemFailureReasonKey).textValue();
        ASSERT_NE(reason, nullptr);
        EXPECT_FALSE(reason->empty());
    }
    EXPECT_EQ(spoiled.model->player()->currentItem()->status(), AVPAssetPlayerItem::Status::Failed);

    // Without a pair nothing is touched and the queries answer 0.
    HDPApplePlayer empty;
    empty.togglePlayPause();
    empty.fastForward();
    empty.updateCurrentTimeToSeconds(3.0);
    EXPECT_EQ(empty.playerLocation(), 0);
    EXPECT_DOUBLE_EQ(empty.duration(), 0.0);
    EXPECT_FALSE(empty.playbackInProgress());
    EXPECT_EQ(empty.numberOfAudioTracks(), 0u);
}

}  // namespace
}  // namespace mediorb::playbacktests
