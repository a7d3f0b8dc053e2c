#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "playback/AVPApplePlayerPair.hpp"
#include "playback/AVPConstants.hpp"
#include "playback/AVPPlayer.hpp"
#include "playback/AVPShuttleRequest.hpp"

namespace mediorb {
namespace {

TEST(AVPPlayer, ANewPlayerIsPausedAtZeroWithNothingBuilt) {
    AVPPlayer player;
    EXPECT_TRUE(player.pauseRendering());
    EXPECT_EQ(player.playbackLocation(), 0.0);
    EXPECT_EQ(player.playbackDuration(), 0.0);
    EXPECT_EQ(player.playbackStartOffsetInSeconds(), 0.0);
    EXPECT_FALSE(player.playerTracksAreBuilt());
    EXPECT_FALSE(player.playerCanBeginPlayback());
}

TEST(AVPPlayer, TransportDefaultsChangeOnlyThePauseFlagAndObserversSeeEveryChange) {
    AVPPlayer player;
    std::vector<bool> seen;
    const auto token = player.addPauseRenderingObserver([&](bool paused) { seen.push_back(paused); });
    player.playMediaAtNormalForwardRate();
    EXPECT_FALSE(player.pauseRendering());
    player.togglePlayPause();  // nothing in the base
    player.advanceToNextFrame();
    player.seekToFinalFrame();
    EXPECT_FALSE(player.pauseRendering());
    player.forcePause();
    player.forcePause();
    EXPECT_EQ(seen, (std::vector<bool>{false, true, true}));
    player.removePauseRenderingObserver(token);
    player.playMediaAtNormalForwardRate();
    EXPECT_EQ(seen.size(), 3u);
}

TEST(AVPPlayer, BaseSeekStoresTheLocationAndAnswersOnTheCallingThread) {
    AVPPlayer player;
    player.updatePlaybackLocationToTimeStamp(4.25, nullptr);
    EXPECT_EQ(player.playbackLocation(), 4.25);
    int calls = 0;
    bool flag = false;
    player.updatePlaybackLocationToTimeStamp(1.5, [&](bool done) {
        ++calls;
        flag = done;
    });
    EXPECT_EQ(calls, 1);
    EXPECT_TRUE(flag);
    EXPECT_EQ(player.playbackLocation(), 1.5);
}

TEST(AVPShuttleRequest, TheClassOperationMakesTheRequestedKind) {
    auto plain = AVPShuttleRequest::shuttleRequestWithTimeStamp(2.0);
    EXPECT_EQ(plain->timeStamp(), 2.0);
    EXPECT_FALSE(plain->completionHandler());
    auto buffered = AVPShuttleRequest::shuttleRequestWithTimeStamp<AVPBufferedShuttleRequest>(3.5);
    EXPECT_EQ(buffered->timeStamp(), 3.5);
    EXPECT_FALSE(buffered->readHeadRepositioned());
    EXPECT_FALSE(buffered->completionHandler());
    bool called = false;
    buffered->setCompletionHandler([&](bool) { called = true; });
    buffered->completionHandler()(true);
    EXPECT_TRUE(called);
}

TEST(AVPApplePlayerPair, StartsActiveWithAPlayerAndNoLayer) {
    AVPApplePlayerPair pair;
    EXPECT_TRUE(pair.active());
    EXPECT_NE(pair.player(), nullptr);
    EXPECT_EQ(pair.playerLayer(), nullptr);
}

TEST(AVPConstants, EngineKeysKeepTheirValues) {
    const std::vector<std::pair<const char*, const char*>> table = {
        {kAVPPlaybackReachedTheEndMessage, "kAVPPlaybackReachedTheEndMessage"},
        {kAVPImageVolumeObjectKey, "imageVolumeKey"},
        {kAVPMetadataValueUnknown, "Unknown"},
        {kAVPMediaMetadataModificationDate, "Date Last Modified"},
        {kAVPMediaMetadataFrameRate, "Frame Rate"},
        {kAVPUserDefinedBCDStartTimecode, "Encoded User-Defined Start Timecode"},
        {kAVPExternalAudioFileDictionaries, "externalAudioDictionaries"},
    };
    for (const auto& [constant, value] : table) EXPECT_EQ(std::string(constant), value);
}

}  // namespace
}  // namespace mediorb
