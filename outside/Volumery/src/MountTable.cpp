#include "outside/Volumery/MountTable.hpp"

#include <array>
#include <fstream>
#include <sstream>

namespace outside::Volumery {

namespace {

std::string unescape(std::string_view field) {
    const auto isOctal = [](char c) { return c >= '0' && c <= '7'; };
    std::string out;
    for (std::size_t i = 0; i < field.size(); ++i) {
        if (field[i] == '\\' && i + 3 < field.size() && isOctal(field[i + 1]) && isOctal(field[i + 2]) &&
            isOctal(field[i + 3])) {
            out.push_back(static_cast<char>(((field[i + 1] - '0') << 6) | ((field[i + 2] - '0') << 3) |
                                            (field[i + 3] - '0')));
            i += 3;
            continue;
        }
        out.push_back(field[i]);
    }
    return out;
}

std::vector<std::string_view> split(std::string_view line) {
    std::vector<std::string_view> fields;
    std::size_t pos = 0;
    while (pos < line.size()) {
        while (pos < line.size() && line[pos] == ' ') ++pos;
        if (pos >= line.size()) break;
        const std::size_t end = line.find(' ', pos);
        fields.push_back(line.substr(pos, end == std::string_view::npos ? std::string_view::npos : end - pos));
        if (end == std::string_view::npos) break;
        pos = end;
    }
    return fields;
}

}  // namespace

std::optional<MountEntry> parseMountInfoLine(std::string_view line) {
    // id parent major:minor root mountpoint options [optional...] - type source superoptions
    const auto fields = split(line);
    if (fields.size() < 10) return std::nullopt;
    std::size_t dash = 6;
    while (dash < fields.size() && fields[dash] != "-") ++dash;
    if (dash + 2 >= fields.size()) return std::nullopt;
    MountEntry entry;
    entry.mountPoint = unescape(fields[4]);
    if (!entry.mountPoint.is_absolute()) return std::nullopt;
    const std::string_view options = fields[5];
    entry.readOnly = options == "ro" || options.substr(0, 3) == "ro,";
    entry.fileSystemType = unescape(fields[dash + 1]);
    entry.source = unescape(fields[dash + 2]);
    return entry;
}

std::vector<MountEntry> parseMountInfo(std::string_view text) {
    std::vector<MountEntry> entries;
    std::size_t pos = 0;
    while (pos < text.size()) {
        std::size_t end = text.find('\n', pos);
        if (end == std::string_view::npos) end = text.size();
        if (auto entry = parseMountInfoLine(text.substr(pos, end - pos))) entries.push_back(std::move(*entry));
        pos = end + 1;
    }
    return entries;
}

std::vector<MountEntry> currentMounts() {
    std::ifstream in("/proc/self/mountinfo");
    if (!in) return {};
    std::ostringstream text;
    text << in.rdbuf();
    return parseMountInfo(text.str());
}

bool isPseudoFileSystem(std::string_view type) {
    static constexpr std::array<std::string_view, 24> pseudo{
        "proc",   "sysfs",    "devtmpfs", "devpts",  "tmpfs",     "cgroup",    "cgroup2",  "securityfs",
        "pstore", "debugfs",  "tracefs",  "mqueue",  "hugetlbfs", "configfs",  "fusectl",  "bpf",
        "autofs", "binfmt_misc", "efivarfs", "rpc_pipefs", "nsfs", "ramfs", "selinuxfs", "overlay"};
    for (auto p : pseudo) {
        if (p == type) return true;
    }
    return false;
}

std::vector<MountEntry> userVolumes(const std::vector<MountEntry>& mounts) {
    std::vector<MountEntry> volumes;
    for (const auto& m : mounts) {
        const std::string point = m.mountPoint.string();
        const bool underMedia = point.rfind("/media/", 0) == 0 || point.rfind("/run/media/", 0) == 0 ||
                                point.rfind("/mnt/", 0) == 0 || point == "/mnt";
        if (point == "/" || (underMedia && !isPseudoFileSystem(m.fileSystemType))) volumes.push_back(m);
    }
    return volumes;
}

}  // namespace outside::Volumery
