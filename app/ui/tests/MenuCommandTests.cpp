// The application menu: preferences at the tab's page, the history popover
// with the tab's type, the web pages through the replaced URL handler, the
// missing-file alerts, the log folder, and the split-view limits.

#include <gtest/gtest.h>

#include <cstdlib>

#include <QAction>
#include <QCoreApplication>
#include <QFile>
#include <QFileInfo>
#include <QLabel>
#include <QMenuBar>
#include <QSplitter>
#include <QToolButton>

#include "MainWindow.hpp"
#include "QtApplicationServices.hpp"
#include "WidgetTestSupport.hpp"
#include "history/ActivityStatistics.hpp"
#include "history/CachedActivitiesViewController.hpp"
#include "menus/ApplicationMenuController.hpp"
#include "preferences/SumwisePreferencesWindowController.hpp"
#include "outside/foundation/MainQueue.hpp"
#include "outside/foundation/UserDefaults.hpp"

namespace sumwise::ui {
namespace {

namespace fnd = outside::foundation;
namespace pf = preferences;
using testing::waitFor;

struct RecordingUrlHandler : DesktopUrlHandler {
    bool openUrl(const QUrl& url) override {
        opened.push_back(url);
        return opens;
    }
    std::vector<QUrl> opened;
    bool opens = true;
};

namespace fs = std::filesystem;

class MenuCommandTest : public ::testing::Test {
protected:
    void SetUp() override {
        testing::resetSettings();
        CachedActivitiesManager::Options options;
        options.notificationCenter = &center_;
        options.mainQueue = &fnd::MainQueue::shared();
        options.statisticsHandOff = [](std::shared_ptr<SumwiseActivity>) {};
        manager_ = std::make_unique<CachedActivitiesManager>(std::move(options));
        services_ = std::make_unique<QtApplicationServices>();
        services_->window()->show();
        services_->appDelegate()->applicationDidFinishLaunching();
        menus_ = new ApplicationMenuController(*services_, *manager_);
        menus_->urlHandler = urls_;
        menus_->resourceFolders = {QString::fromStdString(testing::makeTempDir().string())};
        menus_->alert = [this](const QString& m, const QString& i) { alerts_.emplace_back(m, i); };
        testing::settleEvents();
    }
    void TearDown() override {
        testing::settleEvents();
        services_.reset();
        manager_.reset();
        testing::settleEvents();
    }

    fnd::NotificationCenter center_;
    std::unique_ptr<CachedActivitiesManager> manager_;
    std::unique_ptr<QtApplicationServices> services_;
    ApplicationMenuController* menus_ = nullptr;
    std::shared_ptr<RecordingUrlHandler> urls_ = std::make_shared<RecordingUrlHandler>();
    std::vector<std::pair<QString, QString>> alerts_;
};

TEST_F(MenuCommandTest, PreferencesOpenAtTheTabsPage) {
    auto* prefs = menus_->preferencesWindowController();
    struct Case {
        SumwiseTab tab;
        pf::PreferencesTab page;
    };
    // Search and checksum keep the page shown last (verify, then verify again).
    const Case cases[] = {{SumwiseTab::reports, pf::PreferencesTab::report},
                          {SumwiseTab::compare, pf::PreferencesTab::compare},
                          {SumwiseTab::verify, pf::PreferencesTab::verify},
                          {SumwiseTab::search, pf::PreferencesTab::verify},
                          {SumwiseTab::checksum, pf::PreferencesTab::verify}};
    for (const auto& c : cases) {
        services_->appDelegate()->selectTab(c.tab);
        menus_->action("openPreferences")->trigger();
        testing::settleEvents();
        EXPECT_TRUE(prefs->isVisible());
        EXPECT_EQ(prefs->selectedTab(), c.page);
    }
}

TEST_F(MenuCommandTest, HistoryPopoverLoadsTheTabsType) {
    services_->appDelegate()->selectTab(SumwiseTab::checksum);
    auto* history = menus_->cachedActivitiesController();
    const int before = history->displayCount();
    menus_->historyButton()->click();
    ASSERT_TRUE(waitFor([&] { return history->displayCount() > before; }));
    EXPECT_TRUE(menus_->historyPopover()->isVisible());
    EXPECT_EQ(history->loadedActivityType(), ActivityType::checksum);
    EXPECT_EQ(history->labelNoCachedDetails()->text(), "No Saved Checksum Details");
    // A sender that is no view does nothing.
    menus_->historyPopover()->hide();
    QObject notAView;
    menus_->openHistoryClicked(&notAView);
    EXPECT_FALSE(menus_->historyPopover()->isVisible());
}

TEST_F(MenuCommandTest, WebPagesComeFromSettingsAndBadOnesAlert) {
    auto& defaults = fnd::UserDefaults::standard();
    defaults.setObject(fnd::DefaultsValue(std::string("support@example.org")), pf::kSupportEmailAddressKey);
    // No address set: the alert names the support address.
    menus_->action("openFAQ")->trigger();
    ASSERT_EQ(alerts_.size(), 1u);
    EXPECT_EQ(alerts_[0].first, "FAQ Page Not Found");
    EXPECT_TRUE(alerts_[0].second.endsWith("please email us at 'support@example.org'."));
    defaults.setObject(fnd::DefaultsValue(std::string("file:///etc/passwd")), pf::kFeedbackPageAddressKey);
    menus_->action("openFeedback")->trigger();
    ASSERT_EQ(alerts_.size(), 2u);
    EXPECT_EQ(alerts_[1].first, "Feedback Page Not Found");
    EXPECT_TRUE(urls_->opened.empty());

    defaults.setObject(fnd::DefaultsValue(std::string("https://help.example.org/faq")), pf::kFAQPageAddressKey);
    menus_->action("openFAQ")->trigger();
    ASSERT_EQ(urls_->opened.size(), 1u);
    EXPECT_EQ(urls_->opened[0], QUrl("https://help.example.org/faq"));

    // Help and acknowledgements are files among the resources.
    menus_->action("openHelp")->trigger();
    menus_->action("openFFmpegAcknowledgements")->trigger();
    ASSERT_EQ(alerts_.size(), 4u);
    EXPECT_EQ(alerts_[2].first, "Help File Not Found");
    EXPECT_EQ(alerts_[3].first, "FFmpeg/LAME Acknowledgements File Not Found");
    QFile manual(menus_->resourceFolders.front() + "/Sumwise-Help.html");
    ASSERT_TRUE(manual.open(QIODevice::WriteOnly));
    manual.write("<html></html>\n");
    manual.close();
    menus_->action("openHelp")->trigger();
    ASSERT_EQ(urls_->opened.size(), 2u);
    EXPECT_EQ(urls_->opened[1], QUrl::fromLocalFile(QFileInfo(manual).absoluteFilePath()));

    menus_->action("openDiagnosticLogLocation")->trigger();
    ASSERT_EQ(urls_->opened.size(), 3u);
    EXPECT_TRUE(urls_->opened[2].toLocalFile().endsWith("QuillonWorks/Sumwise/Logs"));
    // The folder is there to be shown, and a file manager that fails is said to.
    EXPECT_TRUE(QFileInfo(urls_->opened[2].toLocalFile()).isDir());
    const std::size_t alertsBefore = alerts_.size();
    urls_->opens = false;
    menus_->action("openDiagnosticLogLocation")->trigger();
    urls_->opens = true;
    ASSERT_EQ(alerts_.size(), alertsBefore + 1);
    EXPECT_EQ(alerts_.back().first, "The log folder could not be shown");
    EXPECT_TRUE(alerts_.back().second.contains("No file manager"));
    urls_->opened.pop_back();
    // No feed address is built in.
    EXPECT_EQ(menus_->feedURLString(), std::nullopt);
    EXPECT_TRUE(menus_->feedParameters().empty());
    menus_->action("openCustomAbout")->trigger();
    ASSERT_NE(menus_->aboutWindow(), nullptr);
    EXPECT_TRUE(menus_->aboutWindow()->isVisible());
    // One version, the build's: the About window and the update feed address
    // carry the one the usage records report.
    const QString version = QString::fromLatin1(kSumwiseVersion);
    EXPECT_TRUE(QString::fromLatin1(kSumwiseFullAppVersion).startsWith(version + " ("));
    bool shown = false;
    for (auto* label : menus_->aboutWindow()->findChildren<QLabel*>()) {
        if (label->text().contains("Version " + version)) shown = true;
    }
    EXPECT_TRUE(shown);
    outside::foundation::UserDefaults::standard().setObject(
        outside::foundation::DefaultsValue(std::string("https://updates.example.org/sumwise.xml")),
        sumwise::preferences::kUpdateFeedAddressKey);
    const auto feed = menus_->feedURLString();
    ASSERT_TRUE(feed);
    // The address names the version part by part ("0.1.0" as "/0/1/0").
    EXPECT_NE(feed->find("/" + QString(version).replace('.', '/').toStdString() + "?"), std::string::npos) << *feed;

    // With a feed set the check reads it off the main thread and answers on
    // it; nothing listens on port 1 here, so the answer is that it failed.
    const std::size_t before = alerts_.size();
    outside::foundation::UserDefaults::standard().setObject(
        outside::foundation::DefaultsValue(std::string("https://127.0.0.1:1/sumwise")),
        sumwise::preferences::kUpdateFeedAddressKey);
    menus_->checkForUpdates();
    ASSERT_TRUE(testing::waitFor([&] { return alerts_.size() == before + 1; }));
    EXPECT_EQ(alerts_.back().first, "Check for Updates");
    EXPECT_TRUE(alerts_.back().second.startsWith("The update feed could not be read: ")) << alerts_.back().second.toStdString();

    // Without a feed nothing is fetched and the check says so at once.
    outside::foundation::UserDefaults::standard().removeObjectForKey(sumwise::preferences::kUpdateFeedAddressKey);
    menus_->checkForUpdates();
    ASSERT_EQ(alerts_.size(), before + 2);
    EXPECT_EQ(alerts_.back().second, "No update feed is set, so updates were not checked.");
}

TEST_F(MenuCommandTest, SplitViewsKeepTheirLimits) {
    MainWindow* window = services_->window();
    window->resize(1400, 800);
    testing::settleEvents();
    QSplitter* drives = window->drivesSplitView();
    struct Case {
        int wanted;
        int low, high;
    };
    for (const auto& c : {Case{500, 220, 325}, Case{100, 220, 325}, Case{260, 260, 260}}) {
        drives->setSizes({c.wanted, 1400 - c.wanted});
        testing::settleEvents();
        const int width = window->drivesView()->width();
        EXPECT_GE(width, c.low) << c.wanted;
        EXPECT_LE(width, c.high) << c.wanted;
    }
    QSplitter* tasks = window->taskProgressSplitView();
    for (int wanted : {50, 250, 600}) {
        const int total = tasks->width();
        tasks->setSizes({total - wanted, wanted});
        testing::settleEvents();
        const int progress = window->progressViewContainer()->width();
        EXPECT_GE(progress, 200) << wanted;
        EXPECT_LE(progress, 300) << wanted;
    }
    // The menu bar carries every command.
    for (const char* name : {"openPreferences", "openCustomAbout", "checkForUpdates", "openHelp", "openFAQ",
                             "openFeedback", "openDiagnosticLogLocation", "openFFmpegAcknowledgements", "openHistoryClicked"})
        EXPECT_NE(menus_->action(name), nullptr) << name;
}

// A desktop with no program to open a file (no xdg-open on the path) opens
// nothing: Help and Acknowledgements say so, naming the file to open by hand,
// as Show Log Folder names its folder. The desktop's own opener is used.
TEST_F(MenuCommandTest, HelpWithoutADesktopLauncherSaysWhereTheFileIs) {
    menus_->urlHandler = systemDesktopUrlHandler();
    menus_->resourceFolders = {QCoreApplication::applicationDirPath() + "/resources"};
    const QString help = QFileInfo(menus_->resourceFolders.front() + "/Sumwise-Help.html").absoluteFilePath();
    const QString acknowledgements =
        QFileInfo(menus_->resourceFolders.front() + "/Sumwise-Acknowledgements.html").absoluteFilePath();
    ASSERT_TRUE(QFileInfo(help).isFile());
    ASSERT_TRUE(QFileInfo(acknowledgements).isFile());
    // A path of one empty folder: no launcher can be found on it.
    const std::string savedPath = std::getenv("PATH") != nullptr ? std::getenv("PATH") : "";
    const fs::path empty = testing::makeTempDir();
    ::setenv("PATH", empty.c_str(), 1);
    struct RestorePath {
        std::string path;
        ~RestorePath() { ::setenv("PATH", path.c_str(), 1); }
    } restore{savedPath};

    struct Case {
        const char* action;
        const char* message;
        QString file;
    };
    const std::vector<Case> cases{
        {"openHelp", ApplicationMenuController::kHelpNotOpenedMessage, help},
        {"openFFmpegAcknowledgements", ApplicationMenuController::kAcknowledgementsNotOpenedMessage, acknowledgements},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.action);
        alerts_.clear();
        menus_->action(c.action)->trigger();
        ASSERT_EQ(alerts_.size(), 1u);
        EXPECT_EQ(alerts_[0].first, QString::fromUtf8(c.message));
        EXPECT_EQ(alerts_[0].second, "No program could open the file '" + c.file + "'.  Open it in a web browser to read it.");
    }
    // A page that no browser opens is said to, with its address.
    alerts_.clear();
    fnd::UserDefaults::standard().setObject(fnd::DefaultsValue(std::string("https://help.example.org/faq")),
                                            pf::kFAQPageAddressKey);
    urls_->opens = false;
    menus_->urlHandler = urls_;
    menus_->action("openFAQ")->trigger();
    ASSERT_EQ(alerts_.size(), 1u);
    EXPECT_EQ(alerts_[0].first, "The page could not be opened");
    EXPECT_TRUE(alerts_[0].second.contains("'https://help.example.org/faq'"));
}

// The Help menu opens the documents the program ships, from where the build
// puts them beside the program: a manual of this program's tabs, lists,
// settings and results, and acknowledgements that name every library the
// program links (as its ELF header lists them) with that library's licence.
TEST_F(MenuCommandTest, HelpOpensTheShippedManualAndEveryLinkedLibraryIsAcknowledged) {
    menus_->resourceFolders = {QCoreApplication::applicationDirPath() + "/resources"};
    menus_->action("openHelp")->trigger();
    menus_->action("openFFmpegAcknowledgements")->trigger();
    EXPECT_TRUE(alerts_.empty());
    ASSERT_EQ(urls_->opened.size(), 2u);
    const auto readOpened = [&](std::size_t i) {
        QFile file(urls_->opened[i].toLocalFile());
        EXPECT_TRUE(file.open(QIODevice::ReadOnly)) << urls_->opened[i].toString().toStdString();
        return QString::fromUtf8(file.readAll());
    };
    const QString manual = readOpened(0);
    EXPECT_TRUE(urls_->opened[0].toLocalFile().endsWith("/resources/Sumwise-Help.html"));
    for (const char* part : {"id=\"verify\"", "id=\"checksum\"", "id=\"compare\"", "id=\"reports\"", "id=\"search\"",
                             "id=\"settings\"", "ASC MHL", "checksum mismatch", "not in the list", "missing",
                             "unreadable", "contents not compared", "Save Checksum List", "Cancel All"}) {
        EXPECT_TRUE(manual.contains(QString::fromUtf8(part))) << part;
    }
    EXPECT_FALSE(manual.contains("login")) << "the manual is this program's own";

    const QString acknowledgements = readOpened(1);
    const std::string program = SUMWISE_PROGRAM_PATH;
    const std::string header = testsupport::toolOutput({"readelf", "-d", program});
    const std::string resolved = testsupport::toolOutput({"ldd", program});
    std::size_t checked = 0;
    for (std::size_t at = header.find("Shared library: ["); at != std::string::npos;
         at = header.find("Shared library: [", at + 1)) {
        const std::size_t from = at + 17;
        const std::string soname = header.substr(from, header.find(']', from) - from);
        // The sanitizer runtimes are linked only into the checking build, never shipped.
        if (soname.starts_with("libasan.") || soname.starts_with("libubsan.") || soname.starts_with("liblsan.") ||
            soname.starts_with("libtsan."))
            continue;
        const std::size_t line = resolved.find(soname + " => ");
        if (line == std::string::npos) continue;
        const std::size_t pathFrom = line + soname.size() + 4;
        const std::string path = resolved.substr(pathFrom, resolved.find(' ', pathFrom) - pathFrom);
        const std::string owner = testsupport::toolOutput({"dpkg", "-S", fs::canonical(path).string()});
        const std::string package = owner.substr(0, owner.find(':'));
        SCOPED_TRACE(soname + " from " + package);
        // The suite's own libraries (built beside the program) are no one else's to acknowledge.
        if (package.empty()) {
            EXPECT_NE(path.rfind("/usr/", 0), 0u) << "a system library no package owns";
            continue;
        }
        EXPECT_TRUE(acknowledgements.contains(QString::fromStdString("<td class=\"package\">" + package + "</td>")));
        // Its section carries the package's own licence text (or points at the identical one).
        const qsizetype section = acknowledgements.indexOf(QString::fromStdString("<h2 id=\"" + package + "\">"));
        ASSERT_GE(section, 0);
        const QString after = acknowledgements.mid(section, 400);
        EXPECT_TRUE(after.contains("<pre>") || after.contains("The same copyright and licence text as"));
        ++checked;
    }
    EXPECT_GE(checked, 10u);
    for (const char* licence : {"GPL-2", "LGPL-2.1", "Apache-2.0"}) {
        EXPECT_TRUE(acknowledgements.contains(QString("id=\"licence-%1\"").arg(licence))) << licence;
    }
}

}  // namespace
}  // namespace sumwise::ui
