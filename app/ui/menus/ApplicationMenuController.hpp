#pragma once
// The application's menu commands and window chrome: the menu bar, the
// history button and popover, the preferences window at the current tab's
// page, the about window, the log folder, the update check, help and the
// web pages (addresses from settings, opened by the desktop's URL handler),
// and the divider limits of the main window's split views.

#include <QObject>
#include <QPointer>
#include <QString>
#include <QStringList>
#include <QToolButton>
#include <QUrl>
#include <QWidget>

#include <atomic>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "history/CachedActivitiesManager.hpp"
#include "history/CachedActivitiesViewController.hpp"
#include "preferences/SumwisePreferencesWindowController.hpp"
#include "preferences/ApplicationMenuCommands.hpp"
#include "outside/foundation/UserDefaults.hpp"

class QAction;
class QMenuBar;
class QSplitter;
class QToolButton;
class QWidget;

namespace sumwise::ui {

class CachedActivitiesViewController;
class HistoryPopover;
class QtApplicationServices;
class SumwisePreferencesWindowController;

// Opens files, folders and web pages on the desktop; tests replace it.
class DesktopUrlHandler {
public:
    virtual ~DesktopUrlHandler() = default;
    virtual bool openUrl(const QUrl& url) = 0;
};
// QDesktopServices.
std::shared_ptr<DesktopUrlHandler> systemDesktopUrlHandler();

class ApplicationMenuController : public QObject {
    Q_OBJECT
public:
    ApplicationMenuController(QtApplicationServices& services, CachedActivitiesManager& history,
                              outside::foundation::UserDefaults& defaults = outside::foundation::UserDefaults::standard());
    ~ApplicationMenuController() override;

    // Hooks for tests; empty alert: a real message box.
    std::shared_ptr<DesktopUrlHandler> urlHandler;
    std::function<void(const QString& message, const QString& informative)> alert;
    // Where help and acknowledgement files are looked for, in order.
    QStringList resourceFolders;

    SumwisePreferencesWindowController* preferencesWindowController() const { return preferences_; }
    CachedActivitiesViewController* cachedActivitiesController() const { return history_; }
    HistoryPopover* historyPopover() const { return popover_; }
    QToolButton* historyButton() const { return historyButton_; }
    QMenuBar* menuBar() const;
    QWidget* aboutWindow() const { return about_; }
    // Every menu command by its object name.
    QAction* action(const QString& name) const;

    // The updater's questions.
    std::optional<std::string> feedURLString() const;
    std::vector<std::map<std::string, std::string>> feedParameters() const { return {}; }
    // The folder of the rolling log files.
    static QString logFolder();
    // Alerts for a document or page found but opened by no program.
    static const char* const kHelpNotOpenedMessage;
    static const char* const kAcknowledgementsNotOpenedMessage;
    static const char* const kPageNotOpenedMessage;

public slots:
    void openPreferences();
    void openCustomAbout();
    void openDiagnosticLogLocation();
    void openHistoryClicked(QObject* sender);
    void checkForUpdates();
    void openHelp();
    void openFAQ();
    void openFeedback();
    void openFFmpegAcknowledgements();

private:
    void buildMenus();
    void applySplitLimits();
    void showAlert(const QString& message, const QString& informative);
    std::optional<QString> findResource(const QString& name) const;
    void openWebPage(const char* key, const char* notFoundMessage, const std::string& notFoundInformative);
    void openDocument(const QString& file, const QString& notOpenedMessage);

    QtApplicationServices& services_;
    outside::foundation::UserDefaults& defaults_;
    QPointer<SumwisePreferencesWindowController> preferences_;
    QPointer<HistoryPopover> popover_;
    QPointer<CachedActivitiesViewController> history_;
    QPointer<QToolButton> historyButton_;
    QPointer<QWidget> about_;
    std::map<QString, QPointer<QAction>> actions_;
    // The update check in progress, if any. Declared last: on destruction it
    // is asked to stop and joined before anything it might touch goes away.
    std::shared_ptr<std::atomic<bool>> updateCheckRunning_ = std::make_shared<std::atomic<bool>>(false);
    std::jthread updateCheck_;
};

// Builds the menus and chrome of the running application (owned by services).
ApplicationMenuController* installApplicationMenus(QtApplicationServices& services);

}  // namespace sumwise::ui
