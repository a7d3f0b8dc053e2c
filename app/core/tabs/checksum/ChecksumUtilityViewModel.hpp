#pragma once
// What the checksum tab shows and decides, without a window: the algorithm
// menu, which dropped items join the queue, the three texts of each outline
// row, and the queue state the tab reports.

#include <array>
#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <vector>

#include "activity/ActivityTypes.hpp"
#include "checksum/ChecksumActivity.hpp"
#include "outside/Paperlyn/RPTLeftOutFile.hpp"
#include "trees/ChecksumFileSystemTreeNode.hpp"

namespace sumwise::tabs {

inline constexpr const char* kUnknownAlgorithmTitle = "Unknown";
inline constexpr const char* kUnknownSizeText = "Unknown Size";
inline constexpr const char* kWaitingChecksumText = "Waiting...";
// A file the ended run gave no checksum, by how the run ended.
inline constexpr const char* kCanceledChecksumText = "Not checksummed: canceled";
inline constexpr const char* kFailedChecksumText = "Not checksummed: could not be read";

// A byte count as the file manager writes it: decimal units, "Zero KB",
// "1 byte", "999 bytes", "12 KB", "1.5 MB", "2.25 GB".
std::string fileByteCountText(std::uint64_t bytes);

// One checksum list the checksum tab saved: the folder it lists (where the
// peer tools run "-c" on it) and the file written; no file when it failed.
// entries counts the lines written; leftOut names the files with a checksum
// that no line could hold, and why.
struct SavedChecksumList {
    std::filesystem::path folder;
    std::optional<std::filesystem::path> file;
    std::size_t entries = 0;
    std::vector<outside::Paperlyn::RPTLeftOutFile> leftOut;
};
// Writes one list (coreutils/xxhsum form) per folder of a finished run: a
// folder root into itself, loose files into the folder that holds them. Files
// without a checksum of the algorithm are left out; an existing file is never
// replaced.
std::vector<SavedChecksumList> saveChecksumLists(const std::vector<ChecksumFileSystemTreeNodePtr>& roots,
                                                 ChecksumType algorithm);
// "Saved 12 checksums to /card/CARD_2026-12-27_101500.xxh64" per list, one a
// line; a list that left files out goes on "; 1 file left out: “/card/x.mov”
// (it leads out of the list's folder through a link)", naming the first few.
std::string savedChecksumListsText(const std::vector<SavedChecksumList>& lists);

class ChecksumUtilityViewModel {
public:
    ChecksumUtilityViewModel();

    ChecksumType selectedAlgorithm = outside::QuillonSecurity::kChecksumTypeXXHash64;
    std::vector<ChecksumFileSystemTreeNodePtr> rootItemsToChecksum;
    const std::vector<ChecksumType>& orderedChecksumList;
    // How the run shown ended; none while it runs or before one. A file
    // without a checksum then says why, not that it waits.
    std::optional<RunStatus> runEndedAs;

    // The menu titles, in list order.
    std::vector<std::string> algorithmTitles() const;
    // The menu index a stored index stands for: a value outside the list (a
    // hand-edited or older settings file) falls back to the first entry.
    std::size_t menuIndexForStoredIndex(std::int64_t stored) const;
    // Applies a menu choice; answers whether the algorithm changed. An index
    // outside the menu (nothing selected) changes nothing.
    bool selectAlgorithmAtIndex(std::int64_t index);

    // The URLs of urls that are not queued yet (paths compared exactly, as the
    // file system does); duplicates within one drop are kept.
    static std::vector<std::filesystem::path> urlsToQueue(const std::vector<std::filesystem::path>& urls,
                                                          const std::vector<std::filesystem::path>& queued);

    // Name, size and checksum texts of a row (the checksum of the algorithm
    // chosen now). Read a node only once no run is growing its tree.
    std::array<std::string, 3> rowTexts(const ChecksumFileSystemTreeNode& node) const;
    // The same texts for an item a running pass has finished.
    std::array<std::string, 3> rowTexts(const ChecksummedItem& item) const;

    // Clear and begin are possible when results are loaded or items queued.
    static bool queueIsActionable(std::size_t loadedRoots, std::size_t queuedItems) {
        return loadedRoots > 0 || queuedItems > 0;
    }

private:
    std::array<std::string, 3> rowTexts(std::string name, const std::optional<std::uint64_t>& size,
                                        const std::map<ChecksumType, std::string>& checksums, bool isDirectory) const;
};

}  // namespace sumwise::tabs
