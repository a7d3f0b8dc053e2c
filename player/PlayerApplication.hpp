#pragma once
// The player program's application object: the Qt application's main thread runs the
// foundation's main queue, the players' sound goes to the Qt audio output, and one player
// window controller shows what the command line or the File menu opens.
//
//   vistrel-player                 asks for a file or folder to open
//   vistrel-player PATH ...        opens the paths (more than one: a playlist in that order)
//   vistrel-player NAME            registers NAME for the playlist hand-off of another
//                                  player and waits for it to send what to play
//
// A single argument that names no file or folder and is a usable connection name is NAME.

#include <QObject>
#include <QStringList>

#include <filesystem>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "formats/base/MetadataValue.hpp"

class QApplication;

namespace mediorb {
class HDPPlayerWindowController;
}

namespace vistrel {

class PlayerMenus;

class PlayerApplication {
public:
    // What the command line asks for.
    struct Invocation {
        std::optional<std::string> connectionName;
        std::vector<std::filesystem::path> paths;
        std::string error;  // not empty: the arguments cannot be used
    };
    static Invocation parseArguments(const QStringList& arguments);
    // The playlist of paths in their order: keys "1", "2", ... and each entry's file path.
    static mediorb::MetadataDictionary playlistOfPaths(const std::vector<std::filesystem::path>& paths);

    // Call with the Qt application made, on its thread.
    explicit PlayerApplication(QApplication& app);
    ~PlayerApplication();
    PlayerApplication(const PlayerApplication&) = delete;
    PlayerApplication& operator=(const PlayerApplication&) = delete;

    // Opens what the invocation names (or the open panel without anything); false with a
    // message on standard error when nothing can be done.
    bool start(const Invocation& invocation);
    // After the event loop, with its status: what the program returns. A load still in
    // flight (files read and assets made on other threads) is stopped and waited for, up to
    // a limit, since what it uses goes as the program ends; one that does not end in time
    // (a file that never answers) ends the program at once, with nothing torn down under it.
    int end(int status);
    // File > Open: the window's open panel, which picks files or folders; whether one was
    // picked (it then loads in the background).
    bool openWithPanel();
    // Opens one file or folder in the window.
    void openPath(const std::filesystem::path& path);

    const std::shared_ptr<mediorb::HDPPlayerWindowController>& controller() const { return controller_; }
    PlayerMenus* menus() const { return menus_; }

private:
    void installMenus();
    void closeFrontWindow();
    // Alerts of the window; a load that fails while no player window is open ends the
    // program with the alert's words on standard error (there is nothing to go back to).
    void presentAlert(const std::string& message, const std::string& informativeText, const std::string& button);
    bool aPlayerWindowIsOpen() const;

    QApplication& app_;
    std::shared_ptr<mediorb::HDPPlayerWindowController> controller_;
    PlayerMenus* menus_ = nullptr;
    QObject* owner_ = nullptr;
};

// The Qt loop drains the foundation's main queue, and this thread becomes its main thread.
void installMainQueueDriver(QApplication& app);

}  // namespace vistrel
