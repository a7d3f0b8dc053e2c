#pragma once
// The progress list without its table: one row per activity begun or reopened,
// kept up to date from the activities' two notifications, the six command
// flags, the commands handed to the application delegate by activity id, and
// the colours and geometry of each row's bar. Rows are found by activity id,
// never by position alone. Everything but addActivity and the notification
// observers runs on the main thread; those only queue work there.

#include <memory>
#include <optional>
#include <set>
#include <string>
#include <utility>
#include <vector>

#include "progress/ProgressViewModel.hpp"
#include "outside/foundation/Executor.hpp"
#include "outside/foundation/NotificationCenter.hpp"

namespace sumwise {

class ProgressViewControllerDelegate {
public:
    virtual ~ProgressViewControllerDelegate() = default;
    virtual void cancelActivities(const std::vector<std::string>& ids) = 0;
    virtual void showActivity(const std::string& id) = 0;
    virtual void forgetActivities(const std::vector<std::string>& ids) = 0;
    virtual void createReports(const std::vector<std::string>& ids) = 0;
};

// What the list asks of its table; the table is optional.
class ProgressListView {
public:
    virtual ~ProgressListView() = default;
    virtual void reloadData() = 0;
    // Redraws the row's cell if it is on screen; never creates one.
    virtual void redrawRow(std::size_t row) = 0;
    virtual std::set<std::size_t> selectedRows() const = 0;
};

// The colour a bar or its border is stroked in.
enum class ProgressBarColor { offload, clear, green, yellow, red, orange, purple };

struct ProgressBarColors {
    ProgressBarColor color;
    // The bar takes the translucent form (alpha 0.9), the border the opaque one.
    bool operator==(const ProgressBarColors&) const = default;
};

// search: the row is a search's, whose finding nothing is no failure.
// newFiles: the new files a verification found (purple when it completed).
ProgressBarColor progressBarColor(RunStatus status, std::optional<MatchLevel> matchLevel, bool search = false,
                                  std::int64_t newFiles = 0);

// A row's bar in the cell's own coordinates (y grows downwards): a stroke from
// x0 to x1 of which the fraction is drawn, starting 5 points left of the cell
// and ending 5 points right of it. Rows after the first carry a 3-point
// opaque line along the top edge, over the bar.
struct ProgressBarGeometry {
    double x0 = 0, x1 = 0;
    double drawnEndX = 0;
    double barTop = 0, barBottom = 0;
    bool hasBorder = false;
    double borderTop = 0, borderBottom = 0;
};
ProgressBarGeometry progressBarGeometry(double cellWidth, double cellHeight, float fraction, bool showsBorder);

struct IndexSets {
    std::set<std::size_t> all;
    std::set<std::size_t> selected;
};

class ProgressListController : public std::enable_shared_from_this<ProgressListController> {
    struct Token {};

public:
    static std::shared_ptr<ProgressListController> create(
        outside::foundation::Executor& mainQueue,
        outside::foundation::NotificationCenter& center = outside::foundation::NotificationCenter::defaultCenter());
    ProgressListController(Token, outside::foundation::Executor& mainQueue,
                           outside::foundation::NotificationCenter& center);
    ~ProgressListController();
    ProgressListController(const ProgressListController&) = delete;
    ProgressListController& operator=(const ProgressListController&) = delete;

    void setDelegate(std::weak_ptr<ProgressViewControllerDelegate> delegate) { delegate_ = std::move(delegate); }
    std::shared_ptr<ProgressViewControllerDelegate> delegate() const { return delegate_.lock(); }
    void setView(ProgressListView* view) { view_ = view; }

    // Any thread: the row is added on the main queue.
    void addActivity(const std::shared_ptr<SumwiseActivity>& activity);
    void updateProgress(const std::string& activityId, float progress);
    void updateStatus(const std::string& activityId, RunStatus status, std::optional<MatchLevel> matchLevel);
    // A verification row's second line, read from the activity where it is posted.
    void updateInfo(const SumwiseActivity& activity);

    IndexSets completedTaskIndexes() const;
    IndexSets unfinishedTaskIndexes() const;
    IndexSets reportableTaskIndexes() const;
    void menuWillOpen();

    void cancelSelectedTasks();
    void clearAllCompletedTasks();
    void clearSelectedTasks();
    void cancelAllActiveTasks();
    void createReportsForAllSelectedTasks();
    void createReportsForAllTasks();
    void progressTableWasDoubleClicked(std::optional<std::size_t> selectedRow);

    const std::vector<std::shared_ptr<ProgressViewModel>>& viewModels() const { return viewModels_; }
    std::optional<std::size_t> rowOf(const std::string& activityId) const;

    struct Flags {
        bool completedTasksExist = false;
        bool completedTasksSelected = false;
        bool unfinishedTasksExist = false;
        bool unfinishedTasksSelected = false;
        bool reportableTasksExist = false;
        bool reportableTasksSelected = false;
        bool operator==(const Flags&) const = default;
    };
    const Flags& flags() const { return flags_; }

private:
    IndexSets indexes(bool (*matches)(const ProgressViewModel&)) const;
    void removeRows(const std::set<std::size_t>& rows, std::vector<std::string>* ids);

    outside::foundation::Executor& mainQueue_;
    outside::foundation::NotificationCenter& center_;
    std::weak_ptr<ProgressViewControllerDelegate> delegate_;
    ProgressListView* view_ = nullptr;
    std::vector<std::shared_ptr<ProgressViewModel>> viewModels_;
    std::vector<outside::foundation::NotificationCenter::Token> observers_;
    Flags flags_;
};

}  // namespace sumwise
