#pragma once
// Desktop notifications through the freedesktop notification service
// (org.freedesktop.Notifications Notify) on the session bus. Each notification
// is sent from a serial queue of its own, so the main thread never waits for
// the bus; the wait for the service's answer is bounded. Without a session bus
// or service the notification is dropped with one log line per notifier.

#include <atomic>
#include <chrono>
#include <optional>
#include <string>

#include "history/CompletionAlerts.hpp"
#include "outside/foundation/Error.hpp"
#include "outside/foundation/SerialQueue.hpp"

namespace sumwise {

class DBusDesktopNotifier : public DesktopNotifier {
public:
    // busAddress: a D-Bus address; none means the session bus of the
    // environment (DBUS_SESSION_BUS_ADDRESS, else $XDG_RUNTIME_DIR/bus).
    explicit DBusDesktopNotifier(std::optional<std::string> busAddress = std::nullopt,
                                 std::chrono::milliseconds replyTimeout = std::chrono::seconds(5));
    ~DBusDesktopNotifier() override;

    void deliverNotification(const std::string& title, const std::string& informativeText) override;

    // One Notify call on the caller's thread; the service's notification id.
    outside::foundation::Result<std::uint32_t> sendNotification(const std::string& title,
                                                                const std::string& informativeText) const;
    // Waits until every queued notification was sent.
    void waitUntilSent();

private:
    std::optional<std::string> resolvedAddress() const;

    std::optional<std::string> busAddress_;
    std::chrono::milliseconds replyTimeout_;
    std::atomic<bool> loggedFailure_{false};
    outside::foundation::SerialQueue queue_{"Desktop Notification Queue"};
};

}  // namespace sumwise
