// The media-metadata client that answers from file names.

#include <gtest/gtest.h>

#include <condition_variable>
#include <mutex>
#include <set>
#include <thread>

#include "SearchTestSupport.hpp"
#include "outside/Crossconst/MediaFormatConstants.hpp"
#include "outside/DuplisetMetadata/REPMetadeamonCommunicationManager.hpp"
#include "search/FileCriteriaSearchActivity.hpp"

namespace sumwise {
namespace {

namespace cc = outside::Crossconst;
using outside::Dupliset::REPMetadeamonCommunicationManager;
using outside::foundation::Json;
using testing::SearchFolder;

// The names alone are judged; no such files exist. The rows cover extensions that tell the maker,
// a movie extension that tells none, and three names that are not media, among them ".mov", where
// the dot starts a hidden name and not an extension.
TEST(MetadataClient, NamesTellMediaFilesAndMakersAndSaySo) {
    struct Case {
        const char* name;
        bool media;
        const char* maker;
    } cases[] = {
        {"A001_C001.R3D", true, cc::QLBMediaCorporationRED}, {"clip.braw", true, cc::QLBMediaCorporationBlackMagic},
        {"frame.ari", true, cc::QLBMediaCorporationArri},    {"clip.mov", true, nullptr},
        {"notes.txt", false, nullptr},                        {".mov", false, nullptr},
        {"noextension", false, nullptr},
    };
    for (const auto& c : cases) {
        auto metadata = REPMetadeamonCommunicationManager::metadataForFileName(c.name);
        ASSERT_EQ(metadata.has_value(), c.media) << c.name;
        // Names that are not media pass the assertion above without metadata, so the optional must
        // not be read for them.
        if (!metadata) continue;
        EXPECT_EQ((*metadata)[outside::Dupliset::kMetadataSourceKey], outside::Dupliset::kMetadataSourceFileName) << c.name;
        auto it = metadata->find(cc::kHDFMediaConstantQuillonCorporation);
        if (c.maker) {
            ASSERT_NE(it, metadata->end()) << c.name;
            EXPECT_EQ(*it, c.maker) << c.name;
        } else {
            EXPECT_EQ(it, metadata->end()) << c.name;
        }
    }
}

// The two clips lie at different depths. The text file, the clip in a hidden folder, the dot file
// and the link back to card must add nothing; a walk that followed the link would meet the same
// clips again under card/loop.
TEST(MetadataClient, DeepRequestReportsMediaBelowFoldersOnceAndCompletesOnce) {
    SearchFolder folder;
    auto red = folder.write("card/CLIPS/A001.R3D");
    auto mov = folder.write("card/b.mov");
    folder.write("card/readme.txt");
    folder.write("card/.hidden/c.mov");
    folder.write("card/._d.mov");
    std::filesystem::create_symlink(folder / "card", folder / "card/loop");
    REPMetadeamonCommunicationManager client;
    ASSERT_TRUE(client.attemptToLaunchMetadataApplication());
    std::mutex m;
    std::condition_variable cv;
    std::set<std::string> paths;
    int completions = 0;
    // The callbacks may run on another thread, so they take the mutex before touching paths and
    // completions. An update without an entry is skipped.
    client.requestMetadataForUrls(
        {(folder / "card").string()},
        [&](const std::optional<Json>& entry) {
            std::lock_guard<std::mutex> lock(m);
            if (entry) paths.insert((*entry)["filePath"].get<std::string>());
        },
        [&] {
            std::lock_guard<std::mutex> lock(m);
            ++completions;
            cv.notify_all();
        },
        {}, true);
    // wait_for returns with the lock held again, so paths is read under it.
    std::unique_lock<std::mutex> lock(m);
    ASSERT_TRUE(cv.wait_for(lock, std::chrono::seconds(20), [&] { return completions == 1; }));
    EXPECT_EQ(paths, (std::set<std::string>{red.string(), mov.string()}));
}

// No client factory is set, which leaves the search with its own client.
TEST(MetadataClient, SearchWithoutQueryUsesTheRealClient) {
    SearchFolder folder;
    auto red = folder.write("card/A001.R3D");
    folder.write("card/b.mov");
    auto parameters = std::make_shared<FileCriteriaMediaMetadataParameters>();
    parameters->corporationsToMatch = {cc::QLBMediaCorporationRED};
    auto search = FileCriteriaSearchActivity::make("SearchTask-r", {folder / "card"}, parameters);
    search->begin();
    // At most 2000 waits of 5 ms, about 10 seconds; after that the status check below fails
    // instead of the test hanging.
    for (int i = 0; i < 2000 && !isFinalStatus(search->status()); ++i)
        std::this_thread::sleep_for(std::chrono::milliseconds(5));
    EXPECT_EQ(search->status(), RunStatus::completed);
    EXPECT_EQ(search->urlsPassingAllParameters(), std::vector<std::filesystem::path>{red});

    // A filter without makers reads "Is a video file" in the report.
    auto report = search->writeReport(folder / "r");
    ASSERT_TRUE(report);
    EXPECT_NE(SearchFolder::read(*report).find("\nQLBMediaCorporationRED format\n"), std::string::npos);
    // The report is expected to follow changes made to the shared parameters after the search has
    // ended, so no second search is needed.
    parameters->corporationsToMatch.clear();
    parameters->bypassFilters = true;
    auto video = search->writeReport(folder / "v");
    ASSERT_TRUE(video);
    EXPECT_NE(SearchFolder::read(*video).find("All of the following are true\nIs a video file\n\n\n"), std::string::npos);
}

}  // namespace
}  // namespace sumwise
