// The media-file enumeration over card folders written here: what it groups and orders
// against what find and ffprobe see, and trees that must end with a report.

#include <sys/stat.h>

#include <algorithm>
#include <future>
#include <set>
#include <sstream>
#include <thread>

#include <gtest/gtest.h>

#include "DiscoveryTestSupport.hpp"
#include "dng/tests/DngFixtures.hpp"
#include "formats/aggregate/tests/CardTree.hpp"
#include "framewell/AppDelegate.hpp"
#include "mediorb/testmedia/MediaGenerator.hpp"
#include "testsupport/FFprobe.hpp"
#include "testsupport/Files.hpp"
#include "testsupport/TemporaryFolder.hpp"
#include "testsupport/ToolRunner.hpp"

namespace framewell {
namespace {

namespace fs = std::filesystem;
namespace testmedia = mediorb::testmedia;
using tests::runWithin;
using tests::writeMovie;

struct Reported {
    std::vector<std::pair<std::int64_t, std::vector<std::string>>> groups;
    std::optional<std::uint64_t> planned;
    std::vector<std::uint64_t> progress;
    int plannedCalls = 0;

    std::multiset<std::string> paths() const {
        std::multiset<std::string> all;
        for (const auto& [type, group] : groups)
            for (const auto& path : group) all.insert(path);
        return all;
    }
};

Reported enumerate(const std::vector<std::string>& paths, bool deep, std::uint64_t groupings,
                   const std::vector<std::string>& extensionsToIgnore = {}, const std::vector<std::string>& known = {}) {
    Reported reported;
    AppDelegate::enumerateMediaFileInformationDictionariesForFileSystemPaths(
        paths, extensionsToIgnore, known, deep, groupings,
        [&](const std::vector<AnalysisEntry>& entries, std::int64_t type, bool&) {
            std::vector<std::string> group;
            for (const auto& entry : entries) group.push_back(entry.filePath);
            reported.groups.emplace_back(type, group);
        },
        [&](std::uint64_t count) {
            reported.planned = count;
            ++reported.plannedCalls;
        },
        [&](std::uint64_t count) { reported.progress.push_back(count); });
    return reported;
}

// Every line find prints for the tree, as paths.
std::vector<std::string> findLines(const fs::path& root, const std::vector<std::string>& predicates) {
    std::vector<std::string> arguments{"find", root.string()};
    arguments.insert(arguments.end(), predicates.begin(), predicates.end());
    std::istringstream lines(testsupport::toolOutput(arguments));
    std::vector<std::string> found;
    for (std::string line; std::getline(lines, line);)
        if (!line.empty()) found.push_back(line);
    std::sort(found.begin(), found.end());
    return found;
}

TEST(MediaFileEnumeration, CardFolderIsGroupedAndOrderedAsFindAndFfprobeSeeIt) {
    testsupport::TemporaryFolder folder;
    const auto tree = mediorb::formats_tests::makeCardTree(folder / "cards");
    // Beside the cards: a movie that is ignored by extension, a hidden movie and a known one.
    ASSERT_TRUE(writeMovie(folder / "cards/edit/skip.m4v"));
    ASSERT_TRUE(writeMovie(folder / "cards/edit/.hidden.mov"));
    ASSERT_TRUE(writeMovie(folder / "cards/edit/known.mov"));

    const auto reported = runWithin(std::chrono::seconds(90), [&] {
        return enumerate({(folder / "cards").string()}, true, 3, {"M4V"}, {(folder / "cards/edit/known.mov").string()});
    });
    ASSERT_TRUE(reported);

    // Every clip with all its partners; a file in both a merge and a span group comes in
    // both. What else is reported is a file ffprobe reads a picture from (card thumbnails).
    const auto all = reported->paths();
    for (const auto& file : tree.allFiles()) EXPECT_GE(all.count(file.string()), 1u) << file;

    // A clip of several files comes as one partner group holding exactly its files; the
    // P2 recording in the order its clip files chain it.
    for (const auto& clip : tree.clips) {
        if (clip.partners.empty()) continue;
        std::set<std::string> whole{clip.path.string()};
        for (const auto& partner : clip.partners) whole.insert(partner.string());
        const bool grouped = std::any_of(reported->groups.begin(), reported->groups.end(), [&](const auto& group) {
            return group.first != 0 && std::set<std::string>(group.second.begin(), group.second.end()) == whole &&
                   group.second.size() == whole.size();
        });
        EXPECT_TRUE(grouped) << clip.path;
    }
    const auto& p2 = tree.clips.front();
    const std::vector<std::string> chained{p2.path.string(), p2.partners[0].string(), p2.partners[1].string()};
    EXPECT_TRUE(std::any_of(reported->groups.begin(), reported->groups.end(),
                            [&](const auto& group) { return group.first == 1 && group.second == chained; }));
    // Every reported file is one ffprobe reads video from; every frame folder holds the
    // frames find lists there.
    for (const auto& path : reported->paths()) {
        if (fs::is_directory(path)) {
            EXPECT_GE(findLines(path, {"-maxdepth", "1", "-type", "f", "(", "-name", "*.dpx", "-o", "-name", "*.jpg", ")"}).size(), 3u)
                << path;
            continue;
        }
        const auto probe = testsupport::ffprobeJson(path, {"-show_streams", "-select_streams", "v"});
        ASSERT_TRUE(probe) << path;
        EXPECT_FALSE((*probe)["streams"].empty()) << path;
    }
    // Every QuickTime movie find sees, except the hidden and the known one, is reported.
    for (const auto& movie : findLines(folder / "cards", {"-type", "f", "-name", "*.mov", "!", "-name", ".*"})) {
        if (movie == (folder / "cards/edit/known.mov").string()) continue;
        EXPECT_EQ(reported->paths().count(movie), 1u) << movie;
    }
    EXPECT_EQ(reported->paths().count((folder / "cards/edit/known.mov").string()), 0u);
    EXPECT_EQ(reported->paths().count((folder / "cards/edit/skip.m4v").string()), 0u);

    // The plan is told once; progress only grows and ends at what was planned or below.
    EXPECT_EQ(reported->plannedCalls, 1);
    ASSERT_TRUE(reported->planned);
    ASSERT_FALSE(reported->progress.empty());
    EXPECT_TRUE(std::is_sorted(reported->progress.begin(), reported->progress.end()));
    EXPECT_LE(reported->progress.back(), *reported->planned + 1);
}

TEST(MediaFileEnumeration, FilesOfASequenceFolderStandForTheSequenceAndShallowSearchStaysOnTop) {
    testsupport::TemporaryFolder folder;
    const auto reel = mediorb::formats_tests::makeDpxReel(folder / "scans/reel1", 3);
    ASSERT_TRUE(writeMovie(folder / "top.mov"));
    ASSERT_TRUE(writeMovie(folder / "sub/deeper.mov"));

    // A CinemaDNG clip is one item too.
    negvault::testing::writeClip(folder / "dng/A001_C001", 3);

    // Two frames named by themselves give the one sequence, once.
    const auto frames = findLines(reel, {"-name", "*.dpx"});
    ASSERT_EQ(frames.size(), 3u);
    const auto named = enumerate({frames[0], frames[1]}, false, 0);
    ASSERT_EQ(named.groups.size(), 1u);
    EXPECT_EQ(named.groups[0].first, 0);
    EXPECT_EQ(named.groups[0].second, std::vector<std::string>{reel.string()});

    // Without deep search a folder that is no clip is not entered.
    const auto shallow = enumerate({folder.path().string()}, false, 0);
    EXPECT_TRUE(shallow.groups.empty());
    const auto deep = enumerate({folder.path().string()}, true, 0);
    EXPECT_EQ(deep.paths(), (std::multiset<std::string>{reel.string(), (folder / "top.mov").string(),
                                                       (folder / "sub/deeper.mov").string(),
                                                       (folder / "dng/A001_C001").string()}));
    // A stop from the receiver ends the enumeration at that group.
    int calls = 0;
    AppDelegate::enumerateMediaFileInformationDictionariesForFileSystemPaths(
        {folder.path().string()}, {}, {}, true, 0,
        [&](const std::vector<AnalysisEntry>&, std::int64_t, bool& stop) {
            ++calls;
            stop = true;
        },
        {}, {});
    EXPECT_EQ(calls, 1);
}

TEST(MediaFileEnumeration, HostileTreesEndWithAReport) {
    testsupport::TemporaryFolder outside;
    ASSERT_TRUE(writeMovie(outside / "elsewhere.mov"));
    struct Case {
        const char* name;
        std::function<void(const fs::path&)> make;
    };
    const std::vector<Case> cases{
        {"empty folder", [](const fs::path&) {}},
        {"damaged and truncated movies",
         [](const fs::path& root) {
             testsupport::writeFile(root / "garbage.mov", std::string(4096, '\x5a'));
             ASSERT_TRUE(writeMovie(root / "cut.mov"));
             fs::resize_file(root / "cut.mov", fs::file_size(root / "cut.mov") / 3);
             testsupport::writeFile(root / "closed.mov", "moov");
             fs::permissions(root / "closed.mov", fs::perms::none);
         }},
        {"a pipe", [](const fs::path& root) { ASSERT_EQ(::mkfifo((root / "pipe.mov").c_str(), 0600), 0); }},
        // The frames beside a pipe are read one by one, never as a sequence that holds it.
        {"a pipe among frames",
         [](const fs::path& root) {
             mediorb::formats_tests::makeDpxReel(root / "reel", 3);
             ASSERT_EQ(::mkfifo((root / "reel/reel.0000003.dpx").c_str(), 0600), 0);
         }},
        {"a link loop", [](const fs::path& root) { fs::create_directory_symlink(root, root / "loop"); }},
        {"links out of the folder",
         [&](const fs::path& root) {
             fs::create_symlink(outside / "elsewhere.mov", root / "link.mov");
             fs::create_directory_symlink(outside.path(), root / "outside");
             fs::create_symlink("/dev/zero", root / "zero.mov");
             fs::create_symlink(root / "nothing.mov", root / "dangling.mov");
         }},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        testsupport::TemporaryFolder folder;
        fs::create_directories(folder / "card");
        ASSERT_TRUE(writeMovie(folder / "card/good.mov"));
        c.make(folder / "card");
        const auto reported =
            runWithin(std::chrono::seconds(60), [&] { return enumerate({(folder / "card").string()}, true, 3); });
        ASSERT_TRUE(reported) << "no end";
        std::multiset<std::string> paths = reported->paths();
        std::erase_if(paths, [&](const std::string& p) { return p.find("/reel/reel.000000") != std::string::npos && p.find("0000003") == std::string::npos; });
        EXPECT_EQ(paths, std::multiset<std::string>{(folder / "card/good.mov").string()});
        EXPECT_EQ(reported->plannedCalls, 1);
    }
}

}  // namespace
}  // namespace framewell
