#include "tabs/compare/FileSystemCompareTwoDirectoriesController.hpp"

#include <QApplication>
#include <QComboBox>
#include <QFileIconProvider>
#include <QFileInfo>
#include <QHBoxLayout>
#include <QHeaderView>
#include <QLabel>
#include <QPalette>
#include <QIcon>
#include <QPixmap>
#include <QThreadPool>
#include <QPointer>
#include <QMetaObject>
#include <QSplitter>
#include <QStackedWidget>
#include <QTreeView>
#include <QVBoxLayout>

#include "SharedInterface.hpp"
#include "StatusColors.hpp"
#include "SumwiseImages.hpp"
#include "locate/FileSystemDirectoryContainsDirectoryActivity.hpp"

namespace sumwise::ui {

namespace {

std::size_t rowInParent(const FileSystemAssociationTreeNode* node) {
    auto parent = node->parent.lock();
    if (!parent) return 0;
    for (std::size_t i = 0; i < parent->children.size(); ++i)
        if (parent->children[i].get() == node) return i;
    return 0;
}

QString detailsText(const FileSystemCompareTwoDirectoriesSelectedItemViewModel& m) {
    // A missing item or checksum says so once, not as type and value.
    if (m.checksumType == m.checksumValue)
        return QString("Size: %1\nChecksum: %2")
            .arg(QString::fromStdString(m.fileSize), QString::fromStdString(m.checksumValue));
    return QString("Size: %1\n%2: %3")
        .arg(QString::fromStdString(m.fileSize), QString::fromStdString(m.checksumType),
             QString::fromStdString(m.checksumValue));
}

}  // namespace

DirectoryAssociationItemModel::DirectoryAssociationItemModel(const FileSystemCompareTwoDirectoriesViewModel& viewModel,
                                                             DirectoryOutlineSide side, QObject* parent)
    : QAbstractItemModel(parent), viewModel_(viewModel), side_(side) {}

void DirectoryAssociationItemModel::reload() {
    beginResetModel();
    // Held so the nodes stay alive while the views may still ask for them.
    shown_ = viewModel_.associationTree;
    requested_.clear();
    waitingRows_.clear();
    endResetModel();
}

const FileSystemAssociationTreeNode* DirectoryAssociationItemModel::root() const {
    return shown_ ? shown_->associationRoot().get() : nullptr;
}

const FileSystemAssociationTreeNode* DirectoryAssociationItemModel::node(const QModelIndex& index) const {
    if (!index.isValid()) return root();
    return static_cast<const FileSystemAssociationTreeNode*>(index.internalPointer());
}

QModelIndex DirectoryAssociationItemModel::indexOf(const FileSystemAssociationTreeNode* node) const {
    if (node == nullptr || node == root()) return {};
    return createIndex(static_cast<int>(rowInParent(node)), 0, const_cast<FileSystemAssociationTreeNode*>(node));
}

QModelIndex DirectoryAssociationItemModel::index(int row, int column, const QModelIndex& parent) const {
    const auto* p = node(parent);
    if (p == nullptr || row < 0 || column < 0 || column >= 2 || static_cast<std::size_t>(row) >= p->children.size())
        return {};
    return createIndex(row, column, p->children[static_cast<std::size_t>(row)].get());
}

QModelIndex DirectoryAssociationItemModel::parent(const QModelIndex& child) const {
    if (!child.isValid()) return {};
    const auto* n = node(child);
    auto p = n->parent.lock();
    if (!p || p.get() == root()) return {};
    return createIndex(static_cast<int>(rowInParent(p.get())), 0, p.get());
}

int DirectoryAssociationItemModel::rowCount(const QModelIndex& parent) const {
    if (parent.isValid() && parent.column() != 0) return 0;
    const auto* p = node(parent);
    return p ? static_cast<int>(p->children.size()) : 0;
}

int DirectoryAssociationItemModel::columnCount(const QModelIndex&) const { return 2; }

bool DirectoryAssociationItemModel::hasChildren(const QModelIndex& parent) const {
    if (!parent.isValid()) return rowCount(parent) > 0;
    const auto* p = node(parent);
    return parent.column() == 0 && p && p->isDirectory() && !p->children.empty();
}

QVariant DirectoryAssociationItemModel::data(const QModelIndex& index, int role) const {
    if (!index.isValid()) return {};
    const auto* n = node(index);
    const auto state = viewModel_.rowState(*n, side_);
    if (role == EnabledRole) return state.enabled;
    if (role == MatchLevelRole) return state.matchLevel ? static_cast<int>(*state.matchLevel) : -1;
    if (index.column() == 1) {
        if (role != Qt::DecorationRole || !state.matchLevel) return {};
        const QIcon* icon = *state.matchLevel == MatchLevel::full      ? fullMatchImage()
                            : *state.matchLevel == MatchLevel::partial ? partialMatchImage()
                                                                       : unmatchedImage();
        return icon ? QVariant(*icon) : QVariant();
    }
    switch (role) {
    case Qt::DisplayRole:
        return QString::fromStdString(n->moniker);
    case Qt::ForegroundRole:
        return QApplication::palette().color(state.enabled ? QPalette::Active : QPalette::Disabled, QPalette::Text);
    case Qt::DecorationRole: {
        if (!state.showsIcon) return {};
        const auto item = side_ == DirectoryOutlineSide::source ? n->sourceTreeNode.lock() : n->compareTreeNode.lock();
        if (!item) return {};
        const QString path = QString::fromStdString(item->url().string());
        if (auto it = thumbnails_.find(path); it != thumbnails_.end() && !it->isNull()) {
            return QIcon(QPixmap::fromImage(*it));
        }
        // The workspace icon at once; the thumbnail, which may take long, is
        // made off the GUI thread and shown when it is ready.
        if (!item->isDirectory() && !requested_.contains(path)) {
            auto* self = const_cast<DirectoryAssociationItemModel*>(this);
            self->requested_.insert(path);
            // The row is remembered here, on the GUI thread; the worker
            // carries only the path and the image.
            self->waitingRows_.insert(path, QPersistentModelIndex(index));
            QPointer<DirectoryAssociationItemModel> guard(self);
            const std::filesystem::path file = item->url();
            QThreadPool::globalInstance()->start([guard, file, path] {
                QImage image = thumbnailImage(file, defaultThumbnailSize);
                if (guard.isNull()) return;
                QMetaObject::invokeMethod(
                    guard.data(),
                    [guard, path, image] {
                        if (!guard) return;
                        guard->thumbnails_.insert(path, image);
                        const QPersistentModelIndex row = guard->waitingRows_.take(path);
                        if (row.isValid()) emit guard->dataChanged(row, row, {Qt::DecorationRole});
                    },
                    Qt::QueuedConnection);
            });
        }
        static QFileIconProvider provider;
        return provider.icon(QFileInfo(path));
    }
    default:
        return {};
    }
}

QVariant DirectoryAssociationItemModel::headerData(int section, Qt::Orientation orientation, int role) const {
    if (orientation != Qt::Horizontal || role != Qt::DisplayRole) return {};
    return section == 0 ? QString("Name") : QString("Match");
}

FileSystemCompareTwoDirectoriesController::FileSystemCompareTwoDirectoriesController(QWidget* parent) : QWidget(parent) {
    setObjectName("FileSystemCompareTwoDirectoriesController");
    auto* layout = new QVBoxLayout(this);
    auto* popups = new QHBoxLayout;
    popupSources_ = new QComboBox(this);
    popupSources_->setObjectName("popupSourceDirectories");
    popupSources_->setSizeAdjustPolicy(QComboBox::AdjustToContents);
    popupComparisons_ = new QComboBox(this);
    popupComparisons_->setObjectName("popupComparisonDirectories");
    popupComparisons_->setSizeAdjustPolicy(QComboBox::AdjustToContents);
    popups->addWidget(popupSources_);
    popups->addStretch(1);
    popups->addWidget(popupComparisons_);
    layout->addLayout(popups);

    firstModel_ = new DirectoryAssociationItemModel(viewModel_, DirectoryOutlineSide::source, this);
    secondModel_ = new DirectoryAssociationItemModel(viewModel_, DirectoryOutlineSide::comparison, this);
    auto makeSide = [this](QWidget* parentWidget, QLabel*& path, QTreeView*& outline, DirectoryAssociationItemModel* model,
                           QLabel*& details, const char* name) {
        auto* side = new QWidget(parentWidget);
        auto* v = new QVBoxLayout(side);
        v->setContentsMargins(0, 0, 0, 0);
        path = new QLabel(side);
        path->setWordWrap(true);
        path->setTextInteractionFlags(Qt::TextSelectableByMouse);
        outline = new QTreeView(side);
        outline->setObjectName(name);
        outline->setModel(model);
        outline->setUniformRowHeights(true);
        outline->setSelectionMode(QAbstractItemView::SingleSelection);
        outline->header()->setStretchLastSection(false);
        outline->header()->setSectionResizeMode(0, QHeaderView::Stretch);
        outline->header()->setSectionResizeMode(1, QHeaderView::Fixed);
        outline->header()->resizeSection(1, 56);
        details = new QLabel(side);
        details->setWordWrap(true);
        details->setTextInteractionFlags(Qt::TextSelectableByMouse);
        details->setMinimumHeight(details->fontMetrics().lineSpacing() * 3);
        v->addWidget(path);
        v->addWidget(outline, 1);
        v->addWidget(details);
        return side;
    };
    auto* split = new QSplitter(Qt::Horizontal, this);
    auto* viewSourceDirectory =
        makeSide(split, firstPath_, firstOutline_, firstModel_, firstDetails_, "firstDirectoryOutlineView");
    right_ = new QStackedWidget(split);
    viewCompareDirectory_ =
        makeSide(right_, secondPath_, secondOutline_, secondModel_, secondDetails_, "secondDirectoryOutlineView");
    viewNoMatches_ = new QLabel("No comparison folders for this source", right_);
    viewNoMatches_->setObjectName("viewNoMatches");
    static_cast<QLabel*>(viewNoMatches_)->setAlignment(Qt::AlignCenter);
    right_->addWidget(viewCompareDirectory_);
    right_->addWidget(viewNoMatches_);
    split->addWidget(viewSourceDirectory);
    split->addWidget(right_);
    layout->addWidget(split, 1);

    connect(popupSources_, qOverload<int>(&QComboBox::activated), this, [this](int index) {
        if (viewModel_.selectSourceIndex(index)) refresh();
    });
    connect(popupComparisons_, qOverload<int>(&QComboBox::activated), this, [this](int index) {
        if (viewModel_.selectComparisonIndex(index)) refresh();
    });
    connect(firstOutline_->selectionModel(), &QItemSelectionModel::selectionChanged, this,
            [this] { mirrorSelection(firstOutline_, secondOutline_); });
    connect(secondOutline_->selectionModel(), &QItemSelectionModel::selectionChanged, this,
            [this] { mirrorSelection(secondOutline_, firstOutline_); });
    connect(firstOutline_, &QTreeView::expanded, this,
            [this](const QModelIndex& i) { mirrorExpansion(firstOutline_, secondOutline_, i, true); });
    connect(firstOutline_, &QTreeView::collapsed, this,
            [this](const QModelIndex& i) { mirrorExpansion(firstOutline_, secondOutline_, i, false); });
    connect(secondOutline_, &QTreeView::expanded, this,
            [this](const QModelIndex& i) { mirrorExpansion(secondOutline_, firstOutline_, i, true); });
    connect(secondOutline_, &QTreeView::collapsed, this,
            [this](const QModelIndex& i) { mirrorExpansion(secondOutline_, firstOutline_, i, false); });
    refresh();
}

void FileSystemCompareTwoDirectoriesController::loadResults(const std::shared_ptr<SumwiseActivity>& activity) {
    if (auto equals = std::dynamic_pointer_cast<FileSystemDirectoryEqualsComparisonActivity>(activity)) {
        viewModel_.loadResults(equals->comparisonAttributes(), equals->sourceToTargetsTreeAssociations());
    } else if (auto within = std::dynamic_pointer_cast<FileSystemDirectoryContainsDirectoryActivity>(activity)) {
        viewModel_.loadResults(within->comparisonAttributes(), within->sourceToTargetsTreeAssociations());
    } else {
        return;
    }
    refresh();
}

bool FileSystemCompareTwoDirectoriesController::showsNoMatches() const { return right_->currentWidget() == viewNoMatches_; }

void FileSystemCompareTwoDirectoriesController::refresh() {
    filling_ = true;
    popupSources_->clear();
    for (const auto& t : viewModel_.sourceMenuTitles) popupSources_->addItem(QString::fromStdString(t));
    popupSources_->setCurrentIndex(viewModel_.selectedSourceIndex);
    popupSources_->setVisible(!viewModel_.sourcePopupHidden);
    popupComparisons_->clear();
    for (const auto& t : viewModel_.comparisonMenuTitles) popupComparisons_->addItem(QString::fromStdString(t));
    popupComparisons_->setCurrentIndex(viewModel_.selectedComparisonIndex);
    popupComparisons_->setVisible(!viewModel_.comparisonPopupHidden);
    if (viewModel_.showsNoMatches) {
        right_->setCurrentWidget(viewNoMatches_);
    } else {
        right_->setCurrentWidget(viewCompareDirectory_);
        firstPath_->setText(QString::fromStdString(viewModel_.firstDirectoryPath));
        secondPath_->setText(QString::fromStdString(viewModel_.secondDirectoryPath));
        if (firstModel_->node({}) != (viewModel_.associationTree ? viewModel_.associationTree->associationRoot().get()
                                                                 : nullptr)) {
            firstModel_->reload();
            secondModel_->reload();
        }
    }
    filling_ = false;
    refreshDetails();
}

void FileSystemCompareTwoDirectoriesController::refreshDetails() {
    const auto& a = viewModel_.firstDirectorySelectionDetailsModel;
    const auto& b = viewModel_.secondDirectorySelectionDetailsModel;
    firstDetails_->setText(a.isHidden ? QString() : detailsText(a));
    secondDetails_->setText(b.isHidden ? QString() : detailsText(b));
}

void FileSystemCompareTwoDirectoriesController::mirrorSelection(QTreeView* from, QTreeView* to) {
    if (mirroring_ || filling_) return;
    mirroring_ = true;
    const auto selected = from->selectionModel()->selectedRows(0);
    auto* fromModel = static_cast<DirectoryAssociationItemModel*>(from->model());
    auto* toModel = static_cast<DirectoryAssociationItemModel*>(to->model());
    if (selected.isEmpty()) {
        to->selectionModel()->clearSelection();
        viewModel_.selectionDidChange(nullptr);
    } else {
        const auto* node = fromModel->node(selected.front());
        const QModelIndex same = toModel->indexOf(node);
        if (same.isValid())
            to->selectionModel()->select(same, QItemSelectionModel::ClearAndSelect | QItemSelectionModel::Rows);
        viewModel_.selectionDidChange(node);
    }
    refreshDetails();
    mirroring_ = false;
}

void FileSystemCompareTwoDirectoriesController::mirrorExpansion(QTreeView* from, QTreeView* to, const QModelIndex& index,
                                                                bool expand) {
    auto* fromModel = static_cast<DirectoryAssociationItemModel*>(from->model());
    auto* toModel = static_cast<DirectoryAssociationItemModel*>(to->model());
    const QModelIndex same = toModel->indexOf(fromModel->node(index));
    if (!same.isValid() || to->isExpanded(same) == expand) return;
    if (expand) to->expand(same);
    else to->collapse(same);
}

}  // namespace sumwise::ui
