/*
 * Pairs a connection and its signature with two lists of tasks, pending and active, and hands out
 * both as one.
 */
#include "relaywick/RCSInternalDistributedTaskManager.hpp"

namespace relaywick {

std::shared_ptr<RCSInternalDistributedTaskManager> RCSInternalDistributedTaskManager::distributedTaskManagerWithConnection(
    std::shared_ptr<NamedConnection> connection, std::string signature) {
    auto manager = std::make_shared<RCSInternalDistributedTaskManager>();
    manager->registeredConnection = std::move(connection);
    manager->connectionSignature = std::move(signature);
    return manager;
}

RCSInternalDistributedTaskManager::TaskList RCSInternalDistributedTaskManager::allIncompleteTasks() const {
    // The result is a copy, with the pending tasks ahead of the active ones.
    TaskList all = pendingTasks;
    all.insert(all.end(), activeTasks.begin(), activeTasks.end());
    return all;
}

}  // namespace relaywick
