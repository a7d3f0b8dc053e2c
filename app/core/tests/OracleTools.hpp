#pragma once
// The command-line tools the application's tests check against, run as argument
// vectors (never through a shell) by the shared tool runner.

#include <filesystem>
#include <sstream>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "testsupport/ToolRunner.hpp"

namespace sumwise::testing {

// The tool's standard output without its trailing line breaks; a failed run fails the test.
inline std::string oracleOutput(const std::vector<std::string>& arguments, const testsupport::ToolOptions& options = {}) {
    const auto result = testsupport::runTool(arguments, options);
    EXPECT_TRUE(result.succeeded()) << arguments.front() << ": " << result.describe();
    std::string output = result.standardOutput;
    while (!output.empty() && output.back() == '\n') output.pop_back();
    return output;
}

// The first word of a tool's line for the file; the tool is named with its options
// ("md5sum", "xxhsum -H64"), each word one argument.
inline std::string toolDigest(const std::string& tool, const std::filesystem::path& file) {
    std::vector<std::string> arguments;
    std::istringstream words(tool);
    for (std::string word; words >> word;) arguments.push_back(word);
    arguments.push_back(file.string());
    const std::string line = oracleOutput(arguments);
    return line.substr(0, line.find(' '));
}

}  // namespace sumwise::testing
