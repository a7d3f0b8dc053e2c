#pragma once
// Outside tools the daemon runs (the FFmpeg command-line tool): started with posix_spawn
// from an absolute path with an argument vector, never through a shell, with standard
// input from /dev/null and standard output and error going to a file of the caller's or
// to /dev/null.

#include <chrono>
#include <optional>
#include <string>
#include <vector>

#include "outside/foundation/Error.hpp"

namespace framewell::detail {

// The error domain of the daemon's tool runs.
inline constexpr const char* kFWToolErrorDomain = "framewell.tool";
inline constexpr std::int64_t kFWToolMissingError = 1;
inline constexpr std::int64_t kFWToolFailedError = 2;
inline constexpr std::int64_t kFWToolOutputError = 3;

// The path when it names an executable regular file by an absolute path.
std::optional<std::string> usableToolPath(const std::optional<std::string>& path);

// The path made absolute against the working folder, as it stands otherwise (no ".."
// is folded away, which a link in the path could make mean another file).
std::string absolutePath(const std::string& path);

// Whether the path (after links) is a regular file: only those are handed to FFmpeg or
// its tool, which would wait for ever on a pipe and read a device without end.
bool isRegularInputFile(const std::string& path);

// Runs the tool with the arguments (the tool's path is the first entry of its argument
// vector) and waits for it; stopped with SIGKILL after the time limit. An error unless it
// exited by itself with status 0. outputFd: where standard output and error go (-1: nowhere).
outside::foundation::Status runToolProcess(const std::string& tool, const std::vector<std::string>& arguments,
                                           int outputFd, std::chrono::milliseconds timeLimit);

}  // namespace framewell::detail
