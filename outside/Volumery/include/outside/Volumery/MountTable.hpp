#pragma once
// The mounted file systems of the process's mount namespace, read from
// /proc/self/mountinfo.

#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace outside::Volumery {

struct MountEntry {
    std::filesystem::path mountPoint;
    std::string fileSystemType;
    std::string source;
    bool readOnly = false;
};

// One line of mountinfo; nothing for a malformed line. Octal escapes
// (\040 for a blank) are decoded.
std::optional<MountEntry> parseMountInfoLine(std::string_view line);
std::vector<MountEntry> parseMountInfo(std::string_view text);
// The current table; empty when it cannot be read.
std::vector<MountEntry> currentMounts();

// Pseudo and virtual file systems (proc, sysfs, cgroup, tmpfs, overlay of
// containers' internals and the like) that hold no user media.
bool isPseudoFileSystem(std::string_view type);
// The volumes a user works with: the root file system and whatever is
// mounted under the mounted-media folders (/media, /run/media, /mnt).
std::vector<MountEntry> userVolumes(const std::vector<MountEntry>& mounts);

}  // namespace outside::Volumery
