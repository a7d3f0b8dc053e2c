#pragma once
// LibRaw runs its heavier steps as OpenMP teams as large as the machine. Several decoders
// at work at once (one per worker of a batch, a player's queue beside a conversion's) would
// each start a team of that size: many more threads than cores, spinning at every barrier
// while the others compute. A decoder therefore takes its share of the machine: before
// each frame, its thread's team is the cores divided by the decoders that exist (at least
// one). The count is one for the whole program, whichever library the decoder is of.

#include <omp.h>

#include <algorithm>
#include <atomic>
#include <thread>

namespace rawbench {

class DecodeThreadShare {
public:
    DecodeThreadShare() { decoders().fetch_add(1); }
    ~DecodeThreadShare() { decoders().fetch_sub(1); }
    DecodeThreadShare(const DecodeThreadShare&) = delete;
    DecodeThreadShare& operator=(const DecodeThreadShare&) = delete;

    // Sets the calling thread's team size for the parallel steps of its next decode.
    void applyToThisThread() const { omp_set_num_threads(static_cast<int>(threadsEach())); }

    // The cores divided by the decoders that exist, at least one.
    static unsigned threadsEach() {
        const unsigned cores = std::max(1u, std::thread::hardware_concurrency());
        const unsigned count = std::max(1u, decoders().load());
        return std::max(1u, cores / count);
    }

private:
    static std::atomic<unsigned>& decoders() {
        static std::atomic<unsigned> count{0};
        return count;
    }
};

}  // namespace rawbench
