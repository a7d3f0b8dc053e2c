/*
 * Checks how a search location is turned into JSON and back, and how the list of locations is kept
 * in the user defaults. Single models must survive the round trip, with absent optional members
 * left out, and decoding must refuse missing or wrongly typed members. The list test then goes
 * through the store: nothing saved, a saved list, an attempt to save an empty list, and finally
 * damaged data written past the store function.
 */
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "TestFolder.hpp"
#include "settings/LocationToSearchViewModel.hpp"
#include "settings/SumwisePreferences.hpp"

namespace sumwise {
namespace {

namespace fnd = outside::foundation;
using sumwise::testing::TestFolder;

// Both optional members are set, so tests can remove or replace one member at a time from a
// complete object.
LocationToSearchViewModel fullModel() {
    return {"Card A", std::filesystem::path("/media/card a/DCIM"), std::string("kMDQueryScopeComputer"), true, false};
}

TEST(LocationToSearchViewModelTest, RoundTripsThroughJson) {
    const std::vector<LocationToSearchViewModel> cases{
        fullModel(),
        {"This Computer", std::nullopt, std::nullopt, false, true},
    };
    for (const auto& model : cases) {
        const auto json = model.toJson();
        // An absent optional is expressed by leaving its key out, not by writing null.
        EXPECT_EQ(json.contains("url"), model.url.has_value());
        EXPECT_EQ(json.contains("metadataQueryScope"), model.metadataQueryScope.has_value());
        auto decoded = LocationToSearchViewModel::fromJson(json);
        ASSERT_TRUE(decoded.ok()) << decoded.error().message();
        EXPECT_EQ(*decoded, model) << json.dump();
    }
    // The path is stored as a file URL, so the space becomes %20 while the slashes stay.
    EXPECT_EQ(fullModel().toJson()["url"], "file:///media/card%20a/DCIM");
}

TEST(LocationToSearchViewModelTest, RefusesMissingOrWrongRequiredMembers) {
    const fnd::Json good = fullModel().toJson();
    const struct {
        const char* label;
        const char* key;
        fnd::Json value;  // null removes the member
    } cases[] = {
        {"no title", "title", nullptr},
        {"no active", "active", nullptr},
        {"no preventRemoval", "preventRemoval", nullptr},
        {"active as text", "active", "true"},
        {"title as number", "title", 3},
        {"url not a URL", "url", 5},
    };
    for (const auto& c : cases) {
        fnd::Json json = good;
        // Null is only a marker in this table: the member is erased, so the case tests a missing
        // key and not a null value.
        if (c.value.is_null()) json.erase(c.key);
        else json[c.key] = c.value;
        EXPECT_FALSE(LocationToSearchViewModel::fromJson(json).ok()) << c.label;
    }
    fnd::Json extra = good;
    extra["somethingNew"] = 1;
    // Unknown members are ignored, whereas a root that is not an object is refused.
    EXPECT_TRUE(LocationToSearchViewModel::fromJson(extra).ok());
    EXPECT_FALSE(LocationToSearchViewModel::fromJson(fnd::Json::array()).ok());
}

TEST(LocationToSearchViewModelTest, ListIsStoredAsJsonData) {
    TestFolder folder;
    folder.adoptAsUserFolders();
    auto& store = fnd::UserDefaults::standard();

    auto nothing = loadLocationsToSearch();
    // No saved list is a normal state and loads as an empty list, not as an error.
    ASSERT_TRUE(nothing.ok());
    EXPECT_TRUE(nothing->empty());

    const std::vector<LocationToSearchViewModel> list{fullModel(), {"Home", std::filesystem::path("/home/u"), std::nullopt, true, true}};
    ASSERT_TRUE(storeLocationsToSearch(list));
    auto data = store.dataForKey(SumwisePreferences::kFileCriteriaLocationsToSearchViewModelList);
    ASSERT_TRUE(data);
    auto parsed = fnd::parseJson(std::string(data->begin(), data->end()));
    ASSERT_TRUE(parsed.ok());
    EXPECT_TRUE(parsed->is_array());

    // An empty list leaves the saved one alone.
    ASSERT_TRUE(storeLocationsToSearch({}));
    auto loaded = loadLocationsToSearch();
    ASSERT_TRUE(loaded.ok()) << loaded.error().message();
    EXPECT_EQ(*loaded, list);

    // The three texts fail at different stages: the first is not JSON, the second is an object
    // where an array is needed, and the third is an array whose element lacks preventRemoval.
    for (const std::string& bad : {std::string("not json"), std::string(R"({"title":"x"})"),
                                  std::string(R"([{"title":"x","active":true}])")}) {
        store.setObject(fnd::DefaultsValue(fnd::DefaultsData(bad.begin(), bad.end())),
                        SumwisePreferences::kFileCriteriaLocationsToSearchViewModelList);
        EXPECT_FALSE(loadLocationsToSearch().ok()) << bad;
    }
}

}  // namespace
}  // namespace sumwise
