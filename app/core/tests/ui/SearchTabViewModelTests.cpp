#include <gtest/gtest.h>

#include <optional>
#include <stdlib.h>

#include "search/CriteriaOptions.hpp"
#include "settings/SumwisePreferences.hpp"
#include "tabs/search/FileCriteriaSearchModel.hpp"
#include "outside/metadata/MetadataQuery.hpp"
#include "testsupport/TemporaryFolder.hpp"

namespace sumwise::tabs {
namespace {

namespace fs = std::filesystem;
namespace fnd = outside::foundation;
namespace md = outside::metadata;

class SearchTabViewModel : public ::testing::Test {
protected:
    void SetUp() override {
        temp_.emplace("search-tab");
        dir = temp_->path();
        defaults = std::make_unique<fnd::UserDefaults>(dir / "defaults.json", "test");
    }
    void TearDown() override {
        defaults.reset();
        temp_.reset();
    }
    std::vector<std::string> titles(const SearchLocationsList& list) {
        std::vector<std::string> t;
        for (const auto& l : list.searchLocationViewModels) t.push_back(l.title + (l.active ? "*" : ""));
        return t;
    }
    std::optional<testsupport::TemporaryFolder> temp_;
    fs::path dir;
    std::unique_ptr<fnd::UserDefaults> defaults;
};

TEST_F(SearchTabViewModel, LocationsRoundTripThroughTheStoredJson) {
    SearchLocationsList first;
    EXPECT_TRUE(first.restore(*defaults));
    EXPECT_EQ(titles(first), (std::vector<std::string>{"This Computer*", "Network"})) << "first start";
    fs::create_directories(dir / "Card.001");
    fs::create_directories(dir / "Shoot");
    // The first folder chosen becomes the one searched, not "This Computer".
    EXPECT_TRUE(first.addSearchLocations({dir / "Card.001", dir / "Shoot", dir / "Card.001"}, *defaults));
    EXPECT_EQ(titles(first), (std::vector<std::string>{"This Computer", "Network", "Card*", "Shoot"}));
    // A folder chosen again is not listed twice, but is selected.
    EXPECT_TRUE(first.addSearchLocations({dir / "Shoot"}, *defaults)) << "selected";
    EXPECT_EQ(titles(first), (std::vector<std::string>{"This Computer", "Network", "Card", "Shoot*"}));
    EXPECT_FALSE(first.addSearchLocations({dir / "Shoot"}, *defaults)) << "already listed and selected";
    first.locationSelected(3, *defaults);
    EXPECT_EQ(titles(first), (std::vector<std::string>{"This Computer", "Network", "Card", "Shoot*"}));

    // Read back: the same list; a folder gone since is dropped.
    SearchLocationsList second;
    ASSERT_TRUE(second.restore(*defaults));
    EXPECT_EQ(second.searchLocationViewModels, first.searchLocationViewModels);
    EXPECT_TRUE(second.searchLocationViewModels[0].preventRemoval);
    EXPECT_FALSE(second.searchLocationViewModels[2].preventRemoval);
    fs::remove(dir / "Shoot");
    SearchLocationsList third;
    third.restore(*defaults);
    EXPECT_EQ(titles(third), (std::vector<std::string>{"This Computer*", "Network", "Card"}))
        << "the active folder went: the first location is active";

    // Removal keeps the built-in entries and exactly one active location.
    EXPECT_FALSE(third.removeLocation(0, *defaults));
    third.locationSelected(2, *defaults);
    EXPECT_TRUE(third.removeLocation(2, *defaults));
    EXPECT_EQ(titles(third), (std::vector<std::string>{"This Computer*", "Network"}));
}

TEST_F(SearchTabViewModel, StoredRecordsMergeIntoTheBuiltInScopes) {
    LocationToSearchViewModel renamed;
    renamed.title = "Everything";
    renamed.metadataQueryScope = "KMDQUERYSCOPECOMPUTER";
    renamed.active = true;
    LocationToSearchViewModel network;
    network.title = "Net";
    network.metadataQueryScope = md::kMetadataQueryNetworkScope;
    network.active = true;
    ASSERT_TRUE(storeLocationsToSearch({renamed, network}, *defaults));
    SearchLocationsList list;
    list.restore(*defaults);
    EXPECT_EQ(titles(list), (std::vector<std::string>{"Everything*", "Net"})) << "two active: the first stays";
    EXPECT_EQ(list.searchLocationViewModels[0].metadataQueryScope, md::kMetadataQueryLocalComputerScope);

    defaults->setObject(fnd::DefaultsValue(fnd::DefaultsData{'x'}), SumwisePreferences::kFileCriteriaLocationsToSearchViewModelList);
    SearchLocationsList unreadable;
    EXPECT_FALSE(unreadable.restore(*defaults));
    EXPECT_EQ(titles(unreadable), (std::vector<std::string>{"This Computer*", "Network"}));
    EXPECT_TRUE(loadLocationsToSearch(*defaults).ok()) << "the unreadable data was replaced";
}

TEST_F(SearchTabViewModel, CriteriaHeightAndBuild) {
    const std::pair<std::size_t, double> heights[] = {{0, 60}, {1, 60}, {2, 60}, {3, 82}, {6, 154}, {7, 168}, {20, 168}};
    for (const auto& [rows, height] : heights) EXPECT_EQ(criteriaAreaHeight(rows), height) << rows;

    FileAttributeCriteriaEditor editor;
    SearchLocationsList list;
    list.restore(*defaults);
    EXPECT_FALSE(buildSearchActivity(nullptr, editor.viewModel, "SearchTask-1")) << "no active location";
    // A name row with no text gives no query and no metadata pass: nothing.
    EXPECT_FALSE(buildSearchActivity(list.activeLocation(), editor.viewModel, "SearchTask-1"));
    editor.criteriaTextDidChange(1, "A00");
    auto activity = buildSearchActivity(list.activeLocation(), editor.viewModel, "SearchTask-1");
    ASSERT_TRUE(activity);
    EXPECT_EQ(activity->uniqueActivityId(), "SearchTask-1");
    EXPECT_EQ(walkRootsForScope(md::kMetadataQueryLocalComputerScope), (std::vector<fs::path>{"/"}));
    EXPECT_TRUE(walkRootsForScope("other").empty());
}

TEST_F(SearchTabViewModel, EditorRowsAndSizeFilter) {
    FileAttributeCriteriaEditor editor;
    ASSERT_EQ(editor.rowCount(), 2u);
    EXPECT_EQ(editor.compoundTitle(), "All");
    EXPECT_FALSE(editor.removeCriteriaRow(1)) << "the only criterion stays";
    ASSERT_TRUE(editor.addAdditionalCriteriaRow(0));
    ASSERT_EQ(editor.rowCount(), 3u);
    EXPECT_TRUE(editor.removeCriteriaRow(2));
    EXPECT_FALSE(editor.removeCriteriaRow(9));

    // Compound choices, and menu indexes out of range change nothing.
    EXPECT_FALSE(editor.criteriaSelectionDidChange(0, 1));
    EXPECT_EQ(editor.viewModel.compoundingOption, CompoundPredicateType::orPredicate);
    EXPECT_FALSE(editor.criteriaSelectionDidChange(0, 7));
    EXPECT_FALSE(editor.criteriaSelectionDidChange(0, -1));
    EXPECT_EQ(editor.viewModel.compoundingOption, CompoundPredicateType::orPredicate);
    EXPECT_FALSE(editor.criteriaSelectionDidChange(1, 6));
    EXPECT_FALSE(editor.criteriaSelectionDidChange(9, 0));

    // Name to size: a size model; typing keeps digits and points only.
    const auto sizeIndex = std::find(editor.viewModel.availableLeftHandOptions.begin(),
                                     editor.viewModel.availableLeftHandOptions.end(), FileCriteriaLeftHandOption::fileSize) -
                           editor.viewModel.availableLeftHandOptions.begin();
    ASSERT_TRUE(editor.criteriaSelectionDidChange(1, sizeIndex));
    auto size = std::dynamic_pointer_cast<FileAttributeCriteriaFileSizeRightHandViewModel>(editor.rightHandViewModel(1));
    ASSERT_TRUE(size);
    const std::pair<const char*, const char*> typed[] = {{"12a.5b", "12.5"}, {"1.2.3", "1.2.3"}, {"abc", ""}, {"", ""}};
    for (const auto& [in, out] : typed) EXPECT_EQ(editor.criteriaTextDidChange(1, in), out) << in;
    EXPECT_EQ(filteredSizeText(" 4 0x"), "40");
    editor.criteriaTextDidChange(1, "7");
    EXPECT_EQ(size->fileSize, "7");
    const std::string megabytes = *lookup(unitTitles(), FileCriteriaSizeValueOptions::megabyte);
    editor.secondaryRightHandPopupDidChange(1, megabytes);
    EXPECT_EQ(size->sizeDenomination.rawValue, FileCriteriaSizeValueOptions::megabyte);
    editor.secondaryRightHandPopupDidChange(1, "no such unit");
    EXPECT_EQ(size->sizeDenomination.rawValue, FileCriteriaSizeValueOptions::megabyte);

    // A name row stores letters as typed.
    ASSERT_TRUE(editor.criteriaSelectionDidChange(1, 0));
    EXPECT_EQ(editor.criteriaTextDidChange(1, "Clip 1.mov"), "Clip 1.mov");
    auto name = std::dynamic_pointer_cast<FileAttributeCriteriaNameRightHandViewModel>(editor.rightHandViewModel(1));
    ASSERT_TRUE(name);
    EXPECT_EQ(name->namePredicate, "Clip 1.mov");
    const std::string contains = *lookup(nameOptionTitles(), FileCriteriaNameOption::contains);
    editor.primaryRightHandPopupDidChange(1, contains);
    EXPECT_EQ(name->matchingCriteria, FileCriteriaNameOption::contains);
}

}  // namespace
}  // namespace sumwise::tabs
