#pragma once
// Runs an outside program (an oracle such as md5sum or ffprobe) from a test: looked up on
// PATH, started with posix_spawnp and an argument vector (never through a shell), with
// optional standard input, its standard output and standard error captured apart, and a
// time limit after which it is killed.

#include <chrono>
#include <filesystem>
#include <optional>
#include <string>
#include <vector>

namespace testsupport {

struct ToolOptions {
    // Bytes written to the program's standard input; without them it reads an empty
    // pipe (end of file at once).
    std::optional<std::string> standardInput;
    // Folder the program starts in; empty keeps the test's own.
    std::filesystem::path workingDirectory;
    // The program (and anything it started in its process group) is killed after this.
    std::chrono::milliseconds timeout = std::chrono::minutes(2);
};

struct ToolResult {
    bool started = false;    // false: the program could not be started (startError says why)
    bool timedOut = false;   // killed because it ran past the time limit
    int exitStatus = -1;     // the exit status when the program exited, else -1
    int signal = 0;          // the signal that ended it, else 0
    std::string standardOutput;
    std::string standardError;
    std::string startError;

    // Started, exited by itself, with status 0.
    bool succeeded() const { return started && !timedOut && exitStatus == 0; }
    // One line for a failed assertion: how the program ended and what it wrote to stderr.
    std::string describe() const;
};

ToolResult runTool(const std::vector<std::string>& arguments, const ToolOptions& options = {});

// Standard output of the program when it succeeded, else empty.
std::string toolOutput(const std::vector<std::string>& arguments, const ToolOptions& options = {});

}  // namespace testsupport
