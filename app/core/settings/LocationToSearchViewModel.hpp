#pragma once
// One search location of the criteria search window, and the saved list of them.

#include <filesystem>
#include <optional>
#include <string>
#include <vector>

#include "outside/foundation/JsonCoding.hpp"
#include "outside/foundation/UserDefaults.hpp"

namespace sumwise {

struct LocationToSearchViewModel {
    std::string title;
    std::optional<std::filesystem::path> url;
    std::optional<std::string> metadataQueryScope;
    bool active = false;
    bool preventRemoval = false;

    // Members "title", "url" (file URL), "metadataQueryScope", "active",
    // "preventRemoval"; the optional ones are left out when empty.
    outside::foundation::Json toJson() const;
    // Fails when a required member is missing or of the wrong type.
    static outside::foundation::Result<LocationToSearchViewModel> fromJson(const outside::foundation::Json& json);

    bool operator==(const LocationToSearchViewModel&) const = default;
};

// Stores the list as JSON data under kFileCriteriaLocationsToSearchViewModelList.
// An empty list stores nothing (the saved list stays as it was); answers false
// when the list could not be encoded.
bool storeLocationsToSearch(const std::vector<LocationToSearchViewModel>& locations,
                            outside::foundation::UserDefaults& defaults);
bool storeLocationsToSearch(const std::vector<LocationToSearchViewModel>& locations);

// The saved list; empty when nothing is stored, an error when the stored data
// is not such a list.
outside::foundation::Result<std::vector<LocationToSearchViewModel>> loadLocationsToSearch(
    const outside::foundation::UserDefaults& defaults);
outside::foundation::Result<std::vector<LocationToSearchViewModel>> loadLocationsToSearch();

}  // namespace sumwise
