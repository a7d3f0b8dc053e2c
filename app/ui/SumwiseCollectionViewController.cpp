#include "SumwiseCollectionViewController.hpp"

#include <QAction>
#include <QApplication>
#include <QDragEnterEvent>
#include <QDropEvent>
#include <QKeyEvent>
#include <QMetaObject>
#include <QMimeData>
#include <QPainter>
#include <QPainterPath>
#include <QPalette>
#include <QStyledItemDelegate>
#include <QThreadPool>
#include <QVBoxLayout>

#include "SharedInterface.hpp"
#include "StatusColors.hpp"

namespace sumwise::ui {

namespace fs = std::filesystem;

namespace {

constexpr int kCellWidth = 104;
constexpr int kIconTop = 6;
constexpr int kLabelGap = 4;
constexpr int kLabelSide = 4;
constexpr int kLabelBottom = 6;
constexpr int kHeaderHeight = 33;

QRect iconRectIn(const QRect& r) {
    return QRect(r.x() + (r.width() - iconThumbnailSize.width()) / 2, r.y() + kIconTop, iconThumbnailSize.width(),
                 iconThumbnailSize.height());
}

class IconDelegate : public QStyledItemDelegate {
public:
    explicit IconDelegate(QListView* view) : QStyledItemDelegate(view), view_(view) {}

    QSize sizeHint(const QStyleOptionViewItem& option, const QModelIndex& index) const override {
        if (index.data(SumwiseCollectionItemModel::IsHeaderRole).toBool()) {
            return QSize(std::max(kCellWidth, view_->viewport()->width() - 4), kHeaderHeight);
        }
        return iconCellSize(option.fontMetrics, !index.data(SumwiseCollectionItemModel::CaptionRole).toString().isEmpty());
    }

    void paint(QPainter* p, const QStyleOptionViewItem& option, const QModelIndex& index) const override {
        p->save();
        p->setRenderHint(QPainter::Antialiasing);
        const QRect r = option.rect;
        if (index.data(SumwiseCollectionItemModel::IsHeaderRole).toBool()) {
            p->fillRect(r, option.palette.color(QPalette::AlternateBase));
            if (index.data(SumwiseCollectionItemModel::ShowsSeparatorRole).toBool()) {
                p->setPen(option.palette.color(QPalette::Mid));
                p->drawLine(r.topLeft(), r.topRight());
            }
            QFont font = option.font;
            font.setBold(true);
            p->setFont(font);
            p->setPen(option.palette.color(QPalette::Text));
            p->drawText(r.adjusted(10, 0, -10, 0), Qt::AlignVCenter | Qt::AlignLeft,
                        index.data(Qt::DisplayRole).toString());
            p->restore();
            return;
        }
        if ((option.state & QStyle::State_Selected) != 0) {
            QPainterPath highlight;
            highlight.addRoundedRect(QRectF(r.adjusted(2, 2, -2, -2)), 4, 4);
            QColor selected = QColor::fromRgbF(0.5F, 0.5F, 0.5F, 0.4F);
            p->fillPath(highlight, selected);
        }
        const QImage image = index.data(Qt::DecorationRole).value<QImage>();
        if (!image.isNull()) p->drawImage(iconRectIn(r), image);
        const QString name = index.data(Qt::DisplayRole).toString();
        const QString caption = index.data(SumwiseCollectionItemModel::CaptionRole).toString();
        const QRect textRect = iconLabelRect(r);
        p->setPen(option.palette.color(QPalette::Text));
        // The name keeps its two lines; a caption (what became of the item)
        // follows on the line after it, set a little smaller.
        const QFont captionFont = iconCaptionFont(option.font);
        const QFontMetrics captionMetrics(captionFont);
        const QStringList nameLines = iconLabelLines(name, option.fontMetrics, textRect.width());
        const QStringList lines =
            iconCellLines(name, caption, option.fontMetrics, captionMetrics, textRect.width());
        const int lineHeight = option.fontMetrics.lineSpacing();
        for (int i = 0; i < lines.size(); ++i) {
            const bool captionLine = i >= nameLines.size();
            if (captionLine) {
                p->setPen(option.palette.color(QPalette::PlaceholderText));
                p->setFont(captionFont);
                p->drawText(QRect(r.x(), textRect.y() + i * lineHeight, r.width(), lineHeight),
                            Qt::AlignHCenter | Qt::AlignTop | Qt::TextSingleLine, lines[i]);
                continue;
            }
            p->drawText(QRect(textRect.x(), textRect.y() + i * lineHeight, textRect.width(), lineHeight),
                        Qt::AlignHCenter | Qt::AlignTop | Qt::TextSingleLine, lines[i]);
        }
        p->restore();
    }

private:
    QListView* view_;
};

}  // namespace

QStringList iconLabelLines(const QString& name, const QFontMetrics& metrics, int width) {
    if (name.isEmpty() || width <= 0) return {};
    if (metrics.horizontalAdvance(name) <= width) return {name};
    // The first line takes as much of the start as fits.
    int cut = 1;
    while (cut < name.size() && metrics.horizontalAdvance(name.left(cut + 1)) <= width) ++cut;
    // Prefer to break after a separator when one lies in the second half of the line.
    for (int i = cut; i > cut / 2; --i) {
        const QChar c = name.at(i - 1);
        if (c == ' ' || c == '_' || c == '-' || c == '.') {
            if (metrics.horizontalAdvance(name.mid(i)) <= width || i == cut) cut = i;
            break;
        }
    }
    const QString rest = name.mid(cut);
    return {name.left(cut), metrics.elidedText(rest, Qt::ElideMiddle, width)};
}

QSize iconCellSize(const QFontMetrics& metrics, bool captioned) {
    const int lines = captioned ? 3 : 2;
    return QSize(kCellWidth,
                 kIconTop + iconThumbnailSize.height() + kLabelGap + lines * metrics.lineSpacing() + kLabelBottom);
}

QFont iconCaptionFont(const QFont& font) {
    QFont captionFont = font;
    if (captionFont.pointSizeF() > 0) captionFont.setPointSizeF(captionFont.pointSizeF() * 0.85);
    else captionFont.setPixelSize(std::max(8, captionFont.pixelSize() * 85 / 100));
    return captionFont;
}

QStringList iconCellLines(const QString& name, const QString& caption, const QFontMetrics& metrics,
                          const QFontMetrics& captionMetrics, int width) {
    QStringList lines = iconLabelLines(name, metrics, width);
    // The caption may use the cell's side margins too.
    if (!caption.isEmpty()) lines << captionMetrics.elidedText(caption, Qt::ElideRight, width + 2 * kLabelSide);
    return lines;
}

QRect iconLabelRect(const QRect& cell) {
    const QRect icon = iconRectIn(cell);
    const int top = icon.y() + icon.height() + kLabelGap;
    return QRect(cell.x() + kLabelSide, top, cell.width() - 2 * kLabelSide, cell.bottom() + 1 - kLabelBottom - top);
}

SumwiseCollectionItemModel::SumwiseCollectionItemModel(QObject* parent) : QAbstractListModel(parent) {}

void SumwiseCollectionItemModel::setSnapshot(SumwiseCollectionSnapshot snapshot, bool showHeaders) {
    beginResetModel();
    rows_.clear();
    for (auto& section : snapshot.sections) {
        if (showHeaders && section.title) {
            rows_.push_back(Row{true, QString::fromStdString(*section.title), section.showsTopSeparator, nullptr, {}});
        }
        for (auto& item : section.items) rows_.push_back(Row{false, {}, false, item, {}});
    }
    // Names shown more than once get the name of their folder beneath.
    QHash<QString, int> seen;
    for (const auto& row : rows_) {
        if (!row.header) ++seen[QString::fromStdString(row.item->moniker)];
    }
    for (auto& row : rows_) {
        if (row.header || seen.value(QString::fromStdString(row.item->moniker)) < 2) continue;
        const auto folder = row.item->filePathURL.parent_path().filename();
        if (!folder.empty()) row.place = "in " + QString::fromStdString(folder.string());
    }
    // Thumbnails are made again for what the new lists hold.
    thumbnails_.clear();
    requested_.clear();
    endResetModel();
}

int SumwiseCollectionItemModel::rowCount(const QModelIndex& parent) const {
    return parent.isValid() ? 0 : static_cast<int>(rows_.size());
}

Qt::ItemFlags SumwiseCollectionItemModel::flags(const QModelIndex& index) const {
    if (!index.isValid() || index.row() >= rowCount()) return Qt::NoItemFlags;
    if (rows_[static_cast<std::size_t>(index.row())].header) return Qt::ItemIsEnabled;
    return Qt::ItemIsEnabled | Qt::ItemIsSelectable;
}

QVariant SumwiseCollectionItemModel::data(const QModelIndex& index, int role) const {
    if (!index.isValid() || index.row() < 0 || index.row() >= rowCount()) return {};
    const Row& row = rows_[static_cast<std::size_t>(index.row())];
    switch (role) {
        case IsHeaderRole: return row.header;
        case ShowsSeparatorRole: return row.separator;
        case Qt::DisplayRole: return row.header ? row.title : QString::fromStdString(row.item->moniker);
        case Qt::ToolTipRole: {
            // The full path: two items of one name read apart.
            if (row.header) return {};
            QString tip = QString::fromStdString(row.item->filePathURL.string());
            if (!row.item->caption.empty()) tip += "\n" + QString::fromStdString(row.item->caption);
            return tip;
        }
        case CaptionRole:
            if (row.header) return {};
            if (!row.item->caption.empty()) return QString::fromStdString(row.item->caption);
            return row.place.isEmpty() ? QVariant() : QVariant(row.place);
        case PathRole: return row.header ? QVariant() : QVariant(QString::fromStdString(row.item->filePathURL.string()));
        case Qt::DecorationRole: {
            if (row.header) return {};
            const QString path = QString::fromStdString(row.item->filePathURL.string());
            auto it = thumbnails_.find(path);
            if (it != thumbnails_.end()) return *it;
            if (!requested_.contains(path)) {
                auto* self = const_cast<SumwiseCollectionItemModel*>(this);
                self->requested_.insert(path, true);
                QPointer<SumwiseCollectionItemModel> guard(self);
                const fs::path file = row.item->filePathURL;
                // Thumbnails are made off the GUI thread and handed back to it.
                QThreadPool::globalInstance()->start([guard, file, path] {
                    QImage image = thumbnailImage(file, iconThumbnailSize);
                    if (guard.isNull()) return;
                    QMetaObject::invokeMethod(
                        guard.data(),
                        [guard, path, image] {
                            if (guard) guard->setThumbnail(path, image);
                        },
                        Qt::QueuedConnection);
                });
            }
            return {};
        }
        default: return {};
    }
}

void SumwiseCollectionItemModel::setThumbnail(const QString& path, const QImage& image) {
    thumbnails_.insert(path, image);
    for (std::size_t r = 0; r < rows_.size(); ++r) {
        // A thumbnail that arrives after its row went to another file is kept
        // for its own file only.
        if (!rows_[r].header && QString::fromStdString(rows_[r].item->filePathURL.string()) == path) {
            const QModelIndex i = index(static_cast<int>(r));
            emit dataChanged(i, i, {Qt::DecorationRole});
        }
    }
}

SumwiseCollectionView::SumwiseCollectionView(QWidget* parent) : QListView(parent) {
    setViewMode(QListView::IconMode);
    setFlow(QListView::LeftToRight);
    setWrapping(true);
    setResizeMode(QListView::Adjust);
    setMovement(QListView::Static);
    setUniformItemSizes(false);
    setSpacing(4);
    setSelectionMode(QAbstractItemView::ExtendedSelection);
    setAcceptDrops(true);
    viewport()->setAcceptDrops(true);
    setDropIndicatorShown(false);
    setDragDropMode(QAbstractItemView::DropOnly);
    setFrameShape(QFrame::NoFrame);
    viewport()->setAutoFillBackground(false);
    setItemDelegate(new IconDelegate(this));
}

void SumwiseCollectionView::dragEnterEvent(QDragEnterEvent* event) {
    if (event->mimeData()->hasUrls()) event->acceptProposedAction();
    else event->ignore();
}

void SumwiseCollectionView::dragMoveEvent(QDragMoveEvent* event) {
    if (event->mimeData()->hasUrls()) event->acceptProposedAction();
    else event->ignore();
}

void SumwiseCollectionView::dropEvent(QDropEvent* event) {
    const auto paths = droppedFilePaths(event->mimeData());
    if (paths.empty()) {
        event->ignore();
        return;
    }
    QStringList list;
    for (const auto& p : paths) list << QString::fromStdString(p.string());
    // The drop is taken even when the tab refuses every item.
    event->setDropAction(Qt::CopyAction);
    event->accept();
    emit filesDropped(list);
}

void SumwiseCollectionView::keyPressEvent(QKeyEvent* event) {
    if (event->key() == Qt::Key_Delete || event->key() == Qt::Key_Backspace) {
        emit deletePressed();
        event->accept();
        return;
    }
    QListView::keyPressEvent(event);
}

SumwiseCollectionViewController::SumwiseCollectionViewController(QWidget* parent)
    : QWidget(parent), model_(std::make_unique<SumwiseCollectionModel>()) {
    setObjectName("SumwiseCollectionViewController");
    auto* layout = new QVBoxLayout(this);
    layout->setContentsMargins(0, 0, 0, 0);
    view_ = new SumwiseCollectionView(this);
    items_ = new SumwiseCollectionItemModel(this);
    view_->setModel(items_);
    layout->addWidget(view_);

    QPointer<SumwiseCollectionViewController> self(this);
    model_->setChangeHandler([self](bool clearSelection) {
        if (self.isNull()) return;
        QMetaObject::invokeMethod(
            self.data(),
            [self, clearSelection] {
                if (self) self->reloadFromModel(clearSelection);
            },
            Qt::QueuedConnection);
    });
    connect(view_, &SumwiseCollectionView::filesDropped, this, [this](const QStringList& list) {
        std::vector<fs::path> paths;
        for (const QString& p : list) paths.emplace_back(p.toStdString());
        model_->offerItemsToAdd(paths);
    });
    connect(view_, &SumwiseCollectionView::deletePressed, this, &SumwiseCollectionViewController::removeCurrentSelections);
    // The collection's own commands, on its context menu.
    const auto addCommand = [this](const char* name, const QString& title, void (SumwiseCollectionViewController::*slot)()) {
        auto* action = new QAction(title, view_);
        action->setObjectName(QString::fromLatin1(name));
        connect(action, &QAction::triggered, this, slot);
        view_->addAction(action);
    };
    addCommand("browseForItemsToAdd", QStringLiteral("Add Items\u2026"), &SumwiseCollectionViewController::browseForItemsToAdd);
    addCommand("removeCurrentSelections", QStringLiteral("Remove Selected"),
               &SumwiseCollectionViewController::removeCurrentSelections);
    addCommand("removeAllItems", QStringLiteral("Remove All"), &SumwiseCollectionViewController::removeAllItems);
    view_->setContextMenuPolicy(Qt::ActionsContextMenu);
    connect(view_->selectionModel(), &QItemSelectionModel::selectionChanged, this, [this] {
        auto selected = selectedItemURLs();
        model_->selectionDidChange(selected);
        viewModelsAreSelected_ = selected.has_value() && !selected->empty();
    });
}

SumwiseCollectionViewController::~SumwiseCollectionViewController() { model_->setChangeHandler({}); }

void SumwiseCollectionViewController::reloadFromModel(bool clearSelection) {
    if (clearSelection) view_->clearSelection();
    items_->setSnapshot(model_->snapshot(), model_->showGroupings());
    emit contentsChanged();
}

void SumwiseCollectionViewController::setShowGroupings(bool value) {
    model_->setShowGroupings(value);
    model_->refresh();
}

void SumwiseCollectionViewController::setShowItemCountInGroupHeadings(bool value) {
    model_->setShowItemCountInGroupHeadings(value);
    updateBorder();
}

void SumwiseCollectionViewController::updateBorder() {
    view_->setFrameShape(model_->showGroupings() ? QFrame::StyledPanel : QFrame::NoFrame);
}

std::optional<std::vector<fs::path>> SumwiseCollectionViewController::selectedItemURLs() const {
    const auto indexes = view_->selectionModel()->selectedIndexes();
    if (indexes.isEmpty()) return std::nullopt;
    std::vector<fs::path> urls;
    for (const QModelIndex& index : indexes) {
        const QVariant path = index.data(SumwiseCollectionItemModel::PathRole);
        if (path.isValid()) urls.emplace_back(path.toString().toStdString());
    }
    return urls;
}

void SumwiseCollectionViewController::removeCurrentSelections() { model_->removeSelection(selectedItemURLs()); }

void SumwiseCollectionViewController::removeAllItems() { model_->removeAllItems(); }

void SumwiseCollectionViewController::setOffersCommands(bool value) {
    view_->setContextMenuPolicy(value ? Qt::ActionsContextMenu : Qt::NoContextMenu);
}

void SumwiseCollectionViewController::browseForItemsToAdd() {
    auto urls = chooseItems ? chooseItems() : chooseFileSystemItems(this);
    if (!urls) return;
    model_->offerItemsToAdd(*urls);
}

}  // namespace sumwise::ui
