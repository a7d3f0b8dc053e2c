#pragma once
// Temporary folders, files and the peer tools the tests check against.

#include <filesystem>
#include <string>
#include <vector>

#include "testsupport/Files.hpp"
#include "testsupport/TemporaryFolder.hpp"

namespace paperlyn_test {

using TempDir = testsupport::TemporaryFolder;
using testsupport::readFile;
using testsupport::writeFile;

struct CommandResult {
    int status = -1;  // the exit status, -1 when the tool did not start or did not exit by itself
    std::string output;
};
// Runs the tool (an argument vector, never a shell) in the folder; its standard error
// follows its standard output in the output unless withErrors is false (xxhsum writes
// progress there).
CommandResult runIn(const std::filesystem::path& folder, const std::vector<std::string>& arguments, bool withErrors = true);
// A tool named with its options ("md5sum", "xxhsum -H64"), each word one argument.
std::vector<std::string> toolArguments(const std::string& tool);
// The first word a checksum tool prints for the file.
std::string toolChecksum(const std::string& tool, const std::filesystem::path& file);

}  // namespace paperlyn_test
