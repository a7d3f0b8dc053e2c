#include "tabs/search/FileCriteriaSearchModel.hpp"

#include <algorithm>
#include <cctype>
#include <cstdlib>

#include "outside/foundation/FileSystem.hpp"
#include "outside/foundation/Log.hpp"
#include "outside/metadata/MetadataQuery.hpp"

namespace sumwise::tabs {

namespace fs = std::filesystem;
namespace fnd = outside::foundation;
namespace md = outside::metadata;

namespace {

bool equalIgnoringCase(const std::string& a, const std::string& b) {
    return a.size() == b.size() && std::equal(a.begin(), a.end(), b.begin(), [](char x, char y) {
               return std::tolower(static_cast<unsigned char>(x)) == std::tolower(static_cast<unsigned char>(y));
           });
}

// The same scope (letter case aside), or else the same folder.
bool sameLocation(const LocationToSearchViewModel& a, const LocationToSearchViewModel& b) {
    if (a.metadataQueryScope && b.metadataQueryScope) return equalIgnoringCase(*a.metadataQueryScope, *b.metadataQueryScope);
    if (a.url && b.url) return *a.url == *b.url;
    return false;
}

}  // namespace

LocationToSearchViewModel locationForFolder(const fs::path& url) {
    LocationToSearchViewModel location;
    fs::path named = url.filename().empty() ? url.parent_path() : url;
    location.title = named.stem().string();
    if (location.title.empty()) location.title = named.string();
    location.url = url;
    return location;
}

SearchLocationsList::SearchLocationsList() {
    LocationToSearchViewModel computer;
    computer.title = kThisComputerTitle;
    computer.metadataQueryScope = md::kMetadataQueryLocalComputerScope;
    computer.preventRemoval = true;
    LocationToSearchViewModel network;
    network.title = kNetworkTitle;
    network.metadataQueryScope = md::kMetadataQueryNetworkScope;
    network.preventRemoval = true;
    searchLocationViewModels = {computer, network};
}

bool SearchLocationsList::restore(fnd::UserDefaults& defaults) {
    bool readable = true;
    auto stored = loadLocationsToSearch(defaults);
    if (!stored.ok()) {
        readable = false;
        fnd::log::warning("Could not read the stored search locations: {}", stored.error().message());
    } else {
        for (const auto& record : stored.value()) {
            auto match = std::find_if(searchLocationViewModels.begin(), searchLocationViewModels.end(),
                                      [&](const LocationToSearchViewModel& l) { return sameLocation(l, record); });
            if (match != searchLocationViewModels.end()) {
                match->title = record.title;
                match->active = record.active;
                continue;
            }
            if (record.url) {
                std::error_code ec;
                if (!fs::exists(*record.url, ec)) continue;
            }
            LocationToSearchViewModel copy = record;
            copy.preventRemoval = false;
            searchLocationViewModels.push_back(copy);
        }
    }
    ensureSingleActiveLocation(defaults);
    return readable;
}

void SearchLocationsList::save(fnd::UserDefaults& defaults) const {
    if (searchLocationViewModels.empty()) return;
    storeLocationsToSearch(searchLocationViewModels, defaults);
}

bool SearchLocationsList::ensureSingleActiveLocation(fnd::UserDefaults& defaults) {
    if (searchLocationViewModels.empty()) return false;
    const auto active = std::count_if(searchLocationViewModels.begin(), searchLocationViewModels.end(),
                                      [](const LocationToSearchViewModel& l) { return l.active; });
    if (active == 1) return false;
    for (std::size_t i = 0; i < searchLocationViewModels.size(); ++i) searchLocationViewModels[i].active = i == 0;
    save(defaults);
    return true;
}

bool SearchLocationsList::addSearchLocations(const std::vector<fs::path>& urls, fnd::UserDefaults& defaults) {
    bool changed = false;
    std::optional<std::size_t> chosen;
    for (const auto& url : urls) {
        auto location = locationForFolder(url);
        auto listed = std::find_if(searchLocationViewModels.begin(), searchLocationViewModels.end(),
                                   [&](const LocationToSearchViewModel& l) { return sameLocation(l, location); });
        std::size_t index = static_cast<std::size_t>(listed - searchLocationViewModels.begin());
        if (listed == searchLocationViewModels.end()) {
            searchLocationViewModels.push_back(location);
            index = searchLocationViewModels.size() - 1;
            changed = true;
        }
        if (!chosen) chosen = index;
    }
    // The folder chosen is where the next search looks: left on "This
    // Computer", Begin would search the whole machine instead.
    if (chosen && !searchLocationViewModels[*chosen].active) {
        for (std::size_t i = 0; i < searchLocationViewModels.size(); ++i) searchLocationViewModels[i].active = i == *chosen;
        changed = true;
    }
    if (changed) save(defaults);
    return changed;
}

void SearchLocationsList::locationSelected(std::size_t index, fnd::UserDefaults& defaults) {
    if (index >= searchLocationViewModels.size()) return;
    for (std::size_t i = 0; i < searchLocationViewModels.size(); ++i) searchLocationViewModels[i].active = i == index;
    save(defaults);
}

bool SearchLocationsList::canRemoveLocation(std::size_t index) const {
    return index < searchLocationViewModels.size() && !searchLocationViewModels[index].preventRemoval;
}

bool SearchLocationsList::removeLocation(std::size_t index, fnd::UserDefaults& defaults) {
    if (!canRemoveLocation(index)) return false;
    searchLocationViewModels.erase(searchLocationViewModels.begin() + static_cast<std::ptrdiff_t>(index));
    ensureSingleActiveLocation(defaults);
    save(defaults);
    return true;
}

const LocationToSearchViewModel* SearchLocationsList::activeLocation() const {
    for (const auto& l : searchLocationViewModels) {
        if (l.active) return &l;
    }
    return nullptr;
}

double criteriaAreaHeight(std::size_t rows) {
    const double wanted = static_cast<double>(rows) * 24.0 + 10.0;
    return std::clamp(wanted, 60.0, 168.0);
}

std::vector<fs::path> walkRootsForScope(const std::string& scope) {
    if (equalIgnoringCase(scope, md::kMetadataQueryLocalComputerScope)) return {"/"};
    if (equalIgnoringCase(scope, md::kMetadataQueryNetworkScope)) {
        // The mounted media folders stand where other systems keep /Volumes.
        std::vector<fs::path> roots;
        std::vector<fs::path> candidates{"/media", "/mnt"};
        if (const char* user = std::getenv("USER")) candidates.push_back(fs::path("/run/media") / user);
        for (const auto& c : candidates) {
            std::error_code ec;
            if (fs::is_directory(c, ec)) roots.push_back(c);
        }
        return roots;
    }
    return {};
}

std::shared_ptr<FileCriteriaSearchActivity> buildSearchActivity(const LocationToSearchViewModel* location,
                                                                const FileAttributeCriteriaViewModel& criteria,
                                                                const std::string& activityId) {
    if (!location) return nullptr;
    const auto predicate = criteria.spotlightPredicate(false);
    auto parameters = FileCriteriaMediaMetadataParameters::fromCriteria(criteria);
    std::vector<fs::path> locations;
    if (location->url) locations.push_back(*location->url);
    std::vector<std::string> scopes;
    if (location->metadataQueryScope) scopes.push_back(*location->metadataQueryScope);
    std::shared_ptr<FileCriteriaSearchActivity> activity;
    if (predicate) {
        activity = FileCriteriaSearchActivity::make(activityId, *predicate, scopes, locations, parameters);
    } else {
        if (!parameters) return nullptr;
        for (const auto& scope : scopes) {
            for (auto& root : walkRootsForScope(scope)) locations.push_back(root);
        }
        activity = FileCriteriaSearchActivity::make(activityId, locations, parameters);
    }
    activity->setCompoundingOption(criteria.compoundingOption);
    return activity;
}

SelectedFileDetails detailsForFile(const fs::path& url, const std::function<std::string(std::uint64_t)>& sizeText,
                                   const std::function<std::string(fnd::Date)>& dateText) {
    SelectedFileDetails details;
    details.selectedFilePath = url.string();
    auto attributes = fnd::attributesOfItem(url, true);
    if (!attributes.ok()) {
        details.selectedFileSize = details.selectedFileCreationDate = details.selectedFileModificationDate = "Unknown";
    } else {
        details.selectedFileSize = sizeText(attributes->size);
        details.selectedFileCreationDate = attributes->creationDate ? dateText(*attributes->creationDate) : "Unknown";
        details.selectedFileModificationDate = dateText(attributes->modificationDate);
    }
    details.hideFileDetails = false;
    return details;
}

}  // namespace sumwise::tabs
