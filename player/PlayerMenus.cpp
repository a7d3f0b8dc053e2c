#include "PlayerMenus.hpp"

#include <QAction>
#include <QLayout>
#include <QMenu>
#include <QMenuBar>
#include <QWidget>

#include <cstring>

#include "controller/HDPPlayerWindowController.hpp"
#include "playback/AVPCompositionPlayer.hpp"

namespace vistrel {

using mediorb::HDPPlayerWindowController;

namespace {

// The playing position as a fraction of the media (0 without an engine or a duration).
double positionFraction(const HDPPlayerWindowController& controller) {
    const auto composition = controller.compositionPlayer();
    const auto video = composition ? composition->videoPlayer() : nullptr;
    if (!video) return 0.0;
    const double duration = video->playbackDuration();
    return duration > 0.0 ? video->playbackLocation() / duration : 0.0;
}

// The controller's own menu items, which it already answers (aspect ratios, trim points).
QAction* controllerAction(const HDPPlayerWindowController& controller, const char* name) {
    if (std::strcmp(name, "menuDefaultAspectRatio") == 0) return controller.menuDefaultAspectRatio();
    if (std::strcmp(name, "menuItem16x9") == 0) return controller.menuItem16x9();
    if (std::strcmp(name, "menuItem4x3") == 0) return controller.menuItem4x3();
    if (std::strcmp(name, "menuItem5x4") == 0) return controller.menuItem5x4();
    if (std::strcmp(name, "menuItemShowInOutPoints") == 0) return controller.menuItemShowInOutPoints();
    return nullptr;
}

}  // namespace

const std::vector<PlayerCommand>& PlayerMenus::commands() {
    using C = HDPPlayerWindowController;
    static const std::vector<PlayerCommand> table = {
        {"File", "openFile", "Open...", QKeySequence::Open, nullptr},
        {"File", "closeWindow", "Close Window", QKeySequence::Close, nullptr},
        {"File", "quit", "Quit", QKeySequence::Quit, nullptr},
        {"Playback", "playPause", "Play/Pause", QKeySequence(Qt::Key_Space), [](C& c) { c.playPausePushed(); }},
        {"Playback", "stepForward", "Step Forward", QKeySequence(Qt::Key_Right), [](C& c) { c.stepForward(); }},
        {"Playback", "stepBack", "Step Back", QKeySequence(Qt::Key_Left), [](C& c) { c.stepBack(); }},
        {"Playback", "firstFrame", "First Frame", QKeySequence(Qt::Key_Home), [](C& c) { c.resetPlaybackToFirstFrame(); }},
        {"Playback", "lastFrame", "Last Frame", QKeySequence(Qt::Key_End), [](C& c) { c.resetPlaybackToLastFrame(); }},
        {"Playback", "loop", "Loop", QKeySequence(Qt::Key_L), [](C& c) { c.toggleLoopPlayback(); }},
        {"Playback", "setInPoint", "Set In Point", QKeySequence(Qt::Key_I),
         [](C& c) { c.updateInPointPercentage(positionFraction(c)); }},
        {"Playback", "setOutPoint", "Set Out Point", QKeySequence(Qt::Key_O),
         [](C& c) { c.updateOutPointPercentage(positionFraction(c)); }},
        {"Playback", "menuItemShowInOutPoints", "Show Trim Points", QKeySequence(Qt::Key_T), nullptr},
        {"Sound", "mute", "Mute", QKeySequence(Qt::Key_M), [](C& c) { c.muteAudio(); }},
        {"Sound", "volumeUp", "Volume Up", QKeySequence(Qt::Key_Up), [](C& c) { c.increaseAudioLevel(); }},
        {"Sound", "volumeDown", "Volume Down", QKeySequence(Qt::Key_Down), [](C& c) { c.decreaseAudioLevel(); }},
        {"View", "actualSize", "Actual Size", QKeySequence(Qt::CTRL | Qt::Key_1), [](C& c) { c.sizePlaybackWindowToActualSize(); }},
        {"View", "halfSize", "Half Size", QKeySequence(Qt::CTRL | Qt::Key_2), [](C& c) { c.sizePlaybackWindowToHalfSize(); }},
        {"View", "fitToScreen", "Fit to Screen", QKeySequence(Qt::CTRL | Qt::Key_3), [](C& c) { c.sizePlaybackWindowToFitScreen(); }},
        {"View", "menuDefaultAspectRatio", "Default Aspect Ratio", QKeySequence(Qt::CTRL | Qt::Key_0), nullptr},
        {"View", "menuItem16x9", "16:9", QKeySequence(), nullptr},
        {"View", "menuItem4x3", "4:3", QKeySequence(), nullptr},
        {"View", "menuItem5x4", "5:4", QKeySequence(), nullptr},
        {"View", "snapshot", "Take Snapshot", QKeySequence(Qt::Key_S), [](C& c) { c.takeSnapshotOfCurrentFrame(); }},
        {"Window", "metadataWindow", "Metadata", QKeySequence(Qt::CTRL | Qt::Key_I), [](C& c) { c.toggleMetadataWindowVisibility(); }},
        {"Window", "audioWindow", "Audio Tracks", QKeySequence(Qt::CTRL | Qt::SHIFT | Qt::Key_A),
         [](C& c) { c.toggleAudioWindowVisibility(); }},
        {"Help", "help", "Player Help", QKeySequence::HelpContents, [](C& c) { c.openTheHelpFile(); }},
    };
    return table;
}

PlayerMenus::PlayerMenus(std::shared_ptr<HDPPlayerWindowController> controller, Hooks hooks, QObject* parent)
    : QObject(parent), controller_(controller) {
    const std::weak_ptr<HDPPlayerWindowController> weak = controller;
    for (const auto& command : commands()) {
        QAction* action = controller ? controllerAction(*controller, command.name) : nullptr;
        if (!action) {
            action = new QAction(QString::fromUtf8(command.title), this);
            action->setObjectName(QString::fromUtf8(command.name));
            std::function<void()> run;
            if (std::strcmp(command.name, "openFile") == 0) run = hooks.open;
            else if (std::strcmp(command.name, "closeWindow") == 0) run = hooks.closeWindow;
            else if (std::strcmp(command.name, "quit") == 0) run = hooks.quit;
            else if (command.run) {
                run = [weak, call = command.run] {
                    if (const auto c = weak.lock()) call(*c);
                };
            }
            if (run) QObject::connect(action, &QAction::triggered, this, [run] { run(); });
        }
        // The keys work in whichever of the controller's windows is in front.
        action->setShortcut(command.shortcut);
        action->setShortcutContext(Qt::WindowShortcut);
        actions_.push_back(action);
    }
}

QString PlayerMenus::helpPageHtml() {
    QString html = QStringLiteral("<h2>Vistrel Player</h2><p>Open a movie, an image sequence folder or a camera clip "
                                  "with File &gt; Open, or name it on the command line. The time display at the foot "
                                  "of the window names the frame on screen; its pop-up chooses how.</p>");
    const char* menuName = nullptr;
    for (const auto& command : commands()) {
        if (!menuName || std::strcmp(menuName, command.menu) != 0) {
            if (menuName) html += QStringLiteral("</table>");
            menuName = command.menu;
            html += QStringLiteral("<h3>%1</h3><table cellpadding=\"3\">").arg(QString::fromUtf8(menuName).toHtmlEscaped());
        }
        html += QStringLiteral("<tr><td>%1</td><td><b>%2</b></td></tr>")
                    .arg(QString::fromUtf8(command.title).toHtmlEscaped(),
                         command.shortcut.toString(QKeySequence::NativeText).toHtmlEscaped());
    }
    if (menuName) html += QStringLiteral("</table>");
    return html;
}

QAction* PlayerMenus::action(const char* name) const {
    for (QAction* a : actions_)
        if (a && a->objectName() == QString::fromUtf8(name)) return a;
    return nullptr;
}

QMenuBar* PlayerMenus::installInWindow(QWidget* window) {
    if (!window) return nullptr;
    auto* bar = new QMenuBar(window);
    bar->setObjectName(QStringLiteral("playerMenuBar"));
    QMenu* menu = nullptr;
    const char* menuName = nullptr;
    const auto& table = commands();
    for (std::size_t i = 0; i < table.size(); ++i) {
        if (!menuName || std::strcmp(menuName, table[i].menu) != 0) {
            menuName = table[i].menu;
            menu = bar->addMenu(QString::fromUtf8(menuName));
        }
        if (actions_[i]) menu->addAction(actions_[i]);
    }
    // Shortcuts of a window are those of the actions its widgets carry.
    for (QAction* a : actions_)
        if (a) window->addAction(a);
    if (window->layout()) window->layout()->setMenuBar(bar);
    return bar;
}

}  // namespace vistrel
