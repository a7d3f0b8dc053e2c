#pragma once
// What the discovery tests share: a bounded wait for work that might hang, and a parent
// application's root on a real named connection that records every report the daemon
// sends it.

#include <unistd.h>

#include <chrono>
#include <condition_variable>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include <gtest/gtest.h>

#include "framewell/AppDelegate.hpp"
#include "mediorb/testmedia/MediaGenerator.hpp"
#include "relaywick/NamedConnection.hpp"

namespace framewell::tests {

// The work's result, or nothing when it has not ended within the limit (the work is then
// left running: a test that hangs must fail, not stop the whole run).
template <class Work>
auto runWithin(std::chrono::seconds limit, Work work) -> std::optional<decltype(work())> {
    using Result = decltype(work());
    struct Shared {
        std::mutex mutex;
        std::condition_variable done;
        std::optional<Result> result;
    };
    auto shared = std::make_shared<Shared>();
    std::thread([shared, work = std::move(work)]() mutable {
        Result result = work();
        std::lock_guard lock(shared->mutex);
        shared->result = std::move(result);
        shared->done.notify_all();
    }).detach();
    std::unique_lock lock(shared->mutex);
    shared->done.wait_for(lock, limit, [&] { return shared->result.has_value(); });
    return shared->result;
}

// Polls until the condition holds or the (generous) limit has passed.
inline bool eventually(const std::function<bool()>& condition, std::chrono::seconds limit = std::chrono::seconds(60)) {
    const auto end = std::chrono::steady_clock::now() + limit;
    while (!condition()) {
        if (std::chrono::steady_clock::now() > end) return false;
        std::this_thread::sleep_for(std::chrono::milliseconds(5));
    }
    return true;
}

// A QuickTime or MP4 movie from the generator, its folders made first.
inline bool writeMovie(const std::filesystem::path& path) {
    std::filesystem::create_directories(path.parent_path());
    if (path.extension() == ".mp4" || path.extension() == ".m4v") return static_cast<bool>(mediorb::testmedia::writeMp4Movie(path, {}));
    return static_cast<bool>(mediorb::testmedia::writeQuickTimeMovie(path, {}));
}

// A unique connection name for this process.
inline std::string uniqueName(const std::string& role) {
    static std::atomic<int> next{0};
    return "ddisc-" + role + "-" + std::to_string(::getpid()) + "-" + std::to_string(++next);
}

// The parent's root: every report as it arrived.
class RecordingParent {
public:
    struct Total {
        std::string id;
        std::int64_t count = 0;
        std::int64_t pid = 0;
    };
    struct Registry {
        std::vector<std::uint8_t> data;
        std::string path;
        std::string id;
    };
    struct Image {
        std::string video;
        std::optional<std::string> poster;
    };

    RecordingParent() : name_(uniqueName("parent")) {
        using K = relaywick::ValueKind;
        relaywick::MethodTable table("DiscoveryParent");
        table.oneWay("encodedHDInformationFileRegistryDictionary:identifier:", {{K::data}, {K::string}},
                     record([this](const relaywick::Json& a) {
                         dictionaries.push_back(bytes(a[0]));
                         dictionaryIds.push_back(a[1].get<std::string>());
                     }));
        table.oneWay("encodedHDInformationRegistry:forFileSystemPath:identifier:", {{K::data}, {K::string}, {K::string}},
                     record([this](const relaywick::Json& a) {
                         registries.push_back({bytes(a[0]), a[1].get<std::string>(), a[2].get<std::string>()});
                     }));
        table.oneWay("totalDecodableFileSystemPathsFoundForDiscoveryRoutineWithId:numberOfDecodableFiles:daemonProcessId:",
                     {{K::string}, {K::integer}, {K::integer}}, record([this](const relaywick::Json& a) {
                         totals.push_back({a[0].get<std::string>(), a[1].get<std::int64_t>(), a[2].get<std::int64_t>()});
                     }));
        table.oneWay("imageCreatedForVideoFile:imagePath:daemonProcessId:", {{K::string}, {K::string, true}, {K::integer}},
                     record([this](const relaywick::Json& a) {
                         images.push_back({a[0].get<std::string>(),
                                           a[1].is_null() ? std::nullopt : std::make_optional(a[1].get<std::string>())});
                     }));
        auto vended = relaywick::NamedConnection::vend(name_, std::move(table));
        if (vended) connection_ = *vended;
        else ADD_FAILURE() << "the parent could not register: " << vended.error().description;
    }

    const std::string& name() const { return name_; }

    // The links the entry gives the daemon: the parent's proxy, kept while it is valid as
    // the daemon's peer cache keeps it (so reports arrive in the order they were sent),
    // and counters in place of the exits (the test process must live on).
    AppDelegate::DiscoveryLinks links() {
        struct Cache {
            std::mutex mutex;
            std::shared_ptr<relaywick::Proxy> proxy;
        };
        auto cache = std::make_shared<Cache>();
        return AppDelegate::DiscoveryLinks{[name = name_, cache] {
                                               std::lock_guard lock(cache->mutex);
                                               if (!cache->proxy || !cache->proxy->isValid()) cache->proxy = relaywick::Proxy::lookup(name);
                                               return cache->proxy;
                                           },
                                           [this] { ++suicideTimers; }, [this] { ++suicides; }};
    }

    // Waits (with a generous limit for a loaded machine) until the condition holds.
    bool waitFor(const std::function<bool()>& condition, std::chrono::seconds limit = std::chrono::seconds(90)) {
        std::unique_lock lock(mutex);
        return changed_.wait_for(lock, limit, condition);
    }
    void invalidate() {
        if (connection_) connection_->invalidate();
    }

    std::mutex mutex;
    std::vector<std::vector<std::uint8_t>> dictionaries;
    std::vector<std::string> dictionaryIds;  // the discovery id each dictionary came with
    std::vector<Registry> registries;
    std::vector<Total> totals;
    std::vector<Image> images;
    std::atomic<int> suicideTimers{0};
    std::atomic<int> suicides{0};

private:
    static std::vector<std::uint8_t> bytes(const relaywick::Json& value) {
        return std::vector<std::uint8_t>(value.get_binary().begin(), value.get_binary().end());
    }
    relaywick::RemoteHandler record(std::function<void(const relaywick::Json&)> body) {
        return [this, body](const relaywick::Json& a, const relaywick::PeerInfo&) -> relaywick::Result<relaywick::Json> {
            {
                std::lock_guard lock(mutex);
                body(a);
            }
            changed_.notify_all();
            return relaywick::Json(nullptr);
        };
    }

    std::string name_;
    std::condition_variable changed_;
    std::shared_ptr<relaywick::NamedConnection> connection_;
};

// The daemon side: an application object vended under a broadcast name with the
// discovery requests, as discovery mode vends it.
class VendedDaemon {
public:
    explicit VendedDaemon(RecordingParent& parent) : name_(uniqueName("daemon")) {
        delegate.setDiscoveryLinks(parent.links());
        relaywick::MethodTable table(AppDelegate::kFWDiscoveryInterfaceName);
        delegate.addDiscoveryMethods(table);
        auto vended = relaywick::NamedConnection::vend(name_, std::move(table));
        if (vended) connection_ = *vended;
        else ADD_FAILURE() << "the daemon could not register: " << vended.error().description;
    }
    // The parent's proxy of the daemon.
    std::shared_ptr<relaywick::Proxy> proxy() const { return relaywick::Proxy::lookup(name_); }

    AppDelegate delegate;

private:
    std::string name_;
    std::shared_ptr<relaywick::NamedConnection> connection_;
};

}  // namespace framewell::tests
