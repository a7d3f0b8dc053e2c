#pragma once
// The reports tab: dropped files and folders wait in an icon grid; begin
// turns them into one report run that writes the kinds the settings ask for
// into the output folder.

#include <QPointer>
#include <QWidget>

#include <filesystem>
#include <functional>
#include <memory>
#include <optional>
#include <vector>

#include "shell/SumwiseQueueController.hpp"
#include "tabs/checksum/TabChrome.hpp"

class QStackedLayout;

namespace sumwise::ui {

class SumwiseCollectionViewController;

class GenerateReportsViewController : public QWidget {
    Q_OBJECT
public:
    explicit GenerateReportsViewController(QWidget* parent = nullptr);
    ~GenerateReportsViewController() override;

    std::shared_ptr<SumwiseQueueController> queueController() const;

    // The folder panel, the alerts and the history's work folders; tests put
    // their own in place.
    std::function<std::optional<std::filesystem::path>()> chooseOutputDirectory;
    std::function<void(const AlertSpec&)> presentAlert;
    std::function<std::optional<std::filesystem::path>()> newWorkFolder;

    SumwiseCollectionViewController* iconReportItemsController() const { return collection_; }
    bool showsDropImage() const;

protected:
    void dragEnterEvent(QDragEnterEvent* event) override;
    void dragMoveEvent(QDragMoveEvent* event) override;
    void dropEvent(QDropEvent* event) override;

private:
    class Controller;
    class GridDelegate;
    friend class Controller;
    friend class GridDelegate;

    void updateContentView();
    void itemsAdded(const std::vector<std::filesystem::path>& urls, bool fromCollection);
    void clearNow();
    void buildNow(const SumwiseQueueController::BeginCompletion& completion);
    void fail(const SumwiseQueueController::BeginCompletion& completion);
    // Follows the run just begun: canceled, its items go back into the queue.
    void followRun(const std::shared_ptr<SumwiseActivity>& activity, std::vector<std::filesystem::path> items);
    void stopFollowingRun();
    void runStatusChanged(const void* activity);

    std::shared_ptr<Controller> controller_;
    std::shared_ptr<GridDelegate> gridDelegate_;
    QStackedLayout* content_ = nullptr;
    QWidget* dropFilesHereImageView_ = nullptr;
    SumwiseCollectionViewController* collection_ = nullptr;
    std::weak_ptr<SumwiseActivity> followedRun_;
    std::vector<std::filesystem::path> followedRunItems_;
    std::uint64_t statusObserver_ = 0;
    bool observing_ = false;
};

}  // namespace sumwise::ui
