// The aggregate's ordered lists, its searches and its cache.

#include <future>
#include <map>

#include <gtest/gtest.h>

#include "formats/aggregate/HDFFormatAggregate.hpp"
#include "formats/aggregate/tests/RecordingUtilities.hpp"
#include "formats/base/tests/FormatTestFolder.hpp"
#include "formats/engines/HDFAppleAVUtility.hpp"
#include "formats/engines/HDFFFmpegUtility.hpp"
#include "formats/sequences/HDFDJICinemaDNGUtility.hpp"
#include "formats/sequences/HDFGenericCinemaDNGUtility.hpp"
#include "mediorb/testmedia/MediaGenerator.hpp"

namespace mediorb {
namespace {

namespace fs = std::filesystem;
using aggregate_tests::QuestionLog;
using aggregate_tests::RecordingUtility;
using formats_tests::FormatTestFolder;

// The lists are compared by class name and not by pointer, so a failing check prints readable
// names. Order and duplicates are kept, and each entry must be non-null because it is
// dereferenced.
std::vector<std::string> classNames(const HDFUtilityList& list) {
    std::vector<std::string> names;
    for (const auto& u : list) names.push_back(u->className());
    return names;
}

// What a search hands to its completion. The defaults, a null utility and value 0, are also what
// the tests below expect when nothing matched.
struct Found {
    HDFUtilityPtr utility;
    fs::path url;
    std::uint64_t value = 0;
};

// Runs a search and waits for its one completion.
template <class Start>
Found waitFor(Start start) {
    // A promise cannot be copied but a completion may be, so the promise sits behind a shared
    // pointer. That pointer also keeps it alive for a completion that runs on another thread.
    auto promise = std::make_shared<std::promise<Found>>();
    auto future = promise->get_future();
    start([promise](HDFUtilityPtr utility, const fs::path& url, std::uint64_t value) {
        // set_value throws std::future_error when called twice, so a search that completed more
        // than once would not pass unnoticed here.
        promise->set_value({std::move(utility), url, value});
    });
    // EXPECT and not ASSERT, because the fatal GoogleTest macros can only be used in functions
    // that return void.
    EXPECT_EQ(future.wait_for(std::chrono::seconds(30)), std::future_status::ready);
    return future.get();
}

// Writes out each expected list by class name, then compares it with the aggregate's list in one
// table-driven loop. Order matters as much as membership: where a search takes the first match,
// moving a name can change which utility answers for a file.
TEST(FormatAggregateLists, EveryListInItsOrder) {
    const auto aggregate = HDFFormatAggregate::sharedInstance();
    // The makers' own formats stand before the general ones that overlap them:
    // HDFDJICinemaDNGUtility comes before HDFGenericCinemaDNGUtility, the camera-specific MXF
    // utilities before HDFMXFUtility, and the two playback engines come last.
    const std::vector<std::string> speed{
        "HDFARRIRawUtility", "HDFDPXUtility", "HDFBlackMagicURSAUtility", "HDFDJICinemaDNGUtility", "HDFRedUtility",
        "HDFCodexARXUtility", "HDFCanonCRMUtility", "HDFBlackmagicRAWUtility", "HDFRawImageSequenceUtility",
        "HDFCanonEOSConsumerUtility", "HDFDJIAppleUtility", "HDFGoProHeroUtility", "HDFJVCProHDProResUtility",
        "HDFSonyXDCAMExUtility", "HDFJVCProHDXDCAMUtility", "HDFSonyNXCAMUtility", "HDFPanasonicAVCCAMUtility",
        "HDFCanonAVCHDUtility", "HDFCanonXFUtility", "HDFCanonEOSCinemaUtility", "HDFPanasonicP2Utility",
        "HDFPanasonicVaricamUtility", "HDFSonyXDCAMHDUtility", "HDFSonyXAVCMXFUtility", "HDFAdobeCinemaDNGUtility",
        "HDFGoProCineFormUtility", "HDFAVCHDUtility", "HDFArriMXFUtility", "HDFMXFUtility", "HDFGenericCinemaDNGUtility",
        "HDFAppleAVUtility", "HDFFFmpegUtility"};
    const std::vector<std::string> mxf{"HDFCanonXFUtility", "HDFCanonEOSCinemaUtility", "HDFPanasonicP2Utility",
                                       "HDFPanasonicVaricamUtility", "HDFSonyXDCAMHDUtility", "HDFSonyXAVCMXFUtility",
                                       "HDFMXFUtility"};
    const std::vector<std::string> playback{"HDFAppleAVUtility", "HDFFFmpegUtility"};
    const std::vector<std::string> avchd{"HDFSonyNXCAMUtility", "HDFPanasonicAVCCAMUtility", "HDFCanonAVCHDUtility",
                                         "HDFAVCHDUtility"};
    const std::vector<std::string> sequences{"HDFARRIRawUtility", "HDFAdobeCinemaDNGUtility", "HDFBlackMagicURSAUtility",
                                             "HDFDPXUtility", "HDFCodexARXUtility", "HDFGenericCinemaDNGUtility",
                                             "HDFRawImageSequenceUtility"};
    // The same seven names as in the sequences list, but with HDFCodexARXUtility and HDFDPXUtility
    // the other way round, so neither vector can stand in for the other.
    const std::vector<std::string> sequenceDecoders{"HDFARRIRawUtility", "HDFAdobeCinemaDNGUtility",
                                                    "HDFBlackMagicURSAUtility", "HDFCodexARXUtility", "HDFDPXUtility",
                                                    "HDFGenericCinemaDNGUtility", "HDFRawImageSequenceUtility"};
    const std::vector<std::string> fileDecoders{"HDFRedUtility", "HDFArriMXFUtility", "HDFGoProCineFormUtility",
                                                "HDFAppleAVUtility", "HDFFFmpegUtility"};
    // Appends the parts in the order given and removes no duplicates, so the length of the result
    // is the sum of the parts. For allUtilities that is 7 + 2 + 4 + 2 + 7 = 22.
    const auto join = [](std::vector<std::vector<std::string>> parts) {
        std::vector<std::string> all;
        for (auto& part : parts) all.insert(all.end(), part.begin(), part.end());
        return all;
    };
    // Not simply the file and sequence decoders together: those make 12, and this list drops
    // HDFDPXUtility and adds HDFCanonCRMUtility and HDFBlackmagicRAWUtility, which gives 13. It
    // also has an order of its own.
    const std::vector<std::string> media{"HDFARRIRawUtility", "HDFArriMXFUtility", "HDFAdobeCinemaDNGUtility",
                                         "HDFBlackMagicURSAUtility", "HDFRedUtility", "HDFGoProCineFormUtility",
                                         "HDFCodexARXUtility", "HDFCanonCRMUtility", "HDFBlackmagicRAWUtility",
                                         "HDFGenericCinemaDNGUtility", "HDFRawImageSequenceUtility",
                                         "HDFAppleAVUtility", "HDFFFmpegUtility"};
    // The discovery list without the 12 video decoders, in the same relative order: 32 - 12 = 20.
    // HDFCanonCRMUtility and HDFBlackmagicRAWUtility stay in, although they are also among the
    // media decoders.
    const std::vector<std::string> nonDecoders{
        "HDFDJICinemaDNGUtility", "HDFCanonCRMUtility", "HDFBlackmagicRAWUtility", "HDFCanonEOSConsumerUtility",
        "HDFDJIAppleUtility", "HDFGoProHeroUtility", "HDFJVCProHDProResUtility", "HDFSonyXDCAMExUtility",
        "HDFJVCProHDXDCAMUtility", "HDFSonyNXCAMUtility", "HDFPanasonicAVCCAMUtility", "HDFCanonAVCHDUtility",
        "HDFCanonXFUtility", "HDFCanonEOSCinemaUtility", "HDFPanasonicP2Utility", "HDFPanasonicVaricamUtility",
        "HDFSonyXDCAMHDUtility", "HDFSonyXAVCMXFUtility", "HDFAVCHDUtility", "HDFMXFUtility"};

    struct Case {
        const char* list;
        HDFUtilityList actual;
        std::vector<std::string> expected;
        // Written by hand beside the names. Several expected lists are joined from shared parts,
        // so a change to one part also has to be answered for in each total it feeds.
        std::size_t count;
    };
    const std::vector<Case> cases{
        {"playbackUtilities", aggregate->playbackUtilities(), playback, 2},
        {"formatUtilitiesOrderedByPrecedence", HDFFormatAggregate::formatUtilitiesOrderedByPrecedence(), playback, 2},
        {"mxfUtilities", aggregate->mxfUtilities(), mxf, 7},
        {"avchdUtilities", aggregate->avchdUtilities(), avchd, 4},
        {"imageSequenceUtilities", aggregate->imageSequenceUtilities(), sequences, 7},
        {"allUtilities", aggregate->allUtilities(),
         join({mxf, playback, avchd, {"HDFRedUtility", "HDFGoProCineFormUtility"}, sequences}), 22},
        {"videoFileDecoders", aggregate->videoFileDecoders(), fileDecoders, 5},
        {"imageSequenceDecoders", aggregate->imageSequenceDecoders(), sequenceDecoders, 7},
        {"directoryVolumeDecoders", aggregate->directoryVolumeDecoders(), sequenceDecoders, 7},
        {"videoDecoderUtilities", aggregate->videoDecoderUtilities(), join({fileDecoders, sequenceDecoders}), 12},
        {"mediaDecoderUtilities", aggregate->mediaDecoderUtilities(), media, 13},
        {"orderedUtilitiesByFormatDiscoverySpeed", aggregate->orderedUtilitiesByFormatDiscoverySpeed(), speed, 32},
        {"orderedNonDecoderUtilitiesByFormatDiscoverySpeed", aggregate->orderedNonDecoderUtilitiesByFormatDiscoverySpeed(),
         nonDecoders, 20},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(classNames(c.actual), c.expected) << c.list;
        EXPECT_EQ(c.actual.size(), c.count) << c.list;
    }
    // The batch evaluation's non-sequence utilities: the discovery list without the
    // sequence decoders.
    std::size_t nonSequence = 0;
    // Each comparison adds 0 or 1. All seven sequence decoders occur among the 32 names, which
    // leaves 25. HDFDJICinemaDNGUtility is counted, since it is not one of the sequence decoders.
    for (const auto& name : speed)
        nonSequence += std::find(sequenceDecoders.begin(), sequenceDecoders.end(), name) == sequenceDecoders.end();
    EXPECT_EQ(nonSequence, 25u);
    // Every list holds the shared instances.
    EXPECT_EQ(aggregate->playbackUtilities().front(), HDFAppleAVUtility::sharedInstance());
    const auto falselyFFmpeg = classNames(aggregate->utilitiesFalselyIdenifyingAsFFmpegPlaybackCapable());
    // Compared as a set, so the order of this list is left open. HDFRedONEUtility is in none of
    // the ordered lists above.
    EXPECT_EQ(std::set<std::string>(falselyFFmpeg.begin(), falselyFFmpeg.end()),
              (std::set<std::string>{"HDFPanasonicP2Utility", "HDFRedONEUtility"}));
    EXPECT_EQ(classNames(aggregate->utilitiesFalselyIdenifyingAsAVPlaybackCapable()),
              std::vector<std::string>{"HDFAVCHDUtility"});
    EXPECT_EQ(classNames(aggregate->utilitiesNeedingOldQuickTimeToPlayback()).size(), 2u);
}

// Covers the lookup by short name, the step from one playback engine to the next, and the two
// enumerations with their stop flag.
TEST(FormatAggregateLists, NamesAndPrecedence) {
    const auto aggregate = HDFFormatAggregate::sharedInstance();
    // The lookup takes a utility's short name, which need not follow its class name: "CinemaDNG"
    // gives the generic utility and "DJI" the CinemaDNG one. A name that no utility bears gives
    // null.
    EXPECT_EQ(aggregate->utilityWithName("CinemaDNG"), HDFGenericCinemaDNGUtility::sharedInstance());
    EXPECT_EQ(aggregate->utilityWithName("DJI"), HDFDJICinemaDNGUtility::sharedInstance());
    EXPECT_EQ(aggregate->utilityWithName("Format"), nullptr);
    EXPECT_EQ(aggregate->utilityWithName("cinemadng"), nullptr);  // exact case

    const HDFUtilityPtr ffmpeg = HDFFFmpegUtility::sharedInstance();
    const HDFUtilityPtr apple = HDFAppleAVUtility::sharedInstance();
    EXPECT_EQ(aggregate->subsequentUtilityInPrecendenceOrderingForUtility(apple), ffmpeg);
    EXPECT_EQ(aggregate->subsequentUtilityInPrecendenceOrderingForUtility(ffmpeg), nullptr);
    // A utility outside the precedence list gives null just as the last one in it does, so a
    // caller cannot tell the two cases apart from the answer.
    EXPECT_EQ(aggregate->subsequentUtilityInPrecendenceOrderingForUtility(HDFGenericCinemaDNGUtility::sharedInstance()),
              nullptr);

    std::vector<std::string> seen;
    aggregate->enumerateAllUtilities([&](const HDFUtilityPtr& u, bool& stop) {
        seen.push_back(u->className());
        // The flag is set during the third call and no fourth call may follow. The three names
        // seen are the head of the discovery-speed list.
        stop = seen.size() == 3;
    });
    EXPECT_EQ(seen, (std::vector<std::string>{"HDFARRIRawUtility", "HDFDPXUtility", "HDFBlackMagicURSAUtility"}));
    std::size_t decoders = 0;
    // A callback that leaves the flag alone sees the whole list. The 13 matches
    // mediaDecoderUtilities and not the 12 of videoDecoderUtilities.
    aggregate->enumerateDecoderUtilites([&](const HDFUtilityPtr&, bool&) { ++decoders; });
    EXPECT_EQ(decoders, 13u);
    aggregate->enumerateAllUtilities({});  // nothing happens
}

TEST(FormatAggregateSearch, FirstMatchAsksTheFirstOnTheCallersThreadAndTheRestOnFormatQueue) {
    const auto aggregate = HDFFormatAggregate::aggregate();
    // The utilities are given the log's address, so it is declared before the list and destroyed
    // after it.
    QuestionLog log;
    // The first number is the answer to the level question, the second the answer to the node type
    // question. Here 0x2 and 0 are passed over and 0x9 matches. "later" would match as well, so
    // its absence from the log shows that the search stops at the first match.
    const HDFUtilityList list{std::make_shared<RecordingUtility<1>>("audio", 0x2, 0, &log),
                              std::make_shared<RecordingUtility<2>>("none", 0, 0, &log),
                              std::make_shared<RecordingUtility<3>>("video", 0x9, 0, &log),
                              std::make_shared<RecordingUtility<4>>("later", 0x9, 0, &log)};
    const auto found = waitFor([&](auto completion) { aggregate->discoverFirstMatchingFormatUtilityForItemAtURL("/x.mov", list, completion); });
    ASSERT_TRUE(found.utility);
    EXPECT_EQ(found.utility->name(), "video");
    EXPECT_EQ(found.value, 0x9u);
    EXPECT_EQ(found.url, fs::path("/x.mov"));
    EXPECT_EQ(log.copy(), (std::vector<std::string>{"audio.level@caller", "none.level@Format Queue",
                                                    "video.level@Format Queue"}));

    // Audio-only answers are no match; the end comes on Format Queue.
    QuestionLog quiet;
    const HDFUtilityList audioOnly{std::make_shared<RecordingUtility<1>>("a", 0x2, 0, &quiet),
                                   std::make_shared<RecordingUtility<2>>("b", 0x802, 0, &quiet)};
    const auto none = waitFor([&](auto completion) { aggregate->discoverFormatUtilityForItemAtURL("/x.wav", audioOnly, completion); });
    EXPECT_FALSE(none.utility);
    EXPECT_EQ(none.value, 0u);
    // No match may be reported only after both utilities have been asked; 0x802 is no more a match
    // than 0x2.
    EXPECT_EQ(quiet.copy().size(), 2u);
    // First-match answers never go into the cache.
    EXPECT_FALSE(aggregate->formatCacheEntryForURL("/x.mov"));

    // An empty list or no item: answered at once, on the caller's thread.
    bool answered = false;
    // A plain bool captured by reference is enough because the completion has to run before the
    // call returns. If it came later, the check below would still read false.
    aggregate->discoverFirstMatchingFormatUtilityForItemAtURL("/x.mov", {}, [&](HDFUtilityPtr u, const fs::path&, std::uint64_t v) {
        answered = !u && v == 0;
    });
    EXPECT_TRUE(answered);
    // Reset, so that the next check cannot pass on the answer to the empty list.
    answered = false;
    aggregate->discoverFirstMatchingFormatUtilityForItemAtURL("", list, [&](HDFUtilityPtr u, const fs::path&, std::uint64_t) {
        answered = !u;
    });
    EXPECT_TRUE(answered);
    aggregate->discoverFirstMatchingFormatUtilityForItemAtURL("/x.mov", list, {});  // no completion: nothing
}

TEST(FormatAggregateSearch, NodeTypeMasksAndTheShrinkingList) {
    // The test switches caching off further down, so it uses aggregate() and not the
    // sharedInstance() that the list tests read.
    const auto aggregate = HDFFormatAggregate::aggregate();
    QuestionLog log;
    // The search removes utilities from the list it is given, so each run needs a fresh one. It is
    // passed by shared pointer, which lets the test see afterwards what is left.
    auto makeList = [&] {
        return std::make_shared<HDFUtilityList>(HDFUtilityList{std::make_shared<RecordingUtility<1>>("none", 0, 0, &log),
                                                               std::make_shared<RecordingUtility<2>>("xml", 0, 0x1000, &log),
                                                               std::make_shared<RecordingUtility<3>>("clip", 0, 0x89, &log)});
    };
    // Mask 0 never matches: every utility is asked, and the list is used up.
    auto list = makeList();
    const auto none = waitFor([&](auto c) { aggregate->orderedUtilitiesNodeTypeSearchForItemAtURL("/a.XML", list, 0, c); });
    EXPECT_FALSE(none.utility);
    EXPECT_EQ(log.copy().size(), 3u);
    EXPECT_TRUE(list->empty());
    // Mask 1 matches a clip-metadata role (0x1000): any role counts. The decliners are gone
    // from the caller's list and the match is cached.
    list = makeList();
    // The mask is not a plain bit test: 0x1000 & 1 is 0, yet "xml" is the match. A bit test would
    // have gone on to "clip", as 0x89 & 1 is 1.
    const auto found = waitFor([&](auto c) { aggregate->orderedUtilitiesNodeTypeSearchForItemAtURL("/a.XML", list, 1, c); });
    ASSERT_TRUE(found.utility);
    EXPECT_EQ(found.utility->name(), "xml");
    EXPECT_EQ(found.value, 0x1000u);
    // Only "none" has been removed. The match itself stays at the front, with the unasked "clip"
    // behind it.
    EXPECT_EQ(list->size(), 2u);
    const auto cached = aggregate->formatCacheEntryForURL("/a.XML");
    ASSERT_TRUE(cached);
    EXPECT_EQ(cached->utility, found.utility);
    EXPECT_EQ(cached->nodeType, 0x1000u);
    // With caching off nothing is recorded.
    aggregate->setCacheDiscoveredFormatItems(false);
    list = makeList();
    // A new path is needed here, because the entry for /a.XML from the search above would still be
    // found.
    waitFor([&](auto c) { aggregate->orderedUtilitiesNodeTypeSearchForItemAtURL("/b.XML", list, 1, c); });
    EXPECT_FALSE(aggregate->formatCacheEntryForURL("/b.XML"));
    // A null starting utility: no completion at all.
    bool called = false;
    // The typed null picks the overload that takes a starting utility. It is called directly,
    // since waitFor would sit waiting for a completion that must not come.
    aggregate->orderedUtilitiesNodeTypeSearchForItemAtURL("/a.XML", HDFUtilityPtr{}, [&](auto, auto&, auto) { called = true; });
    EXPECT_FALSE(called);
}

// Uses a real movie, so that the precedence search has a true answer, and a marker utility that
// can only come back from the cache. Which of the two is returned shows whether the search asked
// or looked up.
TEST(FormatAggregateSearch, CachedSearchHitRediscoveryAndClear) {
    FormatTestFolder folder;
    const auto movie = folder.path() / "clip.mov";
    ASSERT_TRUE(testmedia::writeQuickTimeMovie(movie, {}));
    const auto aggregate = HDFFormatAggregate::aggregate();
    const HDFUtilityPtr apple = HDFAppleAVUtility::sharedInstance();

    // No entry yet: the precedence search runs (AVFoundation first) and records its match.
    auto found = waitFor([&](auto c) { aggregate->discoverFormatUtilityForItemAtURL(movie, false, c); });
    EXPECT_EQ(found.utility, apple);
    EXPECT_NE(found.value, 0u);
    ASSERT_TRUE(aggregate->formatCacheEntryForURL(movie));

    // A hit answers from the cache without asking: an entry put there by hand comes back.
    QuestionLog log;
    // The marker answers 0 to both questions, so no search could pick it. Getting it back with
    // 0x1234 therefore proves a cache hit.
    const HDFUtilityPtr marker = std::make_shared<RecordingUtility<9>>("marker", 0, 0, &log);
    // Adding an entry for a path that already has one replaces it; the search above had recorded
    // the Apple utility for this movie.
    aggregate->addEntryToFormatCacheForURL(movie, marker, 0x1234);
    found = waitFor([&](auto c) { aggregate->discoverFormatUtilityForItemAtURL(movie, false, c); });
    EXPECT_EQ(found.utility, marker);
    EXPECT_EQ(found.value, 0x1234u);
    // Rediscovery asks again and replaces the entry.
    found = waitFor([&](auto c) { aggregate->discoverFormatUtilityForItemAtURL(movie, true, c); });
    EXPECT_EQ(found.utility, apple);
    // Rediscovery has just put the Apple utility back in the cache. Without the marker in its
    // place, the search after the clearing would give the same answer whether or not the cache had
    // been emptied.
    aggregate->addEntryToFormatCacheForURL(movie, marker, 0x1234);
    aggregate->clearFormatCache();
    EXPECT_FALSE(aggregate->formatCacheEntryForURL(movie));
    found = waitFor([&](auto c) { aggregate->discoverFormatUtilityForItemAtURL(movie, false, c); });
    EXPECT_EQ(found.utility, apple);
    // Covers the whole test: a cache hit hands back the stored value without putting a question to
    // the stored utility.
    EXPECT_TRUE(log.copy().empty());

    // A file no engine plays: no match after both were asked.
    const auto text = folder.write("notes.txt", "not a movie");
    found = waitFor([&](auto c) { aggregate->discoverFormatUtilityForItemAtURL(text, true, c); });
    EXPECT_FALSE(found.utility);
}

TEST(FormatAggregateSearch, AnAggregateLetGoOfDuringItsSearchEndsCleanly) {
    QuestionLog log;
    // Both utilities decline, so the search has to go through the whole list, and the second
    // question is asked after the first has been answered on the caller's thread.
    const HDFUtilityList list{std::make_shared<RecordingUtility<1>>("a", 0, 0, &log),
                              std::make_shared<RecordingUtility<2>>("b", 0, 0, &log)};
    auto promise = std::make_shared<std::promise<void>>();
    auto future = promise->get_future();
    {
        auto aggregate = HDFFormatAggregate::aggregate();
        // The completion holds the promise by value, because it may run after this block has
        // ended. A reference to the local aggregate would not be valid by then.
        aggregate->discoverFirstMatchingFormatUtilityForItemAtURL("/x", list, [promise](auto, auto&, auto) { promise->set_value(); });
    }  // the search keeps the aggregate until it ends, and the last reference goes on its own queue
    EXPECT_EQ(future.wait_for(std::chrono::seconds(10)), std::future_status::ready);
}

}  // namespace
}  // namespace mediorb
