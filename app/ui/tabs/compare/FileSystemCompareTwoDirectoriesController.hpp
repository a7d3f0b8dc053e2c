#pragma once
// The result of a folder comparison: one association tree at a time in two
// outlines that mirror each other (selection, expansion), chosen through a
// source pop-up and a comparison pop-up, with the size and checksum of the
// selected item on each side.

#include <QAbstractItemModel>
#include <QPersistentModelIndex>
#include <QSet>
#include <QImage>
#include <QHash>
#include <QWidget>

#include <memory>

#include "tabs/compare/CompareTwoDirectoriesViewModel.hpp"

class QComboBox;
class QLabel;
class QStackedWidget;
class QTreeView;

namespace sumwise::ui {

// One side of the tree: rows are association nodes, shown as that side sees them.
class DirectoryAssociationItemModel : public QAbstractItemModel {
    Q_OBJECT
public:
    enum Role { EnabledRole = Qt::UserRole + 1, MatchLevelRole };
    DirectoryAssociationItemModel(const FileSystemCompareTwoDirectoriesViewModel& viewModel, DirectoryOutlineSide side,
                                  QObject* parent = nullptr);
    void reload();
    const FileSystemAssociationTreeNode* node(const QModelIndex& index) const;
    QModelIndex indexOf(const FileSystemAssociationTreeNode* node) const;

    QModelIndex index(int row, int column, const QModelIndex& parent = {}) const override;
    QModelIndex parent(const QModelIndex& child) const override;
    int rowCount(const QModelIndex& parent = {}) const override;
    int columnCount(const QModelIndex& parent = {}) const override;
    bool hasChildren(const QModelIndex& parent = {}) const override;
    QVariant data(const QModelIndex& index, int role) const override;
    QVariant headerData(int section, Qt::Orientation orientation, int role) const override;

private:
    const FileSystemAssociationTreeNode* root() const;
    const FileSystemCompareTwoDirectoriesViewModel& viewModel_;
    DirectoryOutlineSide side_;
    FileSystemAssociationTreePtr shown_;
    // Thumbnails by path, kept across reloads; asked for once per shown tree.
    QHash<QString, QImage> thumbnails_;
    QSet<QString> requested_;
    QHash<QString, QPersistentModelIndex> waitingRows_;
};

class FileSystemCompareTwoDirectoriesController : public QWidget {
    Q_OBJECT
public:
    explicit FileSystemCompareTwoDirectoriesController(QWidget* parent = nullptr);

    void loadResults(const std::shared_ptr<SumwiseActivity>& activity);

    const FileSystemCompareTwoDirectoriesViewModel& viewModel() const { return viewModel_; }
    QTreeView* firstDirectoryOutlineView() const { return firstOutline_; }
    QTreeView* secondDirectoryOutlineView() const { return secondOutline_; }
    QComboBox* popupSourceDirectories() const { return popupSources_; }
    QComboBox* popupComparisonDirectories() const { return popupComparisons_; }
    QWidget* viewNoMatches() const { return viewNoMatches_; }
    QWidget* viewCompareDirectory() const { return viewCompareDirectory_; }
    bool showsNoMatches() const;
    DirectoryAssociationItemModel* sourceModel() const { return firstModel_; }
    DirectoryAssociationItemModel* comparisonModel() const { return secondModel_; }

private:
    void refresh();
    void refreshDetails();
    void mirrorSelection(QTreeView* from, QTreeView* to);
    void mirrorExpansion(QTreeView* from, QTreeView* to, const QModelIndex& index, bool expand);

    FileSystemCompareTwoDirectoriesViewModel viewModel_;
    QComboBox* popupSources_ = nullptr;
    QComboBox* popupComparisons_ = nullptr;
    QLabel* firstPath_ = nullptr;
    QLabel* secondPath_ = nullptr;
    QTreeView* firstOutline_ = nullptr;
    QTreeView* secondOutline_ = nullptr;
    DirectoryAssociationItemModel* firstModel_ = nullptr;
    DirectoryAssociationItemModel* secondModel_ = nullptr;
    QLabel* firstDetails_ = nullptr;
    QLabel* secondDetails_ = nullptr;
    QStackedWidget* right_ = nullptr;
    QWidget* viewCompareDirectory_ = nullptr;
    QWidget* viewNoMatches_ = nullptr;
    bool mirroring_ = false;
    bool filling_ = false;
};

}  // namespace sumwise::ui
