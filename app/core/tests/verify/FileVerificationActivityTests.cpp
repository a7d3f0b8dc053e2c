// The verification activity: the entries' problems and the CSV report over a
// fixture card, the stop policy, cancel, bad lists, the saved form and the
// result trees.

#include <gtest/gtest.h>

#include <algorithm>
#include <fstream>
#include <map>
#include <optional>

#include "VerifyTestSupport.hpp"
#include "outside/Paperlyn/RPTVerificationFileError.hpp"
#include "outside/foundation/JsonCoding.hpp"
#include "outside/foundation/KeyedArchive.hpp"
#include "outside/Paperlyn/RPTListReaders.hpp"
#include "progress/ActivityInspector.hpp"
#include "progress/ProgressViewModel.hpp"
#include "verify/FileVerificationActivity.hpp"

// OpenSSL keeps per-thread state that it frees when the thread ends; a queue
// thread still ending while the process exits shows it as a leak that is not
// ours. fontconfig (loaded for PDFs) keeps its configuration for good.
extern "C" const char* __lsan_default_suppressions() {
    return "leak:libcrypto.so\nleak:libfontconfig.so\n";
}

namespace sumwise {
namespace {

namespace fs = std::filesystem;
namespace fnd = outside::foundation;
namespace rpt = outside::Paperlyn;
using testing::RecordingVerifyDelegate;
using testing::TempFolder;
using testing::readFile;
using testing::toolDigest;
using testing::writeFile;

struct Listed {
    std::string path;
    std::string md5;
    std::uint64_t size = 0;
};

std::string mhl11(const std::vector<Listed>& files) {
    std::string text =
        "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n<hashlist version=\"1.1\">\n"
        "<creatorinfo><name>Fixture</name><tool>hand</tool></creatorinfo>\n";
    for (const auto& f : files) {
        text += "<hash><file>" + f.path + "</file><size>" + std::to_string(f.size) + "</size><md5>" + f.md5 +
                "</md5><hashdate>2024-01-01T00:00:00Z</hashdate></hash>\n";
    }
    return text + "</hashlist>\n";
}

// Runs to the end (or the stop) and answers the activity.
FileVerificationActivityPtr runVerification(const fs::path& list, RecordingVerifyDelegate& delegate,
                                            const std::shared_ptr<RecordingVerifyDelegate>& owner, bool bail,
                                            bool inform) {
    auto activity = FileVerificationActivity::create("VerifyTask-1", list);
    activity->setBailOnFirstError(bail);
    activity->setInformDelegateOfError(inform);
    activity->setTaskDelegate(owner);
    activity->begin();
    EXPECT_TRUE(delegate.waitForFinish());
    return activity;
}

// The card of the tests: a good file, a changed byte, a changed size, a missing
// file, a failed file beside the list, two names that differ only in case, an
// entry leading out of the card and an absolute entry.
class CardFixture : public ::testing::Test {
protected:
    void SetUp() override {
        card = temp / "card";
        writeFile(card / "Clip" / "A001.mov", "good clip");
        writeFile(card / "Clip" / "A002.mov", "byte clip");
        writeFile(card / "Clip" / "A003.mov", "size clip");
        writeFile(card / "Clip" / "Case.mov", "upper");
        writeFile(card / "Clip" / "case.mov", "lower");
        writeFile(card / "beside.txt", "beside");
        writeFile(temp / "outside", "outside the card");
        writeFile(card / "Clip" / "A004.mov", "missing clip");
        for (const char* name : {"Clip/A001.mov", "Clip/A002.mov", "Clip/A003.mov", "Clip/A004.mov",
                                 "Clip/Case.mov", "Clip/case.mov", "beside.txt"}) {
            md5[name] = toolDigest("md5sum", card / name);
            size[name] = fs::file_size(card / name);
        }
        const std::string outsideMd5 = toolDigest("md5sum", temp / "outside");
        // Now change the card after the list was "made".
        writeFile(card / "Clip" / "A002.mov", "bytE clip");
        writeFile(card / "Clip" / "A003.mov", "size clip, longer");
        fs::remove(card / "Clip" / "A004.mov");
        writeFile(card / "beside.txt", "besidE");

        std::vector<Listed> files;
        for (const char* name : {"Clip/A001.mov", "Clip/A002.mov", "Clip/A003.mov", "Clip/A004.mov",
                                 "Clip/Case.mov", "Clip/case.mov", "beside.txt"}) {
            files.push_back({name, md5[name], size[name]});
        }
        files.push_back({"../outside", outsideMd5, fs::file_size(temp / "outside")});
        files.push_back({"/etc/hostname", md5["beside.txt"], 6});
        list = card / "card.mhl";
        writeFile(list, mhl11(files));
    }

    TempFolder temp;
    fs::path card;
    fs::path list;
    std::map<std::string, std::string> md5;
    std::map<std::string, std::uint64_t> size;
};

TEST_F(CardFixture, EntriesCarryTheirProblemsAndTheReportListsEveryFile) {
    auto delegate = std::make_shared<RecordingVerifyDelegate>();
    auto activity = runVerification(list, *delegate, delegate, false, false);

    std::map<std::string, rpt::RPTVerificationFileError> problems;
    for (const auto& e : delegate->failed) problems[e->pathFromRoot.value_or("")] = e->problemsWithMHLFileEntry;
    for (const auto& e : delegate->verified) problems[e->pathFromRoot.value_or("")] = e->problemsWithMHLFileEntry;
    const std::map<std::string, rpt::RPTVerificationFileError> expected{
        {"Clip/A001.mov", 0},
        {"Clip/A002.mov", rpt::kRPTVerificationFileErrorChecksumMismatch},
        {"Clip/A003.mov", rpt::kRPTVerificationFileErrorSizeMismatch},
        {"Clip/A004.mov", rpt::kRPTVerificationFileErrorFileMissing},
        {"Clip/Case.mov", 0},
        {"Clip/case.mov", 0},
        {"beside.txt", rpt::kRPTVerificationFileErrorChecksumMismatch},
        {"../outside", rpt::kRPTVerificationFileErrorPathOutsideRoot},
        {"/etc/hostname", rpt::kRPTVerificationFileErrorPathOutsideRoot},
    };
    EXPECT_EQ(problems, expected);
    EXPECT_EQ(delegate->questions, 0);
    EXPECT_EQ(delegate->finishes, 1);
    EXPECT_EQ(activity->status(), RunStatus::errored);
    EXPECT_NE(activity->verificationError(), 0u);

    const std::string c = card.native();
    const std::string header = ",Path,MHL Size,Current Size,Checksum Type,MHL Checksum,Current Checksum,Result\n";
    // The last column names why the row is in its block, as the window does.
    auto row = [](const std::string& path, std::uint64_t cached, std::uint64_t current, const std::string& cachedSum,
                  const std::string& currentSum, const std::string& result = "verified") {
        return "," + path + "," + std::to_string(cached) + "," + std::to_string(current) + ",MD5," + cachedSum + "," +
               currentSum + "," + result + "\n";
    };
    const std::string outsideText = "\"outside the list's folder, not read\"";
    const std::string outsideMd5 = toolDigest("md5sum", temp / "outside");
    const std::string golden =
        "MHL File," + list.native() + "\nTool,Sumwise\n" +
        // "../outside" sorts first, then the absolute entry, then Clip and beside.txt.
        "MHL Root," + c + "/../outside\n" + "Erred Items\n" + header +
        row(c + "/../outside", fs::file_size(temp / "outside"), 0, outsideMd5, "N/A", outsideText) + "\n\n" +
        "MHL Root," + c + "//etc/hostname\n" + row(c + "//etc/hostname", 6, 0, md5["beside.txt"], "N/A", outsideText) + "\n\n" +
        "MHL Root," + c + "/Clip\n" +
        row(c + "/Clip/A002.mov", size["Clip/A002.mov"], size["Clip/A002.mov"], md5["Clip/A002.mov"],
            toolDigest("md5sum", card / "Clip/A002.mov"), "checksum mismatch") +
        row(c + "/Clip/A003.mov", size["Clip/A003.mov"], fs::file_size(card / "Clip/A003.mov"),
            md5["Clip/A003.mov"], "N/A", "size mismatch") +
        row(c + "/Clip/A004.mov", size["Clip/A004.mov"], 0, md5["Clip/A004.mov"], "N/A", "missing") +
        "Verified Items\n" +
        header + row(c + "/Clip/A001.mov", size["Clip/A001.mov"], size["Clip/A001.mov"], md5["Clip/A001.mov"],
                     md5["Clip/A001.mov"]) +
        row(c + "/Clip/Case.mov", 5, 5, md5["Clip/Case.mov"], md5["Clip/Case.mov"]) +
        row(c + "/Clip/case.mov", 5, 5, md5["Clip/case.mov"], md5["Clip/case.mov"]) + "\n\n" +
        "MHL Root," + c + "/beside.txt\n" +
        row(c + "/beside.txt", 6, 6, md5["beside.txt"], toolDigest("md5sum", card / "beside.txt"), "checksum mismatch") +
        "\n\n";

    const auto written = activity->writeReport(temp / "report");
    ASSERT_TRUE(written);
    EXPECT_EQ(*written, temp / "report.csv");
    EXPECT_EQ(readFile(*written), golden);
}

TEST_F(CardFixture, ReportNeverReplacesAnExistingFile) {
    auto delegate = std::make_shared<RecordingVerifyDelegate>();
    auto activity = runVerification(list, *delegate, delegate, false, false);
    writeFile(temp / "report.csv", "keep me");
    writeFile(temp / "report-2.csv", "keep me too");
    const auto written = activity->writeReport(temp / "report");
    ASSERT_TRUE(written);
    EXPECT_EQ(*written, temp / "report-3.csv");
    EXPECT_EQ(readFile(temp / "report.csv"), "keep me");
    EXPECT_EQ(readFile(temp / "report-2.csv"), "keep me too");
    EXPECT_EQ(readFile(*written), activity->reportText());
    // A plain file where the folder should be: no report, no crash.
    EXPECT_FALSE(activity->writeReport(temp / "report.csv" / "inner"));
}

// bail x inform x answer over a list with three failed files among good ones.
TEST_F(CardFixture, StopPolicyTable) {
    struct Case {
        bool bail, inform, answer;
        std::size_t failedCalls;
        int questions;
        bool stopped;
    };
    // Failed entries in list order: A002, A003, A004, beside.txt, ../outside, /etc/hostname.
    const Case cases[] = {
        {true, true, true, 1, 0, true},    {true, true, false, 1, 0, true},   {true, false, false, 1, 0, true},
        {false, true, true, 1, 1, true},   {false, true, false, 6, 1, false}, {false, false, false, 6, 0, false},
        {false, false, true, 6, 0, false},
    };
    std::optional<std::int64_t> listed;
    for (const auto& c : cases) {
        SCOPED_TRACE(::testing::Message() << "bail " << c.bail << " inform " << c.inform << " answer " << c.answer);
        auto delegate = std::make_shared<RecordingVerifyDelegate>();
        delegate->answer = c.answer;
        auto activity = runVerification(list, *delegate, delegate, c.bail, c.inform);
        // Every listed entry is accounted for, however the run ended.
        const std::int64_t total =
            activity->verifiedFileCount() + activity->failedFileCount() + activity->notCheckedFileCount();
        if (!listed) listed = total;
        EXPECT_EQ(total, *listed);
        EXPECT_EQ(activity->failedFileCount(), static_cast<std::int64_t>(c.failedCalls));
        EXPECT_EQ(activity->verifiedFileCount(), static_cast<std::int64_t>(delegate->verified.size()));
        EXPECT_EQ(delegate->failed.size(), c.failedCalls);
        EXPECT_EQ(delegate->questions, c.questions);
        EXPECT_EQ(delegate->finishes, 1);
        EXPECT_EQ(activity->status(), RunStatus::errored);
        if (c.stopped) {
            EXPECT_EQ(activity->progress(), 1.0f);
            // The failed file the run stopped at is filed and reported.
            const std::string report = activity->reportText();
            EXPECT_NE(report.find(card.native() + "/Clip/A002.mov"), std::string::npos);
            // The files after it show as not checked, never as verified or failed.
            const auto notChecked = report.find("Not Checked Items\n");
            ASSERT_NE(notChecked, std::string::npos) << report;
            EXPECT_GT(report.find("A003.mov"), notChecked) << report;
            EXPECT_GT(activity->notCheckedFileCount(), 0);
        } else {
            EXPECT_NE(activity->reportText().find("/beside.txt,"), std::string::npos);
            EXPECT_EQ(activity->notCheckedFileCount(), 0);
            EXPECT_EQ(activity->reportText().find("Not Checked Items"), std::string::npos);
        }
    }
}

TEST(FileVerificationActivityTest, CancelBeforeTheFirstEntryFilesNothing) {
    TempFolder temp;
    writeFile(temp / "a.bin", "a");
    writeFile(temp / "list.md5", toolDigest("md5sum", temp / "a.bin") + "  a.bin\n");
    auto delegate = std::make_shared<RecordingVerifyDelegate>();
    auto activity = FileVerificationActivity::create("VerifyTask-2", temp / "list.md5");
    activity->setTaskDelegate(delegate);
    bool completionCalled = false;
    activity->cancel([&] { completionCalled = true; });
    EXPECT_TRUE(completionCalled);
    activity->begin();
    ASSERT_TRUE(delegate->waitForFinish());
    EXPECT_EQ(activity->status(), RunStatus::canceled);
    EXPECT_EQ(activity->progress(), 1.0f);
    EXPECT_TRUE(delegate->verified.empty());
    EXPECT_TRUE(delegate->failed.empty());
    // The one listed file is accounted for as not checked, and only so.
    EXPECT_EQ(activity->notCheckedFileCount(), 1);
    EXPECT_EQ(activity->verifiedFileCount() + activity->failedFileCount(), 0);
    const std::string report = activity->reportText();
    EXPECT_EQ(report.find("Verified Items"), std::string::npos);
    EXPECT_EQ(report.find("Erred Items"), std::string::npos);
    EXPECT_NE(report.find("Not Checked Items\n"), std::string::npos) << report;
    EXPECT_NE(report.find("/a.bin,0,N/A,MD5,"), std::string::npos) << report;
    EXPECT_EQ(delegate->finishes, 1);
}

// Lists written by the peer tools and by hand from the public layouts verify;
// an empty list and a file no verifier takes complete with no roots.
TEST(FileVerificationActivityTest, GoodListsOfEveryFormatComplete) {
    TempFolder temp;
    writeFile(temp / "Clip" / "one.mov", "first clip");
    writeFile(temp / "Clip" / "two.mov", std::string(100000, 'x'));
    const std::string oneMd5 = toolDigest("md5sum", temp / "Clip/one.mov");
    const std::string twoMd5 = toolDigest("md5sum", temp / "Clip/two.mov");
    const std::string oneXxh = toolDigest("xxhsum -H64", temp / "Clip/one.mov");
    const std::string twoXxh = toolDigest("xxhsum -H64", temp / "Clip/two.mov");
    testsupport::ToolOptions inTemp;
    inTemp.workingDirectory = temp.path();
    for (const auto& [list, tool] : {std::pair<std::string, std::vector<std::string>>{"list.md5", {"md5sum"}},
                                     {"list.xxh64", {"xxhsum", "-H64"}}}) {
        std::vector<std::string> arguments = tool;
        arguments.insert(arguments.end(), {"Clip/one.mov", "Clip/two.mov"});
        const auto listed = testsupport::runTool(arguments, inTemp);
        ASSERT_TRUE(listed.succeeded()) << list << ": " << listed.describe();
        writeFile(temp / list, listed.standardOutput);
    }
    writeFile(temp / "asc.mhl",
              "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n<hashlist version=\"2.0\" xmlns=\"urn:ASC:MHL:v2.0\">\n"
              "<hashes>\n<hash><path size=\"10\">Clip/one.mov</path><xxh64 action=\"original\">" + oneXxh +
                  "</xxh64></hash>\n<hash><path size=\"100000\">Clip/two.mov</path><md5 action=\"original\">" +
                  twoMd5 + "</md5></hash>\n</hashes>\n</hashlist>\n");
    writeFile(temp / "v11.mhl", mhl11({{"Clip/one.mov", oneMd5, 10}, {"Clip/two.mov", twoMd5, 100000}}));
    (void)twoXxh;

    struct Case {
        const char* name;
        std::size_t verified;
    };
    for (const Case& c : {Case{"list.md5", 2}, Case{"list.xxh64", 2}, Case{"asc.mhl", 2}, Case{"v11.mhl", 2}}) {
        SCOPED_TRACE(c.name);
        auto delegate = std::make_shared<RecordingVerifyDelegate>();
        auto activity = runVerification(temp / c.name, *delegate, delegate, true, true);
        EXPECT_EQ(activity->status(), RunStatus::completed);
        EXPECT_EQ(activity->progress(), 1.0f);
        EXPECT_EQ(delegate->verified.size(), c.verified);
        EXPECT_TRUE(delegate->failed.empty());
        if (c.verified == 0) {
            EXPECT_TRUE(activity->cachedStructureRoots().empty());
            EXPECT_EQ(activity->reportText(), "MHL File," + (temp / c.name).native() + "\nTool,Sumwise\n");
        } else {
            ASSERT_EQ(activity->cachedStructureRoots().size(), 1u);
            EXPECT_NE(activity->reportText().find("Verified Items"), std::string::npos);
            EXPECT_EQ(activity->reportText().find("Erred Items"), std::string::npos);
        }
    }
}

// A list that names nothing to check ends errored with one message naming the
// list and why, never "Completed", and reports no file it never read.
TEST(FileVerificationActivityTest, ListsWithNothingToCheckEndErroredWithTheirReason) {
    TempFolder temp;
    writeFile(temp / "a.bin", "a");
    const std::string good = mhl11({{"a.bin", toolDigest("md5sum", temp / "a.bin"), 1}});
    std::string garbage;
    for (int i = 0; i < 2048; ++i) garbage.push_back(static_cast<char>((i * 131 + 7) % 250 + 3));
    struct Case {
        const char* name;
        std::string content;
        std::string says;
    };
    const Case cases[] = {
        {"empty.md5", "", "no entries"},
        {"blank.md5", "\n \n\t\n", "no entries"},
        {"garbage.sha256", garbage, "not a hash list"},
        {"odd.md5", "abc  a.bin\n", "not a hash list"},
        {"truncated.mhl", good.substr(0, good.size() / 2), "truncated at line"},
        {"version.mhl", "<hashlist version=\"7.0\"><hash><file>a.bin</file></hash></hashlist>", "unsupported version"},
        {"malformed.mhl", "<hashlist version=\"1.1\"><hash><file>a.bin</file></hashlist>", "not well-formed"},
        {"encoding.mhl", "<?xml version=\"1.0\" encoding=\"UTF-16\"?>" + good.substr(good.find("<hashlist")), "UTF"},
        {"no-such-list", "", "no list file"},
    };
    const ActivityInspector inspector = ActivityInspector::forSumwiseActivities();
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        if (std::string(c.name) != "no-such-list") writeFile(temp / c.name, c.content);
        auto delegate = std::make_shared<RecordingVerifyDelegate>();
        auto activity = runVerification(temp / c.name, *delegate, delegate, false, false);
        EXPECT_EQ(activity->status(), RunStatus::errored);
        EXPECT_EQ(delegate->finalStatus, RunStatus::errored);
        EXPECT_EQ(delegate->finishes, 1);
        EXPECT_TRUE(delegate->failed.empty());
        EXPECT_TRUE(delegate->verified.empty());
        EXPECT_TRUE(activity->cachedStructureRoots().empty());
        const auto failure = activity->failureDescription();
        ASSERT_TRUE(failure);
        EXPECT_NE(failure->find(std::string("\u201C") + c.name + "\u201D"), std::string::npos) << *failure;
        EXPECT_NE(failure->find(c.says), std::string::npos) << *failure;
        // The report says why, and holds no row.
        const std::string report = activity->reportText();
        EXPECT_NE(report.find("Error,"), std::string::npos) << report;
        EXPECT_EQ(report.find("Items\n"), std::string::npos) << report;
        // The row names the failure too.
        const auto row = makeProgressViewModel(activity, inspector);
        ASSERT_TRUE(row->activityInfo());
        EXPECT_NE(row->activityInfo()->find(c.says), std::string::npos) << *row->activityInfo();
    }
}

// Six entries, the second damaged, the run stopping at the first failure: the
// row and the report account for 1 verified, 1 failed and 4 not checked.
TEST(FileVerificationActivityTest, AStoppedRunAccountsForEveryEntryInTheRowAndTheReport) {
    TempFolder temp;
    std::string list;
    for (int i = 1; i <= 6; ++i) {
        const std::string name = "Clip/C00" + std::to_string(i) + ".mov";
        writeFile(temp / name, "clip number " + std::to_string(i));
        list += toolDigest("md5sum", temp / name) + "  ./" + name + "\n";
    }
    writeFile(temp / "six.md5", list);
    writeFile(temp / "Clip/C002.mov", "clip number X");
    auto delegate = std::make_shared<RecordingVerifyDelegate>();
    auto activity = runVerification(temp / "six.md5", *delegate, delegate, true, false);
    EXPECT_EQ(activity->status(), RunStatus::errored);
    EXPECT_EQ(activity->verifiedFileCount(), 1);
    EXPECT_EQ(activity->failedFileCount(), 1);
    EXPECT_EQ(activity->notCheckedFileCount(), 4);
    EXPECT_EQ(activity->accountDescription(), "1 verified, 1 failed, 4 not checked");
    const ActivityInspector inspector = ActivityInspector::forSumwiseActivities();
    const auto row = makeProgressViewModel(activity, inspector);
    EXPECT_EQ(std::dynamic_pointer_cast<ActivityProgressViewModel>(row)->moniker(), "Checksum List Verification");
    ASSERT_TRUE(row->activityInfo());
    EXPECT_EQ(*row->activityInfo(), "six.md5 \u2014 1 verified, 1 failed, 4 not checked");

    const std::string report = activity->reportText();
    const auto block = [&](const std::string& title) {
        std::size_t rows = 0;
        auto at = report.find(title + "\n");
        if (at == std::string::npos) return rows;
        at = report.find('\n', report.find('\n', at) + 1) + 1;  // past the title and the header
        while (at < report.size() && report[at] == ',') {
            ++rows;
            at = report.find('\n', at) + 1;
        }
        return rows;
    };
    EXPECT_EQ(block("Erred Items"), 1u) << report;
    EXPECT_EQ(block("Verified Items"), 1u) << report;
    EXPECT_EQ(block("Not Checked Items"), 4u) << report;
    EXPECT_EQ(report.find("/./"), std::string::npos) << report;
    EXPECT_NE(report.find("," + (temp / "Clip/C006.mov").native() + ","), std::string::npos) << report;

    // The counts survive the saved form.
    activity->setEndDate(Date::now());
    auto back = FileVerificationActivity::fromJson(activity->toJson());
    ASSERT_TRUE(back.ok());
    EXPECT_EQ((*back)->accountDescription(), "1 verified, 1 failed, 4 not checked");
}

// A card sealed as the ASC MHL layout has it, verified from any generation:
// its paths are taken from the card, the newest generation is used and named.
TEST(FileVerificationActivityTest, AscmhlFolderOfACardIsVerifiedAgainstItsNewestGeneration) {
    TempFolder temp;
    const fs::path card = temp / "A002R2EC";
    writeFile(card / "Clips/A002C006.mov", "first clip");
    writeFile(card / "Clips/A002C007.mov", "second clip");
    const auto manifest = [&](const std::vector<std::string>& paths) {
        std::string text = "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n<hashlist version=\"2.0\" xmlns=\"urn:ASC:MHL:v2.0\">\n<hashes>\n";
        for (const auto& path : paths)
            text += "<hash><path size=\"" + std::to_string(fs::file_size(card / path)) + "\">" + path +
                    "</path><xxh64 action=\"original\">" + toolDigest("xxhsum -H64", card / path) + "</xxh64></hash>\n";
        return text + "</hashes>\n</hashlist>\n";
    };
    const fs::path gen1 = card / "ascmhl/0001_A002R2EC_2024-01-01_000000Z.mhl";
    const fs::path gen2 = card / "ascmhl/0002_A002R2EC_2024-01-02_000000Z.mhl";
    writeFile(gen1, manifest({"Clips/A002C006.mov"}));
    writeFile(gen2, manifest({"Clips/A002C006.mov", "Clips/A002C007.mov"}));
    writeFile(card / "ascmhl/ascmhl_chain.xml",
              "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n<ascmhldirectory xmlns=\"urn:ASC:MHL:DIRECTORY:v2.0\">\n"
              "<hashlist sequencenr=\"1\"><path>" + gen1.filename().string() + "</path><c4>" +
                  rpt::c4Identifier(readFile(gen1)) + "</c4></hashlist>\n<hashlist sequencenr=\"2\"><path>" +
                  gen2.filename().string() + "</path><c4>" + rpt::c4Identifier(readFile(gen2)) +
                  "</c4></hashlist>\n</ascmhldirectory>\n");
    writeFile(card / "Clips/A002C007.mov", "second clip, changed");

    auto delegate = std::make_shared<RecordingVerifyDelegate>();
    auto activity = runVerification(gen1, *delegate, delegate, false, false);
    EXPECT_EQ(activity->status(), RunStatus::errored);
    ASSERT_EQ(delegate->verified.size(), 1u);
    ASSERT_EQ(delegate->failed.size(), 1u);
    EXPECT_EQ(delegate->verified[0]->filePath, card / "Clips/A002C006.mov");
    EXPECT_EQ(delegate->failed[0]->filePath, card / "Clips/A002C007.mov");
    EXPECT_EQ(activity->generationVerified(), 2u);
    EXPECT_EQ(activity->listKind(), VerificationListKind::ascMHL);
    const auto roots = activity->cachedStructureRoots();
    ASSERT_EQ(roots.size(), 1u);
    EXPECT_EQ(roots.begin()->first, (card / "Clips").native());
    const std::string report = activity->reportText();
    EXPECT_NE(report.find("ASC MHL Generation,2," + gen2.native() + "\n"), std::string::npos) << report;
    EXPECT_NE(report.find("MHL Root," + (card / "Clips").native() + "\n"), std::string::npos) << report;
    const auto row = makeProgressViewModel(activity, ActivityInspector::forSumwiseActivities());
    EXPECT_EQ(std::dynamic_pointer_cast<ActivityProgressViewModel>(row)->moniker(), "ASC MHL Verification");
    EXPECT_NE(row->activityInfo().value_or("").find("(generation 2)"), std::string::npos);
}

// A cancel during a long file ends the run between two reads: canceled, the
// file never judged, and accounted for as not checked.
TEST(FileVerificationActivityTest, ACancelDuringALongFileEndsTheRunAtOnce) {
    TempFolder temp;
    {
        std::ofstream out(temp / "big.mov", std::ios::binary);
    }
    fs::resize_file(temp / "big.mov", 1ull << 30);
    writeFile(temp / "big.md5", "900150983cd24fb0d6963f7d28e17f72  big.mov\n");
    struct CancellingDelegate : RecordingVerifyDelegate {
        std::weak_ptr<FileVerificationActivity> activity;
        void activityProgressDidChange(const std::shared_ptr<SumwiseActivity>& a) override {
            RecordingVerifyDelegate::activityProgressDidChange(a);
            if (a->progress() > 0.02f && a->progress() < 1.0f)
                if (auto self = activity.lock()) self->cancel({});
        }
    };
    auto delegate = std::make_shared<CancellingDelegate>();
    auto activity = FileVerificationActivity::create("VerifyTask-3", temp / "big.md5");
    delegate->activity = activity;
    activity->setTaskDelegate(delegate);
    activity->begin();
    ASSERT_TRUE(delegate->waitForFinish());
    EXPECT_EQ(activity->status(), RunStatus::canceled);
    EXPECT_EQ(delegate->finishes, 1);
    EXPECT_TRUE(delegate->failed.empty());
    EXPECT_EQ(activity->notCheckedFileCount(), 1);
    // The row showed a percentage within the file before the cancel.
    EXPECT_TRUE(std::any_of(delegate->progresses.begin(), delegate->progresses.end(),
                            [](float p) { return p > 0.0f && p < 1.0f; }));
}

TEST_F(CardFixture, SavedFormRoundTrips) {
    auto delegate = std::make_shared<RecordingVerifyDelegate>();
    auto activity = runVerification(list, *delegate, delegate, false, false);
    activity->setEndDate(Date::now());
    activity->totalValidatedFiles = 3;
    activity->totalErredFiles = 6;
    const fnd::Json saved = activity->toJson();
    for (const char* key : {"filePath", "activityId", "beginDate", "endDate", "progress", "verifyError",
                            "structureLookup", "validatedFileCount", "erredFileCount", "encodedStatus"}) {
        EXPECT_TRUE(saved.contains(key)) << key;
    }
    auto restored = FileVerificationActivity::fromJson(saved);
    ASSERT_TRUE(restored.ok()) << restored.error().message();
    const auto& back = *restored.value();
    EXPECT_EQ(back.verifyFilePath(), list);
    EXPECT_EQ(back.uniqueActivityId(), "VerifyTask-1");
    EXPECT_EQ(back.status(), RunStatus::errored);
    EXPECT_EQ(back.verificationError(), activity->verificationError());
    EXPECT_EQ(back.totalValidatedFiles, 3);
    EXPECT_EQ(back.totalErredFiles, 6);
    EXPECT_EQ(back.activityType(), ActivityType::verify);
    EXPECT_EQ(back.reportText(), activity->reportText());
    EXPECT_EQ(back.toJson(), saved);

    struct Case {
        const char* what;
        std::function<void(fnd::Json&)> change;
        bool decodes;
    };
    const Case cases[] = {
        {"no filePath", [](fnd::Json& j) { j.erase("filePath"); }, false},
        {"null beginDate", [](fnd::Json& j) { j["beginDate"] = nullptr; }, false},
        {"no endDate", [](fnd::Json& j) { j.erase("endDate"); }, false},
        {"no progress", [](fnd::Json& j) { j.erase("progress"); }, false},
        {"status 7", [](fnd::Json& j) { j["encodedStatus"] = 7; }, false},
        {"structureLookup not an archive", [](fnd::Json& j) { j["structureLookup"] = "AAECAw=="; }, false},
        {"structureLookup of a foreign class",
         [](fnd::Json& j) {
             j["structureLookup"] = fnd::base64Encode(fnd::archivedData(fnd::archiveObject("SomethingElse")));
         },
         false},
        {"no encodedStatus", [](fnd::Json& j) { j.erase("encodedStatus"); }, true},
        {"structureLookup a number", [](fnd::Json& j) { j["structureLookup"] = 5; }, true},
        {"verifyError text", [](fnd::Json& j) { j["verifyError"] = "x"; }, true},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        fnd::Json changed = saved;
        c.change(changed);
        auto result = FileVerificationActivity::fromJson(changed);
        EXPECT_EQ(result.ok(), c.decodes);
    }
    auto noStatus = saved;
    noStatus.erase("encodedStatus");
    EXPECT_EQ(FileVerificationActivity::fromJson(noStatus).value()->status(), RunStatus::yetToBegin);
    auto noRoots = saved;
    noRoots["structureLookup"] = 5;
    EXPECT_TRUE(FileVerificationActivity::fromJson(noRoots).value()->cachedStructureRoots().empty());
}

std::shared_ptr<rpt::RPTVerificationFileEntry> entryAt(const std::string& path, rpt::RPTVerificationFileError e = 0) {
    auto entry = std::make_shared<rpt::RPTVerificationFileEntry>();
    entry->filePath = path;
    entry->problemsWithMHLFileEntry = e;
    return entry;
}

TEST(VerifyReportTreeNodeTest, InsertionFilesEntriesByExactPath) {
    auto root = std::make_shared<VerifyReportTreeNode>("/card/Clip");
    ASSERT_TRUE(root->insert(entryAt("/card/Clip/A.mov")));
    ASSERT_TRUE(root->insert(entryAt("/card/Clip/a.mov")));  // another file on Linux
    auto later = entryAt("/card/Clip/A.mov", 4);
    ASSERT_TRUE(root->insert(later));                       // the same path: the later entry
    ASSERT_EQ(root->children().size(), 2u);
    EXPECT_EQ(std::dynamic_pointer_cast<VerifyReportTreeNode>(root->children()[0])->fileEntry, later);

    ASSERT_TRUE(root->insert(entryAt("/card/Clip/Sub/Deep/x.mov")));
    ASSERT_TRUE(root->insert(entryAt("/card/Clip/Sub/y.mov")));  // Sub exists: filed there
    ASSERT_EQ(root->children().size(), 3u);
    const auto& sub = root->children()[2];
    EXPECT_EQ(sub->pathComponent(), "Sub");
    EXPECT_EQ(sub->children().size(), 2u);

    // A path that merely contains the root's path is not below it.
    EXPECT_FALSE(root->insert(entryAt("/other/card/Clip/z.mov")));
    EXPECT_FALSE(root->insert(entryAt("/card/Clipboard/z.mov")));
    // The root itself (a file beside the list).
    auto beside = std::make_shared<VerifyReportTreeNode>("/card/beside.txt");
    EXPECT_TRUE(beside->insert(entryAt("/card/beside.txt", 1)));
    EXPECT_NE(beside->fileEntry, nullptr);
}

TEST(VerifyReportTreeNodeTest, ArchiveKeepsEntries) {
    auto root = std::make_shared<VerifyReportTreeNode>("/card/Clip");
    auto entry = entryAt("/card/Clip/A.mov", 2);
    entry->cachedSize = 5ull << 30;  // sizes of 4 GiB and more stay whole
    entry->wrappedChecksumAlgorithm = 2;
    entry->cachedChecksum = "0123456789abcdef";
    root->insert(entry);
    const fnd::Json object = root->archiveObject();
    auto decoded = FileSystemTreeNode::decodeNode(object);
    ASSERT_TRUE(decoded.ok());
    auto back = std::dynamic_pointer_cast<VerifyReportTreeNode>(decoded.value());
    ASSERT_TRUE(back);
    ASSERT_EQ(back->children().size(), 1u);
    auto child = std::dynamic_pointer_cast<VerifyReportTreeNode>(back->children()[0]);
    ASSERT_TRUE(child && child->fileEntry);
    EXPECT_EQ(*child->fileEntry, *entry);
    EXPECT_EQ(child->url(), fs::path("/card/Clip/A.mov"));
}

// A list that names one file twice, once with a wrong digest and once with the
// right one, in either order and in either list format: both outcomes stay in
// the counts, the node shows failed, the report has a row for each entry, and
// the saved form keeps both.
TEST(FileVerificationActivityTest, AFileListedTwiceKeepsBothOutcomes) {
    TempFolder temp;
    writeFile(temp / "Clip" / "A001.mov", "good clip");
    writeFile(temp / "Clip" / "A002.mov", "other clip");
    const std::string right = toolDigest("md5sum", temp / "Clip" / "A001.mov");
    const std::string wrong(32, 'f');
    const std::string other = toolDigest("md5sum", temp / "Clip" / "A002.mov");
    struct Case {
        const char* what;
        const char* list;
        bool wrongFirst;
    } cases[] = {
        {"MHL, wrong then right", "twice.mhl", true},
        {"MHL, right then wrong", "twice.mhl", false},
        {"checksum list, wrong then right", "twice.md5", true},
        {"checksum list, right then wrong", "twice.md5", false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        const std::string first = c.wrongFirst ? wrong : right;
        const std::string second = c.wrongFirst ? right : wrong;
        const fs::path list = temp / c.list;
        fs::remove(list);
        if (fs::path(c.list).extension() == ".mhl") {
            writeFile(list, mhl11({{"Clip/A001.mov", first, 9}, {"Clip/A002.mov", other, 10}, {"Clip/A001.mov", second, 9}}));
        } else {
            writeFile(list, first + "  Clip/A001.mov\n" + other + "  Clip/A002.mov\n" + second + "  Clip/A001.mov\n");
        }
        auto delegate = std::make_shared<RecordingVerifyDelegate>();
        auto activity = runVerification(list, *delegate, delegate, false, false);
        EXPECT_EQ(activity->verifiedFileCount(), 2);
        EXPECT_EQ(activity->failedFileCount(), 1);
        EXPECT_EQ(activity->status(), RunStatus::errored);

        const auto check = [&](const FileVerificationActivity& run) {
            const auto roots = run.cachedStructureRoots();
            const auto root = roots.find((temp / "Clip").native());
            ASSERT_NE(root, roots.end());
            std::shared_ptr<VerifyReportTreeNode> node;
            for (const auto& child : root->second->children())
                if (child->pathComponent() == "A001.mov") node = std::dynamic_pointer_cast<VerifyReportTreeNode>(child);
            ASSERT_TRUE(node && node->fileEntry);
            // The node shows the failed entry; both entries stay, in list order.
            EXPECT_EQ(node->fileEntry->problemsWithMHLFileEntry, rpt::kRPTVerificationFileErrorChecksumMismatch);
            const auto entries = node->entries();
            ASSERT_EQ(entries.size(), 2u);
            EXPECT_EQ(entries[0]->cachedChecksum, first);
            EXPECT_EQ(entries[1]->cachedChecksum, second);
            // One row per entry in the report, each in its own block.
            const std::string report = run.reportText();
            const std::string path = (temp / "Clip" / "A001.mov").native();
            const auto erred = report.find("Erred Items\n");
            const auto verified = report.find("Verified Items\n");
            ASSERT_NE(erred, std::string::npos) << report;
            ASSERT_NE(verified, std::string::npos) << report;
            // A checksum list lists no size.
            const std::string sizes = fs::path(c.list).extension() == ".mhl" ? ",9,9," : ",0,9,";
            const auto wrongRow = report.find("," + path + sizes + "MD5," + wrong + "," + right + ",checksum mismatch\n");
            const auto rightRow = report.find("," + path + sizes + "MD5," + right + "," + right + ",verified\n");
            ASSERT_NE(wrongRow, std::string::npos) << report;
            ASSERT_NE(rightRow, std::string::npos) << report;
            EXPECT_GT(wrongRow, erred);
            EXPECT_LT(wrongRow, verified);
            EXPECT_GT(rightRow, verified);
        };
        check(*activity);
        // The history's saved form keeps both entries and the shown one.
        activity->setEndDate(Date::now());
        auto saved = FileVerificationActivity::fromJson(activity->toJson());
        ASSERT_TRUE(saved.ok()) << saved.error().message();
        check(*saved.value());
    }
}

// Sizes past 4 GiB appear whole; names with commas or line feeds are quoted.
TEST(FileVerificationActivityTest, LargeSizesAndAwkwardNamesInTheReport) {
    TempFolder temp;
    writeFile(temp / "Clip" / "big.mov", "tiny");
    writeFile(temp / "Clip" / "a,b\n\"c\".mov", "odd");
    testsupport::ToolOptions oddContent;
    oddContent.standardInput = readFile(temp / "Clip" / "a,b\n\"c\".mov");
    const std::string oddMd5 = testsupport::runTool({"md5sum"}, oddContent).standardOutput.substr(0, 32);
    writeFile(temp / "card.mhl", mhl11({{"Clip/big.mov", std::string(32, '0'), 5368709120ull},
                                        {"Clip/a,b\n\"c\".mov", oddMd5, 3}}));
    auto delegate = std::make_shared<RecordingVerifyDelegate>();
    auto activity = runVerification(temp / "card.mhl", *delegate, delegate, false, false);
    const std::string report = activity->reportText();
    EXPECT_NE(report.find("," + (temp / "Clip/big.mov").native() + ",5368709120,4,MD5," + std::string(32, '0') +
                          ",N/A,size mismatch\n"),
              std::string::npos)
        << report;
    // The line feed of the name shows as "\x0A": it can forge no row.
    EXPECT_NE(report.find(",\"" + (temp / "Clip").native() + "/a,b\\x0A\"\"c\"\".mov\",3,3,MD5," + oddMd5 + "," +
                          oddMd5 + ",verified\n"),
              std::string::npos)
        << report;
}

// Many small files in interleaved folders with two large ones among them and
// damaged files before, between and after: the delegate hears of every file
// once, the verified and the failed ones each in list order, and the result
// tree and the counts hold the whole list.
TEST(FileVerificationActivityTest, SlowFilesAmongManyLeaveTheReportedOrderAndTheSetWhole) {
    TempFolder temp;
    constexpr std::size_t kFiles = 1500;
    std::vector<std::string> names;
    for (std::size_t i = 0; i < kFiles; ++i) {
        names.push_back("A" + std::to_string(i % 30) + "/f" + std::to_string(i) + ".bin");
        writeFile(temp / names.back(), "clip " + std::to_string(i));
    }
    for (std::size_t i : {std::size_t{2}, std::size_t{900}}) fs::resize_file(temp / names[i], 24u << 20);
    std::vector<std::string> arguments{"md5sum"};
    arguments.insert(arguments.end(), names.begin(), names.end());
    testsupport::ToolOptions inTemp;
    inTemp.workingDirectory = temp.path();
    const auto listed = testsupport::runTool(arguments, inTemp);
    ASSERT_TRUE(listed.succeeded()) << listed.describe();
    writeFile(temp / "card.md5", listed.standardOutput);
    std::vector<bool> fails(kFiles, false);
    for (std::size_t i : {std::size_t{1}, std::size_t{3}, std::size_t{901}, kFiles - 1}) {
        writeFile(temp / names[i], "changed");
        fails[i] = true;
    }
    for (std::size_t i : {std::size_t{4}, std::size_t{899}, kFiles - 2}) {
        fs::remove(temp / names[i]);
        fails[i] = true;
    }

    auto delegate = std::make_shared<RecordingVerifyDelegate>();
    auto activity = runVerification(temp / "card.md5", *delegate, delegate, false, false);
    EXPECT_EQ(activity->status(), RunStatus::errored);
    const auto indicesOf = [&](const std::vector<RPTVerificationFileEntryPtr>& entries) {
        std::vector<std::size_t> indices;
        for (const auto& entry : entries) {
            const auto it = std::find(names.begin(), names.end(), entry->pathFromRoot.value_or(""));
            indices.push_back(static_cast<std::size_t>(it - names.begin()));
        }
        return indices;
    };
    std::vector<std::size_t> expectedVerified, expectedFailed;
    for (std::size_t i = 0; i < kFiles; ++i) (fails[i] ? expectedFailed : expectedVerified).push_back(i);
    EXPECT_EQ(indicesOf(delegate->verified), expectedVerified);
    EXPECT_EQ(indicesOf(delegate->failed), expectedFailed);
    EXPECT_EQ(activity->verifiedFileCount(), static_cast<std::int64_t>(expectedVerified.size()));
    EXPECT_EQ(activity->failedFileCount(), static_cast<std::int64_t>(expectedFailed.size()));
    EXPECT_EQ(activity->missingFileCount(), 3);
    EXPECT_EQ(activity->notCheckedFileCount(), 0);

    // Every listed file is in the result tree, under its own folder's node.
    std::size_t filed = 0;
    for (const auto& [key, root] : activity->cachedStructureRoots()) {
        for (const auto& child : root->children()) {
            const auto* node = dynamic_cast<const VerifyReportTreeNode*>(child.get());
            ASSERT_TRUE(node && node->fileEntry);
            EXPECT_EQ(fs::path(node->fileEntry->filePath).parent_path().native(), key);
            ++filed;
        }
    }
    EXPECT_EQ(filed, kFiles);
}

}  // namespace
}  // namespace sumwise

namespace sumwise {
namespace {

// Writes one ASC MHL generation of the listed paths (as they are on the card
// now) and its chain file; answers the manifest.
fs::path sealWithAscMhl(const fs::path& card, const std::vector<std::string>& paths) {
    std::string text =
        "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n<hashlist version=\"2.0\" xmlns=\"urn:ASC:MHL:v2.0\">\n<hashes>\n";
    for (const auto& path : paths)
        text += "<hash><path size=\"" + std::to_string(fs::file_size(card / path)) + "\">" + path +
                "</path><xxh64 action=\"original\">" + toolDigest("xxhsum -H64", card / path) + "</xxh64></hash>\n";
    text += "</hashes>\n</hashlist>\n";
    const fs::path manifest = card / "ascmhl/0001_CARD_2024-01-01_000000Z.mhl";
    writeFile(manifest, text);
    writeFile(card / "ascmhl/ascmhl_chain.xml",
              "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n<ascmhldirectory xmlns=\"urn:ASC:MHL:DIRECTORY:v2.0\">\n"
              "<hashlist sequencenr=\"1\"><path>" + manifest.filename().string() + "</path><c4>" +
                  rpt::c4Identifier(readFile(manifest)) + "</c4></hashlist>\n</ascmhldirectory>\n");
    return manifest;
}

// Files added to a sealed folder are news, not failures: they never ask or
// stop the run, come after every listed file, are counted apart and say
// "not in the list" in the account and the CSV report; a missing listed file
// still fails, asks once and is counted as missing.
TEST(FileVerificationActivityTest, NewFilesOfASealedFolderAreCountedApartAndNeverStopTheRun) {
    struct Case {
        const char* name;
        bool removeListed;
        bool answerStop;
        RunStatus status;
        int questions;
        const char* account;
    };
    const std::vector<Case> cases{
        {"good card with new files", false, true, RunStatus::completed, 0, "2 verified, 3 new (not in the list) (generation 1)"},
        {"a listed file missing, answered continue", true, false, RunStatus::errored, 1,
         "1 verified, 1 missing, 3 new (not in the list) (generation 1)"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        TempFolder temp;
        const fs::path card = temp / "CARD";
        writeFile(card / "Clips/A001.mov", "first clip");
        writeFile(card / "Clips/A002.mov", "second clip");
        const fs::path manifest = sealWithAscMhl(card, {"Clips/A001.mov", "Clips/A002.mov"});
        writeFile(card / "Clips/A000.mov", "added before the listed ones in the walk");
        writeFile(card / "Clips/A003.mov", "added clip");
        writeFile(card / "Sidecar.txt", "notes");
        if (c.removeListed) fs::remove(card / "Clips/A001.mov");

        auto delegate = std::make_shared<RecordingVerifyDelegate>();
        delegate->answer = c.answerStop;
        auto activity = runVerification(manifest, *delegate, delegate, false, true);
        EXPECT_EQ(activity->status(), c.status);
        EXPECT_EQ(delegate->questions, c.questions);
        EXPECT_EQ(activity->newFileCount(), 3);
        EXPECT_EQ(activity->notCheckedFileCount(), 0);
        EXPECT_EQ(activity->accountDescription(), c.account);
        // Every listed file is reported before the first new one.
        std::vector<std::string> failedOrder;
        for (const auto& entry : delegate->failed) failedOrder.push_back(entry->pathFromRoot.value_or(""));
        const std::size_t listedFailures = c.removeListed ? 1 : 0;
        ASSERT_EQ(failedOrder.size(), listedFailures + 3);
        if (c.removeListed) {
            EXPECT_EQ(failedOrder.front(), "Clips/A001.mov");
        }
        for (std::size_t i = listedFailures; i < failedOrder.size(); ++i) {
            EXPECT_EQ(delegate->failed[i]->problemsWithMHLFileEntry, rpt::kRPTVerificationFileErrorNotListed);
        }

        const std::string report = activity->reportText();
        EXPECT_NE(report.find("New Items (not in the list)\n"), std::string::npos) << report;
        EXPECT_NE(report.find("," + (card / "Sidecar.txt").native() + ",0,5,N/A,N/A,N/A,not in the list\n"),
                  std::string::npos)
            << report;
        EXPECT_EQ(report.find("Sidecar.txt,0,5,N/A,N/A,N/A,failed"), std::string::npos) << report;
        if (c.removeListed) {
            EXPECT_NE(report.find("," + (card / "Clips/A001.mov").native() + ","), std::string::npos);
            EXPECT_NE(report.find(",missing\n"), std::string::npos) << report;
        }
        // The account survives the saved form.
        activity->setEndDate(Date::now());
        auto back = FileVerificationActivity::fromJson(activity->toJson());
        ASSERT_TRUE(back.ok());
        EXPECT_EQ((*back)->accountDescription(), c.account);
    }
}

}  // namespace
}  // namespace sumwise

#include "historyview/CachedActivitiesViewModel.hpp"
#include "history/CachedActivityCoders.hpp"
#include "tabs/verify/VerifyFileViewModel.hpp"

namespace sumwise {
namespace {

// Every outcome of a verification in the words of every place that shows it:
// the icon's caption and the details of the verify tab, the progress tile,
// the history entry and the CSV report. One card sealed by an ASC MHL holds
// one file of each outcome; a second run reads a list that cannot be read.
TEST(FileVerificationActivityTest, EveryOutcomeReadsTheSameInTheRowTheTileTheHistoryAndTheReport) {
    TempFolder temp;
    const fs::path card = temp / "CARD";
    writeFile(card / "Clips/A001.mov", "good clip");
    writeFile(card / "Clips/A002.mov", "clip of ten");
    writeFile(card / "Clips/A003.mov", "lost clip");
    writeFile(card / "Clips/A005.mov", "a file");
    const fs::path manifest = sealWithAscMhl(card, {"Clips/A001.mov", "Clips/A002.mov", "Clips/A003.mov", "Clips/A005.mov"});
    writeFile(card / "Clips/A002.mov", "clip of 10!");  // same size, other bytes
    fs::remove(card / "Clips/A003.mov");
    writeFile(card / "Clips/A004.mov", "added later");
    // Something other than a file where the list names one cannot be read as the file.
    fs::remove(card / "Clips/A005.mov");
    fs::create_directories(card / "Clips/A005.mov");

    struct Outcome {
        const char* file;
        const char* text;   // caption, details and CSV
        const char* group;  // the tab's group
    };
    const std::vector<Outcome> outcomes{
        {"A001.mov", "verified", tabs::kVerifiedGroupTitle},
        {"A002.mov", "checksum mismatch", tabs::kErroredGroupTitle},
        {"A003.mov", "missing", tabs::kErroredGroupTitle},
        {"A004.mov", "not in the list", tabs::kNotListedGroupTitle},
        {"A005.mov", "not a regular file", tabs::kErroredGroupTitle},
    };
    auto delegate = std::make_shared<RecordingVerifyDelegate>();
    auto activity = runVerification(manifest, *delegate, delegate, false, true);
    EXPECT_EQ(delegate->questions, 1) << "asked once, after the first failed file";
    const std::string report = activity->reportText();
    std::map<std::string, RPTVerificationFileEntryPtr> byName;
    for (const auto& entry : delegate->verified) byName[fs::path(entry->filePath).filename().string()] = entry;
    for (const auto& entry : delegate->failed) byName[fs::path(entry->filePath).filename().string()] = entry;
    for (const auto& o : outcomes) {
        SCOPED_TRACE(o.file);
        ASSERT_EQ(byName.count(o.file), 1u);
        const auto& entry = *byName[o.file];
        const std::string caption = tabs::verificationCaption(entry);
        EXPECT_EQ(caption, std::string(o.text) == "verified" ? "" : o.text);
        EXPECT_STREQ(tabs::verificationGroupTitle(entry), o.group);
        tabs::VerifyFileViewControllerSelectedFileViewModel details;
        details.update(byName[o.file], true, [](const fs::path& p) { return fs::exists(p); });
        EXPECT_EQ(details.resultDescription, o.text);
        const std::string rowEnd = "," + std::string(o.text) + "\n";
        const auto at = report.find("," + (card / "Clips" / o.file).native() + ",");
        ASSERT_NE(at, std::string::npos) << report;
        EXPECT_EQ(report.compare(report.find('\n', at) + 1 - rowEnd.size(), rowEnd.size(), rowEnd), 0) << report;
    }
    const std::string account = "1 verified, 2 failed, 1 missing, 1 new (not in the list) (generation 1)";
    EXPECT_EQ(activity->accountDescription(), account);
    EXPECT_EQ(tabs::verificationRunSummary(*activity),
              "2 files failed verification, 1 missing, 1 verified. 1 file is in the folder but not in the list (new, "
              "not failed).");
    const auto tile = makeProgressViewModel(activity, ActivityInspector::forSumwiseActivities());
    EXPECT_EQ(tile->activityInfo(), std::optional<std::string>(manifest.filename().string() + " \u2014 " + account));
    EXPECT_EQ(CachedActivityCoders::shared().description(*activity),
              "Card " + card.string() + ", list " + manifest.string() + ": " + account);
    EXPECT_EQ(CachedActivityCoders::shared().title(*activity),
              std::optional<std::string>("ASC MHL Verification of " + manifest.filename().string()));

    // Outcomes no card of this test produces read the same way: a file the
    // disk would not give to its end, and several problems of one file.
    const std::vector<std::pair<rpt::RPTVerificationFileError, std::string>> words{
        {rpt::kRPTVerificationFileErrorReadFailed, "unreadable"},
        {rpt::kRPTVerificationFileErrorSizeMismatch | rpt::kRPTVerificationFileErrorChecksumMismatch,
         "size mismatch, checksum mismatch"},
        {rpt::kRPTVerificationFileErrorNotChecked, "not checked"},
        {rpt::kRPTVerificationFileErrorUnsupportedAlgorithm, "no checksum this program can compute"},
        {rpt::RPTVerificationFileError{1} << 40, "failed"},
    };
    for (const auto& [error, text] : words) {
        rpt::RPTVerificationFileEntry entry;
        entry.problemsWithMHLFileEntry = error;
        EXPECT_EQ(tabs::verificationCaption(entry), text);
        EXPECT_EQ(verificationOutcomeText(error), text);
    }

    // A list that cannot be read says why wherever the run is shown.
    writeFile(card / "broken.md5", "this is not a checksum list\n");
    auto brokenDelegate = std::make_shared<RecordingVerifyDelegate>();
    auto broken = runVerification(card / "broken.md5", *brokenDelegate, brokenDelegate, false, true);
    EXPECT_EQ(broken->status(), RunStatus::errored);
    const auto failure = broken->failureDescription();
    ASSERT_TRUE(failure);
    EXPECT_NE(failure->find("\u201Cbroken.md5\u201D cannot be verified"), std::string::npos) << *failure;
    EXPECT_EQ(tabs::verificationRunSummary(*broken), *failure);
    EXPECT_EQ(makeProgressViewModel(broken, ActivityInspector::forSumwiseActivities())->activityInfo(),
              std::optional<std::string>("broken.md5 \u2014 " + *failure));
    EXPECT_EQ(CachedActivityCoders::shared().description(*broken),
              "Card " + card.string() + ", list " + (card / "broken.md5").string() + ": " + *failure);
    EXPECT_NE(broken->reportText().find("Error,"), std::string::npos);
}

}  // namespace
}  // namespace sumwise
