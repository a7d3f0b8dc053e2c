// The verification loop shared by the MHL and checksum-list verifiers.
//
// Files are opened and hashed on a few worker threads a bounded stretch ahead
// of the caller, while the entry and update blocks are still called one at a
// time, in list order, on the caller's thread. Each listed path is opened
// confined below the list's folder, and the file is hashed from that very
// descriptor, so a link swapped in after the check cannot lead the read out.

#include <fcntl.h>
#include <fnmatch.h>
#include <linux/openat2.h>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <algorithm>
#include <array>
#include <atomic>
#include <cerrno>
#include <chrono>
#include <condition_variable>
#include <functional>
#include <limits>
#include <mutex>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <system_error>
#include <thread>
#include <unordered_set>
#include <utility>
#include <vector>

#include "Internal.hpp"
#include "outside/QuillonSecurity/ChecksumGenerator.hpp"
#include "outside/QuillonSecurity/ChecksumGeneratorFd.hpp"
#include "outside/foundation/Log.hpp"

namespace outside::Paperlyn::detail {

namespace fs = std::filesystem;
namespace QS = QuillonSecurity;
namespace log = foundation::log;

namespace {

constexpr int kOpenFlags = O_RDONLY | O_CLOEXEC | O_NOCTTY | O_NONBLOCK;

// Whether the kernel offers openat2; learnt from the first call.
enum class Openat2 { unknown, available, unavailable };
std::atomic<Openat2> gOpenat2{Openat2::unknown};

std::atomic<bool> gOpenat2Allowed{true};

int callOpenat2(int dirFd, const char* path, int flags, std::uint64_t resolve) {
    open_how how{};
    how.flags = static_cast<std::uint64_t>(flags);
    how.resolve = resolve;
    return static_cast<int>(::syscall(SYS_openat2, dirFd, path, &how, sizeof how));
}

class Descriptor {
public:
    Descriptor() = default;
    explicit Descriptor(int fd) : fd_(fd) {}
    ~Descriptor() {
        if (fd_ >= 0) ::close(fd_);
    }
    Descriptor(Descriptor&& other) noexcept : fd_(std::exchange(other.fd_, -1)) {}
    Descriptor& operator=(Descriptor&& other) noexcept {
        if (this != &other) {
            if (fd_ >= 0) ::close(fd_);
            fd_ = std::exchange(other.fd_, -1);
        }
        return *this;
    }
    int get() const { return fd_; }

private:
    int fd_ = -1;
};

// The error an open that failed with error stands for.
RPTVerificationFileError openError(int error) {
    switch (error) {
        case ENOENT:
        case ENOTDIR: return kRPTVerificationFileErrorFileMissing;
        // A socket, or a device without a driver: something, but not a file.
        case ENXIO:
        case ENODEV: return kRPTVerificationFileErrorNotARegularFile;
        default: return kRPTVerificationFileErrorReadFailed;
    }
}

// The error of an open of a resolved, link-free path that failed. A link met
// there is either dangling (resolution keeps it as a name, and nothing is
// there to read) or was swapped in since the resolution.
RPTVerificationFileError linkFreeOpenError(int error, int at, const char* name) {
    if (error == ELOOP) {
        struct stat status{};
        if (::fstatat(at, name, &status, 0) != 0 && (errno == ENOENT || errno == ENOTDIR))
            return kRPTVerificationFileErrorFileMissing;
        return kRPTVerificationFileErrorReadFailed;
    }
    return openError(error);
}

// True when the lookup finds a device node, a FIFO or a socket. It looks through
// an O_PATH descriptor, which opens the name only: a device's driver never sees
// an open, and a FIFO is not opened at all.
template <class Lookup>
bool findsSpecialFile(const Lookup& lookup) {
    const int fd = lookup(O_PATH | O_CLOEXEC);
    if (fd < 0) return false;
    struct stat status{};
    const bool special = ::fstat(fd, &status) == 0 && (S_ISCHR(status.st_mode) || S_ISBLK(status.st_mode) ||
                                                       S_ISFIFO(status.st_mode) || S_ISSOCK(status.st_mode));
    ::close(fd);
    return special;
}

// True when the path already is what lexicallyBelowFolder makes of it: no
// empty, "." or ".." component and no slash at either end. Most listed paths
// are, and need no copy.
bool lexicallyPlain(std::string_view path) {
    if (path.empty() || path.front() == '/' || path.back() == '/') return false;
    std::size_t start = 0;
    for (;;) {
        const auto end = path.find('/', start);
        const std::string_view part = path.substr(start, end == std::string_view::npos ? end : end - start);
        if (part.empty() || part == "." || part == "..") return false;
        if (end == std::string_view::npos) return true;
        start = end + 1;
    }
}

// The path with empty and "." components dropped and each ".." taking back
// the component before it; nothing when a ".." climbs above the folder.
std::optional<std::string> lexicallyBelowFolder(const std::string& path, bool& trailingSlash) {
    std::vector<std::string_view> parts;
    const std::string_view text(path);
    trailingSlash = !text.empty() && text.back() == '/';
    std::size_t start = 0;
    while (start <= text.size()) {
        auto end = text.find('/', start);
        if (end == std::string_view::npos) end = text.size();
        const std::string_view part = text.substr(start, end - start);
        if (part == "..") {
            if (parts.empty()) return std::nullopt;
            parts.pop_back();
        } else if (!part.empty() && part != ".") {
            parts.push_back(part);
        }
        start = end + 1;
    }
    std::string joined;
    for (const auto& part : parts) {
        if (!joined.empty()) joined.push_back('/');
        joined.append(part);
    }
    return joined;
}

// Opens listed paths relative to the list's folder without ever leaving it.
class ConfinedOpener {
public:
    explicit ConfinedOpener(const fs::path& root) : root_(root) {
        rootFd_ = Descriptor(::open(root.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
        std::error_code ec;
        canonicalRoot_ = fs::canonical(root, ec);
        if (ec) canonicalRoot_.clear();
    }

    bool usable() const { return rootFd_.get() >= 0 && !canonicalRoot_.empty(); }

    // The open file at listed, or an invalid descriptor with error set.
    Descriptor open(const std::string& listed, RPTVerificationFileError& error) const {
        if (listed.empty()) {
            error = kRPTVerificationFileErrorMalformedEntry;
            return {};
        }
        if (listed.front() == '/') {
            error = kRPTVerificationFileErrorPathOutsideRoot;
            return {};
        }
        // "." and ".." are taken lexically, the same for both lookups: a ".."
        // that climbs above the folder leaves it, one that stays inside does not.
        if (lexicallyPlain(listed)) return openNormal(listed, error);
        bool trailingSlash = false;
        const auto normal = lexicallyBelowFolder(listed, trailingSlash);
        if (!normal) {
            error = kRPTVerificationFileErrorPathOutsideRoot;
            return {};
        }
        if (normal->empty()) {
            error = kRPTVerificationFileErrorNotARegularFile;  // the folder itself
            return {};
        }
        Descriptor fd = openNormal(*normal, error);
        // A name with a trailing slash names a folder: a file there is missing,
        // as the kernel's lookup says of it.
        struct stat status{};
        if (trailingSlash && fd.get() >= 0 && ::fstat(fd.get(), &status) == 0 && !S_ISDIR(status.st_mode)) {
            error = kRPTVerificationFileErrorFileMissing;
            return {};
        }
        return fd;
    }

private:
    // A first look at what the name leads to, in one call: a regular file
    // needs no look through an O_PATH open (three calls) before the real open.
    // The stat follows links wherever they lead (but mounts nothing); only its
    // "regular" is trusted, and the open that follows is confined below the
    // folder and judged again from its own descriptor, so a name swapped in
    // meanwhile gains nothing over the look through O_PATH, which races the
    // same way.
    bool plainlyRegular(const std::string& rel) const {
        struct stat status{};
        return ::fstatat(rootFd_.get(), rel.c_str(), &status, AT_NO_AUTOMOUNT) == 0 && S_ISREG(status.st_mode);
    }

    Descriptor openNormal(const std::string& rel, RPTVerificationFileError& error) const {

        if (gOpenat2Allowed.load(std::memory_order_relaxed) &&
            gOpenat2.load(std::memory_order_relaxed) != Openat2::unavailable) {
            for (int attempt = 0; attempt < 3; ++attempt) {
                if (!plainlyRegular(rel) && findsSpecialFile([&](int flags) {
                        return callOpenat2(rootFd_.get(), rel.c_str(), flags, RESOLVE_BENEATH | RESOLVE_NO_MAGICLINKS);
                    })) {
                    error = kRPTVerificationFileErrorNotARegularFile;
                    return {};
                }
                const int fd = callOpenat2(rootFd_.get(), rel.c_str(), kOpenFlags,
                                           RESOLVE_BENEATH | RESOLVE_NO_MAGICLINKS);
                if (fd >= 0) {
                    gOpenat2.store(Openat2::available, std::memory_order_relaxed);
                    return Descriptor(fd);
                }
                const int failure = errno;
                if (failure == EINTR || failure == EAGAIN) continue;  // a rename raced the lookup
                if (failure == ENOSYS) {
                    gOpenat2.store(Openat2::unavailable, std::memory_order_relaxed);
                    break;
                }
                // Leaving the folder (or an absolute link, which the kernel
                // refuses outright) and a refused call are judged the slow way.
                if (failure == EXDEV || failure == EPERM || failure == E2BIG || failure == EINVAL) break;
                error = openError(failure);
                return {};
            }
        }
        return openResolved(rel, error);
    }

    // Resolves the path's links in user space, judges where it leads, then
    // opens that link-free path below the folder's descriptor, refusing any
    // link met on the way (one swapped in since the resolution).
    Descriptor openResolved(const std::string& rel, RPTVerificationFileError& error) const {
        std::error_code ec;
        const fs::path resolved = fs::weakly_canonical(root_ / rel, ec);
        if (ec) {
            error = kRPTVerificationFileErrorReadFailed;
            return {};
        }
        if (resolved == canonicalRoot_) {
            error = kRPTVerificationFileErrorNotARegularFile;
            return {};
        }
        const auto below = relativePathBelow(canonicalRoot_, resolved);
        if (!below) {
            error = kRPTVerificationFileErrorPathOutsideRoot;
            return {};
        }
        if (gOpenat2Allowed.load(std::memory_order_relaxed) &&
            gOpenat2.load(std::memory_order_relaxed) == Openat2::available) {
            constexpr std::uint64_t resolve = RESOLVE_BENEATH | RESOLVE_NO_SYMLINKS | RESOLVE_NO_MAGICLINKS;
            if (findsSpecialFile([&](int flags) { return callOpenat2(rootFd_.get(), below->c_str(), flags, resolve); })) {
                error = kRPTVerificationFileErrorNotARegularFile;
                return {};
            }
            const int fd = callOpenat2(rootFd_.get(), below->c_str(), kOpenFlags, resolve);
            if (fd >= 0) return Descriptor(fd);
            error = linkFreeOpenError(errno, rootFd_.get(), below->c_str());
            return {};
        }
        // Component by component, following no link.
        Descriptor folder;
        int at = rootFd_.get();
        std::size_t start = 0;
        for (;;) {
            const auto end = below->find('/', start);
            const std::string name = below->substr(start, end == std::string::npos ? std::string::npos : end - start);
            if (end == std::string::npos) {
                if (findsSpecialFile([&](int flags) { return ::openat(at, name.c_str(), flags | O_NOFOLLOW); })) {
                    error = kRPTVerificationFileErrorNotARegularFile;
                    return {};
                }
                const int fd = ::openat(at, name.c_str(), kOpenFlags | O_NOFOLLOW);
                if (fd < 0) error = linkFreeOpenError(errno, at, name.c_str());
                return Descriptor(fd);
            }
            const int fd = ::openat(at, name.c_str(), O_PATH | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
            if (fd < 0) {
                error = openError(errno);
                return {};
            }
            folder = Descriptor(fd);
            at = folder.get();
            start = end + 1;
        }
    }

    fs::path root_;
    Descriptor rootFd_;
    fs::path canonicalRoot_;
};

std::string joinedPath(const fs::path& root, std::string_view rel) {
    const std::string& folder = root.native();
    const bool slash = folder.empty() || folder.back() != '/';
    std::string text;
    text.reserve(folder.size() + (slash ? 1 : 0) + rel.size());
    text.append(folder);
    if (slash) text.push_back('/');
    text.append(rel);
    return text;
}

// The place of a listed file: the folder and the listed path with its "." and
// ".." taken lexically, as the lookup takes them, so no "/./" shows in a
// report; a path that climbs out is kept as listed.
std::string listedFilePath(const fs::path& root, const std::string& rel) {
    if (lexicallyPlain(rel)) return joinedPath(root, rel);
    bool trailingSlash = false;
    const auto normal = rel.empty() || rel.front() == '/' ? std::nullopt : lexicallyBelowFolder(rel, trailingSlash);
    if (!normal || normal->empty()) return joinedPath(root, rel);
    return joinedPath(root, trailingSlash ? *normal + "/" : *normal);
}

// The entry of a listed file as the list gives it, before the disk is asked:
// its place, listed size and the checksum that will be shown.
std::shared_ptr<RPTVerificationFileEntry> listedEntry(const fs::path& listFile, const fs::path& root,
                                                      const RPTListedFile& file) {
    auto entry = std::make_shared<RPTVerificationFileEntry>();
    if (file.path) {
        entry->pathFromRoot = *file.path;
        entry->filePath = listedFilePath(root, *file.path);
    } else {
        entry->filePath = listFile.native();
    }
    entry->cachedSize = file.size.value_or(0);
    const RPTListedChecksum* shown = nullptr;
    for (const auto& c : file.checksums)
        if (c.algorithm != 0) {
            shown = &c;
            break;
        }
    if (!shown && !file.checksums.empty()) shown = &file.checksums.front();
    if (shown) {
        entry->cachedChecksum = shown->value;
        if (shown->algorithm != 0) entry->wrappedChecksumAlgorithm = shown->algorithm;
    }
    return entry;
}

bool raised(const RPTVerificationCancelFlag* flag) { return flag != nullptr && flag->load(std::memory_order_relaxed); }

// A file of more than one of the generator's blocks is hashed by the checksum
// generator, whose pass over a large file is the faster one (one digest is
// hashed where the page cache holds it, several in parallel). It is given the
// descriptor the confined open made, so it reads the very file that open
// found, never a name a swapped link could lead elsewhere. Where the pass
// failed (a file cut short under the generator's mapping fails it), the file
// is read through the descriptor like a small one, so such a file is judged
// as it always was: by the digest of what it holds now.
foundation::Status hashOpenFile(int fd, const struct stat& status, std::span<const QS::ChecksumType> algorithms,
                                QS::DescriptorChecksummer& checksummer,
                                const QS::ChecksumGenerator::ProgressBlock& progress,
                                const QS::ChecksumGenerator::SupplyBlock& supply) {
    const auto size = static_cast<std::uint64_t>(status.st_size);
    if (size > QS::ChecksumGenerator::kReadSize) {
        const QS::ChecksumGenerator generator(std::vector<QS::ChecksumType>(algorithms.begin(), algorithms.end()));
        QS::ChecksummedFileStamp stamp;
        // The digests wait until the pass is known to have ended well.
        std::array<std::string, 8> digests;
        std::size_t supplied = 0;
        const auto result = generator.generateChecksumsForDescriptor(
            fd, "the listed file", progress,
            [&](const std::string& checksum, QS::ChecksumType) {
                if (supplied < digests.size()) digests[supplied++] = checksum;
            },
            stamp);
        if (result.ok() && supplied == algorithms.size()) {
            for (std::size_t i = 0; i < supplied; ++i) supply(digests[i], algorithms[i]);
            return {};
        }
        if (!result.ok() && result.error().domain == QS::kChecksumErrorDomain &&
            result.error().code == QS::kChecksumErrorStopped)
            return result;
        // The generator's pass shares the descriptor's offset: read again from the start.
        if (::lseek(fd, 0, SEEK_SET) < 0) {
            if (!result.ok()) return result;
            return foundation::Error::make(QS::kChecksumErrorDomain, QS::kChecksumErrorRead,
                                           "The file could not be read again from its start");
        }
    }
    return checksummer.generateChecksumsForDescriptor(fd, size, algorithms, progress, supply);
}

// Judges one listed file against the disk: everything but the calls.
class EntryJudge {
public:
    EntryJudge(const fs::path& listFile, const fs::path& root, const ConfinedOpener& opener, bool rootUsable,
               const std::atomic<bool>& stopping, const RPTVerificationCancelFlag* cancel)
        : listFile_(listFile),
          root_(root),
          opener_(opener),
          rootUsable_(rootUsable),
          stopping_(stopping),
          cancel_(cancel) {}

    // Fills out with the judged entry; fraction is the part of the file read
    // so far. onRead, when given, hears that part after each read, and ends
    // the read by answering true.
    void judge(const RPTListedFile& file, std::shared_ptr<RPTVerificationFileEntry>& out,
               std::atomic<double>& fraction, QS::DescriptorChecksummer& checksummer,
               const std::function<bool(double)>* onRead = nullptr) const {
        auto entry = listedEntry(listFile_, root_, file);
        RPTVerificationFileError error = kRPTVerificationFileErrorNone;

        const RPTListedChecksum* shown = nullptr;
        std::array<QS::ChecksumType, 8> algorithms{};
        std::size_t algorithmCount = 0;
        bool tooMany = false;
        for (const auto& c : file.checksums) {
            if (c.algorithm == 0) continue;
            if (!shown) shown = &c;
            const auto last = algorithms.begin() + static_cast<std::ptrdiff_t>(algorithmCount);
            if (std::find(algorithms.begin(), last, c.algorithm) != last) continue;
            if (algorithmCount == algorithms.size()) {
                tooMany = true;
                continue;
            }
            algorithms[algorithmCount++] = c.algorithm;
        }

        Descriptor fd;
        if (file.problem || !file.path) {
            error = kRPTVerificationFileErrorMalformedEntry;
        } else if (!rootUsable_) {
            error = kRPTVerificationFileErrorReadFailed;
        } else {
            fd = opener_.open(*file.path, error);
        }

        if (fd.get() >= 0) {
            struct stat status{};
            if (::fstat(fd.get(), &status) != 0) {
                error = kRPTVerificationFileErrorReadFailed;
            } else if (!S_ISREG(status.st_mode)) {
                error = kRPTVerificationFileErrorNotARegularFile;
            } else {
                const auto size = static_cast<std::uint64_t>(status.st_size);
                entry->currentSize = size;
                if (file.size && *file.size != size) {
                    // A changed size already fails the file; reading it would only cost time.
                    error = kRPTVerificationFileErrorSizeMismatch;
                } else if (tooMany) {
                    error = kRPTVerificationFileErrorReadFailed;
                } else if (algorithmCount > 0) {
                    std::array<std::string, 8> computed;
                    const std::span<const QS::ChecksumType> wanted(algorithms.data(), algorithmCount);
                    const auto result = hashOpenFile(
                        fd.get(), status, wanted, checksummer,
                        [&](double part, std::uint64_t, bool& stop) {
                            fraction.store(part, std::memory_order_relaxed);
                            // Looked at after every read (every block of a large
                            // file): a cancel costs one buffer at most.
                            stop = stopping_.load(std::memory_order_relaxed) || raised(cancel_);
                            if (!stop && onRead != nullptr) stop = (*onRead)(part);
                        },
                        [&](const std::string& checksum, QS::ChecksumType algorithm) {
                            for (std::size_t i = 0; i < algorithmCount; ++i)
                                if (algorithms[i] == algorithm) computed[i] = checksum;
                        });
                    if (!result.ok()) {
                        error = kRPTVerificationFileErrorReadFailed;
                    } else {
                        const auto computedOf = [&](QS::ChecksumType algorithm) -> const std::string* {
                            for (std::size_t i = 0; i < algorithmCount; ++i)
                                if (algorithms[i] == algorithm) return &computed[i];
                            return nullptr;
                        };
                        for (const auto& c : file.checksums) {
                            if (c.algorithm == 0) continue;
                            const std::string* found = computedOf(c.algorithm);
                            if (found == nullptr) {
                                error |= kRPTVerificationFileErrorReadFailed;
                            } else if (*found != c.value) {
                                if (!(error & kRPTVerificationFileErrorChecksumMismatch)) shown = &c;
                                error |= kRPTVerificationFileErrorChecksumMismatch;
                            }
                        }
                        entry->cachedChecksum = shown->value;
                        entry->wrappedChecksumAlgorithm = shown->algorithm;
                        for (std::size_t i = 0; i < algorithmCount; ++i)
                            if (algorithms[i] == shown->algorithm) entry->currentChecksum = std::move(computed[i]);
                    }
                } else if (!file.checksums.empty()) {
                    error = kRPTVerificationFileErrorUnsupportedAlgorithm;
                }
            }
        }
        entry->problemsWithMHLFileEntry = error;
        out = std::move(entry);
    }

private:
    const fs::path& listFile_;
    const fs::path& root_;
    const ConfinedOpener& opener_;
    bool rootUsable_;
    const std::atomic<bool>& stopping_;
    const RPTVerificationCancelFlag* cancel_;
};

// Worker threads that judge the listed files in any order, a bounded stretch
// ahead of the entry the caller's thread reports next. Each judged file waits
// in a ring of slots (the reorder buffer) until the caller reaches it, so the
// entry calls still come in list order while a slow or preempted worker holds
// up only its own file: the others go on judging the files after it.
//
// No lock is taken per file. An entry is taken with one compare-and-swap on
// the next untaken index and handed over by its slot's ready flag. The one
// mutex serves only sleeps: the caller's when the entry it needs is still
// being judged and nothing is left for it to judge itself, and a worker's
// when the ring is full. Each side announces its sleep in an atomic the other
// looks at after publishing, so a wake-up is sent only to a sleeper.
class JudgePool {
public:
    // Files judged ahead of the one reported next, at most.
    static constexpr std::size_t kRing = 4096;
    // A worker asleep on a full ring is woken once this many slots are free,
    // not once per reported entry.
    static constexpr std::size_t kWakeBatch = kRing / 8;

    JudgePool(const RPTListedFiles& files, const EntryJudge& judge, std::atomic<bool>& stopping)
        : files_(files),
          ring_(std::min(kRing, std::max<std::size_t>(files.size(), 1))),
          judge_(judge),
          stopping_(stopping) {}
    ~JudgePool() { stop(); }
    JudgePool(const JudgePool&) = delete;
    JudgePool& operator=(const JudgePool&) = delete;

    // Starts up to count workers; fewer (none) when threads cannot be had,
    // and then the caller's thread judges what no worker took.
    void start(std::size_t count) {
        for (std::size_t i = 0; i < count; ++i) {
            try {
                threads_.emplace_back([this] { work(); });
            } catch (const std::system_error&) {
                break;
            }
        }
    }

    // The caller's side. Entry index is ready to be taken.
    bool ready(std::size_t index) const { return slot(index).ready.load(std::memory_order_acquire); }
    // The part read so far of the file of entry index.
    double fraction(std::size_t index) const { return slot(index).fraction.load(std::memory_order_relaxed); }

    // Takes the judged entry index (null when judging it failed) and frees
    // its slot; the entries are taken in order, each once.
    std::shared_ptr<RPTVerificationFileEntry> take(std::size_t index) {
        Slot& s = slot(index);
        auto entry = std::move(s.entry);
        s.entry.reset();
        s.fraction.store(0.0, std::memory_order_relaxed);
        s.ready.store(false, std::memory_order_relaxed);
        // The slot is free before a worker can learn so from the count.
        reported_.store(index + 1, std::memory_order_seq_cst);
        if (sleepingWorkers_.load(std::memory_order_seq_cst) > 0 &&
            index + 1 + ring_.size() >= next_.load(std::memory_order_relaxed) + std::min(kWakeBatch, ring_.size()))
            wake(workerSleep_);
        return entry;
    }

    // Judges on the caller's thread the next entry nobody has taken, when
    // there is room for one; false when there is none. onRead hears the part
    // read after each read and may end the read by answering true.
    bool judgeOne(QS::DescriptorChecksummer& checksummer, const std::function<bool(double)>& onRead) {
        std::size_t index = 0;
        if (claim(index) != Claim::taken) return false;
        judgeSafely(index, checksummer, &onRead);
        publish(index);
        return true;
    }

    // Sleeps until entry index is ready, at most for timeout.
    void waitFor(std::size_t index, std::chrono::milliseconds timeout) {
        reporterWaitsFor_.store(index, std::memory_order_seq_cst);
        {
            std::unique_lock lock(sleepMutex_);
            reporterSleep_.wait_for(lock, timeout, [&] { return slot(index).ready.load(std::memory_order_seq_cst); });
        }
        reporterWaitsFor_.store(kNobody, std::memory_order_relaxed);
    }

    void stop() {
        stopping_.store(true, std::memory_order_seq_cst);
        wake(workerSleep_);
        for (auto& thread : threads_)
            if (thread.joinable()) thread.join();
        threads_.clear();
    }

private:
    // One listed file's place in the ring.
    struct alignas(64) Slot {
        std::shared_ptr<RPTVerificationFileEntry> entry;
        // The part of the file read so far, of its size on disk (a checksum
        // list lists no sizes).
        std::atomic<double> fraction{0.0};
        std::atomic<bool> ready{false};
    };
    static constexpr std::size_t kNobody = std::numeric_limits<std::size_t>::max();
    enum class Claim { taken, full, none };

    Slot& slot(std::size_t index) { return ring_[index % ring_.size()]; }
    const Slot& slot(std::size_t index) const { return ring_[index % ring_.size()]; }

    // Takes the next untaken entry when its slot is free.
    Claim claim(std::size_t& index) {
        std::size_t next = next_.load(std::memory_order_relaxed);
        for (;;) {
            if (stopping_.load(std::memory_order_relaxed) || next >= files_.size()) return Claim::none;
            // Acquire: the slot was emptied before the count moved past it.
            if (next >= reported_.load(std::memory_order_acquire) + ring_.size()) return Claim::full;
            if (next_.compare_exchange_weak(next, next + 1, std::memory_order_relaxed)) {
                index = next;
                return Claim::taken;
            }
        }
    }

    void publish(std::size_t index) {
        slot(index).ready.store(true, std::memory_order_seq_cst);
        if (reporterWaitsFor_.load(std::memory_order_seq_cst) == index) wake(reporterSleep_);
    }

    // Taking the mutex orders the wake-up after a sleeper's last look at its
    // condition, so none is lost.
    void wake(std::condition_variable& sleepers) {
        { std::lock_guard lock(sleepMutex_); }
        sleepers.notify_all();
    }

    void judgeSafely(std::size_t index, QS::DescriptorChecksummer& checksummer,
                     const std::function<bool(double)>* onRead = nullptr) {
        Slot& s = slot(index);
        try {
            judge_.judge(files_[index], s.entry, s.fraction, checksummer, onRead);
        } catch (const std::exception&) {
            // Out of memory: the caller makes the entry a read failure.
            s.entry.reset();
        }
    }

    void work() {
        QS::DescriptorChecksummer checksummer;
        for (;;) {
            std::size_t index = 0;
            const Claim claimed = claim(index);
            if (claimed == Claim::none) return;
            if (claimed == Claim::full) {
                sleepingWorkers_.fetch_add(1, std::memory_order_seq_cst);
                {
                    std::unique_lock lock(sleepMutex_);
                    workerSleep_.wait(lock, [&] {
                        return stopping_.load(std::memory_order_seq_cst) ||
                               next_.load(std::memory_order_seq_cst) <
                                   reported_.load(std::memory_order_seq_cst) + ring_.size();
                    });
                }
                sleepingWorkers_.fetch_sub(1, std::memory_order_seq_cst);
                continue;
            }
            judgeSafely(index, checksummer);
            publish(index);
        }
    }

    const RPTListedFiles& files_;
    std::vector<Slot> ring_;
    const EntryJudge& judge_;
    std::atomic<bool>& stopping_;
    // The next entry nobody has taken, and the count the caller has taken
    // back; they are on lines of their own, as the workers write the one
    // and the caller the other.
    alignas(64) std::atomic<std::size_t> next_{0};
    alignas(64) std::atomic<std::size_t> reported_{0};
    alignas(64) std::atomic<std::size_t> reporterWaitsFor_{kNobody};
    std::atomic<int> sleepingWorkers_{0};
    std::mutex sleepMutex_;
    std::condition_variable reporterSleep_;
    std::condition_variable workerSleep_;
    std::vector<std::thread> threads_;
};

// A few workers (the caller's thread joins in too): enough to overlap the
// opens and reads of many small files, few enough not to thrash a card reader
// or a spinning disk, nor to contend for the run's lock; more measured slower.
std::size_t workerCount(std::size_t files) {
    const std::size_t cores = std::max(1u, std::thread::hardware_concurrency());
    return std::min({cores, std::size_t{4}, files > 1 ? files - 1 : std::size_t{0}});
}

// True when the item at rel (named name) is left out by one of the patterns:
// a pattern with a "/" inside is matched against the path, one without
// against the name; a trailing "/" limits it to folders.
bool ignored(const std::vector<std::string>& patterns, const std::string& rel, const std::string& name, bool folder) {
    for (std::string pattern : patterns) {
        if (!pattern.empty() && pattern.back() == '/') {
            if (!folder) continue;
            pattern.pop_back();
        }
        if (pattern.empty()) continue;
        const bool byPath = pattern.find('/') != std::string::npos;
        if (::fnmatch(pattern.c_str(), byPath ? rel.c_str() : name.c_str(), byPath ? FNM_PATHNAME : 0) == 0) return true;
    }
    return false;
}

// Reports every regular file below root that the list does not name, as a
// failed entry: the folder is sealed by the list. Links are not followed;
// "ascmhl" folders, folders with a history of their own and what the
// patterns ignore are left out. False when the caller stopped the walk.
bool reportUnlisted(const fs::path& root, const fs::path& listFile, const RPTListedFiles& files,
                    const std::vector<std::string>& patterns, const RPTVerificationCancelFlag* cancel,
                    const std::function<bool(const std::shared_ptr<RPTVerificationFileEntry>&)>& report) {
    std::unordered_set<std::string> listed;
    listed.reserve(files.size());
    for (std::size_t i = 0; i < files.size(); ++i) {
        const auto path = files.path(i);
        if (!path) continue;
        bool trailingSlash = false;
        if (auto normal = lexicallyBelowFolder(std::string(*path), trailingSlash)) listed.insert(std::move(*normal));
    }
    std::error_code ec;
    fs::recursive_directory_iterator it(root, fs::directory_options::skip_permission_denied, ec);
    for (; !ec && it != fs::recursive_directory_iterator(); it.increment(ec)) {
        if (raised(cancel)) return false;
        const fs::path& path = it->path();
        const std::string name = path.filename().string();
        const std::string rel = path.lexically_relative(root).generic_string();
        std::error_code typeError;
        const auto type = it->symlink_status(typeError).type();
        if (type == fs::file_type::directory) {
            if (name == "ascmhl" || ignored(patterns, rel, name, true) || fs::is_directory(path / "ascmhl", typeError))
                it.disable_recursion_pending();
            continue;
        }
        if (type != fs::file_type::regular || listed.count(rel) != 0 || ignored(patterns, rel, name, false) ||
            path == listFile)
            continue;
        auto entry = std::make_shared<RPTVerificationFileEntry>();
        entry->filePath = joinedPath(root, rel);
        entry->pathFromRoot = rel;
        entry->currentSize = it->file_size(typeError);
        entry->problemsWithMHLFileEntry = kRPTVerificationFileErrorNotListed;
        log::warning("'{}' is in the folder the list seals but not in the list", entry->filePath);
        if (report(entry)) return false;
    }
    return true;
}

}  // namespace

void setKernelConfinedLookupAllowed(bool allowed) { gOpenat2Allowed.store(allowed); }

RPTVerificationFileError runVerification(const fs::path& listFile, const fs::path& root,
                                         const foundation::Result<RPTListedDocument>& document,
                                         const RPTFileEntryEnumerationBlock& entryBlock,
                                         const RPTVerificationUpdateBlock& updateBlock,
                                         bool listSealsRoot, const RPTVerificationCancelFlag* cancel,
                                         RPTVerificationSummary& summary) {
    const auto report = [&](const std::shared_ptr<RPTVerificationFileEntry>& entry) {
        bool stop = false;
        ++summary.reportedEntries;
        if (entryBlock) entryBlock(entry, entry->problemsWithMHLFileEntry, stop);
        return stop;
    };
    const auto update = [&](double fraction) {
        if (updateBlock) updateBlock(fraction < 0 ? 0 : (fraction > 1 ? 1 : fraction));
    };
    summary.root = root;

    // A list that cannot be read reports no entry: nothing was checked, and
    // the caller says why from the verifier's read error.
    if (!document.ok()) {
        log::error("Could not verify the list at '{}': {}", listFile.string(), document.error().message());
        return kRPTVerificationFileErrorUnreadableList;
    }

    const auto& files = document->files;
    summary.listedEntries = files.size();
    if (files.empty()) return kRPTVerificationFileErrorNone;

    // Every entry the run did not reach, for the caller's account of the list.
    const auto leaveUnchecked = [&](std::size_t from) {
        summary.notChecked.reserve(files.size() - from);
        for (std::size_t i = from; i < files.size(); ++i) {
            auto entry = listedEntry(listFile, root, files[i]);
            entry->problemsWithMHLFileEntry = kRPTVerificationFileErrorNotChecked;
            summary.notChecked.push_back(std::move(entry));
        }
    };

    const ConfinedOpener opener(root);
    std::atomic<bool> stopping{false};
    const EntryJudge judge(listFile, root, opener, opener.usable(), stopping, cancel);
    JudgePool pool(files, judge, stopping);

    const auto weightOf = [&](std::size_t index) { return static_cast<double>(files.size(index).value_or(0)) + 1.0; };
    double total = 0;
    for (std::size_t i = 0; i < files.size(); ++i) total += weightOf(i);
    double done = 0;
    RPTVerificationFileError overall = kRPTVerificationFileErrorNone;
    QS::DescriptorChecksummer checksummer;
    pool.start(workerCount(files.size()));

    // The entry reported next, and how the run ended early.
    std::size_t next = 0;
    enum class End { none, stopped, cancelled };
    End end = End::none;
    // Reports every judged entry from next on, in list order; false once the
    // run ends. A cancel ends it before the next report: the entry being read
    // when it came was cut short and is not judged.
    const auto reportReady = [&]() -> bool {
        while (end == End::none && next < files.size()) {
            if (raised(cancel)) {
                end = End::cancelled;
                return false;
            }
            if (!pool.ready(next)) return true;
            const RPTListedFile& file = files[next];
            std::shared_ptr<RPTVerificationFileEntry> entry = pool.take(next);
            if (!entry) {
                entry = listedEntry(listFile, root, file);
                entry->problemsWithMHLFileEntry = kRPTVerificationFileErrorReadFailed;
            }
            const RPTVerificationFileError error = entry->problemsWithMHLFileEntry;
            if (file.problem) log::warning("{} in '{}'", file.problem->message(), listFile.string());
            if (error == kRPTVerificationFileErrorPathOutsideRoot)
                log::warning("The list '{}' names '{}', which is outside its folder; it is not read",
                             listFile.string(), file.path.value_or(std::string()));
            overall |= error;
            const double weight = weightOf(next);
            ++next;
            if (report(entry)) {
                end = End::stopped;
                return false;
            }
            done += weight;
            update(done / total);
        }
        return end == End::none;
    };
    // The part of the entry reported next that is read so far.
    const auto showProgress = [&] {
        if (next < files.size())
            update((done + weightOf(next) * std::min(1.0, pool.fraction(next)) * 0.999) / total);
    };
    // While the caller's thread judges a file itself, what the workers have
    // finished meanwhile is reported after each of its reads.
    const std::function<bool(double)> onRead = [&](double) {
        if (!reportReady()) return true;
        showProgress();
        return false;
    };

    while (next < files.size() && reportReady() && next < files.size()) {
        // Rather than sleep until a worker is done with the entry, judge the
        // next one nobody has taken: a wake-up per entry costs more than it
        // saves on a busy machine.
        if (pool.judgeOne(checksummer, onRead)) continue;
        pool.waitFor(next, std::chrono::milliseconds(100));
        if (!pool.ready(next)) showProgress();
    }
    pool.stop();
    if (end != End::none) {
        summary.cancelled = end == End::cancelled;
        leaveUnchecked(next);
        return overall;
    }
    if (listSealsRoot) {
        const bool walked = reportUnlisted(root, listFile, files, document->ignorePatterns, cancel,
                                           [&](const std::shared_ptr<RPTVerificationFileEntry>& entry) {
                                               overall |= entry->problemsWithMHLFileEntry;
                                               return report(entry);
                                           });
        if (!walked && raised(cancel)) summary.cancelled = true;
    }
    return overall;
}

}  // namespace outside::Paperlyn::detail
