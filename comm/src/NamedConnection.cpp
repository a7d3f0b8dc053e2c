#include "relaywick/NamedConnection.hpp"

#include <fcntl.h>
#include <poll.h>
#include <sys/eventfd.h>
#include <linux/sockios.h>
#include <sys/file.h>
#include <sys/ioctl.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <unistd.h>

#include <openssl/sha.h>

#include <algorithm>
#include <atomic>
#include <condition_variable>
#include <limits>
#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <list>
#include <optional>
#include <thread>

#include <fmt/format.h>

#include "outside/foundation/CborCoding.hpp"
#include "outside/foundation/DeepStack.hpp"
#include "outside/foundation/KeyedArchive.hpp"
#include "outside/foundation/Log.hpp"

namespace relaywick {

namespace log = outside::foundation::log;
using Clock = std::chrono::steady_clock;

namespace {

constexpr const char* kHelloClass = "RelaywickHello";
constexpr const char* kCallClass = "RelaywickCall";
constexpr const char* kReplyClass = "RelaywickReply";
// A reply-class frame with this member set is a keep-alive of the call it names.
constexpr const char* kKeepAliveMember = "keepAlive";
constexpr std::chrono::milliseconds kShortestKeepAliveInterval{10};
constexpr std::chrono::milliseconds kLongestKeepAliveInterval{std::chrono::hours(1)};
// Keep-alive frames wait while this many bytes of the connection are still unread: a
// caller that gave up a call and reads nothing for a while finds a few of them, not a
// pile, and the sender never blocks on them.
constexpr int kKeepAliveBacklogBytes = 64 * 1024;
constexpr const char* kMagic = "relaywick";
constexpr std::int64_t kProtocolVersion = 1;

Error connectionError(std::int64_t code, std::string description, std::string reason = {}) {
    return Error::make(kRelaywickErrorDomain, code, std::move(description), std::move(reason));
}

Error systemError(const char* what, int err) {
    return connectionError(kConnectionSystemError, what, std::strerror(err));
}

void closeFd(int& fd) {
    if (fd >= 0) ::close(fd);
    fd = -1;
}

// ---- the private folder and socket names ----

bool folderIsPrivate(const std::filesystem::path& folder) {
    struct stat st{};
    if (::lstat(folder.c_str(), &st) != 0) return false;
    return S_ISDIR(st.st_mode) && st.st_uid == ::geteuid() && (st.st_mode & 077) == 0;
}

std::string encodeName(const std::string& name) {
    std::string out;
    out.reserve(name.size());
    for (unsigned char c : name) {
        const bool plain = (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == '.' ||
                           c == '_' || c == '-';
        // A leading dot would make "." and ".." or a hidden file of a name.
        if (plain && !(out.empty() && c == '.')) {
            out.push_back(static_cast<char>(c));
        } else {
            out += fmt::format("%{:02X}", c);
        }
    }
    return out;
}

std::string hashedName(const std::string& name) {
    unsigned char digest[SHA256_DIGEST_LENGTH];
    SHA256(reinterpret_cast<const unsigned char*>(name.data()), name.size(), digest);
    // 128 bits of the digest keep the name short enough for deep folders.
    std::string out = "h-";
    for (int i = 0; i < 16; ++i) out += fmt::format("{:02x}", digest[i]);
    return out;
}

bool fillAddress(const std::filesystem::path& path, sockaddr_un& address) {
    std::memset(&address, 0, sizeof address);
    address.sun_family = AF_UNIX;
    const std::string& s = path.native();
    if (s.size() >= sizeof address.sun_path) return false;
    std::memcpy(address.sun_path, s.c_str(), s.size() + 1);
    return true;
}

// ---- frames ----

enum class ReadOutcome { frame, closed, timedOut, oversized, stopped, failed };

bool writeAll(int fd, const std::uint8_t* data, std::size_t size, Clock::time_point deadline) {
    while (size > 0) {
        // The sockets block for reads only (see FrameReader): a write never waits unbounded.
        ssize_t n = ::send(fd, data, size, MSG_NOSIGNAL | MSG_DONTWAIT);
        if (n > 0) {
            data += n;
            size -= static_cast<std::size_t>(n);
            continue;
        }
        if (n < 0 && errno == EINTR) continue;
        if (n < 0 && (errno == EAGAIN || errno == EWOULDBLOCK)) {
            auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - Clock::now()).count();
            if (left <= 0) return false;
            pollfd p{fd, POLLOUT, 0};
            int r = ::poll(&p, 1, static_cast<int>(std::min<long long>(left, 1 << 30)));
            if (r < 0 && errno != EINTR) return false;
            if (r > 0 && (p.revents & (POLLERR | POLLHUP | POLLNVAL))) return false;
            continue;
        }
        return false;
    }
    return true;
}

// A frame as it leaves: four bytes of its body's length, then the body, encoded behind
// room left for the length so that the whole frame leaves in one call without a copy.
constexpr std::size_t kLengthBytes = 4;

// A body encoded on its own, with the room for its length put before it (empty stays empty).
std::vector<std::uint8_t> framed(std::vector<std::uint8_t> body) {
    if (!body.empty()) body.insert(body.begin(), kLengthBytes, 0);
    return body;
}

// Fills in the length of frame's body and writes the frame; false for a frame without a body
// or with one over maxBytes.
bool writeFrameBytes(int fd, std::vector<std::uint8_t>& frame, Clock::time_point deadline, std::size_t maxBytes) {
    if (frame.size() <= kLengthBytes) return false;
    const std::size_t body = frame.size() - kLengthBytes;
    if (body > maxBytes || body > 0xFFFFFFFFu) return false;
    const auto size = static_cast<std::uint32_t>(body);
    frame[0] = static_cast<std::uint8_t>(size >> 24);
    frame[1] = static_cast<std::uint8_t>(size >> 16);
    frame[2] = static_cast<std::uint8_t>(size >> 8);
    frame[3] = static_cast<std::uint8_t>(size);
    return writeAll(fd, frame.data(), frame.size(), deadline);
}

bool writeFrame(int fd, const Json& message, Clock::time_point deadline, std::size_t maxBytes) {
    std::vector<std::uint8_t> frame = framed(encodeArchive(message));
    return writeFrameBytes(fd, frame, deadline, maxBytes);
}

// The frames of calls and answers are written straight from their parts, member by member
// in the order of their message's tree (a map's keys sorted), so that each is byte for byte
// the archive of that tree without the tree. A value nested too deeply for this thread's
// stack, or any failure to encode it, leaves the frame to the tree's own archive (false).
constexpr std::size_t kPartLevels = outside::foundation::kShallowNestingLevels - 1;
// Levels of a result freed bottom-up once its answer is out (see releaseNested).
constexpr std::size_t kReleasedLevels = 64;

Json callMessage(std::uint64_t id, const std::string& method, bool oneWay, const Json& arguments,
                 std::optional<std::uint64_t> keepAliveMs) {
    Json message = outside::foundation::archiveObject(kCallClass);
    message["id"] = id;
    message["method"] = method;
    message["oneWay"] = oneWay;
    message["arguments"] = arguments;
    if (keepAliveMs) message[kKeepAliveMember] = *keepAliveMs;
    return message;
}

// The bytes a frame of members begins with, the same for every frame of its kind: the room
// for the length, the map's head, its class and the key of its first member. Written once,
// by the same parts as the rest of the frame.
std::vector<std::uint8_t> framePrefix(std::size_t members, const char* className, const char* firstKey) {
    using namespace outside::foundation;
    std::vector<std::uint8_t> out(kLengthBytes, 0);
    appendCborMapHead(out, members);
    appendCborText(out, kArchiveClassKey);
    appendCborText(out, className);
    appendCborText(out, firstKey);
    return out;
}

bool encodeCall(std::vector<std::uint8_t>& out, std::uint64_t id, const std::string& method, bool oneWay,
                const Json& arguments, std::optional<std::uint64_t> keepAliveMs) noexcept {
    using namespace outside::foundation;
    try {
        static const std::vector<std::uint8_t> plain = framePrefix(5, kCallClass, "arguments");
        static const std::vector<std::uint8_t> keptAlive = framePrefix(6, kCallClass, "arguments");
        const std::vector<std::uint8_t>& prefix = keepAliveMs ? keptAlive : plain;
        out.assign(prefix.begin(), prefix.end());
        if (!encodeCbor(arguments, out, kPartLevels)) return false;
        appendCborText(out, "id");
        appendCborUnsigned(out, id);
        if (keepAliveMs) {
            appendCborText(out, kKeepAliveMember);
            appendCborUnsigned(out, *keepAliveMs);
        }
        appendCborText(out, "method");
        appendCborText(out, method);
        appendCborText(out, "oneWay");
        appendCborBoolean(out, oneWay);
        return true;
    } catch (const std::exception&) {
        return false;
    }
}

// An answer holds its result or its error (as an error object), the other null.
Json replyMessage(std::uint64_t id, const Json& result, const Json& error) {
    Json reply = outside::foundation::archiveObject(kReplyClass);
    reply["id"] = id;
    reply["result"] = result;
    reply["error"] = error;
    return reply;
}

bool encodeReply(std::vector<std::uint8_t>& out, std::uint64_t id, const Json& result, const Json& error) noexcept {
    using namespace outside::foundation;
    try {
        static const std::vector<std::uint8_t> prefix = framePrefix(4, kReplyClass, "error");
        out.assign(prefix.begin(), prefix.end());
        if (!encodeCbor(error, out, kPartLevels)) return false;
        appendCborText(out, "id");
        appendCborUnsigned(out, id);
        appendCborText(out, "result");
        return encodeCbor(result, out, kPartLevels);
    } catch (const std::exception&) {
        return false;
    }
}

std::atomic<std::size_t> gFrameBufferBytes{0};

// The process-wide share of frames being decoded (see ConnectionLimits).
class DecodeBudget {
public:
    // Waits until the frame fits beside those being decoded (or is alone); false when
    // the wait ran past the deadline.
    // A frame that fits is taken without the lock; only one that must wait takes it.
    bool acquire(std::size_t bytes, std::size_t budget, Clock::time_point deadline) {
        if (take(bytes, budget)) return true;
        std::unique_lock lock(mutex_);
        // Counted before the budget is looked at again, so that a release after that look
        // sees the waiter and wakes it (both sequentially consistent).
        waiters_.fetch_add(1);
        const bool fits = freed_.wait_until(lock, deadline, [&] { return take(bytes, budget); });
        waiters_.fetch_sub(1);
        return fits;
    }
    void release(std::size_t bytes) {
        std::size_t used = inUse_.load();
        while (!inUse_.compare_exchange_weak(used, used - std::min(bytes, used))) {
        }
        if (waiters_.load() == 0) return;
        // Under the lock a waiter is either still to look at the budget or already waits.
        std::lock_guard lock(mutex_);
        freed_.notify_all();
    }

private:
    bool take(std::size_t bytes, std::size_t budget) {
        std::size_t used = inUse_.load();
        while (used == 0 || used + bytes <= budget) {
            if (inUse_.compare_exchange_weak(used, used + bytes)) return true;
        }
        return false;
    }

    std::mutex mutex_;
    std::condition_variable freed_;
    std::atomic<std::size_t> inUse_{0};
    std::atomic<int> waiters_{0};
};

DecodeBudget& decodeBudget() {
    static DecodeBudget budget;
    return budget;
}

}  // namespace

// Reads length-prefixed frames out of a buffer that is refilled in large reads.
// The buffer only grows (to the largest frame seen), so a read costs no clearing; it
// grows with the bytes that arrive (at most doubling), so a header that announces a
// large frame costs nothing until the frame's bytes come.
class FrameReader {
public:
    FrameReader() = default;
    FrameReader(const FrameReader&) = delete;
    FrameReader& operator=(const FrameReader&) = delete;
    ~FrameReader() { gFrameBufferBytes.fetch_sub(buffer_.size()); }

    // Whether part of a frame has arrived and the rest is awaited.
    bool midFrame() const { return end_ > start_; }

    // idleDeadline bounds the wait for a frame to begin (max() for none); once
    // its first byte arrived, the rest must follow within frameTimeout.
    ReadOutcome next(int fd, int stopFd, Clock::time_point idleDeadline, std::chrono::milliseconds frameTimeout,
                     std::size_t maxBytes, std::vector<std::uint8_t>& frame) {
        for (;;) {
            const std::size_t have = end_ - start_;
            std::size_t needed = 4;
            if (have >= 4) {
                const std::uint8_t* p = buffer_.data() + start_;
                const std::size_t size = (std::size_t{p[0]} << 24) | (std::size_t{p[1]} << 16) |
                                         (std::size_t{p[2]} << 8) | std::size_t{p[3]};
                if (size > maxBytes || size == 0) return ReadOutcome::oversized;
                if (have >= 4 + size) {
                    frame.assign(p + 4, p + 4 + size);
                    start_ += 4 + size;
                    if (start_ == end_) start_ = end_ = 0;
                    else frameStart_ = Clock::now();  // the next frame has begun
                    return ReadOutcome::frame;
                }
                needed = 4 + size;
            }
            const Clock::time_point deadline = have > 0 ? frameStart_ + frameTimeout : idleDeadline;
            ReadOutcome filled = fill(fd, stopFd, deadline, needed, have > 0);
            if (filled != ReadOutcome::frame) return filled;
            if (have == 0) frameStart_ = Clock::now();
        }
    }

private:
    // Before a frame begins, the read itself waits for it (the sockets of connections block;
    // their receive timeout is the deadline, and a stop shuts their reading down): one call,
    // whether the frame is there already or still to come. Within a frame, and where the
    // socket's own wait ended early, what is missing is waited for with poll, the stop in view.
    ReadOutcome fill(int fd, int stopFd, Clock::time_point deadline, std::size_t needed, bool frameBegun) {
        if (start_ > 0) {
            std::memmove(buffer_.data(), buffer_.data() + start_, end_ - start_);
            end_ -= start_;
            start_ = 0;
        }
        const std::size_t room = std::min(std::max(needed, end_ + kChunk), std::max(end_ * 2, end_ + kChunk));
        if (buffer_.size() < room) {
            const std::size_t before = buffer_.size();
            buffer_.resize(room);
            gFrameBufferBytes.fetch_add(buffer_.size() - before);
        }
        bool waited = false;  // whether this fill has waited for the socket yet
        for (;;) {
            const bool socketWaits = !frameBegun && !waited && armReceiveTimeout(fd, deadline);
            ssize_t n = ::recv(fd, buffer_.data() + end_, buffer_.size() - end_, socketWaits ? 0 : MSG_DONTWAIT);
            if (n > 0) {
                end_ += static_cast<std::size_t>(n);
                return ReadOutcome::frame;
            }
            if (n == 0) return ReadOutcome::closed;
            if (errno == EINTR) continue;
            if (errno != EAGAIN && errno != EWOULDBLOCK) return ReadOutcome::failed;
            waited = true;
            pollfd p[2] = {{fd, POLLIN, 0}, {stopFd, POLLIN, 0}};
            int timeout = -1;
            if (deadline != Clock::time_point::max()) {
                const auto left = deadline - Clock::now();
                if (left <= Clock::duration::zero()) return ReadOutcome::timedOut;
                timeout = static_cast<int>(
                    std::min<long long>(std::chrono::ceil<std::chrono::milliseconds>(left).count(), 1 << 30));
            }
            int r = ::poll(p, stopFd >= 0 ? 2 : 1, timeout);
            if (r < 0 && errno != EINTR) return ReadOutcome::failed;
            if (stopFd >= 0 && (p[1].revents & POLLIN)) return ReadOutcome::stopped;
            if (r == 0) return ReadOutcome::timedOut;
        }
    }

    // Sets the socket's receive timeout to the time left until deadline (none for max()),
    // in whole milliseconds rounded up as poll waits; false when no time is left or it
    // cannot be set. A timeout within a millisecond of the one set stays: calls with the
    // same limits, one after another, set it once.
    bool armReceiveTimeout(int fd, Clock::time_point deadline) {
        long long ms = 0;  // 0: no timeout
        if (deadline != Clock::time_point::max()) {
            const auto left = std::chrono::duration_cast<std::chrono::microseconds>(deadline - Clock::now()).count();
            if (left <= 0) return false;
            ms = std::min<long long>((left + 999) / 1000, 1LL << 30);
        }
        if (receiveTimeoutMs_ >= 0 && (ms == 0) == (receiveTimeoutMs_ == 0) &&
            std::llabs(ms - receiveTimeoutMs_) <= 1) {
            return true;
        }
        timeval limit{static_cast<time_t>(ms / 1000), static_cast<suseconds_t>((ms % 1000) * 1000)};
        if (::setsockopt(fd, SOL_SOCKET, SO_RCVTIMEO, &limit, sizeof limit) != 0) {
            receiveTimeoutMs_ = -1;
            return false;
        }
        receiveTimeoutMs_ = ms;
        return true;
    }

    static constexpr std::size_t kChunk = 64 * 1024;
    std::vector<std::uint8_t> buffer_;
    std::size_t start_ = 0;
    std::size_t end_ = 0;
    Clock::time_point frameStart_{};
    long long receiveTimeoutMs_ = -1;  // the socket's receive timeout as last set; -1 unknown
};

namespace {

// Sends the keep-alive frames of one waiting call while its method works, from a thread
// of its own. The serving thread writes the answer only after this has stopped, so the
// two never write at once.
class KeepAliveSender {
public:
    KeepAliveSender(int fd, Json callId, std::chrono::milliseconds interval, const ConnectionLimits& limits)
        : fd_(fd), interval_(interval), limits_(limits) {
        frame_ = outside::foundation::archiveObject(kReplyClass);
        frame_["id"] = std::move(callId);
        frame_[kKeepAliveMember] = true;
        try {
            thread_ = std::thread([this] { run(); });
        } catch (const std::exception& e) {
            log::warning("No keep-alive frames for a call: {}", e.what());
        }
    }
    KeepAliveSender(const KeepAliveSender&) = delete;
    KeepAliveSender& operator=(const KeepAliveSender&) = delete;
    ~KeepAliveSender() { stop(); }

    void stop() {
        {
            std::lock_guard lock(mutex_);
            stopped_ = true;
        }
        wake_.notify_all();
        if (thread_.joinable()) thread_.join();
    }
    // A frame could not be written whole: the connection cannot be trusted any more.
    bool failed() const { return failed_.load(); }

private:
    void run() {
        std::unique_lock lock(mutex_);
        while (!wake_.wait_for(lock, interval_, [&] { return stopped_; })) {
            int unread = 0;
            if (::ioctl(fd_, SIOCOUTQ, &unread) == 0 && unread > kKeepAliveBacklogBytes) continue;
            if (!writeFrame(fd_, frame_, Clock::now() + limits_.frameTimeout, limits_.maxFrameBytes)) {
                failed_.store(true);
                return;
            }
        }
    }

    const int fd_;
    const std::chrono::milliseconds interval_;
    const ConnectionLimits& limits_;
    Json frame_;
    std::mutex mutex_;
    std::condition_variable wake_;
    bool stopped_ = false;
    std::atomic<bool> failed_{false};
    std::thread thread_;
};

ArchiveDecodingLimits frameLimits(const ConnectionLimits& limits) {
    ArchiveDecodingLimits out;
    out.maxBytes = limits.maxFrameBytes;
    return out;
}

// Decodes a frame within the process's decode budget.
template <class Decode>
auto decodeWithinBudget(const std::vector<std::uint8_t>& frame, const ConnectionLimits& limits, Decode&& decode)
    -> decltype(decode()) {
    if (!decodeBudget().acquire(frame.size(), limits.processDecodeBudget, Clock::now() + limits.frameTimeout)) {
        return connectionError(kConnectionTimedOutError, "The process is decoding other frames; this one waited too long");
    }
    auto decoded = decode();
    decodeBudget().release(frame.size());
    return decoded;
}

Result<Json> decodeFrame(const std::vector<std::uint8_t>& frame, const char* rootClass,
                         const ConnectionLimits& limits) {
    return decodeWithinBudget(frame, limits, [&] {
        return decodeArchive(frame, rootClass, *archivableClasses(), frameLimits(limits));
    });
}

// The classes of the frames read member by member, made once rather than for every frame.
const std::string& callClassName() {
    static const std::string name(kCallClass);
    return name;
}

const std::string& replyClassName() {
    static const std::string name(kReplyClass);
    return name;
}

// A call or an answer is read member by member: its message is never built as a map.
// classes is the reader's own view of the classes a frame may hold.
Status decodeFrameMembers(const std::vector<std::uint8_t>& frame, const std::string& rootClass,
                          ArchivedMembers& members, ArchivableClassesView& classes, const ConnectionLimits& limits) {
    return decodeWithinBudget(frame, limits, [&] {
        return decodeArchiveMembers(frame, rootClass, classes.current(), members, frameLimits(limits));
    });
}

Json helloMessage(const std::string& interfaceName, const InstanceId& instance) {
    Json hello = outside::foundation::archiveObject(kHelloClass);
    hello["magic"] = kMagic;
    hello["version"] = kProtocolVersion;
    hello["interface"] = interfaceName;
    hello["instance"] = Json::binary(std::vector<std::uint8_t>(instance.begin(), instance.end()));
    hello["pid"] = static_cast<std::int64_t>(::getpid());
    return hello;
}

struct Hello {
    std::string interfaceName;
    InstanceId instance{};
};

std::optional<Hello> readHello(int fd, FrameReader& reader, const ConnectionLimits& limits) {
    std::vector<std::uint8_t> frame;
    if (reader.next(fd, -1, Clock::now() + limits.helloTimeout, limits.helloTimeout, limits.maxFrameBytes, frame) !=
        ReadOutcome::frame) {
        return std::nullopt;
    }
    auto decoded = decodeFrame(frame, kHelloClass, limits);
    if (!decoded) return std::nullopt;
    const Json& h = *decoded;
    auto magic = h.find("magic");
    auto version = h.find("version");
    auto interfaceName = h.find("interface");
    auto instance = h.find("instance");
    if (magic == h.end() || *magic != kMagic || version == h.end() || !version->is_number_integer() ||
        version->get<std::int64_t>() != kProtocolVersion || interfaceName == h.end() || !interfaceName->is_string() ||
        instance == h.end() || !instance->is_binary() || instance->get_binary().size() != 16) {
        return std::nullopt;
    }
    Hello out;
    out.interfaceName = interfaceName->get<std::string>();
    std::copy(instance->get_binary().begin(), instance->get_binary().end(), out.instance.begin());
    return out;
}

std::optional<PeerInfo> peerCredentials(int fd) {
    ucred cred{};
    socklen_t size = sizeof cred;
    if (::getsockopt(fd, SOL_SOCKET, SO_PEERCRED, &cred, &size) != 0) return std::nullopt;
    return PeerInfo{cred.pid, cred.uid};
}

InstanceId randomInstance() {
    InstanceId id{};
    int fd = ::open("/dev/urandom", O_RDONLY | O_CLOEXEC);
    bool filled = false;
    if (fd >= 0) {
        filled = ::read(fd, id.data(), id.size()) == static_cast<ssize_t>(id.size());
        ::close(fd);
    }
    if (!filled) {
        // Unique within the machine even without randomness.
        auto now = static_cast<std::uint64_t>(Clock::now().time_since_epoch().count());
        auto pid = static_cast<std::uint64_t>(::getpid());
        std::memcpy(id.data(), &now, 8);
        std::memcpy(id.data() + 8, &pid, 8);
    }
    return id;
}

bool kindMatches(const Json& value, const ArgumentShape& shape) {
    if (value.is_null()) return shape.nullable || shape.kind == ValueKind::any;
    switch (shape.kind) {
        case ValueKind::string: return value.is_string();
        case ValueKind::integer: return value.is_number_integer();
        case ValueKind::number: return value.is_number();
        case ValueKind::boolean: return value.is_boolean();
        case ValueKind::data: return value.is_binary();
        case ValueKind::array: return value.is_array();
        case ValueKind::dictionary: return value.is_object();
        case ValueKind::any: return true;
    }
    return false;
}

}  // namespace

// ---- folder and names ----

std::size_t frameBufferBytesHeld() { return gFrameBufferBytes.load(); }

namespace {

// The socket files this process made and serves, by path, with their device and inode.
struct VendedSockets {
    std::mutex mutex;
    std::map<std::string, std::pair<dev_t, ino_t>> files;
};

VendedSockets& vendedSockets() {
    static auto* sockets = new VendedSockets();  // outlives every connection, even at exit
    return *sockets;
}

void unlinkIfSame(const std::string& path, dev_t device, ino_t inode) {
    struct stat st{};
    if (::lstat(path.c_str(), &st) == 0 && st.st_dev == device && st.st_ino == inode) ::unlink(path.c_str());
}

// The lock file beside a socket goes only while nobody else holds it.
void unlinkLockFile(const std::string& socketPath) {
    const std::string lockPath = socketPath + ".lock";
    const int fd = ::open(lockPath.c_str(), O_RDWR | O_CLOEXEC | O_NOFOLLOW);
    if (fd < 0) return;
    struct stat st{};
    if (::flock(fd, LOCK_EX | LOCK_NB) == 0 && ::fstat(fd, &st) == 0) unlinkIfSame(lockPath, st.st_dev, st.st_ino);
    ::close(fd);
}

}  // namespace

void removeVendedSocketFiles() {
    auto& sockets = vendedSockets();
    std::lock_guard lock(sockets.mutex);
    for (const auto& [path, identity] : sockets.files) {
        unlinkIfSame(path, identity.first, identity.second);
        unlinkLockFile(path);
    }
    sockets.files.clear();
}

Result<std::filesystem::path> connectionFolder() {
    std::filesystem::path folder;
    const char* runtime = std::getenv("XDG_RUNTIME_DIR");
    if (runtime != nullptr && runtime[0] == '/') {
        folder = std::filesystem::path(runtime) / "relaywick";
    } else {
        folder = std::filesystem::path("/tmp") / fmt::format("relaywick-{}", ::geteuid());
    }
    if (::mkdir(folder.c_str(), 0700) != 0 && errno != EEXIST) {
        return connectionError(kConnectionFolderUnsafeError, "The connection folder cannot be made",
                               folder.string() + ": " + std::strerror(errno));
    }
    if (!folderIsPrivate(folder)) {
        return connectionError(kConnectionFolderUnsafeError, "The connection folder is not private",
                               folder.string() + " must be a folder of this user that only this user may enter");
    }
    return folder;
}

Result<std::filesystem::path> socketPathForName(const std::string& name) {
    if (name.empty() || name.find('\0') != std::string::npos) {
        return connectionError(kConnectionBadNameError, "A connection name must not be empty or hold a NUL");
    }
    auto folder = connectionFolder();
    if (!folder) return folder.error();
    std::string file = encodeName(name) + ".sock";
    std::filesystem::path path = *folder / file;
    if (file.size() > 200 || path.native().size() >= sizeof(sockaddr_un::sun_path)) {
        path = *folder / (hashedName(name) + ".sock");
    }
    if (path.native().size() >= sizeof(sockaddr_un::sun_path)) {
        return connectionError(kConnectionBadNameError, "The connection folder's path is too long for a socket",
                               folder->string());
    }
    return path;
}

// ---- method tables ----

namespace {

// The order of a method table's names: by length, then by bytes.
bool entryNamedBefore(const std::pair<std::string, RemoteMethod>& entry, std::string_view name) {
    const std::string_view a = entry.first;
    return a.size() != name.size() ? a.size() < name.size() : a < name;
}

}  // namespace

MethodTable& MethodTable::add(const std::string& name, RemoteMethod method) {
    auto at = std::lower_bound(methods_.begin(), methods_.end(), std::string_view(name), entryNamedBefore);
    // A name given again takes the method given last.
    if (at != methods_.end() && at->first == name) at->second = std::move(method);
    else methods_.emplace(at, name, std::move(method));
    return *this;
}

MethodTable& MethodTable::oneWay(const std::string& name, std::vector<ArgumentShape> arguments, RemoteHandler handler,
                                 CallHold hold) {
    return add(name, RemoteMethod{CallKind::oneWay, std::move(arguments), std::move(handler), std::move(hold)});
}

MethodTable& MethodTable::waiting(const std::string& name, std::vector<ArgumentShape> arguments,
                                  RemoteHandler handler, CallHold hold) {
    return add(name, RemoteMethod{CallKind::waiting, std::move(arguments), std::move(handler), std::move(hold)});
}

std::chrono::milliseconds keepAliveIntervalForSilence(std::chrono::milliseconds silence) {
    // Several frames fit in every silence the caller allows, so one late frame under load
    // does not end a call.
    return std::clamp(silence / 5, kShortestKeepAliveInterval, kLongestKeepAliveInterval);
}

const RemoteMethod* MethodTable::find(std::string_view name) const {
    auto at = std::lower_bound(methods_.begin(), methods_.end(), name, entryNamedBefore);
    return at != methods_.end() && at->first == name ? &at->second : nullptr;
}

bool argumentsMatch(const Json& arguments, const std::vector<ArgumentShape>& shapes) {
    if (!arguments.is_array() || arguments.size() != shapes.size()) return false;
    for (std::size_t i = 0; i < shapes.size(); ++i) {
        if (!kindMatches(arguments[i], shapes[i])) return false;
    }
    return true;
}

// ---- the vended side ----

struct NamedConnection::State : std::enable_shared_from_this<NamedConnection::State> {
    struct Peer {
        int fd = -1;
        PeerInfo info;
        std::thread thread;
        std::atomic<bool> done{false};
        // Since when the peer has sent nothing after its hello; kBusy while greeting or
        // while a call of it is served.
        std::atomic<Clock::rep> idleSince{kBusy};
        bool evicted = false;  // under peersMutex
        static constexpr Clock::rep kBusy = std::numeric_limits<Clock::rep>::max();
    };

    std::string name;
    std::filesystem::path socketPath;
    dev_t device = 0;
    ino_t inode = 0;
    InstanceId instance{};
    MethodTable table{""};
    ConnectionLimits limits;
    int listenFd = -1;
    int stopFd = -1;
    std::atomic<bool> stopping{false};
    std::thread acceptThread;
    std::mutex peersMutex;
    std::list<std::shared_ptr<Peer>> peers;

    ~State() {
        closeFd(listenFd);
        closeFd(stopFd);
    }

    void acceptLoop() {
        for (;;) {
            reapFinishedPeers();
            pollfd p[2] = {{listenFd, POLLIN, 0}, {stopFd, POLLIN, 0}};
            int r = ::poll(p, 2, 1000);
            if (stopping.load()) return;
            if (r <= 0 || !(p[0].revents & POLLIN)) continue;
            // Blocking, for the frame reader's waits; writes never block (see writeAll).
            int fd = ::accept4(listenFd, nullptr, nullptr, SOCK_CLOEXEC);
            if (fd < 0) continue;
            auto info = peerCredentials(fd);
            if (!info || info->uid != ::geteuid()) {
                log::warning("Connection \"{}\" refused a peer of another user (uid {})", name,
                             info ? static_cast<long>(info->uid) : -1L);
                ::close(fd);
                continue;
            }
            std::lock_guard lock(peersMutex);
            if (servedPeersLocked() >= limits.maxPeers) evictLongestIdleLocked();
            if (servedPeersLocked() >= limits.maxPeers) {
                log::warning("Connection \"{}\" refused a peer: {} peers are served already", name, peers.size());
                ::close(fd);
                continue;
            }
            auto peer = std::make_shared<Peer>();
            peer->fd = fd;
            peer->info = *info;
            try {
                peer->thread = std::thread([self = shared_from_this(), peer] { self->serve(*peer); });
            } catch (const std::exception& e) {
                log::warning("Connection \"{}\" has no thread for a peer: {}", name, e.what());
                ::close(fd);
                continue;
            }
            peers.push_back(peer);
        }
    }

    std::size_t servedPeersLocked() const {
        return static_cast<std::size_t>(
            std::count_if(peers.begin(), peers.end(), [](const auto& peer) { return !peer->evicted && !peer->done.load(); }));
    }

    // Closes the connection of the peer idle longest when it has been idle past the limit;
    // its thread sees the end and finishes.
    void evictLongestIdleLocked() {
        const Clock::rep now = Clock::now().time_since_epoch().count();
        const Clock::rep limit = std::chrono::duration_cast<Clock::duration>(limits.idleLimit).count();
        Peer* longest = nullptr;
        for (const auto& peer : peers) {
            const Clock::rep since = peer->idleSince.load();
            if (peer->evicted || peer->done.load() || since == Peer::kBusy || now - since < limit) continue;
            if (!longest || since < longest->idleSince.load()) longest = peer.get();
        }
        if (!longest || longest->fd < 0) return;
        log::info("Connection \"{}\" closed the connection of a peer (pid {}) idle past {} ms to serve another", name,
                  static_cast<long>(longest->info.pid), limits.idleLimit.count());
        longest->evicted = true;
        ::shutdown(longest->fd, SHUT_RDWR);
    }

    void reapFinishedPeers() {
        std::list<std::shared_ptr<Peer>> finished;
        {
            std::lock_guard lock(peersMutex);
            for (auto it = peers.begin(); it != peers.end();) {
                if ((*it)->done.load()) {
                    finished.push_back(*it);
                    it = peers.erase(it);
                } else {
                    ++it;
                }
            }
        }
        for (auto& peer : finished) {
            if (peer->thread.joinable()) peer->thread.join();
        }
    }

    void finishPeer(Peer& peer) {
        std::lock_guard lock(peersMutex);
        closeFd(peer.fd);
        peer.done.store(true);
    }

    void serve(Peer& peer) {
        const int fd = peer.fd;
        FrameReader reader;
        const auto helloDeadline = Clock::now() + limits.helloTimeout;
        if (!writeFrame(fd, helloMessage(table.interfaceName(), instance), helloDeadline, limits.maxFrameBytes) ||
            !readHello(fd, reader, limits)) {
            finishPeer(peer);
            return;
        }
        std::vector<std::uint8_t> frame;
        ArchivedMembers call;
        ArchivableClassesView classes;
        std::vector<std::uint8_t> replyBytes;
        while (!stopping.load()) {
            peer.idleSince.store(Clock::now().time_since_epoch().count());
            ReadOutcome outcome =
                reader.next(fd, stopFd, Clock::time_point::max(), limits.frameTimeout, limits.maxFrameBytes, frame);
            peer.idleSince.store(Peer::kBusy);
            if (outcome == ReadOutcome::oversized) {
                log::warning("Connection \"{}\" closed a peer's connection: a frame over {} bytes", name,
                             limits.maxFrameBytes);
                break;
            }
            if (outcome == ReadOutcome::timedOut) {
                log::warning("Connection \"{}\" closed a peer's connection: a frame did not arrive in time", name);
                break;
            }
            if (outcome != ReadOutcome::frame) break;
            if (!dispatch(fd, frame, call, classes, replyBytes, peer.info)) break;
        }
        finishPeer(peer);
    }

    // False closes the connection: the peer sent something that is no call.
    // call, classes and replyBytes hold the call's members, the classes its frames may hold
    // and the answer's bytes, kept by the peer so that a call costs no list or buffer of its own.
    bool dispatch(int fd, const std::vector<std::uint8_t>& frame, ArchivedMembers& call,
                  ArchivableClassesView& classes, std::vector<std::uint8_t>& replyBytes, const PeerInfo& info) {
        auto decoded = decodeFrameMembers(frame, callClassName(), call, classes, limits);
        if (!decoded) {
            log::warning("Connection \"{}\" closed a peer's connection: {}", name, decoded.error().message());
            return false;
        }
        // The values of a large call go when its answer is out, not when the next call comes;
        // a small call's are read over by the next.
        struct Freed {
            ArchivedMembers& members;
            ~Freed() { members.recycle(); }
        } freed{call};
        const Json* id = call.find("id");
        const Json* method = call.find("method");
        const Json* oneWayFlag = call.find("oneWay");
        const Json* arguments = call.find("arguments");
        if (id == nullptr || !id->is_number_unsigned() || method == nullptr || !method->is_string() ||
            oneWayFlag == nullptr || !oneWayFlag->is_boolean() || arguments == nullptr || !arguments->is_array()) {
            log::warning("Connection \"{}\" closed a peer's connection: a call without its parts", name);
            return false;
        }
        const bool oneWay = oneWayFlag->get<bool>();
        const auto& methodName = method->get_ref<const std::string&>();
        const RemoteMethod* entry = table.find(methodName);
        // Held until the answer is written (see CallHold).
        const std::shared_ptr<void> held = entry != nullptr && entry->hold ? entry->hold() : nullptr;
        std::optional<KeepAliveSender> keepAlive;
        if (const Json* asked = call.find(kKeepAliveMember); !oneWay && entry != nullptr && asked != nullptr &&
                                                             asked->is_number_unsigned()) {
            const auto askedMs = std::min<std::uint64_t>(asked->get<std::uint64_t>(),
                                                         static_cast<std::uint64_t>(kLongestKeepAliveInterval.count()));
            const auto interval = std::max(std::chrono::milliseconds(static_cast<std::int64_t>(askedMs)),
                                           kShortestKeepAliveInterval);
            keepAlive.emplace(fd, *id, interval, limits);
        }
        // Made in place: the handler's result is neither moved nor assigned on its way out.
        Result<Json> result = [&]() -> Result<Json> {
            if (entry == nullptr) return connectionError(kConnectionUnknownMethodError, "No such method", methodName);
            if ((entry->kind == CallKind::oneWay) != oneWay) {
                return connectionError(kConnectionBadArgumentsError, "The call is not of the method's kind", methodName);
            }
            if (!argumentsMatch(*arguments, entry->arguments)) {
                return connectionError(kConnectionBadArgumentsError, "The arguments do not fit the method", methodName);
            }
            try {
                return entry->handler(*arguments, info);
            } catch (const std::exception& e) {
                return connectionError(kConnectionRemoteFailureError, "The method failed", e.what());
            } catch (...) {
                return connectionError(kConnectionRemoteFailureError, "The method failed", methodName);
            }
        }();
        if (keepAlive) {
            keepAlive->stop();
            if (keepAlive->failed()) {
                log::warning("Connection \"{}\" closed a peer's connection: a keep-alive frame of {} could not be sent",
                             name, methodName);
                return false;
            }
        }
        if (oneWay) {
            if (!result) {
                log::warning("Connection \"{}\" dropped the one-way call {}: {}", name, methodName,
                             result.error().message());
            }
            return true;
        }
        const std::uint64_t callId = id->get<std::uint64_t>();
        const Json none;
        const Json error = result ? Json() : archiveErrorObject(ErrorObject::from(result.error()));
        const Json& value = result ? result.value() : none;
        if (!encodeReply(replyBytes, callId, value, error)) replyBytes = framed(encodeArchive(replyMessage(callId, value, error)));
        const bool sent = writeFrameBytes(fd, replyBytes, Clock::now() + limits.frameTimeout, limits.maxFrameBytes);
        if (result && result.value().is_structured()) outside::foundation::releaseNested(result.value(), kReleasedLevels);
        if (!sent) {
            // A result over the frame limit still gets an answer.
            const Json failure = archiveErrorObject(ErrorObject::from(
                connectionError(kConnectionRemoteFailureError, "The result could not be sent", methodName)));
            return writeFrame(fd, replyMessage(callId, none, failure), Clock::now() + limits.frameTimeout,
                              limits.maxFrameBytes);
        }
        return true;
    }

    void stop() {
        if (stopping.exchange(true)) return;
        std::uint64_t one = 1;
        [[maybe_unused]] auto written = ::write(stopFd, &one, sizeof one);
        if (acceptThread.joinable()) {
            if (acceptThread.get_id() == std::this_thread::get_id()) acceptThread.detach();
            else acceptThread.join();
        }
        std::list<std::shared_ptr<Peer>> all;
        {
            std::lock_guard lock(peersMutex);
            all.swap(peers);
            // A peer's thread waits for the next call inside its read: shutting the reading
            // down ends that wait, and an answer on its way still leaves.
            for (const auto& peer : all) {
                if (peer->fd >= 0) ::shutdown(peer->fd, SHUT_RD);
            }
        }
        for (auto& peer : all) {
            if (!peer->thread.joinable()) continue;
            if (peer->thread.get_id() == std::this_thread::get_id()) peer->thread.detach();
            else peer->thread.join();
        }
        {
            auto& sockets = vendedSockets();
            std::lock_guard lock(sockets.mutex);
            sockets.files.erase(socketPath.native());
        }
        unlinkIfSame(socketPath.native(), device, inode);
        unlinkLockFile(socketPath.native());
        closeFd(listenFd);
    }
};

NamedConnection::NamedConnection(std::shared_ptr<State> state) : state_(std::move(state)) {}

NamedConnection::~NamedConnection() { invalidate(); }

void NamedConnection::invalidate() { state_->stop(); }

bool NamedConnection::isValid() const { return !state_->stopping.load(); }

const std::string& NamedConnection::name() const { return state_->name; }

const InstanceId& NamedConnection::instanceId() const { return state_->instance; }

const std::string& NamedConnection::interfaceName() const { return state_->table.interfaceName(); }

Result<std::shared_ptr<NamedConnection>> NamedConnection::vend(const std::string& name, MethodTable table,
                                                               const ConnectionLimits& limits) {
    auto path = socketPathForName(name);
    if (!path) return path.error();
    sockaddr_un address{};
    if (!fillAddress(*path, address)) return connectionError(kConnectionBadNameError, "The socket path is too long");

    // One vending process at a time per name decides between taken and stale.
    std::filesystem::path lockPath = path->native() + ".lock";
    int lockFd = ::open(lockPath.c_str(), O_RDWR | O_CREAT | O_CLOEXEC | O_NOFOLLOW, 0600);
    if (lockFd < 0) return systemError("The connection's lock file cannot be opened", errno);
    while (::flock(lockFd, LOCK_EX) != 0 && errno == EINTR) {
    }
    struct LockRelease {
        int fd;
        ~LockRelease() { ::close(fd); }
    } release{lockFd};

    int listenFd = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC | SOCK_NONBLOCK, 0);
    if (listenFd < 0) return systemError("No socket", errno);
    auto bindIt = [&] { return ::bind(listenFd, reinterpret_cast<sockaddr*>(&address), sizeof address); };
    if (bindIt() != 0) {
        if (errno != EADDRINUSE) {
            int err = errno;
            ::close(listenFd);
            return systemError("The socket cannot be bound", err);
        }
        // Someone's socket is there: alive means taken, refused means stale.
        int probe = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC | SOCK_NONBLOCK, 0);
        int connected = probe >= 0 ? ::connect(probe, reinterpret_cast<sockaddr*>(&address), sizeof address) : -1;
        int err = errno;
        if (probe >= 0) ::close(probe);
        if (connected == 0 || err == EAGAIN || err == EINPROGRESS) {
            ::close(listenFd);
            return connectionError(kConnectionNameTakenError, "The name is taken", name);
        }
        struct stat st{};
        if (::lstat(path->c_str(), &st) != 0 || !S_ISSOCK(st.st_mode) || st.st_uid != ::geteuid()) {
            ::close(listenFd);
            return connectionError(kConnectionFolderUnsafeError, "Something that is no socket of ours holds the name",
                                   path->string());
        }
        ::unlink(path->c_str());
        if (bindIt() != 0) {
            err = errno;
            ::close(listenFd);
            return systemError("The socket cannot be bound", err);
        }
        log::info("Connection \"{}\" took over a socket left behind", name);
    }
    ::chmod(path->c_str(), 0600);
    if (::listen(listenFd, 64) != 0) {
        int err = errno;
        ::unlink(path->c_str());
        ::close(listenFd);
        return systemError("The socket cannot listen", err);
    }

    auto state = std::make_shared<State>();
    state->name = name;
    state->socketPath = *path;
    struct stat st{};
    if (::lstat(path->c_str(), &st) == 0) {
        state->device = st.st_dev;
        state->inode = st.st_ino;
    }
    state->instance = randomInstance();
    state->table = std::move(table);
    state->limits = limits;
    state->listenFd = listenFd;
    state->stopFd = ::eventfd(0, EFD_CLOEXEC | EFD_NONBLOCK);
    if (state->stopFd < 0) {
        ::unlink(path->c_str());
        return systemError("No event descriptor", errno);
    }
    try {
        state->acceptThread = std::thread([s = state.get()] { s->acceptLoop(); });
    } catch (const std::exception& e) {
        ::unlink(path->c_str());
        return connectionError(kConnectionSystemError, "No thread for the connection", e.what());
    }
    {
        auto& sockets = vendedSockets();
        std::lock_guard lock(sockets.mutex);
        sockets.files[path->native()] = {state->device, state->inode};
    }
    return std::shared_ptr<NamedConnection>(new NamedConnection(std::move(state)));
}

// ---- the calling side ----

Proxy::Proxy() : reader_(std::make_unique<FrameReader>()) {}

Proxy::~Proxy() {
    std::lock_guard lock(mutex_);
    closeLocked();
}

void Proxy::closeLocked() {
    closeFd(fd_);
    reader_ = std::make_unique<FrameReader>();
    givenUp_.clear();
}

std::shared_ptr<Proxy> Proxy::lookup(const std::string& name, const ConnectionLimits& limits) {
    auto path = socketPathForName(name);
    if (!path) {
        log::warning("No look-up of \"{}\": {}", name, path.error().message());
        return nullptr;
    }
    sockaddr_un address{};
    if (!fillAddress(*path, address)) return nullptr;
    int fd = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC | SOCK_NONBLOCK, 0);
    if (fd < 0) return nullptr;
    // The connection is made without waiting (a full backlog refuses it); then the socket
    // blocks, for the frame reader's waits (see FrameReader).
    const int flags = ::connect(fd, reinterpret_cast<sockaddr*>(&address), sizeof address) == 0
                          ? ::fcntl(fd, F_GETFL)
                          : -1;
    if (flags < 0 || ::fcntl(fd, F_SETFL, flags & ~O_NONBLOCK) != 0) {
        ::close(fd);
        return nullptr;
    }
    auto info = peerCredentials(fd);
    if (!info || info->uid != ::geteuid()) {
        log::warning("The process under \"{}\" belongs to another user (uid {}); not used", name,
                     info ? static_cast<long>(info->uid) : -1L);
        ::close(fd);
        return nullptr;
    }
    auto proxy = std::shared_ptr<Proxy>(new Proxy());
    auto hello = readHello(fd, *proxy->reader_, limits);
    if (!hello) {
        ::close(fd);
        return nullptr;
    }
    InstanceId mine = randomInstance();
    if (!writeFrame(fd, helloMessage("", mine), Clock::now() + limits.helloTimeout, limits.maxFrameBytes)) {
        ::close(fd);
        return nullptr;
    }
    proxy->fd_ = fd;
    proxy->name_ = name;
    proxy->interfaceName_ = hello->interfaceName;
    proxy->instanceId_ = hello->instance;
    proxy->peerPid_ = info->pid;
    proxy->limits_ = limits;
    return proxy;
}

Result<Json> Proxy::call(const std::string& method, const Json& arguments) {
    return exchange(method, arguments, nullptr, false, {limits_.replyTimeout, limits_.replyTimeout});
}

Result<Json> Proxy::call(const std::string& method, Json&& arguments) {
    Json handedOver = std::move(arguments);
    return exchange(method, handedOver, &handedOver, false, {limits_.replyTimeout, limits_.replyTimeout});
}

Result<Json> Proxy::call(const std::string& method, const Json& arguments, std::chrono::milliseconds timeout) {
    return exchange(method, arguments, nullptr, false, {timeout, timeout});
}

Result<Json> Proxy::call(const std::string& method, Json&& arguments, std::chrono::milliseconds timeout) {
    Json handedOver = std::move(arguments);
    return exchange(method, handedOver, &handedOver, false, {timeout, timeout});
}

Result<Json> Proxy::call(const std::string& method, const Json& arguments, const CallLimits& limits) {
    return exchange(method, arguments, nullptr, false, limits);
}

Result<Json> Proxy::call(const std::string& method, Json&& arguments, const CallLimits& limits) {
    Json handedOver = std::move(arguments);
    return exchange(method, handedOver, &handedOver, false, limits);
}

Status Proxy::send(const std::string& method, const Json& arguments) {
    auto r = exchange(method, arguments, nullptr, true, {limits_.frameTimeout, limits_.frameTimeout});
    if (!r) return r.error();
    return {};
}

Status Proxy::send(const std::string& method, Json&& arguments) {
    Json handedOver = std::move(arguments);
    auto r = exchange(method, handedOver, &handedOver, true, {limits_.frameTimeout, limits_.frameTimeout});
    if (!r) return r.error();
    return {};
}

Result<Json> Proxy::exchange(const std::string& method, const Json& arguments, Json* handedOver, bool oneWay,
                             const CallLimits& callLimits) {
    if (!arguments.is_array()) {
        return connectionError(kConnectionBadArgumentsError, "The arguments of a call are a list", method);
    }
    std::lock_guard lock(mutex_);
    if (fd_ < 0) return connectionError(kConnectionLostError, "The connection is closed", name_);
    const std::uint64_t id = nextCallId_++;
    const bool keptAlive = !oneWay && callLimits.silence < callLimits.whole;
    std::optional<std::uint64_t> keepAliveMs;
    if (keptAlive) keepAliveMs = static_cast<std::uint64_t>(keepAliveIntervalForSilence(callLimits.silence).count());
    // The call's bytes go out of the buffer its answer is read into.
    std::vector<std::uint8_t>& frame = frame_;
    if (!encodeCall(frame, id, method, oneWay, arguments, keepAliveMs)) {
        frame = framed(encodeArchive(callMessage(id, method, oneWay, arguments, keepAliveMs)));
    }
    // Freed while the far end works on the call, not after its answer came.
    if (handedOver != nullptr) *handedOver = Json();
    const auto started = Clock::now();
    const auto wholeDeadline = started + callLimits.whole;
    if (!writeFrameBytes(fd_, frame, std::min(started + callLimits.silence, wholeDeadline), limits_.maxFrameBytes)) {
        closeLocked();
        return connectionError(kConnectionLostError, "The call could not be sent", method);
    }
    if (oneWay) return Json(nullptr);

    // The far end answers one waiting call at a time, in order. Frames of other calls
    // are the late answers (or keep-alives) of calls given up before this one: dropped.
    auto lastHeard = started;
    for (;;) {
        // Until the far end has answered the calls given up before, it has not begun this one.
        const auto silenceDeadline = givenUp_.empty() ? lastHeard + callLimits.silence : wholeDeadline;
        ReadOutcome outcome = reader_->next(fd_, -1, std::min(silenceDeadline, wholeDeadline), limits_.frameTimeout,
                                            limits_.maxFrameBytes, frame);
        if (outcome == ReadOutcome::timedOut) {
            if (reader_->midFrame()) {
                closeLocked();
                return connectionError(kConnectionLostError, "A frame of the answer did not arrive in time", method);
            }
            givenUp_.insert(id);
            const auto waited = std::chrono::duration_cast<std::chrono::milliseconds>(Clock::now() - started);
            const std::string why = !keptAlive                       ? fmt::format("no answer within {} ms", callLimits.whole.count())
                                    : silenceDeadline <= wholeDeadline ? fmt::format("the peer was silent for {} ms", callLimits.silence.count())
                                                                       : fmt::format("the call took longer than {} ms", callLimits.whole.count());
            return connectionError(kConnectionTimedOutError, "No answer in time",
                                   fmt::format("{}: {} (given up after {} ms; the connection stays open)", method, why,
                                               waited.count()));
        }
        if (outcome != ReadOutcome::frame) {
            closeLocked();
            return connectionError(kConnectionLostError, "The connection was lost during the call", method);
        }
        lastHeard = Clock::now();
        ArchivedMembers& reply = reply_;
        auto decoded = decodeFrameMembers(frame, replyClassName(), reply, classes_, limits_);
        if (!decoded) {
            closeLocked();
            return connectionError(kConnectionLostError, "The answer could not be read", decoded.error().message());
        }
        const Json* replyId = reply.find("id");
        if (replyId == nullptr || !replyId->is_number_unsigned()) continue;
        const Json* alive = reply.find(kKeepAliveMember);
        const bool keepAliveFrame = alive != nullptr && alive->is_boolean() && alive->get<bool>();
        if (replyId->get<std::uint64_t>() != id) {
            if (!keepAliveFrame) givenUp_.erase(replyId->get<std::uint64_t>());
            continue;
        }
        if (keepAliveFrame) continue;
        const Json* error = reply.find("error");
        if (error != nullptr && !error->is_null()) {
            auto e = errorObjectFromArchive(*error);
            if (!e) return connectionError(kConnectionRemoteFailureError, "The call failed", method);
            return e->error;
        }
        Json* result = reply.find("result");
        return result == nullptr ? Json(nullptr) : std::move(*result);
    }
}

bool Proxy::isValid() {
    std::unique_lock lock(mutex_, std::try_to_lock);
    if (!lock.owns_lock()) return true;  // a call is on its way
    if (fd_ < 0) return false;
    pollfd p{fd_, static_cast<short>(POLLIN | POLLRDHUP), 0};
    if (::poll(&p, 1, 0) < 0) return true;
    if (p.revents & (POLLHUP | POLLERR | POLLRDHUP | POLLNVAL)) {
        closeLocked();
        return false;
    }
    if (p.revents & POLLIN) {
        char c;
        if (::recv(fd_, &c, 1, MSG_PEEK | MSG_DONTWAIT) == 0) {
            closeLocked();
            return false;
        }
    }
    return true;
}

}  // namespace relaywick
