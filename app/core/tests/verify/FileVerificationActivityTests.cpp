// The verification activity: the entries' problems and the CSV report over a
// fixture card, the stop policy, cancel, bad lists, the saved form and the
// result trees.

#include <gtest/gtest.h>

#include <algorithm>
#include <map>

#include "VerifyTestSupport.hpp"
#include "outside/Paperlyn/RPTVerificationFileError.hpp"
#include "outside/foundation/JsonCoding.hpp"
#include "outside/foundation/KeyedArchive.hpp"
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
using testing::runCommand;
using testing::shellQuote;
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
    const std::string header = ",Path,MHL Size,Current Size,Checksum Type,MHL Checksum,Current Checksum\n";
    auto row = [](const std::string& path, std::uint64_t cached, std::uint64_t current, const std::string& cachedSum,
                  const std::string& currentSum) {
        return "," + path + "," + std::to_string(cached) + "," + std::to_string(current) + ",MD5," + cachedSum + "," +
               currentSum + "\n";
    };
    const std::string outsideMd5 = toolDigest("md5sum", temp / "outside");
    const std::string golden =
        "MHL File," + list.native() + "\nTool,Sumwise\n" +
        // "../outside" sorts first, then the absolute entry, then Clip and beside.txt.
        "MHL Root," + c + "/../outside\n" + "Erred Items\n" + header +
        row(c + "/../outside", fs::file_size(temp / "outside"), 0, outsideMd5, "N/A") + "\n\n" +
        "MHL Root," + c + "//etc/hostname\n" + row(c + "//etc/hostname", 6, 0, md5["beside.txt"], "N/A") + "\n\n" +
        "MHL Root," + c + "/Clip\n" +
        row(c + "/Clip/A002.mov", size["Clip/A002.mov"], size["Clip/A002.mov"], md5["Clip/A002.mov"],
            toolDigest("md5sum", card / "Clip/A002.mov")) +
        row(c + "/Clip/A003.mov", size["Clip/A003.mov"], fs::file_size(card / "Clip/A003.mov"),
            md5["Clip/A003.mov"], "N/A") +
        row(c + "/Clip/A004.mov", size["Clip/A004.mov"], 0, md5["Clip/A004.mov"], "N/A") + "Verified Items\n" +
        header + row(c + "/Clip/A001.mov", size["Clip/A001.mov"], size["Clip/A001.mov"], md5["Clip/A001.mov"],
                     md5["Clip/A001.mov"]) +
        row(c + "/Clip/Case.mov", 5, 5, md5["Clip/Case.mov"], md5["Clip/Case.mov"]) +
        row(c + "/Clip/case.mov", 5, 5, md5["Clip/case.mov"], md5["Clip/case.mov"]) + "\n\n" +
        "MHL Root," + c + "/beside.txt\n" +
        row(c + "/beside.txt", 6, 6, md5["beside.txt"], toolDigest("md5sum", card / "beside.txt")) + "\n\n";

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
    for (const auto& c : cases) {
        SCOPED_TRACE(::testing::Message() << "bail " << c.bail << " inform " << c.inform << " answer " << c.answer);
        auto delegate = std::make_shared<RecordingVerifyDelegate>();
        delegate->answer = c.answer;
        auto activity = runVerification(list, *delegate, delegate, c.bail, c.inform);
        EXPECT_EQ(delegate->failed.size(), c.failedCalls);
        EXPECT_EQ(delegate->questions, c.questions);
        EXPECT_EQ(delegate->finishes, 1);
        EXPECT_EQ(activity->status(), RunStatus::errored);
        if (c.stopped) {
            EXPECT_EQ(activity->progress(), 1.0f);
            // The failed file the run stopped at is filed and reported.
            EXPECT_NE(activity->reportText().find(card.native() + "/Clip/A002.mov"), std::string::npos);
            EXPECT_EQ(activity->reportText().find("A003.mov"), std::string::npos);
        } else {
            EXPECT_NE(activity->reportText().find("/beside.txt,"), std::string::npos);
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
    EXPECT_TRUE(activity->cachedStructureRoots().empty());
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
    const std::string cd = "cd " + shellQuote(temp.path().native()) + " && ";
    runCommand(cd + "md5sum Clip/one.mov Clip/two.mov > list.md5");
    runCommand(cd + "xxhsum -H64 Clip/one.mov Clip/two.mov > list.xxh64");
    writeFile(temp / "asc.mhl",
              "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n<hashlist version=\"2.0\" xmlns=\"urn:ASC:MHL:v2.0\">\n"
              "<hashes>\n<hash><path size=\"10\">Clip/one.mov</path><xxh64 action=\"original\">" + oneXxh +
                  "</xxh64></hash>\n<hash><path size=\"100000\">Clip/two.mov</path><md5 action=\"original\">" +
                  twoMd5 + "</md5></hash>\n</hashes>\n</hashlist>\n");
    writeFile(temp / "v11.mhl", mhl11({{"Clip/one.mov", oneMd5, 10}, {"Clip/two.mov", twoMd5, 100000}}));
    writeFile(temp / "empty.md5", "");
    (void)twoXxh;

    struct Case {
        const char* name;
        std::size_t verified;
    };
    for (const Case& c : {Case{"list.md5", 2}, Case{"list.xxh64", 2}, Case{"asc.mhl", 2}, Case{"v11.mhl", 2},
                          Case{"empty.md5", 0}, Case{"no-such-list", 0}}) {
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

// Bad lists give one clear failed entry in the activity and the report, no crash.
TEST(FileVerificationActivityTest, BadListsFailClearly) {
    TempFolder temp;
    writeFile(temp / "a.bin", "a");
    const std::string good = mhl11({{"a.bin", toolDigest("md5sum", temp / "a.bin"), 1}});
    struct Case {
        const char* name;
        std::string content;
    };
    const Case cases[] = {
        {"malformed.mhl", "<hashlist version=\"1.1\"><hash><file>a.bin</file></hashlist>"},
        {"truncated.mhl", good.substr(0, good.size() / 2)},
        {"encoding.mhl", "<?xml version=\"1.0\" encoding=\"UTF-16\"?>" + good.substr(good.find("<hashlist"))},
        {"odd.md5", "abc  a.bin\n"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        writeFile(temp / c.name, c.content);
        auto delegate = std::make_shared<RecordingVerifyDelegate>();
        auto activity = runVerification(temp / c.name, *delegate, delegate, false, false);
        EXPECT_EQ(activity->status(), RunStatus::errored);
        ASSERT_FALSE(delegate->failed.empty());
        EXPECT_TRUE(delegate->verified.empty());
        const std::string report = activity->reportText();
        EXPECT_NE(report.find("Erred Items"), std::string::npos) << report;
        EXPECT_EQ(report.find("Verified Items"), std::string::npos) << report;
    }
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

// Sizes past 4 GiB appear whole; names with commas or line feeds are quoted.
TEST(FileVerificationActivityTest, LargeSizesAndAwkwardNamesInTheReport) {
    TempFolder temp;
    writeFile(temp / "Clip" / "big.mov", "tiny");
    writeFile(temp / "Clip" / "a,b\n\"c\".mov", "odd");
    const std::string oddMd5 = runCommand("md5sum < " + shellQuote((temp / "Clip" / "a,b\n\"c\".mov").native())).substr(0, 32);
    writeFile(temp / "card.mhl", mhl11({{"Clip/big.mov", std::string(32, '0'), 5368709120ull},
                                        {"Clip/a,b\n\"c\".mov", oddMd5, 3}}));
    auto delegate = std::make_shared<RecordingVerifyDelegate>();
    auto activity = runVerification(temp / "card.mhl", *delegate, delegate, false, false);
    const std::string report = activity->reportText();
    EXPECT_NE(report.find("," + (temp / "Clip/big.mov").native() + ",5368709120,4,MD5," + std::string(32, '0') +
                          ",N/A\n"),
              std::string::npos)
        << report;
    EXPECT_NE(report.find(",\"" + (temp / "Clip").native() + "/a,b\n\"\"c\"\".mov\",3,3,MD5," + oddMd5 + "," +
                          oddMd5 + "\n"),
              std::string::npos)
        << report;
}

}  // namespace
}  // namespace sumwise
