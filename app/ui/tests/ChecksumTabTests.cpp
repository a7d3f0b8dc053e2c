// The checksum tab driven through its widgets: drops, the algorithm menu,
// begin, the outline of results and the checksum file of the run.

#include <gtest/gtest.h>

#include <QComboBox>
#include <QLabel>
#include <QPushButton>
#include <QStandardItemModel>
#include <QTreeView>

#include <map>
#include <sstream>

#include "SumwiseCollectionViewController.hpp"
#include "TabsTestHarness.hpp"
#include "checksum/ChecksumActivity.hpp"
#include "settings/SumwisePreferences.hpp"
#include "tabs/checksum/ChecksumUtilityViewController.hpp"
#include "outside/foundation/UserDefaults.hpp"
#include "testsupport/ToolRunner.hpp"

namespace sumwise::ui {
namespace {

namespace fs = std::filesystem;
using namespace testing;
using Content = ChecksumUtilityViewController::Content;

class ChecksumTabTest : public ::testing::Test {
protected:
    void SetUp() override {
        resetSettings();
        dir = makeTempDir();
    }
    void TearDown() override {
        settleEvents();
        std::error_code ec;
        fs::remove_all(dir, ec);
    }
    fs::path dir;
};

// path -> xxHash64 as xxhsum prints it.
std::map<std::string, std::string> xxhsumOf(const std::vector<fs::path>& files) {
    std::map<std::string, std::string> sums;
    for (const auto& f : files) {
        std::istringstream out(toolOutput({"xxhsum", "-H64", f.string()}));
        std::string hash;
        out >> hash;
        // Newer xxhsum prefixes the algorithm ("XXH64_").
        if (auto at = hash.find('_'); at != std::string::npos) hash = hash.substr(at + 1);
        sums[f.string()] = hash;
    }
    return sums;
}

TEST_F(ChecksumTabTest, DroppedItemsChecksumLikeXxhsumAndShowInTheOutline) {
    const std::vector<fs::path> files{dir / "Card" / "A001.mov", dir / "Card" / "sub" / "A002.wav", dir / "single.r3d"};
    writeFile(files[0], std::string(70000, 'a') + "end");
    writeFile(files[1], "sound");
    writeFile(files[2], "");

    ChecksumUtilityViewController tab;
    tab.resize(900, 560);
    tab.show();
    auto delegate = std::make_shared<TabDelegate>();
    tab.queueController()->setQueueControllerDelegate(delegate);
    EXPECT_EQ(tab.shownContent(), Content::dropImage);
    EXPECT_EQ(tab.algorithmPopup()->currentText(), "xxHash64");

    ASSERT_TRUE(dropOn(&tab, urlsMime({dir / "Card", files[2]})));
    ASSERT_TRUE(waitFor([&] { return tab.shownContent() == Content::collection; }));
    EXPECT_TRUE(delegate->itemCanBegin);
    EXPECT_TRUE(delegate->itemsCanBeCleared);
    // The same folder again adds nothing; queued items can begin after a tab switch.
    EXPECT_TRUE(dropOn(&tab, urlsMime({dir / "Card"})));
    settleEvents();
    EXPECT_EQ(tab.collection()->model().allItemURLs().size(), 2u);
    EXPECT_EQ(delegate->queueState(*tab.queueController()), std::make_pair(true, true));

    auto activity = std::dynamic_pointer_cast<ChecksumActivity>(delegate->begin(*tab.queueController()));
    ASSERT_TRUE(activity);
    EXPECT_EQ(activity->checksumAlgorithms(), (std::vector<ChecksumType>{2}));
    EXPECT_EQ(activity->uniqueActivityId().rfind("ChecksumTask-", 0), 0u);
    ASSERT_TRUE(delegate->awaitEnd());
    ASSERT_EQ(activity->status(), RunStatus::completed);
    ASSERT_TRUE(waitFor([&] { return tab.shownContent() == Content::results; }));
    settleEvents();

    // The outline: the folder expanded with its files and their checksums.
    const auto expected = xxhsumOf(files);
    auto* model = qobject_cast<QStandardItemModel*>(tab.outlineView()->model());
    ASSERT_EQ(model->rowCount(), 2);
    EXPECT_EQ(model->item(0, 0)->text().toStdString(), (dir / "Card").string());
    EXPECT_TRUE(tab.outlineView()->isExpanded(model->index(0, 0)));
    EXPECT_EQ(model->item(1, 2)->text().toStdString(), expected.at(files[2].string()));
    EXPECT_EQ(model->item(1, 1)->text(), "Zero KB");
    QStandardItem* card = model->item(0, 0);
    bool sawMovie = false;
    for (int r = 0; r < card->rowCount(); ++r) {
        if (card->child(r, 0)->text() == "A001.mov") {
            sawMovie = true;
            EXPECT_EQ(card->child(r, 2)->text().toStdString(), expected.at(files[0].string()));
            EXPECT_EQ(card->child(r, 1)->text(), "70 KB");
        }
    }
    EXPECT_TRUE(sawMovie);
    ASSERT_TRUE(saveScreenshot(&tab, "sumwise-checksum-tab.png"));

    // The checksum file of the run holds exactly xxhsum's digests.
    fs::create_directories(dir / "out");
    const auto written = activity->writeReport(dir / "out" / "sums");
    ASSERT_TRUE(written) << "report not written";
    std::ifstream in(*written);
    std::string line;
    std::map<std::string, std::string> found;
    std::getline(in, line);  // heading
    while (std::getline(in, line)) {
        std::vector<std::string> fields;
        std::stringstream stream(line);
        for (std::string f; std::getline(stream, f, ',');) fields.push_back(f);
        if (fields.size() >= 3 && fields[1] == "xxHash64") found[fields[0]] = fields[2];
    }
    EXPECT_EQ(found, expected);
}

// The run's saved list counts only the lines it holds: a link on the card to
// a file outside it is checksummed by the run but left out of the list (no
// peer check of the folder could reach it through the folder), and the
// tab's text says so, naming the file and why; xxhsum -c passes the list.
TEST_F(ChecksumTabTest, SavedListSaysWhichFilesItLeftOut) {
    writeFile(dir / "Card" / "A001.mov", "first");
    writeFile(dir / "Card" / "A002.mov", "second");
    writeFile(dir / "elsewhere" / "B001.mov", "outside the card");
    fs::create_symlink(dir / "elsewhere" / "B001.mov", dir / "Card" / "B001.mov");

    ChecksumUtilityViewController tab;
    tab.resize(900, 560);
    tab.show();
    auto delegate = std::make_shared<TabDelegate>();
    tab.queueController()->setQueueControllerDelegate(delegate);
    ASSERT_TRUE(dropOn(&tab, urlsMime({dir / "Card"})));
    ASSERT_TRUE(waitFor([&] { return tab.shownContent() == Content::collection; }));
    auto activity = std::dynamic_pointer_cast<ChecksumActivity>(delegate->begin(*tab.queueController()));
    ASSERT_TRUE(activity);
    ASSERT_TRUE(delegate->awaitEnd());
    ASSERT_EQ(activity->status(), RunStatus::completed);
    ASSERT_TRUE(waitFor([&] { return tab.saveButton()->isEnabled(); }));

    tab.saveButton()->click();
    settleEvents();
    const std::string text = tab.savedListsLabel()->text().toStdString();
    EXPECT_EQ(text.rfind("Saved 2 checksums to " + (dir / "Card").string() + "/", 0), 0u) << text;
    EXPECT_NE(text.find("; 1 file left out: \u201C" + (dir / "Card" / "B001.mov").string() +
                        "\u201D (it leads out of the list's folder through a link)"),
              std::string::npos)
        << text;
    std::vector<fs::path> lists;
    for (const auto& entry : fs::directory_iterator(dir / "Card"))
        if (entry.path().extension() == ".xxh64") lists.push_back(entry.path());
    ASSERT_EQ(lists.size(), 1u);
    testsupport::ToolOptions inCard;
    inCard.workingDirectory = dir / "Card";
    const auto check = testsupport::runTool({"xxhsum", "-c", lists[0].filename().string()}, inCard);
    EXPECT_EQ(check.exitStatus, 0) << check.describe();
    EXPECT_EQ(toolOutput({"wc", "-l", lists[0].string()}).substr(0, 1), "2");
}

TEST_F(ChecksumTabTest, ContractAnswersAndAlgorithmRequeue) {
    // An out-of-range stored index falls back to the first algorithm.
    outside::foundation::UserDefaults::standard().setInteger(9, SumwisePreferences::kChecksumUtilityAlgorithmIndex);
    ChecksumUtilityViewController tab;
    auto delegate = std::make_shared<TabDelegate>();
    tab.queueController()->setQueueControllerDelegate(delegate);
    EXPECT_EQ(tab.algorithmPopup()->currentIndex(), 0);
    EXPECT_EQ(tab.viewModel().selectedAlgorithm, 2u);

    // Another class is refused at once.
    auto error = tab.queueController()->loadActivity(std::make_shared<OtherActivity>());
    ASSERT_TRUE(error);
    EXPECT_EQ(error->text, "Attempted to load an incompatible activity");

    // Nothing queued: nothing built.
    EXPECT_EQ(delegate->begin(*tab.queueController()), nullptr);
    EXPECT_EQ(delegate->queueState(*tab.queueController()), std::make_pair(false, false));

    writeFile(dir / "f.bin", "x");
    ASSERT_TRUE(dropOn(&tab, urlsMime({dir / "f.bin"})));
    auto first = delegate->begin(*tab.queueController());
    ASSERT_TRUE(first);
    ASSERT_TRUE(delegate->awaitEnd());
    ASSERT_TRUE(waitFor([&] { return tab.shownContent() == Content::results; }));
    EXPECT_TRUE(tab.collection()->model().allItemURLs().empty());

    // Another algorithm puts the run's items back into the queue.
    tab.algorithmPopup()->setCurrentIndex(1);
    emit tab.algorithmPopup()->activated(1);
    ASSERT_TRUE(waitFor([&] { return tab.collection()->model().allItemURLs().size() == 1; }));
    EXPECT_EQ(tab.shownContent(), Content::results) << "the results stay on screen";
    EXPECT_EQ(outside::foundation::UserDefaults::standard().integerForKey(SumwisePreferences::kChecksumUtilityAlgorithmIndex), 1)
        << "the choice is stored for the next launch";
    {
        ChecksumUtilityViewController next;
        EXPECT_EQ(next.algorithmPopup()->currentText(), "MD5");
    }
    auto* model = qobject_cast<QStandardItemModel*>(tab.outlineView()->model());
    EXPECT_EQ(model->item(0, 2)->text(), "Waiting...") << "the MD5 column is not computed yet";

    const int changesBefore = delegate->queueStateChanges;
    tab.queueController()->clearLoadedTaskQueue();
    ASSERT_TRUE(waitFor([&] { return tab.shownContent() == Content::dropImage; }));
    EXPECT_EQ(delegate->queueStateChanges, changesBefore + 1);
    EXPECT_FALSE(delegate->itemCanBegin);
    EXPECT_EQ(model->rowCount(), 0);
}

}  // namespace
}  // namespace sumwise::ui
