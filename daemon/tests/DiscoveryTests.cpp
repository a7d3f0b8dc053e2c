// Discovery requests from a parent over a real named connection, and the reports the
// parent gets back: grouped entries, registry entries, format information, posters and
// totals; the option keys and the archive forms of the reports.

#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <set>
#include <sstream>

#include <gtest/gtest.h>

#include "DiscoveryTestSupport.hpp"
#include "daemon/src/DiscoveryScope.hpp"
#include "formats/aggregate/tests/CardTree.hpp"
#include "formats/engines/HDFFFmpegUtility.hpp"
#include "formats/panasonic/tests/P2CardBuilder.hpp"
#include "framewell/AppDelegate.hpp"
#include "mediorb/testmedia/MediaGenerator.hpp"
#include "testsupport/FFprobe.hpp"
#include "testsupport/Files.hpp"
#include "testsupport/ScopedEnvironmentVariable.hpp"
#include "testsupport/TemporaryFolder.hpp"
#include "testsupport/ToolRunner.hpp"

namespace framewell {
namespace {

namespace fs = std::filesystem;
namespace testmedia = mediorb::testmedia;
using relaywick::Json;
using tests::RecordingParent;
using tests::VendedDaemon;
using tests::writeMovie;

// The request goes out by this text, so the compiler cannot check it; the odd spelling belongs to
// the name and has to stay the same here as in the method table the daemon vends.
constexpr const char* kGroupedRequest = "asynchronuslyDiscoverDecodableMediaFileGroupingsForFileSystemPaths:discoveryId:options:";

// Every test has its own connection folder.
class Discovery : public ::testing::Test {
protected:
    // The folder must be declared before the variable, whose initializer reads its path. Members
    // are destroyed in reverse order, so the variable object goes first and the folder after it.
    testsupport::TemporaryFolder runtime_{"ddisc-runtime"};
    testsupport::ScopedEnvironmentVariable runtimeVariable_{"XDG_RUNTIME_DIR", runtime_.path().string()};
};

// A card folder: a QuickTime movie, an MP4, a DPX reel and a P2 recording over three files.
struct CardFolder {
    fs::path root;
    fs::path movie;
    fs::path mp4;
    // The folder that holds the frames, not a frame: a sequence is reported under its folder's
    // path.
    fs::path reel;
    // The three essence files in recording order; the tests compare reported paths with this list
    // position by position.
    std::vector<fs::path> p2;
};

// Builds the tree below root and returns the paths the tests expect in the reports. It checks with
// EXPECT because the ASSERT macros need a function returning void, so a movie that could not be
// written is recorded as a failure and the building goes on.
CardFolder makeCardFolder(const fs::path& root) {
    CardFolder card{root, root / "A001/clip.mov", root / "A001/clip.mp4", {}, {}};
    EXPECT_TRUE(writeMovie(card.movie));
    EXPECT_TRUE(writeMovie(card.mp4));
    card.reel = mediorb::formats_tests::makeDpxReel(root / "scans/reel1", 3);
    // Each triple names a clip, the one before it and the one after it: 0001AB has none before,
    // 0003AB has none after, and 0002AB links to both. This chain is what makes the three files
    // one recording.
    const auto p2 = mediorb::formats_tests::makeP2Card(
        root / "P2", {{"0001AB", std::nullopt, "0002AB"}, {"0002AB", "0001AB", "0003AB"}, {"0003AB", "0002AB", std::nullopt}},
        false, "VIDEO", true);
    card.p2 = {p2.essences[0], p2.essences[1], p2.essences[2]};
    return card;
}

// One line per file or folder with its path, size and modification time, so comparing two listings
// shows whatever was added, removed, resized or touched. find gives no fixed order, hence the
// sorting.
std::vector<std::string> listingOf(const fs::path& root) {
    std::istringstream lines(testsupport::toolOutput({"find", root.string(), "-printf", "%p %s %T@\n"}));
    std::vector<std::string> found;
    for (std::string line; std::getline(lines, line);) found.push_back(line);
    std::sort(found.begin(), found.end());
    return found;
}

// Takes the parent's mutex itself, and std::mutex is not recursive: a caller that already holds it
// would deadlock. An archive that does not decode is recorded as a failure and skipped, so the
// result can be shorter than what the parent received.
std::vector<AppDelegate::GroupingDictionary> decodedDictionaries(RecordingParent& parent) {
    std::lock_guard lock(parent.mutex);
    std::vector<AppDelegate::GroupingDictionary> decoded;
    for (const auto& data : parent.dictionaries) {
        auto dictionary = AppDelegate::groupingDictionaryFromArchive(data);
        EXPECT_TRUE(dictionary) << dictionary.error().description;
        if (dictionary) decoded.push_back(std::move(*dictionary));
    }
    return decoded;
}

// Keeps order and duplicates, since the callers check the order of a recording's files and count
// repeated reports.
std::vector<std::string> pathsOf(const std::vector<AnalysisEntry>& entries) {
    std::vector<std::string> paths;
    for (const auto& entry : entries) paths.push_back(entry.filePath);
    return paths;
}

std::vector<std::string> strings(const std::vector<fs::path>& paths) {
    std::vector<std::string> text;
    for (const auto& path : paths) text.push_back(path.string());
    return text;
}

// Works on the option parser and its two helpers directly, with no connection. Values of a wrong
// type must fall back or be dropped one by one, without spoiling the valid ones beside them.
TEST(DiscoveryOptions, KeysTakeTheirDefaultsAndRefuseWhatNoPictureCanBe) {
    // An array is not a dictionary at all; it has to read like a request that names no options.
    const auto none = AppDelegate::discoveryOptionsFromDictionary(Json::array());
    EXPECT_FALSE(none.createImages);
    EXPECT_EQ(none.desiredGroupings, 0u);
    EXPECT_EQ(none.imageCompressionFactor, 1.0);
    // With no positions given there is still one poster, at position 0.0.
    EXPECT_EQ(AppDelegate::posterPositions(none.imagePercentages), std::vector<double>{0.0});
    EXPECT_EQ(AppDelegate::maximumPosterWidthForExactImageSize(none.imageSize), 200u);

    // Valid and invalid values are mixed on purpose: the 7 among the keys is dropped while
    // "metadata" stays, the number 1 counts as true, the text "yes" does not, and 12 is no folder.
    const auto read = AppDelegate::discoveryOptionsFromDictionary(
        Json{{"keysToIgnore", {"metadata", 7}}, {"createImages", 1}, {"imageSize", {{"width", 176}, {"height", 98}}},
             {"imagePercentages", {0.5, "x", 7.0, -1.0}}, {"desiredGroupings", 3}, {"deepSearch", true},
             {"returnImagesAsTiffData", "yes"}, {"imageCompressionFactor", 0.25}, {"imageOutputDirectory", 12}});
    EXPECT_EQ(read.keysToIgnore, std::vector<std::string>{"metadata"});
    EXPECT_TRUE(read.createImages);
    ASSERT_TRUE(read.imageSize);
    // An exact size of 176 by 98 allows a width of 352, twice the requested one; without a size
    // the limit was 200.
    EXPECT_EQ(AppDelegate::maximumPosterWidthForExactImageSize(read.imageSize), 352u);
    // Of 0.5, "x", 7.0 and -1.0 the text is dropped and the numbers are clamped to the range from
    // 0 to 1, in the order given: 0.5, 1.0, 0.0.
    EXPECT_EQ(read.imagePercentages, (std::vector<double>{0.5, 1.0, 0.0}));
    EXPECT_EQ(read.desiredGroupings, 3u);
    EXPECT_TRUE(read.deepSearch);
    EXPECT_FALSE(read.returnImagesAsTiffData);
    EXPECT_EQ(read.imageCompressionFactor, 0.25);
    EXPECT_FALSE(read.imageOutputDirectory);
    // A zero width, an enormous width, a list and a text each leave the size unset, rather than
    // being clamped or half read.
    for (const Json& size : {Json{{"width", 0}, {"height", 98}}, Json{{"width", 1e12}, {"height", 98}}, Json::array({176}),
                             Json("176x98")})
        EXPECT_FALSE(AppDelegate::discoveryOptionsFromDictionary(Json{{"imageSize", size}}).imageSize) << size.dump();
}

// Archives and decodes in memory, first with every field set to check the round trip, then with
// two field names omitted, and last with archives the decoder must refuse.
TEST(DiscoveryReports, GroupingDictionaryTravelsWholeAndLosesOnlyTheOmittedKeys) {
    AnalysisEntry entry;
    entry.decoders = {mediorb::HDFFFmpegUtility::sharedInstance()};
    entry.hdUtilities = HDFUtilityList{mediorb::HDFFFmpegUtility::sharedInstance()};
    entry.metadata["kHDFMediaMetadataFrameRate"] = mediorb::MetadataValue::unsignedInteger(25);
    // A number as key next to the text key above: both kinds must survive the archive, and as
    // different keys.
    entry.metadata[3] = mediorb::MetadataValue::text("track three");
    entry.filePath = "/card/a.mov";
    entry.listOfImageFiles = std::vector<std::string>{"/posters/a_1.jpeg", "/posters/a_2.jpeg"};
    entry.imageFile = "/posters/a_1.jpeg";
    entry.tiffDataList = std::vector<TiffData>{{0x49, 0x49, 0x2a, 0x00}};
    // The same entry stands under two grouping types, so the checks below can tell whether each
    // type keeps its own list and whether omitted keys vanish from both.
    AppDelegate::GroupingDictionary dictionary{{0, {entry}}, {1, {entry}}};

    const auto decoded = AppDelegate::groupingDictionaryFromArchive(AppDelegate::archivedGroupingDictionary(dictionary));
    ASSERT_TRUE(decoded) << decoded.error().description;
    ASSERT_EQ(decoded->size(), 2u);
    // Read from type 1, so that a decoder which restores just the first group fails here.
    const AnalysisEntry& back = decoded->at(1).front();
    EXPECT_EQ(back.filePath, entry.filePath);
    EXPECT_EQ(back.decoders, entry.decoders);
    EXPECT_EQ(back.hdUtilities, entry.hdUtilities);
    EXPECT_TRUE(back.metadata == entry.metadata);
    EXPECT_EQ(back.listOfImageFiles, entry.listOfImageFiles);
    EXPECT_EQ(back.imageFile, entry.imageFile);
    EXPECT_EQ(back.tiffDataList, entry.tiffDataList);

    // The omitted names apply to the fields of the entries, not to the grouping types: both groups
    // still arrive and the path stays.
    const auto omitted = AppDelegate::groupingDictionaryFromArchive(
        AppDelegate::archivedGroupingDictionary(dictionary, {"metadata", "tiffDataList"}));
    ASSERT_TRUE(omitted);
    for (const auto& [type, entries] : *omitted) {
        EXPECT_TRUE(entries.front().metadata.empty()) << type;
        EXPECT_FALSE(entries.front().tiffDataList) << type;
        EXPECT_EQ(entries.front().filePath, "/card/a.mov") << type;
    }
    // Another root, or a class nobody allowed, is refused.
    EXPECT_FALSE(AppDelegate::groupingDictionaryFromArchive(AppDelegate::archivedUtilityList(entry.decoders)));
    // The root carries the expected class name and the class nobody allowed sits deeper, in an
    // entry's decoders, where a look at the root's name alone would not find it.
    Json hostile = outside::foundation::archiveObject(AppDelegate::kFWGroupingDictionaryClassName);
    hostile["keys"] = {0};
    hostile["values"] = {{{{"decoders", {outside::foundation::archiveObject("NSTask")}}}}};
    EXPECT_FALSE(AppDelegate::groupingDictionaryFromArchive(relaywick::encodeArchive(hostile)));
}

// Sends one request over the connection and compares the reports with what separate tools see:
// find for the files, ffprobe for the pictures. The listing taken first shows at the end that the
// card was left as it was.
TEST_F(Discovery, GroupedDiscoveryReportsWhatFindAndFfprobeSeeWithPostersOnlyInTheImageFolder) {
    testsupport::TemporaryFolder folder;
    const CardFolder card = makeCardFolder(folder / "card");
    const auto before = listingOf(card.root);
    RecordingParent parent;
    // The daemon's links hold a pointer to the parent for the counters, so the parent must be
    // declared first; it is then destroyed after the daemon.
    VendedDaemon daemon(parent);
    const auto proxy = daemon.proxy();
    ASSERT_TRUE(proxy);

    // The value 3 sets two grouping flags, 1 (the spans) and 2. The poster folder does not exist
    // yet and lies beside the card folder, so the posters cannot disturb the listing comparison.
    const Json options{{"desiredGroupings", 3},
                       {"deepSearch", true},
                       {"createImages", true},
                       {"imageOutputDirectory", (folder / "posters/new").string()},
                       {"imageSize", {{"width", 176}, {"height", 98}}},
                       {"imagePercentages", {0.0, 0.5}},
                       {"keysToIgnore", {"metadata"}}};
    ASSERT_TRUE(proxy->send(kGroupedRequest, Json::array({Json::array({card.root.string()}), "disc-1", options})));
    // The send does not wait for the discovery. The total is the last report of a request, so once
    // it is here the dictionaries are too. The condition runs with the parent's mutex held and may
    // read its lists directly.
    ASSERT_TRUE(parent.waitFor([&] { return !parent.totals.empty(); }));
    EXPECT_TRUE(daemon.delegate.receivedInstruction());

    const auto dictionaries = decodedDictionaries(parent);
    // A multiset, so that an item reported twice shows up as a count of 2 instead of disappearing.
    std::multiset<std::string> reported;
    std::size_t entries = 0;
    for (const auto& dictionary : dictionaries) {
        ASSERT_TRUE(dictionary.count(0));
        // Type 0 alone is counted, because partners in the span group are listed there as well:
        // the P2 recording adds 3, not 5. The total is checked against this sum.
        entries += dictionary.at(0).size();
        for (const auto& entry : dictionary.at(0)) {
            reported.insert(entry.filePath);
            EXPECT_TRUE(entry.metadata.empty()) << "omitted key sent for " << entry.filePath;
            // The two movies must have posters. Other items may come without, but the posters they
            // do have go through the same checks below.
            if (entry.filePath == card.movie.string() || entry.filePath == card.mp4.string()) {
                ASSERT_TRUE(entry.listOfImageFiles) << entry.filePath;
            }
            if (!entry.listOfImageFiles) continue;
            // Two positions were asked for, 0.0 and 0.5, which makes two posters; the single image
            // field repeats the first.
            EXPECT_EQ(entry.listOfImageFiles->size(), 2u) << entry.filePath;
            EXPECT_EQ(entry.imageFile, entry.listOfImageFiles->front());
            for (const auto& poster : *entry.listOfImageFiles) {
                EXPECT_EQ(fs::path(poster).parent_path(), folder / "posters/new");
                const auto probe = testsupport::ffprobeJson(poster, {"-show_streams"});
                ASSERT_TRUE(probe) << poster;
                EXPECT_EQ((*probe)["streams"][0]["width"], 176) << poster;
                EXPECT_EQ((*probe)["streams"][0]["height"], 98) << poster;
            }
        }
        // The P2 recording comes as one item: its three files in order, the two partners as its span group.
        if (dictionary.at(0).front().filePath == card.p2.front().string()) {
            EXPECT_EQ(pathsOf(dictionary.at(0)), strings(card.p2));
            ASSERT_TRUE(dictionary.count(1));
            EXPECT_EQ(pathsOf(dictionary.at(1)), strings({card.p2[1], card.p2[2]}));
        } else {
            EXPECT_EQ(dictionary.size(), 1u) << dictionary.at(0).front().filePath;
        }
    }
    // Every clip once; whatever else is reported is a file ffprobe reads a picture from
    // (the cards' thumbnails).
    std::multiset<std::string> expected{card.movie.string(), card.mp4.string(), card.reel.string()};
    for (const auto& file : card.p2) expected.insert(file.string());
    for (const auto& path : expected) EXPECT_EQ(reported.count(path), 1u) << path;
    for (const auto& path : reported) {
        if (expected.count(path)) continue;
        const auto probe = testsupport::ffprobeJson(path, {"-show_streams", "-select_streams", "v"});
        ASSERT_TRUE(probe) << path;
        EXPECT_FALSE((*probe)["streams"].empty()) << path;
    }
    // The frames find lists are the reel's.
    EXPECT_EQ(testsupport::toolOutput({"find", card.reel.string(), "-name", "*.dpx", "-printf", "x"}), "xxx");

    // Locked this late because decodedDictionaries above takes the same mutex.
    std::lock_guard lock(parent.mutex);
    ASSERT_EQ(parent.totals.size(), 1u);
    EXPECT_EQ(parent.totals[0].id, "disc-1");
    EXPECT_EQ(parent.totals[0].count, static_cast<std::int64_t>(entries));
    // The daemon object lives in the test process, so the process id it reports is the test's own.
    EXPECT_EQ(parent.totals[0].pid, ::getpid());
    // Waiting with the mutex held does not deadlock, because the timer counter is atomic and is
    // raised without taking that mutex.
    EXPECT_TRUE(tests::eventually([&] { return parent.suicideTimers.load() == 1; }));  // started after the total
    // Nothing in the card folder changed.
    EXPECT_EQ(listingOf(card.root), before);
}

// Asks for TIFF data and names an image folder too: the data must win. The request is a direct
// call on the application object, while the reports still travel over the parent's connection.
TEST_F(Discovery, TiffPostersTravelInsideTheEntriesAndNoFileIsWritten) {
    testsupport::TemporaryFolder folder;
    ASSERT_TRUE(writeMovie(folder / "card/clip.mov"));
    RecordingParent parent;
    VendedDaemon daemon(parent);
    daemon.delegate.asynchronuslyDiscoverDecodableMediaFileGroupingsForFileSystemPaths(
        {(folder / "card").string()}, "tiff",
        Json{{"createImages", true}, {"returnImagesAsTiffData", true}, {"imageOutputDirectory", (folder / "posters").string()},
             {"deepSearch", true}});
    ASSERT_TRUE(parent.waitFor([&] { return !parent.totals.empty(); }));
    const auto dictionaries = decodedDictionaries(parent);
    ASSERT_EQ(dictionaries.size(), 1u);
    const AnalysisEntry& entry = dictionaries[0].at(0).front();
    ASSERT_TRUE(entry.tiffDataList);
    ASSERT_FALSE(entry.tiffDataList->empty());
    // With TIFF data in the entry both file fields stay unset, so a receiver can tell the two
    // forms apart.
    EXPECT_FALSE(entry.imageFile);
    EXPECT_FALSE(entry.listOfImageFiles);
    EXPECT_FALSE(entry.metadata.empty());
    // The test never makes this folder, and is_empty throws on a path that does not exist, so the
    // check needs the folder to be there and to hold nothing.
    EXPECT_TRUE(fs::is_empty(folder / "posters"));
}

// Runs two requests against one daemon, an empty folder and then a folder full of traps. What
// matters most is that each still ends with its total, since a parent waits for that.
TEST_F(Discovery, EmptyAndHostileFoldersEndWithATotal) {
    testsupport::TemporaryFolder outside;
    ASSERT_TRUE(writeMovie(outside / "elsewhere.mov"));
    testsupport::TemporaryFolder folder;
    fs::create_directories(folder / "empty");
    fs::create_directories(folder / "hostile");
    ASSERT_TRUE(writeMovie(folder / "hostile/good.mov"));
    // Opening a pipe for reading blocks until somebody opens it for writing, which nobody does
    // here. A discovery that opened it because of its .mov name would hang.
    ASSERT_EQ(::mkfifo((folder / "hostile/pipe.mov").c_str(), 0600), 0);
    mediorb::formats_tests::makeDpxReel(folder / "hostile/reel", 2);
    // Adds a pipe among the reel's frames. mkfifo fails on a name already taken, so this relies on
    // the two generated frames having other numbers.
    ASSERT_EQ(::mkfifo((folder / "hostile/reel/reel.0000002.dpx").c_str(), 0600), 0);
    // The link points back at the folder it lies in; a search that followed it would meet the same
    // files again under ever longer paths.
    fs::create_directory_symlink(folder / "hostile", folder / "hostile/loop");
    // Two ways out of the requested folder, a link to a file and, on the next line, a link to a
    // folder. Neither may bring elsewhere.mov into the reports.
    fs::create_symlink(outside / "elsewhere.mov", folder / "hostile/link.mov");
    fs::create_directory_symlink(outside.path(), folder / "hostile/outside");
    // The name of a movie with 5000 equal bytes inside: reading it has to fail without ending the
    // discovery.
    testsupport::writeFile(folder / "hostile/garbage.mov", std::string(5000, '\x01'));
    // This pipe is handed over as a requested path itself, so it is not met during a folder search
    // as the others are.
    ASSERT_EQ(::mkfifo((folder / "named-pipe.mov").c_str(), 0600), 0);

    RecordingParent parent;
    VendedDaemon daemon(parent);
    daemon.delegate.asynchronuslyDiscoverDecodableMediaFileGroupingsForFileSystemPaths({(folder / "empty").string()}, "empty",
                                                                                       Json{{"deepSearch", true}});
    ASSERT_TRUE(parent.waitFor([&] { return parent.totals.size() == 1; }));
    EXPECT_TRUE(parent.dictionaries.empty());
    EXPECT_EQ(parent.totals[0].count, 0);

    daemon.delegate.asynchronuslyDiscoverDecodableMediaFileGroupingsForFileSystemPaths(
        {(folder / "hostile").string(), (folder / "named-pipe.mov").string()}, "hostile",
        Json{{"deepSearch", true}, {"desiredGroupings", 3}});
    // The parent keeps the totals of earlier requests, so the second request is done when there
    // are two.
    ASSERT_TRUE(parent.waitFor([&] { return parent.totals.size() == 2; }, std::chrono::seconds(60))) << "no end";
    std::multiset<std::string> reported;
    for (const auto& dictionary : decodedDictionaries(parent))
        for (const auto& path : pathsOf(dictionary.at(0))) reported.insert(path);
    EXPECT_EQ(reported.count((folder / "hostile/good.mov").string()), 1u);
    // The reel's folder is in the list as well: a pipe among its frames keeps the whole sequence
    // out, not just that frame.
    for (const char* never : {"hostile/pipe.mov", "hostile/link.mov", "hostile/reel", "hostile/reel/reel.0000002.dpx",
                              "named-pipe.mov", "hostile/outside/elsewhere.mov"})
        EXPECT_EQ(reported.count((folder / never).string()), 0u) << never;
    for (const auto& path : reported) EXPECT_FALSE(path.find("/loop/") != std::string::npos) << path;
    EXPECT_EQ(parent.totals[1].id, "hostile");
    // One timer for each of the two requests, the empty one included.
    EXPECT_TRUE(tests::eventually([&] { return parent.suicideTimers.load() == 2; }));
}

// Covers the two requests that report item by item instead of in groups. Both run on the same
// daemon and parent, so the second part has to allow for what the first left behind.
TEST_F(Discovery, RegistryAndFormatDiscoveryReportEachItemOnce) {
    testsupport::TemporaryFolder folder;
    const CardFolder card = makeCardFolder(folder / "card");
    RecordingParent parent;
    VendedDaemon daemon(parent);
    const auto proxy = daemon.proxy();
    ASSERT_TRUE(proxy);

    // The registry: the reel as one sequence, the movies as files, the known one left out.
    ASSERT_TRUE(proxy->send(
        "asynchronuslyCreateDecodableFileRegistryForFileSystemPaths:discoveryId:extensionsToIgnore:createImagesForVideoFiles:"
        "imageOutputDirectory:knownMediaFilesToIgnore:",
        Json::array({Json::array({(folder / "card/A001").string(), (folder / "card/scans").string()}), "registry",
                     Json::array(), true, (folder / "posters").string(), Json::array({card.mp4.string()})})));
    fs::create_directories(folder / "posters");
    ASSERT_TRUE(parent.waitFor([&] { return parent.totals.size() == 1; }));
    {
        // The lock lives in its own block because waitFor below locks the same mutex.
        std::lock_guard lock(parent.mutex);
        std::multiset<std::string> paths;
        for (const auto& registry : parent.registries) {
            paths.insert(registry.path);
            EXPECT_EQ(registry.id, "registry");
            const auto information = AppDelegate::informationDictionaryFromArchive(registry.data);
            ASSERT_TRUE(information);
            EXPECT_TRUE(information->contains("decoders"));
            EXPECT_TRUE(information->contains("metadata"));
        }
        // The MP4 was named as already known, which leaves the QuickTime movie and the reel's
        // folder, and a total of 2.
        EXPECT_EQ(paths, (std::multiset<std::string>{card.movie.string(), card.reel.string()}));
        EXPECT_EQ(parent.totals[0].count, 2);
        EXPECT_EQ(parent.suicideTimers.load(), 0);  // a registry leaves the daemon running
        // Cleared so that the next checks see the second request's entries alone. The totals are
        // kept, which is why that request's total is read at index 1.
        parent.registries.clear();
    }

    // The format discovery: the reel as a leaf folder, its frames not again; an ignored
    // extension counts without a report.
    std::vector<std::string> files = strings({card.movie, card.mp4});
    // The frames are listed as files although their folder is also given as a leaf folder; they
    // must not be reported a second time on their own.
    for (const auto& frame : fs::directory_iterator(card.reel)) files.push_back(frame.path().string());
    // The ignored extension is given in capitals and still has to match clip.mp4.
    daemon.delegate.asynchronuslyDiscoverHDFormatsForFilePaths(files, {card.reel.string()}, "formats", {"MP4"});
    ASSERT_TRUE(parent.waitFor([&] { return parent.totals.size() == 2; }));
    std::lock_guard lock(parent.mutex);
    std::multiset<std::string> paths;
    for (const auto& registry : parent.registries) {
        paths.insert(registry.path);
        const auto information = AppDelegate::informationDictionaryFromArchive(registry.data);
        ASSERT_TRUE(information);
        ASSERT_TRUE((*information)["decoders"].is_array());
        EXPECT_TRUE((*information)["decoders"][0].is_string());  // names, not utilities
    }
    EXPECT_EQ(paths, (std::multiset<std::string>{card.movie.string(), card.reel.string()}));
    // Three counted against two reported: the QuickTime movie, the reel as one item, and the
    // ignored MP4.
    EXPECT_EQ(parent.totals[1].count, 3);
}

// Goes through the smaller requests in turn. The order matters at the end, where the parent's
// connection is taken away and no further report can arrive.
TEST_F(Discovery, SinglePosterFlatDiscoveryAndRequestsThatDoNoWork) {
    testsupport::TemporaryFolder folder;
    ASSERT_TRUE(writeMovie(folder / "card/clip.mov"));
    fs::create_directories(folder / "posters");
    RecordingParent parent;
    VendedDaemon daemon(parent);
    const auto proxy = daemon.proxy();
    ASSERT_TRUE(proxy);
    const char* poster = "asynchronuslyCreateImageFileForHDVideoFileAtPath:encodedDecoderUtilitiesList:outputImageToDirectory:";
    const auto decoders = mediorb::HDFFormatAggregate::sharedInstance()->videoFileDecoders();
    ASSERT_TRUE(proxy->send(poster, Json::array({(folder / "card/clip.mov").string(),
                                                 Json::binary(AppDelegate::archivedUtilityList(decoders)),
                                                 (folder / "posters").string()})));
    // The same movie with an empty decoder list: nothing can read it, yet the parent must get an
    // answer, with null as the image path.
    ASSERT_TRUE(proxy->send(poster, Json::array({(folder / "card/clip.mov").string(),
                                                 Json::binary(AppDelegate::archivedUtilityList({})),
                                                 (folder / "posters").string()})));
    // The checks below go by position, the first report for the request with decoders and the
    // second for the one without, so they rely on the reports keeping the order of the requests.
    ASSERT_TRUE(parent.waitFor([&] { return parent.images.size() == 2; }));
    {
        std::lock_guard lock(parent.mutex);
        ASSERT_TRUE(parent.images[0].poster);
        EXPECT_EQ(fs::path(*parent.images[0].poster).parent_path(), folder / "posters");
        EXPECT_TRUE(testsupport::ffprobeJson(*parent.images[0].poster));
        EXPECT_FALSE(parent.images[1].poster);
    }

    // The flat discovery answers at once, the entry's dictionaries spread out.
    const auto flat = proxy->call("discoverDecodableMediaFilesLocatedAtPaths:extensionsToIgnore:knownMediaFilesToIgnore:",
                                  Json::array({Json::array({(folder / "card").string()}), Json::array(), Json::array()}));
    ASSERT_TRUE(flat) << flat.error().description;
    // The answer is an object keyed by file path, with one entry for each file.
    const Json& entry = (*flat)[(folder / "card/clip.mov").string()];
    EXPECT_EQ(entry["filePath"], (folder / "card/clip.mov").string());
    // The frame rate stands directly in the entry, and the metadata dictionary it was spread from
    // is no longer there under its own key.
    EXPECT_TRUE(entry.contains(mediorb::kHDFPrettyFrameRateKey));
    EXPECT_FALSE(entry.contains("metadata"));

    // Requests that do no work only note that the parent spoke; a bad argument is refused.
    VendedDaemon quiet(parent);
    const auto quietProxy = quiet.proxy();
    ASSERT_TRUE(quietProxy->send("asynchronuslyCreateFullFormatFileRegistryForFileSystemPaths:", Json::array({Json::array()})));
    // Unlike the send before it, this call waits for its answer, so at least one request has been
    // handled when the mark is read.
    ASSERT_TRUE(quietProxy->call("synchronusListOfKnownVideoFileExtensions"));
    EXPECT_TRUE(quiet.delegate.receivedInstruction());
    // The 7 stands where a path text belongs; the caller must get an error, not an empty result.
    const auto refused = quietProxy->call("synchronuslyDiscoverPresenceOfVideoFilesForEachFileSystemPath:extensionsToIgnore:",
                                          Json::array({Json::array({7}), Json::array()}));
    EXPECT_FALSE(refused);

    // A poster request with no parent left ends the daemon at once.
    parent.invalidate();
    // Called directly, since the counter is read right after it: the exit link has to run before
    // this returns. The link counts in place of ending the process, which here would end the test.
    daemon.delegate.asynchronuslyCreateImageFileForHDVideoFileAtPath((folder / "card/clip.mov").string(),
                                                                     AppDelegate::archivedUtilityList({}),
                                                                     (folder / "posters").string());
    EXPECT_EQ(parent.suicides.load(), 1);
    std::lock_guard lock(parent.mutex);
    // None of the requests in this test ends with a total.
    EXPECT_EQ(parent.totals.size(), 0u);
}

// Three requests to one daemon: a single P2 file without the span flag, the same file with it, and
// the positional form on the movie folder.
TEST_F(Discovery, PartnersFollowTheGroupingFlagsAndTheRequestedScope) {
    testsupport::TemporaryFolder folder;
    const CardFolder card = makeCardFolder(folder / "card");
    RecordingParent parent;
    VendedDaemon daemon(parent);
    const auto proxy = daemon.proxy();
    ASSERT_TRUE(proxy);
    // Waits until the given number of totals has arrived since the start of the test, then returns
    // the last dictionary recorded, or an empty one when there is none. With an empty one the path
    // comparisons below fail in the ordinary way.
    const auto firstDictionary = [&](std::size_t totals) {
        EXPECT_TRUE(parent.waitFor([&] { return parent.totals.size() == totals; }));
        const auto all = decodedDictionaries(parent);
        return all.empty() ? AppDelegate::GroupingDictionary{} : all.back();
    };

    // One segment named alone: without the span flag its partners lie outside what was named.
    ASSERT_TRUE(proxy->send(kGroupedRequest, Json::array({Json::array({card.p2[0].string()}), "alone", Json{{"desiredGroupings", 0}}})));
    auto alone = firstDictionary(1);
    EXPECT_EQ(pathsOf(alone[0]), strings({card.p2[0]}));
    EXPECT_FALSE(alone.count(1));
    {
        // Emptied between requests so that the next one is not judged by this one's dictionary;
        // the totals go on counting. The block releases the lock before the next wait.
        std::lock_guard lock(parent.mutex);
        parent.dictionaries.clear();
    }
    // With it, the whole recording.
    ASSERT_TRUE(proxy->send(kGroupedRequest, Json::array({Json::array({card.p2[0].string()}), "span", Json{{"desiredGroupings", 1}}})));
    auto span = firstDictionary(2);
    // One file was named and three come back: the flag brings in partners from outside the
    // requested paths.
    EXPECT_EQ(pathsOf(span[0]), strings(card.p2));
    EXPECT_EQ(pathsOf(span[1]), strings({card.p2[1], card.p2[2]}));
    {
        std::lock_guard lock(parent.mutex);
        parent.dictionaries.clear();
    }
    // The positional request (deep search on) writes the posters of every entry into the folder it names.
    ASSERT_TRUE(proxy->send(
        "asynchronuslyDiscoverDecodableMediaFileGroupingsForFileSystemPaths:desiredMediaFileGroupings:discoveryId:"
        "extensionsToIgnore:createImagesForVideoFiles:imageOutputDirectory:knownMediaFilesToIgnore:",
        Json::array({Json::array({(folder / "card/A001").string()}), 1, "positional", Json::array(), true,
                     (folder / "posters").string(), Json::array()})));
    ASSERT_TRUE(parent.waitFor([&] { return parent.totals.size() == 3; }));
    // A set is enough, as this part checks which files appear and that each entry has its poster,
    // not how often a file is reported.
    std::set<std::string> seen;
    for (const auto& dictionary : decodedDictionaries(parent)) {
        for (const auto& entry : dictionary.at(0)) {
            seen.insert(entry.filePath);
            ASSERT_TRUE(entry.imageFile) << entry.filePath;
            EXPECT_EQ(fs::path(*entry.imageFile).parent_path(), folder / "posters");
            EXPECT_TRUE(testsupport::ffprobeJson(*entry.imageFile)) << *entry.imageFile;
        }
    }
    EXPECT_EQ(seen, (std::set<std::string>{card.movie.string(), card.mp4.string()}));
}

// Whether an item lies in a folder, compared as texts, answers as a comparison of the
// normal forms' components would: whole components only, "." and ".." resolved, trailing
// separators and doubled ones ignored.
TEST(DiscoveryScopeText, AnItemLiesWithinAFolderByWholeComponents) {
    struct Case {
        const char* inner;
        const char* outer;
        bool within;
    };
    // Several cases defeat a plain prefix test: "/rx/a" begins with "/r" but lies in another
    // folder, and "/r/../s" begins with "/r/" but means "/s". An empty outer folder holds any
    // relative path, while relative and absolute paths never contain each other.
    const std::vector<Case> cases = {
        {"/r/a", "/r", true},        {"/r", "/r", true},          {"/r/", "/r", true},       {"/r", "/r/", true},
        {"/rx/a", "/r", false},      {"/r/a/b", "/r/a/", true},   {"/r/../s", "/r", false},  {"/r/./a", "/r", true},
        {"/r//a", "/r", true},       {"/a", "/", true},           {"/", "/r", false},        {"r/a", "r", true},
        {"r/a", "/r", false},        {"/r/a", "r", false},        {"a", "", true},           {"/r/a/..", "/r", true},
        {"/r/a/../../s", "/r", false}, {"/r/.a/b", "/r/.a", true}, {"/r/a", "/r/a/b", false},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(detail::liesWithinFolder(c.inner, c.outer), c.within) << c.inner << " in " << c.outer;
        // The components of the normal forms as the oracle.
        const fs::path a = fs::path(c.inner).lexically_normal();
        fs::path b = fs::path(c.outer).lexically_normal();
        // The normal form of "/r/" keeps its trailing separator, which iterates as an extra empty
        // component that "/r/a" could not match. The parent path drops it; the root "/" is left as
        // it is.
        if (!b.has_filename() && b.has_parent_path() && b != b.root_path()) b = b.parent_path();
        // The item lies within when every component of the folder was matched before the first
        // difference. For "/rx/a" in "/r" the roots agree, then "r" meets "rx" and the comparison
        // stops short of the folder's end.
        EXPECT_EQ(std::mismatch(b.begin(), b.end(), a.begin(), a.end()).first == b.end(), c.within) << c.inner << " in " << c.outer;
    }
}

}  // namespace
}  // namespace framewell
