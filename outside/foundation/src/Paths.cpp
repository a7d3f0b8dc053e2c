/*
 * Works out the user's standard folders from environment variables, with fixed fallbacks below the
 * home directory. The documents folder has an extra source, the user-dirs.dirs file in the
 * configuration folder. Results are computed anew on each call, so a changed environment takes
 * effect at once. Folders are only named here, neither created nor checked for existence.
 */
#include "outside/foundation/Paths.hpp"

#include <pwd.h>
#include <unistd.h>

#include <cstdlib>
#include <fstream>
#include <vector>

namespace outside::foundation {

namespace {

// An XDG variable counts only when it holds an absolute path; relative values
// are to be ignored by the base-directory rules.
std::filesystem::path absoluteEnv(const char* name) {
    // An empty path stands for "not usable", which callers test before falling back.
    const char* value = std::getenv(name);
    if (value == nullptr || *value == '\0') return {};
    std::filesystem::path p(value);
    if (!p.is_absolute()) return {};
    return p;
}

// The documents folder from user-dirs.dirs: lines of the form
// XDG_DOCUMENTS_DIR="$HOME/Documents" (or an absolute path).
std::filesystem::path documentsFromUserDirs() {
    std::ifstream in(configDirectory() / "user-dirs.dirs");
    if (!in) return {};
    std::string line;
    const std::string key = "XDG_DOCUMENTS_DIR=";
    std::filesystem::path found;
    while (std::getline(in, line)) {
        std::size_t start = line.find_first_not_of(" \t");
        if (start == std::string::npos || line[start] == '#') continue;
        // The key must come first after leading blanks; a line with a space before the equals sign
        // is not recognised.
        if (line.compare(start, key.size(), key) != 0) continue;
        std::string value = line.substr(start + key.size());
        // Trailing blanks and the carriage return of a CRLF file go first, otherwise the closing
        // quote would not be the last character.
        while (!value.empty() && (value.back() == ' ' || value.back() == '\t' || value.back() == '\r'))
            value.pop_back();
        if (value.size() >= 2 && value.front() == '"' && value.back() == '"')
            value = value.substr(1, value.size() - 2);
        std::string expanded;
        if (value.rfind("$HOME", 0) == 0) {
            // Joined as text on purpose: "/home/u" plus "/Documents" gives "/home/u/Documents",
            // whereas the path operator would let the absolute right side replace the left.
            expanded = homeDirectory().string() + value.substr(5);
        } else {
            expanded = value;
        }
        std::filesystem::path p(expanded);
        if (p.is_absolute()) found = p;  // the last assignment wins, as in a shell
    }
    return found;
}

}  // namespace

// Tries HOME, then the password database, then settles for the root folder, so the result is never
// empty.
std::filesystem::path homeDirectory() {
    const char* home = std::getenv("HOME");
    if (home != nullptr && *home != '\0') return home;
    long size = ::sysconf(_SC_GETPW_R_SIZE_MAX);
    // sysconf returns -1 when there is no fixed limit; 16384 bytes are used then.
    std::vector<char> buffer(size > 0 ? static_cast<std::size_t>(size) : 16384);
    struct passwd pw {};
    struct passwd* result = nullptr;
    if (::getpwuid_r(::getuid(), &pw, buffer.data(), buffer.size(), &result) == 0 && result != nullptr &&
        result->pw_dir != nullptr) {
        // pw_dir points into buffer; the conversion to a path copies it before the buffer is
        // freed.
        return result->pw_dir;
    }
    return "/";
}

std::filesystem::path applicationSupportDirectory() {
    if (auto p = absoluteEnv("XDG_DATA_HOME"); !p.empty()) return p;
    return homeDirectory() / ".local" / "share";
}

std::filesystem::path configDirectory() {
    if (auto p = absoluteEnv("XDG_CONFIG_HOME"); !p.empty()) return p;
    return homeDirectory() / ".config";
}

std::filesystem::path cacheDirectory() {
    if (auto p = absoluteEnv("XDG_CACHE_HOME"); !p.empty()) return p;
    return homeDirectory() / ".cache";
}

// The environment variable beats user-dirs.dirs, which beats the plain "Documents" folder.
std::filesystem::path documentsDirectory() {
    if (auto p = absoluteEnv("XDG_DOCUMENTS_DIR"); !p.empty()) return p;
    if (auto p = documentsFromUserDirs(); !p.empty()) return p;
    return homeDirectory() / "Documents";
}

// Has no fallback: the path is empty when the variable is unset or relative, and callers must
// check for that.
std::filesystem::path runtimeDirectory() { return absoluteEnv("XDG_RUNTIME_DIR"); }

// For the name "Editor" the last component is "Editor-TemporaryItems".
std::filesystem::path temporaryItemsDirectory(const std::string& appName) {
    return cacheDirectory() / "QuillonWorks" / (appName + "-TemporaryItems");
}

}  // namespace outside::foundation
