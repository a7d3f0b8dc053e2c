#pragma once
// The calls a verifier makes while it runs, one at a time on the calling thread.

#include <atomic>
#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <memory>
#include <optional>
#include <vector>

#include "outside/Paperlyn/RPTVerificationFileEntry.hpp"

namespace outside::Paperlyn {

// Per listed file, in list order: the entry, its problems and the stop flag;
// once the block sets the flag no further call follows.
using RPTFileEntryEnumerationBlock =
    std::function<void(const std::shared_ptr<RPTVerificationFileEntry>& entry, RPTVerificationFileError error, bool& stop)>;
// The fraction done, 0 to 1, never going down.
using RPTVerificationUpdateBlock = std::function<void(double fraction)>;

// Raised from any thread to end a verification: it is looked at between two
// reads of a file (one read buffer at most), and no entry is reported after it.
using RPTVerificationCancelFlag = std::atomic<bool>;

// What one verification did, for the caller to account for every listed entry.
struct RPTVerificationSummary {
    // The list that was read: for an ASC MHL folder, the newest generation's manifest.
    std::filesystem::path listRead;
    // The folder the listed paths are relative to.
    std::filesystem::path root;
    // The ASC MHL generation verified against, when the list is one of a chain.
    std::optional<std::uint32_t> generation;
    // Generations the chain file names.
    std::size_t generationCount = 0;
    // Entries the list holds, and how many of them were reported.
    std::size_t listedEntries = 0;
    std::size_t reportedEntries = 0;
    // The run ended on the cancel flag.
    bool cancelled = false;
    // Entries not reported (the run stopped or was cancelled), in list order,
    // each marked kRPTVerificationFileErrorNotChecked with its listed values.
    std::vector<std::shared_ptr<RPTVerificationFileEntry>> notChecked;
};

}  // namespace outside::Paperlyn
