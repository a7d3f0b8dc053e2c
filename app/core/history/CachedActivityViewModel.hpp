#pragma once
// The history record of one cached activity, saved as "model.data" beside the
// activity's own saved form ("report.data").

#include <filesystem>
#include <optional>
#include <string>

#include "history/CachedActivity.hpp"
#include "outside/foundation/Error.hpp"
#include "outside/foundation/JsonCoding.hpp"

namespace sumwise {

class CachedActivityViewModel : public CachedActivity {
public:
    CachedActivityViewModel() = default;
    CachedActivityViewModel(std::optional<std::filesystem::path> cachedActivityURL,
                            std::optional<std::filesystem::path> encodedModelURL, std::string activityTitle,
                            outside::foundation::Date activityDate, std::string statusDescription,
                            std::string activityDescription);

    outside::foundation::Date activityDate() const override { return activityDate_; }
    void setActivityDate(outside::foundation::Date date) override { activityDate_ = date; }

    // Members "cachedActivityURL" and "encodedModelURL" (left out when empty),
    // "activityTitle", "activityDate", "statusDescription", "activityDescription".
    outside::foundation::Json toJson() const;
    // All or nothing: the four plain members are required, the two locations
    // optional (absent or null); unknown members are ignored.
    static outside::foundation::Result<CachedActivityViewModel> fromJson(const outside::foundation::Json& json);
    static outside::foundation::Result<CachedActivityViewModel> fromData(const std::string& bytes);

    std::optional<std::filesystem::path> cachedActivityURL;
    std::optional<std::filesystem::path> encodedModelURL;
    std::string activityTitle;
    std::string statusDescription;
    std::string activityDescription;

    bool operator==(const CachedActivityViewModel& other) const;

private:
    outside::foundation::Date activityDate_;
};

}  // namespace sumwise
