#pragma once
// The player program's menu bar: the player window's commands with their usual shortcuts.
// Each window of the controller (the frame window and the platform player's window) gets a
// menu bar of its own; both show the same actions, so a command and its shortcut work in
// whichever window is in front.

#include <QKeySequence>
#include <QObject>
#include <QString>

#include <functional>
#include <memory>
#include <vector>

class QAction;
class QMenuBar;
class QWidget;

namespace mediorb {
class HDPPlayerWindowController;
}

namespace vistrel {

// One command of the menus: where it sits, what it says, its key and what it does.
struct PlayerCommand {
    const char* menu;   // "File", "Playback", "Sound", "View", "Window", "Help"
    const char* name;   // the action's object name
    const char* title;  // the menu item's text
    QKeySequence shortcut;
    std::function<void(mediorb::HDPPlayerWindowController&)> run;  // null: the controller's own action
};

class PlayerMenus : public QObject {
public:
    // The help window's page: every command of the menus with its key.
    static QString helpPageHtml();

    // What File > Open and File > Close do (the application's, not the controller's).
    struct Hooks {
        std::function<void()> open;
        std::function<void()> closeWindow;
        std::function<void()> quit;
    };

    PlayerMenus(std::shared_ptr<mediorb::HDPPlayerWindowController> controller, Hooks hooks, QObject* parent = nullptr);

    // The commands in menu order.
    static const std::vector<PlayerCommand>& commands();
    // The action of a command by its name (null for an unknown name).
    QAction* action(const char* name) const;
    std::vector<QAction*> actions() const { return actions_; }
    // Gives the window a menu bar with every command (its layout takes it at the top).
    QMenuBar* installInWindow(QWidget* window);

private:
    std::weak_ptr<mediorb::HDPPlayerWindowController> controller_;
    std::vector<QAction*> actions_;
};

}  // namespace vistrel
