#include "PlayerApplication.hpp"

#include <QApplication>
#include <QComboBox>
#include <QEvent>
#include <QMessageBox>
#include <QMetaObject>
#include <QPointer>
#include <QTimer>
#include <QWidget>

#include <chrono>
#include <cstdio>
#include <cstdlib>

#include "PlayerMenus.hpp"
#include "AVPQtAudioOutputUnit.hpp"
#include "controller/HDPPlayerWindowController.hpp"
#include "outside/Crossconst/OptionKeys.hpp"
#include "outside/foundation/Log.hpp"
#include "outside/foundation/MainQueue.hpp"
#include "window/TimeStampDisplayType.hpp"

namespace vistrel {

namespace fnd = outside::foundation;
using mediorb::HDPPlayerWindowController;
using mediorb::MetadataDictionary;
using mediorb::MetadataValue;

namespace {

// A player registered for a hand-off that never receives anything ends after this.
constexpr int kHandOffWaitMilliseconds = 60'000;
// How long quitting waits for a load in flight to end.
constexpr std::chrono::milliseconds kLoadEndWait{5'000};

// Until a player window shows, closing the open panel (the only window then) must not end
// the program: what was chosen is still loading. Once a player window shows, closing the
// last window ends it again.
class QuitOnceAPlayerWindowShows : public QObject {
public:
    QuitOnceAPlayerWindowShows(QApplication& app, QObject* parent) : QObject(parent), app_(app) {
        app_.setQuitOnLastWindowClosed(false);
    }
    bool eventFilter(QObject* watched, QEvent* event) override {
        if (event->type() == QEvent::Show && !app_.quitOnLastWindowClosed()) app_.setQuitOnLastWindowClosed(true);
        return QObject::eventFilter(watched, event);
    }

private:
    QApplication& app_;
};

}  // namespace

void installMainQueueDriver(QApplication& app) {
    auto& mainQueue = fnd::MainQueue::shared();
    mainQueue.adoptCurrentThread();
    QPointer<QApplication> appPointer(&app);
    mainQueue.setWakeUp([appPointer] {
        if (appPointer)
            QMetaObject::invokeMethod(appPointer.data(), [] { fnd::MainQueue::shared().drain(); }, Qt::QueuedConnection);
    });
    // Anything queued before the wake-up was set.
    QMetaObject::invokeMethod(&app, [] { fnd::MainQueue::shared().drain(); }, Qt::QueuedConnection);
}

PlayerApplication::Invocation PlayerApplication::parseArguments(const QStringList& arguments) {
    Invocation invocation;
    for (const QString& argument : arguments) {
        const std::filesystem::path path = argument.toStdString();
        std::error_code ec;
        if (std::filesystem::exists(path, ec)) {
            invocation.paths.push_back(std::filesystem::absolute(path, ec));
            continue;
        }
        if (arguments.size() == 1 && HDPPlayerWindowController::isAcceptablePlayerConnectionName(argument.toStdString())) {
            invocation.connectionName = argument.toStdString();
            continue;
        }
        invocation.error = "no such file or folder: " + argument.toStdString();
        return invocation;
    }
    return invocation;
}

MetadataDictionary PlayerApplication::playlistOfPaths(const std::vector<std::filesystem::path>& paths) {
    MetadataDictionary playlist;
    for (std::size_t i = 0; i < paths.size(); ++i) {
        MetadataDictionary entry;
        entry.emplace(mediorb::MetadataKey(outside::Crossconst::kAVMPlaybackFilePathKey), MetadataValue::text(paths[i].string()));
        playlist.emplace(mediorb::MetadataKey(std::to_string(i + 1)), MetadataValue::dictionary(std::move(entry)));
    }
    return playlist;
}

PlayerApplication::PlayerApplication(QApplication& app) : app_(app), owner_(new QObject) {
    installMainQueueDriver(app_);
    if (!mediorb::registerQtAudioOutputAsDefault())
        fnd::log::info("No audio output device: the player plays without sound");
    HDPPlayerWindowController::initializeClass();
    controller_ = HDPPlayerWindowController::playerWindowController();
    controller_->setApplicationTerminator([] { QCoreApplication::quit(); });
    controller_->setAlertPresenter([this](const std::string& message, const std::string& informativeText,
                                          const std::string& button) {
        QMetaObject::invokeMethod(owner_, [this, message, informativeText, button] {
            presentAlert(message, informativeText, button);
        }, Qt::QueuedConnection);
    });
    // The time display reads the source's timecode (its start timecode counted on frame by
    // frame), which is how pictures are named in an edit; the pop-up offers the others. A
    // file that asks for another display still gets it when it opens.
    if (QComboBox* display = controller_->popUpTimestamp())
        display->setCurrentIndex(int(mediorb::popUpIndexForTimeStampDisplayType(mediorb::TimeStampDisplayType::timecode)));
    installMenus();
}

PlayerApplication::~PlayerApplication() {
    delete owner_;
    if (controller_) controller_->killCommunication();
    fnd::MainQueue::shared().setWakeUp({});
}

void PlayerApplication::installMenus() {
    PlayerMenus::Hooks hooks;
    hooks.open = [this] { (void)openWithPanel(); };
    hooks.closeWindow = [this] { closeFrontWindow(); };
    hooks.quit = [] { QCoreApplication::quit(); };
    menus_ = new PlayerMenus(controller_, std::move(hooks), owner_);
    menus_->installInWindow(controller_->window());
    menus_->installInWindow(controller_->appleWindow());
    controller_->setHelpPageHtml(PlayerMenus::helpPageHtml());
}

bool PlayerApplication::aPlayerWindowIsOpen() const {
    const QWidget* window = controller_->activeWindow();
    return window && window->isVisible();
}

void PlayerApplication::presentAlert(const std::string& message, const std::string& informativeText,
                                     const std::string& button) {
    if (!aPlayerWindowIsOpen()) {
        std::fprintf(stderr, "vistrel-player: %s: %s\n", message.c_str(), informativeText.c_str());
        QCoreApplication::exit(1);
        return;
    }
    QMessageBox box(controller_->activeWindow());
    box.setText(QString::fromStdString(message));
    box.setInformativeText(QString::fromStdString(informativeText));
    box.addButton(QString::fromStdString(button), QMessageBox::AcceptRole);
    box.exec();
}

void PlayerApplication::closeFrontWindow() {
    if (QWidget* window = controller_->activeWindow(); window && window->isVisible()) window->close();
    else QCoreApplication::quit();
}

bool PlayerApplication::start(const Invocation& invocation) {
    if (!invocation.error.empty()) {
        std::fprintf(stderr, "vistrel-player: %s\n", invocation.error.c_str());
        return false;
    }
    if (invocation.connectionName) {
        const auto vended = controller_->vendDistributedMediaPlayerConnection(*invocation.connectionName);
        if (!vended.ok()) {
            std::fprintf(stderr, "vistrel-player: cannot register %s: %s\n", invocation.connectionName->c_str(),
                         vended.error().message().c_str());
            return false;
        }
        // Nothing came to play: the player that started this one has gone.
        QTimer::singleShot(kHandOffWaitMilliseconds, owner_, [this] {
            if (!controller_->activeWindow()) QCoreApplication::quit();
        });
        return true;
    }
    if (invocation.paths.empty()) {
        // Nothing named: the user picks, and nothing picked ends the program. What is
        // picked loads in the background and ends in its window, or in its failure's alert.
        auto* watcher = new QuitOnceAPlayerWindowShows(app_, owner_);
        for (QWidget* window : {controller_->window(), controller_->appleWindow()})
            if (window) window->installEventFilter(watcher);
        QTimer::singleShot(0, owner_, [this] {
            if (!openWithPanel() && !aPlayerWindowIsOpen()) QCoreApplication::quit();
        });
        return true;
    }
    if (invocation.paths.size() == 1) {
        openPath(invocation.paths.front());
        return true;
    }
    controller_->loadMultipleFilePlaybackWithDictionary(playlistOfPaths(invocation.paths), "1");
    return true;
}

int PlayerApplication::end(int status) {
    controller_->stopLoading();
    // The windows go at once, as a person who quits expects, while a load winds down: what
    // the main thread still had to do runs first (a report of a load it may open a window
    // for), then the windows are hidden and the window system told.
    QApplication::sync();
    for (QWidget* window : QApplication::topLevelWidgets()) window->hide();
    QApplication::sync();
    if (controller_->waitForLoadsToEnd(kLoadEndWait)) return status;
    std::fprintf(stderr, "vistrel-player: a file still loading did not answer within %lld s; ending without it\n",
                 static_cast<long long>(std::chrono::duration_cast<std::chrono::seconds>(kLoadEndWait).count()));
    std::fflush(nullptr);
    // The load's thread still runs: ending without destroying the objects it may use.
    std::_Exit(status);
}

bool PlayerApplication::openWithPanel() { return controller_->browseForVideoFile(); }

void PlayerApplication::openPath(const std::filesystem::path& path) { controller_->loadBrowsedMediaFileAtURL(path); }

}  // namespace vistrel
