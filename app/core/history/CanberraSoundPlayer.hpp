#pragma once
// System sounds by name, played from the freedesktop sound theme through
// libcanberra. The four alert names map to theme events; where no sound device
// or sound server exists nothing plays and one line is logged per player.

#include <atomic>
#include <mutex>
#include <optional>
#include <string>

#include "history/CompletionAlerts.hpp"

struct ca_context;

namespace sumwise {

class CanberraSoundPlayer : public SoundPlayer {
public:
    CanberraSoundPlayer();
    ~CanberraSoundPlayer() override;
    CanberraSoundPlayer(const CanberraSoundPlayer&) = delete;
    CanberraSoundPlayer& operator=(const CanberraSoundPlayer&) = delete;

    void playSound(const std::string& name) override;

    // The sound-theme event of an alert name; nothing for an unknown name.
    static std::optional<std::string> themeEventForSound(const std::string& name);

private:
    void logOnce(const std::string& what);

    std::mutex mutex_;
    ca_context* context_ = nullptr;
    bool openFailed_ = false;
    std::atomic<bool> logged_{false};
};

}  // namespace sumwise
