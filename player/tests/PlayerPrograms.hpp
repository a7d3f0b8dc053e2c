#pragma once
// Starting the player program as a person would, on the test's display, and finding and
// reading its window: the program in a home of its own (settings, data, cache and runtime
// folders), its top-level window found by title with xdotool, keys sent through the
// window's focus, and what the screen shows in the window read back from the X server.

#include <QGuiApplication>
#include <QImage>
#include <QPixmap>
#include <QProcess>
#include <QProcessEnvironment>
#include <QScreen>
#include <QString>
#include <QStringList>
#include <QThread>

#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <optional>
#include <string>

namespace vistrel::programtests {

// Runs a helper program to its end; its standard output (empty when it did not end in time).
inline std::string runTool(const QString& program, const QStringList& arguments, int timeoutMs = 30'000) {
    QProcess process;
    process.start(program, arguments);
    if (!process.waitForFinished(timeoutMs)) {
        process.kill();
        process.waitForFinished();
        return {};
    }
    return process.readAllStandardOutput().toStdString();
}

struct WindowGeometry {
    std::string id;
    int x = 0, y = 0, width = 0, height = 0;
};

// The first visible top-level window whose title holds the text.
inline std::optional<WindowGeometry> findWindow(const std::string& title) {
    const std::string found = runTool("xdotool", {"search", "--onlyvisible", "--name", QString::fromStdString(title)});
    if (found.empty()) return std::nullopt;
    WindowGeometry geometry;
    geometry.id = found.substr(0, found.find('\n'));
    const std::string shell = runTool("xdotool", {"getwindowgeometry", "--shell", QString::fromStdString(geometry.id)});
    auto value = [&](const std::string& key) {
        const auto at = shell.find(key + "=");
        return at == std::string::npos ? -1 : std::atoi(shell.c_str() + at + key.size() + 1);
    };
    geometry.x = value("X");
    geometry.y = value("Y");
    geometry.width = value("WIDTH");
    geometry.height = value("HEIGHT");
    if (geometry.width <= 0 || geometry.height <= 0) return std::nullopt;
    return geometry;
}

// Waits for a window whose title holds the text.
inline std::optional<WindowGeometry> waitForWindow(const std::string& title, std::chrono::seconds limit) {
    const auto deadline = std::chrono::steady_clock::now() + limit;
    while (std::chrono::steady_clock::now() < deadline) {
        if (auto window = findWindow(title)) return window;
        QThread::msleep(100);
    }
    return std::nullopt;
}

// What the screen shows in the window, as packed RGB.
inline QImage grabWindow(const WindowGeometry& window) {
    QScreen* screen = QGuiApplication::primaryScreen();
    if (!screen) return {};
    return screen->grabWindow(0, window.x, window.y, window.width, window.height)
        .toImage()
        .convertToFormat(QImage::Format_RGB888);
}

// A key pressed as a person presses it, into the window that has the focus.
inline void pressKey(const WindowGeometry& window, const char* key) {
    runTool("xdotool", {"windowfocus", "--sync", QString::fromStdString(window.id), "key", key});
}

// The player program, started with the arguments in a home of its own; killed if it still
// runs at the end.
class PlayerProgram {
public:
    // sessionBus: the D-Bus session the program joins (the machine's own when empty);
    // keepErrors: its standard error is kept for errors() instead of passed on.
    PlayerProgram(const std::filesystem::path& home, const QStringList& arguments, const QString& sessionBus = {},
                  bool keepErrors = false) {
        auto environment = QProcessEnvironment::systemEnvironment();
        if (!sessionBus.isEmpty()) environment.insert("DBUS_SESSION_BUS_ADDRESS", sessionBus);
        environment.insert("XDG_CONFIG_HOME", QString::fromStdString((home / "config").string()));
        environment.insert("XDG_DATA_HOME", QString::fromStdString((home / "data").string()));
        environment.insert("XDG_CACHE_HOME", QString::fromStdString((home / "cache").string()));
        std::filesystem::create_directories(home / "runtime");
        std::filesystem::permissions(home / "runtime", std::filesystem::perms::owner_all);
        environment.insert("XDG_RUNTIME_DIR", QString::fromStdString((home / "runtime").string()));
        process_.setProcessEnvironment(environment);
        process_.setProcessChannelMode(keepErrors ? QProcess::SeparateChannels : QProcess::ForwardedErrorChannel);
        process_.start(VISTREL_PLAYER_PROGRAM, arguments);
        process_.waitForStarted(10'000);
    }
    ~PlayerProgram() {
        if (process_.state() == QProcess::NotRunning) return;
        process_.kill();
        process_.waitForFinished(10'000);
    }
    PlayerProgram(const PlayerProgram&) = delete;
    PlayerProgram& operator=(const PlayerProgram&) = delete;

    bool running() const { return process_.state() == QProcess::Running; }
    qint64 pid() const { return process_.processId(); }
    std::string errors() { return process_.readAllStandardError().toStdString(); }
    // Whether it ended by itself within the time (however it ended).
    bool endedWithin(int milliseconds) { return process_.waitForFinished(milliseconds); }
    int exitCode() const { return process_.exitCode(); }
    // Whether it ended by itself within the time (or had ended already), and well.
    bool endsWithin(int milliseconds) {
        const bool ended = process_.state() == QProcess::NotRunning || process_.waitForFinished(milliseconds);
        return ended && process_.exitStatus() == QProcess::NormalExit && process_.exitCode() == 0;
    }
    // Ends it as a person would (the Quit shortcut); whether it ended in time, and well.
    bool quit(const WindowGeometry& window) {
        pressKey(window, "ctrl+q");
        return process_.waitForFinished(15'000) && process_.exitStatus() == QProcess::NormalExit && process_.exitCode() == 0;
    }

private:
    QProcess process_;
};

}  // namespace vistrel::programtests
