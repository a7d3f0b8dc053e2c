/*
 * Hashes files on a small pool of threads and builds folder digests from the digests of their
 * children. Workers draw indexes from a shared atomic counter and write to the slot of that index
 * in a presized vector, so results keep the input order without a lock. Folder digests read the
 * checksumLookup of the nodes below, so file digests must be stored in the tree before
 * checksumFolders runs. Tree attributes take two steps: a walk on the calling thread collects the
 * paths, then the workers look them up. Cancelling raises no error; files not reached keep empty
 * results.
 */
#include "compare/ParallelFileChecksummer.hpp"

#include <algorithm>
#include <thread>

#include "outside/foundation/FileSystem.hpp"
#include "outside/foundation/Log.hpp"
#include "trees/TreeWalkers.hpp"
#include "trees/UnicodeNames.hpp"

namespace sumwise {

namespace fs = std::filesystem;
namespace fnd = outside::foundation;
namespace flog = outside::foundation::log;
namespace qs = outside::QuillonSecurity;
using qs::ChecksumGenerator;

namespace {

// A null flag counts as not raised, so a caller that never cancels may pass nullptr.
bool raised(const std::atomic<bool>* flag) { return flag != nullptr && flag->load(std::memory_order_acquire); }

// Device and inode reveal another file put in place under the same path, even with equal size and
// date; size and modification date reveal a change to the same file.
bool sameContentStamp(const fnd::FileAttributes& a, const fnd::FileAttributes& b) {
    return a.device == b.device && a.inode == b.inode && a.size == b.size && a.modificationDate == b.modificationDate;
}

// Must not return before the workers are done: they hold references to the caller's local
// variables.
template <class Worker>
void runWorkers(unsigned threads, const Worker& worker) {
    runOnWorkerThreads(threads, worker, "checksum");
}

// Calls work(index) for every index below count on a few threads.
template <class Work>
void forEachIndex(std::size_t count, const Work& work) {
    // Each fetch_add hands out a different index, so no two threads work on the same item, and a
    // thread with quick items simply draws more of them.
    std::atomic<std::size_t> next{0};
    runWorkers(ParallelFileChecksummer::threadCount(count), [&] {
        for (std::size_t index = next.fetch_add(1); index < count; index = next.fetch_add(1)) work(index);
    });
}

}  // namespace

// Nodes are found by address, not by path, so the trees must stay alive while lookups are made.
// The returned pointer refers into this object and lasts no longer than it does.
const TreeAttributes::Attributes* TreeAttributes::attributesOf(const FileSystemTreeNode& node) const {
    auto it = indexOfNode_.find(&node);
    return it == indexOfNode_.end() ? nullptr : &attributes_[it->second];
}

const std::string* TreeAttributes::pathOf(const FileSystemTreeNode& node) const {
    auto it = indexOfNode_.find(&node);
    return it == indexOfNode_.end() ? nullptr : &paths_[it->second];
}

// hardware_concurrency() may return 0 when the count is unknown, hence the floor of 1. With 16
// cores, 3 files get 3 threads and 100 files get 8; an empty list still gets 1, whose worker ends
// at its first index.
unsigned ParallelFileChecksummer::threadCount(std::size_t files) {
    const unsigned cores = std::max(1u, std::thread::hardware_concurrency());
    return static_cast<unsigned>(std::min<std::size_t>({cores, 8u, std::max<std::size_t>(files, 1)}));
}

std::vector<FileChecksumResult> ParallelFileChecksummer::checksumFiles(const std::vector<fs::path>& files,
                                                                       const std::vector<ChecksumType>& algorithms,
                                                                       const std::atomic<bool>* cancelFlag,
                                                                       const BytesBlock& onBytes,
                                                                       std::span<const std::optional<fnd::FileAttributes>> attributesBefore) {
    std::vector<std::string> texts;
    texts.reserve(files.size());
    for (const fs::path& file : files) texts.push_back(file.native());
    return checksumFiles(texts, algorithms, cancelFlag, onBytes, attributesBefore);
}

std::vector<FileChecksumResult> ParallelFileChecksummer::checksumFiles(const std::vector<std::string>& files,
                                                                       const std::vector<ChecksumType>& algorithms,
                                                                       const std::atomic<bool>* cancelFlag,
                                                                       const BytesBlock& onBytes,
                                                                       std::span<const std::optional<fnd::FileAttributes>> attributesBefore) {
    std::vector<FileChecksumResult> results(files.size());
    // A span of another length, such as the empty default, is ignored as a whole, because its
    // entries could not be matched to files by index.
    const bool knownBefore = attributesBefore.size() == files.size();
    std::atomic<std::size_t> next{0};
    auto worker = [&] {
        // One generator per worker, reused for the files it draws, so that threads share none.
        const ChecksumGenerator generator(algorithms);
        for (;;) {
            const std::size_t index = next.fetch_add(1);
            if (index >= files.size() || raised(cancelFlag)) return;
            const fs::path path(files[index]);
            // bytesRead is a running total for the file, while onBytes wants the increase. Totals
            // of 4096 and then 10240 are passed on as 4096 and 6144; a repeated or lower total
            // passes on nothing.
            std::uint64_t reported = 0;
            // Digests wait here until the pass has succeeded and the file proved unchanged, so a
            // failed pass leaves no partial set in the results.
            std::map<ChecksumType, std::string> supplied;
            qs::ChecksummedFileStamp stamp;
            const auto status = generator.generateChecksumsForFile(
                path,
                [&](double, std::uint64_t bytesRead, bool& stop) {
                    if (onBytes && bytesRead > reported) onBytes(bytesRead - reported);
                    reported = std::max(reported, bytesRead);
                    if (raised(cancelFlag)) stop = true;
                },
                [&](const std::string& text, ChecksumType algorithm) { supplied[algorithm] = text; },
                stamp);
            // A requested stop is no failure and is not logged. Either way only this file goes
            // without a result; the worker then tries the next index, where a raised flag ends it.
            if (!status.ok()) {
                if (status.error().code != qs::kChecksumErrorStopped)
                    flog::warning("Could not checksum {}: {}", path.native(), status.error().message());
                continue;
            }
            // A digest of a file that changed while it was read belongs to no
            // version of the file. The generator looked at the open file
            // before and after its reads; attributes read before the pass (by
            // the sizing) must describe that same version too.
            const bool sameAsKnown = !knownBefore || !attributesBefore[index] ||
                                     sameContentStamp(*attributesBefore[index], stamp.before);
            if (stamp.changedWhileRead || !sameAsKnown) {
                flog::warning("{} changed while its checksum was computed; no checksum is kept", path.native());
                continue;
            }
            // Only the worker that drew this index touches the slot, and the vector is never
            // resized while workers run, so no lock is needed.
            results[index].checksums = std::move(supplied);
            results[index].attributes =
                ChecksummedAttributes{stamp.before.size, stamp.before.creationDate, stamp.before.modificationDate};
        }
    };
    runWorkers(threadCount(files.size()), worker);
    return results;
}

namespace {

// Whether one root path is, or lies inside, another: only then can two nodes
// of the trees have the same path.
bool rootsOverlap(const std::vector<std::string>& roots) {
    // The character after the prefix decides: "/a/b" is inside "/a", but "/ab" is not. An outer
    // path ending in a slash, such as "/", has already matched its separator, so "/x" counts as
    // inside it.
    auto inside = [](const std::string& outer, const std::string& inner) {
        if (inner.compare(0, outer.size(), outer) != 0) return false;
        return inner.size() == outer.size() || (!outer.empty() && outer.back() == '/') || inner[outer.size()] == '/';
    };
    // Both orders of a pair are tried because the test has a direction. The same path given twice
    // counts as overlapping.
    for (std::size_t i = 0; i < roots.size(); ++i) {
        for (std::size_t j = 0; j < roots.size(); ++j) {
            if (i != j && inside(roots[i], roots[j])) return true;
        }
    }
    return false;
}

}  // namespace

TreeAttributes ParallelFileChecksummer::attributesOfTrees(const std::vector<FileSystemTreeNodePtr>& roots) {
    TreeAttributes result;
    std::unordered_map<std::string, std::size_t> indexOfPath;
    std::vector<std::string> rootPaths;
    for (const auto& root : roots) {
        if (root) rootPaths.push_back(root->url().native());
    }
    result.pathsMayRepeat_ = rootsOverlap(rootPaths);
    // Each child's path is its parent's with the name appended, as url() makes
    // it, without climbing the parents again for every node.
    std::vector<std::pair<const FileSystemTreeNode*, std::string>> stack;
    for (const auto& root : roots) {
        if (root) stack.emplace_back(root.get(), root->url().native());
    }
    while (!stack.empty()) {
        // The entry is moved out before pop_back, which destroys it, and before the children are
        // pushed, which may move the stack's storage.
        auto [node, path] = std::move(stack.back());
        stack.pop_back();
        for (const auto& child : node->children()) {
            std::string childPath = path;
            // Avoids a doubled slash below a root such as "/": "usr" becomes "/usr", while "b"
            // under "/a" becomes "/a/b".
            if (childPath.empty() || childPath.back() != '/') childPath += '/';
            childPath += child->pathComponent();
            stack.emplace_back(child.get(), std::move(childPath));
        }
        // Each distinct path is looked at once; where no two nodes can share
        // a path there is nothing to find out.
        if (!result.pathsMayRepeat_) {
            result.indexOfNode_[node] = result.paths_.size();
            result.paths_.push_back(std::move(path));
            continue;
        }
        // The key is a copy because path is moved into paths_ afterwards. With roots "/a" and
        // "/a/b", the two nodes for "/a/b" get the same index and so share one path and one set of
        // attributes.
        auto [it, inserted] = indexOfPath.emplace(path, result.paths_.size());
        if (inserted) result.paths_.push_back(std::move(path));
        result.indexOfNode_[node] = it->second;
    }
    // The slots exist before the threads start, so each thread fills its own. This pass cannot be
    // cancelled, so every slot holds a value when it is unwrapped below, and the order keeps
    // attributes_[i] matched to paths_[i].
    std::vector<std::optional<TreeAttributes::Attributes>> read(result.paths_.size());
    forEachIndex(read.size(), [&](std::size_t index) { read[index].emplace(fnd::attributesOfItem(result.paths_[index], true)); });
    result.attributes_.reserve(read.size());
    for (auto& attributes : read) result.attributes_.push_back(std::move(*attributes));
    return result;
}

void ParallelFileChecksummer::checksumFolders(const std::vector<ChecksumFileSystemTreeNodePtr>& roots,
                                              const std::vector<ChecksumType>& algorithms,
                                              const std::atomic<bool>* cancelFlag) {
    // A whole tree is handled by one thread, which writes to its nodes without a lock.
    forEachIndex(roots.size(), [&](std::size_t index) { checksumFolders(roots[index], algorithms, cancelFlag); });
}

void ParallelFileChecksummer::checksumFolders(const ChecksumFileSystemTreeNodePtr& root,
                                              const std::vector<ChecksumType>& algorithms,
                                              const std::atomic<bool>* cancelFlag) {
    if (!root) return;
    // One generator per algorithm, at the same index as in algorithms: each algorithm hashes
    // different bytes, namely the children's digests of its own kind.
    std::vector<ChecksumGenerator> generators;
    for (ChecksumType algorithm : algorithms) generators.emplace_back(std::vector<ChecksumType>{algorithm});

    // Folders in post-order without recursion, so a deep tree cannot exhaust the stack.
    std::vector<FileSystemTreeNodePtr> order;
    std::vector<FileSystemTreeNodePtr> stack{root};
    while (!stack.empty()) {
        FileSystemTreeNodePtr node = std::move(stack.back());
        stack.pop_back();
        if (!walksAsDirectory(*node)) continue;
        order.push_back(node);
        for (const auto& child : node->children()) stack.push_back(child);
    }
    // The walk lists a folder before its subfolders, so going backwards meets children first. For
    // A holding B and C the order is A, C, B, and the digests are made for B, C, A.
    for (auto it = order.rbegin(); it != order.rend(); ++it) {
        if (raised(cancelFlag)) return;
        auto* folder = dynamic_cast<ChecksumFileSystemTreeNode*>(it->get());
        // An unlisted folder is skipped because its children are not fully known, and a digest of
        // a partial list would look like a real one.
        if (!folder || folder->walkState() == WalkState::unlisted) continue;
        struct Entry {
            // The normalised name, computed once per child, makes the order independent of whether
            // an accented letter is stored as one code point or two.
            std::string key;
            const FileSystemTreeNode* child;
        };
        std::vector<Entry> entries;
        for (const auto& child : folder->children()) entries.push_back({nfcName(child->pathComponent()), child.get()});
        std::sort(entries.begin(), entries.end(), [](const Entry& a, const Entry& b) {
            if (a.key != b.key) return a.key < b.key;
            // Two names can normalise to the same key; the raw names then decide, so the result
            // does not depend on listing order.
            return a.child->pathComponent() < b.child->pathComponent();
        });
        for (std::size_t index = 0; index < algorithms.size(); ++index) {
            std::vector<std::uint8_t> bytes;
            bool complete = true;
            for (const auto& entry : entries) {
                const auto* child = dynamic_cast<const ChecksumFileSystemTreeNode*>(entry.child);
                std::optional<std::vector<std::uint8_t>> digest;
                if (child) {
                    auto found = child->checksumLookup.find(algorithms[index]);
                    if (found != child->checksumLookup.end())
                        digest = ChecksumGenerator::dataFromHexString(found->second);
                }
                // One missing digest rules out this algorithm for the folder, but the others are
                // still tried.
                if (!digest) {
                    complete = false;
                    break;
                }
                // Only raw digests are joined, without names: two children with SHA-256 digests
                // give 64 bytes. A name counts only through its place in the sort order.
                bytes.insert(bytes.end(), digest->begin(), digest->end());
            }
            // An empty folder that was listed is complete and gets the digest of zero bytes.
            if (!complete) continue;
            (void)generators[index].generateChecksumForData(
                bytes, [](double, std::uint64_t, bool&) {},
                [&](const std::string& text, ChecksumType algorithm) { folder->checksumLookup[algorithm] = text; });
        }
    }
}

}  // namespace sumwise
