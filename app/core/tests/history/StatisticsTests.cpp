// The usage record of a finished activity, and its hand-off to Tallyline.

#include <gtest/gtest.h>

#include "HistoryTestSupport.hpp"
#include "history/ActivityStatistics.hpp"
#include "outside/QuillonApp/QuillonApplication.hpp"
#include "tallyline/JobStatsManager.hpp"

namespace sumwise::testing {
namespace {

const StatisticsEnvironment kEnvironment{"Sumwise", "0.1.0 (1)", "Debian 12", true, std::nullopt};

TEST(UsageRecord, FieldsFromTheActivity) {
    struct Case {
        ActivityType type;
        RunStatus status;
        std::int64_t taskType;
        std::int64_t statusNumber;
    };
    for (const Case& c : {Case{ActivityType::compare, RunStatus::completed, 1, 5},
                          Case{ActivityType::report, RunStatus::errored, 2, 6},
                          Case{ActivityType::search, RunStatus::canceled, 3, 4},
                          Case{ActivityType::checksum, RunStatus::completed, 4, 5},
                          Case{ActivityType::verify, RunStatus::indeterminate, 5, 0}}) {
        auto activity = makeFake(c.type, "x", c.status, fnd::Date::fromReferenceSeconds(100.0),
                                 fnd::Date::fromReferenceSeconds(101.2345));
        auto fields = makeSumwiseStatFields(*activity, kEnvironment, std::nullopt);
        EXPECT_EQ(fields.taskType, c.taskType);
        EXPECT_EQ(fields.status, c.statusNumber);
        EXPECT_EQ(fields.durationTotalMS, std::optional<std::int64_t>(1234));
        EXPECT_EQ(fields.durationReportingMS, fields.durationTotalMS);
        EXPECT_EQ(fields.dateStarted, std::optional<std::string>("2001-01-01T00:01:40.000Z"));
        ASSERT_TRUE(fields.dateFinished);
        EXPECT_TRUE(fields.dateFinished->starts_with("2001-01-01T00:01:41.2")) << *fields.dateFinished;
        EXPECT_FALSE(fields.bytesAtSource);
        EXPECT_FALSE(fields.checksumType);
        EXPECT_FALSE(fields.numberOfMediaItemsDetected);
        EXPECT_FALSE(fields.fid);
        EXPECT_TRUE(fields.wasZenthIntegrationOn);
        EXPECT_TRUE(fields.searchParameter.empty());
        EXPECT_TRUE(fields.settings.empty());
    }

    // Only an end date: no start and no durations.
    auto onlyEnd = makeFake(ActivityType::verify, "x", RunStatus::completed, std::nullopt,
                            fnd::Date::fromReferenceSeconds(0.0));
    auto fields = makeSumwiseStatFields(*onlyEnd, kEnvironment, std::nullopt);
    EXPECT_FALSE(fields.dateStarted);
    EXPECT_EQ(fields.dateFinished, std::optional<std::string>("2001-01-01T00:00:00.000Z"));
    EXPECT_FALSE(fields.durationTotalMS);
    EXPECT_FALSE(fields.durationReportingMS);
}

TEST(UsageRecord, ReportRunsAddTheInspectorsCounts) {
    auto run = makeFake(ActivityType::report, "x", RunStatus::completed);
    struct Case {
        std::int64_t checksumTypes;
        std::optional<std::string> name;
    };
    for (const Case& c : {Case{2, "xxHash64"}, Case{16, "SHA-2 256"}, Case{3, std::nullopt}, Case{0, std::nullopt}}) {
        ReportRunInspection inspection;
        inspection.bytesAtSource = 5000;
        inspection.thumbnailsGenerated = 7;
        inspection.checksumTypes = c.checksumTypes;
        ReportRunDescription report{};
        report.sourceInspector.emplace(std::move(inspection));
        auto fields = makeSumwiseStatFields(*run, kEnvironment, report);
        EXPECT_EQ(fields.checksumType, c.name) << c.checksumTypes;
        EXPECT_EQ(fields.bytesAtSource, std::optional<std::int64_t>(5000));
        EXPECT_EQ(fields.numberOfMediaItemsDetected, std::optional<std::int64_t>(7));
    }
    ReportRunDescription withoutInspector;
    EXPECT_FALSE(makeSumwiseStatFields(*run, kEnvironment, withoutInspector).bytesAtSource);
}

class UsageRecordHandOff : public HistoryTest {
protected:
    void TearDown() override {
        outside::QuillonApp::QuillonApplication::setShared(nullptr);
        setSignedInUserIdentifierProvider(nullptr);
    }
};

TEST_F(UsageRecordHandOff, OneRecordFilePerCachedActivity) {
    outside::QuillonApp::QuillonApplication::setShared(std::make_shared<outside::QuillonApp::SumwiseApplication>());
    setSignedInUserIdentifierProvider([] { return std::optional<std::string>("user-42"); });
    CachedActivitiesManager::Options options;
    options.userDefaults = defaults_.get();
    options.notificationCenter = &center_;
    options.desktopNotifier = notifier_;
    options.soundPlayer = player_;
    options.coders = &coders_;
    CachedActivitiesManager manager(std::move(options));  // the real Tallyline hand-off

    manager.cacheCompletedActivity(makeFake(ActivityType::compare, "compare", RunStatus::completed));
    manager.cacheCompletedActivity(makeFake(ActivityType::verify, "verify", RunStatus::canceled));
    manager.waitUntilIdle();
    harvestStatsQueue().sync([] {});
    tallyline::JobStatsManager::statsQueue().sync([] {});

    auto files = tallyline::JobStatsManager::existingStatsFiles();
    ASSERT_TRUE(files);
    ASSERT_EQ(files->size(), 2u);
    std::vector<std::int64_t> taskTypes;
    for (const auto& file : *files) {
        EXPECT_EQ(file.extension(), ".stat");
        auto json = fnd::Json::parse(readFile(file));
        EXPECT_EQ(json["application_name"], "Sumwise");
        EXPECT_EQ(json["fid"], "user-42");
        EXPECT_EQ(json["duration_total_ms"], 10000);
        EXPECT_FALSE(json.contains("bytes_at_source"));
        taskTypes.push_back(json["task_type"].get<std::int64_t>());
    }
    std::sort(taskTypes.begin(), taskTypes.end());
    EXPECT_EQ(taskTypes, (std::vector<std::int64_t>{1, 5}));

    // Without Sumwise as the registered application nothing is handed off.
    outside::QuillonApp::QuillonApplication::setShared(nullptr);
    harvestActivityStatistics(makeFake(ActivityType::compare, "compare", RunStatus::completed));
    harvestStatsQueue().sync([] {});
    outside::QuillonApp::QuillonApplication::setShared(std::make_shared<outside::QuillonApp::SumwiseApplication>());
    tallyline::JobStatsManager::statsQueue().sync([] {});
    EXPECT_EQ(tallyline::JobStatsManager::existingStatsFiles()->size(), 2u);
}

}  // namespace
}  // namespace sumwise::testing
