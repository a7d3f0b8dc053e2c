#include <gtest/gtest.h>
#include <stdlib.h>

#include <fstream>
#include <optional>

#include "settings/SumwisePreferences.hpp"
#include "tabs/reports/GenerateReportsViewModel.hpp"
#include "outside/Paperlyn/RPTSettingsKeys.hpp"
#include "testsupport/TemporaryFolder.hpp"

namespace sumwise::tabs {
namespace {

namespace fs = std::filesystem;
namespace fnd = outside::foundation;
namespace rpt = outside::Paperlyn;

class ReportsTabViewModel : public ::testing::Test {
protected:
    void SetUp() override {
        temp_.emplace("reports-tab");
        dir = temp_->path();
        defaults = std::make_unique<fnd::UserDefaults>(dir / "defaults.json", "test");
        defaults->registerDefaults(SumwisePreferences::defaultPreferences());
    }
    void TearDown() override {
        defaults.reset();
        temp_.reset();
    }
    std::optional<testsupport::TemporaryFolder> temp_;
    fs::path dir;
    std::unique_ptr<fnd::UserDefaults> defaults;
};

TEST_F(ReportsTabViewModel, TypesInFixedOrderAndName) {
    EXPECT_EQ(requestedReportTypes(*defaults), (std::vector<RPTReportType>{RPTReportType::PDF})) << "registered defaults";
    defaults->setBool(true, rpt::kRPTGenerateCSVKey);
    defaults->setBool(true, SumwisePreferences::kReportOutputChecksum);
    defaults->setBool(true, rpt::kRPTGenerateTXTKey);
    defaults->setBool(true, SumwisePreferences::kReportOutputMHL);
    EXPECT_EQ(requestedReportTypes(*defaults),
              (std::vector<RPTReportType>{RPTReportType::MHL, RPTReportType::checksumList, RPTReportType::PDF,
                                          RPTReportType::TXT, RPTReportType::CSV}));
    EXPECT_EQ(reportName(*defaults), "Sumwise Report");
    defaults->setInteger(3, rpt::kRPTCustomOffloadReportFileNameKey);
    EXPECT_EQ(reportName(*defaults), "Sumwise-Report") << "a name that is not text";

    defaults->setObject(fnd::DefaultsValue((dir / "missing").string()), rpt::kRPTCommonLogFolderKey);
    EXPECT_FALSE(storedOutputFolder(*defaults));
    std::ofstream(dir / "plain") << "x";
    defaults->setObject(fnd::DefaultsValue((dir / "plain").string()), rpt::kRPTCommonLogFolderKey);
    EXPECT_FALSE(storedOutputFolder(*defaults)) << "a file is no folder";
    defaults->setObject(fnd::DefaultsValue(dir.string()), rpt::kRPTCommonLogFolderKey);
    EXPECT_EQ(storedOutputFolder(*defaults), dir);
}

TEST_F(ReportsTabViewModel, FolderOnlyKindsNeedFolders) {
    fs::create_directories(dir / "Card");
    std::ofstream(dir / "a.mov") << "x";
    std::ofstream(dir / "b.mov") << "x";
    using O = FolderCheck::Outcome;
    const auto MHL = RPTReportType::MHL, PDF = RPTReportType::PDF, SUM = RPTReportType::checksumList;
    const struct {
        std::vector<RPTReportType> types;
        std::vector<fs::path> items;
        O outcome;
        std::size_t files;
    } cases[] = {
        {{MHL}, {dir / "a.mov", dir / "b.mov"}, O::noFolders, 2},
        {{MHL, PDF}, {dir / "a.mov", dir / "b.mov"}, O::someFiles, 2},
        {{SUM}, {dir / "Card", dir / "a.mov"}, O::someFiles, 1},
        {{MHL}, {dir / "Card"}, O::proceed, 0},
        {{PDF}, {dir / "a.mov"}, O::proceed, 0},
        {{MHL}, {dir / "gone"}, O::noFolders, 0},
    };
    for (std::size_t i = 0; i < std::size(cases); ++i) {
        const auto check = checkFolderOnlyReports(cases[i].types, cases[i].items);
        EXPECT_EQ(check.outcome, cases[i].outcome) << i;
        EXPECT_EQ(check.files.size(), cases[i].files) << i;
    }
    EXPECT_EQ(folderOnlyWarningText({dir / "a.mov", dir / "b.mov"}),
              "Checksum and MHL reports are produced exclusively for folders.  Checksum and MHL reports will not be "
              "produced for the following files:\n\na.mov\nb.mov\n");
}

}  // namespace
}  // namespace sumwise::tabs
