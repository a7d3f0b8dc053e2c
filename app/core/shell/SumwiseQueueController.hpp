#pragma once
// The contract between the application delegate and the five task tabs. The
// delegate may call a tab from any thread; a tab checks the activity's class
// in loadActivity at once and does the rest of each request on the main
// queue, where it also calls its completions.

#include <functional>
#include <memory>
#include <optional>

#include "activity/SumwiseActivity.hpp"
#include "activity/SumwiseQueueControllerError.hpp"
#include "outside/foundation/Executor.hpp"

namespace sumwise {

class SumwiseViewControllerDelegate : public SumwiseActivityDelegate {
public:
    // The tab's loaded items changed in a way the delegate cannot see.
    virtual void queueStateDidChange() = 0;
    virtual void setItemsCanBeCleared(bool value) = 0;
    virtual void setItemCanBegin(bool value) = 0;
};

class SumwiseQueueController {
public:
    using QueueStateCompletion = std::function<void(bool itemsCanBeCleared, bool itemCanBegin)>;
    // Called once per activity built, or once with null when none could be.
    using BeginCompletion = std::function<void(std::shared_ptr<SumwiseActivity> activity)>;

    virtual ~SumwiseQueueController() = default;
    virtual std::shared_ptr<SumwiseViewControllerDelegate> queueControllerDelegate() const = 0;
    virtual void setQueueControllerDelegate(std::weak_ptr<SumwiseViewControllerDelegate> delegate) = 0;
    // The error when the tab cannot show an activity of that class.
    virtual std::optional<SumwiseQueueControllerError> loadActivity(const std::shared_ptr<SumwiseActivity>& activity) = 0;
    virtual void clearLoadedTaskQueue() = 0;
    virtual void reportQueueState(QueueStateCompletion completion) = 0;
    virtual void beginLoadedTaskQueue(BeginCompletion completion) = 0;
};

}  // namespace sumwise
