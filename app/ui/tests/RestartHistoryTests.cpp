// Work done in one run of the application is reopened from the history
// window of the next run: real checksum runs, a quit, a new application
// object over the same data folder, and the history window's import.

#include <gtest/gtest.h>
#include <stdlib.h>

#include <QAction>
#include <QTableWidget>
#include <QToolButton>

#include <filesystem>
#include <fstream>

#include "MainWindow.hpp"
#include "ProgressViewController.hpp"
#include "QtApplicationServices.hpp"
#include "WidgetTestSupport.hpp"
#include "checksum/ChecksumActivity.hpp"
#include "history/CachedActivitiesViewController.hpp"
#include "menus/ApplicationMenuController.hpp"
#include "settings/SumwisePreferences.hpp"
#include "outside/foundation/MainQueue.hpp"
#include "outside/foundation/UserDefaults.hpp"

namespace sumwise::ui {
namespace {

namespace fs = std::filesystem;
namespace fnd = outside::foundation;
using testing::waitFor;

std::unique_ptr<CachedActivitiesManager> makeHistory(fnd::NotificationCenter& center) {
    CachedActivitiesManager::Options options;
    options.notificationCenter = &center;
    options.mainQueue = &fnd::MainQueue::shared();
    options.statisticsHandOff = [](std::shared_ptr<SumwiseActivity>) {};
    return std::make_unique<CachedActivitiesManager>(std::move(options));
}

TEST(RestartHistory, ActivitiesOfOneRunReopenInTheNext) {
    testing::resetSettings();
    const fs::path home = testing::makeTempDir();
    ::setenv("XDG_DATA_HOME", (home / "data").c_str(), 1);
    auto& defaults = fnd::UserDefaults::standard();
    defaults.setBool(false, SumwisePreferences::kEnableDesktopNotifications);
    defaults.setBool(false, SumwisePreferences::kPlaySoundUponActivityCompletion);
    const fs::path clips = home / "clips";
    fs::create_directories(clips / "A001");
    std::ofstream(clips / "A001" / "clip1.mov") << std::string(4096, 'a');
    std::ofstream(clips / "clip2.mov") << std::string(1000, 'b');

    std::vector<std::string> ids;
    {
        fnd::NotificationCenter center;
        auto history = makeHistory(center);
        auto services = std::make_unique<QtApplicationServices>();
        services->historySink = [&](const std::shared_ptr<SumwiseActivity>& a) { history->cacheCompletedActivity(a); };
        services->window()->show();
        services->appDelegate()->applicationDidFinishLaunching();
        auto delegate = services->appDelegate();
        std::vector<std::shared_ptr<ChecksumActivity>> runs;
        for (const auto& item : {clips / "A001", clips / "clip2.mov"}) {
            auto run = ChecksumActivity::create("ChecksumTask-restart-" + std::to_string(runs.size()), {item},
                                                {outside::QuillonSecurity::kChecksumTypeMD5});
            run->setTaskDelegate(std::static_pointer_cast<SumwiseActivityDelegate>(
                std::static_pointer_cast<SumwiseViewControllerDelegate>(delegate)));
            delegate->activityQueue().sync([&] { delegate->registerActivity(run, false); });
            run->begin();
            ids.push_back(run->uniqueActivityId());
            runs.push_back(run);
        }
        ASSERT_TRUE(waitFor([&] {
            history->waitUntilIdle();
            auto models = history->cachedActivityViewModels(ActivityType::checksum);
            return models && models->size() == 2;
        }));
        for (const auto& run : runs) EXPECT_EQ(run->status(), RunStatus::completed);
        // Quit.
        services->window()->close();
        testing::settleEvents();
        services.reset();
        history.reset();
        testing::settleEvents();
    }

    fnd::NotificationCenter center;
    auto history = makeHistory(center);
    auto services = std::make_unique<QtApplicationServices>();
    services->historyLoader = [&] { history->loadCachedActivities(); };
    services->window()->show();
    services->appDelegate()->applicationDidFinishLaunching();
    auto* menus = new ApplicationMenuController(*services, *history);
    std::vector<QString> alerts;
    menus->cachedActivitiesController()->alert = [&](const QString& m, const QString&) { alerts.push_back(m); };
    history->waitUntilIdle();

    services->appDelegate()->selectTab(SumwiseTab::checksum);
    auto* window = menus->cachedActivitiesController();
    const int before = window->displayCount();
    menus->historyButton()->click();
    ASSERT_TRUE(waitFor([&] { return window->displayCount() > before; }));
    ASSERT_EQ(window->cachedLogsTableView()->rowCount(), 2);
    services->appDelegate()->selectTab(SumwiseTab::compare);
    window->cachedLogsTableView()->selectAll();
    window->menuItemImportSelectedItems()->trigger();

    auto delegate = services->appDelegate();
    ASSERT_TRUE(waitFor([&] { return delegate->registeredActivityIds().size() == 2; }));
    auto registered = delegate->registeredActivityIds();
    std::sort(registered.begin(), registered.end());
    std::sort(ids.begin(), ids.end());
    EXPECT_EQ(registered, ids);
    ASSERT_TRUE(waitFor([&] { return services->selectedTab() == SumwiseTab::checksum; }));
    const auto& rows = services->progressController()->controller()->viewModels();
    ASSERT_TRUE(waitFor([&] { return rows.size() == 2; }));
    for (const auto& row : rows) EXPECT_EQ(row->activityStatus(), RunStatus::completed);
    EXPECT_TRUE(alerts.empty());
    testing::settleEvents();
    services.reset();
    history.reset();
    testing::settleEvents();
}

}  // namespace
}  // namespace sumwise::ui
