#pragma once
// Fixtures for the tree and checksum tests: a private temporary folder per
// test, file helpers, and a way to ask the command-line tools for oracles.

#include <array>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <stdexcept>
#include <string>

#include <unistd.h>

#include "../TempFolder.hpp"

namespace sumwise::testing {


inline void writeFile(const std::filesystem::path& path, const std::string& content) {
    std::filesystem::create_directories(path.parent_path());
    std::ofstream out(path, std::ios::binary);
    out << content;
}

inline std::string readFile(const std::filesystem::path& path) {
    std::ifstream in(path, std::ios::binary);
    return std::string(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

// Single-quoted for the shell.
inline std::string shellQuote(const std::string& text) {
    std::string out = "'";
    for (char c : text) {
        if (c == '\'') {
            out += "'\\''";
        } else {
            out += c;
        }
    }
    return out + "'";
}

// The standard output of a shell command (the trailing newline removed).
inline std::string runCommand(const std::string& command) {
    std::string output;
    FILE* pipe = ::popen(command.c_str(), "r");
    if (!pipe) throw std::runtime_error("popen failed");
    std::array<char, 4096> buffer{};
    std::size_t n = 0;
    while ((n = std::fread(buffer.data(), 1, buffer.size(), pipe)) > 0) output.append(buffer.data(), n);
    ::pclose(pipe);
    while (!output.empty() && output.back() == '\n') output.pop_back();
    return output;
}

// The first word of a tool's line for the file ("md5sum", "xxhsum -H1", ...).
inline std::string toolDigest(const std::string& tool, const std::filesystem::path& file) {
    const std::string line = runCommand(tool + " " + shellQuote(file.string()) + " 2>/dev/null");
    return line.substr(0, line.find(' '));
}

}  // namespace sumwise::testing
