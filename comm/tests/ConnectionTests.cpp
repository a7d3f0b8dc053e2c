// Named connections between real processes: vending, look-ups, both kinds of
// call, the launcher's wait, taken and stale names, peers of another user, and
// what a hostile peer can and cannot make a process do.

#include <poll.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <sys/wait.h>
#include <unistd.h>

#include <condition_variable>
#include <cstring>
#include <fstream>
#include <mutex>
#include <optional>
#include <thread>

#include <gtest/gtest.h>

#include "CommTestSupport.hpp"
#include "outside/foundation/Log.hpp"
#include "relaywick/COMCommunicatorInternal.hpp"
#include "relaywick/CommServerNames.hpp"
#include "relaywick/RCSInternalAppLauncher.hpp"
#include "relaywick/RCSServicesCommServerSideProtocolInternal.hpp"

using namespace relaywick;
using namespace relaywick_tests;
namespace flog = outside::foundation::log;

namespace {

// What the test process vends for the second process to call back.
struct Notes {
    std::mutex mutex;
    std::condition_variable cv;
    std::vector<std::string> received;

    bool waitFor(std::size_t count) {
        std::unique_lock lock(mutex);
        return cv.wait_for(lock, std::chrono::seconds(10), [&] { return received.size() >= count; });
    }
};

MethodTable testSideTable(Notes& notes) {
    MethodTable table("RelaywickTestSide");
    table.waiting("ping", {}, [](const Json&, const PeerInfo&) -> Result<Json> { return Json("pong"); });
    table.oneWay("note:", {{ValueKind::string}}, [&notes](const Json& a, const PeerInfo&) -> Result<Json> {
        std::lock_guard lock(notes.mutex);
        notes.received.push_back(a[0].get<std::string>());
        notes.cv.notify_all();
        return Json(nullptr);
    });
    return table;
}

// Reads until the peer closes or the time is up; true when it closed.
bool closedWithin(int fd, std::chrono::milliseconds limit) {
    const auto end = std::chrono::steady_clock::now() + limit;
    char buffer[4096];
    while (std::chrono::steady_clock::now() < end) {
        pollfd p{fd, POLLIN, 0};
        if (::poll(&p, 1, 100) <= 0) continue;
        ssize_t n = ::recv(fd, buffer, sizeof buffer, 0);
        if (n <= 0) return true;
    }
    return false;
}

class ConnectionTest : public RuntimeFolderTest {};

}  // namespace

// A method table finds each name it was given, the method given last for a name given
// twice, and nothing for any other name, however close (a prefix, one letter more or
// another, the same length).
TEST(MethodTableTest, FindsExactlyTheNamesItHoldsAndTheMethodGivenLast) {
    const std::string selector = "updateCompletionPercentageForDistributedMediaFileConversionTaskWithId:updatedPercentage:";
    const std::vector<std::string> names = {"a:", "b:", "ab:", "echo:", "alpha", "bravo", "charl", "received", selector};
    MethodTable table("Lookup");
    for (std::size_t i = 0; i < names.size(); ++i) {
        // Each method tells its name by the number of its arguments.
        table.waiting(names[i], std::vector<ArgumentShape>(i, {ValueKind::any}), {});
    }
    table.oneWay("echo:", {{ValueKind::string}}, {});
    EXPECT_EQ(table.size(), names.size());
    for (std::size_t i = 0; i < names.size(); ++i) {
        SCOPED_TRACE(names[i]);
        const RemoteMethod* found = table.find(names[i]);
        ASSERT_NE(found, nullptr);
        if (names[i] == "echo:") {
            EXPECT_EQ(found->kind, CallKind::oneWay);
            EXPECT_EQ(found->arguments.size(), 1u);
        } else {
            EXPECT_EQ(found->kind, CallKind::waiting);
            EXPECT_EQ(found->arguments.size(), i);
        }
    }
    for (const std::string& missing : {std::string(), std::string("a"), std::string("c:"), std::string("echo"),
                                       std::string("echo::"), std::string("alphb"), std::string("charm"),
                                       std::string("receive"), selector.substr(0, selector.size() - 1), selector + ":"}) {
        EXPECT_EQ(table.find(missing), nullptr) << missing;
    }
    EXPECT_EQ(MethodTable("Empty").find("echo:"), nullptr);
}

TEST_F(ConnectionTest, TwoProcessesVendLookUpAndCallEachOther) {
    Notes notes;
    auto mine = COMCommunicatorInternal::servicesConnectionWithRootObject(testSideTable(notes), "test side");
    ASSERT_TRUE(mine.ok()) << mine.error().message();
    Child child({"--echo", "echo peer"});
    auto peer = waitForName("echo peer");
    ASSERT_TRUE(peer);
    EXPECT_EQ(peer->interfaceName(), "RelaywickEchoTest");
    EXPECT_EQ(peer->peerPid(), child.pid());

    // A waiting call carries every plain value kind there and back.
    Json value = Json::array({"text", -7, 2.5, true, nullptr, Json::binary({0, 1, 255}),
                              Json{{"key", Json::array({1, 2})}}, urlValue("/in/a b.mov")});
    auto echoed = peer->call("echo:", Json::array({value}));
    ASSERT_TRUE(echoed.ok()) << echoed.error().message();
    EXPECT_EQ(*echoed, value);
    // Frames far larger than a socket takes at once go out in parts and arrive whole,
    // one after the other on the same connection.
    for (std::size_t size : {std::size_t{3} << 20, std::size_t{8} << 20}) {
        std::vector<std::uint8_t> bytes(size);
        for (std::size_t i = 0; i < size; ++i) bytes[i] = static_cast<std::uint8_t>(i * 131 + (i >> 12));
        const Json large = Json::binary(bytes);
        auto back = peer->call("echo:", Json::array({large}));
        ASSERT_TRUE(back.ok()) << back.error().message();
        EXPECT_TRUE(*back == large) << size;
    }

    // One-way calls arrive in order, before a later waiting call on the same proxy.
    for (const char* word : {"one", "two", "three"}) ASSERT_TRUE(peer->send("remember:", Json::array({word})).ok());
    auto remembered = peer->call("remembered");
    ASSERT_TRUE(remembered.ok());
    EXPECT_EQ(*remembered, Json::array({"one", "two", "three"}));

    // While this process waits, the other one calls back into it, one-way and waiting.
    auto back = peer->call("callPeer:", Json::array({"test side"}));
    ASSERT_TRUE(back.ok()) << back.error().message();
    EXPECT_EQ(*back, "pong");
    ASSERT_TRUE(notes.waitFor(1));
    EXPECT_EQ(notes.received[0], "from the second process");
    EXPECT_TRUE(peer->isValid());

    child.killAndReap();
    EXPECT_FALSE(peer->isValid());
    EXPECT_FALSE(peer->call("remembered").ok());
}

TEST_F(ConnectionTest, UnknownMethodsAndWrongArgumentsGetErrorReplies) {
    Child child({"--echo", "echo peer"});
    auto peer = waitForName("echo peer");
    ASSERT_TRUE(peer);
    struct Case {
        const char* method;
        Json arguments;
        std::int64_t code;
    };
    const std::vector<Case> cases = {
        {"noSuchMethod:", Json::array({1}), kConnectionUnknownMethodError},
        {"remember:", Json::array({42}), kConnectionBadArgumentsError},          // a number for a string
        {"remember:", Json::array({"a", "b"}), kConnectionBadArgumentsError},    // one too many
        {"echo:", Json::array(), kConnectionBadArgumentsError},                  // one too few
        {"remember:", Json::array({"waited"}), kConnectionBadArgumentsError},    // a one-way method called waiting
    };
    for (const auto& c : cases) {
        auto r = peer->call(c.method, c.arguments);
        ASSERT_FALSE(r.ok()) << c.method;
        EXPECT_EQ(r.error().code, c.code) << c.method;
    }
    // A one-way call of an unknown method is dropped; the connection goes on.
    ASSERT_TRUE(peer->send("noSuchMethod:", Json::array()).ok());
    auto remembered = peer->call("remembered");
    ASSERT_TRUE(remembered.ok());
    EXPECT_EQ(*remembered, Json::array());
}

TEST_F(ConnectionTest, OversizedOrDamagedFramesCloseTheConnection) {
    Child child({"--echo", "echo peer"});
    ASSERT_TRUE(waitForName("echo peer"));

    int oversized = greetedRawConnection("echo peer");
    ASSERT_GE(oversized, 0);
    const std::uint8_t huge[4] = {0x7f, 0xff, 0xff, 0xff};
    ASSERT_EQ(::send(oversized, huge, 4, MSG_NOSIGNAL), 4);
    EXPECT_TRUE(closedWithin(oversized, std::chrono::seconds(5)));
    ::close(oversized);

    int damaged = greetedRawConnection("echo peer");
    ASSERT_GE(damaged, 0);
    writeFrame(damaged, {0xff, 0xfe, 0xfd});
    EXPECT_TRUE(closedWithin(damaged, std::chrono::seconds(5)));
    ::close(damaged);

    // A peer that never greets is dropped after the hello time.
    auto path = socketPathForName("echo peer");
    ASSERT_TRUE(path.ok());
    int silent = connectRaw(*path);
    ASSERT_GE(silent, 0);
    EXPECT_TRUE(closedWithin(silent, std::chrono::seconds(8)));
    ::close(silent);

    // The process still serves everyone else.
    auto peer = Proxy::lookup("echo peer");
    ASSERT_TRUE(peer);
    EXPECT_TRUE(peer->call("echo:", Json::array({1})).ok());
}

TEST_F(ConnectionTest, LauncherFindsADaemonThatAnswersInTime) {
    pid_t pid = 0;
    auto proxy = RCSInternalAppLauncher::launchNewApplicationAtPath(
        RELAYWICK_COMM_SERVER, std::vector<std::string>{"--as-daemon", "--vend-after-ms", "1500"}, &pid);
    ASSERT_TRUE(proxy);
    EXPECT_EQ(proxy->peerPid(), pid);
    EXPECT_EQ(proxy->name(), RCSInternalAppLauncher::communicationSignatureForProcessingDaemonWithProcessIdentifier(pid));
    ::kill(pid, SIGKILL);
    int status = 0;
    ::waitpid(pid, &status, 0);

    // "broadcastName" names the signature to wait for.
    pid_t named = 0;
    auto broadcast = RCSInternalAppLauncher::launchNewApplicationAtPath(
        RELAYWICK_COMM_SERVER, std::vector<std::string>{"--as-daemon", "parent", "P", "broadcastName", "discovery B"},
        &named);
    ASSERT_TRUE(broadcast);
    EXPECT_EQ(broadcast->name(), "discovery B");
    EXPECT_EQ(broadcast->peerPid(), named);
    ::kill(named, SIGKILL);
    ::waitpid(named, &status, 0);
}

TEST_F(ConnectionTest, LauncherEndsADaemonThatAnswersTooLate) {
    flog::Capture capture;
    pid_t pid = 0;
    auto proxy = RCSInternalAppLauncher::launchNewApplicationAtPath(
        RELAYWICK_COMM_SERVER, std::vector<std::string>{"--as-daemon", "--vend-after-ms", "2500"}, &pid);
    EXPECT_FALSE(proxy);
    ASSERT_GT(pid, 0);
    int status = 0;
    ASSERT_EQ(::waitpid(pid, &status, 0), pid);
    ASSERT_TRUE(WIFSIGNALED(status));
    EXPECT_EQ(WTERMSIG(status), SIGTERM);
    EXPECT_EQ(capture.count(flog::Level::error, "Could not connect"), 1u);

    pid_t untouched = 4242;
    EXPECT_FALSE(RCSInternalAppLauncher::launchNewApplicationAtPath((runtimeFolder() / "missing").string(), std::nullopt,
                                                                    &untouched));
    EXPECT_FALSE(RCSInternalAppLauncher::launchNewApplicationAtPath("relative/program", std::nullopt, &untouched));
    EXPECT_EQ(untouched, 4242);
    EXPECT_EQ(capture.count(flog::Level::error, "Launch error occured"), 2u);
}

TEST_F(ConnectionTest, ATakenNameIsRefusedAndTheFirstStays) {
    Child child({"--echo", "taken name"});
    ASSERT_TRUE(waitForName("taken name"));
    Notes notes;
    auto second = COMCommunicatorInternal::servicesConnectionWithRootObject(testSideTable(notes), "taken name");
    ASSERT_FALSE(second.ok());
    EXPECT_EQ(second.error().domain, "Connection Error");
    EXPECT_EQ(second.error().code, 100);
    EXPECT_EQ(second.error().description, "Existing connection with supplied registration signature");
    auto first = Proxy::lookup("taken name");
    ASSERT_TRUE(first);
    EXPECT_EQ(first->peerPid(), child.pid());
    EXPECT_TRUE(first->call("echo:", Json::array({"still here"})).ok());

    auto unnamed = COMCommunicatorInternal::servicesConnectionWithRootObject(testSideTable(notes), "");
    ASSERT_FALSE(unnamed.ok());
    EXPECT_EQ(unnamed.error().description, "No registration signature supplied");
    EXPECT_EQ(unnamed.error().code, 100);
}

TEST_F(ConnectionTest, AStaleSocketIsTakenOverAndAGoneNameAnswersNothing) {
    Child child({"--echo", "stale name"});
    ASSERT_TRUE(waitForName("stale name"));
    child.killAndReap(SIGKILL);
    auto path = socketPathForName("stale name");
    ASSERT_TRUE(path.ok());
    EXPECT_TRUE(std::filesystem::exists(*path)) << "the killed process leaves its socket";
    EXPECT_FALSE(Proxy::lookup("stale name"));

    Notes notes;
    auto taken = COMCommunicatorInternal::servicesConnectionWithRootObject(testSideTable(notes), "stale name");
    ASSERT_TRUE(taken.ok()) << taken.error().message();
    auto proxy = Proxy::lookup("stale name");
    ASSERT_TRUE(proxy);
    EXPECT_EQ(proxy->interfaceName(), "RelaywickTestSide");
    EXPECT_EQ(proxy->instanceId(), (*taken)->instanceId());
    auto pong = proxy->call("ping");
    ASSERT_TRUE(pong.ok());
    EXPECT_EQ(*pong, "pong");

    // An orderly end removes the socket.
    (*taken)->invalidate();
    EXPECT_FALSE(std::filesystem::exists(*path));
    EXPECT_FALSE(Proxy::lookup("stale name"));
}

TEST_F(ConnectionTest, PeersOfAnotherUserAreRefusedBothWays) {
    if (::geteuid() != 0) GTEST_SKIP() << "needs root to start a process of another user";
    flog::Capture capture;
    Notes notes;
    auto mine = COMCommunicatorInternal::servicesConnectionWithRootObject(testSideTable(notes), "root only");
    ASSERT_TRUE(mine.ok());
    auto path = socketPathForName("root only");
    ASSERT_TRUE(path.ok());

    // A caller of another user that can get past the folder's permissions is
    // still turned away by the peer check.
    Child caller({"--connect-as-other-user", path->string()});
    int status = caller.reap();
    ASSERT_TRUE(WIFEXITED(status));
    if (WEXITSTATUS(status) == 77) GTEST_SKIP() << "cannot become another user here";
    EXPECT_EQ(WEXITSTATUS(status), 0) << "the other user's process was greeted";
    EXPECT_GE(capture.count(flog::Level::warning, "refused a peer of another user"), 1u);

    // A socket put in place by another user's process is not used.
    auto planted = socketPathForName("planted");
    ASSERT_TRUE(planted.ok());
    Child listener({"--listen-as-other-user", planted->string()});
    const auto end = std::chrono::steady_clock::now() + std::chrono::seconds(5);
    while (!std::filesystem::exists(*planted) && std::chrono::steady_clock::now() < end) {
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
    }
    std::this_thread::sleep_for(std::chrono::milliseconds(200));  // until it listens
    EXPECT_FALSE(Proxy::lookup("planted"));
    EXPECT_GE(capture.count(flog::Level::warning, "belongs to another user"), 1u);
}

TEST_F(ConnectionTest, NamesOfAnyTextAndLengthWork) {
    Notes notes;
    const std::vector<std::string> names = {"Vistrel Player598000000.123456", "ünïcode/and\\slashes", std::string(300, 'n'),
                                            ".hidden", "..", "a%2Fb"};
    std::vector<std::shared_ptr<NamedConnection>> held;
    for (const auto& name : names) {
        auto vended = NamedConnection::vend(name, testSideTable(notes));
        ASSERT_TRUE(vended.ok()) << name << ": " << vended.error().message();
        held.push_back(*vended);
    }
    for (std::size_t i = 0; i < names.size(); ++i) {
        auto proxy = Proxy::lookup(names[i]);
        ASSERT_TRUE(proxy) << names[i];
        EXPECT_EQ(proxy->instanceId(), held[i]->instanceId()) << names[i];
        auto path = socketPathForName(names[i]);
        ASSERT_TRUE(path.ok());
        EXPECT_EQ(path->parent_path(), runtimeFolder() / "relaywick");
    }
    EXPECT_FALSE(NamedConnection::vend(std::string("nul\0inside", 11), testSideTable(notes)).ok());
}

TEST_F(ConnectionTest, TheConnectionFolderMustBePrivate) {
    const auto folder = runtimeFolder() / "relaywick";
    ASSERT_TRUE(connectionFolder().ok());
    struct stat st{};
    ASSERT_EQ(::stat(folder.c_str(), &st), 0);
    EXPECT_EQ(st.st_mode & 0777, 0700u);

    std::filesystem::remove_all(folder);
    std::filesystem::create_directory(folder);
    ::chmod(folder.c_str(), 0755);
    EXPECT_FALSE(connectionFolder().ok()) << "a folder others may enter";
    std::filesystem::remove_all(folder);
    std::filesystem::create_directory_symlink(runtimeFolder(), folder);
    EXPECT_FALSE(connectionFolder().ok()) << "a symlink";
    Notes notes;
    EXPECT_FALSE(NamedConnection::vend("any", testSideTable(notes)).ok());
    EXPECT_FALSE(Proxy::lookup("any"));
    std::filesystem::remove(folder);
    std::ofstream(folder.string()) << "a plain file";
    EXPECT_FALSE(connectionFolder().ok()) << "a plain file";
}

TEST_F(ConnectionTest, APeerCannotMakeAProcessDeleteWriteOrRunAnything) {
    // A folder with a file that a careless root would let a peer empty.
    const auto canary = runtimeFolder() / "canary";
    std::filesystem::create_directory(canary);
    std::ofstream(canary / "keep.txt") << "precious";
    const auto marker = runtimeFolder() / "ran";

    Child server({});
    auto proxy = waitForName(kReelforgeInterAppCommunicationId);
    ASSERT_TRUE(proxy);
    const std::vector<std::pair<const char*, Json>> attempts = {
        {"createCleanFolderAtPath:", Json::array({canary.string()})},
        {"removeItemAtPath:", Json::array({(canary / "keep.txt").string()})},
        {"forceDaemonTemporaryFolderToPath:", Json::array({canary.string()})},
        {"vendCommunicationServicesUsingSignature:vendError:", Json::array({"hijack", nullptr})},
        {"commitSuicide", Json::array()},
        {"launchNewApplicationAtPath:argumentList:launchedTaskPID:",
         Json::array({"/bin/sh", Json::array({"-c", "touch " + marker.string()}), nullptr})},
        {"performSelector:", Json::array({"terminate:"})},
    };
    for (const auto& [method, arguments] : attempts) {
        auto waited = proxy->call(method, arguments);
        ASSERT_FALSE(waited.ok()) << method;
        EXPECT_EQ(waited.error().code, kConnectionUnknownMethodError) << method;
        EXPECT_TRUE(proxy->send(method, arguments).ok());
    }
    // Known methods with arguments of another kind run nothing either.
    auto wrongKind = proxy->call(comm_server_methods::kConnectBack, Json::array({Json::array({canary.string()})}));
    ASSERT_FALSE(wrongKind.ok());
    EXPECT_EQ(wrongKind.error().code, kConnectionBadArgumentsError);

    // A name cannot lead out of the private folder.
    Notes notes;
    auto escaped = NamedConnection::vend("../../escape", testSideTable(notes));
    ASSERT_TRUE(escaped.ok());
    auto escapedPath = socketPathForName("../../escape");
    ASSERT_TRUE(escapedPath.ok());
    EXPECT_EQ(escapedPath->parent_path(), runtimeFolder() / "relaywick");
    EXPECT_FALSE(std::filesystem::exists(runtimeFolder().parent_path() / "escape"));
    EXPECT_FALSE(std::filesystem::exists(runtimeFolder() / "escape"));

    // The server is alive and unchanged, the canary untouched, nothing ran.
    auto pid = proxy->call(comm_server_methods::kPidOfDistributedApp);
    ASSERT_TRUE(pid.ok());
    EXPECT_EQ(pid->get<pid_t>(), server.pid());
    EXPECT_TRUE(std::filesystem::exists(canary / "keep.txt"));
    EXPECT_FALSE(std::filesystem::exists(marker));
    EXPECT_FALSE(Proxy::lookup("hijack"));
}

// An answer leaves as the archive of its message's tree, byte for byte, whatever its
// result holds: a peer that reads it with any CBOR library reads the same message.
TEST_F(ConnectionTest, AnAnswerIsTheArchiveOfItsMessage) {
    // Nested deeper than a thread's stack takes without help.
    Json deep = Json::array();
    for (int i = 0; i < 300; ++i) deep = Json::array({deep});
    MethodTable table("Echo");
    table.waiting("echo:", {{ValueKind::any}}, [](const Json& a, const PeerInfo&) -> Result<Json> { return a[0]; });
    table.waiting("deep", {}, [&](const Json&, const PeerInfo&) -> Result<Json> { return deep; });
    auto vended = NamedConnection::vend("answer bytes", std::move(table));
    ASSERT_TRUE(vended) << vended.error().message();
    const int fd = greetedRawConnection("answer bytes");
    ASSERT_GE(fd, 0);
    timeval limit{10, 0};
    ASSERT_EQ(::setsockopt(fd, SOL_SOCKET, SO_RCVTIMEO, &limit, sizeof limit), 0);
    const Json results[] = {
        nullptr,
        Json::array({"text", -3, 2.5, 0.1, std::uint64_t{1} << 40, Json::binary({1, 2})}),
        Json::object({{"b", true}, {"a", Json::array({Json::object({{"path", "/x"}})})}}),
        std::string(300, 'y'),
    };
    std::uint64_t id = 40;
    for (const auto& value : results) {
        SCOPED_TRACE(value.dump());
        Json call = outside::foundation::archiveObject("RelaywickCall");
        call["id"] = ++id;
        call["method"] = "echo:";
        call["oneWay"] = false;
        call["arguments"] = Json::array({value});
        writeFrame(fd, Json::to_cbor(call));
        const std::vector<std::uint8_t> body = readFrameBody(fd);
        Json reply = outside::foundation::archiveObject("RelaywickReply");
        reply["id"] = id;
        reply["result"] = value;
        reply["error"] = nullptr;
        EXPECT_EQ(body, Json::to_cbor(reply));
    }
    // A deep result and an error answer.
    struct Asked {
        const char* method;
        Json result;
        Json error;
    };
    const Asked asked[] = {
        {"deep", deep, nullptr},
        {"missing:", nullptr,
         archiveErrorObject(ErrorObject::from(
             Error::make(kRelaywickErrorDomain, kConnectionUnknownMethodError, "No such method", "missing:")))},
    };
    for (const auto& a : asked) {
        SCOPED_TRACE(a.method);
        Json call = outside::foundation::archiveObject("RelaywickCall");
        call["id"] = ++id;
        call["method"] = a.method;
        call["oneWay"] = false;
        call["arguments"] = Json::array();
        writeFrame(fd, Json::to_cbor(call));
        const std::vector<std::uint8_t> body = readFrameBody(fd);
        Json reply = outside::foundation::archiveObject("RelaywickReply");
        reply["id"] = id;
        reply["result"] = a.result;
        reply["error"] = a.error;
        EXPECT_EQ(body, Json::to_cbor(reply));
    }
    ::close(fd);
}

// A call leaves as the archive of its message's tree, byte for byte, whatever its arguments
// hold, with a keep-alive interval or without, waiting or one-way: a vending peer that reads
// it with any CBOR library reads the same message, and its answer is read back.
TEST_F(ConnectionTest, ACallIsTheArchiveOfItsMessage) {
    auto path = socketPathForName("call bytes");
    ASSERT_TRUE(path) << path.error().message();
    sockaddr_un address{};
    address.sun_family = AF_UNIX;
    std::strncpy(address.sun_path, path->c_str(), sizeof address.sun_path - 1);
    const int listener = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
    ASSERT_GE(listener, 0);
    ASSERT_EQ(::bind(listener, reinterpret_cast<sockaddr*>(&address), sizeof address), 0);
    ASSERT_EQ(::listen(listener, 1), 0);
    std::shared_ptr<Proxy> proxy;
    std::thread looker([&] { proxy = Proxy::lookup("call bytes"); });
    const int fd = ::accept4(listener, nullptr, nullptr, SOCK_CLOEXEC);
    ::close(listener);
    ASSERT_GE(fd, 0);
    timeval limit{10, 0};
    ASSERT_EQ(::setsockopt(fd, SOL_SOCKET, SO_RCVTIMEO, &limit, sizeof limit), 0);
    Json hello = outside::foundation::archiveObject("RelaywickHello");
    hello["magic"] = "relaywick";
    hello["version"] = 1;
    hello["interface"] = "Bytes";
    hello["instance"] = Json::binary(std::vector<std::uint8_t>(16, 9));
    hello["pid"] = ::getpid();
    writeFrame(fd, Json::to_cbor(hello));
    EXPECT_FALSE(readFrameBody(fd).empty());  // the caller's hello
    looker.join();
    ASSERT_TRUE(proxy);

    Json deep = Json::array();
    for (int i = 0; i < 300; ++i) deep = Json::array({deep});
    struct Case {
        const char* name;
        Json arguments;
        bool oneWay;
        std::optional<CallLimits> limits;
    };
    const Case cases[] = {
        {"plain values", Json::array({"text", -3, 2.5, 0.1, std::uint64_t{1} << 40, Json::binary({1, 2}), nullptr, true}),
         false, std::nullopt},
        {"kept alive", Json::array({Json::object({{"b", true}, {"a", Json::array({urlValue("/x")})}})}), false,
         CallLimits{std::chrono::milliseconds(5000), std::chrono::milliseconds(60000)}},
        {"one-way", Json::array({std::string(300, 'y'), 0.5}), true, std::nullopt},
        {"nested deeply", Json::array({deep}), false, std::nullopt},
        {"no arguments", Json::array(), false, std::nullopt},
    };
    std::uint64_t id = 0;
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        const std::string method = c.oneWay ? "note:" : "echo:";
        Result<Json> answer = Json();
        std::thread caller([&] {
            if (c.oneWay) {
                auto sent = proxy->send(method, c.arguments);
                answer = sent ? Result<Json>(Json()) : Result<Json>(sent.error());
            } else if (c.limits) {
                answer = proxy->call(method, c.arguments, *c.limits);
            } else {
                answer = proxy->call(method, c.arguments);
            }
        });
        const std::vector<std::uint8_t> body = readFrameBody(fd);
        Json call = outside::foundation::archiveObject("RelaywickCall");
        call["id"] = ++id;
        call["method"] = method;
        call["oneWay"] = c.oneWay;
        call["arguments"] = c.arguments;
        if (c.limits) call["keepAlive"] = static_cast<std::uint64_t>(keepAliveIntervalForSilence(c.limits->silence).count());
        EXPECT_EQ(body, Json::to_cbor(call));
        if (!c.oneWay) {
            Json reply = outside::foundation::archiveObject("RelaywickReply");
            reply["id"] = id;
            reply["result"] = c.name;
            reply["error"] = nullptr;
            writeFrame(fd, Json::to_cbor(reply));
        }
        caller.join();
        ASSERT_TRUE(answer.ok()) << answer.error().message();
        if (!c.oneWay) {
            EXPECT_EQ(*answer, c.name);
        }
    }
    proxy.reset();
    ::close(fd);
}
