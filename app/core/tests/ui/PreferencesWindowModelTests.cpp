// The preferences window's rules over a private settings store.

#include <gtest/gtest.h>
#include <stdlib.h>

#include <filesystem>
#include <optional>

#include "preferences/SumwisePreferencesWindowModel.hpp"
#include "settings/SumwisePreferences.hpp"
#include "outside/Paperlyn/RPTSettingsKeys.hpp"
#include "outside/foundation/UserDefaults.hpp"
#include "testsupport/TemporaryFolder.hpp"

namespace sumwise::preferences {
namespace {

namespace fs = std::filesystem;
namespace fnd = outside::foundation;
using P = SumwisePreferences;

// GoogleTest builds a new fixture object for each test, so settings and recorded alerts do not
// carry over between tests. Within one test they do, which is why the table loops below write
// their starting values again on each pass.
class PreferencesRules : public ::testing::Test {
protected:
    void SetUp() override {
        // The order matters: the folder supplies the path of the settings file, and the store must
        // exist with its defaults registered before the model is built on it.
        temp_.emplace("sumwise-prefs");
        root_ = temp_->path();
        defaults_ = std::make_unique<fnd::UserDefaults>(root_ / "settings.json", "com.quillonworks.Sumwise.prefs");
        defaults_->registerDefaults(P::defaultPreferences());
        model_ = std::make_unique<SumwisePreferencesWindowModel>(*defaults_);
        // Alerts are recorded as pairs of title and text instead of being shown, so a test can
        // count them and compare their wording. The callback captures the fixture, which also owns
        // the model.
        model_->setAlert([this](const std::string& m, const std::string& i) { alerts_.emplace_back(m, i); });
    }
    void TearDown() override {
        temp_.reset();
    }
    bool on(const char* key) const { return defaults_->boolForKey(key); }

    std::optional<testsupport::TemporaryFolder> temp_;
    fs::path root_;
    std::unique_ptr<fnd::UserDefaults> defaults_;
    std::unique_ptr<SumwisePreferencesWindowModel> model_;
    std::vector<std::pair<std::string, std::string>> alerts_;
};

TEST_F(PreferencesRules, DirectoryKindsForceAttributesWithTheirMessages) {
    struct Case {
        const char* name;
        bool byChecksum;
        // A pointer to member lets one loop drive the different selection methods. It is called
        // through model_.get() because std::unique_ptr has no ->* operator.
        void (SumwisePreferencesWindowModel::*select)();
        bool equals, contains, contents;
        bool nameOn, sizeOn, createdOn, modifiedOn;
        const char* message;
    };
    const Case cases[] = {
        {"contains, attributes", false, &SumwisePreferencesWindowModel::selectCompareDirectoriesForContains, false, true,
         false, true, false, true, true, "* selected options require name matching"},
        {"common files, checksums", true, &SumwisePreferencesWindowModel::selectCompareDirectoriesForFileContents, false,
         false, true, false, true, false, false, "* selected options require size matching"},
        {"equals, checksums", true, &SumwisePreferencesWindowModel::selectCompareDirectoriesForEquality, true, false,
         false, true, true, false, false, "* selected options require name and size matching"},
        {"common files, attributes", false, &SumwisePreferencesWindowModel::selectCompareDirectoriesForFileContents,
         false, false, true, false, false, true, true, ""},
    };
    // The starting values are chosen so that forcing shows: name and size begin off, both dates
    // on. In the contains row by attributes, name must come on while size and the dates stay as
    // they were. In the equals row by checksums, name and size both come on and both dates go off.
    // The last row forces nothing and leaves an empty message.
    for (const auto& c : cases) {
        defaults_->setBool(c.byChecksum, P::kCompareDirectoriesByChecksum);
        defaults_->setBool(false, P::kDirectoryCompareByNameAttribute);
        defaults_->setBool(false, P::kDirectoryCompareBySizeAttribute);
        defaults_->setBool(true, P::kDirectoryCompareByDateCreatedAttribute);
        defaults_->setBool(true, P::kDirectoryCompareByDateModifiedAttribute);
        (model_.get()->*c.select)();
        // Exactly one of the three kind flags may be on after a selection. The store is shared by
        // the rows, so the second row also proves that the contains flag set by the first is
        // cleared.
        EXPECT_EQ(on(P::kDirectoryCompareEquals), c.equals) << c.name;
        EXPECT_EQ(on(P::kDirectoryCompareContains), c.contains) << c.name;
        EXPECT_EQ(on(P::kDirectoryCompareFileContents), c.contents) << c.name;
        EXPECT_EQ(on(P::kDirectoryCompareByNameAttribute), c.nameOn) << c.name;
        EXPECT_EQ(on(P::kDirectoryCompareBySizeAttribute), c.sizeOn) << c.name;
        EXPECT_EQ(on(P::kDirectoryCompareByDateCreatedAttribute), c.createdOn) << c.name;
        EXPECT_EQ(on(P::kDirectoryCompareByDateModifiedAttribute), c.modifiedOn) << c.name;
        EXPECT_EQ(model_->forceDirectoryAttributeMessage(), c.message) << c.name;
    }
}

TEST_F(PreferencesRules, FileChecksumsForceSizeOnlyAlsoWhenTheWindowLoads) {
    // These stored values contradict the checksum choice: name and modification date are on, size
    // is off. Loading the window has to bring them into line without the user touching a control.
    defaults_->setBool(true, P::kCompareByChecksum);
    defaults_->setBool(true, P::kFileCompareByNameAttribute);
    defaults_->setBool(false, P::kFileCompareBySizeAttribute);
    defaults_->setBool(true, P::kFileCompareByDateModifiedAttribute);
    model_->windowDidLoad();
    EXPECT_FALSE(on(P::kFileCompareByNameAttribute));
    EXPECT_TRUE(on(P::kFileCompareBySizeAttribute));
    EXPECT_FALSE(on(P::kFileCompareByDateCreatedAttribute));
    EXPECT_FALSE(on(P::kFileCompareByDateModifiedAttribute));
    EXPECT_EQ(model_->forceFileAttributeMessage(), "* selected options require size matching");
    defaults_->setBool(false, P::kCompareByChecksum);
    // The test writes the setting first and then reports the change, since the method takes no
    // argument and has to find the new choice in the store. The message from the checksum mode
    // must be gone afterwards.
    model_->selectedFileComparisonParadigmChanged();
    EXPECT_EQ(model_->forceFileAttributeMessage(), "");
}

TEST_F(PreferencesRules, TheLastAttributeCannotBeSwitchedOff) {
    struct Case {
        const std::vector<std::string>& keys;
        void (SumwisePreferencesWindowModel::*changed)();
        const char* text;
    };
    const Case cases[] = {
        {P::fileComparisonAttributeKeys(), &SumwisePreferencesWindowModel::fileComparisonAttributeDidChange,
         "At least one file comparison attribute must be active"},
        {P::directoryComparisonAttributeKeys(), &SumwisePreferencesWindowModel::directoryComparisonAttributeDidChange,
         "At least one directory comparison attribute must be active"},
    };
    // Each pass leaves just the last key on, which must raise no alert. Switching that key off too
    // must raise one alert and turn an attribute back on, so the selection never stays empty.
    for (const auto& c : cases) {
        alerts_.clear();
        for (const auto& key : c.keys) defaults_->setBool(false, key);
        defaults_->setBool(true, c.keys.back());
        (model_.get()->*c.changed)();
        EXPECT_TRUE(alerts_.empty());
        defaults_->setBool(false, c.keys.back());
        (model_.get()->*c.changed)();
        // ASSERT rather than EXPECT, because the next lines read alerts_[0] and must not run when
        // the list is empty.
        ASSERT_EQ(alerts_.size(), 1u);
        EXPECT_EQ(alerts_[0].first, "Empty Attribute selection");
        EXPECT_EQ(alerts_[0].second, c.text);
        // The attribute that comes back is the first in the list, although the test switched off
        // the last one.
        EXPECT_TRUE(defaults_->boolForKey(c.keys.front()));
    }
}

TEST_F(PreferencesRules, ChecksumListImpliesChecksumsAndHaltClearsDoNotWarn) {
    defaults_->setBool(false, P::kReportIncludeChecksumInReport);
    defaults_->setBool(true, P::kReportOutputChecksum);
    // The rule runs in both directions. Asking for the checksum output turns on checksums in the
    // report, and taking checksums out of the report turns the checksum output off again, so the
    // output is never left on without the checksums it needs.
    model_->reportTypeNeedingChecksumsDidChange();
    EXPECT_TRUE(on(P::kReportIncludeChecksumInReport));
    defaults_->setBool(false, P::kReportIncludeChecksumInReport);
    model_->includeChecksumInReportDidChange();
    EXPECT_FALSE(on(P::kReportOutputChecksum));
    defaults_->setBool(true, P::kMHLDoNotWarnWhenMHLVerificationErrors);
    // The halt setting is not written in this test, so the method runs with whatever value the
    // defaults give it.
    model_->mhlHaltVerificationOnErrorDidChange();
    EXPECT_FALSE(on(P::kMHLDoNotWarnWhenMHLVerificationErrors));
}

TEST_F(PreferencesRules, ResetKeepsTheAgreementOnlyWhenItWasGiven) {
    // The order false, then true is needed: the agreement survives a reset, so a pass with it
    // given would spoil a later pass that expects none.
    for (bool agreed : {false, true}) {
        if (agreed) defaults_->setBool(true, P::kORBLicenseAgreedTo);
        defaults_->setBool(true, P::kReportOutputMHL);
        defaults_->setInteger(3, P::kAllowedCachedActivitiesRecords);
        model_->resetPreferences();
        // The entry must both exist and be true to count as agreed, so a missing entry reads as
        // not agreed.
        EXPECT_EQ(defaults_->objectForKey(P::kORBLicenseAgreedTo).has_value() &&
                      defaults_->boolForKey(P::kORBLicenseAgreedTo),
                  agreed);
        EXPECT_FALSE(on(P::kReportOutputMHL));
        // The 3 stored above must give way to 10, which shows that a reset brings back the default
        // and not zero.
        EXPECT_EQ(defaults_->integerForKey(P::kAllowedCachedActivitiesRecords), 10);
        // Nothing of the earlier values is left on disk either.
        fnd::UserDefaults reread(root_ / "settings.json", "com.quillonworks.Sumwise.prefs");
        // The second store opens the same file under the same name but registers no defaults, so a
        // value found here can only have come from the file.
        EXPECT_FALSE(reread.objectForKey(P::kReportOutputMHL).has_value());
        // Without an agreement there must be no entry at all, not even one holding false.
        EXPECT_EQ(reread.objectForKey(P::kORBLicenseAgreedTo).has_value(), agreed);
    }
}

TEST_F(PreferencesRules, AlgorithmMenusFollowTheStoredNumbers) {
    EXPECT_EQ(model_->checksumMenuTitles(),
              (std::vector<std::string>{"xxHash64", "MD5", "SHA-1", "SHA-2 256", "SHA-2 512"}));
    struct Case {
        std::int64_t stored;
        std::optional<std::size_t> index;
    };
    // The stored number is not the menu position: 2 is entry 0, 16 is entry 3 and 32 is entry 4.
    // Numbers that match no entry, such as 7 or -1, give no index rather than falling back to the
    // first title.
    for (const auto& c : {Case{2, 0}, Case{16, 3}, Case{32, 4}, Case{7, std::nullopt}, Case{-1, std::nullopt}}) {
        defaults_->setInteger(c.stored, P::kReportChecksumAlgorithm);
        EXPECT_EQ(model_->checksumMenuIndex(P::kReportChecksumAlgorithm), c.index) << c.stored;
    }
    // The way back uses the same numbering, so choosing position 2, titled SHA-1, stores 8.
    model_->checksumMenuSelectionChanged(2, P::kCompareChecksumAlgorithm);
    EXPECT_EQ(defaults_->integerForKey(P::kCompareChecksumAlgorithm), 8);
    // No selection and a position past the end are both ignored. The menu has five titles, so 9 is
    // out of range and the 8 stored before must remain.
    model_->checksumMenuSelectionChanged(std::nullopt, P::kCompareChecksumAlgorithm);
    model_->checksumMenuSelectionChanged(9, P::kCompareChecksumAlgorithm);
    EXPECT_EQ(defaults_->integerForKey(P::kCompareChecksumAlgorithm), 8);
}

TEST_F(PreferencesRules, HeaderImageIsStoredOnlyWhenItLoads) {
    // The second argument tells the model whether the image could be loaded. With false it returns
    // false, raises one alert and leaves the stored path alone.
    EXPECT_FALSE(model_->useHeaderImage("/tmp/broken.png", false));
    ASSERT_EQ(alerts_.size(), 1u);
    EXPECT_EQ(alerts_[0].first, "Invalid Image");
    EXPECT_EQ(alerts_[0].second, "The selected file could not be loaded.  Please make a different selection.");
    // value_or makes an absent entry and an empty one count the same, as either means that no
    // custom image is set.
    EXPECT_EQ(defaults_->stringForKey(outside::Paperlyn::KRPTPDFCustomLogoFileLocationKey).value_or(""), "");
    EXPECT_TRUE(model_->useHeaderImage("/tmp/logo.png", true));
    EXPECT_EQ(defaults_->stringForKey(outside::Paperlyn::KRPTPDFCustomLogoFileLocationKey).value_or(""), "/tmp/logo.png");
}

// This test needs no settings store and so does without the fixture. Rows are addressed by
// position, so reordering the table breaks these expectations even when its contents stay the
// same.
TEST(PreferencesTabs, HeightsAndImages) {
    const auto& table = preferencesTabTable();
    EXPECT_EQ(table[0].windowHeight, 435);
    EXPECT_EQ(table[1].windowHeight, 690);
    EXPECT_EQ(table[2].windowHeight, 150);
    EXPECT_EQ(table[3].windowHeight, 150);
    // EXPECT_STREQ compares the characters, whereas EXPECT_EQ on C strings would compare the
    // pointers.
    EXPECT_STREQ(table[3].selectedImage, "NotificationsBlue");
    EXPECT_STREQ(table[1].image, "Generate gray-1");
}

}  // namespace
}  // namespace sumwise::preferences
