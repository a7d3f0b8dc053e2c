// Sumwise program entry: the Qt loop drains the foundation's main queue.

#include <QApplication>

#include "MainQueueDriver.hpp"
#include "MainWindow.hpp"
#include "QtApplicationServices.hpp"
#include "menus/ApplicationMenuController.hpp"
#include "history/ActivityStatistics.hpp"
#include "history/CachedActivitiesManager.hpp"
#include "progress/ActivityInspector.hpp"
#include "search/FileCriteriaSearchActivity.hpp"
#include "outside/QuillonApp/QuillonApplication.hpp"

int main(int argc, char** argv) {
    QApplication app(argc, argv);
    QApplication::setApplicationName("Sumwise");
    QApplication::setOrganizationName("QuillonWorks");
    QApplication::setApplicationVersion(QString::fromLatin1(sumwise::kSumwiseVersion));
    outside::QuillonApp::QuillonApplication::setShared(std::make_shared<outside::QuillonApp::SumwiseApplication>());
    sumwise::ui::installMainQueueDriver(app);
    sumwise::ActivityInspector::shared() = sumwise::ActivityInspector::forSumwiseActivities();
    // Before the history loads, so earlier searches can be read back.
    sumwise::registerFileCriteriaSearchActivityCoder();

    int code = 0;
    {
        sumwise::ui::QtApplicationServices services;
        // The history of earlier runs, and the record of each run that ends.
        services.historyLoader = [] { sumwise::CachedActivitiesManager::shared().loadCachedActivities(); };
        services.historySink = [](const std::shared_ptr<sumwise::SumwiseActivity>& activity) {
            sumwise::CachedActivitiesManager::shared().cacheCompletedActivity(activity);
        };
        sumwise::ui::installApplicationMenus(services);
        services.window()->show();
        services.appDelegate()->applicationDidFinishLaunching();
        if (!services.licenseDeclined()) code = QApplication::exec();
        sumwise::ui::removeMainQueueDriver();
    }
    return code;
}
