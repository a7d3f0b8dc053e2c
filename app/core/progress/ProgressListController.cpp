#include "progress/ProgressListController.hpp"

#include <algorithm>
#include <cmath>

namespace sumwise {

namespace fnd = outside::foundation;

ProgressBarColor progressBarColor(RunStatus status, std::optional<MatchLevel> matchLevel, bool search,
                                  std::int64_t newFiles) {
    // Files the list does not name are an outcome of their own: neither the
    // green of a whole card nor the red of a failed one.
    if (status == RunStatus::completed && newFiles > 0 && !matchLevel) return ProgressBarColor::purple;
    // A search that found nothing ran to its end: an outcome, not an error.
    if (search && matchLevel == MatchLevel::unmatched && status == RunStatus::completed) return ProgressBarColor::green;
    if (matchLevel && status != RunStatus::canceled) {
        switch (*matchLevel) {
            case MatchLevel::partial: return ProgressBarColor::yellow;
            case MatchLevel::unmatched: return ProgressBarColor::red;
            case MatchLevel::full: return ProgressBarColor::green;
        }
    }
    switch (status) {
        case RunStatus::indeterminate:
        case RunStatus::running: return ProgressBarColor::offload;
        case RunStatus::yetToBegin:
        case RunStatus::paused: return ProgressBarColor::clear;
        case RunStatus::canceled: return ProgressBarColor::orange;
        case RunStatus::completed: return ProgressBarColor::green;
        case RunStatus::errored: return ProgressBarColor::red;
    }
    return ProgressBarColor::clear;
}

ProgressBarGeometry progressBarGeometry(double cellWidth, double cellHeight, float fraction, bool showsBorder) {
    if (std::isnan(fraction)) fraction = 0;
    fraction = std::clamp(fraction, 0.0F, 1.0F);
    ProgressBarGeometry g;
    g.x0 = -5;
    g.x1 = cellWidth + 5;
    g.drawnEndX = g.x0 + (g.x1 - g.x0) * static_cast<double>(fraction);
    // The bar is a stroke as wide as the cell is high; on rows with a border
    // its centre sits 1.5 points lower so the border line covers its top.
    const double centre = showsBorder ? cellHeight / 2 + 1.5 : cellHeight / 2;
    g.barTop = std::max(0.0, centre - cellHeight / 2);
    g.barBottom = std::min(cellHeight, centre + cellHeight / 2);
    g.hasBorder = showsBorder;
    if (showsBorder) {
        g.borderTop = 0;
        g.borderBottom = 3;
    }
    return g;
}

std::shared_ptr<ProgressListController> ProgressListController::create(fnd::Executor& mainQueue,
                                                                       fnd::NotificationCenter& center) {
    return std::make_shared<ProgressListController>(Token{}, mainQueue, center);
}

ProgressListController::ProgressListController(Token, fnd::Executor& mainQueue, fnd::NotificationCenter& center)
    : mainQueue_(mainQueue), center_(center) {}

ProgressListController::~ProgressListController() {
    for (auto token : observers_) center_.removeObserver(token);
}

void ProgressListController::addActivity(const std::shared_ptr<SumwiseActivity>& activity) {
    if (!activity) return;
    std::weak_ptr<ProgressListController> weakSelf = weak_from_this();
    mainQueue_.async([weakSelf, activity] {
        auto self = weakSelf.lock();
        if (!self) return;
        self->viewModels_.push_back(makeProgressViewModel(activity));
        std::weak_ptr<SumwiseActivity> weakActivity = activity;
        // The observers read the activity where the notification is posted
        // and hand plain values to the main queue.
        self->observers_.push_back(self->center_.addObserver(
            activityProgressDidUpdateNotification, activity.get(), [weakSelf, weakActivity](const fnd::Notification&) {
                auto a = weakActivity.lock();
                auto list = weakSelf.lock();
                if (!a || !list) return;
                list->updateProgress(a->uniqueActivityId(), a->progress());
                // A stopped verification's account is complete at its last progress notice.
                if (isFinalStatus(a->status())) list->updateInfo(*a);
            }));
        self->observers_.push_back(self->center_.addObserver(
            activityStatusDidUpdateNotification, activity.get(), [weakSelf, weakActivity](const fnd::Notification&) {
                auto a = weakActivity.lock();
                auto list = weakSelf.lock();
                if (!a || !list) return;
                list->updateStatus(a->uniqueActivityId(), a->status(), ActivityInspector::finishedMatchLevel(*a));
                list->updateInfo(*a);
            }));
        self->updateProgress(activity->uniqueActivityId(), activity->progress());
        if (self->view_ != nullptr) self->view_->reloadData();
    });
}

std::optional<std::size_t> ProgressListController::rowOf(const std::string& activityId) const {
    for (std::size_t row = 0; row < viewModels_.size(); ++row) {
        if (viewModels_[row]->activityId() == activityId) return row;
    }
    return std::nullopt;
}

void ProgressListController::updateProgress(const std::string& activityId, float progress) {
    std::weak_ptr<ProgressListController> weakSelf = weak_from_this();
    mainQueue_.async([weakSelf, activityId, progress] {
        auto self = weakSelf.lock();
        if (!self) return;
        auto row = self->rowOf(activityId);
        if (!row) return;
        auto& model = self->viewModels_[*row];
        model->setPercentComplete(progress);
        if (progress > 0) {
            if (auto* base = dynamic_cast<ActivityProgressViewModel*>(model.get())) base->setShowProgressIndicator(false);
        }
        if (self->view_ != nullptr) self->view_->redrawRow(*row);
    });
}

void ProgressListController::updateInfo(const SumwiseActivity& activity) {
    const auto& inspector = ActivityInspector::shared();
    if (inspector.search(activity)) {
        // A finished search's row gives its count, as its history entry does.
        auto count = finishedMatchCount(activity, inspector);
        if (!count) return;
        std::weak_ptr<ProgressListController> weakSelf = weak_from_this();
        mainQueue_.async([weakSelf, activityId = activity.uniqueActivityId(), count = *count] {
            auto self = weakSelf.lock();
            if (!self) return;
            auto row = self->rowOf(activityId);
            if (!row) return;
            if (auto* search = dynamic_cast<FileSearchProgressViewModel*>(self->viewModels_[*row].get()))
                search->setMatchCount(count);
            if (self->view_ != nullptr) self->view_->redrawRow(*row);
        });
        return;
    }
    std::optional<std::string> info;
    std::int64_t newFiles = 0;
    if (inspector.verification(activity)) {
        info = verificationRowInfo(activity, inspector);
        newFiles = finishedNewFileCount(activity, inspector);
    } else if (inspector.reportGeneration(activity)) {
        info = reportRowInfo(activity, inspector);
        if (!info) return;
    } else {
        return;
    }
    std::weak_ptr<ProgressListController> weakSelf = weak_from_this();
    mainQueue_.async([weakSelf, activityId = activity.uniqueActivityId(), info = std::move(info), newFiles] {
        auto self = weakSelf.lock();
        if (!self) return;
        auto row = self->rowOf(activityId);
        if (!row) return;
        self->viewModels_[*row]->setActivityInfo(info);
        if (auto* base = dynamic_cast<ActivityProgressViewModel*>(self->viewModels_[*row].get()))
            base->setNewFileCount(newFiles);
        if (self->view_ != nullptr) self->view_->redrawRow(*row);
    });
}

void ProgressListController::updateStatus(const std::string& activityId, RunStatus status,
                                          std::optional<MatchLevel> matchLevel) {
    std::weak_ptr<ProgressListController> weakSelf = weak_from_this();
    mainQueue_.async([weakSelf, activityId, status, matchLevel] {
        auto self = weakSelf.lock();
        if (!self) return;
        auto row = self->rowOf(activityId);
        if (!row) return;
        auto& model = self->viewModels_[*row];
        if (matchLevel) model->setActivityMatchLevel(matchLevel);
        model->setActivityStatus(status);
        if (status == RunStatus::completed) {
            if (auto* report = dynamic_cast<ReportProgressViewModel*>(model.get())) report->markReportsAvailable();
        }
        if (self->view_ != nullptr) self->view_->redrawRow(*row);
        if (isFinalStatus(status)) self->flags_.completedTasksExist = true;
    });
}

IndexSets ProgressListController::indexes(bool (*matches)(const ProgressViewModel&)) const {
    IndexSets sets;
    const std::set<std::size_t> selected = view_ != nullptr ? view_->selectedRows() : std::set<std::size_t>{};
    for (std::size_t row = 0; row < viewModels_.size(); ++row) {
        if (!matches(*viewModels_[row])) continue;
        sets.all.insert(row);
        if (selected.count(row) != 0) sets.selected.insert(row);
    }
    return sets;
}

IndexSets ProgressListController::completedTaskIndexes() const {
    return indexes([](const ProgressViewModel& m) { return isFinalStatus(m.activityStatus()); });
}

IndexSets ProgressListController::unfinishedTaskIndexes() const {
    return indexes([](const ProgressViewModel& m) { return !isFinalStatus(m.activityStatus()); });
}

IndexSets ProgressListController::reportableTaskIndexes() const {
    return indexes([](const ProgressViewModel& m) { return isFinalStatus(m.activityStatus()) && m.canGenerateReports(); });
}

void ProgressListController::menuWillOpen() {
    const auto completed = completedTaskIndexes();
    const auto unfinished = unfinishedTaskIndexes();
    const auto reportable = reportableTaskIndexes();
    flags_.completedTasksExist = !completed.all.empty();
    flags_.completedTasksSelected = !completed.selected.empty();
    flags_.unfinishedTasksExist = !unfinished.all.empty();
    flags_.unfinishedTasksSelected = !unfinished.selected.empty();
    flags_.reportableTasksExist = !reportable.all.empty();
    flags_.reportableTasksSelected = !reportable.selected.empty();
}

void ProgressListController::removeRows(const std::set<std::size_t>& rows, std::vector<std::string>* ids) {
    for (auto it = rows.rbegin(); it != rows.rend(); ++it) {
        if (*it >= viewModels_.size()) continue;
        if (ids != nullptr) ids->push_back(viewModels_[*it]->activityId());
        viewModels_.erase(viewModels_.begin() + static_cast<std::ptrdiff_t>(*it));
    }
    if (view_ != nullptr) view_->reloadData();
}

void ProgressListController::cancelSelectedTasks() {
    // Cancelling only the selected unfinished rows is what the command names.
    const auto unfinished = unfinishedTaskIndexes();
    if (unfinished.selected.empty()) return;
    std::vector<std::string> ids;
    for (std::size_t row : unfinished.selected) ids.push_back(viewModels_[row]->activityId());
    if (auto d = delegate()) d->cancelActivities(ids);
}

void ProgressListController::clearAllCompletedTasks() {
    const auto completed = completedTaskIndexes();
    std::vector<std::string> ids;
    if (!completed.all.empty()) removeRows(completed.all, &ids);
    if (auto d = delegate()) d->forgetActivities(ids);
}

void ProgressListController::clearSelectedTasks() {
    const auto completed = completedTaskIndexes();
    if (completed.selected.empty()) return;
    std::vector<std::string> ids;
    removeRows(completed.selected, &ids);
    // The rows are gone, so the delegate lets go of their activities too.
    if (auto d = delegate()) d->forgetActivities(ids);
}

void ProgressListController::cancelAllActiveTasks() {
    std::vector<std::string> ids;
    for (const auto& model : viewModels_) {
        if (!isFinalStatus(model->activityStatus())) ids.push_back(model->activityId());
    }
    if (auto d = delegate()) d->cancelActivities(ids);
}

void ProgressListController::createReportsForAllSelectedTasks() {
    const auto reportable = reportableTaskIndexes();
    std::vector<std::string> ids;
    for (std::size_t row : reportable.selected) ids.push_back(viewModels_[row]->activityId());
    if (ids.empty()) return;
    if (auto d = delegate()) d->createReports(ids);
}

void ProgressListController::createReportsForAllTasks() {
    const auto reportable = reportableTaskIndexes();
    std::vector<std::string> ids;
    for (std::size_t row : reportable.all) ids.push_back(viewModels_[row]->activityId());
    if (ids.empty()) return;
    if (auto d = delegate()) d->createReports(ids);
}

void ProgressListController::progressTableWasDoubleClicked(std::optional<std::size_t> selectedRow) {
    if (!selectedRow || *selectedRow >= viewModels_.size()) return;
    if (auto d = delegate()) d->showActivity(viewModels_[*selectedRow]->activityId());
}

}  // namespace sumwise
