#pragma once
// The parallel folder walk behind a metadata query.

#include <atomic>
#include <cstdint>
#include <string>
#include <unordered_map>
#include <vector>

#include "outside/metadata/CompiledPredicate.hpp"

namespace outside::metadata::detail {

struct MountTable {
    // Mount point path to file-system type, from /proc/self/mountinfo.
    std::unordered_map<std::string, std::string> typeByMountPoint;

    static MountTable readCurrent();
    static MountTable parse(const std::string& mountinfo);
    static bool isPseudoType(const std::string& type);
    static bool isNetworkType(const std::string& type);
    std::vector<std::string> networkMountPoints() const;
};

struct WalkRoot {
    std::string path;  // canonical
    std::uint32_t scope = 0;
    bool excludeNetwork = false;  // do not enter network mounts below it
};

struct WalkHit {
    std::uint32_t scope = 0;
    std::string path;
};

struct WalkCounters {
    std::atomic<std::uint64_t> foldersRead{0};
    std::atomic<std::uint64_t> entriesSeen{0};
    std::atomic<std::uint64_t> statusReads{0};
    std::atomic<std::uint64_t> unreadableFolders{0};
    std::atomic<std::uint64_t> skippedFileSystems{0};
};

// Walks every root with `threads` threads (at least one), checking `stop` before
// each folder. Hits come sorted by scope, then path bytes.
std::vector<WalkHit> walk(const std::vector<WalkRoot>& roots, const CompiledPredicate& predicate,
                          const MountTable& mounts, unsigned threads, const std::atomic<bool>& stop,
                          WalkCounters& counters);

}  // namespace outside::metadata::detail
