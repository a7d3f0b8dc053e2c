/*
 * Walks folder trees on several threads and collects the entries that a compiled predicate
 * accepts. walk() checks each root first: a folder goes onto a shared queue, while a single item
 * is evaluated on the spot. Workers then take folders from the queue, keep the subfolders they
 * find on private stacks, and give some back when another worker is idle. Each folder is opened
 * without following links, checked against the folders already visited and the mount table, then
 * listed. An entry's status is read only on demand where the listing gives its kind. Every worker
 * sorts its own hits, and run() merges them.
 */
#include "Walker.hpp"

#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <sys/statfs.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <condition_variable>
#include <fstream>
#include <mutex>
#include <set>
#include <sstream>
#include <thread>
#include <unordered_set>

namespace outside::metadata::detail {

namespace {

// Magic numbers (statfs f_type) of file systems that hold no user files.
bool isPseudoMagic(long type) {
    // f_type is a signed type on some platforms, so a value such as 0xf97cff8c may arrive
    // sign-extended; keeping the low 32 bits makes it equal its label again.
    switch (static_cast<unsigned long>(type) & 0xffffffffUL) {
        case 0x9fa0UL:      // proc
        case 0x62656572UL:  // sysfs
        case 0x64626720UL:  // debugfs
        case 0x74726163UL:  // tracefs
        case 0x27e0ebUL:    // cgroup
        case 0x63677270UL:  // cgroup2
        case 0x73636673UL:  // securityfs
        case 0x1cd1UL:      // devpts
        case 0x6165676cUL:  // pstore
        case 0xcafe4a11UL:  // bpf
        case 0x62656570UL:  // configfs
        case 0x19800202UL:  // mqueue
        case 0x42494e4dUL:  // binfmt_misc
        case 0xde5e81e4UL:  // efivarfs
        case 0x6e736673UL:  // nsfs
        case 0x65735543UL:  // fusectl
        case 0xf97cff8cUL:  // selinuxfs
            return true;
        default: return false;
    }
}

// Turns the octal escapes of mountinfo back into bytes. The text "\040" gives 0 * 64 + 4 * 8 + 0 =
// 32, a space. A backslash with fewer than three characters after it is copied as it stands.
std::string unescapeMountPath(const std::string& s) {
    std::string out;
    for (std::size_t i = 0; i < s.size(); ++i) {
        if (s[i] == '\\' && i + 3 < s.size() + 0 && s[i + 1] >= '0' && s[i + 1] <= '7') {
            out.push_back(static_cast<char>((s[i + 1] - '0') * 64 + (s[i + 2] - '0') * 8 + (s[i + 3] - '0')));
            // Together with the loop's own ++i this steps over all four characters of the escape.
            i += 3;
        } else {
            out.push_back(s[i]);
        }
    }
    return out;
}

// Sole owner of one open descriptor. Copying is deleted because two copies would close the same
// number twice, and by then it might belong to another file. Folders share it through shared_ptr,
// so it stays open until the last subfolder waiting to be opened relative to it lets go.
struct DirHandle {
    int fd;
    explicit DirHandle(int f) : fd(f) {}
    ~DirHandle() { ::close(fd); }
    DirHandle(const DirHandle&) = delete;
    DirHandle& operator=(const DirHandle&) = delete;
};

struct Work {
    std::shared_ptr<DirHandle> parent;  // open folder the entry was listed in; null for roots
    std::string path;
    // Length of the last component of path, so that the name can be read from its tail without a
    // second string: for "/a/bc" it is 2, and the name starts at offset 3. Stays 0 for roots,
    // which are opened by full path.
    std::uint32_t nameLength = 0;
    dev_t parentDevice = 0;
    bool rootOfWalk = true;
    std::uint32_t scope = 0;
    bool excludeNetwork = false;
};

struct StatusContext {
    int folderFd = -1;
    // Points into the directory buffer of folder(), so it holds only until the next getdents64
    // call refills that buffer.
    const char* name = nullptr;
    unsigned mask = 0;
    std::uint64_t* reads = nullptr;
};

void fillFromStatx(ItemAttributes& item, const struct statx& sx) {
    item.statusAvailable = true;
    item.size = sx.stx_size;
    item.modificationSeconds = sx.stx_mtime.tv_sec;
    // The kernel sets this bit only if the file system supplied a birth time. Without it,
    // birthSeconds carries no meaning.
    item.hasBirthTime = (sx.stx_mask & STATX_BTIME) != 0;
    item.birthSeconds = sx.stx_btime.tv_sec;
    item.mode = sx.stx_mode;
}

// The callback that folder() attaches to an item so that its status is read only if the predicate
// asks for it. The read is counted even if it fails, for instance because the entry was removed
// after being listed.
void loadStatus(ItemAttributes& item, void* context) {
    auto* c = static_cast<StatusContext*>(context);
    struct statx sx {};
    ++*c->reads;
    // DONT_SYNC accepts cached attributes, which can spare a round trip to the server on network
    // mounts. NOFOLLOW describes a link itself, not its target.
    if (::statx(c->folderFd, c->name, AT_SYMLINK_NOFOLLOW | AT_STATX_DONT_SYNC, c->mask, &sx) != 0) {
        item.statusAvailable = false;
        return;
    }
    fillFromStatx(item, sx);
}

ItemKind kindOfMode(unsigned mode) {
    if (S_ISREG(mode)) return ItemKind::regularFile;
    if (S_ISDIR(mode)) return ItemKind::directory;
    if (S_ISLNK(mode)) return ItemKind::symlink;
    return ItemKind::other;
}

// Remembers folders by device and inode, so that one reached by two routes is walked once. The set
// is split into shards with a lock each, which lets threads inserting different folders mostly
// avoid waiting for one another.
class VisitedFolders {
public:
    // True when the folder was not seen before.
    bool insert(dev_t device, ino_t inode) {
        // Equal pairs give the same hash and so the same shard, which makes check and insert one
        // step under a single lock. Different folders that collide here only share a lock, since
        // the set compares the full pair.
        const std::size_t h = std::hash<std::uint64_t>{}(static_cast<std::uint64_t>(inode) * 31u + device);
        auto& shard = shards_[h % kShards];
        std::lock_guard lock(shard.mutex);
        return shard.seen.emplace(static_cast<std::uint64_t>(device), static_cast<std::uint64_t>(inode)).second;
    }

private:
    static constexpr std::size_t kShards = 32;
    struct PairHash {
        std::size_t operator()(const std::pair<std::uint64_t, std::uint64_t>& p) const {
            return std::hash<std::uint64_t>{}(p.second * 1000003u ^ p.first);
        }
    };
    struct Shard {
        std::mutex mutex;
        std::unordered_set<std::pair<std::uint64_t, std::uint64_t>, PairHash> seen;
    };
    Shard shards_[kShards];
};

class Walk {
public:
    // Keeps references only, so the predicate, mount table, stop flag and counters must outlive
    // the walk. The predicate's needs become one statx mask, used for every entry status that
    // folder() or loadStatus reads.
    Walk(const CompiledPredicate& predicate, const MountTable& mounts, const std::atomic<bool>& stop,
         WalkCounters& counters)
        : predicate_(predicate), mounts_(mounts), stop_(stop), counters_(counters) {
        const auto needs = predicate.statusNeeds();
        // The type is always requested, because kindOfMode needs it when the directory listing
        // does not give the kind.
        mask_ = STATX_TYPE;
        if (needs & static_cast<std::uint32_t>(StatusNeeds::size)) mask_ |= STATX_SIZE;
        if (needs & static_cast<std::uint32_t>(StatusNeeds::modification)) mask_ |= STATX_MTIME;
        if (needs & static_cast<std::uint32_t>(StatusNeeds::birth)) mask_ |= STATX_BTIME;
        if (needs & static_cast<std::uint32_t>(StatusNeeds::mode)) mask_ |= STATX_MODE;
    }

    // Must run before run() starts the threads, as it appends to queue_ without taking the lock. A
    // root folder is only a starting point and is not tested against the predicate itself. A root
    // that cannot be read is counted and dropped.
    void addRoot(const WalkRoot& root, std::vector<WalkHit>& hits) {
        struct statx sx {};
        if (::statx(AT_FDCWD, root.path.c_str(), AT_SYMLINK_NOFOLLOW, STATX_BASIC_STATS | STATX_BTIME, &sx) != 0) {
            counters_.unreadableFolders.fetch_add(1, std::memory_order_relaxed);
            return;
        }
        if (S_ISDIR(sx.stx_mode)) {
            Work w;
            w.path = root.path;
            w.scope = root.scope;
            w.excludeNetwork = root.excludeNetwork;
            queue_.push_back(std::move(w));
            return;
        }
        // A scope that is a single item: the item itself is the only candidate.
        const auto slash = root.path.rfind('/');
        ItemAttributes item;
        // For "/data/a.mov" the slash is at 5, giving folder "/data" and name "a.mov". For
        // "/a.mov" it is at 0, where the substring would be empty, so the folder is set to "/".
        // The path must contain a slash.
        item.folder = slash == 0 ? std::string_view("/") : std::string_view(root.path).substr(0, slash);
        item.name = std::string_view(root.path).substr(slash + 1);
        item.kind = kindOfMode(sx.stx_mode);
        // The full status was read above and this item has no loader, so it is marked as loaded.
        item.statusLoaded = true;
        fillFromStatx(item, sx);
        if (predicate_.evaluate(item)) hits.push_back({root.scope, root.path});
    }

    // Needs at least one thread, which walk() ensures. The caller acts as worker 0, so only
    // threads - 1 are started. The extra last part holds the hits from single-item roots; it is
    // sorted here because std::merge requires both inputs in order.
    void run(unsigned threads, std::vector<WalkHit>& hits) {
        std::vector<std::vector<WalkHit>> parts(threads + 1);
        parts[threads] = std::move(hits);
        std::sort(parts[threads].begin(), parts[threads].end(), hitBefore);
        std::vector<std::thread> pool;
        // Each worker writes to its own part, and parts is not resized until all have joined, so
        // collecting hits needs no lock.
        for (unsigned i = 1; i < threads; ++i) pool.emplace_back([this, &parts, i] { worker(parts[i]); });
        worker(parts[0]);
        for (auto& t : pool) t.join();
        // Each part is sorted by its own thread; merge them pairwise.
        while (parts.size() > 1) {
            std::vector<std::vector<WalkHit>> merged;
            for (std::size_t i = 0; i + 1 < parts.size(); i += 2) {
                std::vector<WalkHit> both;
                both.reserve(parts[i].size() + parts[i + 1].size());
                std::merge(std::make_move_iterator(parts[i].begin()), std::make_move_iterator(parts[i].end()),
                           std::make_move_iterator(parts[i + 1].begin()), std::make_move_iterator(parts[i + 1].end()),
                           std::back_inserter(both), hitBefore);
                merged.push_back(std::move(both));
            }
            // An odd part has no partner and moves on to the next round. With 4 threads there are
            // 5 parts, which shrink to 3, then 2, then 1.
            if (parts.size() % 2) merged.push_back(std::move(parts.back()));
            parts = std::move(merged);
        }
        hits = std::move(parts.front());
    }

    // The one order used for sorting and merging; they must agree or the merge would give a wrong
    // order. Scope decides first, so "/z" in scope 0 precedes "/a" in scope 1.
    static bool hitBefore(const WalkHit& a, const WalkHit& b) {
        return a.scope != b.scope ? a.scope < b.scope : a.path < b.path;
    }

private:
    // Works depth first from its own stack and goes to the shared queue only when that is empty.
    // busy_ counts the workers that hold work. The walk is over when the queue is empty and busy_
    // is 0, since only a busy worker can add folders.
    void worker(std::vector<WalkHit>& hits) {
        std::vector<Work> stack;
        std::vector<char> buffer(64 * 1024);
        ItemAttributes item;
        std::uint64_t entries = 0;
        std::uint64_t statusReads = 0;
        for (;;) {
            Work w;
            if (!stack.empty()) {
                w = std::move(stack.back());
                stack.pop_back();
            } else {
                std::unique_lock lock(mutex_);
                ++idle_;
                cv_.wait(lock, [&] { return !queue_.empty() || busy_ == 0; });
                --idle_;
                if (queue_.empty()) break;
                w = std::move(queue_.back());
                queue_.pop_back();
                // Raised under the same lock that took the folder. Otherwise another worker could
                // see an empty queue with busy_ at 0 and leave while this folder may still yield
                // more.
                ++busy_;
            }
            if (!stop_.load(std::memory_order_relaxed)) folder(w, stack, hits, buffer, item, entries, statusReads);
            // After a stop, queued folders are still taken out but not opened, so busy_ falls to 0
            // and every worker leaves the normal way. Hits found so far are kept.
            if (stop_.load(std::memory_order_relaxed)) stack.clear();
            // idle_ is read without the lock as a hint; an outdated value merely causes a needless
            // or a delayed hand-over.
            if (stack.size() > 1 && idle_.load(std::memory_order_relaxed) > 0) {
                // Hand the oldest (largest) pending folders to idle threads.
                std::lock_guard lock(mutex_);
                // Rounds down, so at least one folder stays: of 5 pending, 2 are given and 3 kept.
                // The worker therefore remains busy across the hand-over.
                const std::size_t give = stack.size() / 2;
                for (std::size_t i = 0; i < give; ++i) queue_.push_back(std::move(stack[i]));
                stack.erase(stack.begin(), stack.begin() + static_cast<std::ptrdiff_t>(give));
                cv_.notify_all();
            }
            if (stack.empty()) {
                std::lock_guard lock(mutex_);
                --busy_;
                // Wakes the waiting workers so they can see that no more work will come. Without
                // this they would sleep forever and run() would hang in join().
                if (busy_ == 0) cv_.notify_all();
            }
        }
        std::sort(hits.begin(), hits.end(), hitBefore);
        // Tallied locally and added once, so that threads do not contend for the shared counters
        // on every entry.
        counters_.entriesSeen.fetch_add(entries, std::memory_order_relaxed);
        counters_.statusReads.fetch_add(statusReads, std::memory_order_relaxed);
    }

    // Lists one folder: matching entries go to hits, subfolders onto the stack. It does not
    // recurse, which is why one buffer and one item per worker are enough.
    void folder(Work& w, std::vector<Work>& stack, std::vector<WalkHit>& hits, std::vector<char>& buffer,
                ItemAttributes& item, std::uint64_t& entries, std::uint64_t& statusReads) {
        constexpr int flags = O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC;
        int fd = -1;
        if (w.parent) {
            // Opening by name relative to the parent resolves a single component instead of the
            // whole path.
            fd = ::openat(w.parent->fd, w.path.c_str() + (w.path.size() - w.nameLength), flags);
            if (fd < 0 && (errno == EMFILE || errno == ENFILE)) {
                // Out of descriptors: let go of the parent first, which closes it if no other
                // folder waits on it, then try once more by full path.
                w.parent.reset();
                fd = ::openat(AT_FDCWD, w.path.c_str(), flags);
            }
        } else {
            fd = ::openat(AT_FDCWD, w.path.c_str(), flags);
        }
        // Released before the listing, so the parent's descriptor closes once its last subfolder
        // has been opened.
        w.parent.reset();
        if (fd < 0) {
            // A folder that vanished or was swapped for a link or file since it was listed is no error.
            if (errno != ENOENT && errno != ENOTDIR && errno != ELOOP)
                counters_.unreadableFolders.fetch_add(1, std::memory_order_relaxed);
            return;
        }
        auto handle = std::make_shared<DirHandle>(fd);
        struct stat st {};
        if (::fstat(fd, &st) != 0) {
            counters_.unreadableFolders.fetch_add(1, std::memory_order_relaxed);
            return;
        }
        // Overlapping roots and bind mounts can lead to the same folder again. Whichever route
        // arrives first claims it, and its hits carry that route's scope.
        if (!visited_.insert(st.st_dev, st.st_ino)) return;
        // Entering another file system: the device changes, or the mount table
        // names this folder as a mount point (a mount whose device number
        // happens to match its parent's is still a mount).
        if (w.rootOfWalk || st.st_dev != w.parentDevice || mounts_.typeByMountPoint.count(w.path) != 0) {
            struct statfs sf {};
            // If fstatfs fails, skip stays false and the type name from the mount table decides
            // instead.
            bool skip = ::fstatfs(fd, &sf) == 0 && isPseudoMagic(static_cast<long>(sf.f_type));
            if (auto it = mounts_.typeByMountPoint.find(w.path); !skip && it != mounts_.typeByMountPoint.end()) {
                skip = MountTable::isPseudoType(it->second) ||
                       (w.excludeNetwork && MountTable::isNetworkType(it->second));
            }
            if (skip) {
                counters_.skippedFileSystems.fetch_add(1, std::memory_order_relaxed);
                return;
            }
        }
        counters_.foldersRead.fetch_add(1, std::memory_order_relaxed);

        StatusContext status;
        status.folderFd = fd;
        status.mask = mask_;
        status.reads = &statusReads;
        const bool atRoot = w.path == "/";
        for (;;) {
            const long n = ::getdents64(fd, buffer.data(), buffer.size());
            if (n == 0) break;
            if (n < 0) {
                // Entries handled before the error keep their hits, and the folder counts as both
                // read and unreadable.
                counters_.unreadableFolders.fetch_add(1, std::memory_order_relaxed);
                break;
            }
            for (long offset = 0; offset < n;) {
                const auto* d = reinterpret_cast<const struct dirent64*>(buffer.data() + offset);
                // Advanced before any continue below, so a skipped entry cannot stall the loop.
                offset += d->d_reclen;
                const char* name = d->d_name;
                if (name[0] == '.') continue;  // hidden, and "." and ".."
                ++entries;
                item.reset();
                item.name = name;
                item.folder = w.path;
                status.name = name;
                item.load = &loadStatus;
                item.loadContext = &status;
                switch (d->d_type) {
                    case DT_REG: item.kind = ItemKind::regularFile; break;
                    case DT_DIR: item.kind = ItemKind::directory; break;
                    case DT_LNK: item.kind = ItemKind::symlink; break;
                    case DT_UNKNOWN: {
                        // Some file systems do not say; ask, with the fields the predicate needs anyway.
                        struct statx sx {};
                        ++statusReads;
                        if (::statx(fd, name, AT_SYMLINK_NOFOLLOW | AT_STATX_DONT_SYNC, mask_ | STATX_TYPE, &sx) != 0)
                            continue;
                        item.kind = kindOfMode(sx.stx_mode);
                        item.statusLoaded = true;
                        fillFromStatx(item, sx);
                        break;
                    }
                    default: item.kind = ItemKind::other; break;
                }
                const bool hit = predicate_.evaluate(item);
                // A folder that does not match must still be descended into. Anything else is
                // dropped here, before a path string is built for it.
                if (!hit && item.kind != ItemKind::directory) continue;
                std::string child;
                const std::size_t nameLength = std::char_traits<char>::length(name);
                child.reserve(w.path.size() + 1 + nameLength);
                child.append(w.path);
                if (!atRoot) child.push_back('/');
                child.append(name, nameLength);
                if (item.kind == ItemKind::directory) {
                    Work next;
                    next.parent = handle;
                    // Copied, not moved, because a matching folder still needs child for its own
                    // hit below.
                    next.path = child;
                    next.nameLength = static_cast<std::uint32_t>(nameLength);
                    next.parentDevice = st.st_dev;
                    next.rootOfWalk = false;
                    next.scope = w.scope;
                    next.excludeNetwork = w.excludeNetwork;
                    stack.push_back(std::move(next));
                }
                if (hit) hits.push_back({w.scope, std::move(child)});
            }
        }
    }

    const CompiledPredicate& predicate_;
    const MountTable& mounts_;
    const std::atomic<bool>& stop_;
    WalkCounters& counters_;
    unsigned mask_ = 0;
    VisitedFolders visited_;

    std::mutex mutex_;
    std::condition_variable cv_;
    // Guarded by mutex_ once the threads run, as is busy_. idle_ changes under the lock too, but
    // is atomic so that it can be read without it.
    std::vector<Work> queue_;
    int busy_ = 0;
    std::atomic<int> idle_{0};
};

}  // namespace

// Splits each line at white space, which works because the kernel escapes blanks inside paths;
// unescaping must therefore come after the split. In "24 1 8:1 / /data rw shared:1 - ext4
// /dev/sda1 rw", field 4 is "/data" and the dash is field 7, so the type is field 8, "ext4".
MountTable MountTable::parse(const std::string& mountinfo) {
    MountTable table;
    std::istringstream in(mountinfo);
    for (std::string line; std::getline(in, line);) {
        std::istringstream fields(line);
        std::vector<std::string> parts;
        for (std::string f; fields >> f;) parts.push_back(f);
        std::size_t dash = 0;
        while (dash < parts.size() && parts[dash] != "-") ++dash;
        // The number of optional fields before the dash varies, so the type is found from the
        // dash. Lines without a dash or a type after it are ignored.
        if (parts.size() < 5 || dash + 1 >= parts.size()) continue;
        // When a mount point is listed twice, the later line replaces the earlier one.
        table.typeByMountPoint[unescapeMountPath(parts[4])] = parts[dash + 1];
    }
    return table;
}

// If the file cannot be opened the text stays empty and so does the table; the walk then goes by
// device numbers and statfs alone.
MountTable MountTable::readCurrent() {
    std::ifstream in("/proc/self/mountinfo");
    std::stringstream text;
    text << in.rdbuf();
    return parse(text.str());
}

// Complements isPseudoMagic: devtmpfs, hugetlbfs, autofs and rpc_pipefs are recognised by name
// only.
bool MountTable::isPseudoType(const std::string& type) {
    static const std::set<std::string> pseudo = {
        "proc", "sysfs", "devtmpfs", "devpts", "cgroup", "cgroup2", "debugfs", "tracefs", "securityfs",
        "pstore", "bpf", "configfs", "fusectl", "mqueue", "hugetlbfs", "binfmt_misc", "autofs", "efivarfs",
        "rpc_pipefs", "nsfs", "selinuxfs"};
    return pseudo.count(type) != 0;
}

// Compares whole type names, so a FUSE file system needs its "fuse." form listed as well. A type
// not listed counts as local.
bool MountTable::isNetworkType(const std::string& type) {
    static const std::set<std::string> network = {"nfs", "nfs4", "cifs", "smb3", "smbfs", "fuse.sshfs", "sshfs",
                                                  "afs", "ceph", "glusterfs", "fuse.glusterfs", "davfs",
                                                  "fuse.davfs2", "9p"};
    return network.count(type) != 0;
}

std::vector<std::string> MountTable::networkMountPoints() const {
    std::vector<std::string> out;
    for (const auto& [path, type] : typeByMountPoint)
        if (isNetworkType(type)) out.push_back(path);
    // The map has no fixed order; sorting makes the result repeatable.
    std::sort(out.begin(), out.end());
    return out;
}

std::vector<WalkHit> walk(const std::vector<WalkRoot>& roots, const CompiledPredicate& predicate,
                          const MountTable& mounts, unsigned threads, const std::atomic<bool>& stop,
                          WalkCounters& counters) {
    std::vector<WalkHit> hits;
    Walk w(predicate, mounts, stop, counters);
    for (const auto& r : roots) w.addRoot(r, hits);
    // A thread count of 0 becomes 1, because run() always uses the calling thread as a worker.
    w.run(std::max(1u, threads), hits);
    return hits;
}

}  // namespace outside::metadata::detail
