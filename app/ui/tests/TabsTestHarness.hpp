#pragma once
// What the checksum, verify, reports and search tab tests share: drops sent as
// real drag events, a stand-in for the application delegate that begins what
// a tab builds the way the window's begin button does, and screenshots.

#include <QCoreApplication>
#include <QDir>
#include <QFileInfo>
#include <QDragEnterEvent>
#include <QDropEvent>
#include <QImage>
#include <QMimeData>
#include <QUrl>
#include <QWidget>

#include <atomic>
#include <filesystem>
#include <fstream>
#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "WidgetTestSupport.hpp"
#include "activity/ActivityTypes.hpp"
#include "shell/SumwiseQueueController.hpp"
#include "outside/foundation/MainQueue.hpp"
#include "outside/foundation/NotificationCenter.hpp"
#include "testsupport/Files.hpp"

namespace sumwise::ui::testing {

inline QMimeData* urlsMime(const std::vector<std::filesystem::path>& paths) {
    auto* mime = new QMimeData;
    QList<QUrl> urls;
    for (const auto& p : paths) urls << QUrl::fromLocalFile(QString::fromStdString(p.string()));
    mime->setUrls(urls);
    return mime;
}

// The enter and drop events a real drag sends; answers whether the drop was taken.
inline bool dropOn(QWidget* target, QMimeData* data) {
    std::unique_ptr<QMimeData> owned(data);
    const QPoint at = target->rect().center();
    QDragEnterEvent enter(at, Qt::CopyAction, owned.get(), Qt::LeftButton, Qt::NoModifier);
    QCoreApplication::sendEvent(target, &enter);
    if (!enter.isAccepted()) return false;
    QDropEvent drop(QPointF(at), Qt::CopyAction, owned.get(), Qt::LeftButton, Qt::NoModifier);
    QCoreApplication::sendEvent(target, &drop);
    return drop.isAccepted();
}

using testsupport::writeFile;

// Saves below the build's screenshot folder; name may hold subfolders.
inline bool saveScreenshotImage(const QImage& image, const QString& name) {
    const QString path = QStringLiteral(SUMWISE_SCREENSHOT_DIR) + "/" + name;
    QDir().mkpath(QFileInfo(path).absolutePath());
    return image.save(path);
}

inline bool saveScreenshot(QWidget* widget, const QString& name) {
    return saveScreenshotImage(widget->grab().toImage(), name);
}

// An activity of no tab's class.
struct OtherActivity : SumwiseActivity {
    std::shared_ptr<SumwiseActivityDelegate> taskDelegate() const override { return nullptr; }
    void setTaskDelegate(std::weak_ptr<SumwiseActivityDelegate>) override {}
    RunStatus status() const override { return RunStatus::yetToBegin; }
    float progress() const override { return 0; }
    ActivityType activityType() const override { return ActivityType::compare; }
    const std::string& uniqueActivityId() const override { return id; }
    std::optional<Date> beginDate() const override { return std::nullopt; }
    std::optional<Date> endDate() const override { return std::nullopt; }
    void setEndDate(std::optional<Date>) override {}
    void begin() override {}
    void cancel(std::function<void()> completion) override { completion(); }
    std::string id = "ComparisonTask-1.000000";
};

// Stands in for the application delegate: records the two flags, and begins
// what the tab builds as the begin command does (clear, load, begin).
class TabDelegate : public SumwiseViewControllerDelegate, public std::enable_shared_from_this<TabDelegate> {
public:
    void queueStateDidChange() override { ++queueStateChanges; }
    void setItemsCanBeCleared(bool value) override { itemsCanBeCleared = value; }
    void setItemCanBegin(bool value) override { itemCanBegin = value; }
    void activityStatusDidChange(const std::shared_ptr<SumwiseActivity>& activity) override {
        outside::foundation::MainQueue::shared().async([activity] {
            outside::foundation::NotificationCenter::defaultCenter().post(activityStatusDidUpdateNotification,
                                                                          activity.get());
        });
    }
    void activityDidFinish(const std::shared_ptr<SumwiseActivity>& activity) override {
        auto handler = onFinish;
        outside::foundation::MainQueue::shared().async([this, handler, activity] {
            if (handler) handler(activity);
            finished = true;
        });
    }
    void activityProgressDidChange(const std::shared_ptr<SumwiseActivity>&) override {}

    // Presses begin; answers what the tab built (null: nothing).
    std::shared_ptr<SumwiseActivity> begin(SumwiseQueueController& controller) {
        bool called = false;
        std::shared_ptr<SumwiseActivity> built;
        controller.beginLoadedTaskQueue([&](std::shared_ptr<SumwiseActivity> activity) {
            built = std::move(activity);
            called = true;
        });
        if (!waitFor([&] { return called; })) return nullptr;
        if (!built) return nullptr;
        controller.clearLoadedTaskQueue();
        (void)controller.loadActivity(built);
        built->setTaskDelegate(std::static_pointer_cast<SumwiseActivityDelegate>(
            std::static_pointer_cast<SumwiseViewControllerDelegate>(shared_from_this())));
        built->begin();
        return built;
    }
    // Runs events until the begun activity ended and its end was handled.
    bool awaitEnd() { return waitFor([&] { return finished.load(); }, std::chrono::seconds(60)); }

    std::pair<bool, bool> queueState(SumwiseQueueController& controller) {
        bool called = false;
        std::pair<bool, bool> state;
        controller.reportQueueState([&](bool a, bool b) {
            state = {a, b};
            called = true;
        });
        waitFor([&] { return called; });
        return state;
    }

    std::function<void(const std::shared_ptr<SumwiseActivity>&)> onFinish;
    std::atomic<bool> finished{false};
    int queueStateChanges = 0;
    bool itemsCanBeCleared = false;
    bool itemCanBegin = false;
};

}  // namespace sumwise::ui::testing
