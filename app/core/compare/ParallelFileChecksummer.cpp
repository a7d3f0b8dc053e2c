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

bool raised(const std::atomic<bool>* flag) { return flag != nullptr && flag->load(std::memory_order_acquire); }

bool sameContentStamp(const fnd::FileAttributes& a, const fnd::FileAttributes& b) {
    return a.device == b.device && a.inode == b.inode && a.size == b.size && a.modificationDate == b.modificationDate;
}

}  // namespace

unsigned ParallelFileChecksummer::threadCount(std::size_t files) {
    const unsigned cores = std::max(1u, std::thread::hardware_concurrency());
    return static_cast<unsigned>(std::min<std::size_t>({cores, 8u, std::max<std::size_t>(files, 1)}));
}

std::vector<FileChecksumResult> ParallelFileChecksummer::checksumFiles(const std::vector<fs::path>& files,
                                                                       const std::vector<ChecksumType>& algorithms,
                                                                       const std::atomic<bool>* cancelFlag,
                                                                       const BytesBlock& onBytes) {
    std::vector<FileChecksumResult> results(files.size());
    std::atomic<std::size_t> next{0};
    auto worker = [&] {
        const ChecksumGenerator generator(algorithms);
        for (;;) {
            const std::size_t index = next.fetch_add(1);
            if (index >= files.size() || raised(cancelFlag)) return;
            const fs::path& path = files[index];
            const auto before = fnd::attributesOfItem(path, true);
            std::uint64_t reported = 0;
            std::map<ChecksumType, std::string> supplied;
            const auto status = generator.generateChecksumsForFile(
                path,
                [&](double, std::uint64_t bytesRead, bool& stop) {
                    if (onBytes && bytesRead > reported) onBytes(bytesRead - reported);
                    reported = std::max(reported, bytesRead);
                    if (raised(cancelFlag)) stop = true;
                },
                [&](const std::string& text, ChecksumType algorithm) { supplied[algorithm] = text; });
            if (!status.ok()) {
                if (status.error().code != qs::kChecksumErrorStopped)
                    flog::warning("Could not checksum {}: {}", path.native(), status.error().message());
                continue;
            }
            // A digest of a file that changed while it was read belongs to no
            // version of the file.
            const auto after = fnd::attributesOfItem(path, true);
            if (!before.ok() || !after.ok() || !sameContentStamp(*before, *after)) {
                flog::warning("{} changed while its checksum was computed; no checksum is kept", path.native());
                continue;
            }
            results[index].checksums = std::move(supplied);
            results[index].attributes =
                ChecksummedAttributes{before->size, before->creationDate, before->modificationDate};
        }
    };
    const unsigned count = threadCount(files.size());
    if (count <= 1 || files.size() <= 1) {
        worker();
        return results;
    }
    std::vector<std::thread> threads;
    threads.reserve(count);
    for (unsigned i = 0; i < count; ++i) threads.emplace_back(worker);
    for (auto& thread : threads) thread.join();
    return results;
}

void ParallelFileChecksummer::checksumFolders(const ChecksumFileSystemTreeNodePtr& root,
                                              const std::vector<ChecksumType>& algorithms,
                                              const std::atomic<bool>* cancelFlag) {
    if (!root) return;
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
    for (auto it = order.rbegin(); it != order.rend(); ++it) {
        if (raised(cancelFlag)) return;
        auto* folder = dynamic_cast<ChecksumFileSystemTreeNode*>(it->get());
        if (!folder || folder->walkState() == WalkState::unlisted) continue;
        struct Entry {
            std::string key;
            const FileSystemTreeNode* child;
        };
        std::vector<Entry> entries;
        for (const auto& child : folder->children()) entries.push_back({nfcName(child->pathComponent()), child.get()});
        std::sort(entries.begin(), entries.end(), [](const Entry& a, const Entry& b) {
            if (a.key != b.key) return a.key < b.key;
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
                if (!digest) {
                    complete = false;
                    break;
                }
                bytes.insert(bytes.end(), digest->begin(), digest->end());
            }
            if (!complete) continue;
            (void)generators[index].generateChecksumForData(
                bytes, [](double, std::uint64_t, bool&) {},
                [&](const std::string& text, ChecksumType algorithm) { folder->checksumLookup[algorithm] = text; });
        }
    }
}

}  // namespace sumwise
