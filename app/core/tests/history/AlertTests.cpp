// Completion alerts: the table of title, text and sound, the two settings, and
// one notification that really travels over a private session bus.

#include <gtest/gtest.h>

#include <dbus/dbus.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <cstdio>
#include <thread>

#include "HistoryTestSupport.hpp"
#include "history/CanberraSoundPlayer.hpp"
#include "history/DBusDesktopNotifier.hpp"
#include "outside/foundation/Log.hpp"

// Passed to posix_spawnp so that the child inherits this process's environment. POSIX leaves the
// declaration to the program.
extern char** environ;

namespace sumwise::testing {
namespace {

// The activity is never run: its status is set through the common fields. A given match level
// selects the fake that carries one, and without it the plain fake is used, so the alert code
// meets both kinds.
std::shared_ptr<SumwiseActivity> activityFor(ActivityType type, RunStatus status, std::optional<MatchLevel> level) {
    SumwiseActivityCommonFields fields;
    fields.status = status;
    fields.activityId = "Task-1";
    if (level) return std::make_shared<FakeMatchingActivity>(type, fields, *level);
    return std::make_shared<FakeActivity>(type, "plain", fields);
}

// One row of the alert table. An empty level means an activity without a match result, and an
// empty sound means that nothing is to be played.
struct AlertCase {
    ActivityType type;
    RunStatus status;
    std::optional<MatchLevel> level;
    const char* text;
    std::optional<std::string> sound;
};

TEST(CompletionAlertTable, TitleTextAndSound) {
    using enum RunStatus;
    // The text prefers the match level over the run status, but the sound looks at canceled and
    // errored first. A canceled comparison with a full match therefore says 'Matches Found' and
    // yet plays Funk. Among completed runs, full plays Glass, partial Sosumi and unmatched Basso;
    // without a level, Glass. Runs that are paused, active, indeterminate or waiting have no
    // sound.
    const AlertCase cases[] = {
        {ActivityType::compare, completed, MatchLevel::full, "Comparison ended with status 'Matches Found'", "Glass"},
        {ActivityType::search, completed, MatchLevel::partial, "File Search ended with status 'Partial Match'", "Sosumi"},
        {ActivityType::compare, completed, MatchLevel::unmatched, "Comparison ended with status 'No Matches Found'", "Basso"},
        {ActivityType::compare, canceled, MatchLevel::full, "Comparison ended with status 'Matches Found'", "Funk"},
        {ActivityType::search, errored, MatchLevel::partial, "File Search ended with status 'Partial Match'", "Basso"},
        {ActivityType::search, paused, MatchLevel::full, "File Search ended with status 'Matches Found'", std::nullopt},
        {ActivityType::verify, errored, std::nullopt, "MHL Verification ended with status 'Error'", "Basso"},
        {ActivityType::report, completed, std::nullopt, "Report Generation ended with status 'Completed'", "Glass"},
        {ActivityType::checksum, completed, std::nullopt, "Checksum Generation ended with status 'Completed'", "Glass"},
        {ActivityType::checksum, canceled, std::nullopt, "Checksum Generation ended with status 'Canceled'", "Funk"},
        {ActivityType::verify, running, std::nullopt, "MHL Verification ended with status 'Active'", std::nullopt},
        {ActivityType::verify, indeterminate, std::nullopt, "MHL Verification ended with status 'Indeterminate'", std::nullopt},
        {ActivityType::report, yetToBegin, std::nullopt, "Report Generation ended with status 'Waiting'", std::nullopt},
    };
    for (const auto& c : cases) {
        auto activity = activityFor(c.type, c.status, c.level);
        EXPECT_EQ(completionNotificationText(*activity), c.text);
        EXPECT_EQ(completionSoundName(*activity), c.sound) << c.text;
    }
}

TEST_F(HistoryTest, AlertsFollowTheTwoSettings) {
    struct Case {
        bool notify;
        bool sound;
        std::size_t notifications;
        std::size_t sounds;
    };
    // All four combinations are tried, which shows that neither setting switches the other's alert
    // on or off.
    for (const Case& c : {Case{true, true, 1, 1}, Case{false, false, 0, 0}, Case{false, true, 0, 1}, Case{true, false, 1, 0}}) {
        defaults_->setBool(c.notify, SumwisePreferences::kEnableDesktopNotifications);
        defaults_->setBool(c.sound, SumwisePreferences::kPlaySoundUponActivityCompletion);
        // The two recorders belong to the fixture and outlive each round's manager, so without
        // clearing them the counts would add up.
        notifier_->delivered.clear();
        player_->played.clear();
        auto manager = makeManager();
        manager->notifyActivityCompletion(activityFor(ActivityType::checksum, RunStatus::completed, std::nullopt));
        // The manager is released and the main queue drained before counting, so that work still
        // waiting on that queue has run.
        manager.reset();
        fnd::MainQueue::shared().drain();
        // Fatal on a mismatch, because the first element is read below.
        ASSERT_EQ(notifier_->delivered.size(), c.notifications);
        ASSERT_EQ(player_->played.size(), c.sounds);
        if (c.notifications) {
            EXPECT_EQ(notifier_->delivered[0].first, "Checksum Generation");
            EXPECT_EQ(notifier_->delivered[0].second, "Checksum Generation ended with status 'Completed'");
        }
        if (c.sounds) {
            EXPECT_EQ(player_->played[0], "Glass");
        }
    }
}

TEST(CompletionSounds, AlertNamesMapToThemeEvents) {
    EXPECT_EQ(CanberraSoundPlayer::themeEventForSound("Glass"), std::optional<std::string>("complete"));
    EXPECT_EQ(CanberraSoundPlayer::themeEventForSound("Basso"), std::optional<std::string>("dialog-error"));
    EXPECT_FALSE(CanberraSoundPlayer::themeEventForSound("Ping"));
    // Unknown names play nothing and never fail.
    CanberraSoundPlayer player;
    player.playSound("Ping");
}

// ---- A private session bus with a stand-in notification service ----

// "dbus-run-session -- sh -c 'echo address; exec cat'": the bus lives until
// our end of the pipe closes, then the session tears itself down.
class PrivateSessionBus {
public:
    // Uses two pipes: one holds the child's input open for as long as the bus is wanted, the other
    // brings back the address line. A failure shows up as an empty address, which the test checks
    // before going on.
    PrivateSessionBus() {
        int toChild[2];
        int fromChild[2];
        if (::pipe(toChild) != 0 || ::pipe(fromChild) != 0) return;
        posix_spawn_file_actions_t actions;
        posix_spawn_file_actions_init(&actions);
        posix_spawn_file_actions_adddup2(&actions, toChild[0], 0);
        posix_spawn_file_actions_adddup2(&actions, fromChild[1], 1);
        // The child must not keep the write end of its own input. If it did, cat would never see
        // end of file when the parent closes its end, and the wait in the destructor would not
        // return.
        posix_spawn_file_actions_addclose(&actions, toChild[1]);
        posix_spawn_file_actions_addclose(&actions, fromChild[0]);
        const char* argv[] = {"dbus-run-session", "--", "/bin/sh", "-c",
                              "printf '%s\\n' \"$DBUS_SESSION_BUS_ADDRESS\"; exec cat >/dev/null", nullptr};
        const int rc = ::posix_spawnp(&pid_, "dbus-run-session", &actions, nullptr, const_cast<char**>(argv), environ);
        posix_spawn_file_actions_destroy(&actions);
        ::close(toChild[0]);
        ::close(fromChild[1]);
        // Stored before the result is examined, so the destructor closes this end even if the
        // spawn failed.
        input_ = toChild[1];
        if (rc != 0) {
            // After a failed spawn the pid is unspecified, so it is set back to -1 to keep the
            // destructor from waiting on it.
            pid_ = -1;
            ::close(fromChild[0]);
            return;
        }
        FILE* out = ::fdopen(fromChild[0], "r");
        char line[1024] = {};
        // Reads a single line and not up to end of file, since the child goes on running after it
        // has printed the address.
        if (out && std::fgets(line, sizeof line, out)) {
            address_ = line;
            while (!address_.empty() && (address_.back() == '\n' || address_.back() == '\r')) address_.pop_back();
        }
        if (out) std::fclose(out);
    }
    ~PrivateSessionBus() {
        // Closing comes before waiting: end of file ends cat, which ends the session. The other
        // way round, waitpid would block for good.
        if (input_ >= 0) ::close(input_);
        if (pid_ > 0) {
            int status = 0;
            ::waitpid(pid_, &status, 0);
        }
    }
    const std::string& address() const { return address_; }

private:
    pid_t pid_ = -1;
    int input_ = -1;
    std::string address_;
};

// Owns org.freedesktop.Notifications and records each Notify call.
class FakeNotificationService {
public:
    explicit FakeNotificationService(const std::string& address) {
        DBusError error;
        dbus_error_init(&error);
        // A private connection, since libdbus lets an application close only those, and the
        // destructor closes this one.
        connection_ = dbus_connection_open_private(address.c_str(), &error);
        // A connection opened by address is not yet known to the bus; it has to register before it
        // may request a name.
        if (connection_ && dbus_bus_register(connection_, &error)) {
            // Without queueing, the request either makes this connection the owner or fails, so it
            // can never wait behind another owner.
            const int reply = dbus_bus_request_name(connection_, "org.freedesktop.Notifications",
                                                    DBUS_NAME_FLAG_DO_NOT_QUEUE, &error);
            owned_ = reply == DBUS_REQUEST_NAME_REPLY_PRIMARY_OWNER;
        }
        dbus_error_free(&error);
        // Started last, once the connection is ready. Without the name no call could arrive, so no
        // thread is started.
        if (owned_) thread_ = std::thread([this] { serve(); });
    }
    ~FakeNotificationService() {
        // The thread is stopped and joined before the connection is closed, because serve() uses
        // the connection until it returns.
        stop_ = true;
        if (thread_.joinable()) thread_.join();
        if (connection_) {
            dbus_connection_close(connection_);
            dbus_connection_unref(connection_);
        }
    }
    bool owned() const { return owned_; }
    // Returns a copy made under the lock, as the service thread may be adding to the list.
    std::vector<std::pair<std::string, std::string>> calls() {
        std::lock_guard lock(mutex_);
        return calls_;
    }

private:
    void serve() {
        // Waits at most 50 ms for traffic, which bounds how long the destructor waits for the
        // thread. The loop also ends when the connection is lost.
        while (!stop_ && dbus_connection_read_write(connection_, 50)) {
            // One read can bring in several messages, so the queue is emptied before reading
            // again. Anything other than a Notify call is dropped without a reply.
            while (DBusMessage* message = dbus_connection_pop_message(connection_)) {
                if (dbus_message_is_method_call(message, "org.freedesktop.Notifications", "Notify")) {
                    const char *app = nullptr, *icon = nullptr, *summary = nullptr, *body = nullptr;
                    dbus_uint32_t replaces = 0;
                    DBusError error;
                    dbus_error_init(&error);
                    DBusMessageIter it;
                    if (dbus_message_iter_init(message, &it)) {
                        // The arguments are read by position: application name, replaced id, icon,
                        // summary, body. Those after the body are not looked at.
                        dbus_message_iter_get_basic(&it, &app);
                        dbus_message_iter_next(&it);
                        dbus_message_iter_get_basic(&it, &replaces);
                        dbus_message_iter_next(&it);
                        dbus_message_iter_get_basic(&it, &icon);
                        dbus_message_iter_next(&it);
                        dbus_message_iter_get_basic(&it, &summary);
                        dbus_message_iter_next(&it);
                        dbus_message_iter_get_basic(&it, &body);
                    }
                    dbus_error_free(&error);
                    {
                        // Recorded before the reply goes out, so a sender that has its answer is
                        // sure to find the call in the list. The strings are copied because they
                        // belong to the message, which is released below.
                        std::lock_guard lock(mutex_);
                        calls_.emplace_back(summary ? summary : "", body ? body : "");
                    }
                    DBusMessage* reply = dbus_message_new_method_return(message);
                    // A fixed id that the test expects back from sendNotification.
                    dbus_uint32_t id = 7;
                    dbus_message_append_args(reply, DBUS_TYPE_UINT32, &id, DBUS_TYPE_INVALID);
                    dbus_connection_send(connection_, reply, nullptr);
                    dbus_connection_flush(connection_);
                    dbus_message_unref(reply);
                }
                dbus_message_unref(message);
            }
        }
    }

    DBusConnection* connection_ = nullptr;
    bool owned_ = false;
    std::atomic<bool> stop_{false};
    std::thread thread_;
    std::mutex mutex_;
    std::vector<std::pair<std::string, std::string>> calls_;
};

TEST(DesktopNotificationBus, ANotificationArrivesOnAPrivateSessionBus) {
    // Declared first and so destroyed last: the notifier and the service are gone before the bus
    // shuts down.
    PrivateSessionBus bus;
    ASSERT_FALSE(bus.address().empty()) << "dbus-run-session gave no bus address";
    FakeNotificationService service(bus.address());
    ASSERT_TRUE(service.owned());

    DBusDesktopNotifier notifier(bus.address());
    auto sent = notifier.sendNotification("Checksum Generation", "Checksum Generation ended with status 'Completed'");
    ASSERT_TRUE(sent.ok()) << sent.error().message();
    EXPECT_EQ(*sent, 7u);
    // This call returns nothing to check, so the test waits until it is sent and then looks at
    // what the service recorded.
    notifier.deliverNotification("MHL Verification", "MHL Verification ended with status 'Error'");
    notifier.waitUntilSent();
    auto calls = service.calls();
    ASSERT_EQ(calls.size(), 2u);
    EXPECT_EQ(calls[0].first, "Checksum Generation");
    EXPECT_EQ(calls[0].second, "Checksum Generation ended with status 'Completed'");
    EXPECT_EQ(calls[1].first, "MHL Verification");
}

TEST(DesktopNotificationBus, NoBusMeansOneLogLineAndNoFailure) {
    TemporaryFolder temp;
    fnd::log::Capture capture;
    // The path lies in a fresh temporary folder where no socket exists, so connecting must fail.
    // Two deliveries are made to show that the message is logged once and not per notification.
    DBusDesktopNotifier notifier("unix:path=" + (temp.path() / "no-bus").string());
    notifier.deliverNotification("Comparison", "one");
    notifier.deliverNotification("Comparison", "two");
    notifier.waitUntilSent();
    EXPECT_EQ(capture.count(fnd::log::Level::info, "Desktop notifications are off"), 1u);
}

}  // namespace
}  // namespace sumwise::testing
