/*
 * Decides which comparison activities two lists of paths call for and sets each one up from the
 * stored settings. buildComparisons splits both lists into folders and files, then picks the make
 * methods that fit the mix. Each make method reads its settings again when it is called, so a
 * changed preference takes effect with the next build and not in activities already made.
 * comparisonChoiceDescription goes through the same make methods to word the current choice.
 */
#include "tabs/compare/ComparisonBuilder.hpp"

#include <system_error>

#include "activity/ActivityIdentifier.hpp"
#include "compare/ComparisonBasis.hpp"
#include "compare/FileSystemDirectoryCommonFilesActivity.hpp"
#include "compare/FileSystemDirectoryEqualsComparisonActivity.hpp"
#include "compare/FileSystemMultiFileComparisonActivity.hpp"
#include "compare/FileSystemSingleFileComparisonActivity.hpp"
#include "locate/FileSystemDirectoryContainsDirectoryActivity.hpp"
#include "locate/FileSystemFileLocationComparisonActivity.hpp"
#include "settings/SumwisePreferences.hpp"

namespace sumwise {

namespace fs = std::filesystem;
using Prefs = SumwisePreferences;

namespace {
std::string freshId() { return makeActivityIdentifier(kComparisonTaskIdentifierPrefix); }
}  // namespace

PartitionedItems partitionDirectoriesAndFiles(const std::vector<fs::path>& urls) {
    PartitionedItems result;
    for (const auto& url : urls) {
        // The error code overload keeps an unreadable path from throwing and ending the whole
        // split; such a path is left out like a missing one.
        std::error_code ec;
        const auto st = fs::status(url, ec);
        if (ec || !fs::exists(st)) continue;
        // status follows symbolic links, so a link to a folder counts as a folder. Whatever exists
        // and is no folder lands among the files.
        if (fs::is_directory(st)) result.directories.push_back(url);
        else result.files.push_back(url);
    }
    return result;
}

// The settings are held by reference, so the object passed in has to outlive the builder.
ComparisonBuilder::ComparisonBuilder(const outside::foundation::UserDefaults& defaults) : defaults_(defaults) {}

std::vector<ChecksumType> ComparisonBuilder::algorithmList(const char* key) const {
    const std::int64_t stored = defaults_.integerForKey(key);
    // A stored -1 gives a list with xxHash64 alone; a stored 2 gives a list with just the
    // ChecksumType whose value is 2.
    if (stored < 0) return {outside::QuillonSecurity::kChecksumTypeXXHash64};
    return {static_cast<ChecksumType>(stored)};
}

std::shared_ptr<SumwiseActivity> ComparisonBuilder::makeSingleFileComparison(const fs::path& firstFile,
                                                                             const fs::path& secondFile) const {
    // The last argument picks the way of comparing: a list of algorithms asks for checksums, an
    // attribute set for attributes.
    if (defaults_.boolForKey(Prefs::kCompareByChecksum)) {
        return FileSystemSingleFileComparisonActivity::create(freshId(), firstFile, secondFile,
                                                              algorithmList(Prefs::kCompareChecksumAlgorithm));
    }
    return FileSystemSingleFileComparisonActivity::create(freshId(), firstFile, secondFile,
                                                          Prefs::enabledFileEqualityAttributes(defaults_));
}

std::shared_ptr<SumwiseActivity> ComparisonBuilder::makeMultiFileComparison(const std::vector<fs::path>& sourceFiles,
                                                                            const std::vector<fs::path>& targetFiles) const {
    // Unlike the other kinds, this one is created without a basis and gets it through its fields,
    // so both branches have to set comparisonAttributes before the activity is handed out.
    auto activity = FileSystemMultiFileComparisonActivity::create(freshId(), sourceFiles, targetFiles);
    if (defaults_.boolForKey(Prefs::kCompareByChecksum)) {
        // Files of different sizes cannot have equal contents: the size is
        // looked at before any checksum is made.
        activity->comparisonAttributes = FileEqualityAttributes::size;
        activity->checksumAlgorithms = algorithmList(Prefs::kCompareChecksumAlgorithm);
    } else {
        activity->comparisonAttributes = Prefs::enabledFileEqualityAttributes(defaults_);
    }
    return activity;
}

std::shared_ptr<SumwiseActivity> ComparisonBuilder::makeFileLocationComparison(
    const std::vector<fs::path>& filesToLocate, const std::vector<fs::path>& directoriesToSearch) const {
    // The file switch decides checksum or attributes; the folder settings give
    // the algorithm and the attributes, since the files are looked for in folders.
    if (defaults_.boolForKey(Prefs::kCompareByChecksum)) {
        return FileSystemFileLocationComparisonActivity::make(freshId(), filesToLocate, directoriesToSearch,
                                                              algorithmList(Prefs::kCompareDirectoriesChecksumAlgorithm));
    }
    return FileSystemFileLocationComparisonActivity::make(freshId(), filesToLocate, directoriesToSearch,
                                                          Prefs::enabledDirectoryEqualityAttributes(defaults_));
}

std::shared_ptr<SumwiseActivity> ComparisonBuilder::makeDirectoryComparison(
    const std::vector<fs::path>& sourceDirectories, const std::vector<fs::path>& compareDirectories) const {
    const bool byChecksum = defaults_.boolForKey(Prefs::kCompareDirectoriesByChecksum);
    const auto algorithms = algorithmList(Prefs::kCompareDirectoriesChecksumAlgorithm);
    const auto attributes = Prefs::enabledDirectoryEqualityAttributes(defaults_);
    // Equals is tested before contains, so with both switches on the equal-folders comparison is
    // made; with both off the common files are looked for. comparisonChoiceDescription repeats
    // this order and has to change with it.
    if (defaults_.boolForKey(Prefs::kDirectoryCompareEquals)) {
        if (byChecksum)
            return FileSystemDirectoryEqualsComparisonActivity::create(freshId(), sourceDirectories, compareDirectories,
                                                                       algorithms);
        return FileSystemDirectoryEqualsComparisonActivity::create(freshId(), sourceDirectories, compareDirectories,
                                                                   attributes);
    }
    if (defaults_.boolForKey(Prefs::kDirectoryCompareContains)) {
        if (byChecksum)
            return FileSystemDirectoryContainsDirectoryActivity::make(freshId(), sourceDirectories, compareDirectories,
                                                                      algorithms);
        return FileSystemDirectoryContainsDirectoryActivity::make(freshId(), sourceDirectories, compareDirectories,
                                                                  attributes);
    }
    if (byChecksum)
        return FileSystemDirectoryCommonFilesActivity::create(freshId(), sourceDirectories, compareDirectories,
                                                              algorithms);
    return FileSystemDirectoryCommonFilesActivity::create(freshId(), sourceDirectories, compareDirectories, attributes);
}

std::string ComparisonBuilder::comparisonChoiceDescription() const {
    // The texts come from the activities the builder would make, so the tab
    // never says other than what the results will say.
    const auto files = makeSingleFileComparison("/", "/");
    // The root path only fills the parameters: the two activities are asked for their basis and
    // then dropped without being run.
    const auto folders = makeDirectoryComparison({"/"}, {"/"});
    const char* kind = defaults_.boolForKey(Prefs::kDirectoryCompareEquals)     ? "equal"
                       : defaults_.boolForKey(Prefs::kDirectoryCompareContains) ? "contained"
                                                                                : "common files";
    return "Files: " + comparisonBasisDescription(*files).value_or("") + ". Folders, " + kind + ": " +
           comparisonBasisDescription(*folders).value_or("") + ".";
}

std::vector<std::shared_ptr<SumwiseActivity>> ComparisonBuilder::buildComparisons(
    const std::vector<fs::path>& sources, const std::vector<fs::path>& comparisonItems) const {
    const auto s = partitionDirectoriesAndFiles(sources);
    // Returning on an empty side also settles the branches below: past these checks each side has
    // at least one file or folder.
    if (s.directories.empty() && s.files.empty()) return {};
    const auto t = partitionDirectoriesAndFiles(comparisonItems);
    if (t.directories.empty() && t.files.empty()) return {};

    const bool sf = !s.files.empty();
    const bool sd = !s.directories.empty();
    const bool tf = !t.files.empty();
    const bool td = !t.directories.empty();

    std::vector<std::shared_ptr<SumwiseActivity>> built;
    // One file on each side gives the pair comparison; 1 against 3, or 2 against 1, gives the
    // multi-file one.
    auto fileAgainstFile = [&] {
        if (s.files.size() == 1 && t.files.size() == 1)
            built.push_back(makeSingleFileComparison(s.files.front(), t.files.front()));
        else
            built.push_back(makeMultiFileComparison(s.files, t.files));
    };

    if (sf && !sd) {
        if (tf) fileAgainstFile();
        if (td) built.push_back(makeFileLocationComparison(s.files, t.directories));
    } else if (sd && !sf) {
        // The roles swap: the files on the comparison side are the ones to find, and the source
        // folders are searched. When that side holds folders as well, just the folder comparison
        // is made.
        if (tf && !td) built.push_back(makeFileLocationComparison(t.files, s.directories));
        if (td) built.push_back(makeDirectoryComparison(s.directories, t.directories));
    } else {
        // The sources hold both kinds here. Two files and a folder against one file and a folder
        // give all three: multi-file, file location and folder comparison. Against files alone,
        // only the file comparison is made.
        if (tf) fileAgainstFile();
        if (td) {
            built.push_back(makeFileLocationComparison(s.files, t.directories));
            built.push_back(makeDirectoryComparison(s.directories, t.directories));
        }
    }
    return built;
}

}  // namespace sumwise
