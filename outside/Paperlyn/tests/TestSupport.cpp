/*
 * Runs command-line tools in a chosen folder through the shared tool runner and cuts the digest
 * out of what a checksum tool prints, so tests can compare against an independent implementation.
 */
#include "TestSupport.hpp"

#include <sstream>

#include "testsupport/ToolRunner.hpp"

namespace paperlyn_test {

CommandResult runIn(const std::filesystem::path& folder, const std::vector<std::string>& arguments, bool withErrors) {
    testsupport::ToolOptions options;
    options.workingDirectory = folder;
    const auto ran = testsupport::runTool(arguments, options);
    CommandResult result;
    // A tool killed by the time limit reports -1 too, so its partial output is not taken for
    // success.
    result.status = ran.started && !ran.timedOut ? ran.exitStatus : -1;
    result.output = ran.standardOutput;
    if (withErrors) result.output += ran.standardError;
    if (!ran.started) result.output += ran.describe();
    return result;
}

std::vector<std::string> toolArguments(const std::string& tool) {
    std::vector<std::string> arguments;
    std::istringstream words(tool);
    for (std::string word; words >> word;) arguments.push_back(word);
    return arguments;
}

std::string toolChecksum(const std::string& tool, const std::filesystem::path& file) {
    auto arguments = toolArguments(tool);
    arguments.push_back("./" + file.filename().string());
    std::string out = runIn(file.parent_path(), arguments, false).output;
    // GNU checksum tools put a backslash before the digest when they escape the file name.
    if (!out.empty() && out.front() == '\\') out.erase(0, 1);
    return out.substr(0, out.find(' '));
}

}  // namespace paperlyn_test
