// Thumbnails of an inspection: made by whichever walk runs (or by prepareForReporting),
// kept with the file records, counted as made, and carried into the PDF report, where
// poppler's pdfimages finds one picture per thumbnail.

#include <gtest/gtest.h>

#include <condition_variable>
#include <fstream>
#include <mutex>

#include "MediaTestSupport.hpp"
#include "PdfOracle.hpp"
#include "mediorb/testmedia/MediaGenerator.hpp"
#include "outside/Dupliset/REPReplicationBundle.hpp"
#include "outside/Dupliset/REPSourceInspector.hpp"
#include "InspectionWait.hpp"
#include "outside/Paperlyn/RPTReportManager.hpp"
#include "outside/foundation/UserDefaults.hpp"

// fontconfig keeps its configuration for the life of the process (pango loads it for
// the PDF); that is no leak of ours.
extern "C" const char* __lsan_default_suppressions() { return "leak:libfontconfig.so\n"; }

namespace outside::Dupliset {
namespace {

namespace fs = std::filesystem;
namespace tm = mediorb::testmedia;

// A card with a ProRes movie, a JPEG still, a text file and a movie cut in half.
class ThumbnailCard : public ::testing::Test {
protected:
    // Built once for the suite. The tests rely on its exact content: 4 files, of which 2 can give
    // a thumbnail.
    static void SetUpTestSuite() {
        folder_ = new mediatest::TemporaryFolder();
        const fs::path card = folder_->path() / "A001";
        fs::create_directories(card / "CLIPS");
        tm::QuickTimeOptions movie;
        movie.video.width = 320;
        movie.video.height = 180;
        ASSERT_TRUE(tm::writeQuickTimeMovie(card / "CLIPS" / "A001C001.mov", movie).ok());
        // Half the bytes of the good movie: it still counts as a file, but the tests expect no
        // thumbnail from it.
        mediatest::writeTruncatedCopy(card / "CLIPS" / "A001C001.mov", card / "CLIPS" / "A001C002.mov",
                                      static_cast<std::size_t>(fs::file_size(card / "CLIPS" / "A001C001.mov") / 2));
        tm::ImageOptions still;
        still.kind = tm::ImageKind::JPEG;
        still.width = 640;
        still.height = 480;
        ASSERT_TRUE(tm::writeImageFrame(card / "still.jpg", still).ok());
        // The temporary stream closes at the end of this statement, so the text is on disk before
        // an inspection runs.
        std::ofstream(card / "notes.txt") << "Day 1, card A001\n";
    }
    static void TearDownTestSuite() {
        delete folder_;
        folder_ = nullptr;
    }

    static fs::path card() { return folder_->path() / "A001"; }

    // Inspects the shared card with fresh settings. The log folder is reports_, which lies outside
    // the card, so report files can't change the file count the tests check.
    std::shared_ptr<REPSourceInspector> inspect(bool thumbnails) {
        auto bundle = std::make_shared<REPReplicationBundle>();
        bundle->createOrOptimizeReplicationNodeWithSources({card()}, {}, {}, {});
        auto inspector = REPSourceInspector::create(bundle);
        inspector->addChecksumType(2);
        inspector->setShouldRunThumbnailGeneration(thumbnails);
        inspector->setName("Card A001");
        inspector->setReportFileName("Card A001");
        inspector->setUseCommonLogFolder(true);
        inspector->setCommonLogFolderLocation(reports_.path().string());
        // EXPECT rather than ASSERT, because gtest's fatal assertions return without a value and
        // this method must return the inspector.
        EXPECT_TRUE(initializeAndWait(inspector));
        return inspector;
    }

    // Keeps the order of the file records, and the caller compares whole vectors, so a changed
    // record order fails the test as well as a missing name.
    static std::vector<std::string> namesWithThumbnails(const REPSourceInspector& inspector) {
        std::vector<std::string> names;
        for (const auto& record : inspector.fileRecords())
            if (record.thumbnail) names.push_back(record.filePath.filename().string());
        return names;
    }

    // gtest makes a new fixture object for each test, so this folder is per test, while the static
    // folder_ below lasts for the suite.
    mediatest::TemporaryFolder reports_;
    static mediatest::TemporaryFolder* folder_;
};

mediatest::TemporaryFolder* ThumbnailCard::folder_ = nullptr;

// Runs 4 walks with generation on and off, 8 inspections in all. Each walk hands back the progress
// fractions it was given, so one body can check them all; "prepare only" returns none and leaves
// the work to prepareForReporting.
TEST_F(ThumbnailCard, EveryWalkMakesTheThumbnailsThatCanBeMade) {
    using Walk = std::function<std::vector<double>(REPSourceInspector&)>;
    const std::pair<const char*, Walk> walks[] = {
        {"discovery",
         [](REPSourceInspector& i) {
             std::vector<double> fractions;
             // The bool& stop flag is left untouched, so this walk runs through to its end.
             i.filePathDiscoveryWalkReplicationSource(
                 [&](const fs::path&, const fs::path&, bool, bool&, double f) { fractions.push_back(f); });
             return fractions;
         }},
        {"update",
         [](REPSourceInspector& i) {
             std::vector<double> fractions;
             i.walkReplicationSourceWithUpdate([&](double f) { fractions.push_back(f); });
             return fractions;
         }},
        {"checksummed",
         [](REPSourceInspector& i) {
             std::vector<double> fractions;
             i.walkReplicationSource([&](const fs::path&, const fs::path&, const REPFileRecord*, double f) {
                 fractions.push_back(f);
             });
             return fractions;
         }},
        {"prepare only", [](REPSourceInspector&) { return std::vector<double>{}; }},
    };
    for (const auto& [name, walk] : walks) {
        SCOPED_TRACE(name);
        for (const bool on : {true, false}) {
            auto inspector = inspect(on);
            // Switching generation on makes nothing by itself; the inspection that inspect() has
            // completed must leave the count at zero.
            EXPECT_EQ(inspector->thumbnailsGenerated(), 0u) << "none before a walk";
            const auto fractions = walk(*inspector);
            EXPECT_TRUE(std::is_sorted(fractions.begin(), fractions.end()));
            // Runs after a walk that may already have made the thumbnails, so the count of 2 below
            // also shows that none is counted twice.
            inspector->prepareForReporting();
            EXPECT_EQ(inspector->totalFilesInReplicationStructure(), 4u);
            EXPECT_EQ(inspector->thumbnailsGenerated(), on ? 2u : 0u);
            EXPECT_EQ(inspector->totalFilesWithThumbnails(), inspector->thumbnailsGenerated());
            const std::vector<std::string> expected =
                on ? std::vector<std::string>{"A001C001.mov", "still.jpg"} : std::vector<std::string>{};
            EXPECT_EQ(namesWithThumbnails(*inspector), expected);
            for (const auto& record : inspector->fileRecords()) {
                if (!record.thumbnail) continue;
                // The limit holds for the longer side, so portrait pictures would be covered too.
                EXPECT_LE(std::max(record.thumbnail->width, record.thumbnail->height), kREPThumbnailPixelSize);
                // Only the "update" and "checksummed" walks must leave a checksum on the record;
                // the other two are exempt. The std::string makes this compare text, as name is a
                // plain char pointer.
                EXPECT_TRUE(record.checksumValue || name == std::string("discovery") || name == std::string("prepare only"));
            }
        }
    }
}

// Cancels from inside the first callback and sets stop as well; a second call would mean the walk
// went on. The thumbnail count has only an upper limit, since the test doesn't fix how many were
// made before the cancel.
TEST_F(ThumbnailCard, ACancelledWalkEndsWithoutWaitingForTheRest) {
    auto inspector = inspect(true);
    int calls = 0;
    inspector->filePathDiscoveryWalkReplicationSource([&](const fs::path&, const fs::path&, bool, bool& stop, double) {
        ++calls;
        inspector->replicatorCancel({});
        stop = true;
    });
    EXPECT_EQ(calls, 1);
    EXPECT_LE(inspector->thumbnailsGenerated(), 2u);
}

TEST_F(ThumbnailCard, ThePdfCarriesOnePicturePerThumbnail) {
    for (const bool on : {true, false}) {
        SCOPED_TRACE(on);
        auto inspector = inspect(on);
        // An empty callback: the walk is run for what it leaves in the inspector, not for its
        // progress.
        inspector->walkReplicationSource({});
        inspector->prepareForReporting();
        // Each pass has its own settings file, so the second can't pick up values from the first.
        // Declared before the manager, which is given its address, so it is destroyed after it.
        foundation::UserDefaults defaults(reports_ / (on ? "on.json" : "off.json"), "com.quillonworks.tests");
        Paperlyn::RPTReportManager manager;
        manager.setUserDefaults(&defaults);
        std::vector<fs::path> written;
        manager.generateReportsForReplicator(*inspector, static_cast<Paperlyn::RPTReportTypeMask>(Paperlyn::RPTReportType::PDF), {},
                                             [&](Paperlyn::RPTReportType, const fs::path& url) { written.push_back(url); });
        // Must be fatal, as written.front() below needs an element.
        ASSERT_EQ(written.size(), 1u);
        const auto images = paperlyn_test::pdfImages(written.front());
        ASSERT_EQ(images.size(), on ? 2u : 0u);
        std::vector<std::pair<int, int>> sizes;
        for (const auto& image : images) sizes.emplace_back(image.width, image.height);
        if (on) {
            // The longer side becomes 128 and the shape is kept: 320x180 gives 180 * 128 / 320 =
            // 72, and 640x480 gives 480 * 128 / 640 = 96. The order is that of the pictures in the
            // PDF.
            EXPECT_EQ(sizes, (std::vector<std::pair<int, int>>{{128, 72}, {128, 96}}));  // the movie, the still
        }
    }
}

}  // namespace
}  // namespace outside::Dupliset
