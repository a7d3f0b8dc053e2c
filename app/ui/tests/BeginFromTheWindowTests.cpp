// Each kind of task begun with the main window's own begin button, through
// the application delegate the program runs, and its output read back from
// the disk: a search, a checksum, a verification and a report run.

#include <gtest/gtest.h>

#include <QComboBox>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QTest>
#include <QToolButton>

#include <algorithm>
#include <fstream>
#include <set>
#include <sstream>

#include "MainWindow.hpp"
#include "ProgressViewController.hpp"
#include "QtApplicationServices.hpp"
#include "SumwiseCollectionViewController.hpp"
#include "WidgetTestSupport.hpp"
#include "progress/ActivityInspector.hpp"
#include "search/CriteriaOptions.hpp"
#include "settings/SumwisePreferences.hpp"
#include "tabs/checksum/ChecksumUtilityViewController.hpp"
#include "tabs/reports/GenerateReportsViewController.hpp"
#include "tabs/search/FileAttributeCriteriaViewController.hpp"
#include "tabs/search/FileCriteriaViewController.hpp"
#include "tabs/verify/VerifyFileViewController.hpp"
#include "outside/Paperlyn/RPTSettingsKeys.hpp"
#include "outside/foundation/UserDefaults.hpp"
#include "testsupport/Files.hpp"

namespace sumwise::ui {
namespace {

namespace fs = std::filesystem;
using testing::waitFor;

using testsupport::readFile;

class BeginFromTheWindowTest : public ::testing::Test {
protected:
    void SetUp() override {
        testing::resetSettings();
        saved = ActivityInspector::shared();
        ActivityInspector::shared() = ActivityInspector::forSumwiseActivities();
        dir = testing::makeTempDir();
        card = dir / "CARD";
        fs::create_directories(card / "sub");
        std::ofstream(card / "A001.mov", std::ios::binary) << std::string(3000, 'a');
        std::ofstream(card / "A002.mov", std::ios::binary) << std::string(2000, 'b');
        std::ofstream(card / "sub" / "B001.wav", std::ios::binary) << "sound";
        fs::create_directories(dir / "out");
        services = std::make_unique<QtApplicationServices>();
        services->reportSavePanel = [this] { return std::optional<fs::path>(dir / "out" / "saved"); };
        services->window()->show();
        services->appDelegate()->applicationDidFinishLaunching();
        testing::settleEvents();
    }
    void TearDown() override {
        services.reset();
        testing::settleEvents();
        ActivityInspector::shared() = saved;
    }

    // Presses the window's begin button on the tab and waits for the run's row
    // to end; answers the run's id.
    std::string beginAndAwait(SumwiseTab tab, ActivityType type) {
        MainWindow* w = services->window();
        w->tabButton(tab)->click();
        EXPECT_TRUE(waitFor([&] { return w->beginButton()->isEnabled(); }));
        const auto before = services->appDelegate()->mostRecentActivityId(type);
        w->beginButton()->click();
        std::optional<std::string> id;
        EXPECT_TRUE(waitFor([&] {
            id = services->appDelegate()->mostRecentActivityId(type);
            return id && id != before;
        }));
        if (!id) return {};
        const auto& rows = services->progressController()->controller()->viewModels();
        EXPECT_TRUE(waitFor(
            [&] {
                for (const auto& row : rows) {
                    if (row->activityId() == *id) return isFinalStatus(row->activityStatus());
                }
                return false;
            },
            std::chrono::seconds(60)));
        testing::settleEvents();
        return *id;
    }
    // The run's CSV report, written through the progress list's command.
    std::string writtenReport(const std::string& id) {
        std::error_code ec;
        fs::remove(dir / "out" / "saved.csv", ec);
        services->appDelegate()->createReports({id});
        EXPECT_TRUE(waitFor([&] { return fs::exists(dir / "out" / "saved.csv") && fs::file_size(dir / "out" / "saved.csv") > 0; }));
        testing::settleEvents();
        return readFile(dir / "out" / "saved.csv");
    }

    ActivityInspector saved;
    fs::path dir, card;
    std::unique_ptr<QtApplicationServices> services;
};

TEST_F(BeginFromTheWindowTest, SearchFindsWhatFindFinds) {
    FileCriteriaViewController* tab = services->searchTab();
    tab->presentAlert = [](const AlertSpec&) {};
    tab->chooseSearchDirectories = [&] { return std::optional<std::vector<fs::path>>({card}); };
    // Adding the folder selects it, so Begin searches the card, not the machine.
    tab->addLocationButton()->click();
    ASSERT_TRUE(waitFor([&] { return tab->locationButton(2) != nullptr && tab->locationButton(2)->isChecked(); }));
    auto* editor = tab->attributeViewController();
    QComboBox* how = editor->primaryPopup(1);
    ASSERT_TRUE(how);
    how->setCurrentIndex(how->findText(QString::fromStdString(*lookup(nameOptionTitles(), FileCriteriaNameOption::contains))));
    emit how->activated(how->currentIndex());
    QTest::keyClicks(editor->textField(1), "00");
    testing::settleEvents();

    const std::string id = beginAndAwait(SumwiseTab::search, ActivityType::search);
    std::set<std::string> expected;
    std::istringstream found(testing::toolOutput({"find", card.string(), "-mindepth", "1", "-name", "*00*"}));
    for (std::string line; std::getline(found, line);) expected.insert(line);
    ASSERT_EQ(expected.size(), 3U);
    ASSERT_TRUE(waitFor([&] { return tab->iconResultViewController()->model().allItemURLs().size() == 3; }));
    // The tile gives the count, as the history does.
    const auto* list = services->progressController()->listModel();
    QString tile;
    ASSERT_TRUE(waitFor([&] {
        for (int r = 0; r < list->rowCount(); ++r) {
            const QModelIndex index = list->index(r, 0);
            if (index.data(ProgressListModel::ActivityIdRole).toString().toStdString() == id)
                tile = index.data(Qt::ToolTipRole).toString();
        }
        return tile.contains("3 matches");
    })) << tile.toStdString();
    EXPECT_TRUE(tile.contains("Completed - Matches Found")) << tile.toStdString();
    const std::string report = writtenReport(id);
    for (const auto& path : expected) EXPECT_NE(report.find(path), std::string::npos) << path << "\n" << report;
}

TEST_F(BeginFromTheWindowTest, ChecksumWritesWhatXxhsumComputes) {
    services->checksumTab()->collection()->model().offerItemsToAdd({card});
    const std::string id = beginAndAwait(SumwiseTab::checksum, ActivityType::checksum);
    const std::string report = writtenReport(id);
    for (const char* name : {"A001.mov", "A002.mov", "sub/B001.wav"}) {
        const std::string digest = testing::toolOutput({"xxhsum", "-H64", (card / name).string()}).substr(0, 16);
        ASSERT_EQ(digest.size(), 16U);
        EXPECT_NE(report.find(digest), std::string::npos) << name << "\n" << report;
    }
}

TEST_F(BeginFromTheWindowTest, VerificationOfAnIntactCard) {
    std::ofstream(card / "card.md5") << testing::toolOutput({"md5sum", "A001.mov", "A002.mov", "sub/B001.wav"}, card);
    VerifyFileViewController* tab = services->verifyTab();
    tab->chooseVerificationFile = [&] { return std::optional<fs::path>(card / "card.md5"); };
    tab->chooseButton()->click();
    const std::string id = beginAndAwait(SumwiseTab::verify, ActivityType::verify);
    ASSERT_TRUE(waitFor([&] { return tab->summaryLabel()->isVisible(); }));
    EXPECT_EQ(tab->summaryLabel()->text(), "All 3 files verified.");
    const std::string report = writtenReport(id);
    EXPECT_EQ(report.find("Erred Items"), std::string::npos) << report;
    EXPECT_NE(report.find("Verified Items"), std::string::npos) << report;
    EXPECT_NE(report.find((card / "sub" / "B001.wav").string()), std::string::npos) << report;
}

TEST_F(BeginFromTheWindowTest, ReportRunWritesItsFiles) {
    auto& defaults = outside::foundation::UserDefaults::standard();
    defaults.setBool(true, outside::Paperlyn::kRPTGeneratePDFKey);
    defaults.setBool(true, outside::Paperlyn::kRPTGenerateCSVKey);
    defaults.setObject(outside::foundation::DefaultsValue((dir / "out").string()), outside::Paperlyn::kRPTCommonLogFolderKey);
    // Lists are written into the reported folder itself; the row says so.
    defaults.setBool(true, SumwisePreferences::kReportOutputMHL);
    defaults.setBool(true, SumwisePreferences::kReportOutputChecksum);
    GenerateReportsViewController* tab = services->reportsTab();
    tab->presentAlert = [](const AlertSpec&) {};
    tab->chooseOutputDirectory = [&] { return std::optional<fs::path>(dir / "out"); };
    tab->iconReportItemsController()->model().offerItemsToAdd({card});
    const std::string id = beginAndAwait(SumwiseTab::reports, ActivityType::report);
    std::string rowInfo;
    for (const auto& row : services->progressController()->controller()->viewModels()) {
        if (row->activityId() == id) {
            EXPECT_EQ(row->activityStatus(), RunStatus::completed);
            ASSERT_TRUE(waitFor([&] { return row->activityInfo().has_value(); }));
            rowInfo = *row->activityInfo();
        }
    }
    // Every file written is named where it went: the reports in the output
    // folder, the MHL and the checksum list in the card folder.
    ASSERT_EQ(rowInfo.rfind("Wrote ", 0), 0u) << rowInfo;
    std::size_t inCard = 0;
    for (const auto& entry : fs::directory_iterator(card)) {
        const auto extension = entry.path().extension();
        if (extension == ".mhl" || extension == ".xxh64") {
            ++inCard;
            EXPECT_NE(rowInfo.find(entry.path().string()), std::string::npos) << rowInfo;
        }
    }
    EXPECT_EQ(inCard, 2u) << rowInfo;
    std::vector<fs::path> written;
    for (const auto& entry : fs::directory_iterator(dir / "out")) written.push_back(entry.path());
    const auto pdf = std::find_if(written.begin(), written.end(), [](const fs::path& p) { return p.extension() == ".pdf"; });
    ASSERT_NE(pdf, written.end());
    EXPECT_EQ(readFile(*pdf).substr(0, 5), "%PDF-");
    const auto csv = std::find_if(written.begin(), written.end(), [](const fs::path& p) { return p.extension() == ".csv"; });
    ASSERT_NE(csv, written.end());
    EXPECT_NE(readFile(*csv).find("A001.mov"), std::string::npos);
}

}  // namespace
}  // namespace sumwise::ui
