#include "outside/QuillonSecurity/ChecksumGenerator.hpp"

#include <fcntl.h>
#include <signal.h>
#include <sys/mman.h>
#include <sys/stat.h>
#include <unistd.h>

#include <openssl/evp.h>
#include <xxhash.h>

#include <algorithm>
#include <array>
#include <atomic>
#include <cerrno>
#include <condition_variable>
#include <cstring>
#include <exception>
#include <system_error>
#include <mutex>
#include <new>
#include <optional>
#include <thread>
#include <utility>

namespace outside::QuillonSecurity {

using foundation::Error;
using foundation::Status;

namespace {

// Buffers in flight between the reader and the hashers: while the hashers
// digest one, the reader fills the next, with one spare to absorb jitter.
constexpr std::size_t kSlotCount = 3;

// Below this size starting hasher threads costs more than it saves.
constexpr std::uint64_t kParallelMinimum = 1u << 20;

Error makeError(ChecksumErrorCode code, std::string description, std::string reason = {}) {
    return Error::make(kChecksumErrorDomain, code, std::move(description), std::move(reason));
}

Error stoppedError() { return makeError(kChecksumErrorStopped, "The checksum pass was stopped"); }

std::string errnoText(int error) {
    char buffer[256];
    // The GNU variant returns a pointer that may or may not be into buffer.
    return ::strerror_r(error, buffer, sizeof buffer);
}

const char* evpName(ChecksumType algorithm) {
    switch (algorithm) {
        case kChecksumTypeMD5: return "MD5";
        case kChecksumTypeSHA1: return "SHA1";
        case kChecksumTypeSHA256: return "SHA2-256";
        case kChecksumTypeSHA512: return "SHA2-512";
        default: return nullptr;
    }
}

// One running digest. Each pass makes its own, so passes on different threads
// never share mutable state.
class Hasher {
public:
    virtual ~Hasher() = default;
    virtual bool update(const std::uint8_t* bytes, std::size_t count) = 0;
    virtual bool finish(std::string& hex) = 0;
};

class EvpHasher final : public Hasher {
public:
    explicit EvpHasher(const EVP_MD* md) : ctx_(EVP_MD_CTX_new()) {
        ok_ = ctx_ != nullptr && EVP_DigestInit_ex2(ctx_, md, nullptr) == 1;
    }
    ~EvpHasher() override { EVP_MD_CTX_free(ctx_); }
    EvpHasher(const EvpHasher&) = delete;
    EvpHasher& operator=(const EvpHasher&) = delete;

    bool ready() const { return ok_; }

    bool update(const std::uint8_t* bytes, std::size_t count) override {
        return EVP_DigestUpdate(ctx_, bytes, count) == 1;
    }
    bool finish(std::string& hex) override {
        std::array<std::uint8_t, EVP_MAX_MD_SIZE> digest{};
        unsigned int length = 0;
        if (EVP_DigestFinal_ex(ctx_, digest.data(), &length) != 1) return false;
        hex = ChecksumGenerator::hexString(std::span<const std::uint8_t>(digest.data(), length));
        return true;
    }

private:
    EVP_MD_CTX* ctx_;
    bool ok_ = false;
};

class Xxh64Hasher final : public Hasher {
public:
    Xxh64Hasher() : state_(XXH64_createState()) {
        ok_ = state_ != nullptr && XXH64_reset(state_, 0) == XXH_OK;
    }
    ~Xxh64Hasher() override { XXH64_freeState(state_); }
    Xxh64Hasher(const Xxh64Hasher&) = delete;
    Xxh64Hasher& operator=(const Xxh64Hasher&) = delete;

    bool ready() const { return ok_; }

    bool update(const std::uint8_t* bytes, std::size_t count) override {
        return XXH64_update(state_, bytes, count) == XXH_OK;
    }
    bool finish(std::string& hex) override {
        // The canonical form is big-endian, which is what xxhsum prints.
        XXH64_canonical_t canonical;
        XXH64_canonicalFromHash(&canonical, XXH64_digest(state_));
        hex = ChecksumGenerator::hexString(
            std::span<const std::uint8_t>(canonical.digest, sizeof canonical.digest));
        return true;
    }

private:
    XXH64_state_t* state_;
    bool ok_ = false;
};

// Read buffers are kept per calling thread and reused, so a tree of many files
// does not map and fault in fresh pages for every file.
class BufferLease {
public:
    static constexpr std::size_t kAlignment = 4096;
    static constexpr std::size_t kBytes = kSlotCount * ChecksumGenerator::kReadSize;

    BufferLease() {
        Cache& cache = threadCache();
        if (!cache.inUse) {
            if (cache.memory == nullptr) cache.memory = allocate();
            cache.inUse = true;
            memory_ = cache.memory;
            cached_ = true;
        } else {
            // A callback started another pass on this thread: it gets its own.
            memory_ = allocate();
        }
    }
    ~BufferLease() {
        if (cached_) {
            threadCache().inUse = false;
        } else {
            release(memory_);
        }
    }
    BufferLease(const BufferLease&) = delete;
    BufferLease& operator=(const BufferLease&) = delete;

    std::uint8_t* slot(std::size_t index) const {
        return memory_ + index * ChecksumGenerator::kReadSize;
    }

private:
    struct Cache {
        std::uint8_t* memory = nullptr;
        bool inUse = false;
        Cache() = default;
        Cache(const Cache&) = delete;
        Cache& operator=(const Cache&) = delete;
        ~Cache() { release(memory); }
    };
    static Cache& threadCache() {
        thread_local Cache cache;
        return cache;
    }
    static std::uint8_t* allocate() {
        return static_cast<std::uint8_t*>(::operator new(kBytes, std::align_val_t{kAlignment}));
    }
    static void release(std::uint8_t* memory) {
        if (memory != nullptr) ::operator delete(memory, std::align_val_t{kAlignment});
    }

    std::uint8_t* memory_ = nullptr;
    bool cached_ = false;
};

// Hasher threads that live for one pass. Every hasher digests every block, in
// order, on its own thread; a slot is handed back to the producer only when
// all hashers are done with it. The producer (the calling thread) never hashes,
// so it is free to read ahead and to call the progress block.
class HashPipeline {
public:
    explicit HashPipeline(const std::vector<Hasher*>& hashers) : done_(hashers.size(), 0) {
        threads_.reserve(hashers.size());
        try {
            for (std::size_t i = 0; i < hashers.size(); ++i) {
                threads_.emplace_back([this, i, hasher = hashers[i]] { work(i, hasher); });
            }
        } catch (...) {
            shutDown(true);
            throw;
        }
    }
    ~HashPipeline() { shutDown(true); }
    HashPipeline(const HashPipeline&) = delete;
    HashPipeline& operator=(const HashPipeline&) = delete;

    // Waits until the slot of block `sequence` may be overwritten. False when
    // a hasher failed.
    bool waitForSlot(std::uint64_t sequence) {
        std::unique_lock lock(mutex_);
        if (sequence >= kSlotCount) {
            const std::uint64_t needed = sequence - kSlotCount + 1;
            slotFree_.wait(lock, [&] { return failed_ || minimumDone() >= needed; });
        }
        return !failed_;
    }

    void publish(std::uint64_t sequence, const std::uint8_t* bytes, std::size_t count) {
        {
            std::lock_guard lock(mutex_);
            blocks_[sequence % kSlotCount] = Block{bytes, count};
            published_ = sequence + 1;
        }
        blockReady_.notify_all();
    }

    // Lets the hashers drain what was published and stops them. False when a
    // hasher failed.
    bool finish() {
        {
            std::lock_guard lock(mutex_);
            ended_ = true;
        }
        blockReady_.notify_all();
        joinAll();
        return !failed_;
    }

    void abort() { shutDown(true); }

private:
    struct Block {
        const std::uint8_t* bytes = nullptr;
        std::size_t count = 0;
    };

    std::uint64_t minimumDone() const { return *std::min_element(done_.begin(), done_.end()); }

    void work(std::size_t index, Hasher* hasher) {
        std::uint64_t next = 0;
        std::unique_lock lock(mutex_);
        for (;;) {
            blockReady_.wait(lock, [&] { return aborted_ || failed_ || next < published_ || ended_; });
            if (aborted_ || failed_ || next >= published_) return;
            const Block block = blocks_[next % kSlotCount];
            lock.unlock();
            const bool ok = hasher->update(block.bytes, block.count);
            lock.lock();
            if (!ok) {
                failed_ = true;
                blockReady_.notify_all();
            }
            done_[index] = ++next;
            slotFree_.notify_all();
        }
    }

    void shutDown(bool abortWork) {
        if (abortWork) {
            {
                std::lock_guard lock(mutex_);
                aborted_ = true;
            }
            blockReady_.notify_all();
        }
        joinAll();
    }

    void joinAll() {
        for (std::thread& thread : threads_) {
            if (thread.joinable()) thread.join();
        }
    }

    std::mutex mutex_;
    std::condition_variable blockReady_;
    std::condition_variable slotFree_;
    std::array<Block, kSlotCount> blocks_{};
    std::vector<std::uint64_t> done_;
    std::uint64_t published_ = 0;
    bool ended_ = false;
    bool aborted_ = false;
    bool failed_ = false;
    std::vector<std::thread> threads_;
};

// Where the bytes of one pass come from. `next` fills (or points) `bytes` at
// the following block, at most kReadSize long; zero bytes means the end.
class BlockSource {
public:
    virtual ~BlockSource() = default;
    virtual foundation::Result<std::size_t> next(std::size_t slot, const std::uint8_t*& bytes) = 0;
    // Expected total, for the progress fraction; zero when unknown or empty.
    virtual std::uint64_t expectedSize() const = 0;
    // Called once the hashers are done with the latest block: the error of a
    // block whose bytes turned out not to be the file's.
    virtual std::optional<Error> blockFault() { return std::nullopt; }
};

class FileSource final : public BlockSource {
public:
    FileSource(int fd, std::uint64_t size, const BufferLease& buffers, std::string path)
        : fd_(fd), size_(size), buffers_(buffers), path_(std::move(path)) {}

    foundation::Result<std::size_t> next(std::size_t slot, const std::uint8_t*& bytes) override {
        std::uint8_t* buffer = buffers_.slot(slot);
        std::size_t filled = 0;
        // Fill the whole block: short reads would only mean more, smaller blocks.
        while (filled < ChecksumGenerator::kReadSize && !atEnd_) {
            const ssize_t count = ::read(fd_, buffer + filled, ChecksumGenerator::kReadSize - filled);
            if (count < 0) {
                const int error = errno;
                if (error == EINTR) continue;
                // Opened without blocking, so that a FIFO could not hold up the
                // open; a file system that honours that for files gets a
                // blocking descriptor from here on.
                if (error == EAGAIN && clearNonBlocking()) continue;
                return makeError(kChecksumErrorRead, "The file could not be read: " + path_, errnoText(error));
            }
            if (count == 0) {
                atEnd_ = true;
                break;
            }
            filled += static_cast<std::size_t>(count);
        }
        bytes = buffer;
        return filled;
    }
    std::uint64_t expectedSize() const override { return size_; }

private:
    bool clearNonBlocking() const {
        const int flags = ::fcntl(fd_, F_GETFL);
        return flags >= 0 && (flags & O_NONBLOCK) != 0 && ::fcntl(fd_, F_SETFL, flags & ~O_NONBLOCK) == 0;
    }

    int fd_;
    std::uint64_t size_;
    const BufferLease& buffers_;
    std::string path_;
    bool atEnd_ = false;
};

// --- hashing a file where the page cache holds it ---------------------------
//
// A single digest over a large file runs no faster than its bytes arrive:
// copying them out of the page cache first costs about as much as hashing
// them, and the copy and the hash share one memory bus. So such a file is
// mapped and hashed in place, a window (one block) at a time, on the calling
// thread.
//
// A mapping has one hazard a read has not: a page past the end of a file that
// another program cut short raises SIGBUS on the thread that touches it. The
// handler below catches exactly that case, for the window this thread is
// hashing: it puts zero pages in place of the window so the access completes,
// and notes the fault, so the pass fails with a read error instead of the
// program ending. Every other SIGBUS goes on to the handler that was there
// before (or to the default action).

struct MappedWindow {
    std::uintptr_t begin = 0;
    std::uintptr_t end = 0;
    volatile sig_atomic_t faulted = 0;
};

// The window the hashing thread is in. A pass sets it before the hash touches
// the window, so its storage exists by the time the handler reads it.
thread_local MappedWindow tMappedWindow;

struct sigaction gPreviousBusAction{};

void onBusError(int signal, siginfo_t* info, void* context) {
    MappedWindow& window = tMappedWindow;
    const auto address = reinterpret_cast<std::uintptr_t>(info->si_addr);
    if (window.begin != 0 && address >= window.begin && address < window.end) {
        const int savedErrno = errno;
        void* zeros = ::mmap(reinterpret_cast<void*>(window.begin), window.end - window.begin, PROT_READ,
                             MAP_PRIVATE | MAP_ANONYMOUS | MAP_FIXED, -1, 0);
        errno = savedErrno;
        if (zeros != MAP_FAILED) {
            window.faulted = 1;
            return;
        }
    }
    if ((gPreviousBusAction.sa_flags & SA_SIGINFO) != 0 && gPreviousBusAction.sa_sigaction != nullptr) {
        gPreviousBusAction.sa_sigaction(signal, info, context);
    } else if (gPreviousBusAction.sa_handler != SIG_DFL && gPreviousBusAction.sa_handler != SIG_IGN) {
        gPreviousBusAction.sa_handler(signal);
    } else {
        // The default action: the faulting access runs again and ends the program.
        struct sigaction standard{};
        standard.sa_handler = SIG_DFL;
        ::sigemptyset(&standard.sa_mask);
        ::sigaction(SIGBUS, &standard, nullptr);
    }
}

// True when the handler is in place; without it no file is mapped.
bool busErrorHandlerInstalled() {
    static const bool installed = [] {
        struct sigaction action{};
        action.sa_sigaction = onBusError;
        action.sa_flags = SA_SIGINFO | SA_ONSTACK;
        ::sigemptyset(&action.sa_mask);
        return ::sigaction(SIGBUS, &action, &gPreviousBusAction) == 0;
    }();
    return installed;
}

// Maps the file's stated size once and hands it out a block at a time; past
// that, or when the map fails, it reads on from that offset, so a file that
// grew is read to its end as a read pass would.
//
// The hashing thread never waits for another: what is not yet in its page
// tables it faults in itself (a few faults per block where the page cache
// holds large pages). A helper thread keeps the page tables filled a few
// blocks ahead of it, which matters where the cache holds the file in small
// pages, and drops the blocks already hashed, so the pass holds only a few
// blocks in its address space however large the file. The helper only fills
// page tables: a fill past the end of a file that was cut short fails instead
// of faulting, and only the hashing thread touches the bytes, under its window
// guard. (Prefetching the bytes on the helper's core was measured slower: the
// hashing core then fetches them from another core's cache. Mapping each
// block on its own, ahead, was slower too: every block cost the hashing thread
// an unmap and, on a loaded machine, a wait for the mapper.)
class MappedFileSource final : public BlockSource {
public:
    MappedFileSource(int fd, std::uint64_t size, const BufferLease& buffers, std::string path)
        : fd_(fd), size_(size), reader_(fd, size, buffers, path), path_(std::move(path)) {
        void* bytes = ::mmap(nullptr, static_cast<std::size_t>(size), PROT_READ, MAP_SHARED, fd, 0);
        if (bytes == MAP_FAILED) return;
        base_ = static_cast<std::uint8_t*>(bytes);
        mappedSize_ = size;
        try {
            helper_ = std::thread([this] { fillAhead(); });
        } catch (const std::system_error&) {
            // Without the helper the hashing thread faults every page in itself.
        }
    }
    ~MappedFileSource() override {
        {
            std::lock_guard lock(mutex_);
            stopping_ = true;
        }
        changed_.notify_one();
        if (helper_.joinable()) helper_.join();
        leaveWindow();
        if (base_ != nullptr) ::munmap(base_, static_cast<std::size_t>(mappedSize_));
    }
    MappedFileSource(const MappedFileSource&) = delete;
    MappedFileSource& operator=(const MappedFileSource&) = delete;

    foundation::Result<std::size_t> next(std::size_t slot, const std::uint8_t*& bytes) override {
        leaveWindow();
        if (!reading_ && offset_ < mappedSize_) {
            const auto count = static_cast<std::size_t>(std::min<std::uint64_t>(ChecksumGenerator::kReadSize, mappedSize_ - offset_));
            std::uint8_t* window = base_ + offset_;
            // Every block before this one is hashed: the helper may drop them.
            position_.store(offset_);
            if (offset_ >= wakeAt_.load()) {
                { std::lock_guard lock(mutex_); }
                changed_.notify_one();
            }
            // A helper held up (on a busy machine) must not let the pass keep
            // the whole file in its address space: then this thread drops.
            if (offset_ - dropped_.load() > kDropLimit) dropBefore(offset_);
            MappedWindow& guard = tMappedWindow;
            guard.faulted = 0;
            guard.end = reinterpret_cast<std::uintptr_t>(window) + count;
            guard.begin = reinterpret_cast<std::uintptr_t>(window);
            std::atomic_signal_fence(std::memory_order_seq_cst);
            inWindow_ = true;
            offset_ += count;
            bytes = window;
            return count;
        }
        if (!reading_) {
            // The reads go on where the mapping ended.
            reading_ = true;
            if (::lseek(fd_, static_cast<off_t>(offset_), SEEK_SET) < 0) {
                const int error = errno;
                return makeError(kChecksumErrorRead, "The file could not be read: " + path_, errnoText(error));
            }
        }
        return reader_.next(slot, bytes);
    }
    std::uint64_t expectedSize() const override { return size_; }

    std::optional<Error> blockFault() override {
        if (!inWindow_ || tMappedWindow.faulted == 0) return std::nullopt;
        return makeError(kChecksumErrorRead, "The file was cut short while it was read: " + path_);
    }

    static bool available() { return busErrorHandlerInstalled(); }

private:
    // How far ahead of the hashing thread the helper fills page tables, and
    // how much it lets the hashing thread move on before it wakes to fill and
    // drop again (one wake, and one drop, per step).
    static constexpr std::uint64_t kAhead = 3 * ChecksumGenerator::kReadSize;
    static constexpr std::uint64_t kStep = 2 * ChecksumGenerator::kReadSize;
    static constexpr std::uint64_t kDropLimit = kAhead;
    static constexpr std::uint64_t kNever = UINT64_MAX;

    void fillAhead() {
        std::uint64_t filled = 0;
        bool filling = true;
        for (;;) {
            // The blocks before the hashing thread's are done with; dropped
            // first, so the pass never holds more than it looks ahead.
            std::uint64_t position = position_.load();
            dropBefore(position);
            const std::uint64_t limit = std::min(mappedSize_, position + kAhead);
            while (filling && filled < limit) {
                // Never behind the hashing thread: it faults its own block in.
                filled = std::max(filled, std::min(mappedSize_, position + ChecksumGenerator::kReadSize));
                if (filled >= limit) break;
                const auto count = static_cast<std::size_t>(std::min<std::uint64_t>(ChecksumGenerator::kReadSize, limit - filled));
                // Fails (without a fault) past the end of a file cut short, and
                // on kernels that cannot fill a range: the hashing thread then
                // faults the rest in itself.
                if (::madvise(base_ + filled, count, MADV_POPULATE_READ) == 0) {
                    filled += count;
                } else if (errno != EINTR) {
                    filling = false;
                    break;
                }
                position = position_.load();
                if (stopRequested()) return;
            }
            if (position + kStep >= mappedSize_ && (!filling || filled >= mappedSize_)) return;
            const std::uint64_t target = position + kStep;
            std::unique_lock lock(mutex_);
            wakeAt_.store(target);
            changed_.wait(lock, [&] { return stopping_ || position_.load() >= target; });
            wakeAt_.store(kNever);
            if (stopping_) return;
        }
    }

    // Takes the pages before `end` out of the pass's address space (the page
    // cache keeps them). Each range is dropped by one thread, once.
    void dropBefore(std::uint64_t end) {
        std::uint64_t begin = dropped_.load();
        while (begin < end && !dropped_.compare_exchange_weak(begin, end)) {
        }
        if (begin < end) (void)::madvise(base_ + begin, static_cast<std::size_t>(end - begin), MADV_DONTNEED);
    }

    bool stopRequested() {
        std::lock_guard lock(mutex_);
        return stopping_;
    }

    void leaveWindow() {
        if (!inWindow_) return;
        MappedWindow& guard = tMappedWindow;
        guard.begin = 0;
        guard.end = 0;
        std::atomic_signal_fence(std::memory_order_seq_cst);
        inWindow_ = false;
    }

    int fd_;
    std::uint64_t size_;
    FileSource reader_;
    std::string path_;
    std::uint8_t* base_ = nullptr;
    std::uint64_t mappedSize_ = 0;  // zero when the map failed
    std::uint64_t offset_ = 0;      // of the next block
    bool reading_ = false;
    bool inWindow_ = false;
    // Start of the block the hashing thread is in; the helper drops only what lies before it.
    std::atomic<std::uint64_t> position_{0};
    // Everything before this is dropped from the mapping.
    std::atomic<std::uint64_t> dropped_{0};
    // The helper sleeps until position_ reaches this.
    std::atomic<std::uint64_t> wakeAt_{kNever};
    std::mutex mutex_;
    std::condition_variable changed_;
    bool stopping_ = false;
    std::thread helper_;  // last: started once every member it uses is made
};

class DataSource final : public BlockSource {
public:
    explicit DataSource(std::span<const std::uint8_t> data) : data_(data) {}

    foundation::Result<std::size_t> next(std::size_t, const std::uint8_t*& bytes) override {
        const std::size_t count = std::min(ChecksumGenerator::kReadSize, data_.size() - offset_);
        bytes = data_.data() + offset_;
        offset_ += count;
        return count;
    }
    std::uint64_t expectedSize() const override { return data_.size(); }

private:
    std::span<const std::uint8_t> data_;
    std::size_t offset_ = 0;
};

class FileDescriptor {
public:
    explicit FileDescriptor(int fd) : fd_(fd) {}
    ~FileDescriptor() {
        if (fd_ >= 0) ::close(fd_);
    }
    FileDescriptor(const FileDescriptor&) = delete;
    FileDescriptor& operator=(const FileDescriptor&) = delete;
    int get() const { return fd_; }

private:
    int fd_;
};

// Calls the progress block, keeping the fraction within 0 and 1, and reports
// whether the caller asked to stop.
class ProgressReporter {
public:
    ProgressReporter(const ChecksumGenerator::ProgressBlock& block, std::uint64_t expected)
        : block_(block), expected_(expected) {}

    bool report(std::uint64_t bytesRead) {
        double fraction = 0.0;
        if (expected_ > 0) {
            fraction = std::min(1.0, static_cast<double>(bytesRead) / static_cast<double>(expected_));
        }
        return call(fraction, bytesRead);
    }

    // The closing call, with 1 whatever the size; skipped when the last block
    // already reported exactly this.
    bool reportEnd(std::uint64_t bytesRead) {
        if (called_ && lastFraction_ == 1.0 && lastBytes_ == bytesRead) return false;
        return call(1.0, bytesRead);
    }

private:
    bool call(double fraction, std::uint64_t bytesRead) {
        called_ = true;
        lastFraction_ = fraction;
        lastBytes_ = bytesRead;
        if (!block_) return false;
        bool stop = false;
        block_(fraction, bytesRead, stop);
        return stop;
    }

    const ChecksumGenerator::ProgressBlock& block_;
    std::uint64_t expected_;
    bool called_ = false;
    double lastFraction_ = 0.0;
    std::uint64_t lastBytes_ = 0;
};

Error digestError() {
    return makeError(kChecksumErrorUnsupportedAlgorithm, "The digest could not be computed");
}

}  // namespace

struct ChecksumGenerator::State {
    std::vector<ChecksumType> algorithms;
    // The distinct algorithms of the list, each with its digest fetched once.
    std::vector<ChecksumType> distinct;
    std::vector<EVP_MD*> digests;  // parallel to `distinct`; null for xxHash64
    std::vector<std::size_t> hasherOfEntry;  // index into `distinct` per entry of `algorithms`
    std::optional<Error> unusable;

    explicit State(std::vector<ChecksumType> list) : algorithms(std::move(list)) {
        for (ChecksumType algorithm : algorithms) {
            if (!isSupportedAlgorithm(algorithm)) {
                if (!unusable) {
                    unusable = makeError(kChecksumErrorUnsupportedAlgorithm,
                                         "Unsupported checksum algorithm " + std::to_string(algorithm));
                }
                continue;
            }
            auto found = std::find(distinct.begin(), distinct.end(), algorithm);
            if (found != distinct.end()) {
                hasherOfEntry.push_back(static_cast<std::size_t>(found - distinct.begin()));
                continue;
            }
            EVP_MD* md = nullptr;
            if (const char* name = evpName(algorithm)) {
                md = EVP_MD_fetch(nullptr, name, nullptr);
                if (md == nullptr && !unusable) {
                    unusable = makeError(kChecksumErrorUnsupportedAlgorithm,
                                         "The checksum algorithm is not available",
                                         std::string(name) + " is not offered by the crypto library");
                }
            }
            hasherOfEntry.push_back(distinct.size());
            distinct.push_back(algorithm);
            digests.push_back(md);
        }
    }
    ~State() {
        for (EVP_MD* md : digests) EVP_MD_free(md);
    }
    State(const State&) = delete;
    State& operator=(const State&) = delete;

    // Fresh hashers for one pass, in the order of `distinct`.
    foundation::Result<std::vector<std::unique_ptr<Hasher>>> makeHashers() const {
        std::vector<std::unique_ptr<Hasher>> hashers;
        hashers.reserve(distinct.size());
        for (std::size_t i = 0; i < distinct.size(); ++i) {
            if (digests[i] != nullptr) {
                auto hasher = std::make_unique<EvpHasher>(digests[i]);
                if (!hasher->ready()) return digestError();
                hashers.push_back(std::move(hasher));
            } else {
                auto hasher = std::make_unique<Xxh64Hasher>();
                if (!hasher->ready()) return digestError();
                hashers.push_back(std::move(hasher));
            }
        }
        return hashers;
    }

    Status run(BlockSource& source, bool parallel, const ProgressBlock& progressBlock,
               const SupplyBlock& supplyBlock) const {
        auto made = makeHashers();
        if (!made) return made.error();
        std::vector<std::unique_ptr<Hasher>>& hashers = made.value();

        ProgressReporter progress(progressBlock, source.expectedSize());
        std::uint64_t bytesRead = 0;

        if (parallel && !hashers.empty()) {
            std::vector<Hasher*> raw;
            for (auto& hasher : hashers) raw.push_back(hasher.get());
            HashPipeline pipeline(raw);
            for (std::uint64_t sequence = 0;; ++sequence) {
                if (!pipeline.waitForSlot(sequence)) return digestError();
                const std::uint8_t* bytes = nullptr;
                auto count = source.next(sequence % kSlotCount, bytes);
                if (!count) return count.error();
                if (*count == 0) break;
                pipeline.publish(sequence, bytes, *count);
                bytesRead += *count;
                if (progress.report(bytesRead)) return stoppedError();
            }
            if (!pipeline.finish()) return digestError();
        } else {
            for (;;) {
                const std::uint8_t* bytes = nullptr;
                auto count = source.next(0, bytes);
                if (!count) return count.error();
                if (*count == 0) break;
                for (auto& hasher : hashers) {
                    if (!hasher->update(bytes, *count)) return digestError();
                }
                if (auto fault = source.blockFault()) return *fault;
                bytesRead += *count;
                if (progress.report(bytesRead)) return stoppedError();
            }
        }
        if (progress.reportEnd(bytesRead)) return stoppedError();

        // Every digest is finished before the first is handed out, so a late
        // failure still supplies nothing.
        std::vector<std::string> hex(hashers.size());
        for (std::size_t i = 0; i < hashers.size(); ++i) {
            if (!hashers[i]->finish(hex[i])) return digestError();
        }
        if (supplyBlock) {
            for (std::size_t entry = 0; entry < algorithms.size(); ++entry) {
                supplyBlock(hex[hasherOfEntry[entry]], algorithms[entry]);
            }
        }
        return {};
    }
};

ChecksumGenerator::ChecksumGenerator(std::vector<ChecksumType> algorithms)
    : state_(std::make_unique<State>(std::move(algorithms))) {}

ChecksumGenerator::~ChecksumGenerator() = default;
ChecksumGenerator::ChecksumGenerator(ChecksumGenerator&&) noexcept = default;
ChecksumGenerator& ChecksumGenerator::operator=(ChecksumGenerator&&) noexcept = default;

const std::vector<ChecksumType>& ChecksumGenerator::algorithms() const {
    static const std::vector<ChecksumType> none;
    return state_ ? state_->algorithms : none;
}

Status ChecksumGenerator::generateChecksumsForFile(const std::filesystem::path& file,
                                                   const ProgressBlock& progressBlock,
                                                   const SupplyBlock& checksumSupplyBlock) const {
    return checksumFile(file, progressBlock, checksumSupplyBlock, nullptr);
}

Status ChecksumGenerator::generateChecksumsForFile(const std::filesystem::path& file,
                                                   const ProgressBlock& progressBlock,
                                                   const SupplyBlock& checksumSupplyBlock,
                                                   ChecksummedFileStamp& stamp) const {
    return checksumFile(file, progressBlock, checksumSupplyBlock, &stamp);
}

Status ChecksumGenerator::generateChecksumsForDescriptor(int fd, const std::string& name,
                                                         const ProgressBlock& progressBlock,
                                                         const SupplyBlock& checksumSupplyBlock,
                                                         ChecksummedFileStamp& stamp) const {
    if (!state_) return makeError(kChecksumErrorUnsupportedAlgorithm, "The checksum generator was moved from");
    if (state_->unusable) return *state_->unusable;
    return checksumOpenFile(fd, name, true, progressBlock, checksumSupplyBlock, &stamp);
}

Status ChecksumGenerator::checksumFile(const std::filesystem::path& file, const ProgressBlock& progressBlock,
                                       const SupplyBlock& checksumSupplyBlock, ChecksummedFileStamp* stamp) const {
    if (!state_) return makeError(kChecksumErrorUnsupportedAlgorithm, "The checksum generator was moved from");
    if (state_->unusable) return *state_->unusable;
    // O_NONBLOCK keeps a FIFO from blocking the open until a writer comes.
    // The type is then taken from the open descriptor, so what is read is
    // exactly what was judged a regular file. Reads of a regular file do not
    // block on the flag; where a file system says otherwise the read clears it.
    FileDescriptor fd(::open(file.c_str(), O_RDONLY | O_CLOEXEC | O_NOCTTY | O_NONBLOCK));
    if (fd.get() < 0) {
        const int error = errno;
        return makeError(kChecksumErrorRead, "The file could not be opened: " + file.string(), errnoText(error));
    }
    return checksumOpenFile(fd.get(), file.string(), false, progressBlock, checksumSupplyBlock, stamp);
}

Status ChecksumGenerator::checksumOpenFile(int fd, const std::string& name, bool rewind,
                                           const ProgressBlock& progressBlock, const SupplyBlock& checksumSupplyBlock,
                                           ChecksummedFileStamp* stamp) const {
    try {
        auto before = foundation::attributesOfOpenFile(fd);
        if (!before.ok()) {
            return makeError(kChecksumErrorRead, "The file could not be examined: " + name,
                             before.error().failureReason);
        }
        if (before->type != foundation::FileType::regular) {
            return makeError(kChecksumErrorNotARegularFile, "Not a regular file: " + name);
        }
        // A descriptor the caller opened may have been read from already.
        if (rewind && ::lseek(fd, 0, SEEK_SET) < 0) {
            const int error = errno;
            return makeError(kChecksumErrorRead, "The file could not be read: " + name, errnoText(error));
        }
        const std::uint64_t size = before->size;
        // Advice only: a file system that ignores it is read all the same. A
        // file of one read has nothing to read ahead.
        if (size > kReadSize) (void)::posix_fadvise(fd, 0, 0, POSIX_FADV_SEQUENTIAL);

        const std::size_t hasherCount = state_->distinct.size();
        BufferLease buffers;
        Status status;
        if (hasherCount == 1 && size > kReadSize && MappedFileSource::available()) {
            // One digest over a file of several blocks: hashed in place, with
            // no copy (see MappedFileSource).
            MappedFileSource source(fd, size, buffers, name);
            status = state_->run(source, false, progressBlock, checksumSupplyBlock);
        } else {
            // Several digests run on their own threads over each block while
            // the next is read.
            const bool parallel = (hasherCount > 1 && size >= kParallelMinimum) ||
                                  (hasherCount == 1 && size > kReadSize);
            FileSource source(fd, size, buffers, name);
            status = state_->run(source, parallel, progressBlock, checksumSupplyBlock);
        }
        if (status.ok() && stamp != nullptr) {
            // A file that grew, shrank or was written during the pass shows it here.
            const auto after = foundation::attributesOfOpenFile(fd);
            stamp->changedWhileRead = !after.ok() || after->device != before->device ||
                                      after->inode != before->inode || after->size != before->size ||
                                      after->modificationDate != before->modificationDate;
            stamp->before = std::move(before.value());
        }
        return status;
    } catch (const std::bad_alloc&) {
        return makeError(kChecksumErrorRead, "Not enough memory to checksum " + name);
    } catch (const std::system_error& error) {
        return makeError(kChecksumErrorRead, "The checksum pass could not start its threads", error.what());
    }
}

Status ChecksumGenerator::generateChecksumForData(std::span<const std::uint8_t> data,
                                                  const ProgressBlock& progressBlock,
                                                  const SupplyBlock& checksumSupplyBlock) const {
    if (!state_) return makeError(kChecksumErrorUnsupportedAlgorithm, "The checksum generator was moved from");
    if (state_->unusable) return *state_->unusable;
    try {
        // Memory needs no read-ahead, so one hasher runs on the calling thread.
        const bool parallel = state_->distinct.size() > 1 && data.size() >= kParallelMinimum;
        DataSource source(data);
        return state_->run(source, parallel, progressBlock, checksumSupplyBlock);
    } catch (const std::bad_alloc&) {
        return makeError(kChecksumErrorRead, "Not enough memory to checksum the data");
    } catch (const std::system_error& error) {
        return makeError(kChecksumErrorRead, "The checksum pass could not start its threads", error.what());
    }
}

std::optional<std::vector<std::uint8_t>> ChecksumGenerator::dataFromHexString(std::string_view hex) {
    if (hex.size() % 2 != 0) return std::nullopt;
    auto nibble = [](char c) -> int {
        if (c >= '0' && c <= '9') return c - '0';
        if (c >= 'a' && c <= 'f') return c - 'a' + 10;
        if (c >= 'A' && c <= 'F') return c - 'A' + 10;
        return -1;
    };
    std::vector<std::uint8_t> bytes;
    bytes.reserve(hex.size() / 2);
    for (std::size_t i = 0; i < hex.size(); i += 2) {
        const int high = nibble(hex[i]);
        const int low = nibble(hex[i + 1]);
        if (high < 0 || low < 0) return std::nullopt;
        bytes.push_back(static_cast<std::uint8_t>((high << 4) | low));
    }
    return bytes;
}

std::string ChecksumGenerator::hexString(std::span<const std::uint8_t> bytes) {
    static constexpr char kDigits[] = "0123456789abcdef";
    std::string text(bytes.size() * 2, '\0');
    for (std::size_t i = 0; i < bytes.size(); ++i) {
        text[2 * i] = kDigits[bytes[i] >> 4];
        text[2 * i + 1] = kDigits[bytes[i] & 0x0f];
    }
    return text;
}

bool ChecksumGenerator::isSupportedAlgorithm(ChecksumType algorithm) {
    switch (algorithm) {
        case kChecksumTypeMD5:
        case kChecksumTypeXXHash64:
        case kChecksumTypeSHA1:
        case kChecksumTypeSHA256:
        case kChecksumTypeSHA512: return true;
        default: return false;
    }
}

}  // namespace outside::QuillonSecurity
