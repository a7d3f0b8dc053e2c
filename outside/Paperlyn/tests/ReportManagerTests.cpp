// The report manager renders PDF, TXT and CSV reports; the PDF is read back
// with pdftotext and pdfimages (poppler), the CSV by its RFC 4180 quoting.

#include <cairo.h>

#include <filesystem>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "TestSupport.hpp"
#include "outside/Paperlyn/RPTReportManager.hpp"
#include "outside/Paperlyn/RPTSettingsKeys.hpp"
#include "outside/foundation/UserDefaults.hpp"

// Fontconfig keeps its font caches for the life of the process; under
// LeakSanitizer they show as leaks that are not ours.
extern "C" const char* __lsan_default_suppressions() {
    // LeakSanitizer looks this function up by its C name and reads one "type:pattern" rule per
    // line; the pattern is matched against the module, function or source file in the leak's
    // stack, so other leaks still fail the run.
    return "leak:libfontconfig.so\n";
}

namespace {

using namespace outside::Paperlyn;
using namespace paperlyn_test;
namespace fs = std::filesystem;
namespace QS = outside::QuillonSecurity;

// Stands in for the replicator that the manager asks for its report data. The fields are public so
// that a test can change the folder, file name or records between two calls to generate().
class FakeSource : public RPTReportSource {
public:
    std::string name = "Day 3 Card A";
    fs::path folder;
    std::string fileName = "Sumwise Report";
    std::vector<RPTReportFileRecord> records;

    std::string reportName() const override { return name; }
    fs::path reportFolderLocation() const override { return folder; }
    std::string reportFileName() const override { return fileName; }
    std::vector<RPTReportFileRecord> reportFileRecords() const override { return records; }
};

// Gives each test a fresh temporary folder, three sample records and a manager wired to its own
// defaults file, so settings made in one test cannot reach another.
class ReportTest : public ::testing::Test {
protected:
    void SetUp() override {
        source.folder = temp.path() / "out";
        fs::create_directories(source.folder);
        const fs::path card = temp.path() / "CARD_A";
        // None of these card files is created on disk, so the sizes in the reports must come from
        // the records. The first size is 5 * 2^32 = 21474836480, which would become 0 if cut to 32
        // bits. The second name holds a comma and quotes to exercise the CSV quoting, and has no
        // date and no MD5. The third has non-ASCII letters, markup characters and no checksums at
        // all.
        source.records = {
            {card / "A001/A001C001.mov", card, 5ull << 32, outside::foundation::Date::fromUnixSeconds(1700000000),
             {{"44bc2cf5ad770999", QS::kChecksumTypeXXHash64}, {"900150983cd24fb0d6963f7d28e17f72", QS::kChecksumTypeMD5}}, nullptr, {}},
            {card / "A001/take, \"best\".wav", card, 1234, std::nullopt, {{"0123456789abcdef", QS::kChecksumTypeXXHash64}}, nullptr, {}},
            {card / "caf\xC3\xA9 <b>bold</b>.mov", card, 7, std::nullopt, {}, nullptr, {}},
        };
        defaults = std::make_unique<outside::foundation::UserDefaults>(temp.path() / "defaults.json", "test.paperlyn");
        // The manager is handed a raw pointer while the fixture keeps ownership, so defaults has
        // to stay alive as long as the manager may use it.
        manager.setUserDefaults(defaults.get());
    }

    // Collects what the two callbacks deliver, in the order of the calls: finished reports with
    // their paths, and progress fractions.
    struct Written {
        std::vector<std::pair<RPTReportType, fs::path>> reports;
        std::vector<double> fractions;
    };
    Written generate(RPTReportTypeMask types) {
        Written w;
        // Both lambdas capture the local w by reference, so this depends on the manager making its
        // calls before it returns.
        manager.generateReportsForReplicator(
            source, types, [&](double f) { w.fractions.push_back(f); },
            [&](RPTReportType type, const fs::path& url) { w.reports.emplace_back(type, url); });
        return w;
    }

    void writeLogo(const fs::path& file) {
        cairo_surface_t* s = cairo_image_surface_create(CAIRO_FORMAT_ARGB32, 120, 40);
        cairo_t* cr = cairo_create(s);
        cairo_set_source_rgb(cr, 0.8, 0.1, 0.1);
        cairo_paint(cr);
        // The drawing context goes first, since the surface has to outlive the drawing but must
        // still exist when the PNG is written below.
        cairo_destroy(cr);
        cairo_surface_write_to_png(s, file.c_str());
        cairo_surface_destroy(s);
    }

    // Members are destroyed in reverse order: the manager goes before the defaults it points to,
    // and the temporary folder goes last, after everything that refers to paths inside it.
    TempDir temp;
    FakeSource source;
    std::unique_ptr<outside::foundation::UserDefaults> defaults;
    RPTReportManager manager;
};

TEST_F(ReportTest, WritesReadableReportsOfEveryKind) {
    defaults->setBool(true, kRPTAddNotesToReportKey);
    defaults->setObject(std::string("Camera A, second unit"), kRPTNotesToAddToReportKey);
    defaults->setBool(true, KRPTUsePDFCustomLogoKey);
    writeLogo(temp.path() / "logo.png");
    defaults->setObject((temp.path() / "logo.png").string(), KRPTPDFCustomLogoFileLocationKey);

    const auto w = generate(RPTReportType::PDF | RPTReportType::TXT | RPTReportType::CSV);
    ASSERT_EQ(w.reports.size(), 3u);
    EXPECT_EQ(w.reports[0].first, RPTReportType::PDF);
    EXPECT_EQ(w.reports[0].second, source.folder / "Sumwise Report.pdf");
    EXPECT_EQ(w.reports[1].second, source.folder / "Sumwise Report.txt");
    EXPECT_EQ(w.reports[2].second, source.folder / "Sumwise Report.csv");
    ASSERT_FALSE(w.fractions.empty());
    EXPECT_DOUBLE_EQ(w.fractions.back(), 1.0);

    const auto text = runIn(source.folder, {"pdftotext", "-layout", "Sumwise Report.pdf", "-"}, false);
    ASSERT_EQ(text.status, 0);
    // Finding the literal <b> tags in the extracted text shows that file names are printed as
    // plain text and not interpreted as markup.
    for (const char* expected : {"Day 3 Card A", "Files: 3", "A001C001.mov", "take, \"best\".wav",
                                 "caf\xC3\xA9 <b>bold</b>.mov", "44bc2cf5ad770999", "900150983cd24fb0d6963f7d28e17f72",
                                 "Camera A, second unit", "21474836480 bytes", "xxHash64", "Page 1"})
        EXPECT_NE(text.output.find(expected), std::string::npos) << expected << "\n" << text.output;
    // The width and height columns must show the 120 by 40 pixels drawn by writeLogo, which proves
    // that the logo was embedded at its own resolution.
    const auto images = runIn(source.folder, {"pdfimages", "-list", "Sumwise Report.pdf"}, false);
    EXPECT_NE(images.output.find("120    40"), std::string::npos) << images.output;

    const std::string txt = readFile(source.folder / "Sumwise Report.txt");
    EXPECT_NE(txt.find("Camera A, second unit"), std::string::npos);
    EXPECT_NE(txt.find("    MD5: 900150983cd24fb0d6963f7d28e17f72"), std::string::npos);

    const std::string csv = readFile(source.folder / "Sumwise Report.csv");
    EXPECT_EQ(csv.substr(0, csv.find('\n')), "Path,Size,Modification Date,xxHash64,MD5");
    // The whole path is quoted because it contains a comma and quotes, and each inner quote is
    // doubled. The missing date leaves an empty field between 1234 and the hash, and the missing
    // MD5 leaves an empty last field, so the row keeps the five columns of the header.
    EXPECT_NE(csv.find("\"" + (temp.path() / "CARD_A/A001/take, \"\"best\"\".wav").string() + "\",1234,,0123456789abcdef,\n"),
              std::string::npos)
        << csv;
}

TEST_F(ReportTest, ManyFilesMakeManyPagesAndBadNamesDoNotBreakThePDF) {
    // Adds 120 records to the three from SetUp. The bytes FF and FE can never occur in valid
    // UTF-8, so each name checks that text drawing survives bad input.
    for (int i = 0; i < 120; ++i)
        source.records.push_back({temp.path() / ("CARD_A/clip_" + std::to_string(i) + "_\xFF\xFE.mov"), temp.path(), 1, std::nullopt,
                                  {{"0123456789abcdef", QS::kChecksumTypeXXHash64}}, nullptr, {}});
    const auto w = generate(static_cast<RPTReportTypeMask>(RPTReportType::PDF));
    ASSERT_EQ(w.reports.size(), 1u);
    const auto text = runIn(source.folder, {"pdftotext", "Sumwise Report.pdf", "-"}, false);
    // The last record must be there, so neither a page break nor a bad name may end the listing
    // early.
    EXPECT_NE(text.output.find("clip_119_"), std::string::npos);
    const auto info = runIn(source.folder, {"pdfinfo", "Sumwise Report.pdf"}, false);
    EXPECT_EQ(info.output.find("Pages:          1\n"), std::string::npos) << info.output;
}

TEST_F(ReportTest, NeverReplacesAReportAndKeepsOneSuffix) {
    // Only the TXT name is taken, yet all three reports must move to the suffix -1, so that a set
    // always shares one stem.
    writeFile(source.folder / "Sumwise Report.txt", "keep me");
    const auto w = generate(RPTReportType::PDF | RPTReportType::TXT | RPTReportType::CSV);
    ASSERT_EQ(w.reports.size(), 3u);
    for (const auto& [type, url] : w.reports) EXPECT_EQ(url.stem(), "Sumwise Report-1") << url;
    EXPECT_EQ(readFile(source.folder / "Sumwise Report.txt"), "keep me");
    EXPECT_FALSE(fs::exists(source.folder / "Sumwise Report.pdf"));  // the half-made set was taken back
}

TEST_F(ReportTest, NothingToRenderOrNowhereToWrite) {
    // An empty mask and masks holding only types that this manager does not render must still
    // report completion, with a single fraction of 1.0 and no file.
    const RPTReportTypeMask only[] = {0, static_cast<RPTReportTypeMask>(RPTReportType::MHL),
                                      RPTReportType::MHL | RPTReportType::checksumList};
    for (const auto types : only) {
        const auto w = generate(types);
        EXPECT_TRUE(w.reports.empty());
        ASSERT_EQ(w.fractions.size(), 1u);
        EXPECT_DOUBLE_EQ(w.fractions[0], 1.0);
    }
    EXPECT_TRUE(fs::is_empty(source.folder));

    writeFile(temp.path() / "plain", "x");
    // The target folder is now a regular file, so nothing can be created below it and no report
    // may be announced.
    source.folder = temp.path() / "plain";
    EXPECT_TRUE(generate(static_cast<RPTReportTypeMask>(RPTReportType::TXT)).reports.empty());

    source.folder = temp.path() / "out";
    // Joined to the folder unchanged, this name would put the report in the parent, at escape.txt
    // beside "out"; the checks require it to stay inside the folder.
    source.fileName = "../escape";
    const auto w = generate(static_cast<RPTReportTypeMask>(RPTReportType::TXT));
    ASSERT_EQ(w.reports.size(), 1u);
    EXPECT_EQ(w.reports[0].second.parent_path(), source.folder);
    EXPECT_FALSE(fs::exists(temp.path() / "escape.txt"));

    defaults->setBool(true, KRPTUsePDFCustomLogoKey);
    // An unreadable logo must not cost the user the report: the PDF is still expected.
    defaults->setObject((temp.path() / "plain").string(), KRPTPDFCustomLogoFileLocationKey);  // no PNG
    EXPECT_EQ(generate(static_cast<RPTReportTypeMask>(RPTReportType::PDF)).reports.size(), 1u);
}

}  // namespace
