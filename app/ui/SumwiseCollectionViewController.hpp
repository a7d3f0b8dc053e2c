#pragma once
// The grouped file-icon grid every tab embeds. The items live in a
// SumwiseCollectionModel (any thread, under its lock); the view shows a
// snapshot of it taken on the GUI thread after each change.

#include <QAbstractListModel>
#include <QFontMetrics>
#include <QStringList>
#include <QHash>
#include <QImage>
#include <QListView>
#include <QPointer>
#include <QWidget>

#include <filesystem>
#include <functional>
#include <memory>
#include <optional>
#include <vector>

#include "shell/SumwiseCollectionModel.hpp"

class QToolButton;

namespace sumwise::ui {

// The name under an icon: at most two lines, each within the width. A name
// too long for two lines keeps its start and its end with the middle
// shortened, so the whole of what is shown fits the cell.
QStringList iconLabelLines(const QString& name, const QFontMetrics& metrics, int width);
// An icon cell for the font: the icon, a gap and room for two lines, and
// for a captioned cell a third, so the caption never takes the name's room.
QSize iconCellSize(const QFontMetrics& metrics, bool captioned = false);
// Every line a cell draws under its icon: the name's lines (iconLabelLines:
// two names that differ read apart without hovering), then the caption cut
// to the width.
QStringList iconCellLines(const QString& name, const QString& caption, const QFontMetrics& metrics,
                          const QFontMetrics& captionMetrics, int width);
// The smaller font a caption is set in.
QFont iconCaptionFont(const QFont& font);
// Where the label lies in a cell.
QRect iconLabelRect(const QRect& cell);

class SumwiseCollectionItemModel : public QAbstractListModel {
    Q_OBJECT
public:
    enum Role { PathRole = Qt::UserRole + 1, IsHeaderRole, ShowsSeparatorRole, CaptionRole };

    explicit SumwiseCollectionItemModel(QObject* parent = nullptr);
    // GUI thread only.
    void setSnapshot(SumwiseCollectionSnapshot snapshot, bool showHeaders);
    int rowCount(const QModelIndex& parent = {}) const override;
    QVariant data(const QModelIndex& index, int role) const override;
    Qt::ItemFlags flags(const QModelIndex& index) const override;
    void setThumbnail(const QString& path, const QImage& image);

private:
    struct Row {
        bool header = false;
        QString title;
        bool separator = false;
        SumwiseCollectionItemPtr item;
        // For items whose name another item shares: the folder that holds
        // it ("in Day 1"), so the two read apart.
        QString place;
    };
    std::vector<Row> rows_;
    QHash<QString, QImage> thumbnails_;
    QHash<QString, bool> requested_;
};

class SumwiseCollectionView : public QListView {
    Q_OBJECT
public:
    explicit SumwiseCollectionView(QWidget* parent = nullptr);

signals:
    void filesDropped(const QStringList& paths);
    void deletePressed();

protected:
    void dragEnterEvent(QDragEnterEvent* event) override;
    void dragMoveEvent(QDragMoveEvent* event) override;
    void dropEvent(QDropEvent* event) override;
    void keyPressEvent(QKeyEvent* event) override;
};

class SumwiseCollectionViewController : public QWidget {
    Q_OBJECT
public:
    explicit SumwiseCollectionViewController(QWidget* parent = nullptr);
    ~SumwiseCollectionViewController() override;

    SumwiseCollectionModel& model() { return *model_; }
    SumwiseCollectionView* collectionView() const { return view_; }
    SumwiseCollectionItemModel* itemModel() const { return items_; }

    void setDelegate(std::weak_ptr<SumwiseFileSystemViewControllerDelegate> delegate) { model_->setDelegate(std::move(delegate)); }
    void setShowGroupings(bool value);
    void setShowItemCountInGroupHeadings(bool value);

    // Every selected item, also those scrolled out of sight; nothing when
    // nothing is selected.
    std::optional<std::vector<std::filesystem::path>> selectedItemURLs() const;
    bool viewModelsExist() const { return model_->viewModelsExist(); }
    bool viewModelsAreSelected() const { return viewModelsAreSelected_; }
    // The open panel of the browse command; empty: chooseFileSystemItems.
    std::function<std::optional<std::vector<std::filesystem::path>>()> chooseItems;

public slots:
    void removeCurrentSelections();
    void removeAllItems();
    void browseForItemsToAdd();
    // The browse and remove commands on the context menu (on by default; a
    // collection of results turns them off).
    void setOffersCommands(bool value);
    // Takes the model's lists again (GUI thread).
    void reloadFromModel(bool clearSelection);

signals:
    void contentsChanged();

private:
    void updateBorder();

    std::unique_ptr<SumwiseCollectionModel> model_;
    SumwiseCollectionView* view_ = nullptr;
    SumwiseCollectionItemModel* items_ = nullptr;
    bool viewModelsAreSelected_ = false;
};

}  // namespace sumwise::ui
