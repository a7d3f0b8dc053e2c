#pragma once
// Turns the two sides of the compare tab (sources, and the items to compare
// them against) into one to three comparison activities. Which activities
// follows from which side holds files and which folders; how each compares
// (by checksum or by attributes, which algorithm, which attributes, which
// folder comparison) follows from the compare settings read at build time.
// Nothing here runs a comparison.

#include <filesystem>
#include <memory>
#include <string>
#include <vector>

#include "activity/SumwiseActivity.hpp"
#include "outside/foundation/UserDefaults.hpp"

namespace sumwise {

struct PartitionedItems {
    std::vector<std::filesystem::path> directories;
    std::vector<std::filesystem::path> files;
};

// Folders and files in input order; a path that does not exist at this moment
// goes nowhere.
PartitionedItems partitionDirectoriesAndFiles(const std::vector<std::filesystem::path>& urls);

class ComparisonBuilder {
public:
    explicit ComparisonBuilder(const outside::foundation::UserDefaults& defaults =
                                   outside::foundation::UserDefaults::standard());

    std::shared_ptr<SumwiseActivity> makeSingleFileComparison(const std::filesystem::path& firstFile,
                                                              const std::filesystem::path& secondFile) const;
    std::shared_ptr<SumwiseActivity> makeMultiFileComparison(const std::vector<std::filesystem::path>& sourceFiles,
                                                             const std::vector<std::filesystem::path>& targetFiles) const;
    std::shared_ptr<SumwiseActivity> makeFileLocationComparison(
        const std::vector<std::filesystem::path>& filesToLocate,
        const std::vector<std::filesystem::path>& directoriesToSearch) const;
    std::shared_ptr<SumwiseActivity> makeDirectoryComparison(
        const std::vector<std::filesystem::path>& sourceDirectories,
        const std::vector<std::filesystem::path>& compareDirectories) const;

    // In the order file against file, file location, folder comparison; empty
    // when either side holds nothing that exists.
    std::vector<std::shared_ptr<SumwiseActivity>> buildComparisons(
        const std::vector<std::filesystem::path>& sources,
        const std::vector<std::filesystem::path>& comparisonItems) const;

    // What comparisons built now would compare, as the compare tab shows it:
    // "Files: contents (xxHash64 checksum). Folders, equal: names and sizes;
    // contents not compared."
    std::string comparisonChoiceDescription() const;

private:
    // The algorithm under the key as a one-element list. A negative number
    // names no algorithm; it reads as the registered default, xxHash64.
    std::vector<ChecksumType> algorithmList(const char* key) const;

    const outside::foundation::UserDefaults& defaults_;
};

}  // namespace sumwise
