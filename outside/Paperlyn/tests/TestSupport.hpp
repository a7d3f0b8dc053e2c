#pragma once
// Temporary folders, files and the peer tools the tests check against.

#include <filesystem>
#include <string>
#include <string_view>

namespace paperlyn_test {

// A fresh folder under the system temporary folder, removed with its content.
class TempDir {
public:
    TempDir();
    ~TempDir();
    TempDir(const TempDir&) = delete;
    TempDir& operator=(const TempDir&) = delete;
    const std::filesystem::path& path() const { return path_; }

private:
    std::filesystem::path path_;
};

void writeFile(const std::filesystem::path& path, std::string_view bytes);
std::string readFile(const std::filesystem::path& path);

struct CommandResult {
    int status = -1;
    std::string output;
};
// Runs a shell command line in the folder; standard error goes to the output
// unless withErrors is false (xxhsum writes progress there).
CommandResult runIn(const std::filesystem::path& folder, const std::string& commandLine, bool withErrors = true);
// A path quoted for the shell.
std::string quoted(const std::string& text);
// The first word a checksum tool prints for the file ("md5sum", "xxhsum -H64", ...).
std::string toolChecksum(const std::string& tool, const std::filesystem::path& file);

}  // namespace paperlyn_test
