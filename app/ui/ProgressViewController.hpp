#pragma once
// The progress list of the main window: one row per activity, drawn from the
// rows of a ProgressListController (GUI thread only).

#include <QAbstractListModel>
#include <QListView>
#include <QMenu>
#include <QWidget>

#include <functional>
#include <memory>

#include "progress/ProgressListController.hpp"

class QPushButton;

namespace sumwise::ui {

class ProgressListModel : public QAbstractListModel {
    Q_OBJECT
public:
    enum Role { ViewModelRole = Qt::UserRole + 1, ActivityIdRole };
    explicit ProgressListModel(std::shared_ptr<ProgressListController> controller, QObject* parent = nullptr);
    int rowCount(const QModelIndex& parent = {}) const override;
    QVariant data(const QModelIndex& index, int role) const override;
    void reset();
    void rowChanged(int row);
    const ProgressViewModel* viewModel(int row) const;

private:
    std::shared_ptr<ProgressListController> controller_;
};

class ProgressTableView : public QListView {
    Q_OBJECT
public:
    using QListView::QListView;
    // The report slot under a point of a row, 0 to 3.
    static std::optional<int> reportSlotAt(const QRect& rowRect, const QPoint& point);
    static QRect reportSlotRect(const QRect& rowRect, int slot);

signals:
    void reportSlotClicked(int row, int slot);

protected:
    void mouseReleaseEvent(QMouseEvent* event) override;
};

class ProgressViewController : public QWidget, public ProgressListView {
    Q_OBJECT
public:
    explicit ProgressViewController(QWidget* parent = nullptr);
    ~ProgressViewController() override;

    const std::shared_ptr<ProgressListController>& controller() const { return controller_; }
    ProgressTableView* tableProgress() const { return table_; }
    ProgressListModel* listModel() const { return model_; }
    QMenu* menu() const { return menu_; }
    // Opens a written report; tests replace it.
    void setReportOpener(std::function<void(const std::filesystem::path&)> opener) { opener_ = std::move(opener); }

    void reloadData() override;
    void redrawRow(std::size_t row) override;
    std::set<std::size_t> selectedRows() const override;

    // Slot index 0 to 3 of the row's report buttons.
    void openReport(int row, int slot);

public slots:
    void menuWillOpen();

private:
    std::shared_ptr<ProgressListController> controller_;
    ProgressTableView* table_ = nullptr;
    ProgressListModel* model_ = nullptr;
    QMenu* menu_ = nullptr;
    std::function<void(const std::filesystem::path&)> opener_;
    int shownRows_ = 0;
    struct MenuActions;
    std::unique_ptr<MenuActions> actions_;
};

}  // namespace sumwise::ui
