#pragma once
// The checksum tab: dropped files and folders wait in an icon grid; begin
// checksums them with the algorithm chosen in the menu, and the outline shows
// each item's tree with its sizes and checksums.

#include <QPointer>
#include <QWidget>

#include <atomic>
#include <filesystem>
#include <memory>
#include <vector>

#include "checksum/ChecksumActivity.hpp"
#include "shell/SumwiseQueueController.hpp"
#include "tabs/checksum/ChecksumUtilityViewModel.hpp"

class QComboBox;
class QStackedWidget;
class QStandardItemModel;
class QTreeView;
class QLabel;
class QPushButton;

namespace sumwise::ui {

class SumwiseCollectionViewController;

class ChecksumUtilityViewController : public QWidget {
    Q_OBJECT
public:
    enum class Content { dropImage, collection, results };

    explicit ChecksumUtilityViewController(QWidget* parent = nullptr);
    ~ChecksumUtilityViewController() override;

    // The tab's side of the contract with the application delegate.
    std::shared_ptr<SumwiseQueueController> queueController() const;

    // Any thread: new results of a checksum run; the outline follows when the
    // run is the one loaded here.
    void activityDidUpdate(const std::shared_ptr<SumwiseActivity>& activity);
    // Main queue, later: queues the URLs that are not queued yet.
    void addItemsToChecksum(std::vector<std::filesystem::path> urls);

    QComboBox* algorithmPopup() const { return algorithmPopup_; }
    QTreeView* outlineView() const { return outlineView_; }
    QPushButton* saveButton() const { return saveButton_; }
    QLabel* savedListsLabel() const { return savedListsLabel_; }
    // Writes the checksum lists of the finished run and says where they went.
    void saveChecksumList();
    SumwiseCollectionViewController* collection() const { return collection_; }
    Content shownContent() const;
    const tabs::ChecksumUtilityViewModel& viewModel() const { return viewModel_; }
    const std::shared_ptr<ChecksumActivity>& loadedActivity() const { return loadedActivity_; }

protected:
    void dragEnterEvent(QDragEnterEvent* event) override;
    void dragMoveEvent(QDragMoveEvent* event) override;
    void dropEvent(QDropEvent* event) override;

private:
    class Controller;
    friend class Controller;

    void loadActivityNow(const std::shared_ptr<ChecksumActivity>& activity);
    void clearNow();
    void buildNow(const SumwiseQueueController::BeginCompletion& completion);
    void updateContentView();
    // Items are queued, or the run shown has ended and can run again.
    bool canBegin() const;
    void reloadOutline();
    void algorithmSelectionChanged(int index);
    void observeLoadedActivity();

    std::shared_ptr<Controller> controller_;
    tabs::ChecksumUtilityViewModel viewModel_;
    std::shared_ptr<ChecksumActivity> loadedActivity_;
    std::atomic<bool> reloadQueued_{false};
    std::size_t statusObserver_ = 0;
    bool observing_ = false;

    QComboBox* algorithmPopup_ = nullptr;
    QStackedWidget* contentView_ = nullptr;
    QWidget* dropFilesHereImageView_ = nullptr;
    QWidget* resultsView_ = nullptr;
    QTreeView* outlineView_ = nullptr;
    QPushButton* saveButton_ = nullptr;
    QLabel* savedListsLabel_ = nullptr;
    QStandardItemModel* outlineModel_ = nullptr;
    SumwiseCollectionViewController* collection_ = nullptr;
};

}  // namespace sumwise::ui
