#pragma once
// The peer's side of the raw benchmarks: one process per frame, as many at once as there
// are workers, timed as a whole; and each process's peak resident size, so that the peer's
// memory is printed beside ours. The processes of a run are alive at once (one per
// worker), so the peer's peak is the workers times the largest process.

#include <filesystem>
#include <optional>
#include <string>
#include <vector>

#include "BenchSupport.hpp"

namespace bench::raw {

struct PeerMeasurement {
    double seconds = 0;
    double peakMiB = 0;  // the workers' processes at once
};

// Runs `arguments` plus one frame for every frame, worker w taking every workers-th frame
// from w on, each worker's frames in turn. Nothing when a process fails.
std::optional<PeerMeasurement> runPeerOverShares(const std::vector<std::string>& arguments,
                                                 const std::vector<std::filesystem::path>& frames, unsigned workers);

// The RESULT line with the peer's peak memory beside ours.
void printResultWithPeerMemory(const std::string& name, const bench::checksum::Measurement& ours, const std::string& peer,
                               const PeerMeasurement& measured);

}  // namespace bench::raw
