#include "PowerAssertion.hpp"

#include <dbus/dbus.h>
#include <unistd.h>

#include <cstdlib>

#include "outside/foundation/Log.hpp"

namespace framewell::detail {

namespace {

constexpr int kBusReplyTimeoutMs = 3000;
constexpr const char* kDefaultSystemBusAddress = "unix:path=/run/dbus/system_bus_socket";

// The system bus address, read now: libdbus's own look-up keeps the first answer for the
// life of the process.
std::string systemBusAddress() {
    const char* address = std::getenv("DBUS_SYSTEM_BUS_ADDRESS");
    return address != nullptr && *address != '\0' ? address : kDefaultSystemBusAddress;
}

std::string takeError(DBusError& error, const char* fallback) {
    std::string text = dbus_error_is_set(&error) ? std::string(error.message ? error.message : fallback) : fallback;
    dbus_error_free(&error);
    return text;
}

}  // namespace

PowerAssertion::PowerAssertion(const std::string& who, const std::string& why) {
    DBusError error;
    dbus_error_init(&error);
    // A private connection, so that closing it here never disturbs another user of the bus.
    DBusConnection* bus = dbus_connection_open_private(systemBusAddress().c_str(), &error);
    if (bus != nullptr && !dbus_bus_register(bus, &error)) {
        dbus_connection_close(bus);
        dbus_connection_unref(bus);
        bus = nullptr;
    }
    if (bus == nullptr) {
        failure_ = "no system bus: " + takeError(error, "unknown reason");
    } else {
        dbus_connection_set_exit_on_disconnect(bus, FALSE);
        DBusMessage* call = dbus_message_new_method_call("org.freedesktop.login1", "/org/freedesktop/login1",
                                                         "org.freedesktop.login1.Manager", "Inhibit");
        const char* what = "idle";
        const char* whoText = who.c_str();
        const char* whyText = why.c_str();
        const char* mode = "block";
        DBusMessage* reply = nullptr;
        if (call != nullptr &&
            dbus_message_append_args(call, DBUS_TYPE_STRING, &what, DBUS_TYPE_STRING, &whoText, DBUS_TYPE_STRING, &whyText,
                                     DBUS_TYPE_STRING, &mode, DBUS_TYPE_INVALID)) {
            reply = dbus_connection_send_with_reply_and_block(bus, call, kBusReplyTimeoutMs, &error);
        }
        if (reply == nullptr) {
            failure_ = "logind did not grant the lock: " + takeError(error, "no reply");
        } else {
            int fd = -1;
            if (dbus_message_get_args(reply, &error, DBUS_TYPE_UNIX_FD, &fd, DBUS_TYPE_INVALID) && fd >= 0) {
                lockFd_ = fd;  // ours: libdbus hands out a descriptor of its own
            } else {
                failure_ = "logind's answer held no lock: " + takeError(error, "no descriptor");
            }
            dbus_message_unref(reply);
        }
        if (call != nullptr) dbus_message_unref(call);
        dbus_connection_close(bus);
        dbus_connection_unref(bus);
    }
    if (lockFd_ >= 0) {
        outside::foundation::log::info("Idle sleep is held off while the daemon runs ({})", why);
    } else {
        outside::foundation::log::info("Idle sleep is not held off ({}); the daemon runs on without it", failure_);
    }
}

PowerAssertion::~PowerAssertion() {
    if (lockFd_ >= 0) ::close(lockFd_);
}

}  // namespace framewell::detail
