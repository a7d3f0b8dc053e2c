// The search tab driven through its widgets: a folder added through the
// chooser and made the active location, a name criterion typed in the
// editor, begin, and the matches against GNU find's.

#include <gtest/gtest.h>

#include <QComboBox>
#include <QLineEdit>
#include <QTest>
#include <QToolButton>

#include <set>
#include <sstream>

#include "outside/Crossconst/MakerValues.hpp"
#include "SumwiseCollectionViewController.hpp"
#include "TabsTestHarness.hpp"
#include "search/CriteriaOptions.hpp"
#include "search/FileCriteriaSearchActivity.hpp"
#include "tabs/search/FileAttributeCriteriaViewController.hpp"
#include "tabs/search/FileCriteriaViewController.hpp"

namespace sumwise::ui {
namespace {

namespace fs = std::filesystem;
using namespace testing;

class SearchTabTest : public ::testing::Test {
protected:
    void SetUp() override {
        resetSettings();
        dir = makeTempDir();
        for (const char* name : {"Card/A001.mov", "Card/sub/A002.wav", "Card/B001.mov", "Card/notes.txt",
                                 "Other/xA00y.r3d", "Other/C001.mov"}) {
            writeFile(dir / name, name);
        }
    }
    void TearDown() override {
        settleEvents();
        std::error_code ec;
        fs::remove_all(dir, ec);
    }
    fs::path dir;
};

std::set<std::string> findOutput(const std::vector<std::string>& arguments) {
    std::set<std::string> lines;
    std::istringstream out(toolOutput(arguments));
    for (std::string line; std::getline(out, line);) {
        if (!line.empty()) lines.insert(line);
    }
    return lines;
}

// The manufacturer criterion lists the makers by their names, and the search
// still matches on the value behind each name.
TEST_F(SearchTabTest, ManufacturersAreListedByTheirNames) {
    FileCriteriaViewController tab;
    tab.resize(980, 600);
    tab.show();
    auto* editor = tab.attributeViewController();
    QComboBox* what = editor->leftHandPopup(1);
    ASSERT_TRUE(what);
    const QString maker = QString::fromStdString(
        *lookup(leftHandOptionTitles(), FileCriteriaLeftHandOption::cameraManufacturer));
    what->setCurrentIndex(what->findText(maker));
    ASSERT_GE(what->currentIndex(), 0);
    emit what->activated(what->currentIndex());
    settleEvents();
    QComboBox* which = editor->primaryPopup(1);
    ASSERT_TRUE(which);
    QStringList shown;
    for (int i = 0; i < which->count(); ++i) shown << which->itemText(i);
    EXPECT_TRUE(shown.contains("ARRI")) << shown.join(", ").toStdString();
    EXPECT_TRUE(shown.contains("Blackmagic Design"));
    for (const QString& text : shown) EXPECT_FALSE(text.startsWith("QLBMediaCorporation")) << text.toStdString();
    which->setCurrentIndex(which->findText("ARRI"));
    emit which->activated(which->currentIndex());
    settleEvents();
    const auto selected = editor->editor().viewModel.selectedCorporations();
    ASSERT_TRUE(selected);
    EXPECT_EQ(*selected, std::vector<std::string>{outside::Crossconst::QLBMediaCorporationArri});
}

// The size criterion shows its unit beside the number.
TEST_F(SearchTabTest, TheSizeCriterionShowsItsUnit) {
    FileCriteriaViewController tab;
    tab.resize(980, 600);
    tab.show();
    auto* editor = tab.attributeViewController();
    QComboBox* what = editor->leftHandPopup(1);
    ASSERT_TRUE(what);
    what->setCurrentIndex(what->findText(QString::fromStdString(
        *lookup(leftHandOptionTitles(), FileCriteriaLeftHandOption::fileSize))));
    ASSERT_GE(what->currentIndex(), 0);
    emit what->activated(what->currentIndex());
    settleEvents();
    QComboBox* unit = nullptr;
    for (auto* box : editor->findChildren<QComboBox*>("secondaryPopup")) {
        if (box->isVisible()) unit = box;
    }
    ASSERT_NE(unit, nullptr) << "a unit pop-up beside the size";
    QStringList units;
    for (int i = 0; i < unit->count(); ++i) units << unit->itemText(i);
    EXPECT_EQ(units, (QStringList{"TB", "GB", "MB", "KB"}));
    EXPECT_FALSE(unit->currentText().isEmpty());
    settleEvents();
    ASSERT_TRUE(saveScreenshot(&tab, "search-size-criterion.png"));
}

TEST_F(SearchTabTest, FindsExactlyWhatFindFinds) {
    FileCriteriaViewController tab;
    tab.resize(980, 600);
    tab.show();
    auto delegate = std::make_shared<TabDelegate>();
    tab.queueController()->setQueueControllerDelegate(delegate);
    std::vector<std::string> alerts;
    tab.presentAlert = [&](const AlertSpec& shown) { alerts.push_back(shown.message.toStdString()); };
    EXPECT_EQ(tab.locationButton(0)->text(), "This Computer");
    EXPECT_TRUE(tab.locationButton(0)->isChecked());
    EXPECT_EQ(delegate->queueState(*tab.queueController()), std::make_pair(true, true));

    // The folder added is the one searched: "This Computer" is no longer selected.
    tab.chooseSearchDirectories = [&] { return std::optional<std::vector<fs::path>>({dir}); };
    tab.addLocationButton()->click();
    ASSERT_TRUE(waitFor([&] { return tab.locationButton(2) != nullptr; }));
    EXPECT_TRUE(tab.locationButton(2)->isChecked());
    EXPECT_FALSE(tab.locationButton(0)->isChecked());
    ASSERT_TRUE(tab.searchLocations().activeLocation());
    EXPECT_EQ(tab.searchLocations().activeLocation()->url, dir);

    // Name contains "A00", typed into the editor's first criterion.
    auto* editor = tab.attributeViewController();
    QComboBox* how = editor->primaryPopup(1);
    ASSERT_TRUE(how);
    const QString contains = QString::fromStdString(*lookup(nameOptionTitles(), FileCriteriaNameOption::contains));
    how->setCurrentIndex(how->findText(contains));
    emit how->activated(how->currentIndex());
    QTest::keyClicks(editor->textField(1), "A00");
    settleEvents();

    delegate->onFinish = [&](const std::shared_ptr<SumwiseActivity>& a) {
        auto search = std::dynamic_pointer_cast<FileCriteriaSearchActivity>(a);
        tab.addSearchResults(search->urlsPassingAllParameters(), a);
    };
    auto activity = std::dynamic_pointer_cast<FileCriteriaSearchActivity>(delegate->begin(*tab.queueController()));
    ASSERT_TRUE(activity);
    EXPECT_EQ(activity->uniqueActivityId().rfind("SearchTask-", 0), 0u);
    ASSERT_TRUE(delegate->awaitEnd());
    ASSERT_EQ(activity->status(), RunStatus::completed);
    const auto expected = findOutput({"find", dir.string(), "-mindepth", "1", "-name", "*A00*"});
    ASSERT_EQ(expected.size(), 3u);
    ASSERT_TRUE(waitFor([&] { return tab.iconResultViewController()->model().allItemURLs().size() == expected.size(); }));
    std::set<std::string> shown;
    for (const auto& url : tab.iconResultViewController()->model().allItemURLs()) shown.insert(url.string());
    EXPECT_EQ(shown, expected);
    EXPECT_FALSE(tab.showsPlaceholder());

    // One selected result shows its details; two hide them.
    tab.iconResultViewController()->model().selectionDidChange(std::vector<fs::path>{dir / "Card" / "A001.mov"});
    ASSERT_TRUE(waitFor([&] { return !tab.displayedFileViewModel().hideFileDetails; }));
    EXPECT_EQ(tab.displayedFileViewModel().selectedFilePath, (dir / "Card" / "A001.mov").string());
    EXPECT_EQ(tab.displayedFileViewModel().selectedFileSize, "13 bytes (13 bytes)");
    settleEvents();
    ASSERT_TRUE(saveScreenshot(&tab, "sumwise-search-tab.png"));
    tab.iconResultViewController()->model().selectionDidChange(
        std::vector<fs::path>{dir / "Card" / "A001.mov", dir / "Other" / "xA00y.r3d"});
    ASSERT_TRUE(waitFor([&] { return tab.displayedFileViewModel().hideFileDetails; }));

    // Matches of another search are not shown; clearing empties the results.
    tab.addSearchResults({dir / "Card" / "B001.mov"}, std::make_shared<OtherActivity>());
    settleEvents();
    EXPECT_EQ(tab.iconResultViewController()->model().allItemURLs().size(), 3u);
    tab.queueController()->clearLoadedTaskQueue();
    ASSERT_TRUE(waitFor([&] { return tab.showsPlaceholder(); }));
    EXPECT_TRUE(alerts.empty());
    EXPECT_TRUE(tab.queueController()->loadActivity(std::make_shared<OtherActivity>()));
}

TEST_F(SearchTabTest, CriteriaEditorRowsFollowTheControls) {
    FileCriteriaViewController tab;
    auto* editor = tab.attributeViewController();
    settleEvents();
    const int oneRow = tab.viewSearchCriteria()->height();
    EXPECT_EQ(oneRow, 60);
    EXPECT_EQ(editor->compoundPopup()->currentText(), "All");
    EXPECT_EQ(editor->leftHandPopup(1)->currentText().toStdString(),
              *lookup(leftHandOptionTitles(), FileCriteriaLeftHandOption::name));

    // Add twice, remove once: three rows, then two; the area follows.
    for (int i = 0; i < 2; ++i) {
        static_cast<QToolButton*>(editor->addButton(1))->click();
        settleEvents();
    }
    ASSERT_EQ(editor->viewModel().orderedViewModels.size(), 4u);
    ASSERT_TRUE(waitFor([&] { return tab.viewSearchCriteria()->height() == 106; }));
    static_cast<QToolButton*>(editor->removeButton(2))->click();
    settleEvents();
    ASSERT_EQ(editor->viewModel().orderedViewModels.size(), 3u);
    ASSERT_TRUE(waitFor([&] { return tab.viewSearchCriteria()->height() == 82; }));

    // A size row filters what is typed to digits and points.
    const QString sizeTitle = QString::fromStdString(*lookup(leftHandOptionTitles(), FileCriteriaLeftHandOption::fileSize));
    QComboBox* left = editor->leftHandPopup(1);
    left->setCurrentIndex(left->findText(sizeTitle));
    emit left->activated(left->currentIndex());
    settleEvents();
    ASSERT_TRUE(editor->secondaryPopup(1)) << "the unit menu";
    QTest::keyClicks(editor->textField(1), "12a.5b");
    EXPECT_EQ(editor->textField(1)->text(), "12.5");
    auto size = std::dynamic_pointer_cast<FileAttributeCriteriaFileSizeRightHandViewModel>(
        editor->viewModel().orderedViewModels[1].rightHandViewModel);
    ASSERT_TRUE(size);
    EXPECT_EQ(size->fileSize, "12.5");
}

}  // namespace
}  // namespace sumwise::ui

namespace sumwise::ui {
namespace {

using namespace testing;

// No matches is a search that ran to its end and found nothing: completed,
// unmatched, said in the results area and in the tab's alert, never an error.
TEST_F(SearchTabTest, NoMatchesIsAFinishedSearchThatFoundNothing) {
    FileCriteriaViewController tab;
    tab.resize(980, 600);
    tab.show();
    auto delegate = std::make_shared<TabDelegate>();
    tab.queueController()->setQueueControllerDelegate(delegate);
    std::vector<AlertSpec> alerts;
    tab.presentAlert = [&](const AlertSpec& shown) { alerts.push_back(shown); };
    tab.chooseSearchDirectories = [&] { return std::optional<std::vector<fs::path>>({dir}); };
    tab.addLocationButton()->click();
    ASSERT_TRUE(waitFor([&] { return tab.locationButton(2) != nullptr; }));
    tab.locationButton(2)->click();
    auto* editor = tab.attributeViewController();
    QComboBox* how = editor->primaryPopup(1);
    ASSERT_TRUE(how);
    how->setCurrentIndex(how->findText(QString::fromStdString(*lookup(nameOptionTitles(), FileCriteriaNameOption::contains))));
    emit how->activated(how->currentIndex());
    QTest::keyClicks(editor->textField(1), "nothing-is-called-this");
    settleEvents();
    // What the application delegate does with a finished search that found nothing.
    delegate->onFinish = [&](const std::shared_ptr<SumwiseActivity>& a) {
        auto search = std::dynamic_pointer_cast<FileCriteriaSearchActivity>(a);
        if (search->status() == RunStatus::completed && search->urlsPassingAllParameters().empty())
            tab.presentNoMatchesFoundAlert();
    };
    auto activity = std::dynamic_pointer_cast<FileCriteriaSearchActivity>(delegate->begin(*tab.queueController()));
    ASSERT_TRUE(activity);
    ASSERT_TRUE(delegate->awaitEnd());
    EXPECT_EQ(activity->status(), RunStatus::completed);
    EXPECT_EQ(activity->matchLevel(), MatchLevel::unmatched);
    ASSERT_TRUE(waitFor([&] { return alerts.size() == 1; }));
    EXPECT_EQ(alerts[0].message, "No Matches Found");
    EXPECT_EQ(alerts[0].informative, "No matches could be found for the supplied parameters in the inspected directories");
    ASSERT_TRUE(waitFor([&] { return tab.placeholderText().startsWith("No Matches Found"); }));
    EXPECT_TRUE(tab.showsPlaceholder());
    settleEvents();
    ASSERT_TRUE(saveScreenshot(&tab, "window-as-seen/search-no-matches.png"));
    // Cleared, the results area asks for criteria again.
    tab.queueController()->clearLoadedTaskQueue();
    EXPECT_TRUE(waitFor([&] { return !tab.placeholderText().startsWith("No Matches Found"); }));
}

}  // namespace
}  // namespace sumwise::ui
