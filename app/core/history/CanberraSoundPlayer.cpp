#include "history/CanberraSoundPlayer.hpp"

#include <canberra.h>

#include <map>

#include "outside/foundation/Log.hpp"

namespace sumwise {

namespace fnd = outside::foundation;

CanberraSoundPlayer::CanberraSoundPlayer() = default;

CanberraSoundPlayer::~CanberraSoundPlayer() {
    std::lock_guard lock(mutex_);
    if (context_) ca_context_destroy(context_);
}

std::optional<std::string> CanberraSoundPlayer::themeEventForSound(const std::string& name) {
    static const std::map<std::string, std::string> events = {
        {"Glass", "complete"},
        {"Sosumi", "dialog-warning"},
        {"Basso", "dialog-error"},
        {"Funk", "suspend-error"},
    };
    auto found = events.find(name);
    if (found == events.end()) return std::nullopt;
    return found->second;
}

void CanberraSoundPlayer::logOnce(const std::string& what) {
    if (!logged_.exchange(true)) fnd::log::info("Completion sounds are off: {}", what);
}

void CanberraSoundPlayer::playSound(const std::string& name) {
    auto event = themeEventForSound(name);
    if (!event) return;
    std::lock_guard lock(mutex_);
    if (!context_ && !openFailed_) {
        int rc = ca_context_create(&context_);
        if (rc == CA_SUCCESS) {
            ca_context_change_props(context_, CA_PROP_APPLICATION_NAME, "Sumwise", CA_PROP_APPLICATION_ID,
                                    "com.quillonworks.sumwise", nullptr);
            rc = ca_context_open(context_);
        }
        if (rc != CA_SUCCESS) {
            if (context_) ca_context_destroy(context_);
            context_ = nullptr;
            openFailed_ = true;
            logOnce(ca_strerror(rc));
        }
    }
    if (!context_) return;
    // Asynchronous in libcanberra: the call returns while the sound plays.
    const int rc = ca_context_play(context_, 0, CA_PROP_EVENT_ID, event->c_str(), CA_PROP_EVENT_DESCRIPTION,
                                   name.c_str(), nullptr);
    if (rc != CA_SUCCESS) logOnce(ca_strerror(rc));
}

}  // namespace sumwise
