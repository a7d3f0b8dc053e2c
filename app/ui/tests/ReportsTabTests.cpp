// The reports tab driven through its widgets: a folder dropped, the output
// folder chosen in the panel, begin, and every kind of report on disk.

#include <gtest/gtest.h>

#include "SumwiseCollectionViewController.hpp"
#include "TabsTestHarness.hpp"
#include "reports/ReportGenerationActivity.hpp"
#include "settings/SumwisePreferences.hpp"
#include "tabs/reports/GenerateReportsViewController.hpp"
#include "outside/Paperlyn/RPTSettingsKeys.hpp"
#include "outside/foundation/UserDefaults.hpp"

namespace sumwise::ui {
namespace {

namespace fs = std::filesystem;
namespace rpt = outside::Paperlyn;
using namespace testing;

class ReportsTabTest : public ::testing::Test {
protected:
    void SetUp() override {
        resetSettings();
        outside::foundation::UserDefaults::standard().registerDefaults(SumwisePreferences::defaultPreferences());
        dir = makeTempDir();
        writeFile(dir / "Card" / "A001.mov", std::string(5000, 'a'));
        writeFile(dir / "Card" / "sub" / "A002.wav", "sound");
        writeFile(dir / "loose.mov", "loose");
        fs::create_directories(dir / "out");
    }
    void TearDown() override {
        settleEvents();
        std::error_code ec;
        fs::remove_all(dir, ec);
    }
    fs::path dir;
};

TEST_F(ReportsTabTest, EveryKindOfReportLandsInTheChosenFolder) {
    auto& defaults = outside::foundation::UserDefaults::standard();
    for (const char* key : {SumwisePreferences::kReportOutputMHL, SumwisePreferences::kReportOutputChecksum,
                            rpt::kRPTGeneratePDFKey, rpt::kRPTGenerateTXTKey, rpt::kRPTGenerateCSVKey}) {
        defaults.setBool(true, key);
    }
    defaults.setObject(outside::foundation::DefaultsValue((dir / "no such folder").string()), rpt::kRPTCommonLogFolderKey);

    GenerateReportsViewController tab;
    tab.resize(900, 520);
    tab.show();
    auto delegate = std::make_shared<TabDelegate>();
    tab.queueController()->setQueueControllerDelegate(delegate);
    int panels = 0;
    tab.chooseOutputDirectory = [&] {
        ++panels;
        return std::optional<fs::path>(dir / "out");
    };
    std::vector<std::string> alerts;
    tab.presentAlert = [&](const AlertSpec& shown) { alerts.push_back(shown.message.toStdString()); };
    EXPECT_TRUE(tab.showsDropImage());

    ASSERT_TRUE(dropOn(&tab, urlsMime({dir / "Card"})));
    ASSERT_TRUE(waitFor([&] { return !tab.showsDropImage(); }));
    EXPECT_TRUE(delegate->itemCanBegin);
    EXPECT_EQ(delegate->queueState(*tab.queueController()), std::make_pair(true, true));
    // Saved before the first begin: the grid shows the dropped folder.
    ASSERT_TRUE(waitFor([&] { return tab.iconReportItemsController()->itemModel()->rowCount() == 1; }));
    settleEvents();
    ASSERT_TRUE(saveScreenshot(&tab, "sumwise-reports-tab.png"));

    auto activity = std::dynamic_pointer_cast<ReportGenerationActivity>(delegate->begin(*tab.queueController()));
    ASSERT_TRUE(activity);
    EXPECT_EQ(panels, 1);
    EXPECT_TRUE(alerts.empty());
    EXPECT_EQ(defaults.stringForKey(rpt::kRPTCommonLogFolderKey), (dir / "out").string()) << "the choice is kept";
    EXPECT_EQ(activity->reportName(), "Sumwise Report");
    EXPECT_EQ(activity->uniqueActivityId().rfind("Report-", 0), 0u);
    ASSERT_TRUE(delegate->awaitEnd());
    ASSERT_EQ(activity->status(), RunStatus::completed);

    const auto lookup = activity->generatedReportLookup();
    std::set<std::string> extensions;
    for (const auto& entry : fs::directory_iterator(dir / "out")) extensions.insert(entry.path().extension().string());
    // The three reports go to the chosen folder; the MHL and the checksum
    // list describe the dropped folder and sit in it, beside what they list.
    for (std::uint64_t type : {1u, 2u, 4u, 16u, 32u}) {
        ASSERT_EQ(lookup.count(type), 1u) << "type " << type;
        const fs::path written = lookup.at(type);
        EXPECT_TRUE(fs::is_regular_file(written)) << written;
        EXPECT_EQ(written.parent_path(), type >= 16 ? dir / "Card" : dir / "out") << written;
        EXPECT_GT(fs::file_size(written), 0u) << written;
    }
    EXPECT_TRUE(extensions.count(".pdf") && extensions.count(".txt") && extensions.count(".csv"));
    EXPECT_EQ(lookup.at(32).extension(), ".mhl");
    // The PDF opens as one, and the MHL is well-formed XML.
    EXPECT_EQ(toolOutput({"head", "-c", "5", lookup.at(1).string()}), "%PDF-");
    const auto lint = testsupport::runTool({"xmllint", "--noout", lookup.at(32).string()});
    EXPECT_EQ(lint.exitStatus, 0) << lint.describe();
    const std::string list = toolOutput({"cat", lookup.at(16).string()});
    EXPECT_NE(list.find("A001.mov"), std::string::npos) << list;
}

TEST_F(ReportsTabTest, FolderChecksAndFailures) {
    auto& defaults = outside::foundation::UserDefaults::standard();
    defaults.setObject(outside::foundation::DefaultsValue((dir / "out").string()), rpt::kRPTCommonLogFolderKey);
    GenerateReportsViewController tab;
    auto delegate = std::make_shared<TabDelegate>();
    tab.queueController()->setQueueControllerDelegate(delegate);
    std::vector<AlertSpec> alerts;
    tab.presentAlert = [&](const AlertSpec& shown) { alerts.push_back(shown); };
    tab.chooseOutputDirectory = [] { return std::optional<fs::path>(); };

    ASSERT_TRUE(dropOn(&tab, urlsMime({dir / "loose.mov"})));
    ASSERT_TRUE(waitFor([&] { return !tab.showsDropImage(); }));

    // Only the MHL for a file: nothing built.
    defaults.setBool(true, SumwisePreferences::kReportOutputMHL);
    defaults.setBool(false, rpt::kRPTGeneratePDFKey);
    EXPECT_EQ(delegate->begin(*tab.queueController()), nullptr);
    ASSERT_EQ(alerts.size(), 1u);
    EXPECT_EQ(alerts[0].message, "Cannot produce requested reports");
    EXPECT_EQ(alerts[0].button, "Ok");

    // MHL and PDF: the warning names the file, then the run is built.
    defaults.setBool(true, rpt::kRPTGeneratePDFKey);
    auto built = std::dynamic_pointer_cast<ReportGenerationActivity>(delegate->begin(*tab.queueController()));
    ASSERT_TRUE(built);
    ASSERT_EQ(alerts.size(), 2u);
    EXPECT_EQ(alerts[1].message, "Report Output Warning");
    EXPECT_TRUE(alerts[1].informative.endsWith("\n\nloose.mov\n"));
    EXPECT_EQ(built->reportTypesRequested, (std::vector<RPTReportType>{RPTReportType::MHL, RPTReportType::PDF}));
    ASSERT_TRUE(delegate->awaitEnd());

    // No kind switched on: nothing built rather than a run that writes nothing.
    ASSERT_TRUE(dropOn(&tab, urlsMime({dir / "Card"})));
    ASSERT_TRUE(waitFor([&] { return !tab.showsDropImage(); }));
    defaults.setBool(false, SumwisePreferences::kReportOutputMHL);
    defaults.setBool(false, rpt::kRPTGeneratePDFKey);
    EXPECT_EQ(delegate->begin(*tab.queueController()), nullptr);
    ASSERT_EQ(alerts.size(), 3u);

    // The output folder gone and the panel cancelled: the failure alert.
    defaults.setBool(true, rpt::kRPTGeneratePDFKey);
    fs::remove_all(dir / "out");
    EXPECT_EQ(delegate->begin(*tab.queueController()), nullptr);
    ASSERT_EQ(alerts.size(), 4u);
    EXPECT_EQ(alerts[3].message, "Report Generation Failure");
    EXPECT_FALSE(tab.showsDropImage()) << "a failed begin keeps the items";

    tab.queueController()->clearLoadedTaskQueue();
    ASSERT_TRUE(waitFor([&] { return tab.showsDropImage(); }));
}

}  // namespace
}  // namespace sumwise::ui
