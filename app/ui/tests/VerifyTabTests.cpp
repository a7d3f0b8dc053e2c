// The verify tab driven through its widgets: a hash list dropped on the
// results area, begin, the two groups of result icons, the details of one
// file and the run's report on disk.

#include <gtest/gtest.h>

#include <QLabel>
#include <QListView>
#include <QPushButton>

#include <sstream>

#include "SumwiseCollectionViewController.hpp"
#include "TabsTestHarness.hpp"
#include "settings/SumwisePreferences.hpp"
#include "tabs/verify/VerifyFileViewController.hpp"
#include "outside/foundation/UserDefaults.hpp"

namespace sumwise::ui {
namespace {

namespace fs = std::filesystem;
using namespace testing;

class VerifyTabTest : public ::testing::Test {
protected:
    void SetUp() override {
        resetSettings();
        dir = makeTempDir();
        card = dir / "Card";
        writeFile(card / "A001.mov", std::string(4000, 'a'));
        writeFile(card / "A002.mov", std::string(3000, 'b'));
        writeFile(card / "sub" / "A003.wav", "sound");
        // The list as coreutils writes it, then one file changed in place.
        testsupport::ToolOptions inCard;
        inCard.workingDirectory = card;
        const auto listed = testsupport::runTool({"md5sum", "A001.mov", "A002.mov", "sub/A003.wav"}, inCard);
        ASSERT_TRUE(listed.succeeded()) << listed.describe();
        writeFile(card / "card.md5", listed.standardOutput);
        writeFile(card / "A002.mov", std::string(2999, 'b') + "c");
    }
    void TearDown() override {
        settleEvents();
        std::error_code ec;
        fs::remove_all(dir, ec);
    }
    fs::path dir, card;
};

TEST_F(VerifyTabTest, DroppedListVerifiesAndReportsTheChangedFile) {
    VerifyFileViewController tab;
    tab.resize(980, 560);
    tab.show();
    auto delegate = std::make_shared<TabDelegate>();
    tab.queueController()->setQueueControllerDelegate(delegate);
    std::vector<std::string> alerts;
    tab.presentAlert = [&](const AlertSpec& shown) { alerts.push_back(shown.message.toStdString()); };
    EXPECT_EQ(tab.textFileToVerify()->text(), "No loaded file");
    EXPECT_TRUE(tab.showsDropImage());
    EXPECT_EQ(delegate->queueState(*tab.queueController()), std::make_pair(true, false));

    // A plain file is refused; the list (first accepted one) is taken.
    writeFile(dir / "notes.txt", "x");
    EXPECT_FALSE(dropOn(tab.containerResults(), urlsMime({dir / "notes.txt"})));
    ASSERT_TRUE(dropOn(tab.containerResults(), urlsMime({dir / "notes.txt", card / "card.md5"})));
    ASSERT_TRUE(waitFor([&] { return tab.textFileToVerify()->text().toStdString() == (card / "card.md5").string(); }));
    EXPECT_TRUE(delegate->itemCanBegin);
    EXPECT_EQ(outside::foundation::UserDefaults::standard().stringForKey(SumwisePreferences::kMHLFileToVerify),
              (card / "card.md5").string());

    delegate->onFinish = [&](const std::shared_ptr<SumwiseActivity>& a) {
        tab.loadVerificationResults(std::dynamic_pointer_cast<FileVerificationActivity>(a));
    };
    auto activity = std::dynamic_pointer_cast<FileVerificationActivity>(delegate->begin(*tab.queueController()));
    ASSERT_TRUE(activity);
    EXPECT_EQ(activity->uniqueActivityId().rfind("VerifyTask-", 0), 0u);
    EXPECT_TRUE(activity->informDelegateOfError());
    ASSERT_TRUE(delegate->awaitEnd());
    ASSERT_TRUE(waitFor([&] { return tab.iconResultViewController()->model().allItemURLs().size() == 3; }));
    EXPECT_FALSE(tab.showsDropImage());
    EXPECT_EQ(tab.textFileToVerify()->text().toStdString(), (card / "card.md5").string());

    const auto snapshot = tab.iconResultViewController()->model().snapshot();
    std::map<std::string, std::vector<std::string>> groups;
    for (const auto& section : snapshot.sections) {
        for (const auto& item : section.items) groups[section.title.value_or("")].push_back(item->filePathURL.string());
    }
    EXPECT_EQ(groups["Failed Files - 1"], (std::vector<std::string>{(card / "A002.mov").string()}));
    EXPECT_EQ(groups["Verified Files - 2"].size(), 2u);

    // Selecting the changed file shows its two checksums.
    tab.iconResultViewController()->model().selectionDidChange(std::vector<fs::path>{card / "A002.mov"});
    ASSERT_TRUE(waitFor([&] { return !tab.selectedFileViewModel().hideMHLFileDetails; }));
    const auto& details = tab.selectedFileViewModel();
    EXPECT_EQ(details.fileComparisonTypeDescription, "MD5 comparison");
    EXPECT_EQ(details.mhlSizeDescription, "N/A") << "a checksum list records no sizes";
    EXPECT_EQ(details.diskSizeDescription, "3,000 bytes");
    testsupport::ToolOptions original;
    original.standardInput = std::string(3000, 'b');
    EXPECT_EQ(details.mhlChecksum, toolOutput({"md5sum"}, original).substr(0, 32));
    EXPECT_EQ(details.calculatedChecksum, toolOutput({"md5sum", (card / "A002.mov").string()}).substr(0, 32));
    settleEvents();
    ASSERT_TRUE(saveScreenshot(&tab, "sumwise-verify-tab.png"));

    // The run's report names the changed file among its failures, and only it.
    fs::create_directories(dir / "out");
    const auto report = activity->writeReport(dir / "out" / "verification");
    ASSERT_TRUE(report);
    std::ifstream in(*report);
    std::stringstream text;
    text << in.rdbuf();
    std::vector<std::string> erred;
    bool inErred = false;
    for (std::string line; std::getline(text, line);) {
        if (line.rfind("Erred Items", 0) == 0) inErred = true;
        else if (line.rfind("MHL Root", 0) == 0 || line.rfind("Verified Items", 0) == 0) inErred = false;
        else if (inErred && line.rfind(",/", 0) == 0) erred.push_back(line.substr(1, line.find(',', 1) - 1));
    }
    EXPECT_EQ(erred, (std::vector<std::string>{(card / "A002.mov").string()}));
    EXPECT_TRUE(alerts.empty());

    // Another list chosen: the old results no longer stand on screen.
    writeFile(dir / "other.md5", "0123456789abcdef0123456789abcdef  x.mov\n");
    ASSERT_TRUE(dropOn(tab.containerResults(), urlsMime({dir / "other.md5"})));
    ASSERT_TRUE(waitFor([&] { return tab.textFileToVerify()->text().toStdString() == (dir / "other.md5").string(); }));
    EXPECT_TRUE(tab.iconResultViewController()->model().allItemURLs().empty());
    EXPECT_FALSE(tab.summaryLabel()->isVisible());
    EXPECT_TRUE(tab.showsDropImage());
}

// Failed icons carry their reason under the name, and the name keeps both of
// its lines: two clips whose names differ only inside read apart on screen,
// without hovering.
TEST_F(VerifyTabTest, FailedNamesThatDifferInsideReadApart) {
    const fs::path reel = dir / "Reel";
    const std::vector<std::string> names{"A001C001_240101_R1XY.mov", "A001C002_240101_R1XY.mov"};
    for (const auto& name : names) writeFile(reel / name, name);
    testsupport::ToolOptions inReel;
    inReel.workingDirectory = reel;
    const auto listed = testsupport::runTool({"md5sum", names[0], names[1]}, inReel);
    ASSERT_TRUE(listed.succeeded()) << listed.describe();
    writeFile(reel / "reel.md5", listed.standardOutput);
    for (const auto& name : names) writeFile(reel / name, name + " damaged");

    VerifyFileViewController tab;
    tab.resize(980, 560);
    tab.show();
    auto delegate = std::make_shared<TabDelegate>();
    tab.queueController()->setQueueControllerDelegate(delegate);
    tab.presentAlert = [](const AlertSpec&) {};
    ASSERT_TRUE(dropOn(tab.containerResults(), urlsMime({reel / "reel.md5"})));
    ASSERT_TRUE(waitFor([&] { return tab.textFileToVerify()->text().toStdString() == (reel / "reel.md5").string(); }));
    delegate->onFinish = [&](const std::shared_ptr<SumwiseActivity>& a) {
        tab.loadVerificationResults(std::dynamic_pointer_cast<FileVerificationActivity>(a));
    };
    ASSERT_TRUE(delegate->begin(*tab.queueController()));
    ASSERT_TRUE(delegate->awaitEnd());
    ASSERT_TRUE(waitFor([&] { return tab.iconResultViewController()->model().allItemURLs().size() == 2; }));
    settleEvents();

    auto* grid = tab.iconResultViewController();
    QListView* view = grid->collectionView();
    const QFontMetrics metrics = view->fontMetrics();
    const QFontMetrics captionMetrics(iconCaptionFont(view->font()));
    const QImage shot = view->viewport()->grab().toImage();
    ASSERT_TRUE(saveScreenshotImage(shot, "window-as-seen/verify-names-that-differ-inside.png"));
    std::map<QString, QStringList> shown;
    for (int r = 0; r < grid->itemModel()->rowCount(); ++r) {
        const QModelIndex index = grid->itemModel()->index(r);
        if (index.data(SumwiseCollectionItemModel::IsHeaderRole).toBool()) continue;
        const QString name = index.data(Qt::DisplayRole).toString();
        const QString caption = index.data(SumwiseCollectionItemModel::CaptionRole).toString();
        EXPECT_EQ(caption, "checksum mismatch");
        const QRect cell = view->visualRect(index);
        const QRect label = iconLabelRect(cell);
        const QStringList lines = iconCellLines(name, caption, metrics, captionMetrics, label.width());
        // The name's two lines, then the reason; all of it inside the cell.
        ASSERT_EQ(lines.size(), 3) << lines.join('|').toStdString();
        EXPECT_EQ(lines.last(), caption);
        EXPECT_LE(lines.size() * metrics.lineSpacing(), label.height());
        shown[name] = lines.mid(0, 2);
    }
    ASSERT_EQ(shown.size(), 2u);
    EXPECT_NE(shown[QString::fromStdString(names[0])], shown[QString::fromStdString(names[1])]);
    // The first line carries the clip number itself.
    for (const auto& name : names) {
        SCOPED_TRACE(name);
        EXPECT_TRUE(shown[QString::fromStdString(name)].first().startsWith(QString::fromStdString(name.substr(0, 8))));
    }
}

// A folder dropped on the results is looked into: the newest generation of
// its ASC MHL history, else a list directly inside it, is taken; a folder
// with no list is answered with a message, never ignored without a word.
TEST_F(VerifyTabTest, ADroppedFolderTakesItsListOrSaysItHoldsNone) {
    VerifyFileViewController tab;
    tab.resize(980, 560);
    tab.show();
    auto delegate = std::make_shared<TabDelegate>();
    tab.queueController()->setQueueControllerDelegate(delegate);
    std::vector<std::string> alerts;
    tab.presentAlert = [&](const AlertSpec& shown) {
        alerts.push_back(shown.message.toStdString() + " | " + shown.informative.toStdString());
    };
    writeFile(card / "ascmhl" / "0001_Card_2024-01-01_000000Z.mhl", "first");
    writeFile(card / "ascmhl" / "0002_Card_2024-01-02_000000Z.mhl", "second");
    writeFile(card / "ascmhl" / "ascmhl_chain.xml", "chain");
    fs::create_directories(dir / "Listless");
    writeFile(dir / "Listless" / "A001.mov", "x");
    fs::create_directories(dir / "Plain");
    writeFile(dir / "Plain" / "day.xxhash", "x");
    writeFile(dir / "Plain" / "notes.txt", "x");
    struct Case {
        fs::path dropped;
        fs::path taken;
    };
    const std::vector<Case> cases{
        {card, card / "ascmhl" / "0002_Card_2024-01-02_000000Z.mhl"},
        {dir / "Plain", dir / "Plain" / "day.xxhash"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.dropped.string());
        ASSERT_TRUE(dropOn(tab.containerResults(), urlsMime({c.dropped})));
        ASSERT_TRUE(waitFor([&] { return tab.textFileToVerify()->text().toStdString() == c.taken.string(); }));
    }
    EXPECT_TRUE(alerts.empty());
    EXPECT_FALSE(dropOn(tab.containerResults(), urlsMime({dir / "Listless"})));
    ASSERT_EQ(alerts.size(), 1u);
    EXPECT_EQ(alerts[0], "No Hash List in the Dropped Folder | The folder \u201CListless\u201D holds no MHL file, ASC MHL "
                         "history or checksum list. Drop a list file, or a folder that holds one.");
    EXPECT_EQ(tab.textFileToVerify()->text().toStdString(), (dir / "Plain" / "day.xxhash").string());
}

TEST_F(VerifyTabTest, ChooserMissingFileAndContract) {
    VerifyFileViewController tab;
    auto delegate = std::make_shared<TabDelegate>();
    tab.queueController()->setQueueControllerDelegate(delegate);
    std::vector<std::string> alerts;
    tab.presentAlert = [&](const AlertSpec& shown) { alerts.push_back(shown.message.toStdString()); };

    // Begin with nothing chosen: the alert, and nothing built.
    EXPECT_EQ(delegate->begin(*tab.queueController()), nullptr);
    EXPECT_EQ(alerts, (std::vector<std::string>{"Verification File Path Does Not Exist"}));

    const fs::path upper = card / "CARD.md5";
    fs::copy_file(card / "card.md5", upper);
    tab.chooseVerificationFile = [&] { return std::optional<fs::path>(card / "card.md5"); };
    tab.chooseButton()->click();
    ASSERT_TRUE(waitFor([&] { return tab.textFileToVerify()->text().toStdString() == (card / "card.md5").string(); }));
    // A name differing only in case is another list.
    tab.chooseVerificationFile = [&] { return std::optional<fs::path>(upper); };
    tab.chooseButton()->click();
    ASSERT_TRUE(waitFor([&] { return tab.textFileToVerify()->text().toStdString() == upper.string(); }));

    EXPECT_TRUE(tab.queueController()->loadActivity(std::make_shared<OtherActivity>()));
    // The tab keeps the setting: the run asks instead of stopping unasked,
    // and a full verification chosen is not asked at all.
    tab.bailOnFirstError = false;
    auto full = std::dynamic_pointer_cast<FileVerificationActivity>(delegate->begin(*tab.queueController()));
    ASSERT_TRUE(full);
    EXPECT_FALSE(full->bailOnFirstError());
    EXPECT_FALSE(full->informDelegateOfError());
    ASSERT_TRUE(delegate->awaitEnd());
    delegate->finished = false;
    tab.bailOnFirstError = true;
    auto built = std::dynamic_pointer_cast<FileVerificationActivity>(delegate->begin(*tab.queueController()));
    ASSERT_TRUE(built);
    EXPECT_FALSE(built->bailOnFirstError());
    EXPECT_TRUE(built->informDelegateOfError());
    // Begin clears the tab, and the loaded run names its list again: while it
    // runs the tab says what it verifies, not "No loaded file" and a drop picture.
    EXPECT_TRUE(waitFor([&] { return tab.loadedVerifyActivity() == built; }));
    EXPECT_EQ(tab.textFileToVerify()->text().toStdString(), upper.string());
    if (built->status() != RunStatus::errored) {
        EXPECT_TRUE(tab.showsVerifyingView());
        EXPECT_TRUE(tab.verifyingLabel()->text().contains("CARD.md5"));
    }
    ASSERT_TRUE(delegate->awaitEnd());
    EXPECT_EQ(built->status(), RunStatus::errored);
    // Ended without entries: the drop picture again.
    EXPECT_TRUE(waitFor([&] { return tab.showsDropImage(); }));
}

}  // namespace
}  // namespace sumwise::ui
