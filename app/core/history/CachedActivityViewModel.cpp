#include "history/CachedActivityViewModel.hpp"

#include <utility>

namespace sumwise {

namespace fnd = outside::foundation;

CachedActivityViewModel::CachedActivityViewModel(std::optional<std::filesystem::path> cachedActivityURL_,
                                                 std::optional<std::filesystem::path> encodedModelURL_,
                                                 std::string activityTitle_, fnd::Date activityDate,
                                                 std::string statusDescription_,
                                                 std::string activityDescription_)
    : cachedActivityURL(std::move(cachedActivityURL_)),
      encodedModelURL(std::move(encodedModelURL_)),
      activityTitle(std::move(activityTitle_)),
      statusDescription(std::move(statusDescription_)),
      activityDescription(std::move(activityDescription_)),
      activityDate_(activityDate) {}

fnd::Json CachedActivityViewModel::toJson() const {
    fnd::Json json = fnd::Json::object();
    if (cachedActivityURL) json["cachedActivityURL"] = fnd::fileURLString(*cachedActivityURL);
    if (encodedModelURL) json["encodedModelURL"] = fnd::fileURLString(*encodedModelURL);
    json["activityTitle"] = activityTitle;
    json["activityDate"] = fnd::encodeDate(activityDate_);
    json["statusDescription"] = statusDescription;
    json["activityDescription"] = activityDescription;
    return json;
}

fnd::Result<CachedActivityViewModel> CachedActivityViewModel::fromJson(const fnd::Json& json) {
    if (!json.is_object()) {
        return fnd::Error::make(fnd::kJsonErrorDomain, fnd::kJsonWrongTypeError,
                                "CachedActivityViewModel: the document is not a JSON object");
    }
    fnd::JsonReader reader(json, "CachedActivityViewModel");
    auto activityURL = reader.optional<std::filesystem::path>("cachedActivityURL");
    auto modelURL = reader.optional<std::filesystem::path>("encodedModelURL");
    auto title = reader.required<std::string>("activityTitle");
    auto date = reader.required<fnd::Date>("activityDate");
    auto status = reader.required<std::string>("statusDescription");
    auto description = reader.required<std::string>("activityDescription");
    if (!reader.ok()) return reader.error();
    return CachedActivityViewModel(std::move(activityURL), std::move(modelURL), std::move(title), date,
                                   std::move(status), std::move(description));
}

fnd::Result<CachedActivityViewModel> CachedActivityViewModel::fromData(const std::string& bytes) {
    auto json = fnd::parseJson(bytes);
    if (!json) return json.error();
    return fromJson(*json);
}

bool CachedActivityViewModel::operator==(const CachedActivityViewModel& other) const {
    return cachedActivityURL == other.cachedActivityURL && encodedModelURL == other.encodedModelURL &&
           activityTitle == other.activityTitle && activityDate_ == other.activityDate_ &&
           statusDescription == other.statusDescription && activityDescription == other.activityDescription;
}

}  // namespace sumwise
