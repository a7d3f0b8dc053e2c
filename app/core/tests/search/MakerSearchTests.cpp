// The media-metadata client answers from format detection: a search with a maker row
// finds the clip files of that maker's cameras by what they are (every file the card
// builders wrote for a clip), over cards written by the format tests' card builders,
// through the real search activity and the real aggregate.

#include <gtest/gtest.h>

#include <algorithm>
#include <condition_variable>
#include <map>
#include <mutex>
#include <set>
#include <thread>

#include "SearchTestSupport.hpp"
#include "arri/tests/AriFixtures.hpp"
#include "formats/aggregate/tests/CardTree.hpp"
#include "outside/Crossconst/MediaFormatConstants.hpp"
#include "search/REPMetadeamonCommunicationManager.hpp"
#include "search/FileCriteriaSearchActivity.hpp"

namespace sumwise {
namespace {

namespace cc = outside::Crossconst;
namespace fs = std::filesystem;
using outside::Dupliset::REPMetadeamonCommunicationManager;
using outside::foundation::Json;
using testing::SearchFolder;

// Checks which files the metadata client reports for camera cards and which of them a search by
// maker lets through. ask() turns the client's callbacks into one blocking call and collects the
// entries here; runSearch() drives a whole search and waits for its final status. The card tests
// compare the results with the lists returned by the card builder, so a missing file fails as
// surely as an extra one. ARRI frame folders and a killed connection have tests of their own.
struct Answers {
    std::map<std::string, Json> byPath;
    int completions = 0;
    int duplicates = 0;
};

// Blocks until the client signals completion. The callbacks hold references to the locals of this
// function, so it must not return while they can still run.
Answers ask(REPMetadeamonCommunicationManager& client, const std::vector<std::string>& paths, bool deep) {
    std::mutex m;
    std::condition_variable cv;
    Answers answers;
    client.requestMetadataForUrls(
        paths,
        [&](const std::optional<Json>& entry) {
            std::lock_guard<std::mutex> lock(m);
            if (!entry) return;
            const auto path = (*entry)["filePath"].get<std::string>();
            // Must come before the assignment below, which would overwrite the first entry for a
            // path and hide the repeat.
            if (answers.byPath.count(path)) ++answers.duplicates;
            answers.byPath[path] = (*entry)["metadata"];
        },
        [&] {
            std::lock_guard<std::mutex> lock(m);
            ++answers.completions;
            cv.notify_all();
        },
        {}, deep);
    // Completion may come before this lock is taken. wait_for tests the predicate first, so an
    // early notification is not lost. The callbacks take the same mutex, and waiting releases it
    // so that they can go on.
    std::unique_lock<std::mutex> lock(m);
    EXPECT_TRUE(cv.wait_for(lock, std::chrono::seconds(60), [&] { return answers.completions == 1; }));
    return answers;
}

// Takes a copy so that results compare as collections: order is ignored, but a path listed twice
// still makes a difference.
std::vector<fs::path> sorted(std::vector<fs::path> paths) {
    std::sort(paths.begin(), paths.end());
    return paths;
}

std::shared_ptr<FileCriteriaSearchActivity> runSearch(const std::string& id, const fs::path& root,
                                                      std::vector<std::string> corporations, bool bypass = false) {
    auto parameters = std::make_shared<FileCriteriaMediaMetadataParameters>();
    parameters->corporationsToMatch = std::move(corporations);
    parameters->bypassFilters = bypass;
    auto search = FileCriteriaSearchActivity::make(id, {root}, parameters);
    search->begin();
    // Polls the status for up to 6000 steps of 5 ms, about 30 seconds, without pumping the main
    // queue. After a timeout the check below fails and the unfinished search is still returned.
    for (int i = 0; i < 6000 && !isFinalStatus(search->status()); ++i)
        std::this_thread::sleep_for(std::chrono::milliseconds(5));
    EXPECT_EQ(search->status(), RunStatus::completed);
    return search;
}

TEST(MakerSearch, TheClientReportsEveryClipOnceWithTheMakerOfItsCard) {
    SearchFolder folder;
    const auto tree = mediorb::formats_tests::makeCardTree(folder / "cards");
    // The link leads back to the root of the cards. Following it would report the same clips again
    // under longer paths such as cards/P2/loop/P2, which the comparison with the expected set
    // would catch.
    std::filesystem::create_directory_symlink(folder / "cards", folder / "cards/P2/loop");
    REPMetadeamonCommunicationManager client;
    ASSERT_TRUE(client.attemptToLaunchMetadataApplication());
    const auto answers = ask(client, {(folder / "cards").string()}, true);
    EXPECT_EQ(answers.duplicates, 0);
    std::set<std::string> expected;
    for (const auto& file : tree.allFiles()) expected.insert(file.string());
    std::set<std::string> reported;
    for (const auto& [path, metadata] : answers.byPath) reported.insert(path);
    EXPECT_EQ(reported, expected);
    for (const auto& clip : tree.clips) {
        std::vector<fs::path> files{clip.path};
        files.insert(files.end(), clip.partners.begin(), clip.partners.end());
        for (const auto& file : files) {
            SCOPED_TRACE(file.string());
            const auto it = answers.byPath.find(file.string());
            // A file with no answer has already failed the set comparison above; skipping it
            // avoids reading past the end of the map.
            if (it == answers.byPath.end()) continue;
            const Json& metadata = it->second;
            EXPECT_EQ(metadata.value(outside::Dupliset::kMetadataSourceKey, ""), outside::Dupliset::kMetadataSourceFormatDetection);
            EXPECT_EQ(metadata.value(cc::kHDFMediaConstantQuillonCorporation, ""), clip.corporation);
            EXPECT_FALSE(metadata.value(outside::Dupliset::kMetadataMediaFormatKey, "").empty());
            // A partner names the clip file it came with.
            EXPECT_EQ(metadata.value(outside::Dupliset::kMetadataPartnerOfKey, clip.path.string()), clip.path.string());
        }
    }
    // Without a deep search a card folder is no item.
    REPMetadeamonCommunicationManager shallow;
    EXPECT_TRUE(ask(shallow, {(folder / "cards").string()}, false).byPath.empty());
}

TEST(MakerSearch, AMakerRowFindsExactlyThatMakersClips) {
    SearchFolder folder;
    const auto tree = mediorb::formats_tests::makeCardTree(folder / "cards");
    // Names say nothing: a RED-looking name on a text file, a Sony clip renamed.
    folder.write("cards/misc/A001_C001_0101AB_001.R3D", "not a clip");
    for (const char* maker : {cc::QLBMediaCorporationSony, cc::QLBMediaCorporationPanasonic, cc::QLBMediaCorporationCanon,
                              cc::QLBMediaCorporationJVC, cc::QLBMediaCorporationRED}) {
        SCOPED_TRACE(maker);
        const auto search = runSearch(std::string("SearchTask-") + maker, folder / "cards", {maker});
        // Equality rules out extras too: for RED, the text file with the .R3D name must not
        // appear.
        EXPECT_EQ(sorted(search->urlsPassingAllParameters()), sorted(tree.filesOf(maker)));
    }
    // Two makers at once, and "Is a video file" (every reported item).
    auto search = runSearch("SearchTask-two", folder / "cards", {cc::QLBMediaCorporationSony, cc::QLBMediaCorporationCanon});
    auto both = tree.filesOf(cc::QLBMediaCorporationSony);
    // Several makers widen the search: a file passes if it belongs to either one, so the expected
    // list is the two lists joined.
    for (const auto& file : tree.filesOf(cc::QLBMediaCorporationCanon)) both.push_back(file);
    EXPECT_EQ(sorted(search->urlsPassingAllParameters()), sorted(both));
    // With the filters bypassed, the empty maker list does not exclude anything. The text file is
    // still missing from the result, because the client does not report it as a clip.
    search = runSearch("SearchTask-any", folder / "cards", {}, true);
    EXPECT_EQ(sorted(search->urlsPassingAllParameters()), sorted(tree.allFiles()));
}

// ARRI frames are known only through Rawbench's reader, which the client registers.
TEST(MakerSearch, ArriFramesAreFoundThroughTheRawReader) {
    SearchFolder folder;
    const auto clip = folder / "cards/A001C001";
    fs::create_directories(clip);
    const auto header = rawbench::testing::basicHeader(64, 32);
    // Makes three frames, A001C001_1000.ari to A001C001_1002.ari, in one folder.
    for (int i = 0; i < 3; ++i)
        rawbench::testing::writeFile(clip / ("A001C001_" + std::to_string(1000 + i) + ".ari"),
                                     rawbench::testing::ariFrame(header, rawbench::testing::flatMosaic(64, 32, 400)));
    folder.write("cards/notes/A001C002_1000.ari", "not a frame");
    const auto search = runSearch("SearchTask-arri", folder / "cards", {cc::QLBMediaCorporationArri});
    // The frame folder is the clip: it is reported, not its frames nor the stray file.
    EXPECT_EQ(search->urlsPassingAllParameters(), std::vector<fs::path>{clip});
    // The same folder searched for another maker must give nothing, which shows that the clip was
    // found by its maker and not just for being a clip.
    EXPECT_TRUE(runSearch("SearchTask-sony", folder / "cards", {cc::QLBMediaCorporationSony})
                    ->urlsPassingAllParameters()
                    .empty());
}

TEST(MakerSearch, ACancelledRequestStillCompletesOnce) {
    SearchFolder folder;
    for (int i = 0; i < 200; ++i) folder.write("many/n" + std::to_string(i) + ".txt", "");
    REPMetadeamonCommunicationManager client;
    // The connection is killed before the request is made. Launching then fails, yet ask() still
    // needs the completion callback, or it would wait out its 60 seconds.
    client.killConnection();
    EXPECT_FALSE(client.attemptToLaunchMetadataApplication());
    const auto answers = ask(client, {(folder / "many").string()}, true);
    EXPECT_TRUE(answers.byPath.empty());
    EXPECT_EQ(answers.completions, 1);
    // These lookups are static, so the killed client plays no part in them. A code without a maker
    // gives an empty optional, not an empty name.
    EXPECT_EQ(REPMetadeamonCommunicationManager::corporationForManufacturer(0), std::nullopt);
    EXPECT_EQ(REPMetadeamonCommunicationManager::corporationForManufacturer(128), std::string(cc::QLBMediaCorporationSony));
}

}  // namespace
}  // namespace sumwise
