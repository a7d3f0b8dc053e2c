/*
 * Checks the preference keys, the registered defaults, the attribute lookups and the reset against
 * the process-wide settings store. Before each case the user folders are pointed at a private
 * folder and the defaults are registered in a fresh store, so a key with nothing stored reads as
 * its default. The cases then write through the store and read back, either with the typed getters
 * or with the functions that fold the stored switches into one bit set. Because the store is
 * global to the process, no case may build on values another one left behind.
 */
#include <set>
#include <string>
#include <variant>

#include <gtest/gtest.h>

#include "TestFolder.hpp"
#include "outside/Dupliset/REPSettingsKeys.hpp"
#include "outside/Paperlyn/RPTSettingsKeys.hpp"
#include "outside/foundation/UserDefaults.hpp"
#include "settings/SumwisePreferences.hpp"

namespace sumwise {
namespace {

namespace fnd = outside::foundation;
namespace rpt = outside::Paperlyn;
namespace rep = outside::Dupliset;
using P = SumwisePreferences;
using sumwise::testing::TestFolder;

class SumwisePreferencesTest : public ::testing::Test {
protected:
    // The folder has to be adopted first: that switches the process to a new standard store and
    // sets the documents path, from which one of the defaults is built. Defaults registered
    // earlier would land in the previous store.
    void SetUp() override {
        folder.adoptAsUserFolders();
        fnd::UserDefaults::standard().registerDefaults(P::defaultPreferences());
    }
    // Looked up on every call instead of kept in a member, because SetUp changes which store is
    // the standard one.
    static fnd::UserDefaults& store() { return fnd::UserDefaults::standard(); }

    TestFolder folder;
};

TEST_F(SumwisePreferencesTest, OwnKeysHoldTheirOwnNames) {
    const auto& keys = P::ownKeys();
    EXPECT_EQ(keys.size(), 29u);
    // A set drops repeats, so it reaches 29 only if no two keys share the same text.
    EXPECT_EQ(std::set<std::string>(keys.begin(), keys.end()).size(), 29u);
    // The text is what a value is stored under. Changing it would orphan settings that users have
    // already saved, even if the constant kept its name.
    EXPECT_STREQ(P::kSelectedTabViewIndex, "kSelectedTabViewIndex");
    EXPECT_STREQ(P::kAllowedCachedActivitiesRecords, "kAllowedCachedActivitiesRecords");
    EXPECT_STREQ(P::kORBLicenseAgreedTo, "kORBLicenseAgreedTo");
    for (const auto& key : keys) EXPECT_TRUE(key.starts_with("k")) << key;
}

TEST_F(SumwisePreferencesTest, DefaultsHoldExactlyTheRegisteredEntriesWithTheirTypes) {
    using V = fnd::DefaultsValue;
    // Matches the default log folder because SetUp pointed XDG_DOCUMENTS_DIR at this same folder.
    const std::string documents = (folder / "Documents").string();
    // The integer type in each entry is part of the expectation: the tab index 0 and the record
    // limit 10 are signed, while the checksum algorithm 2 is unsigned.
    const std::map<std::string, V> expected{
        {P::kSelectedTabViewIndex, V(std::int64_t{0})},
        {P::kChecksumUtilityAlgorithmIndex, V(std::int64_t{0})},
        {P::kAllowedCachedActivitiesRecords, V(std::int64_t{10})},
        {P::kCompareChecksumAlgorithm, V(std::uint64_t{2})},
        {P::kCompareDirectoriesChecksumAlgorithm, V(std::uint64_t{2})},
        {P::kReportChecksumAlgorithm, V(std::uint64_t{2})},
        {P::kFileCompareByNameAttribute, V(true)},
        {P::kFileCompareBySizeAttribute, V(true)},
        {P::kFileCompareByDateCreatedAttribute, V(false)},
        {P::kFileCompareByDateModifiedAttribute, V(false)},
        {P::kDirectoryCompareEquals, V(true)},
        {P::kDirectoryCompareContains, V(false)},
        {P::kDirectoryCompareFileContents, V(false)},
        {P::kCompareDirectoriesByChecksum, V(false)},
        {P::kDirectoryCompareByNameAttribute, V(true)},
        {P::kDirectoryCompareBySizeAttribute, V(true)},
        {P::kDirectoryCompareByDateCreatedAttribute, V(false)},
        {P::kDirectoryCompareByDateModifiedAttribute, V(false)},
        {P::kMHLDoNotWarnWhenMHLVerificationErrors, V(false)},
        {P::kMHLAlwaysRunFullMHLVerification, V(false)},
        {P::kCompareByChecksum, V(true)},
        {P::kReportOutputMHL, V(false)},
        {P::kReportOutputChecksum, V(false)},
        {P::kReportIncludeChecksumInReport, V(true)},
        {P::kEnableDesktopNotifications, V(true)},
        {P::kPlaySoundUponActivityCompletion, V(true)},
        {rpt::kRPTGenerateReportsKey, V(true)},
        {rpt::kRPTGeneratePDFKey, V(true)},
        {rpt::kRPTGenerateTXTKey, V(false)},
        {rpt::kRPTGenerateCSVKey, V(false)},
        {rpt::kRPTVerboseLoggingKey, V(true)},
        {rpt::kRPTCustomOffloadReportFileNameKey, V(std::string("Sumwise Report"))},
        {rpt::kRPTCommonLogFolderKey, V(documents)},
        {rpt::kRPTAddNotesToReportKey, V(false)},
        {rpt::kRPTNotesToAddToReportKey, V(std::string("Report Notes"))},
        {rpt::kRPTOnlyIncludeVideoFilesInReportsKey, V(false)},
        {rep::kREPPreferencesGenerateThumbnailsKey, V(true)},
        {rep::kREPPreferencesFirstThumbnailAtZeroKey, V(false)},
        {rep::kREPPreferencesGenerateMultipleThumbnails, V(true)},
        {rpt::KRPTUsePDFCustomLogoKey, V(false)},
        {rpt::KRPTPDFCustomLogoFileLocationKey, V(std::string(""))},
        {rep::kREPPreferencesIgnoreHiddenKey, V(true)},
    };
    // A key listed twice above would be dropped silently by the map, so the table's own size is
    // checked before it is used as the measure.
    ASSERT_EQ(expected.size(), 42u);
    const auto defaults = P::defaultPreferences();
    // With equal sizes and each expected key found below, there is no room for an extra default
    // that the table does not name.
    EXPECT_EQ(defaults.size(), 42u);
    for (const auto& [key, value] : expected) {
        auto it = defaults.find(key);
        // Stops here on a missing key, since the next checks dereference the iterator.
        ASSERT_NE(it, defaults.end()) << key;
        // Same alternative (Int and UInt kept apart) and same value.
        EXPECT_EQ(it->second.index(), value.index()) << key;
        EXPECT_EQ(it->second, value) << key;
    }
    // These keys have no default on purpose of the table above: nothing is found for them as an
    // object, yet the boolean getter still answers false.
    for (const char* key : {P::kMHLFileToVerify, P::kFileCriteriaLocationsToSearchViewModelList,
                            P::kORBLicenseAgreedTo}) {
        EXPECT_EQ(defaults.count(key), 0u) << key;
        EXPECT_FALSE(store().objectForKey(key)) << key;
        EXPECT_FALSE(store().boolForKey(key)) << key;
    }
}

TEST_F(SumwisePreferencesTest, AttributeListsAndLookupsAgree) {
    const struct {
        const std::vector<std::string>& keys;
        const std::map<std::string, FileEqualityAttributes>& lookup;
    } groups[] = {
        {P::fileComparisonAttributeKeys(), P::fileComparisonAttributeLookup()},
        {P::directoryComparisonAttributeKeys(), P::directoryComparisonAttributeLookup()},
    };
    // Position matters: the key at index i of either list must look up the bit at index i here.
    const std::vector<FileEqualityAttributes> bits{FileEqualityAttributes::name, FileEqualityAttributes::size,
                                                   FileEqualityAttributes::dateCreated,
                                                   FileEqualityAttributes::dateModified};
    for (const auto& g : groups) {
        // The sizes are settled first because the loop below indexes four keys and would run past
        // a shorter list.
        ASSERT_EQ(g.keys.size(), 4u);
        ASSERT_EQ(g.lookup.size(), 4u);
        for (std::size_t i = 0; i < 4; ++i) EXPECT_EQ(g.lookup.at(g.keys[i]), bits[i]) << g.keys[i];
    }
    // The loop would also pass if the two groups were swapped, so the first key of each is pinned
    // down.
    EXPECT_EQ(P::fileComparisonAttributeKeys().front(), P::kFileCompareByNameAttribute);
    EXPECT_EQ(P::directoryComparisonAttributeKeys().front(), P::kDirectoryCompareByNameAttribute);
}

TEST_F(SumwisePreferencesTest, EnabledAttributesFollowTheStoredSwitches) {
    // Name counts 16 and size 1. Those two switches are on by default and both dates are off,
    // which gives 17.
    EXPECT_EQ(P::enabledFileEqualityAttributes().rawValue(), 17);
    EXPECT_EQ(P::enabledDirectoryEqualityAttributes().rawValue(), 17);

    for (const auto& key : P::fileComparisonAttributeKeys()) store().setBool(false, key);
    EXPECT_EQ(P::enabledFileEqualityAttributes().rawValue(), 0);
    EXPECT_EQ(P::enabledDirectoryEqualityAttributes().rawValue(), 17);  // the other group is untouched

    // All four switches give 16 + 1 + 2 + 4 = 23. The checksum bit has no switch in these lists
    // and must stay out even then.
    for (const auto& key : P::fileComparisonAttributeKeys()) store().setBool(true, key);
    for (const auto& key : P::directoryComparisonAttributeKeys()) store().setBool(true, key);
    EXPECT_EQ(P::enabledFileEqualityAttributes().rawValue(), 23);
    EXPECT_EQ(P::enabledDirectoryEqualityAttributes().rawValue(), 23);
    EXPECT_FALSE(P::enabledFileEqualityAttributes().contains(FileEqualityAttributes::checksum));
    EXPECT_FALSE(P::enabledDirectoryEqualityAttributes().contains(FileEqualityAttributes::checksum));

    store().setBool(false, P::kDirectoryCompareByNameAttribute);
    store().setBool(false, P::kDirectoryCompareByDateCreatedAttribute);
    // Taking name (16) and date created (2) from 23 leaves size and date modified, 1 + 4 = 5.
    EXPECT_EQ(P::enabledDirectoryEqualityAttributes().rawValue(), 1 | 4);
}

TEST_F(SumwisePreferencesTest, StoredValueWinsEvenWhenEqualAndResetShowsTheDefault) {
    // Stored equal to its default: it still wins when the default changes.
    store().setBool(true, P::kFileCompareByNameAttribute);
    store().setObject(fnd::DefaultsValue(std::uint64_t{16}), P::kReportChecksumAlgorithm);
    store().setInteger(3, P::kSelectedTabViewIndex);
    // Only the default of the name switch is flipped to false, so a true read afterwards can come
    // from nowhere but the stored value.
    auto changed = P::defaultPreferences();
    changed[P::kFileCompareByNameAttribute] = false;
    store().registerDefaults(changed);
    EXPECT_TRUE(store().boolForKey(P::kFileCompareByNameAttribute));
    EXPECT_EQ(store().unsignedIntegerForKey(P::kReportChecksumAlgorithm), 16u);
    EXPECT_EQ(store().integerForKey(P::kSelectedTabViewIndex), 3);

    // The usual defaults are put back so the reset can be measured against them: the algorithm
    // goes from 16 to 2 and the tab from 3 to 0.
    store().registerDefaults(P::defaultPreferences());
    store().setBool(true, P::kORBLicenseAgreedTo);
    P::resetPreferences();
    EXPECT_EQ(store().unsignedIntegerForKey(P::kReportChecksumAlgorithm), 2u);
    EXPECT_EQ(store().integerForKey(P::kSelectedTabViewIndex), 0);
    EXPECT_TRUE(store().boolForKey(P::kFileCompareByNameAttribute));
    // This key has no default, so true after the reset means that the stored agreement itself was
    // kept.
    EXPECT_TRUE(store().boolForKey(P::kORBLicenseAgreedTo));
}

TEST_F(SumwisePreferencesTest, ResetDropsALicenceFlagThatWasNotGiven) {
    store().setBool(false, P::kORBLicenseAgreedTo);
    store().setBool(true, P::kReportOutputMHL);
    P::resetPreferences();
    // The boolean getter answers false for a stored false and for no value alike, so the object
    // lookup is what proves that the entry is gone.
    EXPECT_FALSE(store().objectForKey(P::kORBLicenseAgreedTo));
    EXPECT_FALSE(store().boolForKey(P::kReportOutputMHL));
}

}  // namespace
}  // namespace sumwise
