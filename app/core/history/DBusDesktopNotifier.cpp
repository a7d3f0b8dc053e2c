#include "history/DBusDesktopNotifier.hpp"

#include <dbus/dbus.h>

#include <cstdlib>
#include <filesystem>
#include <memory>
#include <utility>

#include "outside/foundation/DispatchGroup.hpp"
#include "outside/foundation/Log.hpp"
#include "outside/foundation/Paths.hpp"

namespace sumwise {

namespace fnd = outside::foundation;

namespace {

constexpr const char* kDomain = "DesktopNotification";

fnd::Error busError(const std::string& what, const DBusError* error = nullptr) {
    std::string text = what;
    if (error && dbus_error_is_set(error)) {
        text += ": ";
        text += error->message ? error->message : "";
    }
    return fnd::Error::make(kDomain, 1, text);
}

struct ErrorGuard {
    DBusError error;
    ErrorGuard() { dbus_error_init(&error); }
    ~ErrorGuard() { dbus_error_free(&error); }
};

struct ConnectionCloser {
    void operator()(DBusConnection* connection) const {
        dbus_connection_close(connection);
        dbus_connection_unref(connection);
    }
};
struct MessageUnref {
    void operator()(DBusMessage* message) const { dbus_message_unref(message); }
};

}  // namespace

DBusDesktopNotifier::DBusDesktopNotifier(std::optional<std::string> busAddress,
                                         std::chrono::milliseconds replyTimeout)
    : busAddress_(std::move(busAddress)), replyTimeout_(replyTimeout) {}

DBusDesktopNotifier::~DBusDesktopNotifier() = default;

std::optional<std::string> DBusDesktopNotifier::resolvedAddress() const {
    if (busAddress_) return busAddress_;
    if (const char* address = std::getenv("DBUS_SESSION_BUS_ADDRESS"); address && *address) {
        return std::string(address);
    }
    // Where a user session runs one, the bus listens here; no autolaunch.
    const auto runtime = fnd::runtimeDirectory();
    if (!runtime.empty()) {
        std::error_code ec;
        const auto socket = runtime / "bus";
        if (std::filesystem::exists(socket, ec)) return "unix:path=" + socket.string();
    }
    return std::nullopt;
}

fnd::Result<std::uint32_t> DBusDesktopNotifier::sendNotification(const std::string& title,
                                                                 const std::string& informativeText) const {
    auto address = resolvedAddress();
    if (!address) return busError("no session bus");

    ErrorGuard guard;
    std::unique_ptr<DBusConnection, ConnectionCloser> connection(
        dbus_connection_open_private(address->c_str(), &guard.error));
    if (!connection) return busError("cannot connect to the session bus", &guard.error);
    dbus_connection_set_exit_on_disconnect(connection.get(), FALSE);
    if (!dbus_bus_register(connection.get(), &guard.error)) {
        return busError("cannot register on the session bus", &guard.error);
    }

    std::unique_ptr<DBusMessage, MessageUnref> call(dbus_message_new_method_call(
        "org.freedesktop.Notifications", "/org/freedesktop/Notifications", "org.freedesktop.Notifications",
        "Notify"));
    if (!call) return busError("out of memory");

    // Notify(app_name s, replaces_id u, app_icon s, summary s, body s,
    //        actions as, hints a{sv}, expire_timeout i)
    const char* appName = "Sumwise";
    const char* icon = "";
    const char* summary = title.c_str();
    const char* body = informativeText.c_str();
    dbus_uint32_t replaces = 0;
    dbus_int32_t expire = -1;
    DBusMessageIter args;
    DBusMessageIter sub;
    dbus_message_iter_init_append(call.get(), &args);
    bool built = dbus_message_iter_append_basic(&args, DBUS_TYPE_STRING, &appName) &&
                 dbus_message_iter_append_basic(&args, DBUS_TYPE_UINT32, &replaces) &&
                 dbus_message_iter_append_basic(&args, DBUS_TYPE_STRING, &icon) &&
                 dbus_message_iter_append_basic(&args, DBUS_TYPE_STRING, &summary) &&
                 dbus_message_iter_append_basic(&args, DBUS_TYPE_STRING, &body);
    built = built && dbus_message_iter_open_container(&args, DBUS_TYPE_ARRAY, "s", &sub) &&
            dbus_message_iter_close_container(&args, &sub);
    built = built && dbus_message_iter_open_container(&args, DBUS_TYPE_ARRAY, "{sv}", &sub) &&
            dbus_message_iter_close_container(&args, &sub);
    built = built && dbus_message_iter_append_basic(&args, DBUS_TYPE_INT32, &expire);
    // libdbus refuses strings that are not valid UTF-8 (a file name, say).
    if (!built) return busError("the notification text cannot be sent over D-Bus");

    const int timeout = static_cast<int>(replyTimeout_.count());
    std::unique_ptr<DBusMessage, MessageUnref> reply(
        dbus_connection_send_with_reply_and_block(connection.get(), call.get(), timeout, &guard.error));
    if (!reply) return busError("the notification service did not take the notification", &guard.error);
    dbus_uint32_t id = 0;
    if (!dbus_message_get_args(reply.get(), &guard.error, DBUS_TYPE_UINT32, &id, DBUS_TYPE_INVALID)) {
        return busError("unexpected answer of the notification service", &guard.error);
    }
    return static_cast<std::uint32_t>(id);
}

void DBusDesktopNotifier::deliverNotification(const std::string& title, const std::string& informativeText) {
    queue_.async([this, title, informativeText] {
        auto sent = sendNotification(title, informativeText);
        if (!sent && !loggedFailure_.exchange(true)) {
            fnd::log::info("Desktop notifications are off: {}", sent.error().message());
        }
    });
}

void DBusDesktopNotifier::waitUntilSent() {
    queue_.sync([] {});
}

}  // namespace sumwise
