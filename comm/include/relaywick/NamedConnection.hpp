#pragma once
// Named connections between the suite's processes on one machine.
//
// A process vends a root under a name; the root is nothing but an explicit
// table of the methods it answers, each marked one-way (the caller does not
// wait) or waiting, with the kinds of its arguments. Another process of the
// same user looks the name up and gets a Proxy that sends calls to that table.
//
// Underneath: Unix stream sockets in a private folder,
// $XDG_RUNTIME_DIR/relaywick/ (mode 0700, owned by us, no symlink; checked before
// every use), or /tmp/relaywick-<uid>/ with the same checks when the session has
// no runtime folder. Both ends check the other with SO_PEERCRED and talk only to
// their own user. Every message is a frame: a 4-byte big-endian length and a
// keyed archive, with a size limit and a time limit for a frame begun.
// Both ends start with a hello frame naming the protocol, its version, the
// interface of the root and a random instance id.
// A waiting call may ask for keep-alive frames: while its method works, the far end
// sends one at the interval asked, so that the caller's limit counts from the last
// frame heard and a call is given up only when the far end falls silent. A call that
// was given up leaves the connection open; its late answer is known by its call id
// and dropped.

#include <array>
#include <chrono>
#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <set>
#include <string>
#include <string_view>
#include <vector>

#include <sys/types.h>

#include "relaywick/ArchiveSupport.hpp"

namespace relaywick {

// Codes of kRelaywickErrorDomain for the connection layer.
inline constexpr std::int64_t kConnectionBadNameError = 20;
inline constexpr std::int64_t kConnectionNameTakenError = 21;
inline constexpr std::int64_t kConnectionFolderUnsafeError = 22;
inline constexpr std::int64_t kConnectionSystemError = 23;
inline constexpr std::int64_t kConnectionLostError = 24;
inline constexpr std::int64_t kConnectionTimedOutError = 25;
inline constexpr std::int64_t kConnectionUnknownMethodError = 26;
inline constexpr std::int64_t kConnectionBadArgumentsError = 27;
inline constexpr std::int64_t kConnectionRemoteFailureError = 28;

using InstanceId = std::array<std::uint8_t, 16>;

struct ConnectionLimits {
    std::size_t maxFrameBytes = std::size_t{64} << 20;
    std::chrono::milliseconds frameTimeout{10000};   // the rest of a frame once it began
    std::chrono::milliseconds helloTimeout{2000};
    std::chrono::milliseconds replyTimeout{30000};   // waiting calls, unless the call says otherwise
    std::size_t maxPeers = 64;                       // connections served at once per vended root
    // A peer that said hello and then sent nothing for this long gives up its place
    // when all places are taken and another peer knocks: idle peers cannot lock out
    // the rest. A peer within the limit keeps its place.
    std::chrono::milliseconds idleLimit{60000};
    // Frames being decoded at once, in bytes, across every connection of the process:
    // decoding takes many times a frame's size, so a frame waits for its turn (at most
    // frameTimeout) rather than adding to the others. One frame alone always decodes.
    std::size_t processDecodeBudget = std::size_t{64} << 20;
};

// Bytes the frame readers of the process hold right now: buffers grow with the bytes
// that arrived, never at once to the size a frame's header announces.
std::size_t frameBufferBytesHeld();

// Removes the socket and lock files of every name this process vends and still serves,
// each only while it is still the file made here. For a process about to end without
// tearing its objects down (on SIGTERM); the connections are not closed.
void removeVendedSocketFiles();

// The private socket folder: made when missing, refused when it is not a real
// folder of ours that nobody else may enter.
Result<std::filesystem::path> connectionFolder();
// The socket file of a name inside that folder (bytes outside [A-Za-z0-9._-]
// are percent-encoded; a name too long for a socket address is hashed).
Result<std::filesystem::path> socketPathForName(const std::string& name);

enum class CallKind { oneWay, waiting };
enum class ValueKind { string, integer, number, boolean, data, array, dictionary, any };

struct ArgumentShape {
    ValueKind kind;
    bool nullable = false;
};

struct PeerInfo {
    pid_t pid = 0;
    uid_t uid = 0;
};

// A handler gets the checked argument list; a waiting method's result (or
// error) goes back to the caller, a one-way method's is dropped.
using RemoteHandler = std::function<Result<Json>(const Json& arguments, const PeerInfo& peer)>;
// Called as a call of the method arrives; what it returns is held until the call's answer
// has been written (a one-way call's until its handler returned). A process that ends once
// its work is done counts its calls this way, so an answer is never cut off on its way.
using CallHold = std::function<std::shared_ptr<void>()>;

struct RemoteMethod {
    CallKind kind = CallKind::waiting;
    std::vector<ArgumentShape> arguments;
    RemoteHandler handler;
    CallHold hold;
};

class MethodTable {
public:
    explicit MethodTable(std::string interfaceName) : interfaceName_(std::move(interfaceName)) {}

    MethodTable& oneWay(const std::string& name, std::vector<ArgumentShape> arguments, RemoteHandler handler,
                        CallHold hold = {});
    MethodTable& waiting(const std::string& name, std::vector<ArgumentShape> arguments, RemoteHandler handler,
                         CallHold hold = {});

    const RemoteMethod* find(std::string_view name) const;
    const std::string& interfaceName() const { return interfaceName_; }
    std::size_t size() const { return methods_.size(); }

private:
    MethodTable& add(const std::string& name, RemoteMethod method);

    std::string interfaceName_;
    // One entry per name, in the order of their lengths and then their bytes: a call's method
    // is found by a search that compares bytes only of names as long as it.
    std::vector<std::pair<std::string, RemoteMethod>> methods_;
};

// Checks an argument list against the kinds of a method.
bool argumentsMatch(const Json& arguments, const std::vector<ArgumentShape>& shapes);

// A root vended under a name. The name is given up when the object goes away
// or is invalidated.
class NamedConnection {
public:
    // Fails when the name is empty or unusable, when a live process answers
    // under it (kConnectionNameTakenError), or when the folder is unsafe. A
    // socket left behind by a process that died is taken over.
    static Result<std::shared_ptr<NamedConnection>> vend(const std::string& name, MethodTable table,
                                                         const ConnectionLimits& limits = {});
    ~NamedConnection();
    NamedConnection(const NamedConnection&) = delete;
    NamedConnection& operator=(const NamedConnection&) = delete;

    // Stops serving, closes every peer's connection and removes the socket.
    void invalidate();
    bool isValid() const;
    const std::string& name() const;
    const InstanceId& instanceId() const;
    const std::string& interfaceName() const;

    struct State;

private:
    explicit NamedConnection(std::shared_ptr<State> state);
    std::shared_ptr<State> state_;
};

// How long a waiting call waits for its answer. silence bounds the wait for any frame
// of the far end (the answer or a keep-alive), whole bounds the call as a whole. When
// silence is the shorter, the far end is asked for keep-alive frames while it works.
struct CallLimits {
    std::chrono::milliseconds silence;
    std::chrono::milliseconds whole;
};

// The interval of keep-alive frames that a call with this silence limit asks for.
std::chrono::milliseconds keepAliveIntervalForSilence(std::chrono::milliseconds silence);

class FrameReader;

// The far end of a looked-up name.
class Proxy {
public:
    // Nothing when no live process of our user answers under the name.
    static std::shared_ptr<Proxy> lookup(const std::string& name, const ConnectionLimits& limits = {});
    ~Proxy();
    Proxy(const Proxy&) = delete;
    Proxy& operator=(const Proxy&) = delete;

    // A waiting call: the result of the remote method, or an error (the
    // method's own, or kConnectionUnknownMethodError, kConnectionBadArgumentsError,
    // kConnectionLostError, kConnectionTimedOutError). A lost call closes the
    // connection; a timed-out call is given up and the connection stays usable: the
    // answer that may still come for it is dropped, never taken for a later call's.
    // Arguments the caller keeps are read where they are; arguments handed over are freed
    // as soon as the call is sent, while the far end works on it.
    Result<Json> call(const std::string& method, const Json& arguments = Json::array());
    Result<Json> call(const std::string& method, Json&& arguments);
    Result<Json> call(const std::string& method, const Json& arguments, std::chrono::milliseconds timeout);
    Result<Json> call(const std::string& method, Json&& arguments, std::chrono::milliseconds timeout);
    Result<Json> call(const std::string& method, const Json& arguments, const CallLimits& limits);
    Result<Json> call(const std::string& method, Json&& arguments, const CallLimits& limits);
    // A one-way call: written and not waited for.
    Status send(const std::string& method, const Json& arguments = Json::array());
    Status send(const std::string& method, Json&& arguments);

    // False once the other end has closed or the connection failed.
    bool isValid();
    const std::string& name() const { return name_; }
    const std::string& interfaceName() const { return interfaceName_; }
    const InstanceId& instanceId() const { return instanceId_; }
    pid_t peerPid() const { return peerPid_; }

private:
    Proxy();
    // handedOver, when given, holds the arguments and is freed once the call is sent.
    Result<Json> exchange(const std::string& method, const Json& arguments, Json* handedOver, bool oneWay,
                          const CallLimits& limits);
    void closeLocked();

    std::mutex mutex_;
    int fd_ = -1;
    // Kept across calls: what follows an answer (keep-alive frames, the late answer of a
    // given-up call) is read by the next call, never lost mid-frame.
    std::unique_ptr<FrameReader> reader_;
    // The bytes of the call being sent and of the frame being read, and the members of
    // the answer, kept so that a call costs no buffer or list of its own.
    std::vector<std::uint8_t> frame_;
    ArchivedMembers reply_;
    ArchivableClassesView classes_;
    // Calls given up whose late answers have not come yet. The far end serves calls in
    // order, so a later call begins there only after them: its silence limit counts from
    // their last answer (its whole limit from its start).
    std::set<std::uint64_t> givenUp_;
    std::uint64_t nextCallId_ = 1;
    std::string name_;
    std::string interfaceName_;
    InstanceId instanceId_{};
    pid_t peerPid_ = 0;
    ConnectionLimits limits_;
};

}  // namespace relaywick
