/*
 * Decides by the recorded camera maker whether a file passes, and saves and restores that filter
 * as JSON. fromCriteria derives the filter from the editor's rows, and the search activity then
 * calls passes for each metadata answer it accepts. What passing means is left to the activity:
 * under None, combine removes the files that pass.
 */
#include "search/FileCriteriaMediaMetadataParameters.hpp"

#include <algorithm>

#include "outside/Crossconst/MediaFormatConstants.hpp"
#include "search/FileAttributeCriteriaViewModel.hpp"

namespace sumwise {

namespace fd = outside::foundation;
using fd::Json;

bool FileCriteriaMediaMetadataParameters::passes(const Json& metadata) const {
    // The bypass outranks all checks below, so a file passes even without a maker entry. Without
    // it an empty list accepts nothing, which is also how a newly constructed filter behaves.
    if (bypassFilters) return true;
    if (corporationsToMatch.empty()) return false;
    if (!metadata.is_object()) return false;
    auto it = metadata.find(outside::Crossconst::kHDFMediaConstantQuillonCorporation);
    if (it == metadata.end() || !it->is_string()) return false;
    const auto& maker = it->get_ref<const std::string&>();
    // The maker must equal a listed value exactly, including case.
    return std::find(corporationsToMatch.begin(), corporationsToMatch.end(), maker) != corporationsToMatch.end();
}

Json FileCriteriaMediaMetadataParameters::toJson() const {
    Json object = Json::object();
    object["bypassFilters"] = bypassFilters;
    object["corporations"] = corporationsToMatch;
    return object;
}

fd::Result<FileCriteriaMediaMetadataParametersPtr> FileCriteriaMediaMetadataParameters::fromJson(const Json& json) {
    if (!json.is_object())
        return fd::Error::make(fd::kJsonErrorDomain, fd::kJsonWrongTypeError,
                               "The media-metadata parameters are not an object.");
    auto parameters = std::make_shared<FileCriteriaMediaMetadataParameters>();
    if (auto it = json.find("bypassFilters"); it != json.end() && it->is_boolean()) parameters->bypassFilters = it->get<bool>();
    if (auto it = json.find("corporations"); it != json.end() && it->is_array()) {
        std::vector<std::string> values;
        // One element that is not text discards the whole list: ["a", 3] leaves
        // corporationsToMatch empty, not holding "a".
        bool allText = true;
        for (const auto& v : *it) {
            if (!v.is_string()) {
                allText = false;
                break;
            }
            values.push_back(v.get<std::string>());
        }
        if (allText) parameters->corporationsToMatch = std::move(values);
    }
    return parameters;
}

FileCriteriaMediaMetadataParametersPtr FileCriteriaMediaMetadataParameters::fromCriteria(
    const FileAttributeCriteriaViewModel& criteria) {
    // Maker rows take precedence; the file type rows below count only when there are none.
    auto corporations = criteria.selectedCorporations();
    if (corporations) {
        auto parameters = std::make_shared<FileCriteriaMediaMetadataParameters>();
        parameters->corporationsToMatch = *corporations;
        if (!corporations->empty()) parameters->bypassFilters = criteria.matchesAnyCorporation();
        return parameters;
    }
    if (criteria.compoundingOption == CompoundPredicateType::notPredicate) return nullptr;
    for (const auto& row : criteria.orderedViewModels) {
        auto kind = std::dynamic_pointer_cast<FileAttributeCriteriaFileTypeRightHandViewModel>(row.rightHandViewModel);
        // Pairs with spotlightPredicate(false), which leaves movie rows out of the query: the
        // metadata pass covers them by accepting each file reported on. A row without a model
        // casts to null and is skipped.
        if (kind && (kind->fileTypeCriteria == FileCriteriaTypeOption::any ||
                     kind->fileTypeCriteria == FileCriteriaTypeOption::movie)) {
            auto parameters = std::make_shared<FileCriteriaMediaMetadataParameters>();
            parameters->bypassFilters = true;
            return parameters;
        }
    }
    return nullptr;
}

}  // namespace sumwise
