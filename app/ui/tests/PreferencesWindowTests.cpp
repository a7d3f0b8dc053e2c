// The preferences window: pages and heights with the top edge fixed, the
// rules applied through its controls, the choosers behind their hooks, and a
// screenshot of each page.

#include <gtest/gtest.h>

#include <QCheckBox>
#include <QComboBox>
#include <QDir>
#include <QImage>
#include <QLabel>
#include <QLineEdit>
#include <QPlainTextEdit>
#include <QRadioButton>
#include <QScreen>
#include <QSpinBox>
#include <QStackedWidget>
#include <QPushButton>
#include <QTest>
#include <QToolButton>

#include <filesystem>
#include <fstream>
#include <variant>

#include "WidgetTestSupport.hpp"
#include "preferences/SumwisePreferencesWindowController.hpp"
#include "settings/SumwisePreferences.hpp"
#include "outside/Paperlyn/RPTSettingsKeys.hpp"
#include "outside/foundation/UserDefaults.hpp"

namespace sumwise::ui {
namespace {

namespace fs = std::filesystem;
namespace fnd = outside::foundation;
using preferences::PreferencesTab;
using P = SumwisePreferences;

// Drives the preferences window with clicks and key presses and compares its controls with the
// process-wide settings store. The fixture clears that store, registers the defaults and then
// builds the window, so a test starts from the registered values. A click is expected to reach the
// store without a separate save. The alert and chooser hooks are replaced with lambdas, which
// turns messages and picked paths into plain data. The first-opening test stays outside the
// fixture because it needs the window built before the defaults are registered.
class PreferencesWindowTest : public ::testing::Test {
protected:
    void SetUp() override {
        testing::resetSettings();
        fnd::UserDefaults::standard().registerDefaults(P::defaultPreferences());
        window_ = std::make_unique<SumwisePreferencesWindowController>();
        // Set before the first click, so a rule that complains adds to alerts_ instead of waiting
        // for a person.
        window_->alert = [this](const QString& m, const QString& i) { alerts_.emplace_back(m, i); };
        window_->move(100, 120);
        window_->show();
        testing::settleEvents();
    }
    void TearDown() override {
        // Members are destroyed in reverse order, which would take alerts_ away before the window
        // whose hook writes to it. Resetting here ends the window first.
        window_.reset();
        testing::settleEvents();
    }
    fnd::UserDefaults& defaults() { return fnd::UserDefaults::standard(); }
    // Gives null when the control for the key is not a check box. The tests use the result
    // unchecked, so pass keys of check boxes.
    QCheckBox* box(const char* key) { return qobject_cast<QCheckBox*>(window_->control(key)); }

    std::unique_ptr<SumwisePreferencesWindowController> window_;
    // Title first, then the explanation, in the order raised. Checking the size as well shows that
    // no further alert came up.
    std::vector<std::pair<QString, QString>> alerts_;
};

// At launch the window is made before the defaults are registered; its first
// opening must still show what is stored, on screen, and close by the usual keys.
TEST(PreferencesWindowFirstOpening, ShowsTheStoredValuesOnScreenAndClosesByKeys) {
    testing::resetSettings();
    auto& defaults = fnd::UserDefaults::standard();
    // Built while the store holds neither saved values nor defaults, so whatever the controls show
    // later must have been read again on opening.
    SumwisePreferencesWindowController window(defaults);
    window.alert = [](const QString&, const QString&) {};
    defaults.registerDefaults(P::defaultPreferences());
    // Flips one value away from its registered default. A window that showed the defaults instead
    // of the stored values would pass without this line.
    defaults.setBool(!defaults.boolForKey(P::kReportOutputMHL), P::kReportOutputMHL);
    // Far outside any ordinary screen, so showWindow() has to bring the window back for the
    // geometry check below to hold.
    window.move(-5000, -5000);
    window.showWindow();
    testing::settleEvents();

    // Counts the check boxes really compared. Keys without one are skipped, so without the count
    // the loop would also pass if control() found nothing at all.
    std::size_t switches = 0;
    for (const auto& [key, value] : P::defaultPreferences()) {
        if (!std::holds_alternative<bool>(value)) continue;
        auto* box = qobject_cast<QCheckBox*>(window.control(key));
        if (box == nullptr) continue;
        ++switches;
        EXPECT_EQ(box->isChecked(), defaults.boolForKey(key)) << key;
    }
    EXPECT_GT(switches, 5u);
    auto* records = qobject_cast<QSpinBox*>(window.control(P::kAllowedCachedActivitiesRecords));
    ASSERT_NE(records, nullptr);
    EXPECT_EQ(records->value(), defaults.integerForKey(P::kAllowedCachedActivitiesRecords));
    // Pins the number itself: the comparison above would also pass if the store and the spin box
    // both held 0.
    EXPECT_EQ(records->value(), 10);

    ASSERT_NE(window.screen(), nullptr);
    // frameGeometry() includes the title bar and borders, so the whole frame has to fit, not just
    // the page inside it.
    EXPECT_TRUE(window.screen()->availableGeometry().contains(window.frameGeometry())) << window.frameGeometry().x();

    QTest::keyClick(&window, Qt::Key_Escape);
    testing::settleEvents();
    EXPECT_FALSE(window.isVisible());
    // The same object is opened again after closing. It lives on the stack here, so closing may
    // hide it but must not delete it.
    window.showWindow();
    testing::settleEvents();
    EXPECT_TRUE(window.isVisible());
    QTest::keyClick(&window, Qt::Key_W, Qt::ControlModifier);
    testing::settleEvents();
    EXPECT_FALSE(window.isVisible());
    // And a visible Close button, for a person who does not know the keys.
    window.showWindow();
    testing::settleEvents();
    // Found by object name, so renaming the button object breaks this test even when its caption
    // stays the same.
    auto* close = window.findChild<QPushButton*>("closePreferencesButton");
    ASSERT_NE(close, nullptr);
    EXPECT_TRUE(close->isVisible());
    EXPECT_EQ(close->text(), "Close");
    QTest::mouseClick(close, Qt::LeftButton);
    testing::settleEvents();
    EXPECT_FALSE(window.isVisible());
}

TEST_F(PreferencesWindowTest, PagesChangeTheHeightAndKeepTheTopEdge) {
    struct Case {
        // A pointer to the member function that opens the page, so one loop can run the same
        // checks on the four pages.
        void (SumwisePreferencesWindowController::*load)();
        PreferencesTab tab;
        int height;
        const char* image;
    };
    // Neighbouring heights differ (150, 690, 150, 435), so the window has to grow, shrink and grow
    // again. A resize that moved the top edge would show up on the way.
    const Case cases[] = {
        {&SumwisePreferencesWindowController::loadVerifyPreferences, PreferencesTab::verify, 150, "Verify blue-1"},
        {&SumwisePreferencesWindowController::loadReportPreferences, PreferencesTab::report, 690, "Generate blue-1"},
        {&SumwisePreferencesWindowController::loadNotificationPreferences, PreferencesTab::notifications, 150,
         "NotificationsBlue"},
        {&SumwisePreferencesWindowController::loadComparePreferences, PreferencesTab::compare, 435, "Compare blue-1"},
    };
    // Read once before the loop. Each page is measured against the starting position, so small
    // shifts cannot add up unnoticed from page to page.
    const int top = window_->geometry().top();
    const int left = window_->geometry().left();
    for (const auto& c : cases) {
        (window_.get()->*c.load)();
        testing::settleEvents();
        EXPECT_EQ(window_->geometry().height(), c.height);
        EXPECT_EQ(window_->geometry().top(), top);
        EXPECT_EQ(window_->geometry().left(), left);
        EXPECT_EQ(window_->selectedTab(), c.tab);
        EXPECT_EQ(window_->tabButtonImageName(c.tab), c.image);
        // Tabs that are not selected must show their plain image from the table, which proves that
        // the previously selected tab was switched back.
        for (const auto& d : preferences::preferencesTabTable()) {
            if (d.tab != c.tab) {
                EXPECT_EQ(window_->tabButtonImageName(d.tab), d.image);
            }
        }
    }
}

TEST_F(PreferencesWindowTest, ControlsApplyTheRules) {
    // Directory kind "contains" with attribute comparison: name forced on.
    window_->findChild<QRadioButton*>(QString(P::kCompareDirectoriesByChecksum) + "Off")->click();
    window_->findChild<QRadioButton*>(P::kDirectoryCompareContains)->click();
    EXPECT_FALSE(defaults().boolForKey(P::kDirectoryCompareEquals));
    EXPECT_TRUE(defaults().boolForKey(P::kDirectoryCompareContains));
    EXPECT_TRUE(defaults().boolForKey(P::kDirectoryCompareByNameAttribute));
    EXPECT_EQ(window_->directoryAttributeMessageLabel()->text(), "* selected options require name matching");
    // A forced attribute is also locked, so the user cannot clear what the chosen kind of matching
    // depends on.
    EXPECT_FALSE(box(P::kDirectoryCompareByNameAttribute)->isEnabled());

    // Checksums for directories with "equals": name and size forced.
    window_->findChild<QRadioButton*>(P::kCompareDirectoriesByChecksum)->click();
    window_->findChild<QRadioButton*>(P::kDirectoryCompareEquals)->click();
    EXPECT_EQ(window_->directoryAttributeMessageLabel()->text(), "* selected options require name and size matching");
    EXPECT_TRUE(box(P::kDirectoryCompareBySizeAttribute)->isChecked());
    // Creation date is not part of the forced pair, so it has to be off while name and size are
    // on.
    EXPECT_FALSE(box(P::kDirectoryCompareByDateCreatedAttribute)->isChecked());

    // Files by attributes: switching off the last one brings name back with a message.
    window_->findChild<QRadioButton*>(QString(P::kCompareByChecksum) + "Off")->click();
    // With checksums off for files nothing is forced, so the message is empty and the boxes below
    // can be cleared one by one.
    EXPECT_EQ(window_->fileAttributeMessageLabel()->text(), "");
    // Each key is visited once. When the last checked box goes off, name comes back on, but the
    // loop does not return to it, so exactly one alert is expected.
    for (const auto& key : P::fileComparisonAttributeKeys())
        if (box(key.c_str())->isChecked()) {
            box(key.c_str())->click();
        }
    // Has to be an ASSERT, because the next lines index the first entry.
    ASSERT_EQ(alerts_.size(), 1u);
    EXPECT_EQ(alerts_[0].first, "Empty Attribute selection");
    EXPECT_EQ(alerts_[0].second, "At least one file comparison attribute must be active");
    EXPECT_TRUE(box(P::kFileCompareByNameAttribute)->isChecked());
    // Files by checksum: size only.
    window_->findChild<QRadioButton*>(P::kCompareByChecksum)->click();
    EXPECT_EQ(window_->fileAttributeMessageLabel()->text(), "* selected options require size matching");
    EXPECT_TRUE(box(P::kFileCompareBySizeAttribute)->isChecked());
    // Name was switched back on a moment ago, so this shows that changing to checksums clears it
    // again.
    EXPECT_FALSE(box(P::kFileCompareByNameAttribute)->isChecked());

    // The checksum list implies checksums, and the other way round.
    box(P::kReportIncludeChecksumInReport)->setChecked(false);
    box(P::kReportOutputChecksum)->click();
    EXPECT_TRUE(box(P::kReportIncludeChecksumInReport)->isChecked());
    // The reverse direction: this box is on by now, so the click turns it off, and the checksum
    // list has to go off with it in both the control and the store.
    box(P::kReportIncludeChecksumInReport)->click();
    EXPECT_FALSE(box(P::kReportOutputChecksum)->isChecked());
    EXPECT_FALSE(defaults().boolForKey(P::kReportOutputChecksum));

    // Menus store the algorithm number.
    window_->reportsAlgorithmPopup()->setCurrentIndex(3);
    // The stored number is not the menu row: row 3 is stored as 16, so saving the index itself
    // would leave 3 here.
    EXPECT_EQ(defaults().integerForKey(P::kReportChecksumAlgorithm), 16);
    // The name field stores every edit.
    window_->reportsNameTextField()->setFocus();
    // Selecting everything makes the typed text replace the old name instead of being inserted
    // into it.
    window_->reportsNameTextField()->selectAll();
    QTest::keyClicks(window_->reportsNameTextField(), "Day 3");
    EXPECT_EQ(defaults().stringForKey(outside::Paperlyn::kRPTCustomOffloadReportFileNameKey).value_or(""), "Day 3");
    window_->reportsNotesTextView()->setPlainText("Card A");
    EXPECT_EQ(defaults().stringForKey(outside::Paperlyn::kRPTNotesToAddToReportKey).value_or(""), "Card A");
}

TEST_F(PreferencesWindowTest, ResetKeepsTheAgreementAndShowsTheDefaults) {
    // Written straight to the store, as something the user accepted earlier. The reset must leave
    // it alone, so it cannot simply wipe every key.
    defaults().setBool(true, P::kORBLicenseAgreedTo);
    box(P::kReportOutputMHL)->click();
    EXPECT_TRUE(defaults().boolForKey(P::kReportOutputMHL));
    window_->findChild<QPushButton*>("resetPreferencesButton")->click();
    // Both the store and the box are checked, since a reset that changed the store alone would
    // leave the page showing the old choice.
    EXPECT_FALSE(defaults().boolForKey(P::kReportOutputMHL));
    EXPECT_FALSE(box(P::kReportOutputMHL)->isChecked());
    EXPECT_TRUE(defaults().boolForKey(P::kORBLicenseAgreedTo));
}

TEST_F(PreferencesWindowTest, ChoosersStoreOnlyWhatTheyMayStore) {
    const fs::path folder = testing::makeTempDir();
    QString startedAt;
    // The hooks in this test capture locals by reference while the window lives on into TearDown,
    // so nothing may press a browse button after the test body.
    window_->directoryChooser = [&](const QString& title, const QString& start) -> std::optional<QString> {
        EXPECT_EQ(title, "Choose a report directory");
        startedAt = start;
        return QString::fromStdString(folder.string());
    };
    window_->findChild<QPushButton*>("browseForCommonReportFolder")->click();
    EXPECT_EQ(defaults().stringForKey(outside::Paperlyn::kRPTCommonLogFolderKey).value_or(""), folder.string());
    // nullopt stands for a chooser closed without a choice. The folder stored by the first click
    // has to survive it.
    window_->directoryChooser = [](const QString&, const QString&) -> std::optional<QString> { return std::nullopt; };
    window_->findChild<QPushButton*>("browseForCommonReportFolder")->click();
    EXPECT_EQ(defaults().stringForKey(outside::Paperlyn::kRPTCommonLogFolderKey).value_or(""), folder.string());

    // A file that is no image: the alert, nothing stored.
    const fs::path bad = folder / "logo.png";
    // The temporary stream closes at the end of this statement, so the text is on disk before the
    // click. The .png name forces the check to look at the contents.
    std::ofstream(bad) << "not an image";
    window_->imageChooser = [&](const QString&) -> std::optional<QString> { return QString::fromStdString(bad.string()); };
    window_->findChild<QPushButton*>("browseForCustomPDFHeaderImage")->click();
    ASSERT_EQ(alerts_.size(), 1u);
    EXPECT_EQ(alerts_[0].first, "Invalid Image");
    EXPECT_EQ(defaults().stringForKey(outside::Paperlyn::KRPTPDFCustomLogoFileLocationKey).value_or(""), "");
    const fs::path good = folder / "good.png";
    QImage image(8, 8, QImage::Format_RGB32);
    // A new QImage has undefined pixels until it is filled.
    image.fill(Qt::red);
    ASSERT_TRUE(image.save(QString::fromStdString(good.string())));
    window_->imageChooser = [&](const QString&) -> std::optional<QString> { return QString::fromStdString(good.string()); };
    window_->findChild<QPushButton*>("browseForCustomPDFHeaderImage")->click();
    EXPECT_EQ(defaults().stringForKey(outside::Paperlyn::KRPTPDFCustomLogoFileLocationKey).value_or(""), good.string());
}

TEST_F(PreferencesWindowTest, ScreenshotsOfEachPage) {
    const QString folder = QStringLiteral(SUMWISE_SCREENSHOT_DIR);
    // QImage::save() does not create folders, so the whole path has to exist before the first page
    // is saved.
    QDir().mkpath(folder);
    const std::pair<void (SumwisePreferencesWindowController::*)(), const char*> pages[] = {
        {&SumwisePreferencesWindowController::loadComparePreferences, "compare"},
        {&SumwisePreferencesWindowController::loadReportPreferences, "report"},
        {&SumwisePreferencesWindowController::loadVerifyPreferences, "verify"},
        {&SumwisePreferencesWindowController::loadNotificationPreferences, "notifications"},
    };
    for (const auto& [load, name] : pages) {
        (window_.get()->*load)();
        testing::settleEvents();
        const QImage shot = window_->grab().toImage();
        // The suffix selects the PNG format. The compare page, for example, becomes
        // sumwise-preferences-compare.png.
        ASSERT_TRUE(shot.save(folder + "/sumwise-preferences-" + name + ".png"));
    }
}

}  // namespace
}  // namespace sumwise::ui
