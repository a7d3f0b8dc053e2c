#pragma once
// The compare tab: two stacked panes, the sources on top and the items to
// compare against below, each an icon grid once it holds items and a drop-here
// picture while empty; a finished comparison replaces both panes with its
// result pane until the tab is cleared. The logic is the core's
// FileSystemCompareTabController; this is its window.

#include <QWidget>

#include <memory>

#include "SharedInterface.hpp"
#include "tabs/compare/FileSystemCompareTabController.hpp"

class QSplitter;
class QStackedLayout;
class QStackedWidget;

class QLabel;

namespace sumwise::ui {

class FileSystemCompareTwoDirectoriesController;
class FileSystemCompareTwoFilesViewController;
class SumwiseCollectionViewController;

class FileSystemCompareViewController : public QWidget {
    Q_OBJECT
public:
    explicit FileSystemCompareViewController(QWidget* parent = nullptr);
    ~FileSystemCompareViewController() override;

    const std::shared_ptr<FileSystemCompareTabController>& queueController() const { return controller_; }
    // Alerts go here when set (tests); otherwise a critical message box.
    std::function<void(const std::string& message, const std::string& information)> alertPresenter;

    QWidget* splitViewTop() const { return top_; }
    QWidget* splitViewBottom() const { return bottom_; }
    QSplitter* splitView() const { return splitView_; }
    QWidget* dropSourcesHereImageView() const { return dropSources_; }
    QWidget* dropItemsToCompareHereImageView() const { return dropItems_; }
    SumwiseCollectionViewController* comparisonSourceItemsController() const { return sourceItems_; }
    SumwiseCollectionViewController* comparisonTargetItemsController() const { return targetItems_; }
    FileSystemCompareTwoFilesViewController* compareTwoFilesViewController() const { return twoFiles_; }
    FileSystemCompareTwoDirectoriesController* compareTwoDirectoriesForEqualityController() const { return twoDirectories_; }
    // The view the tab's area shows now: the split view or a result pane.
    QWidget* contentView() const;
    // The tab's heading, as the other tabs have one.
    QWidget* heading() const { return heading_; }
    // What a comparison begun now compares; while a result is shown, what
    // that result compared.
    QLabel* comparisonChoice() const { return comparisonChoice_; }
    void refreshComparisonChoice();

protected:
    bool event(QEvent* e) override;


private:
    class PaneDropTarget;
    QWidget* makePane(SumwiseCollectionViewController* grid, QWidget*& dropImage, const QString& hint,
                      QStackedLayout*& layout);
    void updateInterfaceLayout();
    void updatePanes();
    void presentCriticalAlert(const std::string& message, const std::string& information);

    std::shared_ptr<FileSystemCompareTabController> controller_;
    QWidget* heading_ = nullptr;
    QLabel* comparisonChoice_ = nullptr;
    QStackedWidget* content_ = nullptr;
    QSplitter* splitView_ = nullptr;
    QWidget* top_ = nullptr;
    QWidget* bottom_ = nullptr;
    QWidget* dropSources_ = nullptr;
    QWidget* dropItems_ = nullptr;
    QStackedLayout* topLayout_ = nullptr;
    QStackedLayout* bottomLayout_ = nullptr;
    SumwiseCollectionViewController* sourceItems_ = nullptr;
    SumwiseCollectionViewController* targetItems_ = nullptr;
    FileSystemCompareTwoFilesViewController* twoFiles_ = nullptr;
    FileSystemCompareTwoDirectoriesController* twoDirectories_ = nullptr;
    std::unique_ptr<PaneDropTarget> topTarget_;
    std::unique_ptr<PaneDropTarget> bottomTarget_;
    // The comparison whose result pane is shown, if one is.
    std::shared_ptr<SumwiseActivity> shownResult_;
};

}  // namespace sumwise::ui
