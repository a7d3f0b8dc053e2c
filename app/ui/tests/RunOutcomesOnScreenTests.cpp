// What the window says once a run has ended, read off the widgets a person
// sees, in the real window with the program's own activities and history: a
// sealed card with new files, a failed card's history row, Begin while a
// checksum run works, and a report run that could not write its reports.

#include <gtest/gtest.h>

#include <QAbstractItemView>
#include <QLabel>
#include <QPushButton>
#include <QTableWidget>
#include <QToolButton>

#include <cstdlib>
#include <fstream>
#include <string>
#include <vector>

#include "HistoryCacheSupport.hpp"
#include "MainWindow.hpp"
#include "ProgressViewController.hpp"
#include "QtApplicationServices.hpp"
#include "SumwiseCollectionViewController.hpp"
#include "TabsTestHarness.hpp"
#include "WidgetTestSupport.hpp"
#include "history/CachedActivitiesViewController.hpp"
#include "history/CompletionAlerts.hpp"
#include "menus/ApplicationMenuController.hpp"
#include "outside/Paperlyn/RPTListReaders.hpp"
#include "outside/Paperlyn/RPTSettingsKeys.hpp"
#include "outside/foundation/UserDefaults.hpp"
#include "progress/ActivityInspector.hpp"
#include "settings/SumwisePreferences.hpp"
#include "tabs/checksum/ChecksumUtilityViewController.hpp"
#include "tabs/reports/GenerateReportsViewController.hpp"
#include "tabs/verify/VerifyFileViewController.hpp"

namespace sumwise::ui {
namespace {

namespace fs = std::filesystem;
namespace fnd = outside::foundation;
using testing::waitFor;

void writeBytes(const fs::path& path, const std::string& bytes) {
    fs::create_directories(path.parent_path());
    std::ofstream(path, std::ios::binary) << bytes;
}

class RunOutcomesOnScreenTest : public ::testing::Test {
protected:
    void SetUp() override {
        testing::resetSettings();
        dir_ = testing::makeTempDir();
        const char* data = std::getenv("XDG_DATA_HOME");
        savedDataHome_ = data != nullptr ? data : "";
        ::setenv("XDG_DATA_HOME", (dir_ / "data").c_str(), 1);
        auto& defaults = fnd::UserDefaults::standard();
        defaults.setBool(false, SumwisePreferences::kEnableDesktopNotifications);
        defaults.setBool(false, SumwisePreferences::kPlaySoundUponActivityCompletion);
        // A failed file does not stop the run to ask: the run checks every file.
        defaults.setBool(true, SumwisePreferences::kMHLDoNotWarnWhenMHLVerificationErrors);
        savedInspector_ = ActivityInspector::shared();
        ActivityInspector::shared() = ActivityInspector::forSumwiseActivities();
        manager_ = testing::makeWindowHistoryCache(coders_);
        services_ = std::make_unique<QtApplicationServices>();
        services_->historySink = [this](const std::shared_ptr<SumwiseActivity>& a) { manager_->cacheCompletedActivity(a); };
        services_->invalidOperationAlert = [this] { ++invalidOperationAlerts_; };
        services_->window()->resize(1280, 820);
        services_->window()->show();
        services_->appDelegate()->applicationDidFinishLaunching();
        menus_ = new ApplicationMenuController(*services_, *manager_);
        menus_->alert = [](const QString&, const QString&) {};
        history_ = menus_->cachedActivitiesController();
        history_->alert = [](const QString&, const QString&) {};
        testing::settleEvents();
    }
    void TearDown() override {
        testing::settleEvents();
        services_.reset();
        manager_.reset();
        testing::settleEvents();
        ActivityInspector::shared() = savedInspector_;
        ::setenv("XDG_DATA_HOME", savedDataHome_.c_str(), 1);
        std::error_code ec;
        fs::remove_all(dir_, ec);
    }

    // The list chosen in the verify tab and begun with the window's button;
    // answers the run's progress row once it has ended.
    const ActivityProgressViewModel* verify(const fs::path& list) {
        MainWindow* w = services_->window();
        w->tabButton(SumwiseTab::verify)->click();
        VerifyFileViewController* tab = services_->verifyTab();
        tab->presentAlert = [](const AlertSpec&) {};
        tab->chooseVerificationFile = [list] { return std::optional<fs::path>(list); };
        tab->chooseButton()->click();
        EXPECT_TRUE(waitFor([&] { return w->beginButton()->isEnabled(); }));
        w->beginButton()->click();
        const auto* row = dynamic_cast<const ActivityProgressViewModel*>(endedRow());
        manager_->waitUntilIdle();
        testing::settleEvents();
        return row;
    }

    // The newest progress row once its run has ended.
    const ProgressViewModel* endedRow() {
        const ProgressViewModel* row = nullptr;
        EXPECT_TRUE(waitFor(
            [&] {
                const auto& rows = services_->progressController()->controller()->viewModels();
                if (rows.empty() || !isFinalStatus(rows.back()->activityStatus())) return false;
                row = rows.back().get();
                return true;
            },
            std::chrono::seconds(60)));
        return row;
    }

    // The newest verification entry as the history window shows it.
    CachedActivityTableCellView* newestVerificationRow() {
        menus_->openHistoryClicked(menus_->historyButton());
        const int before = history_->displayCount();
        history_->typeButton(ActivityType::verify)->click();
        EXPECT_TRUE(waitFor([&] { return history_->displayCount() > before; }));
        testing::settleEvents();
        auto* table = history_->cachedLogsTableView();
        if (table->rowCount() == 0) return nullptr;
        return qobject_cast<CachedActivityTableCellView*>(table->cellWidget(0, 0));
    }

    // The tooltip of the progress row: the texts the tile shows, whole.
    QString rowTexts(const std::string& id) {
        auto* model = services_->progressController()->tableProgress()->model();
        for (int r = 0; r < model->rowCount(); ++r) {
            const QModelIndex index = model->index(r, 0);
            if (index.data(ProgressListModel::ActivityIdRole).toString().toStdString() == id)
                return index.data(Qt::ToolTipRole).toString();
        }
        return {};
    }

    fs::path dir_;
    std::string savedDataHome_;
    ActivityInspector savedInspector_;
    CachedActivityCoders coders_;
    std::unique_ptr<CachedActivitiesManager> manager_;
    std::unique_ptr<QtApplicationServices> services_;
    ApplicationMenuController* menus_ = nullptr;
    CachedActivitiesViewController* history_ = nullptr;
    int invalidOperationAlerts_ = 0;
};

// An ASC MHL history seals its whole folder: a card whose every listed file
// verifies but which holds a file the manifest does not name ends with its own
// outcome and count, in its own colour, on the progress tile and in the history.
TEST_F(RunOutcomesOnScreenTest, ASealedCardWithNewFilesEndsWithItsOwnOutcome) {
    const fs::path card = dir_ / "CARD";
    writeBytes(card / "A001C001.mov", std::string(1500, 'a'));
    writeBytes(card / "A001C002.mov", std::string(2500, 'b'));
    std::string manifest =
        "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n<hashlist version=\"2.0\" xmlns=\"urn:ASC:MHL:v2.0\">\n<hashes>\n";
    for (const char* name : {"A001C001.mov", "A001C002.mov"}) {
        const std::string xxh = testing::toolOutput({"xxhsum", "-H64", name}, card).substr(0, 16);
        ASSERT_EQ(xxh.size(), 16u);
        manifest += "<hash><path size=\"" + std::to_string(fs::file_size(card / name)) + "\">" + name +
                    "</path><xxh64 action=\"original\">" + xxh + "</xxh64></hash>\n";
    }
    manifest += "</hashes>\n</hashlist>\n";
    const fs::path list = card / "ascmhl" / "0001_CARD_2024-01-01_000000Z.mhl";
    writeBytes(list, manifest);
    writeBytes(card / "ascmhl" / "ascmhl_chain.xml",
               "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n<ascmhldirectory xmlns=\"urn:ASC:MHL:DIRECTORY:v2.0\">\n"
               "<hashlist sequencenr=\"1\"><path>" + list.filename().string() + "</path><c4>" +
                   outside::Paperlyn::c4Identifier(manifest) + "</c4></hashlist>\n</ascmhldirectory>\n");
    // Written after the seal: on the card, in no generation.
    writeBytes(card / "A001C003.mov", std::string(700, 'c'));

    const auto* row = verify(list);
    ASSERT_NE(row, nullptr);
    EXPECT_EQ(row->activityStatus(), RunStatus::completed);
    EXPECT_EQ(row->statusDescription(), "Completed - New Files (1)");
    EXPECT_EQ(row->newFileCount(), 1);
    EXPECT_TRUE(rowTexts(row->activityId()).contains("Completed - New Files (1)"));
    EXPECT_EQ(progressBarColor(row->activityStatus(), row->activityMatchLevel(), false, row->newFileCount()),
              ProgressBarColor::purple);

    // The tile as painted: its bar is purple, not the green of a whole card.
    QAbstractItemView* table = services_->progressController()->tableProgress();
    const QModelIndex index = table->model()->index(table->model()->rowCount() - 1, 0);
    table->scrollTo(index);
    testing::settleEvents();
    const QImage shot = table->viewport()->grab().toImage();
    const QRect cell = table->visualRect(index);
    const qreal ratio = shot.devicePixelRatio();
    const QColor bar = shot.pixelColor(int((cell.left() + 4) * ratio), int((cell.top() + cell.height() / 2) * ratio));
    EXPECT_GT(bar.blue(), bar.green() + 50) << bar.name().toStdString();
    EXPECT_GT(bar.red(), bar.green() + 20) << bar.name().toStdString();
    EXPECT_TRUE(testing::saveScreenshotImage(shot, "window-as-seen/progress-new-files.png"));

    // So do the desktop notification and the sound (not the one of a whole card).
    const auto run = services_->verifyTab()->loadedVerifyActivity();
    ASSERT_TRUE(run);
    EXPECT_EQ(completionNotificationText(*run), "MHL Verification ended with status 'Completed - New Files (1)'");
    EXPECT_EQ(completionSoundName(*run), std::optional<std::string>("Sosumi"));

    // The history says the same.
    auto* entry = newestVerificationRow();
    ASSERT_NE(entry, nullptr);
    EXPECT_EQ(entry->labelActivityStatus()->text(), "Completed - New Files (1)");
    EXPECT_TRUE(entry->labelActivityDescription()->fullText().contains(": 2 verified, 1 new (not in the list)"))
        << entry->labelActivityDescription()->fullText().toStdString();
}

// A failed card deep in a long folder: its history row shows the outcome and
// the date whole, and cuts the long paths in the middle, so the account at
// the end stays in view.
TEST_F(RunOutcomesOnScreenTest, AFailedRunsHistoryRowKeepsItsOutcomeInView) {
    const fs::path card = dir_ / "Day 14 second unit, camera B, the afternoon reels" / "Reel 003 copy for the lab" / "CARD";
    writeBytes(card / "B003C001.mov", std::string(3000, 'x'));
    writeBytes(card / "B003C002.mov", std::string(2000, 'y'));
    writeBytes(card / "card.md5", testing::toolOutput({"md5sum", "B003C001.mov", "B003C002.mov"}, card));
    writeBytes(card / "B003C002.mov", std::string(1999, 'y') + "z");

    const auto* row = verify(card / "card.md5");
    ASSERT_NE(row, nullptr);
    EXPECT_EQ(row->activityStatus(), RunStatus::errored);
    auto* entry = newestVerificationRow();
    ASSERT_NE(entry, nullptr);
    testing::settleEvents();
    EXPECT_TRUE(testing::saveScreenshot(history_, "window-as-seen/history-failed-verification.png"));

    QLabel* status = entry->labelActivityStatus();
    QLabel* date = entry->labelActivityDate();
    MiddleElidedLabel* description = entry->labelActivityDescription();
    EXPECT_EQ(status->text(), "Error");
    EXPECT_TRUE(status->isVisible());
    // Neither the outcome nor the date is squeezed, cut or run into.
    EXPECT_GE(status->width(), status->sizeHint().width());
    EXPECT_GE(date->width(), date->sizeHint().width());
    EXPECT_LE(date->geometry().right(), status->geometry().left());
    EXPECT_LE(status->geometry().right(), entry->width());
    EXPECT_LE(description->geometry().right(), entry->width());
    // The paths give way in the middle: the card's start and the account's end show.
    const QString full = description->fullText();
    const QString shown = description->shownText();
    EXPECT_TRUE(full.endsWith(": 1 verified, 1 failed")) << full.toStdString();
    ASSERT_TRUE(shown.contains(QChar(0x2026))) << shown.toStdString();
    EXPECT_TRUE(shown.startsWith("Card /")) << shown.toStdString();
    EXPECT_TRUE(full.endsWith(shown.mid(shown.indexOf(QChar(0x2026)) + 1))) << shown.toStdString();
    EXPECT_TRUE(shown.endsWith("1 failed")) << shown.toStdString();
    EXPECT_LE(description->fontMetrics().horizontalAdvance(shown), description->contentsRect().width());
}

// While a checksum run works there is nothing to begin: Begin is off until
// the run ends (it never answers "Invalid Operation"), then on again to run
// the items once more.
TEST_F(RunOutcomesOnScreenTest, BeginIsOffWhileAChecksumRunWorks) {
    // A sparse gigabyte: long enough to watch the run, no room on the disk.
    const fs::path big = dir_ / "big.mov";
    {
        std::ofstream(big, std::ios::binary).close();
    }
    fs::resize_file(big, 1ull << 30);
    MainWindow* w = services_->window();
    w->tabButton(SumwiseTab::checksum)->click();
    services_->checksumTab()->collection()->model().offerItemsToAdd({big});
    ASSERT_TRUE(waitFor([&] { return w->beginButton()->isEnabled(); }));
    w->beginButton()->click();
    ChecksumUtilityViewController* tab = services_->checksumTab();
    ASSERT_TRUE(waitFor([&] { return tab->loadedActivity() != nullptr; }));
    const auto run = tab->loadedActivity();
    // Begin goes off while the run works.
    ASSERT_TRUE(waitFor([&] { return !w->beginButton()->isEnabled() || isFinalStatus(run->status()); },
                        std::chrono::seconds(60)));
    ASSERT_FALSE(isFinalStatus(run->status())) << "the run ended before Begin went off";
    EXPECT_FALSE(w->beginButton()->isEnabled());
    w->beginButton()->click();
    testing::settleEvents();
    EXPECT_EQ(invalidOperationAlerts_, 0);
    EXPECT_EQ(services_->appDelegate()->mostRecentActivityId(ActivityType::checksum), run->uniqueActivityId());

    // Ended, the run's items can be begun again.
    ASSERT_TRUE(waitFor([&] { return isFinalStatus(run->status()); }, std::chrono::seconds(120)));
    ASSERT_TRUE(waitFor([&] { return w->beginButton()->isEnabled(); }));
    w->beginButton()->click();
    ASSERT_TRUE(waitFor([&] { return tab->loadedActivity() != run; }));
    EXPECT_EQ(invalidOperationAlerts_, 0);
    services_->appDelegate()->cancelActivities({tab->loadedActivity()->uniqueActivityId()});
    ASSERT_TRUE(waitFor([&] { return isFinalStatus(tab->loadedActivity()->status()); }, std::chrono::seconds(60)));
}

// A report run whose reports cannot be written (a plain file stands where
// the output folder should be) ends errored, and its tile says what it could
// not write and why, not only "Error".
TEST_F(RunOutcomesOnScreenTest, AReportRunThatCouldNotWriteSaysWhatOnItsTile) {
    const fs::path card = dir_ / "CARD";
    writeBytes(card / "A001C001.mov", std::string(1500, 'a'));
    const fs::path notAFolder = dir_ / "reports";
    writeBytes(notAFolder, "a file, not a folder");
    auto& defaults = fnd::UserDefaults::standard();
    defaults.setBool(true, outside::Paperlyn::kRPTGenerateTXTKey);
    defaults.setBool(true, outside::Paperlyn::kRPTGenerateCSVKey);
    defaults.setBool(false, outside::Paperlyn::kRPTGeneratePDFKey);
    defaults.setBool(false, SumwisePreferences::kReportOutputMHL);
    defaults.setBool(false, SumwisePreferences::kReportOutputChecksum);
    // The folder kept from an earlier run is no folder now: the panel asks,
    // and the file is chosen.
    defaults.setObject(fnd::DefaultsValue(notAFolder.string()), outside::Paperlyn::kRPTCommonLogFolderKey);

    MainWindow* w = services_->window();
    w->tabButton(SumwiseTab::reports)->click();
    GenerateReportsViewController* tab = services_->reportsTab();
    tab->presentAlert = [](const AlertSpec&) {};
    tab->chooseOutputDirectory = [notAFolder] { return std::optional<fs::path>(notAFolder); };
    ASSERT_TRUE(testing::dropOn(tab, testing::urlsMime({card})));
    ASSERT_TRUE(waitFor([&] { return w->beginButton()->isEnabled(); }));
    w->beginButton()->click();
    const ProgressViewModel* row = endedRow();
    ASSERT_NE(row, nullptr);
    testing::settleEvents();
    EXPECT_EQ(row->activityStatus(), RunStatus::errored);
    const QString texts = rowTexts(row->activityId());
    // Both reports, each by its name in the folder that is not one.
    EXPECT_TRUE(texts.contains("2 problems: ")) << texts.toStdString();
    for (const char* kind : {".txt", ".csv"})
        EXPECT_TRUE(texts.contains(QString::fromStdString((notAFolder / "Sumwise Report").string() + kind)))
            << kind << " in " << texts.toStdString();
    EXPECT_TRUE(texts.contains("could not be written")) << texts.toStdString();
    EXPECT_TRUE(fs::is_regular_file(notAFolder));
    EXPECT_TRUE(testing::saveScreenshot(services_->window(), "window-as-seen/progress-report-errored.png"));
}

}  // namespace
}  // namespace sumwise::ui
