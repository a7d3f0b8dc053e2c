#include "history/CachedActivitiesViewController.hpp"

#include <QAction>
#include <QDateTime>
#include <QFileDialog>
#include <QFileInfo>
#include <QHBoxLayout>
#include <QHeaderView>
#include <QLabel>
#include <QLocale>
#include <QMenu>
#include <QMessageBox>
#include <QPainter>
#include <QPainterPathStroker>
#include <QScreen>
#include <QStackedWidget>
#include <QTableWidget>
#include <QToolButton>
#include <QVBoxLayout>

#include <algorithm>

#include "dialogs/AlertBox.hpp"
#include "support/DateText.hpp"
#include "SumwiseImages.hpp"
#include "WarningWindowController.hpp"

namespace sumwise::ui {

namespace hv = historyview;
namespace fnd = outside::foundation;

namespace {

const char* const kTypeButtonNames[] = {"buttonCachedComparisons", "buttonCachedReports", "buttonCachedSearches",
                                        "buttonCachedChecksums", "buttonCachedVerifications"};
const char* const kTypeButtonTitles[] = {"Compare", "Reports", "Search", "Checksum", "Verify"};

QString mediumDateText(fnd::Date date) { return QString::fromStdString(sumwise::mediumDateTimeText(date)); }

}  // namespace

// ---- Cells ----

CachedActivityTableCellView::CachedActivityTableCellView(QWidget* parent) : QWidget(parent) {
    setObjectName(hv::kCachedGenericActivityCellIdentifier);
    auto* layout = new QVBoxLayout(this);
    layout->setContentsMargins(8, 4, 8, 4);
    layout->setSpacing(1);
    textField_ = new MiddleElidedLabel(this);
    QFont bold = textField_->font();
    bold.setBold(true);
    textField_->setFont(bold);
    auto* line = new QHBoxLayout;
    line->setSpacing(12);
    labelActivityDate_ = new QLabel(this);
    labelActivityStatus_ = new QLabel(this);
    labelActivityStatus_->setObjectName("labelActivityStatus");
    labelActivityDescription_ = new MiddleElidedLabel(this);
    labelActivityDescription_->setObjectName("labelActivityDescription");
    // The date and the outcome keep their whole width; the description takes
    // what is left and is cut in the middle when it does not fit.
    labelActivityDate_->setSizePolicy(QSizePolicy::Fixed, QSizePolicy::Preferred);
    labelActivityStatus_->setSizePolicy(QSizePolicy::Fixed, QSizePolicy::Preferred);
    line->addWidget(labelActivityDate_);
    line->addWidget(labelActivityStatus_);
    line->addWidget(labelActivityDescription_, 1);
    layout->addWidget(textField_);
    layout->addLayout(line);
}

void CachedActivityTableCellView::configure(const QString& title, const QString& date, const QString& status,
                                            const QString& description) {
    textField_->setFullText(title);
    labelActivityDate_->setText(date);
    labelActivityStatus_->setText(status);
    labelActivityDescription_->setFullText(description);
    labelActivityDescription_->setVisible(!description.isEmpty());
    // The whole texts, as the row may cut the title and the description.
    setToolTip(title + "\n" + status + (description.isEmpty() ? QString() : " \u2014 " + description));
}

CachedReportTableCellView::CachedReportTableCellView(QWidget* parent) : QWidget(parent) {
    setObjectName(hv::kCachedReportCellIdentifier);
    auto* layout = new QHBoxLayout(this);
    layout->setContentsMargins(8, 4, 8, 4);
    auto* texts = new QVBoxLayout;
    texts->setSpacing(1);
    labelReportTitle_ = new QLabel(this);
    QFont bold = labelReportTitle_->font();
    bold.setBold(true);
    labelReportTitle_->setFont(bold);
    labelReportDate_ = new QLabel(this);
    labelReportDetails_ = new QLabel(this);
    texts->addWidget(labelReportTitle_);
    texts->addWidget(labelReportDate_);
    texts->addWidget(labelReportDetails_);
    layout->addLayout(texts, 1);
    for (std::size_t i = 0; i < images_.size(); ++i) {
        images_[i] = new QLabel(this);
        images_[i]->setFixedSize(24, 24);
        images_[i]->hide();
        layout->addWidget(images_[i]);
    }
}

void CachedReportTableCellView::configure(const CachedReportDetails& report) {
    // The files are looked at now; the labels change on the next turn.
    const hv::ReportRowContent content = hv::reportRowContent(report);
    QPointer<CachedReportTableCellView> self(this);
    QMetaObject::invokeMethod(
        this,
        [self, report, content] {
            if (!self) return;
            self->report_ = report;
            self->labelReportTitle_->setText(QString::fromStdString(content.title));
            self->labelReportDate_->setText(QString::fromStdString(content.dateText));
            // Tabs separate the parts; shown as wide gaps.
            self->labelReportDetails_->setText(QString::fromStdString(content.detailsText).replace('\t', "    "));
            self->labelReportDetails_->setProperty("detailsText", QString::fromStdString(content.detailsText));
            for (std::size_t i = 0; i < self->images_.size(); ++i) {
                QLabel* view = self->images_[i];
                if (i < content.imageNames.size()) {
                    const QString name = QString::fromStdString(content.imageNames[i]);
                    view->setProperty("imageName", name);
                    view->setPixmap(sumwisePixmap(name, QSize(24, 24)));
                    view->show();
                } else {
                    view->setProperty("imageName", QString());
                    view->clear();
                    view->hide();
                }
            }
        },
        Qt::QueuedConnection);
}

// ---- Controller ----

CachedActivitiesViewController::CachedActivitiesViewController(CachedActivitiesManager& manager,
                                                               fnd::NotificationCenter& center, QWidget* parent)
    : QWidget(parent), model_(manager), center_(center) {
    setObjectName("CachedActivitiesView");
    auto* layout = new QVBoxLayout(this);
    layout->setContentsMargins(8, 8, 8, 8);

    auto* buttonBar = new QHBoxLayout;
    buttonBar->addStretch(1);
    for (const auto& d : hv::cachedActivityTypeTable()) {
        const auto index = static_cast<std::size_t>(d.type);
        auto* button = new QToolButton(this);
        button->setObjectName(kTypeButtonNames[index]);
        button->setText(kTypeButtonTitles[index]);
        button->setToolButtonStyle(Qt::ToolButtonTextUnderIcon);
        button->setIconSize(QSize(28, 28));
        button->setAutoRaise(true);
        const QString image = QString::fromStdString(activityTypeImageLookup().at(d.type));
        button->setProperty("imageName", image);
        button->setIcon(sumwiseIcon(image));
        buttons_[index] = button;
        buttonBar->addWidget(button);
    }
    buttonBar->addStretch(1);
    layout->addLayout(buttonBar);
    connect(buttons_[0], &QToolButton::clicked, this, &CachedActivitiesViewController::loadCompareDetails);
    connect(buttons_[1], &QToolButton::clicked, this, &CachedActivitiesViewController::loadReportDetails);
    connect(buttons_[2], &QToolButton::clicked, this, &CachedActivitiesViewController::loadSearchDetails);
    connect(buttons_[3], &QToolButton::clicked, this, &CachedActivitiesViewController::loadChecksumDetails);
    connect(buttons_[4], &QToolButton::clicked, this, &CachedActivitiesViewController::loadVerificationDetails);

    tabView_ = new QStackedWidget(this);
    tabView_->setObjectName("tabView");
    results_ = new QWidget(tabView_);
    results_->setObjectName("tabViewItemResults");
    auto* resultsLayout = new QVBoxLayout(results_);
    resultsLayout->setContentsMargins(0, 0, 0, 0);
    table_ = new QTableWidget(0, 1, results_);
    table_->setObjectName("cachedLogsTableView");
    table_->horizontalHeader()->hide();
    table_->horizontalHeader()->setStretchLastSection(true);
    table_->verticalHeader()->hide();
    table_->setSelectionBehavior(QAbstractItemView::SelectRows);
    table_->setSelectionMode(QAbstractItemView::ExtendedSelection);
    table_->setEditTriggers(QAbstractItemView::NoEditTriggers);
    table_->setShowGrid(false);
    table_->setStyleSheet("QTableWidget { background: transparent; }");
    table_->setContextMenuPolicy(Qt::CustomContextMenu);
    resultsLayout->addWidget(table_);
    noResults_ = new QWidget(tabView_);
    noResults_->setObjectName("tabViewItemNoResults");
    auto* noLayout = new QVBoxLayout(noResults_);
    labelNoCachedDetails_ = new QLabel(noResults_);
    labelNoCachedDetails_->setObjectName("labelNoCachedDetails");
    labelNoCachedDetails_->setAlignment(Qt::AlignCenter);
    noLayout->addWidget(labelNoCachedDetails_);
    tabView_->addWidget(results_);
    tabView_->addWidget(noResults_);
    tabView_->setCurrentWidget(noResults_);
    layout->addWidget(tabView_, 1);
    labelPrunedEntries_ = new QLabel(this);
    labelPrunedEntries_->setObjectName("labelPrunedEntries");
    labelPrunedEntries_->setWordWrap(true);
    labelPrunedEntries_->hide();
    layout->addWidget(labelPrunedEntries_);

    menu_ = new QMenu(this);
    menu_->setObjectName("cachedActivitiesMenu");
    clearAll_ = menu_->addAction(hv::cachedActivityTypeDescriptor(ActivityType::compare).clearAllTitle);
    clearAll_->setObjectName("menuItemClearAllLoadedHistory");
    clearSelected_ = menu_->addAction("Clear Selected Items");
    clearSelected_->setObjectName("menuItemClearSelectedItems");
    import_ = menu_->addAction("Open Selected Items");
    import_->setObjectName("menuItemImportSelectedItems");
    export_ = menu_->addAction("Export Selected Reports...");
    export_->setObjectName("menuItemExportSelectedItems");
    clearSelected_->setVisible(false);
    import_->setVisible(false);
    export_->setVisible(false);
    connect(clearAll_, &QAction::triggered, this, &CachedActivitiesViewController::clearHistoryForLoadedView);
    connect(clearSelected_, &QAction::triggered, this, &CachedActivitiesViewController::clearHistoryForSelectedItems);
    connect(import_, &QAction::triggered, this, &CachedActivitiesViewController::importSelectedItems);
    connect(export_, &QAction::triggered, this, &CachedActivitiesViewController::exportSelectedItems);
    connect(table_, &QWidget::customContextMenuRequested, this,
            [this](const QPoint& at) { menu_->popup(table_->viewport()->mapToGlobal(at)); });
    connect(table_, &QAbstractItemView::doubleClicked, this, [this] { importSelectedItems(); });

    auto* footer = new QHBoxLayout;
    footer->addStretch(1);
    auto* commands = new QToolButton(this);
    commands->setObjectName("historyCommandsButton");
    commands->setText("Actions");
    commands->setPopupMode(QToolButton::InstantPopup);
    commands->setMenu(menu_);
    footer->addWidget(commands);
    layout->addLayout(footer);

    connect(table_->selectionModel(), &QItemSelectionModel::selectionChanged, this,
            [this] { selectionDidChange(); });

    warningWindowController_ = new WarningWindowController(this);

    // The cache posts on its writing queue; the load fetches there and shows here.
    QPointer<CachedActivitiesViewController> self(this);
    observer_ = center_.addObserver("activityWasCachedToDisk", nullptr, [this](const fnd::Notification&) {
        loadCachedDetails(model_.loadedActivityType());
    });
    setMinimumSize(480, 420);
}

CachedActivitiesViewController::~CachedActivitiesViewController() { center_.removeObserver(observer_); }

QString CachedActivitiesViewController::typeButtonImageName(ActivityType type) const {
    return typeButton(type)->property("imageName").toString();
}

void CachedActivitiesViewController::loadCachedDetails(ActivityType type) {
    hv::CachedActivitiesDisplay fetched = model_.fetchCachedDetails(type);
    QMetaObject::invokeMethod(
        this, [this, fetched = std::move(fetched)] { display(fetched); }, Qt::QueuedConnection);
}

void CachedActivitiesViewController::display(const hv::CachedActivitiesDisplay& shown) {
    clearAll_->setText(QString::fromStdString(shown.clearAllTitle));
    for (const auto& [type, image] : shown.buttonImages) {
        QToolButton* button = typeButton(type);
        button->setProperty("imageName", QString::fromStdString(image));
        button->setIcon(sumwiseIcon(image));
    }
    if (shown.showsResults) {
        tabView_->setCurrentWidget(results_);
    } else {
        labelNoCachedDetails_->setText(QString::fromStdString(shown.noCachedDetailsMessage));
        tabView_->setCurrentWidget(noResults_);
    }
    labelPrunedEntries_->setText(QString::fromStdString(shown.prunedNotice));
    labelPrunedEntries_->setVisible(!shown.prunedNotice.empty());
    model_.applyDisplay(shown);
    const QSignalBlocker blocker(table_->selectionModel());
    table_->clearSelection();
    table_->setRowCount(static_cast<int>(model_.loadedActivityItems().size()));
    for (std::size_t row = 0; row < model_.loadedActivityItems().size(); ++row) {
        const int r = static_cast<int>(row);
        table_->setItem(r, 0, new QTableWidgetItem);
        table_->setCellWidget(r, 0, viewForRow(row));
        table_->setRowHeight(r, shown.type == ActivityType::report ? 64 : 44);
    }
    ++displayCount_;
}

QWidget* CachedActivitiesViewController::viewForRow(std::size_t row) {
    const auto& item = model_.loadedActivityItems()[row];
    if (const auto* report = std::get_if<CachedReportDetails>(&item)) {
        auto* cell = new CachedReportTableCellView;
        cell->configure(*report);
        return cell;
    }
    const auto& activity = std::get<CachedActivityViewModel>(item);
    auto* cell = new CachedActivityTableCellView;
    cell->configure(QString::fromStdString(activity.activityTitle), mediumDateText(activity.activityDate()),
                    QString::fromStdString(activity.statusDescription),
                    QString::fromStdString(activity.activityDescription));
    return cell;
}

std::vector<std::size_t> CachedActivitiesViewController::selectedRows() const {
    std::vector<std::size_t> rows;
    for (const QModelIndex& index : table_->selectionModel()->selectedRows()) {
        if (index.row() >= 0) rows.push_back(static_cast<std::size_t>(index.row()));
    }
    std::sort(rows.begin(), rows.end());
    return rows;
}

void CachedActivitiesViewController::selectionDidChange() {
    const auto visibility = hv::commandVisibility(selectedRows().size(), model_.loadedActivityType());
    clearSelected_->setVisible(visibility.clearSelected);
    export_->setVisible(visibility.exportSelected);
    import_->setVisible(visibility.importSelected);
}

void CachedActivitiesViewController::loadCompareDetails() {
    model_.setLoadedActivityType(ActivityType::compare);
    loadCachedDetails(ActivityType::compare);
}
void CachedActivitiesViewController::loadReportDetails() {
    model_.setLoadedActivityType(ActivityType::report);
    loadCachedDetails(ActivityType::report);
}
void CachedActivitiesViewController::loadSearchDetails() {
    model_.setLoadedActivityType(ActivityType::search);
    loadCachedDetails(ActivityType::search);
}
void CachedActivitiesViewController::loadChecksumDetails() {
    model_.setLoadedActivityType(ActivityType::checksum);
    loadCachedDetails(ActivityType::checksum);
}
void CachedActivitiesViewController::loadVerificationDetails() {
    model_.setLoadedActivityType(ActivityType::verify);
    loadCachedDetails(ActivityType::verify);
}

hv::ClearConfirmation CachedActivitiesViewController::ask(const std::string& title, const std::string& message) {
    if (confirm) return confirm(title, message);
    const int answer = warningWindowController_->runModal(QString::fromStdString(title), QString::fromStdString(message));
    return hv::ClearConfirmation{answer == kModalResponseContinue, warningWindowController_->doNotAskAgain()};
}

void CachedActivitiesViewController::clearHistoryForLoadedView() {
    auto asker = [this](const std::string& t, const std::string& m) { return ask(t, m); };
    if (model_.clearHistoryForLoadedView(asker)) loadCachedDetails(model_.loadedActivityType());
}

void CachedActivitiesViewController::clearHistoryForSelectedItems() {
    const auto rows = selectedRows();
    if (rows.empty()) return;
    auto asker = [this](const std::string& t, const std::string& m) { return ask(t, m); };
    if (model_.clearHistoryForSelectedItems(rows, asker)) loadCachedDetails(model_.loadedActivityType());
}

void CachedActivitiesViewController::importSelectedItems() {
    const auto rows = selectedRows();
    if (rows.empty()) return;
    const auto result = model_.importSelectedItems(rows, registerActivity);
    if (!result.failedTitles.empty()) {
        const QString informative = QString::fromStdString(hv::importFailureInformativeText(result.failedTitles));
        QPointer<CachedActivitiesViewController> self(this);
        QMetaObject::invokeMethod(
            this, [self, informative] { if (self) self->showAlert(hv::kImportFailedMessage, informative); },
            Qt::QueuedConnection);
    }
}

void CachedActivitiesViewController::exportSelectedItems() {
    const auto rows = selectedRows();
    if (!model_.selectionHasReports(rows)) return;
    std::optional<ExportChoice> choice;
    if (exportPanel) {
        choice = exportPanel();
    } else {
        QFileDialog dialog(window(), hv::kExportPanelTitle);
        dialog.setLabelText(QFileDialog::LookIn, hv::kExportPanelMessage);
        dialog.setAcceptMode(QFileDialog::AcceptSave);
        dialog.setFileMode(QFileDialog::AnyFile);
        dialog.setOption(QFileDialog::DontConfirmOverwrite, true);
        if (dialog.exec() == QDialog::Accepted && !dialog.selectedFiles().isEmpty()) {
            const QFileInfo chosen(dialog.selectedFiles().front());
            choice = ExportChoice{chosen.absolutePath().toStdString(), chosen.completeBaseName().toStdString()};
        }
    }
    if (!choice || choice->directory.empty()) return;
    const auto result = model_.exportSelectedItems(rows, choice->directory, choice->baseName);
    if (!result.failures.empty()) {
        // A report that did not reach the folder must not look exported.
        QString text = "The following report files could not be copied:\n";
        for (const auto& failure : result.failures)
            text += "\n" + QString::fromStdString(failure.source.filename().string()) + " (" +
                    QString::fromStdString(failure.reason) + ")";
        showAlert("Export Failed", text);
    }
}

void CachedActivitiesViewController::showAlert(const QString& message, const QString& informative) {
    if (alert) {
        alert(message, informative);
        return;
    }
    runAlertBox(QMessageBox::Warning, message, informative, window());
}

// ---- Popover ----

HistoryPopover::HistoryPopover(QWidget* parent) : QWidget(parent, Qt::Popup) {
    setObjectName("historyPopover");
    // The panel is drawn in the base colour, apart from the window behind it.
    setAutoFillBackground(false);
    auto* layout = new QVBoxLayout(this);
    layout->setContentsMargins(kInset, kInset + kArrowHeight, kInset, kInset);
}

QColor HistoryPopover::frameColor() { return QColor(112, 118, 128); }

int HistoryPopover::arrowTipX() const {
    // Kept clear of the rounded corners.
    const int margin = kArrowHalfWidth + 8;
    return std::clamp(arrowX_, margin, std::max(margin, width() - margin));
}

QPainterPath HistoryPopover::outline() const {
    // The panel below the arrow; the arrow rises from its top edge.
    const QRectF panel(0.5, kArrowHeight + 0.5, width() - 1.0, height() - kArrowHeight - 1.0);
    QPainterPath path;
    path.addRoundedRect(panel, 6, 6);
    QPainterPath arrow;
    const qreal tip = arrowTipX();
    arrow.moveTo(tip - kArrowHalfWidth, kArrowHeight + 1.5);
    arrow.lineTo(tip, 0.5);
    arrow.lineTo(tip + kArrowHalfWidth, kArrowHeight + 1.5);
    arrow.closeSubpath();
    return path.united(arrow);
}

void HistoryPopover::paintEvent(QPaintEvent*) {
    QPainter p(this);
    // Outside the outline the popover shows nothing of its own (the mask
    // cuts it away where the window system allows shaped windows).
    p.fillRect(rect(), palette().color(QPalette::Window).darker(135));
    // Drawn without smoothing: a one-pixel line stays a full-strength line on
    // the arrow's slopes as well as on the straight edges.
    const QPainterPath path = outline();
    p.fillPath(path, palette().color(QPalette::Base));
    p.setPen(QPen(frameColor(), 1.0));
    p.drawPath(path);
}

void HistoryPopover::resizeEvent(QResizeEvent* event) {
    QWidget::resizeEvent(event);
    if (arrowX_ == 0) arrowX_ = width() / 2;
    updateMask();
}

void HistoryPopover::updateMask() {
    // The outline with its line: the mask must not cut the arrow's frame away.
    QPainterPathStroker stroker;
    stroker.setWidth(3);
    QRegion region(rect().adjusted(0, kArrowHeight, 0, 0));
    for (const QPainterPath& part : {outline(), stroker.createStroke(outline())})
        for (const QPolygonF& polygon : part.toFillPolygons()) region += QRegion(polygon.toPolygon(), Qt::WindingFill);
    setMask(region);
}

void HistoryPopover::setContentViewController(CachedActivitiesViewController* controller) {
    if (content_ == controller) return;
    if (content_) {
        layout()->removeWidget(content_);
        content_->setParent(nullptr);
    }
    content_ = controller;
    if (controller) {
        controller->setParent(this);
        layout()->addWidget(controller);
        controller->show();
    }
}

void HistoryPopover::show(QWidget* relativeTo) {
    // Sized and shown first: the size is only final once the layout ran.
    adjustSize();
    QWidget::show();
    arrowX_ = width() / 2;
    if (relativeTo) {
        const QPoint below = relativeTo->mapToGlobal(QPoint(relativeTo->width() / 2, relativeTo->height()));
        QPoint at(below.x() - width() / 2, below.y());
        // Kept on the screen; the arrow still points at the button.
        if (const QScreen* screen = relativeTo->screen()) {
            const QRect area = screen->availableGeometry();
            at.setX(std::clamp(at.x(), area.left(), std::max(area.left(), area.right() + 1 - width())));
        }
        arrowX_ = below.x() - at.x();
        move(at);
    }
    updateMask();
    update();
    raise();
}

}  // namespace sumwise::ui
