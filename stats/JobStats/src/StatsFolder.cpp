// The folder of pending record files: one file per record, nothing else kept.

#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <string>
#include <system_error>

#include "outside/QuillonApp/QuillonApplication.hpp"
#include "outside/foundation/JsonCoding.hpp"
#include "outside/foundation/Log.hpp"
#include "outside/foundation/Paths.hpp"
#include "outside/foundation/Uuid.hpp"
#include "tallyline/JobStatsManager.hpp"

namespace tallyline {

namespace fs = std::filesystem;
namespace log = outside::foundation::log;

std::optional<fs::path> JobStatsManager::statsDir() {
    fs::path support = outside::foundation::applicationSupportDirectory();
    if (support.empty()) {
        log::error("could not determine user app support directory for stats.");
        return std::nullopt;
    }
    auto application = outside::QuillonApp::QuillonApplication::shared();
    if (!application) {
        log::error("could not determine the running application for stats.");
        return std::nullopt;
    }
    fs::path dir = support / "QuillonWorks" / std::to_string(application->platformId()) / "Stats";
    std::error_code ec;
    fs::create_directories(dir, ec);
    // An existing file of that name is no folder, whatever create_directories said.
    if (!ec && !fs::is_directory(dir, ec) && !ec) ec = std::make_error_code(std::errc::not_a_directory);
    if (ec) {
        log::error("error caught while trying to create directory at {} with error: {}", dir.string(), ec.message());
        return std::nullopt;
    }
    return dir;
}

std::optional<fs::path> JobStatsManager::newStatsFile() {
    std::string uuid = outside::foundation::makeUUIDString();
    auto dir = statsDir();
    if (!dir) {
        log::error("could not determine directory for a new stats file. stat will not be harvested.");
        return std::nullopt;
    }
    return *dir / (uuid + ".stat");
}

std::optional<std::vector<fs::path>> JobStatsManager::existingStatsFiles() {
    auto dir = statsDir();
    if (!dir) {
        log::error("could not determine local stats directory to gather existing stats files.");
        return std::nullopt;
    }
    std::vector<fs::path> entries;
    std::error_code ec;
    fs::directory_iterator it(*dir, ec);
    for (; !ec && it != fs::directory_iterator(); it.increment(ec)) entries.push_back(it->path());
    if (ec) {
        log::error("Error while enumerating files in {}: {}", outside::foundation::fileURLString(*dir, true),
                   ec.message());
        return std::nullopt;
    }
    return entries;
}

bool JobStatsManager::isStatsFileName(const std::string& name) {
    // "XXXXXXXX-XXXX-XXXX-XXXX-XXXXXXXXXXXX.stat", upper-case hexadecimal as written here.
    static constexpr std::size_t kUUIDLength = 36;
    if (name.size() != kUUIDLength + 5 || name.compare(kUUIDLength, 5, ".stat") != 0) return false;
    for (std::size_t i = 0; i < kUUIDLength; ++i) {
        char c = name[i];
        bool hyphen = i == 8 || i == 13 || i == 18 || i == 23;
        if (hyphen ? c != '-' : !((c >= '0' && c <= '9') || (c >= 'A' && c <= 'F'))) return false;
    }
    return true;
}

void JobStatsManager::trashStat(const fs::path& url) {
    // Only record files this library wrote, directly inside its own folder, are
    // removed: the parent must resolve to the stats folder and the entry itself must
    // be a plain file (a link is never followed, a folder never emptied).
    auto dir = statsDir();
    std::error_code ec;
    fs::path parent = url.parent_path();
    fs::path resolvedParent = parent.empty() ? fs::path() : fs::canonical(parent, ec);
    fs::path resolvedDir = dir ? fs::canonical(*dir, ec) : fs::path();
    std::string name = url.filename().string();
    if (!dir || resolvedParent.empty() || resolvedParent != resolvedDir || !isStatsFileName(name)) {
        log::error("refusing to trash {}: it is not a stats file inside the stats folder.", url.string());
        return;
    }
    fs::path target = resolvedDir / name;
    struct stat info {};
    if (::lstat(target.c_str(), &info) != 0) {
        int err = errno;
        log::error("error attempting to trash stat at {}. error: {}", url.string(), std::strerror(err));
        return;
    }
    if (!S_ISREG(info.st_mode)) {
        log::error("refusing to trash {}: it is not a plain file.", url.string());
        return;
    }
    // unlink removes the entry itself; it never follows a link.
    if (::unlink(target.c_str()) != 0) {
        int err = errno;
        log::error("error attempting to trash stat at {}. error: {}", url.string(), std::strerror(err));
    }
}

}  // namespace tallyline
