/*
 * A tab controller that holds no loaded items itself. It judges an offered activity by its type,
 * on the calling thread, and hands the other requests to the main queue, where the answers are
 * fixed or follow from the item count.
 */
#include "shell/SumwiseQueueController.hpp"

namespace sumwise {

PlaceholderQueueController::PlaceholderQueueController(ActivityType type, outside::foundation::Executor& mainQueue,
                                                       std::function<std::size_t()> itemCount)
    : type_(type), mainQueue_(mainQueue), itemCount_(std::move(itemCount)) {}

std::optional<SumwiseQueueControllerError> PlaceholderQueueController::loadActivity(
    const std::shared_ptr<SumwiseActivity>& activity) {
    // The compare and reports tabs take every activity; the others only their own kind.
    if (type_ == ActivityType::compare || type_ == ActivityType::report) return std::nullopt;
    // Null is tested first, so activityType() is not called on an empty pointer.
    if (!activity || activity->activityType() != type_) return SumwiseQueueControllerError::activityLoadError();
    return std::nullopt;
}

void PlaceholderQueueController::clearLoadedTaskQueue() {
    // The block holds a bare this, so the controller must outlive it. The handler is looked up
    // when the block runs.
    mainQueue_.async([this] {
        if (clearHandler_) clearHandler_();
    });
}

void PlaceholderQueueController::reportQueueState(QueueStateCompletion completion) {
    mainQueue_.async([this, completion = std::move(completion)] {
        // Without a count function this is false. Only report and checksum use it.
        const bool items = itemCount_ && itemCount_() > 0;
        switch (type_) {
            case ActivityType::compare: completion(true, false); break;
            case ActivityType::search: completion(true, true); break;
            case ActivityType::verify: completion(true, false); break;
            case ActivityType::report:
            case ActivityType::checksum: completion(items, items); break;
        }
    });
}

void PlaceholderQueueController::beginLoadedTaskQueue(BeginCompletion completion) {
    // One null tells the caller that no activity was built.
    mainQueue_.async([completion = std::move(completion)] { completion(nullptr); });
}

}  // namespace sumwise
