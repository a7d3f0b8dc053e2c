#pragma once
// The result of a file comparison: the source file and the file it was
// compared with side by side, the verdict between them, and for comparisons
// that found groups the list of sources and the matches of the chosen one.

#include <QListWidget>
#include <QWidget>

#include <memory>

#include "tabs/compare/CompareTwoFilesViewModel.hpp"

class QLabel;

namespace sumwise::ui {

class FileSystemFileDetailsViewController;

class FileSystemCompareTwoFilesViewController : public QWidget {
    Q_OBJECT
public:
    explicit FileSystemCompareTwoFilesViewController(QWidget* parent = nullptr);

    bool loadComparisonActivity(const std::shared_ptr<SumwiseActivity>& activity);
    void loadFilePair(const FileComparisonAttributesPtr& first, const FileComparisonAttributesPtr& second);

    const FileSystemCompareTwoFilesViewModel& viewModel() const { return viewModel_; }
    QLabel* resultsMessage() const { return resultsMessage_; }
    QListWidget* collectionViewAvailableSources() const { return sources_; }
    QListWidget* collectionViewCompareItems() const { return compareItems_; }
    FileSystemFileDetailsViewController* firstFileDetailsController() const { return first_; }
    FileSystemFileDetailsViewController* secondFileDetailsController() const { return second_; }

private:
    void refresh();
    void fillPickers(QListWidget* list, const std::vector<FileComparisonAttributesPtr>& files,
                     std::optional<std::size_t> selected);

    FileSystemCompareTwoFilesViewModel viewModel_;
    QLabel* resultsMessage_ = nullptr;
    QLabel* sourceItemsDescription_ = nullptr;
    QLabel* compareItemsDescription_ = nullptr;
    QWidget* sourcesBox_ = nullptr;
    QWidget* compareBox_ = nullptr;
    QListWidget* sources_ = nullptr;
    QListWidget* compareItems_ = nullptr;
    FileSystemFileDetailsViewController* first_ = nullptr;
    FileSystemFileDetailsViewController* second_ = nullptr;
    bool filling_ = false;
};

}  // namespace sumwise::ui
