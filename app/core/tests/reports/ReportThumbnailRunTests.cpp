// A report run over a card with a movie, a still, a text file and a truncated movie,
// with thumbnail generation on and off and one or several thumbnails a clip: the files
// with thumbnails, the PDF's pictures (as poppler's pdfimages lists them) and the usage
// record's media count agree.

#include <gtest/gtest.h>

#include <algorithm>
#include <condition_variable>
#include <fstream>
#include <mutex>

#include "MediaTestSupport.hpp"
#include "PdfOracle.hpp"
#include "history/ActivityStatistics.hpp"
#include "history/ReportRunDescription.hpp"
#include "mediorb/testmedia/MediaGenerator.hpp"
#include "outside/Dupliset/REPSettingsKeys.hpp"
#include "outside/foundation/UserDefaults.hpp"
#include "reports/ReportGenerationActivity.hpp"

namespace sumwise {
namespace {

namespace fs = std::filesystem;
namespace tm = mediorb::testmedia;

class FinishWaiter : public SumwiseActivityDelegate {
public:
    void activityStatusDidChange(const std::shared_ptr<SumwiseActivity>&) override {}
    void activityProgressDidChange(const std::shared_ptr<SumwiseActivity>& activity) override {
        std::lock_guard lock(mutex_);
        progresses.push_back(activity->progress());
    }
    void activityDidFinish(const std::shared_ptr<SumwiseActivity>&) override {
        std::lock_guard lock(mutex_);
        finished_ = true;
        cv_.notify_all();
    }
    bool wait() {
        std::unique_lock lock(mutex_);
        return cv_.wait_for(lock, std::chrono::minutes(2), [&] { return finished_; });
    }
    std::vector<float> progresses;

private:
    std::mutex mutex_;
    std::condition_variable cv_;
    bool finished_ = false;
};

TEST(ReportRunThumbnails, CountsAndPicturesFollowTheThumbnailsMade) {
    outside::mediatest::TemporaryFolder temp;
    const fs::path card = temp.path() / "A001";
    fs::create_directories(card / "CLIPS");
    tm::Mp4Options movie;
    movie.video.width = 320;
    movie.video.height = 180;
    movie.video.frameCount = 24;  // long enough for every thumbnail to be a frame of its own
    ASSERT_TRUE(tm::writeMp4Movie(card / "CLIPS" / "A001C001.mp4", movie).ok());
    outside::mediatest::writeTruncatedCopy(card / "CLIPS" / "A001C001.mp4", card / "CLIPS" / "A001C002.mp4",
                                           static_cast<std::size_t>(fs::file_size(card / "CLIPS" / "A001C001.mp4") / 3));
    tm::ImageOptions still;
    still.kind = tm::ImageKind::JPEG;
    ASSERT_TRUE(tm::writeImageFrame(card / "frame.jpg", still).ok());
    std::ofstream(card / "notes.txt") << "Card A001\n";

    outside::foundation::UserDefaults defaults(temp.path() / "settings.json", "com.quillonworks.Sumwise.tests");
    const StatisticsEnvironment environment{"Sumwise", "0.1.0 (1)", "Debian 12", false, std::nullopt};
    struct Case {
        const char* name;
        bool thumbnails;
        bool several;
        std::size_t pictures;  // in the PDF
    };
    // Several a clip: the movie's four frames and the still's one picture.
    const Case cases[] = {{"one-a-clip", true, false, 2}, {"several-a-clip", true, true, 5}, {"none", false, true, 0}};
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        const bool thumbnails = c.thumbnails;
        const fs::path out = temp.path() / (std::string("out-") + c.name);
        const fs::path work = temp.path() / (std::string("work-") + c.name);
        fs::create_directories(out);
        fs::create_directories(work);
        defaults.setBool(thumbnails, outside::Dupliset::kREPPreferencesGenerateThumbnailsKey);
        defaults.setBool(c.several, outside::Dupliset::kREPPreferencesGenerateMultipleThumbnails);

        auto activity = ReportGenerationActivity::create("Report-1", "Shoot Day", {card}, out, work);
        activity->reportTypesRequested = {RPTReportType::PDF};
        activity->setUserDefaults(&defaults);
        auto waiter = std::make_shared<FinishWaiter>();
        activity->setTaskDelegate(waiter);
        activity->begin();
        ASSERT_TRUE(waiter->wait());
        ASSERT_EQ(activity->status(), RunStatus::completed);

        const std::uint64_t expected = thumbnails ? 2 : 0;  // the movie and the still
        EXPECT_EQ(activity->totalFiles(), std::optional<std::uint64_t>(4));
        EXPECT_EQ(activity->totalVideoFiles(), std::optional<std::uint64_t>(expected));
        const auto record = makeSumwiseStatFields(*activity, environment, describeReportRun(*activity));
        EXPECT_EQ(record.numberOfMediaItemsDetected, std::optional<std::int64_t>(static_cast<std::int64_t>(expected)));

        const auto lookup = activity->generatedReportLookup();
        const auto pdf = lookup.find(static_cast<std::uint64_t>(RPTReportType::PDF));
        ASSERT_NE(pdf, lookup.end());
        const auto images = paperlyn_test::pdfImages(pdf->second);
        EXPECT_EQ(images.size(), c.pictures);
        // The movie's pictures keep its 16:9 shape at the thumbnail size.
        EXPECT_EQ(std::count_if(images.begin(), images.end(),
                                [](const paperlyn_test::PdfImage& image) { return image.width == 128 && image.height == 72; }),
                  static_cast<std::ptrdiff_t>(c.pictures == 0 ? 0 : c.pictures - 1));
        // The walk moves the progress on file by file, never backwards.
        EXPECT_GE(waiter->progresses.size(), 4u);
        EXPECT_TRUE(std::is_sorted(waiter->progresses.begin(), waiter->progresses.end()));
    }
}

}  // namespace
}  // namespace sumwise
