#include "trees/TreeSizing.hpp"

#include <algorithm>
#include <atomic>
#include <optional>
#include <string>
#include <system_error>
#include <thread>
#include <utility>
#include <vector>

#include "outside/foundation/Log.hpp"

namespace sumwise {

namespace fnd = outside::foundation;
namespace flog = outside::foundation::log;

namespace {

constexpr std::size_t kNoParent = static_cast<std::size_t>(-1);

// One node of the tree being sized, in tree order (a folder before its
// entries, entries in children order).
struct SizedEntry {
    FileSystemTreeNode* node = nullptr;
    std::size_t parent = kNoParent;
    std::size_t subtreeEnd = 0;      // one past the node's last descendant
    std::optional<bool> directory;   // unknown until looked at
    std::optional<std::uint64_t> size;  // a non-folder's size, when known
    std::string error;               // why that size could not be read
    std::uint64_t total = 0;
    bool reached = false;            // inside no subtree that turned out to be a file
};

// A node that needs the disk, and where.
struct PendingLook {
    std::size_t entry;
    std::string path;
    std::optional<KnownItemAttributes::Attributes> attributes;
};

// Fills type and size from attributes read now or earlier; a cached size
// still wins over the one read.
void takeAttributes(SizedEntry& entry, const KnownItemAttributes::Attributes& attributes) {
    if (!entry.directory) entry.directory = attributes.ok() && attributes->type == fnd::FileType::directory;
    if (*entry.directory || entry.size) return;
    if (attributes.ok()) {
        entry.size = attributes->size;
    } else {
        entry.error = attributes.error().description;
    }
}

std::string childPath(const std::string& parent, const std::string& name) {
    // The same path FileSystemTreeNode::url() makes, without climbing the
    // parents again for every node.
    std::string path = parent;
    if (path.empty() || path.back() != '/') path += '/';
    path += name;
    return path;
}

// Step 1: the entries in tree order and the looks they need.
void gatherEntries(FileSystemTreeNode& root, const KnownItemAttributes* known, std::vector<SizedEntry>& entries,
                   std::vector<PendingLook>& looks) {
    struct Pending {
        FileSystemTreeNode* node;
        std::size_t parent;
        std::string path;
    };
    std::vector<Pending> stack;
    stack.push_back({&root, kNoParent, root.url().native()});
    while (!stack.empty()) {
        Pending pending = std::move(stack.back());
        stack.pop_back();
        const std::size_t index = entries.size();
        SizedEntry entry;
        entry.node = pending.node;
        entry.parent = pending.parent;
        entry.directory = pending.node->cachedIsDirectory();
        entry.size = pending.node->cachedFileSize();
        const bool settled = entry.directory && (*entry.directory || entry.size);
        bool needsLook = false;
        if (!settled) {
            const KnownItemAttributes::Attributes* read = known != nullptr ? known->attributesOf(*pending.node) : nullptr;
            if (read != nullptr) {
                takeAttributes(entry, *read);
            } else {
                needsLook = true;
            }
        }
        // A node known to be a file has nothing below it to size. Any other
        // node's entries are gathered; whether they count is decided once its
        // type is known.
        const bool mayHaveEntries = !entry.directory || *entry.directory;
        entries.push_back(std::move(entry));
        if (mayHaveEntries) {
            const auto& children = pending.node->children();
            for (auto it = children.rbegin(); it != children.rend(); ++it) {
                stack.push_back({it->get(), index, childPath(pending.path, (*it)->pathComponent())});
            }
        }
        // The path goes to the look once the entries' paths are made from it.
        if (needsLook) looks.push_back({index, std::move(pending.path), std::nullopt});
    }
    for (std::size_t index = 0; index < entries.size(); ++index) entries[index].subtreeEnd = index + 1;
    for (std::size_t index = entries.size(); index-- > 1;) {
        SizedEntry& parent = entries[entries[index].parent];
        parent.subtreeEnd = std::max(parent.subtreeEnd, entries[index].subtreeEnd);
    }
}

unsigned lookThreadCount(std::size_t looks) {
    // One look after another is most of the time a tree of many small files
    // takes; a few threads keep the disk busy without crowding the machine.
    constexpr std::size_t kLooksPerThread = 1024;
    constexpr std::size_t kMaximumThreads = 8;
    const std::size_t cores = std::max(1u, std::thread::hardware_concurrency());
    return static_cast<unsigned>(std::max<std::size_t>(1, std::min({looks / kLooksPerThread, cores, kMaximumThreads})));
}

// Step 2. Each worker writes only the slots it took from the shared counter.
void performLooks(std::vector<PendingLook>& looks) {
    std::atomic<std::size_t> next{0};
    auto work = [&looks, &next] {
        for (std::size_t i = next.fetch_add(1, std::memory_order_relaxed); i < looks.size();
             i = next.fetch_add(1, std::memory_order_relaxed)) {
            looks[i].attributes.emplace(fnd::attributesOfItem(looks[i].path, true));
        }
    };
    runOnWorkerThreads(lookThreadCount(looks.size()), work, "sizing");
}

}  // namespace

void runOnWorkerThreads(unsigned threads, const std::function<void()>& worker, std::string_view purpose) {
    std::vector<std::thread> pool;
    if (threads > 1) {
        pool.reserve(threads - 1);
        try {
            for (unsigned i = 1; i < threads; ++i) pool.emplace_back(worker);
        } catch (const std::system_error&) {
            flog::warning("Could not start every {} thread; the work goes on with {}", purpose, pool.size() + 1);
        }
    }
    worker();
    for (std::thread& thread : pool) thread.join();
}

std::uint64_t sizeFileSystemTree(FileSystemTreeNode& root, TreeSizeCaching caching, const KnownItemAttributes* known) {
    std::vector<SizedEntry> entries;
    std::vector<PendingLook> looks;
    gatherEntries(root, known, entries, looks);
    performLooks(looks);
    for (const PendingLook& look : looks) takeAttributes(entries[look.entry], *look.attributes);
    looks.clear();

    // Step 3, down: the files in tree order, as a recursive pass would meet
    // them (so the log lines come in that order too).
    for (std::size_t index = 0; index < entries.size();) {
        SizedEntry& entry = entries[index];
        entry.reached = true;
        if (*entry.directory) {
            ++index;
            continue;
        }
        if (!entry.size) {
            flog::error("File size retrieval error: {}", entry.error);
        } else {
            entry.total = *entry.size;
            const bool keep = caching == TreeSizeCaching::fileAndFolderTotals ||
                              (caching == TreeSizeCaching::folderSizes && index == 0);
            if (keep) entry.node->setCachedFileSize(entry.size);
        }
        // What was listed below an entry that is a file now is not counted.
        index = entry.subtreeEnd;
    }

    // Step 3, up: every total into its folder, deepest first.
    for (std::size_t index = entries.size(); index-- > 1;) {
        SizedEntry& entry = entries[index];
        if (!entry.reached) continue;
        entries[entry.parent].total += entry.total;
        if (caching == TreeSizeCaching::fileAndFolderTotals && entry.total != 0) {
            entry.node->setCachedFileSize(entry.total);
        }
    }
    if (caching == TreeSizeCaching::folderSizes) {
        for (SizedEntry& entry : entries) {
            if (entry.reached && *entry.directory) entry.node->setCachedFileSize(entry.total);
        }
    }
    return entries.front().total;
}

}  // namespace sumwise
