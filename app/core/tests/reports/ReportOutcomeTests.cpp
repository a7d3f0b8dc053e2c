// What a report run and the activities' reports say they did, over awkward
// names and a full disk: each run's outcome, each output read back by an
// independent reader (xmllint against the MHL 1.1 schema, md5sum -c, xxhsum -c,
// pdftotext), and never a partial file at a report's name.

#include <signal.h>
#include <sys/resource.h>

#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <condition_variable>
#include <cstdlib>
#include <mutex>

#include "../verify/VerifyTestSupport.hpp"
#include "ReportTestSupport.hpp"
#include "compare/FileSystemComparisonActivityReportWriter.hpp"
#include "outside/Paperlyn/RPTReportType.hpp"
#include "outside/foundation/UserDefaults.hpp"
#include "reports/ReportGenerationActivity.hpp"
#include "settings/SumwisePreferences.hpp"

namespace sumwise {
namespace {

namespace fs = std::filesystem;
namespace fnd = outside::foundation;

class FinishDelegate : public SumwiseActivityDelegate {
public:
    void activityStatusDidChange(const std::shared_ptr<SumwiseActivity>&) override {}
    void activityProgressDidChange(const std::shared_ptr<SumwiseActivity>&) override {}
    void activityDidFinish(const std::shared_ptr<SumwiseActivity>& activity) override {
        std::lock_guard lock(mutex);
        ++finishes;
        statusAtFinish = activity->status();
        finished.notify_all();
    }
    bool waitForFinish() {
        std::unique_lock lock(mutex);
        return finished.wait_for(lock, std::chrono::minutes(2), [&] { return finishes > 0; });
    }
    std::mutex mutex;
    std::condition_variable finished;
    int finishes = 0;
    RunStatus statusAtFinish = RunStatus::indeterminate;
};

// Files larger than the limit cannot be written while it stands, as on a full
// disk; the signal a write past it raises is ignored, so the write fails with
// EFBIG. The tools the test runs afterwards run without it.
class FileSizeLimit {
public:
    explicit FileSizeLimit(rlim_t bytes) {
        ::getrlimit(RLIMIT_FSIZE, &saved_);
        previous_ = ::signal(SIGXFSZ, SIG_IGN);
        rlimit limit = saved_;
        limit.rlim_cur = bytes;
        ::setrlimit(RLIMIT_FSIZE, &limit);
    }
    ~FileSizeLimit() {
        ::setrlimit(RLIMIT_FSIZE, &saved_);
        ::signal(SIGXFSZ, previous_);
    }

private:
    rlimit saved_{};
    sighandler_t previous_ = SIG_DFL;
};

// Every file below folder, and every file whose name marks a partial write.
std::vector<fs::path> allFiles(const fs::path& folder) {
    std::vector<fs::path> found;
    for (const auto& e : fs::recursive_directory_iterator(folder))
        if (e.is_regular_file()) found.push_back(e.path());
    return found;
}

bool anyPartial(const fs::path& folder) {
    const auto files = allFiles(folder);
    return std::any_of(files.begin(), files.end(),
                       [](const fs::path& p) { return p.filename().string().rfind(".partial-", 0) == 0; });
}

std::vector<fs::path> withExtension(const fs::path& folder, const std::string& extension) {
    std::vector<fs::path> found;
    for (const auto& e : fs::directory_iterator(folder))
        if (e.path().extension() == extension) found.push_back(e.path());
    return found;
}

class ReportOutcomeFixture : public ::testing::Test {
protected:
    void SetUp() override {
        card = temp / "A001";
        for (const auto& name : names) testing::writeFile(card / "Clip" / name, "clip named " + name);
        out = temp / "out";
        work = temp / "work";
        fs::create_directories(out);
        fs::create_directories(work);
        defaults = std::make_unique<fnd::UserDefaults>(temp / "settings.json", "com.quillonworks.Sumwise.tests");
        defaults->setBool(true, SumwisePreferences::kReportIncludeChecksumInReport);
    }

    ReportGenerationActivityPtr run(std::vector<RPTReportType> types, std::int64_t algorithm,
                                    std::optional<rlim_t> limit = std::nullopt) {
        defaults->setObject(fnd::DefaultsValue(algorithm), SumwisePreferences::kReportChecksumAlgorithm);
        auto activity = ReportGenerationActivity::create("Report-1", "Shoot Day", {card}, out, work);
        activity->reportTypesRequested = std::move(types);
        activity->setUserDefaults(defaults.get());
        auto delegate = std::make_shared<FinishDelegate>();
        activity->setTaskDelegate(delegate);
        {
            std::optional<FileSizeLimit> full;
            if (limit) full.emplace(*limit);
            activity->begin();
            EXPECT_TRUE(delegate->waitForFinish());
        }
        EXPECT_EQ(delegate->finishes, 1);
        EXPECT_EQ(delegate->statusAtFinish, activity->status());
        return activity;
    }

    void clearOutputs() {
        for (const auto& e : fs::directory_iterator(out)) fs::remove_all(e.path());
        for (const auto& e : fs::directory_iterator(card))
            if (e.is_regular_file()) fs::remove(e.path());
    }

    // Names as cards carry them: no UTF-8, a line feed, a CR, a backslash, and
    // a right-to-left override that makes "vom.exe" read "exe.mov".
    const std::vector<std::string> names = {"plain.mov", "bad\xFF\xFE.mov", "line\nfeed.mov", "carriage\rreturn.mov",
                                            "back\\slash.mov", "rtl\u202Evom.exe"};
    testing::TempFolder temp;
    fs::path card, out, work;
    std::unique_ptr<fnd::UserDefaults> defaults;
};

TEST_F(ReportOutcomeFixture, AwkwardNamesGoIntoEveryListOrTheRunSaysWhy) {
    struct Case {
        const char* what;
        std::vector<RPTReportType> types;
        std::int64_t algorithm;  // 1 MD5, 2 xxHash64
        RunStatus outcome;
        // Names the run must say it left out, by their visible form.
        std::vector<std::string> leftOut;
    } cases[] = {
        {"MHL: a name that is no UTF-8 cannot be XML text",
         {RPTReportType::MHL, RPTReportType::PDF, RPTReportType::TXT, RPTReportType::CSV}, 1, RunStatus::errored,
         {"bad\\xFF\\xFE.mov"}},
        {"MD5 list: every name, the awkward ones escaped",
         {RPTReportType::checksumList, RPTReportType::PDF, RPTReportType::TXT, RPTReportType::CSV}, 1,
         RunStatus::completed, {}},
        {"xxHash64 list: every name, line breaks escaped",
         {RPTReportType::checksumList, RPTReportType::TXT}, 2, RunStatus::completed, {}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        clearOutputs();
        auto activity = run(c.types, c.algorithm);
        EXPECT_EQ(activity->status(), c.outcome) << activity->failureDescription().value_or("");
        const auto problems = activity->problems();
        ASSERT_EQ(problems.size(), c.leftOut.size()) << activity->failureDescription().value_or("");
        for (std::size_t i = 0; i < c.leftOut.size(); ++i) {
            EXPECT_NE(problems[i].find(c.leftOut[i]), std::string::npos) << problems[i];
            EXPECT_NE(problems[i].find("left out"), std::string::npos) << problems[i];
        }
        // The run's saved form keeps what it could not do.
        activity->setEndDate(Date::now());
        auto saved = ReportGenerationActivity::fromJson(activity->toJson());
        ASSERT_TRUE(saved.ok());
        EXPECT_EQ(saved.value()->problems(), problems);
        EXPECT_EQ(saved.value()->failureDescription(), activity->failureDescription());

        const auto lookup = activity->generatedReportLookup();
        if (std::count(c.types.begin(), c.types.end(), RPTReportType::MHL)) {
            ASSERT_EQ(lookup.count(32), 1u);
            const auto lint = testsupport::runTool({"xmllint", "--noout", "--schema", testing::mhlSchema().string(),
                                                    lookup.at(32).string()});
            EXPECT_EQ(lint.exitStatus, 0) << lint.describe();
            const std::string mhl = testing::readFile(lookup.at(32));
            for (const char* listed : {"line\nfeed.mov", "carriage&#13;return.mov", "back\\slash.mov", "rtl\u202Evom.exe"})
                EXPECT_NE(mhl.find(listed), std::string::npos) << listed;
        }
        if (std::count(c.types.begin(), c.types.end(), RPTReportType::checksumList)) {
            ASSERT_EQ(lookup.count(16), 1u);
            testsupport::ToolOptions inCard;
            inCard.workingDirectory = card;
            const auto check = testsupport::runTool({c.algorithm == 1 ? "md5sum" : "xxhsum", "-c",
                                                     lookup.at(16).filename().string()},
                                                    inCard);
            EXPECT_EQ(check.exitStatus, 0) << check.describe();
            const std::string said = check.standardOutput;
            // Every name but one with a line break is checked by either tool;
            // md5sum (and xxhsum from 0.8.2) reads the escaped ones too.
            for (const char* checked : {"plain.mov: OK", "back\\slash.mov: OK", "rtl\u202Evom.exe: OK", "bad\xFF\xFE.mov: OK"})
                EXPECT_NE(said.find(checked), std::string::npos) << checked << "\n" << said;
            if (c.algorithm == 1) {
                EXPECT_NE(said.find("line\\nfeed.mov: OK"), std::string::npos) << said;
                EXPECT_NE(said.find("carriage\rreturn.mov: OK"), std::string::npos) << said;
            }
            // Our own verification of the list checks every listed name.
            auto delegate = std::make_shared<testing::RecordingVerifyDelegate>();
            auto verification = FileVerificationActivity::create("VerifyTask-1", lookup.at(16));
            verification->setTaskDelegate(delegate);
            verification->begin();
            ASSERT_TRUE(delegate->waitForFinish());
            EXPECT_EQ(verification->verifiedFileCount(), static_cast<std::int64_t>(names.size()));
            EXPECT_EQ(verification->status(), RunStatus::completed);
        }
        // Reports show the controls and the override visibly: no name forges a
        // line or turns its ending around.
        const std::vector<std::string> shown = {"bad\\xFF\\xFE.mov", "line\\x0Afeed.mov", "carriage\\x0Dreturn.mov",
                                                "back\\slash.mov", "rtl\\u202Evom.exe"};
        for (const auto& [kind, url] : lookup) {
            if (kind == 16 || kind == 32) continue;
            const std::string text =
                kind == 1 ? testsupport::runTool({"pdftotext", url.string(), "-"}).standardOutput : testing::readFile(url);
            SCOPED_TRACE(url.filename().string());
            for (const auto& name : shown) EXPECT_NE(text.find(name), std::string::npos) << name << "\n" << text;
            EXPECT_EQ(text.find("\u202E"), std::string::npos);
            EXPECT_EQ(text.find('\r'), std::string::npos);
            EXPECT_EQ(text.find("\nfeed.mov"), std::string::npos);
        }
        EXPECT_FALSE(anyPartial(temp.path()));
    }
}

// Many files left out: the first ones are named, every one is counted, and
// the run's text says how many more there were.
TEST_F(ReportOutcomeFixture, ManyLeftOutFilesAreCountedAndTheFirstNamed) {
    // MHL 1.1 cannot list an empty file.
    for (int i = 0; i < 150; ++i) testing::writeFile(card / "Empty" / ("e" + std::to_string(i) + ".txt"), "");
    auto activity = run({RPTReportType::MHL}, 1);
    EXPECT_EQ(activity->status(), RunStatus::errored);
    EXPECT_EQ(activity->problemCount(), 151u);  // and the name that is no UTF-8
    EXPECT_EQ(activity->problems().size(), ReportGenerationActivity::kMaximumNamedProblems);
    const std::string text = activity->failureDescription().value_or("");
    EXPECT_EQ(text.rfind("151 problems: ", 0), 0u) << text.substr(0, 200);
    EXPECT_NE(text.find("; and 51 more"), std::string::npos);
    EXPECT_NE(text.find("MHL 1.1 cannot list empty files"), std::string::npos);
    activity->setEndDate(Date::now());
    auto saved = ReportGenerationActivity::fromJson(activity->toJson());
    ASSERT_TRUE(saved.ok());
    EXPECT_EQ(saved.value()->problemCount(), 151u);
    EXPECT_EQ(saved.value()->failureDescription(), activity->failureDescription());
}

// A full disk: no output can be written. The run ends errored and names each
// output and why; nothing, partial or not, is at any report's name, and a
// report already at a name stays as it was.
TEST_F(ReportOutcomeFixture, AReportRunOnAFullDiskEndsErroredAndLeavesNothingPartial) {
    testing::writeFile(out / "Shoot Day.txt", "an earlier report");
    auto activity = run({RPTReportType::MHL, RPTReportType::checksumList, RPTReportType::PDF, RPTReportType::TXT,
                         RPTReportType::CSV},
                        1, 16);
    EXPECT_EQ(activity->status(), RunStatus::errored);
    const auto problems = activity->problems();
    const std::string all = activity->failureDescription().value_or("");
    for (const char* output : {"The MHL file of", "The checksum list of", "Shoot Day.pdf", "Shoot Day.txt", "Shoot Day.csv"})
        EXPECT_NE(all.find(output), std::string::npos) << output << "\n" << all;
    for (const auto& problem : problems) {
        if (problem.find("could not be written") != std::string::npos) {
            EXPECT_NE(problem.find("File too large"), std::string::npos) << problem;
        }
    }
    EXPECT_TRUE(activity->generatedReportLookup().empty());
    EXPECT_TRUE(withExtension(card, ".mhl").empty());
    EXPECT_TRUE(withExtension(card, ".md5").empty());
    EXPECT_EQ(allFiles(out), std::vector<fs::path>{out / "Shoot Day.txt"});
    EXPECT_EQ(testing::readFile(out / "Shoot Day.txt"), "an earlier report");
    EXPECT_FALSE(anyPartial(temp.path()));
}

// The activities' own CSV reports on a full disk: nothing at the name, and the
// write says it failed; with room the report is whole.
TEST_F(ReportOutcomeFixture, ActivityReportsOnAFullDiskLeaveNothingAtTheirName) {
    const std::string md5 = testing::toolDigest("md5sum", card / "Clip" / "plain.mov");
    testing::writeFile(card / "plain.md5", md5 + "  Clip/plain.mov\n");
    auto delegate = std::make_shared<testing::RecordingVerifyDelegate>();
    auto verification = FileVerificationActivity::create("VerifyTask-1", card / "plain.md5");
    verification->setTaskDelegate(delegate);
    verification->begin();
    ASSERT_TRUE(delegate->waitForFinish());
    struct Case {
        const char* what;
        std::function<std::optional<fs::path>(const fs::path&)> write;
    } cases[] = {
        {"verification report", [&](const fs::path& to) { return verification->writeReport(to); }},
        {"comparison report",
         [&](const fs::path& to) { return FileSystemComparisonActivityReportWriter::write({}, to, "names and sizes"); }},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        clearOutputs();
        std::optional<fs::path> written;
        {
            FileSizeLimit full(16);
            written = c.write(out / "Report");
        }
        EXPECT_FALSE(written);
        EXPECT_TRUE(allFiles(out).empty());
        written = c.write(out / "Report");
        ASSERT_TRUE(written);
        EXPECT_EQ(*written, out / "Report.csv");
        EXPECT_GT(fs::file_size(*written), 16u);
    }
}

}  // namespace
}  // namespace sumwise
