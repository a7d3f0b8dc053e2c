/*
 * Exercises the file helpers against real temporary folders: finding or claiming an unused file
 * name, sharing one free name between several extensions, creating the application's support
 * folders, reading file sizes and encoding JSON. The fixture redirects the user folders into its
 * own temporary folder, so the support folder functions work below it. Tests that expect a failure
 * first put a plain file where a folder belongs, then capture the log and check both the empty
 * answer and the single error line. Name tests that run through a table use a fresh folder for
 * each row.
 */
#include <filesystem>
#include <map>
#include <string>
#include <thread>
#include <vector>

#include <gtest/gtest.h>

#include "TestFolder.hpp"
#include "outside/foundation/Log.hpp"
#include "support/ApplicationSupport.hpp"

namespace sumwise {
namespace {

namespace fs = std::filesystem;
namespace log = outside::foundation::log;
using sumwise::testing::TestFolder;

class ApplicationSupportTest : public ::testing::Test {
protected:
    // This must run before a support folder is asked for, since the expected paths all lie below
    // the "data" folder inside this temporary one.
    void SetUp() override { folder.adoptAsUserFolders(); }

    // Writes a small file into the fixture's folder and returns its path; the name may contain a
    // sub folder, which must already have been created by the test.
    fs::path touch(const std::string& name, const std::string& content = "keep") const {
        testsupport::writeFile(folder / name, content);
        return folder / name;
    }

    TestFolder folder;
};

TEST_F(ApplicationSupportTest, UniqueFileURLSkipsEveryTakenName) {
    const struct {
        const char* label;
        std::vector<std::string> present;  // "name", "name/" for a folder, "name@" for a dangling link
        const char* wanted;
        const char* expected;
    } cases[] = {
        {"free", {}, "report.csv", "report.csv"},
        {"two taken", {"report.csv", "report-2.csv"}, "report.csv", "report-3.csv"},
        {"gap is used", {"report.csv", "report-3.csv"}, "report.csv", "report-2.csv"},
        {"no extension", {"notes"}, "notes", "notes-2"},
        {"last extension only", {"archive.tar.gz"}, "archive.tar.gz", "archive.tar-2.gz"},
        {"folder counts", {"report.csv/"}, "report.csv", "report-2.csv"},
        {"dangling link counts", {"report.csv@", "report-2.csv@"}, "report.csv", "report-3.csv"},
        {"hidden file", {".hidden"}, ".hidden", ".hidden-2"},
    };
    for (const auto& c : cases) {
        // A new folder for each row keeps names taken by an earlier row from shifting the expected
        // number.
        TestFolder local;
        for (const auto& entry : c.present) {
            // The trailing mark is cut off before the entry is created, so "report.csv/" becomes a
            // folder named "report.csv" and "report.csv@" a link to a target that does not exist.
            if (entry.ends_with('/')) fs::create_directory(local / entry.substr(0, entry.size() - 1));
            else if (entry.ends_with('@')) fs::create_symlink(local / "nowhere", local / entry.substr(0, entry.size() - 1));
            else testsupport::writeFile(local / entry, "x");
        }
        // The first free number from 2 upward is used and goes before the last extension only, so
        // "archive.tar.gz" becomes "archive.tar-2.gz". A name that merely starts with a dot counts
        // as having no extension.
        EXPECT_EQ(uniqueFileURL(local / c.wanted), local / c.expected) << c.label;
        // Checking names must not create the target of a dangling link.
        EXPECT_FALSE(fs::exists(local / "nowhere")) << c.label;
    }
}

TEST_F(ApplicationSupportTest, CreateUniqueFileNeverReplacesAnExistingItem) {
    touch("report.csv", "first");
    touch("report-2.csv", "second");
    fs::create_directory(folder / "report-3.csv");
    fs::create_symlink(folder / "target.csv", folder / "report-4.csv");  // dangling
    // With the plain name and 2 to 4 occupied, 5 is the first free number; the file at 6 shows
    // that the search takes the gap instead of going past the highest number.
    touch("report-6.csv", "sixth");

    auto created = createUniqueFile(folder / "report.csv");
    ASSERT_TRUE(created.ok()) << created.error().message();
    EXPECT_EQ(created->path(), folder / "report-5.csv");
    ASSERT_TRUE(created->write("new content").ok());
    ASSERT_TRUE(created->close().ok());

    EXPECT_EQ(testsupport::readFile(folder / "report-5.csv"), "new content");
    EXPECT_EQ(testsupport::readFile(folder / "report.csv"), "first");
    EXPECT_EQ(testsupport::readFile(folder / "report-2.csv"), "second");
    EXPECT_EQ(testsupport::readFile(folder / "report-6.csv"), "sixth");
    EXPECT_TRUE(fs::is_directory(folder / "report-3.csv"));
    EXPECT_TRUE(fs::is_empty(folder / "report-3.csv"));
    EXPECT_FALSE(fs::exists(folder / "target.csv"));  // the link was not followed
    EXPECT_TRUE(fs::is_symlink(folder / "report-4.csv"));
}

// All writers ask for the same name at once, so finding a free name and creating the file must be
// one step. If they were separate, two writers could settle on the same name.
TEST_F(ApplicationSupportTest, CreateUniqueFileGivesEachConcurrentWriterItsOwnFile) {
    constexpr int kWriters = 8;
    std::vector<fs::path> paths(kWriters);
    std::vector<std::thread> threads;
    for (int i = 0; i < kWriters; ++i) {
        threads.emplace_back([&, i] {
            auto created = createUniqueFile(folder / "out.txt");
            // On failure the slot keeps its empty path, which the main thread reports after the
            // join.
            if (created) {
                paths[i] = created->path();
                (void)created->write(std::to_string(i));
            }
        });
    }
    for (auto& t : threads) t.join();
    for (int i = 0; i < kWriters; ++i) {
        ASSERT_FALSE(paths[i].empty());
        // Had two writers shared a file, at least one of them would read back an index that is not
        // its own.
        EXPECT_EQ(testsupport::readFile(paths[i]), std::to_string(i)) << paths[i];
    }
}

TEST_F(ApplicationSupportTest, CreateUniqueFileAnswersOtherErrors) {
    touch("plain");
    // A missing parent and a parent that is a plain file cannot be cured by another number, so the
    // call must give up with an error rather than go on counting.
    for (const fs::path& wanted : {folder / "missing" / "a.csv", folder / "plain" / "a.csv"}) {
        auto created = createUniqueFile(wanted);
        EXPECT_FALSE(created.ok()) << wanted;
    }
}

TEST_F(ApplicationSupportTest, AvailableOutputURLsShareOneName) {
    const struct {
        const char* label;
        std::vector<std::string> present;
        std::vector<std::string> extensions;
        std::map<std::string, std::string> expected;
    } cases[] = {
        {"all free", {}, {"pdf", "csv"}, {{"pdf", "Report.pdf"}, {"csv", "Report.csv"}}},
        {"one taken moves all", {"Report.csv"}, {"pdf", "csv"}, {{"pdf", "Report-2.pdf"}, {"csv", "Report-2.csv"}}},
        {"next number", {"Report.pdf", "Report-2.csv"}, {"pdf", "csv"}, {{"pdf", "Report-3.pdf"}, {"csv", "Report-3.csv"}}},
        {"unrelated extension", {"Report.txt"}, {"pdf", "csv"}, {{"pdf", "Report.pdf"}, {"csv", "Report.csv"}}},
        {"empty list", {"Report.csv"}, {}, {}},
        {"doubled extension", {}, {"csv", "csv"}, {{"csv", "Report.csv"}}},
    };
    // A number is usable only if it is free for all requested extensions. With "Report.pdf" and
    // "Report-2.csv" present, the plain name and 2 are each blocked by one of them, so both
    // outputs get 3.
    for (const auto& c : cases) {
        TestFolder local;
        for (const auto& name : c.present) testsupport::writeFile(local / name, "x");
        std::map<std::string, fs::path> expected;
        for (const auto& [ext, name] : c.expected) expected[ext] = local / name;
        // The answer is keyed by extension, which is why the doubled "csv" yields one entry and an
        // empty list yields an empty map.
        EXPECT_EQ(availableOutputURLs(local.path(), "Report", c.extensions), expected) << c.label;
    }
}

TEST_F(ApplicationSupportTest, SupportFolderLivesUnderTheDataHome) {
    const auto root = sumwiseApplicationSupportFolder();
    ASSERT_TRUE(root);
    EXPECT_EQ(*root, folder / "data" / "QuillonWorks" / "Sumwise");
    // Asking for the path also creates the folder, including the missing levels above it.
    EXPECT_TRUE(fs::is_directory(*root));
}

TEST_F(ApplicationSupportTest, SubFolderWithTwoComponentsIsCreatedOnceAndReused) {
    log::Capture capture;
    const auto first = sumwiseApplicationSupportSubFolderWithPath("Reports/SumwiseReport-1.000000");
    ASSERT_TRUE(first);
    const fs::path expected = folder / "data" / "QuillonWorks" / "Sumwise" / "Reports" / "SumwiseReport-1.000000";
    EXPECT_EQ(*first, expected);
    EXPECT_TRUE(fs::is_directory(expected));
    testsupport::writeFile(expected / "marker", "m");

    const auto second = sumwiseApplicationSupportSubFolderWithPath("Reports/SumwiseReport-1.000000");
    EXPECT_EQ(second, first);
    // The marker survives the second call, which shows that the existing folder was reused and not
    // emptied or replaced.
    EXPECT_EQ(testsupport::readFile(expected / "marker"), "m");
    EXPECT_EQ(capture.count(log::Level::error), 0u);

    // A leading "/" still names a folder inside the application folder.
    EXPECT_EQ(sumwiseApplicationSupportSubFolderWithPath("/Compare"),
              std::optional<fs::path>(folder / "data" / "QuillonWorks" / "Sumwise" / "Compare"));
    // An empty sub path names the application folder itself.
    EXPECT_EQ(sumwiseApplicationSupportSubFolderWithPath(""), sumwiseApplicationSupportFolder());
}

TEST_F(ApplicationSupportTest, SupportFolderCreationFailureLogsOneLine) {
    // The data folder has to exist first so that the plain file can be placed inside it, exactly
    // where the next level would be created.
    fs::create_directories(folder / "data");
    touch("data/QuillonWorks");  // a plain file where the folder belongs
    log::Capture capture;
    EXPECT_FALSE(sumwiseApplicationSupportSubFolderWithPath("Compare"));
    const auto lines = capture.lines();
    ASSERT_EQ(capture.count(log::Level::error), 1u);
    // These counts are asserted, not just expected, because the code below reads the first line
    // and would be out of bounds on an empty list.
    ASSERT_EQ(lines.size(), 1u);
    const std::string& text = lines[0].text;
    EXPECT_TRUE(text.starts_with("Could not create the app support directory: ")) << text;
    EXPECT_TRUE(text.ends_with(".")) << text;
    EXPECT_NE(text.find((folder / "data" / "QuillonWorks" / "Sumwise").string()), std::string::npos) << text;
}

TEST_F(ApplicationSupportTest, SubFolderCreationFailureLogsOneLine) {
    // The application folder must be created successfully here, so that the failure below comes
    // from the sub folder step and logs that step's message.
    const auto root = sumwiseApplicationSupportFolder();
    ASSERT_TRUE(root);
    testsupport::writeFile(*root / "Reports", "not a folder");
    log::Capture capture;
    EXPECT_FALSE(sumwiseApplicationSupportSubFolderWithPath("Reports/SumwiseReport-2.000000"));
    const auto lines = capture.lines();
    ASSERT_EQ(capture.count(log::Level::error), 1u);
    ASSERT_EQ(lines.size(), 1u);
    const std::string prefix = "Could not create the app support sub directory: \"" +
                               (*root / "Reports" / "SumwiseReport-2.000000").string() + "\" with error ";
    EXPECT_TRUE(lines[0].text.starts_with(prefix)) << lines[0].text;
    // Something must follow the prefix, namely the reason for the error; its wording is left open
    // because it may differ between systems.
    EXPECT_GT(lines[0].text.size(), prefix.size());
    EXPECT_EQ(testsupport::readFile(*root / "Reports"), "not a folder");
}

TEST_F(ApplicationSupportTest, SizeOfFileAtPath) {
    touch("empty", "");
    touch("five", "12345");
    fs::create_symlink(folder / "five", folder / "link");
    {
        // This capture ends with the block, so the one below starts without lines from the
        // successful calls.
        log::Capture capture;
        EXPECT_EQ(sizeOfFileAtPath(folder / "empty"), std::optional<std::uint64_t>(0));
        EXPECT_EQ(sizeOfFileAtPath(folder / "five"), std::optional<std::uint64_t>(5));
        // The size is that of the file the link points to, not of the link itself.
        EXPECT_EQ(sizeOfFileAtPath(folder / "link"), std::optional<std::uint64_t>(5));
        EXPECT_EQ(capture.lines().size(), 0u);
    }
    log::Capture capture;
    // A missing file gives no value and one logged error, which keeps it distinct from an empty
    // file, whose size is 0.
    EXPECT_FALSE(sizeOfFileAtPath(folder / "missing"));
    const auto lines = capture.lines();
    ASSERT_EQ(lines.size(), 1u);
    EXPECT_EQ(lines[0].level, log::Level::error);
    EXPECT_TRUE(lines[0].text.starts_with("could not find file size with error: ")) << lines[0].text;
}

// The smallest type with a toJson method; jsonEncodedData takes it as well as a ready Json value.
struct Encodable {
    int number;
    outside::foundation::Json toJson() const { return {{"number", number}}; }
};

TEST_F(ApplicationSupportTest, JsonEncodedDataIsCompact) {
    const auto data = jsonEncodedData(Encodable{7});
    ASSERT_TRUE(data);
    // The exact comparison allows no spaces or line breaks in the output.
    EXPECT_EQ(std::string(data->begin(), data->end()), R"({"number":7})");
    // Text that is not UTF-8 cannot be encoded.
    EXPECT_FALSE(jsonEncodedData(outside::foundation::Json("\xff\xfe")));
}

}  // namespace
}  // namespace sumwise
