/*
 * Saves the list of search locations in the user defaults as JSON bytes and reads it back. Storing
 * converts each location with toJson, joins them in an array and writes its text under one
 * preference key; loading parses the bytes and passes each element to fromJson. The two
 * conversions must agree on key names and on which keys may be absent. The overloads without a
 * defaults argument use the standard defaults.
 */
#include "settings/LocationToSearchViewModel.hpp"

#include <string>

#include "settings/SumwisePreferences.hpp"

namespace sumwise {

namespace fnd = outside::foundation;

fnd::Json LocationToSearchViewModel::toJson() const {
    fnd::Json json = fnd::Json::object();
    json["title"] = title;
    // A location without a url or scope leaves the key out instead of writing null; fromJson reads
    // both as optional.
    if (url) json["url"] = fnd::fileURLString(*url);
    if (metadataQueryScope) json["metadataQueryScope"] = *metadataQueryScope;
    json["active"] = active;
    json["preventRemoval"] = preventRemoval;
    return json;
}

fnd::Result<LocationToSearchViewModel> LocationToSearchViewModel::fromJson(const fnd::Json& json) {
    if (!json.is_object()) {
        return fnd::Error::make(fnd::kJsonErrorDomain, 1, "LocationToSearchViewModel is not a JSON object");
    }
    fnd::JsonReader reader(json, "LocationToSearchViewModel");
    LocationToSearchViewModel model;
    model.title = reader.required<std::string>("title");
    model.url = reader.optional<std::filesystem::path>("url");
    model.metadataQueryScope = reader.optional<std::string>("metadataQueryScope");
    model.active = reader.required<bool>("active");
    model.preventRemoval = reader.required<bool>("preventRemoval");
    // One check after all fields covers every read above, so the partly filled model is never
    // returned when a field failed.
    if (!reader.ok()) return reader.error();
    return model;
}

bool storeLocationsToSearch(const std::vector<LocationToSearchViewModel>& locations,
                            fnd::UserDefaults& defaults) {
    // An empty list writes nothing and still reports true, so a list saved earlier stays in the
    // defaults.
    if (locations.empty()) return true;
    fnd::Json array = fnd::Json::array();
    for (const auto& location : locations) array.push_back(location.toJson());
    auto text = fnd::jsonText(array);
    // Without text the defaults stay untouched and the caller gets false.
    if (!text) return false;
    // Stored as data, not as a string, because loading asks for the key with dataForKey.
    defaults.setObject(fnd::DefaultsValue(fnd::DefaultsData(text->begin(), text->end())),
                       SumwisePreferences::kFileCriteriaLocationsToSearchViewModelList);
    return true;
}

bool storeLocationsToSearch(const std::vector<LocationToSearchViewModel>& locations) {
    return storeLocationsToSearch(locations, fnd::UserDefaults::standard());
}

fnd::Result<std::vector<LocationToSearchViewModel>> loadLocationsToSearch(const fnd::UserDefaults& defaults) {
    std::vector<LocationToSearchViewModel> locations;
    auto data = defaults.dataForKey(SumwisePreferences::kFileCriteriaLocationsToSearchViewModelList);
    // No saved data is a success with an empty list, which lets callers tell a first run from
    // unreadable data, which gives an error.
    if (!data) return locations;
    auto json = fnd::parseJson(std::string_view(reinterpret_cast<const char*>(data->data()), data->size()));
    if (!json) return json.error();
    if (!json->is_array()) {
        return fnd::Error::make(fnd::kJsonErrorDomain, 1, "The saved search locations are not a JSON array");
    }
    for (const auto& element : *json) {
        auto location = LocationToSearchViewModel::fromJson(element);
        // Loading is all or nothing: one bad element discards the locations already read and
        // returns its error.
        if (!location) return location.error();
        locations.push_back(std::move(location.value()));
    }
    return locations;
}

fnd::Result<std::vector<LocationToSearchViewModel>> loadLocationsToSearch() {
    return loadLocationsToSearch(fnd::UserDefaults::standard());
}

}  // namespace sumwise
