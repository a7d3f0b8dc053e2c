// The audio window: track and channel rows made from players, the track switch and the
// track check box that follows its channels, from the window's own tables and from other
// threads, and the rows the player window controller adds.

#include <gtest/gtest.h>

#include <thread>

#include "controller/HDPAudioWindowController.hpp"
#include "controller/HDPPlayerWindowController.hpp"
#include "controller/tests/SubWindowTesting.hpp"
#include "playback/AVPAudioPlayer.hpp"

namespace mediorb {
namespace {

[[maybe_unused]] const bool application = controllertests::installSubWindowApplication();

using Players = std::vector<std::shared_ptr<AVPAudioPlayer>>;

Players makePlayers(std::size_t count) {
    Players players;
    for (std::size_t i = 0; i < count; ++i) players.push_back(std::make_shared<AVPAudioPlayer>());
    return players;
}

std::vector<bool> silences(const Players& players) {
    std::vector<bool> out;
    for (const auto& p : players) out.push_back(p->silencePlayback());
    return out;
}

Qt::CheckState trackBox(HDPAudioWindowController& window, int row) {
    auto* model = window.trackInterfacesController();
    return static_cast<Qt::CheckState>(model->data(model->index(row, 0), Qt::CheckStateRole).toInt());
}

TEST(AudioWindow, TrackRowsNameTheirChannelsAndMuteTheUnselected) {
    HDPAudioWindowController window;
    EXPECT_FALSE(window.window()->isVisible());
    const auto players = makePlayers(3);
    window.addTrackRepresentationForAudioTrackNumber(1, players, {0, 2});

    const auto tracks = window.trackInterfacesController()->arrangedObjects();
    ASSERT_EQ(tracks.size(), 1u);
    EXPECT_EQ(tracks[0]->trackNumber(), 1u);
    EXPECT_EQ(tracks[0]->name(), "Track 1");
    // The box shows YES although one channel starts muted.
    EXPECT_TRUE(tracks[0]->enabled());
    const auto channels = tracks[0]->audioChannelInterfaces();
    ASSERT_EQ(channels.size(), 3u);
    for (std::size_t i = 0; i < channels.size(); ++i) {
        EXPECT_EQ(channels[i]->name(), "Channel " + std::to_string(i + 1));
        EXPECT_EQ(channels[i]->channelPlayer(), players[i]);
    }
    EXPECT_EQ(silences(players), (std::vector<bool>{false, true, false}));

    // A second file's tracks are appended.
    window.addTrackRepresentationForAudioTrackNumber(7, makePlayers(1), {0});
    ASSERT_EQ(window.trackInterfacesController()->rowCount(), 2);
    EXPECT_EQ(window.trackInterfacesController()->arrangedObjects()[1]->name(), "Track 7");
}

TEST(AudioWindow, TheTrackSwitchMutesAndUnmutesEverySelectedTrack) {
    HDPAudioWindowController window;
    const auto first = makePlayers(2);
    const auto second = makePlayers(2);
    window.addTrackRepresentationForAudioTrackNumber(1, first, {0, 1});
    window.addTrackRepresentationForAudioTrackNumber(2, second, {0, 1});
    auto* tracks = window.trackInterfacesController();
    tracks->setSelectionIndexes({0});

    // The check box stores its state, then the switch runs from the main queue.
    ASSERT_TRUE(tracks->setData(tracks->index(0, 0), Qt::Unchecked, Qt::CheckStateRole));
    EXPECT_EQ(silences(first), (std::vector<bool>{false, false})) << "the switch waits for the main queue";
    controllertests::drainMain();
    EXPECT_EQ(silences(first), (std::vector<bool>{true, true}));
    EXPECT_EQ(silences(second), (std::vector<bool>{false, false})) << "a track that is not selected stays";
    EXPECT_EQ(trackBox(window, 0), Qt::Unchecked);

    ASSERT_TRUE(tracks->setData(tracks->index(0, 0), Qt::Checked, Qt::CheckStateRole));
    controllertests::drainMain();
    EXPECT_EQ(silences(first), (std::vector<bool>{false, false}));
    EXPECT_EQ(trackBox(window, 0), Qt::Checked);
}

TEST(AudioWindow, TheTrackBoxFollowsItsChannels) {
    HDPAudioWindowController window;
    const auto players = makePlayers(2);
    window.addTrackRepresentationForAudioTrackNumber(1, players, {0, 1});
    auto* tracks = window.trackInterfacesController();
    auto* channels = window.channelInterfacesController();
    tracks->setSelectionIndexes({0});
    ASSERT_EQ(channels->rowCount(), 2) << "the channel table shows the selected track";

    // Muting through the channel table: the box stays on while one channel plays.
    ASSERT_TRUE(channels->setData(channels->index(0, 0), Qt::Unchecked, Qt::CheckStateRole));
    EXPECT_TRUE(players[0]->silencePlayback());
    EXPECT_EQ(trackBox(window, 0), Qt::Checked);
    ASSERT_TRUE(channels->setData(channels->index(1, 0), Qt::Unchecked, Qt::CheckStateRole));
    EXPECT_EQ(trackBox(window, 0), Qt::Unchecked) << "the last playing channel was muted";
    ASSERT_TRUE(channels->setData(channels->index(0, 0), Qt::Checked, Qt::CheckStateRole));
    EXPECT_EQ(trackBox(window, 0), Qt::Checked);
    EXPECT_EQ(channels->data(channels->index(1, 0), Qt::CheckStateRole).toInt(), Qt::Unchecked);
}

TEST(AudioWindow, ChannelsSwitchedOnAnotherThreadReachTheTables) {
    HDPAudioWindowController window;
    const auto players = makePlayers(1);
    window.addTrackRepresentationForAudioTrackNumber(1, players, {0});
    auto* tracks = window.trackInterfacesController();
    int changes = 0;
    QObject::connect(tracks, &QAbstractItemModel::dataChanged, tracks, [&changes] { ++changes; });
    const auto channel = tracks->arrangedObjects()[0]->audioChannelInterfaces()[0];

    std::thread([channel] { channel->setSilencePlayback(true); }).join();
    EXPECT_FALSE(tracks->arrangedObjects()[0]->enabled());
    // The table hears of it on its own thread.
    EXPECT_TRUE(controllertests::runUntil([&changes] { return changes > 0; }));
}

TEST(AudioWindow, RowsThatOutliveTheWindowCanStillBeSwitched) {
    std::shared_ptr<HDPAudioChannelInterface> channel;
    const auto players = makePlayers(1);
    {
        HDPAudioWindowController window;
        window.addTrackRepresentationForAudioTrackNumber(1, players, {0});
        channel = window.trackInterfacesController()->arrangedObjects()[0]->audioChannelInterfaces()[0];
        window.trackInterfacesController()->setSelectionIndexes({0});
        auto* tracks = window.trackInterfacesController();
        tracks->setData(tracks->index(0, 0), Qt::Unchecked, Qt::CheckStateRole);
        // The window goes before the queued switch runs.
    }
    controllertests::drainMain();
    EXPECT_FALSE(players[0]->silencePlayback()) << "a switch queued by a closed window does nothing";
    channel->setSilencePlayback(true);
    EXPECT_TRUE(players[0]->silencePlayback());
}

TEST(AudioWindow, ThePlayerWindowAddsGroupsWithEveryChannelPlaying) {
    const auto controller = HDPPlayerWindowController::playerWindowController();
    ASSERT_TRUE(controller->audioWindowController());
    ASSERT_TRUE(controller->metadataWindowController());
    EXPECT_FALSE(controller->audioWindowController()->window()->isVisible());

    auto players = makePlayers(2);
    for (const auto& p : players) p->setSilencePlayback(true);
    controller->addAudioTrackGroupToAudioWindow({0, players});
    const auto tracks = controller->audioWindowController()->trackInterfacesController()->arrangedObjects();
    ASSERT_EQ(tracks.size(), 1u);
    EXPECT_EQ(tracks[0]->trackNumber(), 1u) << "the group under the key 0 is track 1";
    EXPECT_EQ(tracks[0]->name(), "Track 1");
    EXPECT_EQ(silences(players), (std::vector<bool>{false, false}));

    // From a window-side model on another thread: the row arrives through the main queue.
    const auto more = makePlayers(1);
    std::thread([&] { controller->audioChannelPlayers(more, 3); }).join();
    auto* model = controller->audioWindowController()->trackInterfacesController();
    EXPECT_TRUE(controllertests::runUntil([model] { return model->rowCount() == 2; }));
    EXPECT_EQ(model->arrangedObjects()[1]->name(), "Track 3");
    controller->windowWillClose();
}

}  // namespace
}  // namespace mediorb
