/*
 * Turns the rows of the criteria editor into what a search needs, and reads and writes single rows
 * as JSON. The constructor fills the option lists, and rightHandViewModel uses them to make a
 * fresh model for a chosen option. The rows then feed two separate results: spotlightPredicate
 * joins their query fragments into one predicate, while selectedCorporations and
 * matchesAnyCorporation gather the camera makers, whose models give no fragment. All three read
 * compoundingOption or leave its effect to the search, so None has to be handled alike in each.
 */
#include "search/FileAttributeCriteriaViewModel.hpp"

#include <algorithm>

#include <unicode/uchar.h>
#include <unicode/unistr.h>

#include "outside/Crossconst/MediaFormatConstants.hpp"

namespace sumwise {

namespace fd = outside::foundation;
using fd::Json;
namespace cc = outside::Crossconst;

fd::Json FileAttributeCriteriaAdvancedCriteriaViewModel::toJson() const {
    Json object = Json::object();
    object["selectedLeftHandOption"] = rawValue(selectedLeftHandOption);
    if (rightHandViewModel) object["rightHandViewModel"] = rightHandViewModel->encode();
    return object;
}

fd::Result<FileAttributeCriteriaAdvancedCriteriaViewModel> FileAttributeCriteriaAdvancedCriteriaViewModel::fromJson(
    const Json& json) {
    if (!json.is_object())
        return fd::Error::make(fd::kJsonErrorDomain, fd::kJsonWrongTypeError, "The criteria row is not an object.");
    fd::JsonReader reader(json, "FileAttributeCriteriaAdvancedCriteriaViewModel");
    std::string text = reader.required<std::string>("selectedLeftHandOption");
    // The reader records a missing or ill-typed key instead of stopping, so this check has to come
    // before the text is used.
    if (!reader.ok()) return reader.error();
    auto option = fileCriteriaLeftHandOptionFromRawValue(text);
    if (!option)
        return fd::Error::make(fd::kJsonErrorDomain, fd::kJsonWrongTypeError,
                               "The criteria row names no known criterion.", text);
    FileAttributeCriteriaAdvancedCriteriaViewModel row;
    row.selectedLeftHandOption = *option;
    auto it = json.find("rightHandViewModel");
    // A missing key and a null both give a row without a model, which is what toJson writes for an
    // empty pointer. A model that cannot be read fails the whole row. The model's own option is
    // not compared with the row's.
    if (it != json.end() && !it->is_null()) {
        auto model = FileAttributeCriteriaRightHandViewModel::fromJson(*it);
        if (!model) return model.error();
        row.rightHandViewModel = *model;
    }
    return row;
}

// Built on the first call and shared by reference afterwards. The constructor uses it for
// membership tests, so the order here does not decide the order of the menu.
const std::vector<std::string>& supportedCorporations() {
    static const std::vector<std::string> makers{
        cc::QLBMediaCorporationArri,  cc::QLBMediaCorporationBlackMagic, cc::QLBMediaCorporationCanon,
        cc::QLBMediaCorporationCodex, cc::QLBMediaCorporationGoPro,      cc::QLBMediaCorporationJVC,
        cc::QLBMediaCorporationPanasonic, cc::QLBMediaCorporationRED,    cc::QLBMediaCorporationSony,
    };
    return makers;
}

std::vector<std::string> allCorporations() {
    std::vector<std::string> values;
    cc::MediaFormatConstants::alphabeticalEnumerationOfCorporations(
        [&](const std::string& value, const std::string&) { values.push_back(value); });
    return values;
}

namespace {
// Collects the titles for the raw values first to last, both included, so 0 to 3 gives four titles
// and a title's index equals its raw value. One missing title gives up the whole list, since a gap
// would shift the later titles onto the wrong values.
template <class Enum, class Map>
std::optional<std::vector<std::string>> titlesInOrder(const Map& table, std::int64_t first, std::int64_t last) {
    std::vector<std::string> titles;
    for (std::int64_t raw = first; raw <= last; ++raw) {
        auto it = table.find(static_cast<Enum>(raw));
        if (it == table.end()) return std::nullopt;
        titles.push_back(it->second);
    }
    return titles;
}

// Compares by Unicode case folding, without regard to the locale, so "ANY" and "any" both equal
// "Any".
bool equalsIgnoringCase(const std::string& a, const char* b) {
    icu::UnicodeString ua = icu::UnicodeString::fromUTF8(a);
    icu::UnicodeString ub = icu::UnicodeString::fromUTF8(b);
    return ua.caseCompare(ub, U_FOLD_CASE_DEFAULT) == 0;
}
}  // namespace

FileAttributeCriteriaViewModel::FileAttributeCriteriaViewModel() {
    using L = FileCriteriaLeftHandOption;
    availableCompoundOptions = {"All", "Any", "None"};
    compoundingOption = CompoundPredicateType::andPredicate;
    availableLeftHandOptions = {L::name, L::fileType, L::cameraManufacturer, L::fileSize, L::creationDate,
                                L::modificationDate};
    availableDateIntervals = {DateInterval::day, DateInterval::week, DateInterval::month, DateInterval::year};

    // The bounds are raw enum values and must grow with the enums, or a new last option is not
    // offered. When a title is missing, the option gets no entry in the map at all.
    if (auto t = titlesInOrder<FileCriteriaNameOption>(nameOptionTitles(), 0, 3)) availableRightHandOptions[L::name] = *t;
    if (auto t = titlesInOrder<FileCriteriaTypeOption>(kindTitles(), 0, 13)) availableRightHandOptions[L::fileType] = *t;
    if (auto t = titlesInOrder<FileCriteriaSizeComparisonOption>(sizeComparisonTitles(), 0, 2))
        availableRightHandOptions[L::fileSize] = *t;
    if (auto t = titlesInOrder<FileCriteriaDateOption>(dateOptionTitles(), 0, 8)) {
        availableRightHandOptions[L::creationDate] = *t;
        availableRightHandOptions[L::modificationDate] = *t;
    }

    std::vector<std::string> makerTitles{"Any"};
    const auto& supported = supportedCorporations();
    // The enumeration sets the order and the supported list filters it. "Any" stands first in the
    // titles, so title n belongs to avaialableCorporations[n - 1].
    cc::MediaFormatConstants::alphabeticalEnumerationOfCorporations([&](const std::string& value, const std::string&) {
        if (std::find(supported.begin(), supported.end(), value) == supported.end()) return;
        avaialableCorporations.push_back(value);
        makerTitles.push_back(value);
    });
    availableRightHandOptions[L::cameraManufacturer] = std::move(makerTitles);

    // Element 0 is the compound row and element 1 the first criterion. Neither has a model yet, so
    // they add nothing to a predicate until one is set.
    orderedViewModels.resize(2);
}

FileAttributeCriteriaRightHandViewModelPtr FileAttributeCriteriaViewModel::rightHandViewModel(
    FileCriteriaLeftHandOption option) const {
    using L = FileCriteriaLeftHandOption;
    switch (option) {
    case L::name: return std::make_shared<FileAttributeCriteriaNameRightHandViewModel>(option);
    case L::cameraFormat:
    case L::cameraManufacturer: {
        // The editor never offers a camera-format row; without a list it starts at "Any".
        std::string first = "Any";
        // The first title is "Any" for manufacturers, as the constructor puts it there, so a new
        // camera row starts by accepting every maker.
        auto it = availableRightHandOptions.find(option);
        if (it != availableRightHandOptions.end() && !it->second.empty()) first = it->second.front();
        return std::make_shared<FileAttributeCriteriaDefinedCriteriaListRightHandViewModel>(option, first);
    }
    case L::fileSize: return std::make_shared<FileAttributeCriteriaFileSizeRightHandViewModel>(option);
    case L::checksum: return std::make_shared<FileAttributeCriteriaChecksumRightHandViewModel>(option);
    case L::creationDate: return std::make_shared<FileAttributeCriteriaFileCreationDateRightHandViewModel>(option);
    case L::modificationDate:
        return std::make_shared<FileAttributeCriteriaFileModificationDateRightHandViewModel>(option);
    case L::fileType: return std::make_shared<FileAttributeCriteriaFileTypeRightHandViewModel>(option);
    }
    // Reached when no case matched the value. The result is a name model that still carries the
    // given option.
    return std::make_shared<FileAttributeCriteriaNameRightHandViewModel>(option);
}

std::optional<Predicate> FileAttributeCriteriaViewModel::spotlightPredicate(bool includeMovieKind) const {
    std::vector<Predicate> fragments;
    for (const auto& row : orderedViewModels) {
        // Element 0 and freshly added rows may have no model, and they are passed over instead of
        // counting as a criterion.
        if (!row.rightHandViewModel) continue;
        if (!includeMovieKind) {
            auto kind = std::dynamic_pointer_cast<FileAttributeCriteriaFileTypeRightHandViewModel>(row.rightHandViewModel);
            if (kind && kind->fileTypeCriteria == FileCriteriaTypeOption::movie) continue;
        }
        if (auto fragment = row.rightHandViewModel->searchPredicate()) fragments.push_back(std::move(*fragment));
    }
    // No fragment means no query at all, which the caller must tell apart from a query that finds
    // nothing. Camera and checksum rows alone end here, because their models keep the base class's
    // empty searchPredicate.
    if (fragments.empty()) return std::nullopt;
    // None means that no row holds: the negation of the rows' or. (Joining them by
    // and would find the files for which every row holds, the opposite of what
    // the search and its report say.)
    if (compoundingOption == CompoundPredicateType::notPredicate) {
        if (fragments.size() == 1) return Predicate::notPredicate(fragments.front());
        return Predicate::notPredicate(Predicate::orPredicate(std::move(fragments)));
    }
    // A single fragment is returned bare, as and and or mean the same for one. With name, size and
    // movie rows, includeMovieKind false and Any chosen, the result is the or of name and size.
    if (fragments.size() == 1) return fragments.front();
    if (compoundingOption == CompoundPredicateType::orPredicate) return Predicate::orPredicate(std::move(fragments));
    return Predicate::andPredicate(std::move(fragments));
}

std::optional<std::vector<std::string>> FileAttributeCriteriaViewModel::selectedCorporations() const {
    std::vector<std::string> list;
    bool anyRow = false;
    for (const auto& row : orderedViewModels) {
        if (row.selectedLeftHandOption != FileCriteriaLeftHandOption::cameraManufacturer) continue;
        auto camera = std::dynamic_pointer_cast<FileAttributeCriteriaDefinedCriteriaListRightHandViewModel>(
            row.rightHandViewModel);
        if (!camera) continue;
        anyRow = true;
        if (equalsIgnoringCase(camera->criteriaDescription, "Any")) {
            // "Any" expands to all enumerated makers, not just the supported ones. A second row
            // may repeat a maker, which does no harm because passes merely looks for a match.
            for (auto& value : allCorporations()) list.push_back(value);
        } else {
            list.push_back(camera->criteriaDescription);
        }
    }
    if (!anyRow || list.empty()) return std::nullopt;
    // For None the rows name the makers to leave out; the metadata pass keeps the
    // files whose maker is among those named, and the activity drops them.
    return list;
}

bool FileAttributeCriteriaViewModel::matchesAnyCorporation() const {
    // For None the files that pass are the ones dropped. Accepting any maker would drop each file
    // the client reports on, whereas the maker list drops those with a known maker and keeps the
    // rest.
    if (compoundingOption == CompoundPredicateType::notPredicate) return false;
    for (const auto& row : orderedViewModels) {
        if (row.selectedLeftHandOption != FileCriteriaLeftHandOption::cameraManufacturer) continue;
        auto camera = std::dynamic_pointer_cast<FileAttributeCriteriaDefinedCriteriaListRightHandViewModel>(
            row.rightHandViewModel);
        if (camera && equalsIgnoringCase(camera->criteriaDescription, "Any")) return true;
    }
    return false;
}

}  // namespace sumwise
