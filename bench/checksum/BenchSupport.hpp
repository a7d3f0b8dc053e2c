#pragma once
// Shared pieces of the checksum benchmark: the data files, timing of our work
// in a child process (so its peak memory is ours alone), timing of peer tools,
// and the RESULT line every comparison prints.

#include <cstdint>
#include <filesystem>
#include <functional>
#include <optional>
#include <string>
#include <vector>

namespace bench::checksum {

struct BenchContext {
    std::filesystem::path dataFolder;
    std::vector<std::filesystem::path> files;  // four large files of random bytes
    int repetitions = 3;
};

struct Measurement {
    double seconds = 0;
    double peakMiB = 0;
};

// Makes (or reuses, when they have the right size) `count` files of `size`
// random bytes in `folder`. Nothing on failure, with the reason on stderr.
std::optional<std::vector<std::filesystem::path>> prepareFiles(const std::filesystem::path& folder,
                                                               int count, std::uint64_t size);

// Reads every file once so that every measurement sees a warm cache.
bool warmCache(const std::vector<std::filesystem::path>& files);

// Runs `work` in a forked child, best of `repetitions`. The child's own clock
// times the work; the peak resident size comes from wait4 (it counts the pages
// the child was forked with, after this process has handed its freed heap back). Nothing when the
// work reported failure in any run.
std::optional<Measurement> measureOurs(const std::function<bool()>& work, int repetitions);

// Runs one tool with `arguments` plus the files, its output discarded,
// and returns its wall time; nothing when it failed (its exit status says so).
std::optional<double> timeTool(const std::vector<std::string>& arguments,
                               const std::vector<std::filesystem::path>& files);
// The same, with the tool's peak resident size (from wait4) beside its wall time. That size
// is never below this process's own peak at the start (the kernel counts the address space
// the tool was started from); `toolPeakMiB` gives the tool's own.
std::optional<Measurement> measureTool(const std::vector<std::string>& arguments,
                                       const std::vector<std::filesystem::path>& files);

// The tool's own peak resident size in MiB, started by GNU time from its small process (an
// untimed run: the go-between's start would count in the tool's time). Nothing when the
// tool or the go-between failed.
std::optional<double> toolPeakMiB(const std::vector<std::string>& arguments,
                                  const std::vector<std::filesystem::path>& files);

// Best of `repetitions` of the tools run one after another.
std::optional<double> measureTools(const std::vector<std::vector<std::string>>& tools,
                                   const std::vector<std::filesystem::path>& files, int repetitions);

void printResult(const std::string& name, const Measurement& ours, const std::string& peer, double peerSeconds);

}  // namespace bench::checksum
