#include "ProgressViewController.hpp"

#include <QAction>
#include <QDesktopServices>
#include <QHBoxLayout>
#include <QLabel>
#include <QMouseEvent>
#include <QPainter>
#include <QPushButton>
#include <QStyledItemDelegate>
#include <QUrl>
#include <QVBoxLayout>

#include "SumwiseImages.hpp"
#include "StatusColors.hpp"
#include "outside/foundation/MainQueue.hpp"

namespace sumwise::ui {

namespace {

// The text cut at the last whole word that fits, with an ellipsis: a row
// never shows half a word (the tooltip has the whole text).
QString elidedAtWord(const QString& text, const QFontMetrics& metrics, int width) {
    if (metrics.horizontalAdvance(text) <= width) return text;
    const QString ellipsis = QStringLiteral("\u2026");
    QString kept = text;
    while (!kept.isEmpty()) {
        const qsizetype space = kept.lastIndexOf(' ');
        if (space <= 0) break;
        kept.truncate(space);
        while (kept.endsWith(' ') || kept.endsWith(',') || kept.endsWith(';') || kept.endsWith(QChar(0x2014)))
            kept.chop(1);
        if (metrics.horizontalAdvance(kept + ellipsis) <= width) return kept + ellipsis;
    }
    // One long word (a path): the usual cut.
    return metrics.elidedText(text, Qt::ElideRight, width);
}

// The row's third line: what the activity works on or found; a finished
// search gives its count.
QString rowInfoText(const ProgressViewModel& model) {
    if (const auto* search = dynamic_cast<const FileSearchProgressViewModel*>(&model);
        search != nullptr && search->showResultsDescription() && !search->resultsDescription().empty()) {
        return QString::fromStdString(search->resultsDescription());
    }
    return model.activityInfo() ? QString::fromStdString(*model.activityInfo()) : QString();
}

constexpr int kRowHeight = 56;
constexpr int kSlotSize = 22;

QRect slotRect(const QRect& row, int slot) {
    const int right = row.right() - 8 - (3 - slot) * (kSlotSize + 4);
    return QRect(right - kSlotSize, row.top() + (row.height() - kSlotSize) / 2 + 2, kSlotSize, kSlotSize);
}

class ProgressCellDelegate : public QStyledItemDelegate {
public:
    using QStyledItemDelegate::QStyledItemDelegate;

    QSize sizeHint(const QStyleOptionViewItem& option, const QModelIndex&) const override {
        return QSize(option.rect.width(), kRowHeight);
    }

    void paint(QPainter* p, const QStyleOptionViewItem& option, const QModelIndex& index) const override {
        const auto* model = static_cast<const ProgressListModel*>(index.model())->viewModel(index.row());
        if (model == nullptr) return;
        const auto* base = dynamic_cast<const ActivityProgressViewModel*>(model);
        p->save();
        p->setRenderHint(QPainter::Antialiasing);
        const QRect r = option.rect;
        p->setClipRect(r);
        p->translate(r.topLeft());
        const bool showsBorder = index.row() != 0;
        const auto colour = progressBarColor(model->activityStatus(), model->activityMatchLevel(),
                                             dynamic_cast<const FileSearchProgressViewModel*>(model) != nullptr,
                                             base != nullptr ? base->newFileCount() : 0);
        const auto g = progressBarGeometry(r.width(), r.height(), model->percentComplete(), showsBorder);
        p->fillRect(QRectF(QPointF(g.x0, g.barTop), QPointF(g.drawnEndX, g.barBottom)), progressBarFillColor(colour));
        if (g.hasBorder) {
            p->fillRect(QRectF(QPointF(g.x0, g.borderTop), QPointF(g.drawnEndX, g.borderBottom)),
                        progressBarBorderColor(colour));
        }
        if ((option.state & QStyle::State_Selected) != 0) {
            QColor sel = option.palette.color(QPalette::Highlight);
            sel.setAlphaF(0.18F);
            p->fillRect(QRect(0, 0, r.width(), r.height()), sel);
        }
        const int reserved = dynamic_cast<const ReportProgressViewModel*>(model) != nullptr ? 4 * (kSlotSize + 4) + 8 : 8;
        const int left = 12;
        const int width = r.width() - left - reserved;
        QFont bold = option.font;
        bold.setBold(true);
        const QString moniker = base != nullptr ? QString::fromStdString(base->moniker()) : QString();
        QString status = base != nullptr ? QString::fromStdString(base->statusDescription()) : QString();
        if (model->activityStatus() == RunStatus::running && model->percentComplete() > 0) {
            status += QStringLiteral("  %1%").arg(static_cast<int>(model->percentComplete() * 100.0F + 0.5F));
        }
        if (base != nullptr && base->showProgressIndicator()) status += QStringLiteral("  \u2026");
        const QString info = rowInfoText(*model);
        const auto drawTexts = [&](const QColor& text) {
            p->setFont(bold);
            p->setPen(text);
            p->drawText(QRect(left, 7, width, 18), Qt::AlignLeft | Qt::AlignVCenter,
                        elidedAtWord(moniker, QFontMetrics(bold), width));
            p->setFont(option.font);
            p->drawText(QRect(left, 24, width, 16), Qt::AlignLeft | Qt::AlignVCenter,
                        elidedAtWord(status, option.fontMetrics, width));
            if (!info.isEmpty()) {
                QColor dim = text;
                dim.setAlphaF(0.75F);
                p->setPen(dim);
                p->drawText(QRect(left, 39, width, 15), Qt::AlignLeft | Qt::AlignVCenter,
                            elidedAtWord(info, option.fontMetrics, width));
            }
        };
        // Light text over the filled part of a dark bar, the usual text elsewhere.
        const QRect local(0, 0, r.width(), r.height());
        const QRect filled = QRectF(QPointF(0, 0), QPointF(g.drawnEndX, r.height())).toAlignedRect() & local;
        const bool darkBar = colour == ProgressBarColor::offload || colour == ProgressBarColor::green ||
                             colour == ProgressBarColor::red || colour == ProgressBarColor::purple;
        if (darkBar && !filled.isEmpty()) {
            p->save();
            p->setClipRect(filled, Qt::IntersectClip);
            drawTexts(Qt::white);
            p->restore();
            p->save();
            p->setClipRegion(QRegion(local) - QRegion(filled), Qt::IntersectClip);
            drawTexts(option.palette.color(QPalette::Text));
            p->restore();
        } else {
            drawTexts(option.palette.color(QPalette::Text));
        }
        if (const auto* report = dynamic_cast<const ReportProgressViewModel*>(model)) {
            for (int slot = 0; slot < 4; ++slot) {
                const auto& s = report->reportSlots()[static_cast<std::size_t>(slot)];
                if (!s.visible || !s.image) continue;
                const QPixmap pix = sumwiseIcon(*s.image).pixmap(QSize(kSlotSize, kSlotSize),
                                                                 s.enabled ? QIcon::Normal : QIcon::Disabled);
                p->drawPixmap(slotRect(local, slot), pix);
            }
        }
        p->restore();
    }
};

}  // namespace

ProgressListModel::ProgressListModel(std::shared_ptr<ProgressListController> controller, QObject* parent)
    : QAbstractListModel(parent), controller_(std::move(controller)) {}

int ProgressListModel::rowCount(const QModelIndex& parent) const {
    return parent.isValid() ? 0 : static_cast<int>(controller_->viewModels().size());
}

const ProgressViewModel* ProgressListModel::viewModel(int row) const {
    const auto& models = controller_->viewModels();
    if (row < 0 || static_cast<std::size_t>(row) >= models.size()) return nullptr;
    return models[static_cast<std::size_t>(row)].get();
}

QVariant ProgressListModel::data(const QModelIndex& index, int role) const {
    const auto* model = viewModel(index.row());
    if (model == nullptr) return {};
    const auto* base = dynamic_cast<const ActivityProgressViewModel*>(model);
    switch (role) {
        case Qt::DisplayRole: return base != nullptr ? QString::fromStdString(base->moniker()) : QString();
        case Qt::ToolTipRole: {
            // The row's texts whole, as the tile may cut them to its width.
            if (base == nullptr) return QString();
            QStringList lines{QString::fromStdString(base->moniker()), QString::fromStdString(base->statusDescription()),
                              rowInfoText(*model)};
            lines.removeAll(QString());
            return lines.join('\n');
        }
        case ActivityIdRole: return QString::fromStdString(model->activityId());
        default: return {};
    }
}

void ProgressListModel::reset() {
    beginResetModel();
    endResetModel();
}

void ProgressListModel::rowChanged(int row) {
    if (row < 0 || row >= rowCount()) return;
    emit dataChanged(index(row), index(row));
}

QRect ProgressTableView::reportSlotRect(const QRect& rowRect, int slot) { return slotRect(rowRect, slot); }

std::optional<int> ProgressTableView::reportSlotAt(const QRect& rowRect, const QPoint& point) {
    for (int slot = 0; slot < 4; ++slot) {
        if (slotRect(rowRect, slot).contains(point)) return slot;
    }
    return std::nullopt;
}

void ProgressTableView::mouseReleaseEvent(QMouseEvent* event) {
    const QModelIndex index = indexAt(event->position().toPoint());
    if (index.isValid() && event->button() == Qt::LeftButton) {
        if (auto slot = reportSlotAt(visualRect(index), event->position().toPoint())) {
            emit reportSlotClicked(index.row(), *slot);
        }
    }
    QListView::mouseReleaseEvent(event);
}

struct ProgressViewController::MenuActions {
    QAction* cancelSelected = nullptr;
    QAction* cancelAll = nullptr;
    QAction* clearSelected = nullptr;
    QAction* clearAll = nullptr;
    QAction* reportsSelected = nullptr;
    QAction* reportsAll = nullptr;
};

ProgressViewController::ProgressViewController(QWidget* parent)
    : QWidget(parent),
      controller_(ProgressListController::create(outside::foundation::MainQueue::shared())),
      actions_(std::make_unique<MenuActions>()) {
    setObjectName("ProgressView");
    controller_->setView(this);
    auto* layout = new QVBoxLayout(this);
    layout->setContentsMargins(0, 0, 0, 0);
    layout->setSpacing(0);
    auto* heading = new QLabel("  ACTIVITIES", this);
    QFont font = heading->font();
    font.setBold(true);
    font.setPointSizeF(font.pointSizeF() * 0.85);
    heading->setFont(font);
    heading->setStyleSheet("color: palette(mid); padding: 8px 0px 6px 0px;");
    layout->addWidget(heading);

    table_ = new ProgressTableView(this);
    table_->setObjectName("tableProgress");
    model_ = new ProgressListModel(controller_, this);
    table_->setModel(model_);
    table_->setItemDelegate(new ProgressCellDelegate(table_));
    table_->setSelectionMode(QAbstractItemView::ExtendedSelection);
    table_->setUniformItemSizes(true);
    table_->setSpacing(1);
    table_->setFrameShape(QFrame::NoFrame);
    table_->setContextMenuPolicy(Qt::CustomContextMenu);
    table_->setStyleSheet("QListView { background: transparent; }");
    layout->addWidget(table_, 1);

    menu_ = new QMenu(this);
    actions_->cancelSelected = menu_->addAction("Cancel Selected", this, [this] { controller_->cancelSelectedTasks(); });
    actions_->cancelAll = menu_->addAction("Cancel All Active", this, [this] { controller_->cancelAllActiveTasks(); });
    menu_->addSeparator();
    actions_->clearSelected = menu_->addAction("Clear Selected", this, [this] { controller_->clearSelectedTasks(); });
    actions_->clearAll = menu_->addAction("Clear All Completed", this, [this] { controller_->clearAllCompletedTasks(); });
    menu_->addSeparator();
    actions_->reportsSelected =
        menu_->addAction("Create Reports for Selected", this, [this] { controller_->createReportsForAllSelectedTasks(); });
    actions_->reportsAll = menu_->addAction("Create Reports for All", this, [this] { controller_->createReportsForAllTasks(); });
    connect(menu_, &QMenu::aboutToShow, this, &ProgressViewController::menuWillOpen);
    connect(table_, &QWidget::customContextMenuRequested, this,
            [this](const QPoint& at) { menu_->popup(table_->viewport()->mapToGlobal(at)); });
    connect(table_, &QAbstractItemView::doubleClicked, this, [this](const QModelIndex& index) {
        controller_->progressTableWasDoubleClicked(index.isValid() ? std::optional<std::size_t>(index.row()) : std::nullopt);
    });
    connect(table_, &ProgressTableView::reportSlotClicked, this, &ProgressViewController::openReport);

    auto* bar = new QHBoxLayout;
    bar->setContentsMargins(8, 6, 8, 8);
    auto* clear = new QPushButton("Clear Completed", this);
    clear->setObjectName("clearCompletedButton");
    auto* cancel = new QPushButton("Cancel All", this);
    cancel->setObjectName("cancelAllButton");
    connect(clear, &QPushButton::clicked, this, [this] { controller_->clearAllCompletedTasks(); });
    connect(cancel, &QPushButton::clicked, this, [this] { controller_->cancelAllActiveTasks(); });
    bar->addWidget(clear);
    bar->addStretch(1);
    bar->addWidget(cancel);
    layout->addLayout(bar);

    opener_ = [](const std::filesystem::path& file) {
        QDesktopServices::openUrl(QUrl::fromLocalFile(QString::fromStdString(file.string())));
    };
}

ProgressViewController::~ProgressViewController() { controller_->setView(nullptr); }

void ProgressViewController::reloadData() {
    const int before = shownRows_;
    model_->reset();
    shownRows_ = model_->rowCount();
    // A row that was just added is brought into view: rows are added at the end.
    if (shownRows_ > before) {
        table_->doItemsLayout();
        table_->scrollTo(model_->index(shownRows_ - 1), QAbstractItemView::PositionAtBottom);
    }
}

void ProgressViewController::redrawRow(std::size_t row) { model_->rowChanged(static_cast<int>(row)); }

std::set<std::size_t> ProgressViewController::selectedRows() const {
    std::set<std::size_t> rows;
    for (const QModelIndex& index : table_->selectionModel()->selectedIndexes()) {
        rows.insert(static_cast<std::size_t>(index.row()));
    }
    return rows;
}

void ProgressViewController::menuWillOpen() {
    controller_->menuWillOpen();
    const auto& f = controller_->flags();
    actions_->cancelSelected->setEnabled(f.unfinishedTasksSelected);
    actions_->cancelAll->setEnabled(f.unfinishedTasksExist);
    actions_->clearSelected->setEnabled(f.completedTasksSelected);
    actions_->clearAll->setEnabled(f.completedTasksExist);
    actions_->reportsSelected->setEnabled(f.reportableTasksSelected);
    actions_->reportsAll->setEnabled(f.reportableTasksExist);
}

void ProgressViewController::openReport(int row, int slot) {
    const auto* model = model_->viewModel(row);
    const auto* report = dynamic_cast<const ReportProgressViewModel*>(model);
    if (report == nullptr || slot < 0) return;
    const auto& reportSlots = report->reportSlots();
    if (static_cast<std::size_t>(slot) >= reportSlots.size() || !reportSlots[static_cast<std::size_t>(slot)].enabled) return;
    if (auto file = report->reportFile(static_cast<std::size_t>(slot)); file && opener_) opener_(*file);
}

}  // namespace sumwise::ui
