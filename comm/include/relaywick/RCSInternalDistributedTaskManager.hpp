#pragma once
// The task bookkeeping of one connection. Callers serialise its use.

#include <memory>
#include <string>
#include <vector>

#include "relaywick/NamedConnection.hpp"
#include "relaywick/RCSInternalDistributedTask.hpp"

namespace relaywick {

class RCSInternalDistributedTaskManager {
public:
    using TaskList = std::vector<std::shared_ptr<RCSInternalDistributedTask>>;

    RCSInternalDistributedTaskManager() = default;
    static std::shared_ptr<RCSInternalDistributedTaskManager> distributedTaskManagerWithConnection(
        std::shared_ptr<NamedConnection> connection, std::string signature);

    std::shared_ptr<NamedConnection> registeredConnection;
    std::string connectionSignature;
    TaskList pendingTasks;
    TaskList activeTasks;
    TaskList completedTasks;

    // The pending tasks, then the active ones.
    TaskList allIncompleteTasks() const;
};

}  // namespace relaywick
