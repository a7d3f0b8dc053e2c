#include "tabs/compare/FileSystemCompareTwoFilesViewController.hpp"

#include <QApplication>
#include <QHBoxLayout>
#include <QLabel>
#include <QPointer>
#include <QThreadPool>
#include <QVBoxLayout>

#include "SharedInterface.hpp"
#include "StatusColors.hpp"
#include "tabs/compare/FileSystemFileDetailsViewController.hpp"

namespace sumwise::ui {

namespace {

QListWidget* makePickerList(QWidget* parent, const char* name) {
    auto* list = new QListWidget(parent);
    list->setObjectName(name);
    list->setViewMode(QListView::IconMode);
    list->setFlow(QListView::LeftToRight);
    list->setWrapping(false);
    list->setIconSize(defaultThumbnailSize);
    list->setGridSize(defaultThumbnailSize + QSize(40, 30));
    list->setMovement(QListView::Static);
    list->setSelectionMode(QAbstractItemView::SingleSelection);
    list->setFixedHeight(defaultThumbnailSize.height() + 52);
    // A rounded grey backdrop marks the chosen picker.
    list->setStyleSheet(
        "QListWidget { background: transparent; border: none; }"
        "QListWidget::item:selected { background: rgba(128, 128, 128, 102); border-radius: 4px; color: palette(text); }");
    return list;
}

}  // namespace

FileSystemCompareTwoFilesViewController::FileSystemCompareTwoFilesViewController(QWidget* parent) : QWidget(parent) {
    setObjectName("FileSystemCompareTwoFilesViewController");
    auto* layout = new QVBoxLayout(this);

    auto* pickers = new QHBoxLayout;
    sourcesBox_ = new QWidget(this);
    auto* sourcesLayout = new QVBoxLayout(sourcesBox_);
    sourcesLayout->setContentsMargins(0, 0, 0, 0);
    sources_ = makePickerList(sourcesBox_, "collectionViewAvailableSources");
    sourcesLayout->addWidget(new QLabel("Sources", sourcesBox_));
    sourcesLayout->addWidget(sources_);
    compareBox_ = new QWidget(this);
    auto* compareLayout = new QVBoxLayout(compareBox_);
    compareLayout->setContentsMargins(0, 0, 0, 0);
    compareItems_ = makePickerList(compareBox_, "collectionViewCompareItems");
    compareLayout->addWidget(new QLabel("Matches", compareBox_));
    compareLayout->addWidget(compareItems_);
    pickers->addWidget(sourcesBox_, 1);
    pickers->addWidget(compareBox_, 1);
    layout->addLayout(pickers);

    auto* descriptions = new QHBoxLayout;
    sourceItemsDescription_ = new QLabel(this);
    sourceItemsDescription_->setObjectName("sourceItemsDescription");
    compareItemsDescription_ = new QLabel(this);
    compareItemsDescription_->setObjectName("compareItemsDescription");
    resultsMessage_ = new QLabel(this);
    resultsMessage_->setObjectName("resultsMessage");
    resultsMessage_->setAlignment(Qt::AlignCenter);
    QFont big = resultsMessage_->font();
    big.setBold(true);
    big.setPointSizeF(big.pointSizeF() * 1.3);
    resultsMessage_->setFont(big);
    descriptions->addWidget(sourceItemsDescription_, 1);
    descriptions->addWidget(resultsMessage_, 2);
    descriptions->addWidget(compareItemsDescription_, 1, Qt::AlignRight);
    layout->addLayout(descriptions);

    auto* details = new QHBoxLayout;
    first_ = new FileSystemFileDetailsViewController(this);
    first_->setObjectName("firstFileDetailsView");
    second_ = new FileSystemFileDetailsViewController(this);
    second_->setObjectName("secondFileDetailsView");
    details->addWidget(first_, 1);
    details->addWidget(second_, 1);
    layout->addLayout(details, 1);

    connect(sources_, &QListWidget::currentRowChanged, this, [this](int row) {
        if (filling_ || row < 0) return;
        if (viewModel_.selectSource(static_cast<std::size_t>(row))) refresh();
    });
    connect(compareItems_, &QListWidget::currentRowChanged, this, [this](int row) {
        if (filling_ || row < 0) return;
        if (viewModel_.selectMatch(static_cast<std::size_t>(row))) second_->loadAttributes(viewModel_.rightAttributes);
    });
    refresh();
}

bool FileSystemCompareTwoFilesViewController::loadComparisonActivity(const std::shared_ptr<SumwiseActivity>& activity) {
    const bool handled = viewModel_.loadComparisonActivity(activity);
    if (handled) refresh();
    return handled;
}

void FileSystemCompareTwoFilesViewController::loadFilePair(const FileComparisonAttributesPtr& first,
                                                           const FileComparisonAttributesPtr& second) {
    viewModel_.loadFilePair(first, second);
    refresh();
}

void FileSystemCompareTwoFilesViewController::fillPickers(QListWidget* list,
                                                          const std::vector<FileComparisonAttributesPtr>& files,
                                                          std::optional<std::size_t> selected) {
    filling_ = true;
    list->clear();
    QPointer<QListWidget> guard(list);
    for (const auto& attributes : files) {
        const auto path = attributes->url();
        auto* item = new QListWidgetItem(QString::fromStdString(path.filename().string()), list);
        item->setToolTip(QString::fromStdString(path.filename().string()));
        item->setData(Qt::UserRole, QString::fromStdString(path.string()));
        // Thumbnails may take long; each arrives on the main thread when made.
        const int row = list->count() - 1;
        QThreadPool::globalInstance()->start([guard, path, row] {
            const QImage image = thumbnailImage(path, defaultThumbnailSize);
            QMetaObject::invokeMethod(
                qApp, [guard, image, row, path] {
                    if (!guard) return;
                    auto* it = guard->item(row);
                    if (it && it->data(Qt::UserRole).toString() == QString::fromStdString(path.string()))
                        it->setIcon(QIcon(QPixmap::fromImage(image)));
                },
                Qt::QueuedConnection);
        });
    }
    if (selected && *selected < files.size()) list->setCurrentRow(static_cast<int>(*selected));
    filling_ = false;
}

void FileSystemCompareTwoFilesViewController::refresh() {
    sourcesBox_->setVisible(!viewModel_.hideSourceItemsList);
    compareBox_->setVisible(!viewModel_.hideCompareItemsList);
    sourceItemsDescription_->setText(QString::fromStdString(viewModel_.sourceItemsDescription));
    compareItemsDescription_->setText(QString::fromStdString(viewModel_.compareItemsDescription));
    resultsMessage_->setText(QString::fromStdString(viewModel_.resultsMessage));
    QPalette palette = resultsMessage_->palette();
    palette.setColor(QPalette::WindowText, viewModel_.filesMatch ? statusGreenSolidColor() : statusRedSolidColor());
    resultsMessage_->setPalette(palette);

    std::vector<FileComparisonAttributesPtr> sourceFiles;
    if (viewModel_.fileMatchGroups)
        for (const auto& g : *viewModel_.fileMatchGroups) sourceFiles.push_back(g->sourceAttributes);
    fillPickers(sources_, sourceFiles, viewModel_.selectedSourceIndex);
    fillPickers(compareItems_, viewModel_.loadedGroup ? viewModel_.loadedGroup->matchingAttributes
                                                      : std::vector<FileComparisonAttributesPtr>{},
                viewModel_.selectedMatchIndex);
    first_->loadAttributes(viewModel_.leftAttributes);
    second_->loadAttributes(viewModel_.rightAttributes);
}

}  // namespace sumwise::ui
