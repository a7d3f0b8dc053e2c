#include "outside/QuillonUpdater/QuillonUpdater.hpp"

#include "outside/foundation/Log.hpp"
#include "outside/foundation/UserDefaults.hpp"

namespace outside::QuillonUpdater {

QuillonUpdater& QuillonUpdater::shared() {
    static QuillonUpdater updater;
    return updater;
}

std::optional<std::string> QuillonUpdater::feedURL() const {
    auto url = foundation::UserDefaults::standard().stringForKey(kQuillonUpdaterFeedURLKey);
    if (!url || url->rfind("https://", 0) != 0) return std::nullopt;
    return url;
}

std::string QuillonUpdater::checkForUpdates() const {
    if (auto url = feedURL()) {
        foundation::log::info("Updates are published at {}", *url);
        return "Updates are published at " + *url;
    }
    foundation::log::info("No update feed is set; updates are not checked");
    return "No update feed is set.";
}

}  // namespace outside::QuillonUpdater
