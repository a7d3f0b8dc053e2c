// Batch evaluation end to end over the cards the family builders write, the decodable
// file registry, and bad trees (link loops, unreadable and vanishing items, a folder of
// ten thousand files).

#include <sys/stat.h>

#include <map>
#include <mutex>
#include <set>

#include <gtest/gtest.h>

#include "formats/aggregate/HDFFormatAggregate.hpp"
#include "formats/aggregate/HDFTreeWalk.hpp"
#include "formats/aggregate/tests/CardTree.hpp"
#include "formats/base/HDFormat.hpp"
#include "formats/engines/HDFFFmpegUtility.hpp"
#include "formats/sequences/HDFDPXUtility.hpp"
#include "formats/sequences/HDFFolderListing.hpp"

namespace mediorb {
namespace {

namespace fs = std::filesystem;
using formats_tests::FormatTestFolder;

struct Reported {
    std::vector<std::string> spans;
    std::vector<std::string> merges;
    HDFUtilityList utilities;
};

struct Evaluation {
    std::vector<std::string> order;
    std::map<std::string, Reported> items;
};

Evaluation evaluate(const std::vector<std::string>& paths, bool deep, bool spans = true, bool merges = true,
                    const std::vector<std::string>& ignoredExtensions = HDFormat::knownFileExtensionsMisconstruedAsVideoFiles(),
                    const std::vector<std::string>& ignoredFiles = {}, std::uint64_t mediaType = HDFMediaTypeToMatchVideo) {
    Evaluation evaluation;
    HDFFormatAggregate::sharedInstance()->evaluateFormatOfFilePaths(
        paths, ignoredExtensions, ignoredFiles, mediaType, deep, spans, merges,
        [&](const std::string& path, const auto& spanPartners, const auto& mergePartners, const HDFUtilityList& uts) {
            EXPECT_FALSE(evaluation.items.count(path)) << path << " reported twice";
            EXPECT_TRUE(!spanPartners || !spanPartners->empty());
            EXPECT_TRUE(!mergePartners || !mergePartners->empty());
            evaluation.order.push_back(path);
            evaluation.items[path] = {spanPartners.value_or(std::vector<std::string>{}),
                                      mergePartners.value_or(std::vector<std::string>{}), uts};
        });
    return evaluation;
}

std::set<std::string> keys(const Evaluation& evaluation) {
    std::set<std::string> found;
    for (const auto& [path, item] : evaluation.items) found.insert(path);
    return found;
}

TEST(BatchEvaluation, EveryCardReportsEachClipOnceWithItsPartners) {
    FormatTestFolder folder;
    const auto tree = formats_tests::makeCardTree(folder.path());
    const auto evaluation = evaluate({folder.path().string()}, true);
    std::set<std::string> expected;
    for (const auto& clip : tree.clips) expected.insert(clip.path.string());
    EXPECT_EQ(keys(evaluation), expected);
    for (const auto& clip : tree.clips) {
        SCOPED_TRACE(clip.path.string());
        const auto it = evaluation.items.find(clip.path.string());
        if (it == evaluation.items.end()) continue;
        const Reported& item = it->second;
        std::set<std::string> partners(item.spans.begin(), item.spans.end());
        partners.insert(item.merges.begin(), item.merges.end());
        for (const auto& partner : clip.partners) EXPECT_TRUE(partners.count(partner.string())) << partner;
        EXPECT_FALSE(partners.count(clip.path.string()));  // an item is no partner of itself
        ASSERT_FALSE(item.utilities.empty());
        // A camera card's clip is claimed by its maker's utility; each class once.
        EXPECT_EQ(item.utilities.front()->manufacturer() != 0, !clip.corporation.empty()) << item.utilities.front()->name();
        std::set<std::string> classes;
        for (const auto& u : item.utilities) EXPECT_TRUE(classes.insert(u->className()).second);
    }
    // The P2 recording's three files: one item, the others its span partners in order.
    const auto& p2 = evaluation.items.at(tree.clips[0].path.string());
    EXPECT_EQ(p2.spans, (std::vector<std::string>{tree.clips[0].partners[0].string(), tree.clips[0].partners[1].string()}));
    EXPECT_EQ(p2.utilities.front()->name(), "Panasonic P2");
    // Without partners asked, each P2 file is reported alone.
    const auto alone = evaluate({folder.path().string()}, true, false, false);
    EXPECT_TRUE(alone.items.count(tree.clips[0].partners[0].string()));
}

TEST(BatchEvaluation, TopLevelPathsDeepSearchAndSequenceFolders) {
    FormatTestFolder folder;
    const auto tree = formats_tests::makeCardTree(folder.path());
    const auto& p2 = tree.clips[0];
    // The three span files given as top-level paths: the first given is reported, with
    // the other two as its span partners, and they are not reported themselves.
    const std::vector<std::string> files{p2.partners[1].string(), p2.partners[0].string(), p2.path.string()};
    auto evaluation = evaluate(files, false, true, false);
    ASSERT_EQ(keys(evaluation), (std::set<std::string>{files[0]}));
    const auto& spans = evaluation.items.at(files[0]).spans;
    EXPECT_EQ(std::set<std::string>(spans.begin(), spans.end()), (std::set<std::string>{files[1], files[2]}));
    // A top-level item asks only for what was asked: no merge partners here.
    EXPECT_TRUE(evaluation.items.at(files[0]).merges.empty());

    // Deep search off: a folder that is no frame sequence is neither reported nor searched.
    EXPECT_TRUE(evaluate({folder.path().string()}, false).items.empty());
    EXPECT_TRUE(evaluate({(folder.path() / "scans").string()}, false).items.empty());
    // A frame folder given itself is an item; deep, its frames stay hidden below it.
    const std::string reel = (folder.path() / "scans" / "reel1").string();
    EXPECT_EQ(keys(evaluate({reel}, false)), (std::set<std::string>{reel}));
    evaluation = evaluate({(folder.path() / "scans").string()}, true);
    EXPECT_EQ(keys(evaluation), (std::set<std::string>{reel}));
    EXPECT_EQ(keys(evaluate({reel, reel + "/reel.0000001.dpx"}, true)), (std::set<std::string>{reel}));
    EXPECT_EQ(evaluation.items.at(reel).utilities.front()->name(), "DPX");
    // A folder given together with a folder inside it is searched once.
    evaluation = evaluate({folder.path().string(), (folder.path() / "edit").string()}, true);
    EXPECT_EQ(evaluation.items.size(), tree.clips.size());
}

TEST(BatchEvaluation, IgnoreListsAndTheRegistry) {
    FormatTestFolder folder;
    const auto movie = folder.path() / "edit" / "cut.mov";
    fs::create_directories(movie.parent_path());
    ASSERT_TRUE(testmedia::writeQuickTimeMovie(movie, {}));
    const auto note = folder.write("edit/notes.txt", "words");
    const auto top = folder.write("readme.txt", "words");
    const std::string edit = (folder.path() / "edit").string();

    // The batch evaluation compares extensions as given: ".mov" never matches, "MOV" does.
    EXPECT_EQ(evaluate({edit}, true, false, false, {".mov"}).items.size(), 1u);
    EXPECT_TRUE(evaluate({edit}, true, false, false, {"MOV"}).items.empty());
    EXPECT_TRUE(evaluate({edit}, true, false, false, {}, {movie.string()}).items.empty());

    const auto aggregate = HDFFormatAggregate::sharedInstance();
    // The registry drops the dots: ".mov" ignores movies there.
    EXPECT_EQ(aggregate->decodableFileRegistryForFileSystemPaths({edit}, HDFFormatAggregate::kNoQuitThreshold, {".MOV"}).size(), 0u);
    auto registry = aggregate->decodableFileRegistryForFileSystemPaths({edit, top.string()});
    // A file asked about by name is entered even without decoders; a nested one is not.
    ASSERT_TRUE(registry.count(top.string()));
    EXPECT_TRUE(registry.at(top.string()).empty());
    EXPECT_FALSE(registry.count(note.string()));
    ASSERT_TRUE(registry.count(movie.string()));
    std::vector<std::string> names;
    for (const auto& u : registry.at(movie.string())) names.push_back(u->name());
    EXPECT_EQ(names, (std::vector<std::string>{"Apple", "FFmpeg Utility"}));
    EXPECT_EQ(aggregate->decodableFileRegistryForFileSystemPaths({top.string(), movie.string()}, 1).size(), 1u);
    // A frame folder is entered once and its frames are not.
    const auto reel = formats_tests::makeDpxReel(folder.path() / "scans" / "reel1", 3);
    registry = aggregate->decodableFileRegistryForFileSystemPaths({(folder.path() / "scans").string()});
    EXPECT_EQ(registry.size(), 1u);
    EXPECT_TRUE(registry.count(reel.string()));
    // Hidden and missing paths are passed over.
    EXPECT_TRUE(aggregate->decodableFileRegistryForFileSystemPaths({".hidden", (folder.path() / "gone.mov").string()}).empty());
}

TEST(BatchEvaluation, AudioOnlyFilesCountWhenAudioIsAsked) {
    FormatTestFolder folder;
    const auto sound = folder.path() / "take.wav";
    ASSERT_TRUE(testmedia::writeWaveFile(sound, {}));
    EXPECT_TRUE(evaluate({sound.string()}, false).items.empty());
    const auto evaluation = evaluate({sound.string()}, false, false, false, {}, {}, HDFMediaTypeToMatchAudio | HDFMediaTypeToMatchVideo);
    ASSERT_EQ(evaluation.items.size(), 1u);
    EXPECT_FALSE(evaluation.items.begin()->second.utilities.empty());
}

TEST(BatchEvaluation, BadTreesEndAndReportWhatTheyCould) {
    FormatTestFolder folder;
    const auto movie = folder.path() / "a" / "cut.mov";
    fs::create_directories(movie.parent_path());
    ASSERT_TRUE(testmedia::writeQuickTimeMovie(movie, {}));
    // A link back up the tree, a link to itself, and a dangling link.
    fs::create_directory_symlink(folder.path(), folder.path() / "a" / "loop");
    fs::create_symlink(folder.path() / "a" / "self", folder.path() / "a" / "self");
    fs::create_symlink(folder.path() / "missing.mov", folder.path() / "a" / "dangling.mov");
    // A folder nobody may read (root still can: then it is simply searched).
    fs::create_directories(folder.path() / "locked" / "inner");
    ::chmod((folder.path() / "locked").c_str(), 0);
    // A plain file where the walk would expect a folder's contents.
    folder.write("b", "not a folder");
    // A file that goes while the evaluation runs.
    const auto second = folder.path() / "z" / "second.mov";
    fs::create_directories(second.parent_path());
    ASSERT_TRUE(testmedia::writeQuickTimeMovie(second, {}));
    const auto third = folder.path() / "z" / "third.mov";
    ASSERT_TRUE(testmedia::writeQuickTimeMovie(third, {}));

    std::vector<std::string> reported;
    HDFFormatAggregate::sharedInstance()->evaluateFormatOfFilePaths(
        {folder.path().string()}, {}, {}, true, false, false,
        [&](const std::string& path, const auto&, const auto&, const HDFUtilityList&) {
            reported.push_back(path);
            if (path == second.string()) fs::remove(third);
        });
    ::chmod((folder.path() / "locked").c_str(), 0755);
    EXPECT_EQ(reported, (std::vector<std::string>{movie.string(), second.string()}));
}

TEST(BatchEvaluation, TenThousandFilesInOneFolderEnd) {
    FormatTestFolder folder;
    const auto many = folder.path() / "many";
    fs::create_directories(many);
    for (int i = 0; i < 10000; ++i) {
        char name[32];
        std::snprintf(name, sizeof name, "note%05d.txt", i);
        std::ofstream(many / name) << "";
    }
    const auto movie = many / "zz.mov";
    ASSERT_TRUE(testmedia::writeQuickTimeMovie(movie, {}));
    // Text notes are never media: only the movie is reported, and the walk ends.
    const auto evaluation = evaluate({folder.path().string()}, true);
    EXPECT_EQ(keys(evaluation), (std::set<std::string>{movie.string()}));
}

// Reads folders from the file system as the default lister does and counts the readings
// of each folder (by its normal form) while it is installed.
class CountingLister {
public:
    CountingLister() {
        HDFFolderListing::setLister([this](const fs::path& dir, const HDFFolderListing::Visitor& visit) {
            {
                std::lock_guard lock(mutex_);
                ++readings_[normal(dir)];
            }
            std::error_code ec;
            for (fs::directory_iterator it(dir, ec), end; !ec && it != end; it.increment(ec))
                if (!visit(it->path())) return;
        });
    }
    ~CountingLister() { HDFFolderListing::setLister({}); }
    CountingLister(const CountingLister&) = delete;
    CountingLister& operator=(const CountingLister&) = delete;

    int readings(const fs::path& dir) const {
        std::lock_guard lock(mutex_);
        const auto it = readings_.find(normal(dir));
        return it == readings_.end() ? 0 : it->second;
    }

private:
    static std::string normal(const fs::path& dir) {
        fs::path path = dir.lexically_normal();
        if (path.filename().empty()) path = path.parent_path();
        return path.string();
    }
    mutable std::mutex mutex_;
    std::map<std::string, int> readings_;
};

// Every frame-sequence utility asks about a folder, most of them more than once, on the
// caller's thread and on the format queue; one evaluation reads it once, and the next one
// reads it afresh.
TEST(BatchEvaluation, OneEvaluationReadsAFolderOnceAndTheNextSeesFramesAddedSince) {
    FormatTestFolder folder;
    const auto reel = folder.path() / "reel";
    folder.write("reel/reel.0000001.dpx", "");
    folder.write("reel/._reel.0000002.dpx", "");
    const CountingLister lister;

    // One frame (and an AppleDouble companion) is no sequence.
    EXPECT_TRUE(evaluate({reel.string()}, false).items.empty());
    EXPECT_EQ(lister.readings(reel), 1);

    folder.write("reel/reel.0000002.dpx", "");
    auto evaluation = evaluate({reel.string()}, false);
    ASSERT_EQ(keys(evaluation), (std::set<std::string>{reel.string()}));
    EXPECT_EQ(evaluation.items.at(reel.string()).utilities.front()->name(), "DPX");
    EXPECT_EQ(lister.readings(reel), 2);

    // Found by the deep walk, spelt with a trailing separator: still one reading each of
    // the folder walked and of the sequence.
    evaluation = evaluate({folder.path().string() + "/"}, true);
    EXPECT_EQ(keys(evaluation), (std::set<std::string>{reel.string()}));
    EXPECT_EQ(lister.readings(folder.path()), 1);
    EXPECT_EQ(lister.readings(reel), 3);

    // Outside an evaluation every question reads the folder.
    const auto& dpx = *HDFDPXUtility::sharedInstance();
    const std::vector<fs::path> frames{reel / "reel.0000001.dpx", reel / "reel.0000002.dpx"};
    EXPECT_EQ(dpx.orderedRawImageSequenceURLsAtURL(reel), frames);
    EXPECT_EQ(dpx.orderedRawImageSequenceURLsAtURL(reel), frames);
    EXPECT_EQ(lister.readings(reel), 5);
}

// The walk visits, in name order and a folder before its contents, what a tree holds: no
// hidden item, no link to a folder (nor a dangling link), a link to a file and a pipe as
// items that are no folder, and never enters a folder twice through a link loop.
TEST(TreeWalk, VisitsTheTreeInNameOrderWithoutFollowingLinksToFolders) {
    FormatTestFolder folder;
    folder.write("b/z.mov");
    folder.write("b/a/deep.mov");
    folder.write("a.mov");
    folder.write(".hidden/x.mov");
    folder.write("b/.h.mov");
    fs::create_directory_symlink(folder.path() / "b", folder.path() / "b/a/loop");
    fs::create_directory_symlink(folder.path() / "b", folder.path() / "c");
    fs::create_symlink(folder.path() / "a.mov", folder.path() / "b/link.mov");
    fs::create_symlink(folder.path() / "missing.mov", folder.path() / "b/dangling.mov");
    ASSERT_EQ(::mkfifo((folder.path() / "b/pipe.mov").c_str(), 0600), 0);
    std::vector<std::pair<std::string, bool>> seen;
    HDFTreeWalk::walk(folder.path(), [&](const HDFTreeWalk::Item& item, bool&) {
        seen.emplace_back(item.path.lexically_relative(folder.path()).string(), item.isFolder);
        return true;
    });
    const std::vector<std::pair<std::string, bool>> expected = {
        {"a.mov", false},    {"b", true},           {"b/a", true},          {"b/a/deep.mov", false},
        {"b/link.mov", false}, {"b/pipe.mov", false}, {"b/z.mov", false},
    };
    EXPECT_EQ(seen, expected);
    // The children of one folder as the walk lists them, and a visitor that keeps the walk
    // out of a folder.
    std::vector<std::string> names;
    for (const auto& child : HDFTreeWalk::children(folder.path() / "b")) names.push_back(child.path.filename().string());
    EXPECT_EQ(names, (std::vector<std::string>{"a", "link.mov", "pipe.mov", "z.mov"}));
    seen.clear();
    HDFTreeWalk::walk(folder.path(), [&](const HDFTreeWalk::Item& item, bool& descend) {
        seen.emplace_back(item.path.lexically_relative(folder.path()).string(), item.isFolder);
        descend = item.path.filename() != "a";
        return true;
    });
    EXPECT_EQ(seen.size(), expected.size() - 1);
}

}  // namespace
}  // namespace mediorb
