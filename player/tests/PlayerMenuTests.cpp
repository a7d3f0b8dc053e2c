// The player program's menus: every command is in both windows' menu bars with its key, and
// each one changes what the window shows or plays (a table of commands, each checked by the
// state it changes).

#include <gtest/gtest.h>

#include <QAction>
#include <QApplication>
#include <QLabel>
#include <QMenu>
#include <QMenuBar>
#include <QWidget>

#include <cmath>
#include <functional>
#include <optional>
#include <string>

#include "ControllerTestSupport.hpp"
#include "PlayerApplication.hpp"
#include "PlayerMenus.hpp"
#include "controller/HDPAudioWindowController.hpp"
#include "controller/HDPMetadataWindowController.hpp"
#include "controller/HDPPlayerWindowController.hpp"
#include "playback/AVPCompositionPlayer.hpp"
#include "testsupport/TemporaryFolder.hpp"
#include "window/HDPVolumeSlider.hpp"

namespace {

using mediorb::HDPPlayerWindowController;
using mediorb::controllertests::runUntil;

// What the commands change, read from the controller and its windows.
struct State {
    bool paused = true;
    double location = 0;
    bool loop = false;
    bool trimPointsShown = false;
    double inPoint = 0, outPoint = 1;
    double volume = 1;
    QRect geometry;
    bool metadataShown = false, audioShown = false, helpShown = false;
    int snapshots = 0;
};

class PlayerMenus : public ::testing::Test {
protected:
    static void SetUpTestSuite() { mediorb::controllertests::ensureApplication(); }

    void SetUp() override {
        movie_ = mediorb::controllertests::writeControllerMovie(folder_ / "menus.mov", true, 60, {30, 1});
        ASSERT_FALSE(movie_.empty());
        player_ = std::make_unique<vistrel::PlayerApplication>(*qApp);
        controller_ = player_->controller();
        controller_->setSnapshotFolder(folder_.path());
        controller_->setSnapshotCompletionHandler([this](std::optional<std::filesystem::path> file) {
            if (file) ++snapshots_;
        });
        player_->openPath(movie_);
        ASSERT_TRUE(runUntil([&] {
            const auto composition = controller_->compositionPlayer();
            return composition && composition->videoPlayer() && controller_->activeWindow() &&
                   controller_->activeWindow()->isVisible() && composition->videoPlayer()->playbackDuration() > 0;
        })) << "the movie did not open";
    }

    void TearDown() override {
        if (controller_ && controller_->activeWindow()) controller_->activeWindow()->close();
        runUntil([] { return false; }, std::chrono::milliseconds(100));
        player_.reset();
    }

    State state() const {
        State s;
        const auto composition = controller_->compositionPlayer();
        const auto video = composition ? composition->videoPlayer() : nullptr;
        s.paused = !composition || composition->pauseRendering();
        s.location = video ? video->playbackLocation() : 0;
        s.loop = controller_->loopPlayback();
        s.trimPointsShown = controller_->showTrimPoints();
        s.inPoint = controller_->inPointPercentage();
        s.outPoint = controller_->outPointPercentage();
        s.volume = HDPPlayerWindowController::sliderDoubleValue(controller_->sliderAudioVolume());
        if (QWidget* window = controller_->activeWindow()) s.geometry = window->geometry();
        if (const auto metadata = controller_->metadataWindowController(); metadata && metadata->window())
            s.metadataShown = metadata->window()->isVisible();
        if (const auto audio = controller_->audioWindowController(); audio && audio->window())
            s.audioShown = audio->window()->isVisible();
        s.helpShown = controller_->helpWindow() && controller_->helpWindow()->isVisible();
        s.snapshots = snapshots_;
        return s;
    }

    double frameSeconds() const { return 1.0 / 30.0; }

    testsupport::TemporaryFolder folder_{"player-menus"};
    std::filesystem::path movie_;
    std::unique_ptr<vistrel::PlayerApplication> player_;
    std::shared_ptr<HDPPlayerWindowController> controller_;
    int snapshots_ = 0;
};

TEST_F(PlayerMenus, EveryCommandIsInBothWindowsMenuBarsWithItsKey) {
    for (QWidget* window : {controller_->window(), controller_->appleWindow()}) {
        ASSERT_TRUE(window);
        const auto* bar = window->findChild<QMenuBar*>(QStringLiteral("playerMenuBar"));
        ASSERT_TRUE(bar) << window->objectName().toStdString();
        QList<QAction*> shown;
        for (QAction* menu : bar->actions())
            if (menu->menu()) shown += menu->menu()->actions();
        for (const auto& command : vistrel::PlayerMenus::commands()) {
            QAction* action = player_->menus()->action(command.name);
            ASSERT_TRUE(action) << command.name;
            EXPECT_TRUE(shown.contains(action)) << command.name;
            EXPECT_EQ(action->shortcut(), command.shortcut) << command.name;
        }
    }
}

// Each command: what to set up first, and the change it must make.
struct CommandCase {
    const char* name;
    std::function<void(PlayerMenus&, HDPPlayerWindowController&)> prepare;
    std::function<bool(const State& before, const State& after)> changed;
};

TEST_F(PlayerMenus, EveryCommandChangesWhatTheWindowShowsOrPlays) {
    auto seekTo = [](HDPPlayerWindowController& c, double seconds) {
        const auto composition = c.compositionPlayer();
        composition->forcePause();
        composition->updatePlaybackLocationToTimeStamp(seconds, false, [](bool) {});
        runUntil([&] { return std::abs(composition->videoPlayer()->playbackLocation() - seconds) < 1e-3; },
                 std::chrono::seconds(5));
    };
    const double frame = frameSeconds();
    const std::vector<CommandCase> cases = {
        {"playPause", nullptr, [](const State& b, const State& a) { return a.paused != b.paused; }},
        {"stepForward", [&](PlayerMenus&, auto& c) { seekTo(c, 0.5); },
         [frame](const State& b, const State& a) { return std::abs(a.location - b.location - frame) < frame / 2; }},
        {"stepBack", [&](PlayerMenus&, auto& c) { seekTo(c, 0.5); },
         [frame](const State& b, const State& a) { return std::abs(b.location - a.location - frame) < frame / 2; }},
        {"firstFrame", [&](PlayerMenus&, auto& c) { seekTo(c, 1.0); },
         [](const State&, const State& a) { return a.location < 1e-6; }},
        {"lastFrame", nullptr, [](const State& b, const State& a) { return a.location > b.location + 1.0; }},
        {"loop", nullptr, [](const State& b, const State& a) { return a.loop != b.loop; }},
        {"setInPoint", [&](PlayerMenus&, auto& c) { seekTo(c, 0.5); },
         [](const State&, const State& a) { return std::abs(a.inPoint - 0.25) < 0.02; }},
        {"setOutPoint", [&](PlayerMenus&, auto& c) { seekTo(c, 1.5); },
         [](const State&, const State& a) { return std::abs(a.outPoint - 0.75) < 0.02; }},
        {"menuItemShowInOutPoints", nullptr,
         [](const State& b, const State& a) { return a.trimPointsShown != b.trimPointsShown; }},
        {"mute", nullptr, [](const State&, const State& a) { return a.volume == 0.0; }},
        {"volumeUp", [](PlayerMenus&, auto& c) { c.updateAllAudioTracksToVolumeLevel(0.5); },
         [](const State& b, const State& a) { return a.volume > b.volume; }},
        {"volumeDown", nullptr, [](const State& b, const State& a) { return a.volume < b.volume; }},
        {"actualSize", nullptr, [](const State& b, const State& a) { return a.geometry.size() != b.geometry.size(); }},
        {"fitToScreen", nullptr, [](const State& b, const State& a) { return a.geometry.size() != b.geometry.size(); }},
        {"halfSize", nullptr, [](const State& b, const State& a) { return a.geometry.size() != b.geometry.size(); }},
        {"menuItem4x3", nullptr, [](const State& b, const State& a) { return a.geometry.size() != b.geometry.size(); }},
        {"menuDefaultAspectRatio", nullptr,
         [](const State& b, const State& a) { return a.geometry.size() != b.geometry.size(); }},
        {"menuItem5x4", nullptr, [](const State& b, const State& a) { return a.geometry.size() != b.geometry.size(); }},
        {"menuItem16x9", nullptr, [](const State& b, const State& a) { return a.geometry.size() != b.geometry.size(); }},
        {"snapshot", nullptr, [](const State& b, const State& a) { return a.snapshots == b.snapshots + 1; }},
        {"metadataWindow", nullptr, [](const State& b, const State& a) { return a.metadataShown != b.metadataShown; }},
        {"audioWindow", nullptr, [](const State& b, const State& a) { return a.audioShown != b.audioShown; }},
        {"help", nullptr, [](const State&, const State& a) { return a.helpShown; }},
    };
    // Every command of the menus but those of the File menu (the open panel, closing and
    // quitting end the test's window; the program's test quits through its key).
    std::size_t covered = 0;
    for (const auto& command : vistrel::PlayerMenus::commands())
        if (std::string(command.menu) != "File") ++covered;
    EXPECT_EQ(cases.size(), covered);

    for (const auto& command : cases) {
        SCOPED_TRACE(command.name);
        QAction* action = player_->menus()->action(command.name);
        ASSERT_TRUE(action);
        if (command.prepare) command.prepare(*this, *controller_);
        runUntil([] { return false; }, std::chrono::milliseconds(50));
        const State before = state();
        action->trigger();
        EXPECT_TRUE(runUntil([&] { return command.changed(before, state()); }, std::chrono::seconds(5)));
    }
}

}  // namespace
