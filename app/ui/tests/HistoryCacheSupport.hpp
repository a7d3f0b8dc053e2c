#pragma once
// A history cache for window tests: it posts where the application's does,
// so the history window and the menus hear of every entry.

#include <memory>

#include "history/CachedActivitiesManager.hpp"
#include "outside/foundation/MainQueue.hpp"
#include "outside/foundation/NotificationCenter.hpp"

namespace sumwise::ui::testing {

inline std::unique_ptr<CachedActivitiesManager> makeWindowHistoryCache(CachedActivityCoders& coders) {
    CachedActivitiesManager::Options options;
    options.notificationCenter = &outside::foundation::NotificationCenter::defaultCenter();
    options.mainQueue = &outside::foundation::MainQueue::shared();
    options.statisticsHandOff = [](std::shared_ptr<SumwiseActivity>) {};
    options.coders = &coders;
    return std::make_unique<CachedActivitiesManager>(std::move(options));
}

}  // namespace sumwise::ui::testing
