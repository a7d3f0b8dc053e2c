#pragma once
// The history window: five type buttons over the list of saved entries (or
// the empty-history message), and the four commands in the list's menu. The
// rules live in historyview::CachedActivitiesViewModel; the questions, the
// export panel and the alerts go through hooks the tests replace.

#include <QColor>
#include <QPainterPath>
#include <QPointer>
#include <QWidget>

#include <array>
#include <filesystem>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "SharedInterface.hpp"
#include "historyview/CachedActivitiesViewModel.hpp"
#include "outside/foundation/NotificationCenter.hpp"

class QAction;
class QLabel;
class QMenu;
class QStackedWidget;
class QTableWidget;
class QToolButton;

namespace sumwise::ui {

class WarningWindowController;

// A row of any type but report: title, date, the outcome ("Error",
// "Completed - Partial Match") and what the entry checked and found. The date
// and the outcome are always shown whole; the title and the description give
// way, cut in the middle, so a long path keeps its start and its end.
class CachedActivityTableCellView : public QWidget {
    Q_OBJECT
public:
    explicit CachedActivityTableCellView(QWidget* parent = nullptr);
    void configure(const QString& title, const QString& date, const QString& status, const QString& description);
    MiddleElidedLabel* textField() const { return textField_; }
    QLabel* labelActivityDate() const { return labelActivityDate_; }
    QLabel* labelActivityStatus() const { return labelActivityStatus_; }
    MiddleElidedLabel* labelActivityDescription() const { return labelActivityDescription_; }

private:
    MiddleElidedLabel* textField_ = nullptr;
    QLabel* labelActivityDate_ = nullptr;
    QLabel* labelActivityStatus_ = nullptr;
    MiddleElidedLabel* labelActivityDescription_ = nullptr;
};

// A report row: title, date, sizes and counts, and up to four report icons.
class CachedReportTableCellView : public QWidget {
    Q_OBJECT
public:
    explicit CachedReportTableCellView(QWidget* parent = nullptr);
    void configure(const CachedReportDetails& report);
    const std::optional<CachedReportDetails>& report() const { return report_; }
    QLabel* labelReportTitle() const { return labelReportTitle_; }
    QLabel* labelReportDate() const { return labelReportDate_; }
    QLabel* labelReportDetails() const { return labelReportDetails_; }
    QLabel* imageView(int index) const { return images_[static_cast<std::size_t>(index)]; }

private:
    QLabel* labelReportTitle_ = nullptr;
    QLabel* labelReportDate_ = nullptr;
    QLabel* labelReportDetails_ = nullptr;
    std::array<QLabel*, 4> images_{};
    std::optional<CachedReportDetails> report_;
};

class CachedActivitiesViewController : public QWidget {
    Q_OBJECT
public:
    struct ExportChoice {
        std::filesystem::path directory;
        std::optional<std::string> baseName;
    };

    CachedActivitiesViewController(CachedActivitiesManager& manager,
                                   outside::foundation::NotificationCenter& center =
                                       outside::foundation::NotificationCenter::defaultCenter(),
                                   QWidget* parent = nullptr);
    ~CachedActivitiesViewController() override;

    historyview::CachedActivitiesViewModel& viewModel() { return model_; }
    ActivityType loadedActivityType() const { return model_.loadedActivityType(); }
    void setLoadedActivityType(ActivityType type) { model_.setLoadedActivityType(type); }

    // Fetches on the calling thread (any), shows on the window's thread.
    void loadCachedDetails(ActivityType type);

    // Hooks; empty ones use the real dialogs. registerActivity has no default:
    // the application hands it its delegate's queue.
    std::function<historyview::ClearConfirmation(const std::string&, const std::string&)> confirm;
    std::function<std::optional<ExportChoice>()> exportPanel;
    std::function<void(const QString& message, const QString& informative)> alert;
    historyview::CachedActivitiesViewModel::RegisterActivity registerActivity;

    QToolButton* typeButton(ActivityType type) const { return buttons_[static_cast<std::size_t>(type)]; }
    QTableWidget* cachedLogsTableView() const { return table_; }
    QStackedWidget* tabView() const { return tabView_; }
    QWidget* tabViewItemResults() const { return results_; }
    QWidget* tabViewItemNoResults() const { return noResults_; }
    QLabel* labelNoCachedDetails() const { return labelNoCachedDetails_; }
    // Says when the limit removed older entries of the type shown.
    QLabel* labelPrunedEntries() const { return labelPrunedEntries_; }
    QAction* menuItemClearAllLoadedHistory() const { return clearAll_; }
    QAction* menuItemClearSelectedItems() const { return clearSelected_; }
    QAction* menuItemImportSelectedItems() const { return import_; }
    QAction* menuItemExportSelectedItems() const { return export_; }
    QMenu* commandsMenu() const { return menu_; }
    // The image name each type button shows now.
    QString typeButtonImageName(ActivityType type) const;
    std::vector<std::size_t> selectedRows() const;
    // How many loads have been shown (for tests that wait on one).
    int displayCount() const { return displayCount_; }

public slots:
    void loadCompareDetails();
    void loadReportDetails();
    void loadSearchDetails();
    void loadChecksumDetails();
    void loadVerificationDetails();
    void clearHistoryForLoadedView();
    void clearHistoryForSelectedItems();
    void importSelectedItems();
    void exportSelectedItems();

private:
    void display(const historyview::CachedActivitiesDisplay& display);
    void selectionDidChange();
    QWidget* viewForRow(std::size_t row);
    void showAlert(const QString& message, const QString& informative);
    historyview::ClearConfirmation ask(const std::string& title, const std::string& message);

    historyview::CachedActivitiesViewModel model_;
    outside::foundation::NotificationCenter& center_;
    outside::foundation::NotificationCenter::Token observer_ = 0;
    std::array<QToolButton*, 5> buttons_{};
    QStackedWidget* tabView_ = nullptr;
    QWidget* results_ = nullptr;
    QWidget* noResults_ = nullptr;
    QTableWidget* table_ = nullptr;
    QLabel* labelNoCachedDetails_ = nullptr;
    QLabel* labelPrunedEntries_ = nullptr;
    QMenu* menu_ = nullptr;
    QAction* clearAll_ = nullptr;
    QAction* clearSelected_ = nullptr;
    QAction* import_ = nullptr;
    QAction* export_ = nullptr;
    WarningWindowController* warningWindowController_ = nullptr;
    int displayCount_ = 0;
};

// The popover that holds the history window below the button that opened it.
class HistoryPopover : public QWidget {
    Q_OBJECT
public:
    explicit HistoryPopover(QWidget* parent = nullptr);
    void setContentViewController(CachedActivitiesViewController* controller);
    CachedActivitiesViewController* contentViewController() const { return content_; }
    // Shows it under the sender's bounds (the minimum-Y edge of the original).
    void show(QWidget* relativeTo);

    // The drawn frame: a one-pixel line in frameColor() around a panel in the
    // base colour, and an arrow at the top edge that points at the button.
    static QColor frameColor();
    static constexpr int kArrowHeight = 10;
    static constexpr int kArrowHalfWidth = 11;
    static constexpr int kInset = 8;
    // Where the arrow's tip lies, in the popover's own coordinates.
    int arrowTipX() const;

protected:
    void paintEvent(QPaintEvent* event) override;
    void resizeEvent(QResizeEvent* event) override;

private:
    QPainterPath outline() const;
    void updateMask();
    int arrowX_ = 0;
    QPointer<CachedActivitiesViewController> content_;
};

}  // namespace sumwise::ui
