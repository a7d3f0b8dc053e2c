#pragma once
// What the search tab decides without a window: its list of search locations
// (built-in scopes and added folders, exactly one active, stored as JSON), the
// height of the criteria area, the activity a begin builds, and the details
// of a selected result.

#include <filesystem>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "search/FileCriteriaSearchActivity.hpp"
#include "settings/LocationToSearchViewModel.hpp"
#include "tabs/search/FileAttributeCriteriaEditor.hpp"

namespace sumwise::tabs {

inline constexpr const char* kThisComputerTitle = "This Computer";
inline constexpr const char* kNetworkTitle = "Network";
inline constexpr const char* kShowInFileManagerTitle = "Show in File Manager";
inline constexpr const char* kRemoveLocationTitle = "Remove";
inline constexpr const char* kSelectDirectoriesMessage = "Please select directories to search";
inline constexpr const char* kNoMatchesFoundMessage = "No Matches Found";
inline constexpr const char* kNoMatchesFoundInformative =
    "No matches could be found for the supplied parameters in the inspected directories";

// A chosen folder: titled by its name without extension, inactive, removable.
LocationToSearchViewModel locationForFolder(const std::filesystem::path& url);

class SearchLocationsList {
public:
    // The built-in "This Computer" and "Network" scopes, none active.
    SearchLocationsList();
    std::vector<LocationToSearchViewModel> searchLocationViewModels;

    // Merges the stored list into the built-in one (a stored folder that is
    // gone is dropped), then keeps exactly one active. Answers whether the
    // stored data could be read.
    bool restore(outside::foundation::UserDefaults& defaults);
    void save(outside::foundation::UserDefaults& defaults) const;
    // Answers whether it changed anything (and then stored the list).
    bool ensureSingleActiveLocation(outside::foundation::UserDefaults& defaults);
    // Adds the folders not listed yet and makes the first one chosen the
    // active location; answers whether the list changed (and then stored it).
    bool addSearchLocations(const std::vector<std::filesystem::path>& urls, outside::foundation::UserDefaults& defaults);
    void locationSelected(std::size_t index, outside::foundation::UserDefaults& defaults);
    bool canRemoveLocation(std::size_t index) const;
    bool removeLocation(std::size_t index, outside::foundation::UserDefaults& defaults);
    const LocationToSearchViewModel* activeLocation() const;
};

// rows x 24 + 10, within 60 and 168.
double criteriaAreaHeight(std::size_t rows);

// The search a begin builds, or nothing (no active location, or criteria that
// give neither a query nor a metadata pass).
std::shared_ptr<FileCriteriaSearchActivity> buildSearchActivity(const LocationToSearchViewModel* location,
                                                                const FileAttributeCriteriaViewModel& criteria,
                                                                const std::string& activityId);
// The folders a search without a query walks for the location's scopes:
// the computer is "/", the network the mounted media folders.
std::vector<std::filesystem::path> walkRootsForScope(const std::string& scope);

struct SelectedFileDetails {
    bool hideFileDetails = true;
    std::string selectedFilePath, selectedFileSize, selectedFileCreationDate, selectedFileModificationDate;
};
SelectedFileDetails detailsForFile(const std::filesystem::path& url,
                                   const std::function<std::string(std::uint64_t)>& sizeText,
                                   const std::function<std::string(outside::foundation::Date)>& dateText);

}  // namespace sumwise::tabs
