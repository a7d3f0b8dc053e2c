// The application menu: preferences at the tab's page, the history popover
// with the tab's type, the web pages through the replaced URL handler, the
// missing-file alerts, the log folder, and the split-view limits.

#include <gtest/gtest.h>

#include <QAction>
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
    QFile manual(menus_->resourceFolders.front() + "/Sumwise_Mac_Manual.pdf");
    ASSERT_TRUE(manual.open(QIODevice::WriteOnly));
    manual.write("%PDF-1.4\n");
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

}  // namespace
}  // namespace sumwise::ui
