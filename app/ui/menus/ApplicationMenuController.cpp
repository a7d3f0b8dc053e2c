#include "menus/ApplicationMenuController.hpp"

#include "history/ActivityStatistics.hpp"

#include <QApplication>
#include <QBoxLayout>
#include <QDesktopServices>
#include <QDialog>
#include <QDir>
#include <QFileInfo>
#include <QLabel>
#include <QMainWindow>
#include <QMenu>
#include <QMenuBar>
#include <QMessageBox>
#include <QPointer>
#include <QPushButton>
#include <QRegularExpression>
#include <QSplitter>
#include <QStackedWidget>
#include <QSysInfo>
#include <QToolButton>
#include <QVBoxLayout>

#include <thread>

#include "dialogs/AlertBox.hpp"
#include "MainWindow.hpp"
#include "QtApplicationServices.hpp"
#include "SumwiseImages.hpp"
#include "history/CachedActivitiesViewController.hpp"
#include "preferences/SumwisePreferencesWindowController.hpp"
#include "preferences/UpdateCheck.hpp"
#include "outside/foundation/MainQueue.hpp"
#include "outside/foundation/Paths.hpp"

namespace sumwise::ui {

namespace pf = preferences;

namespace {

class QtDesktopUrlHandler : public DesktopUrlHandler {
public:
    bool openUrl(const QUrl& url) override { return QDesktopServices::openUrl(url); }
};

pf::MainSplitView whichSplit(const MainWindow& window, const QSplitter* split) {
    if (split == window.drivesSplitView()) return pf::MainSplitView::drives;
    if (split == window.taskProgressSplitView()) return pf::MainSplitView::taskProgress;
    return pf::MainSplitView::other;
}

pf::OperatingSystemVersion operatingSystemVersion() {
    pf::OperatingSystemVersion version;
    const QStringList parts = QSysInfo::productVersion().split(QRegularExpression("[^0-9]+"), Qt::SkipEmptyParts);
    if (parts.size() > 0) version.major = parts[0].toInt();
    if (parts.size() > 1) version.minor = parts[1].toInt();
    if (parts.size() > 2) version.patch = parts[2].toInt();
    return version;
}

}  // namespace

std::shared_ptr<DesktopUrlHandler> systemDesktopUrlHandler() { return std::make_shared<QtDesktopUrlHandler>(); }

ApplicationMenuController::ApplicationMenuController(QtApplicationServices& services, CachedActivitiesManager& history,
                                                     outside::foundation::UserDefaults& defaults)
    : QObject(&services), services_(services), defaults_(defaults) {
    urlHandler = systemDesktopUrlHandler();
    const QString appDir = QCoreApplication::applicationDirPath();
    resourceFolders = {appDir + "/../share/sumwise", appDir + "/resources", appDir};

    MainWindow* window = services.window();
    preferences_ = new SumwisePreferencesWindowController(defaults, window);
    popover_ = new HistoryPopover(window);
    history_ = new CachedActivitiesViewController(history);
    popover_->setContentViewController(history_);
    // Reopened entries go to the application delegate on its own queue, one
    // block each, in order.
    std::weak_ptr<shell::AppDelegate> weakDelegate = services.appDelegate();
    history_->registerActivity = [weakDelegate](const std::shared_ptr<SumwiseActivity>& activity, bool showInTab) {
        auto delegate = weakDelegate.lock();
        if (!delegate) return;
        delegate->activityQueue().async([weakDelegate, activity, showInTab] {
            if (auto d = weakDelegate.lock()) d->registerActivity(activity, showInTab);
        });
    };

    // The history button sits at the end of the tab buttons.
    if (auto* bar = window->findChild<QWidget*>("tabButtonBar")) {
        historyButton_ = new QToolButton(bar);
        historyButton_->setObjectName("historyButton");
        historyButton_->setText("History");
        historyButton_->setToolTip("History");
        historyButton_->setToolButtonStyle(Qt::ToolButtonTextUnderIcon);
        historyButton_->setIconSize(QSize(36, 36));
        historyButton_->setAutoRaise(true);
        historyButton_->setIcon(sumwiseIcon(QStringLiteral("History gray-1")));
        if (auto* layout = qobject_cast<QBoxLayout*>(bar->layout())) layout->addWidget(historyButton_);
        connect(historyButton_, &QToolButton::clicked, this, [this] { openHistoryClicked(historyButton_); });
    }
    buildMenus();
    applySplitLimits();
}

ApplicationMenuController::~ApplicationMenuController() = default;

QMenuBar* ApplicationMenuController::menuBar() const { return services_.window()->menuBar(); }

QAction* ApplicationMenuController::action(const QString& name) const {
    auto it = actions_.find(name);
    return it == actions_.end() ? nullptr : it->second.data();
}

void ApplicationMenuController::buildMenus() {
    QMenuBar* bar = menuBar();
    auto add = [this](QMenu* menu, const QString& name, const QString& title, auto slot,
                      QKeySequence shortcut = QKeySequence()) {
        QAction* item = menu->addAction(title);
        item->setObjectName(name);
        if (!shortcut.isEmpty()) item->setShortcut(shortcut);
        connect(item, &QAction::triggered, this, slot);
        actions_[name] = item;
        return item;
    };
    QMenu* app = bar->addMenu("Sumwise");
    add(app, "openCustomAbout", "About Sumwise", &ApplicationMenuController::openCustomAbout);
    add(app, "checkForUpdates", "Check for Updates...", &ApplicationMenuController::checkForUpdates);
    app->addSeparator();
    add(app, "openPreferences", "Preferences...", &ApplicationMenuController::openPreferences,
        QKeySequence::Preferences);
    app->addSeparator();
    QAction* quit = app->addAction("Quit Sumwise");
    quit->setObjectName("quit");
    quit->setShortcut(QKeySequence::Quit);
    connect(quit, &QAction::triggered, services_.window(), &QWidget::close);
    actions_["quit"] = quit;

    QMenu* windowMenu = bar->addMenu("Window");
    QAction* historyItem = windowMenu->addAction("History");
    historyItem->setObjectName("openHistoryClicked");
    actions_["openHistoryClicked"] = historyItem;
    connect(historyItem, &QAction::triggered, this, [this] {
        openHistoryClicked(historyButton_ ? static_cast<QObject*>(historyButton_.data())
                                          : static_cast<QObject*>(services_.window()->tabView()));
    });
    historyItem->setShortcut(QKeySequence(Qt::CTRL | Qt::Key_Y));

    QMenu* help = bar->addMenu("Help");
    add(help, "openHelp", "Sumwise Help", &ApplicationMenuController::openHelp, QKeySequence::HelpContents);
    add(help, "openFAQ", "FAQ", &ApplicationMenuController::openFAQ);
    add(help, "openFeedback", "Send Feedback", &ApplicationMenuController::openFeedback);
    help->addSeparator();
    add(help, "openDiagnosticLogLocation", "Show Log Folder", &ApplicationMenuController::openDiagnosticLogLocation);
    add(help, "openFFmpegAcknowledgements", "FFmpeg/LAME Acknowledgements",
        &ApplicationMenuController::openFFmpegAcknowledgements);
}

void ApplicationMenuController::applySplitLimits() {
    MainWindow* window = services_.window();
    // The limits of each first divider, as widths of the pane they bound.
    const auto drivesMin = pf::splitViewConstrainMinCoordinate(pf::MainSplitView::drives, 0, 0, 0);
    const auto drivesMax = pf::splitViewConstrainMaxCoordinate(pf::MainSplitView::drives, 0, 0, 0);
    window->drivesView()->setMinimumWidth(static_cast<int>(drivesMin));
    window->drivesView()->setMaximumWidth(static_cast<int>(drivesMax));
    // taskProgress: the divider stays between width-300 and width-200, so the
    // progress pane after it is 200 to 300 wide.
    const double width = 1000;
    const auto progressMax = width - pf::splitViewConstrainMinCoordinate(pf::MainSplitView::taskProgress, 0, 0, width);
    const auto progressMin = width - pf::splitViewConstrainMaxCoordinate(pf::MainSplitView::taskProgress, 0, 0, width);
    window->progressViewContainer()->setMinimumWidth(static_cast<int>(progressMin));
    window->progressViewContainer()->setMaximumWidth(static_cast<int>(progressMax));
    (void)whichSplit;
}

void ApplicationMenuController::showAlert(const QString& message, const QString& informative) {
    if (alert) {
        alert(message, informative);
        return;
    }
    runAlertBox(QMessageBox::Warning, message, informative, services_.window());
}

void ApplicationMenuController::openPreferences() {
    if (!preferences_) return;
    if (auto page = pf::preferencesPageForTab(services_.selectedTab())) {
        switch (*page) {
            case pf::PreferencesTab::report: preferences_->loadReportPreferences(); break;
            case pf::PreferencesTab::compare: preferences_->loadComparePreferences(); break;
            case pf::PreferencesTab::verify: preferences_->loadVerifyPreferences(); break;
            case pf::PreferencesTab::notifications: preferences_->loadNotificationPreferences(); break;
        }
    }
    preferences_->showWindow(services_.window());
}

void ApplicationMenuController::openCustomAbout() {
    MainWindow* window = services_.window();
    if (window == nullptr) return;
    if (!about_) {
        auto* about = new QDialog(window);
        about->setObjectName("aboutWindow");
        about->setWindowTitle("About Sumwise");
        auto* layout = new QVBoxLayout(about);
        auto* icon = new QLabel(about);
        icon->setPixmap(sumwisePixmap(QStringLiteral("Sumwise"), QSize(96, 96)));
        icon->setAlignment(Qt::AlignCenter);
        auto* name = new QLabel("<b>Sumwise</b>", about);
        name->setAlignment(Qt::AlignCenter);
        const QString version = QString::fromLatin1(kSumwiseVersion);
        auto* text = new QLabel("Version " + version + "\nProves copies of files intact.",
                                about);
        text->setAlignment(Qt::AlignCenter);
        auto* ok = new QPushButton("OK", about);
        connect(ok, &QPushButton::clicked, about, &QDialog::accept);
        layout->addWidget(icon);
        layout->addWidget(name);
        layout->addWidget(text);
        layout->addWidget(ok, 0, Qt::AlignCenter);
        about_ = about;
    }
    about_->show();
    about_->raise();
}

QString ApplicationMenuController::logFolder() {
    const auto folder = outside::foundation::applicationSupportDirectory() / "QuillonWorks" / "Sumwise" / "Logs";
    return QString::fromStdString(folder.string());
}

void ApplicationMenuController::openDiagnosticLogLocation() {
    const QString folder = logFolder();
    // No log written yet: the folder is made, so there is something to show.
    if (!QDir().mkpath(folder)) {
        showAlert("The log folder could not be shown",
                  QString::fromStdString(pf::logFolderNotShownInformative(folder.toStdString(), false)));
        return;
    }
    if (!urlHandler || !urlHandler->openUrl(QUrl::fromLocalFile(folder)))
        showAlert("The log folder could not be shown",
                  QString::fromStdString(pf::logFolderNotShownInformative(folder.toStdString(), true)));
}

void ApplicationMenuController::openHistoryClicked(QObject* sender) {
    auto* view = qobject_cast<QWidget*>(sender);
    if (view == nullptr) return;
    if (popover_) {
        popover_->setContentViewController(history_);
        popover_->show(view);
    }
    const auto type = pf::historyTypeForTab(services_.selectedTab());
    if (!type || !history_) return;
    history_->setLoadedActivityType(*type);
    history_->loadCachedDetails(*type);
}

namespace {
const QString kCheckForUpdatesTitle = QStringLiteral("Check for Updates");
}  // namespace

const char* const ApplicationMenuController::kHelpNotOpenedMessage = "The help file could not be opened";
const char* const ApplicationMenuController::kAcknowledgementsNotOpenedMessage =
    "The acknowledgements file could not be opened";
const char* const ApplicationMenuController::kPageNotOpenedMessage = "The page could not be opened";

std::optional<std::string> ApplicationMenuController::feedURLString() const {
    return pf::feedURLString(defaults_.stringForKey(pf::kUpdateFeedAddressKey), std::string(kSumwiseVersion),
                             operatingSystemVersion());
}

void ApplicationMenuController::checkForUpdates() {
    if (!services_.hasUpdater()) return;
    const auto feed = feedURLString();
    if (!feed) {
        // Nothing to fetch: the answer is known at once.
        pf::CurlUpdateFeedReader unused;
        const auto result = pf::checkForUpdates(std::nullopt, kSumwiseVersion, unused);
        showAlert(kCheckForUpdatesTitle, QString::fromStdString(result.message));
        return;
    }
    // Reading the feed may take seconds: it runs off the main thread and the
    // answer comes back to it. A second request while one runs waits for that
    // one's answer.
    if (updateCheckRunning_->load()) return;
    if (updateCheck_.joinable()) updateCheck_.join();  // finished: its answer was queued
    updateCheckRunning_->store(true);
    QPointer<ApplicationMenuController> self(this);
    updateCheck_ = std::jthread([self, feed, running = updateCheckRunning_](std::stop_token stop) {
        pf::CurlUpdateFeedReader reader;
        reader.setStopToken(stop);
        const auto result = pf::checkForUpdates(feed, kSumwiseVersion, reader);
        running->store(false);
        if (stop.stop_requested()) return;
        outside::foundation::MainQueue::shared().async([self, message = result.message] {
            if (self) self->showAlert(kCheckForUpdatesTitle, QString::fromStdString(message));
        });
    });
}

std::optional<QString> ApplicationMenuController::findResource(const QString& name) const {
    for (const QString& folder : resourceFolders) {
        const QFileInfo file(folder + "/" + name);
        if (file.isFile()) return file.absoluteFilePath();
    }
    return std::nullopt;
}

void ApplicationMenuController::openDocument(const QString& file, const QString& notOpenedMessage) {
    // A desktop without a program for the file (no xdg-open, no browser)
    // opens nothing: the person is told where the file is.
    if (urlHandler && urlHandler->openUrl(QUrl::fromLocalFile(file))) return;
    showAlert(notOpenedMessage, "No program could open the file '" + file + "'.  Open it in a web browser to read it.");
}

void ApplicationMenuController::openHelp() {
    if (auto file = findResource(pf::kHelpResourceName)) {
        openDocument(*file, kHelpNotOpenedMessage);
        return;
    }
    showAlert(pf::kHelpNotFoundMessage, pf::kHelpNotFoundInformative);
}

void ApplicationMenuController::openWebPage(const char* key, const char* notFoundMessage,
                                            const std::string& notFoundInformative) {
    if (auto address = pf::webPageAddress(defaults_.stringForKey(key))) {
        const QUrl url(QString::fromStdString(*address), QUrl::StrictMode);
        if (url.isValid() && !url.host().isEmpty()) {
            if (!urlHandler || !urlHandler->openUrl(url))
                showAlert(kPageNotOpenedMessage,
                          "No web browser could open the page '" + url.toString() + "'.  Copy the address into a web browser.");
            return;
        }
    }
    showAlert(notFoundMessage, QString::fromStdString(notFoundInformative));
}

void ApplicationMenuController::openFAQ() {
    openWebPage(pf::kFAQPageAddressKey, pf::kFAQNotFoundMessage,
                pf::faqNotFoundInformative(pf::settingText(defaults_, pf::kSupportEmailAddressKey)));
}

void ApplicationMenuController::openFeedback() {
    openWebPage(pf::kFeedbackPageAddressKey, pf::kFeedbackNotFoundMessage,
                pf::feedbackNotFoundInformative(pf::settingText(defaults_, pf::kSupportEmailAddressKey)));
}

void ApplicationMenuController::openFFmpegAcknowledgements() {
    if (auto file = findResource(pf::kAcknowledgementsResourceName)) {
        openDocument(*file, kAcknowledgementsNotOpenedMessage);
        return;
    }
    showAlert(pf::kAcknowledgementsNotFoundMessage,
              QString::fromStdString(pf::acknowledgementsNotFoundInformative(
                  pf::settingText(defaults_, pf::kSourceArchiveAddressKey))));
}

ApplicationMenuController* installApplicationMenus(QtApplicationServices& services) {
    return new ApplicationMenuController(services, CachedActivitiesManager::shared());
}

}  // namespace sumwise::ui
