// The saved form of a criteria search and its place in the history's decoders.

#include <cmath>

#include "history/CachedActivityCoders.hpp"
#include "outside/metadata/PredicateArchive.hpp"
#include "search/FileCriteriaSearchActivity.hpp"

namespace sumwise {

namespace fd = outside::foundation;
namespace md = outside::metadata;
namespace fs = std::filesystem;
using fd::Json;

namespace {
Json urlArray(const std::vector<fs::path>& urls) {
    Json array = Json::array();
    for (const auto& url : urls) array.push_back(fd::fileURLString(url));
    return array;
}

std::optional<std::vector<fs::path>> readURLArray(const Json& json, const char* key, fd::JsonReader& reader) {
    auto it = json.find(key);
    if (it == json.end() || !it->is_array()) {
        reader.fail(key, it == json.end() ? "missing" : "not an array of URL strings");
        return std::nullopt;
    }
    std::vector<fs::path> urls;
    for (const auto& value : *it) {
        if (!value.is_string()) {
            reader.fail(key, "not an array of URL strings");
            return std::nullopt;
        }
        auto path = fd::pathFromFileURLString(value.get<std::string>());
        if (!path) {
            reader.fail(key, "holds a text that is no file URL");
            return std::nullopt;
        }
        urls.push_back(std::move(*path));
    }
    return urls;
}
}  // namespace

Json FileCriteriaSearchActivity::toJson() const {
    Json object = Json::object();
    object[kEncodedStatusKey] = static_cast<int>(rawValue(status()));
    object[kProgressKey] = static_cast<double>(progress());
    object[kActivityIdKey] = uniqueActivityId();
    auto begin = beginDate();
    auto end = endDate();
    object[kBeginDateKey] = begin ? fd::encodeDate(*begin) : Json(nullptr);
    object[kEndDateKey] = end ? fd::encodeDate(*end) : Json(nullptr);
    object[kSearchCompoundOptionKey] = static_cast<std::uint64_t>(compoundingOption());
    {
        std::lock_guard<std::mutex> lock(mutex_);
        object[kSearchSpotlightMatchesKey] = urlArray(spotlightMatcherURLs_);
        object[kSearchCompleteMatchesKey] = urlArray(urlsPassingAllParameters_);
    }
    object[kSearchLocationsKey] = urlArray(searchLocations_);
    object[kSearchMatchLevelKey] = rawValue(matchLevel());
    if (metadataParameters_) object[kSearchMetadataParametersKey] = metadataParameters_->toJson();
    if (spotlightPredicate_)
        object[kSearchSpotlightPredicateDataKey] = fd::base64Encode(md::archivedPredicateData(*spotlightPredicate_));
    return object;
}

fd::Result<std::shared_ptr<FileCriteriaSearchActivity>> FileCriteriaSearchActivity::fromJson(const Json& json) {
    if (!json.is_object())
        return fd::Error::make(fd::kJsonErrorDomain, fd::kJsonWrongTypeError, "The saved search is not an object.");
    fd::JsonReader reader(json, "FileCriteriaSearchActivity");
    SumwiseActivityCommonFields fields;
    if (auto raw = jsonValueAsStatus(json)) fields.status = *raw;
    fields.progress = decodeProgress(reader);
    fields.activityId = reader.required<std::string>(kActivityIdKey);
    fields.beginDate = reader.required<Date>(kBeginDateKey);
    fields.endDate = reader.required<Date>(kEndDateKey);

    std::optional<md::Predicate> predicate;
    if (auto it = json.find(kSearchSpotlightPredicateDataKey); it != json.end() && it->is_string()) {
        if (auto data = fd::base64Decode(it->get<std::string>())) {
            auto decoded = md::unarchivePredicate(*data);
            if (decoded) predicate = std::move(*decoded);
        }
    }
    CompoundPredicateType option = CompoundPredicateType::andPredicate;
    if (auto it = json.find(kSearchCompoundOptionKey); it != json.end() && it->is_number_unsigned()) {
        auto raw = it->get<std::uint64_t>();
        // Only the three kinds the editor offers; any other number reads as All.
        if (raw <= 2) option = static_cast<CompoundPredicateType>(raw);
    }
    auto spotlightMatches = readURLArray(json, kSearchSpotlightMatchesKey, reader);
    auto completeMatches = readURLArray(json, kSearchCompleteMatchesKey, reader);
    FileCriteriaMediaMetadataParametersPtr parameters;
    if (auto it = json.find(kSearchMetadataParametersKey); it != json.end()) {
        auto decoded = FileCriteriaMediaMetadataParameters::fromJson(*it);
        if (decoded) parameters = *decoded;
    }
    auto locations = readURLArray(json, kSearchLocationsKey, reader);
    MatchLevel level = MatchLevel::unmatched;
    if (auto it = json.find(kSearchMatchLevelKey); it != json.end() && it->is_string()) {
        level = matchLevelFromRawValue(it->get<std::string>()).value_or(MatchLevel::unmatched);
    }
    if (!reader.ok()) return reader.error();

    std::shared_ptr<FileCriteriaSearchActivity> activity(
        new FileCriteriaSearchActivity(fields, std::move(predicate), std::move(*locations), std::move(parameters)));
    activity->compoundingOption_.store(option);
    activity->matchLevel_.store(level);
    activity->spotlightMatcherURLs_ = std::move(*spotlightMatches);
    for (const auto& url : *completeMatches) {
        activity->resultSet_.insert(url.string());
        activity->urlsPassingAllParameters_.push_back(url);
    }
    return activity;
}

std::optional<RunStatus> FileCriteriaSearchActivity::jsonValueAsStatus(const Json& json) {
    auto it = json.find(kEncodedStatusKey);
    if (it == json.end() || !it->is_number_integer()) return std::nullopt;
    return runStatusFromRawValue(it->get<std::int64_t>());
}

void registerFileCriteriaSearchActivityCoder() {
    CachedActivityCoder coder;
    coder.encode = [](const SumwiseActivity& activity) -> std::optional<Json> {
        auto search = dynamic_cast<const FileCriteriaSearchActivity*>(&activity);
        if (!search) return std::nullopt;
        return search->toJson();
    };
    coder.decode = [](const Json& json) -> fd::Result<std::shared_ptr<SumwiseActivity>> {
        auto search = FileCriteriaSearchActivity::fromJson(json);
        if (!search) return search.error();
        return std::shared_ptr<SumwiseActivity>(*search);
    };
    CachedActivityCoders::shared().registerCoder(CachedActivitySlot::criteriaSearch, std::move(coder));
    // A search says what it found, not only that it ran.
    CachedActivityCoders::shared().registerDescription(
        CachedActivitySlot::criteriaSearch, [](const SumwiseActivity& activity) -> std::optional<std::string> {
            const auto* search = dynamic_cast<const FileCriteriaSearchActivity*>(&activity);
            if (!search) return std::nullopt;
            const std::size_t found = search->urlsPassingAllParameters().size();
            std::string text = found == 0 ? "No matches" : found == 1 ? "1 match" : std::to_string(found) + " matches";
            std::string where;
            for (const auto& location : search->searchLocations()) where += (where.empty() ? "" : ", ") + location.string();
            if (!where.empty()) text += " in " + where;
            return text;
        });
}

namespace {
// Registered whenever the search is part of the program; the application also
// calls registerFileCriteriaSearchActivityCoder at start.
const bool registered = (registerFileCriteriaSearchActivityCoder(), true);
}  // namespace

}  // namespace sumwise
