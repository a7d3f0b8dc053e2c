// Playlists and the hand-off: the playing order, the names players register under, what
// installing a playlist keeps and loads, the encoded form, the player's connection, and
// the hand-off itself against real player processes (player_handoff_test_player).

#include <gtest/gtest.h>
#include <stdlib.h>

#include <atomic>
#include <cstdio>
#include <cstdlib>
#include <chrono>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "controller/HDPPlayerWindowController.hpp"
#include "playback/window/HDPApplePlayer.hpp"
#include "playback/window/HDPFramePlayer.hpp"
#include "controller/tests/SubWindowTesting.hpp"
#include "outside/Crossconst/MetadataKeys.hpp"
#include "outside/Crossconst/OptionKeys.hpp"
#include "outside/foundation/NotificationCenter.hpp"
#include "playback/AVPConstants.hpp"
#include "testsupport/TemporaryFolder.hpp"

namespace mediorb {
namespace {

namespace cc = outside::Crossconst;
using Clock = std::chrono::steady_clock;
using Controller = HDPPlayerWindowController;

[[maybe_unused]] const bool application = controllertests::installSubWindowApplication();

MetadataValue entryFor(const std::string& path) {
    return MetadataValue::dictionary({{cc::kAVMPlaybackFilePathKey, MetadataValue::text(path)},
                                      {cc::kHDFMediaMetadataFileURL, MetadataValue::url(path)}});
}

MetadataDictionary playlistOf(const std::vector<std::string>& keys) {
    MetadataDictionary playlist;
    for (const auto& key : keys) playlist.emplace(key, entryFor("/media/clip-" + key + ".mov"));
    return playlist;
}

std::vector<std::string> readLines(const std::filesystem::path& file) {
    std::vector<std::string> lines;
    std::ifstream in(file);
    for (std::string line; std::getline(in, line);) lines.push_back(line);
    return lines;
}

TEST(Playlist, KeysPlayInNumericAwareOrder) {
    EXPECT_EQ(Controller::playlistKeysInPlayingOrder(playlistOf({"10", "2", "1"})),
              (std::vector<std::string>{"1", "2", "10"}));
    EXPECT_EQ(Controller::playlistKeysInPlayingOrder(playlistOf({"clip10", "clip9", "b", "clip10a", "a"})),
              (std::vector<std::string>{"a", "b", "clip9", "clip10", "clip10a"}));
    const struct {
        const char* a;
        const char* b;
        int order;
    } cases[] = {
        {"2", "10", -1},  {"10", "2", 1},    {"007", "7", 0},  {"a2b", "a10a", -1}, {"a", "b", -1},
        {"", "1", -1},    {"x1", "x", 1},    {"99999999999999999999", "100000000000000000000", -1},
    };
    for (const auto& c : cases) EXPECT_EQ(Controller::numericAwareCompare(c.a, c.b), c.order) << c.a << " / " << c.b;
}

TEST(Playlist, PlayerNamesAreCheckedBeforeUse) {
    const std::string name = Controller::newPlayerConnectionName();
    EXPECT_EQ(name.rfind("Vistrel Player", 0), 0u) << name;
    EXPECT_TRUE(Controller::isAcceptablePlayerConnectionName(name)) << name;
    for (const std::string& bad : {std::string(), std::string("-rf"), std::string("a/b"), std::string("x;y"),
                                  std::string("tab\there"), std::string(201, 'a'), std::string("\xc3\xa9")}) {
        EXPECT_FALSE(Controller::isAcceptablePlayerConnectionName(bad)) << bad;
    }
    const auto controller = Controller::playerWindowController();
    EXPECT_FALSE(controller->vendDistributedMediaPlayerConnection("--help").ok());
    EXPECT_EQ(controller->envokePlayerApplicationWithRegisteredName("../x"), nullptr);
    controller->windowWillClose();
}

class PlaylistController : public ::testing::Test {
protected:
    void SetUp() override {
        controller_ = Controller::playerWindowController();
        controller_->setAlertPresenter([](const std::string&, const std::string&, const std::string&) {});
        controller_->setApplicationTerminator([this] {
            terminatedAt_.store(Clock::now().time_since_epoch().count());
        });
        controller_->setPlayerExecutablePath(HDP_HANDOFF_TEST_PLAYER);
        report_ = folder_.path() / "report.txt";
        ::setenv("HDP_TEST_PLAYER_REPORT", report_.c_str(), 1);
        ::unsetenv("HDP_TEST_PLAYER_LATE_MARKER");
    }
    void TearDown() override {
        ::unsetenv("HDP_TEST_PLAYER_REPORT");
        ::unsetenv("HDP_TEST_PLAYER_LATE_MARKER");
        controller_->windowWillClose();
        controllertests::drainMain();
    }
    bool terminated() const { return terminatedAt_.load() != 0; }
    Clock::time_point terminatedAt() const { return Clock::time_point(Clock::duration(terminatedAt_.load())); }

    testsupport::TemporaryFolder folder_;
    std::filesystem::path report_;
    std::shared_ptr<Controller> controller_;
    std::atomic<Clock::rep> terminatedAt_{0};
};

TEST_F(PlaylistController, InstallingKeepsEntriesMakesURLsLocalAndLoadsTheEntry) {
    MetadataDictionary playlist = playlistOf({"1", "2"});
    playlist.emplace("note", MetadataValue::text("not an entry"));
    // A URL as another process may send it: text of a file URL.
    playlist["2"] = MetadataValue::dictionary({{cc::kAVMPlaybackFilePathKey, "/media/two.mov"},
                                               {cc::kHDFMediaMetadataFileURL, "file:///media/two%20b.mov"}});
    controller_->loadMultipleFilePlaybackWithDictionary(playlist, "2");

    const auto installed = controller_->multipleFilePlaybackRegistry();
    ASSERT_TRUE(installed.has_value());
    EXPECT_EQ(installed->size(), 2u) << "values that are no dictionaries are left out";
    EXPECT_EQ(installed->count(MetadataKey("note")), 0u);
    const auto* entry = installed->at(MetadataKey("2")).dictionaryValue();
    ASSERT_NE(entry, nullptr);
    EXPECT_EQ(entry->at(MetadataKey(cc::kHDFMediaMetadataFileURL)), MetadataValue::url("/media/two b.mov"));
    EXPECT_EQ(controller_->keyForCurrentMultiplePlaybackEntry(), std::optional<std::string>("2"));

    // The entry's file is loaded from the main queue.
    EXPECT_FALSE(controller_->decodeOptions().has_value());
    ASSERT_TRUE(controllertests::runUntil([this] { return controller_->decodeOptions().has_value(); }));
    EXPECT_EQ(controller_->decodeOptions()->stringValue("videoURL"), std::optional<std::string>("/media/two.mov"));
}

TEST_F(PlaylistController, AKeyWithoutEntryInstallsThePlaylistAndLoadsNothing) {
    controller_->loadMultipleFilePlaybackWithDictionary(playlistOf({"1"}), "7");
    EXPECT_TRUE(controller_->multipleFilePlaybackRegistry().has_value());
    EXPECT_EQ(controller_->keyForCurrentMultiplePlaybackEntry(), std::optional<std::string>("7"));
    controllertests::drainMain();
    EXPECT_FALSE(controller_->decodeOptions().has_value());
}

TEST_F(PlaylistController, EncodedPlaylistsRoundTripAndDamagedOnesLoadNothing) {
    const auto playlist = playlistOf({"1", "2", "10"});
    const auto bytes = Controller::encodedMultipleFilePlaybackRegistry(playlist);
    ASSERT_FALSE(bytes.empty());
    EXPECT_EQ(Controller::decodedMultipleFilePlaybackRegistry(bytes), std::optional<MetadataDictionary>(playlist));

    std::vector<std::uint8_t> truncated(bytes.begin(), bytes.begin() + static_cast<std::ptrdiff_t>(bytes.size() / 2));
    const std::vector<std::uint8_t> garbage{0xff, 0x00, 0x13, 0x37};
    for (const auto& damaged : {truncated, garbage, std::vector<std::uint8_t>{}}) {
        EXPECT_FALSE(controller_->loadMultipleFilePlaybackWithEncodedDictionary(damaged, "1"));
    }
    EXPECT_FALSE(controller_->multipleFilePlaybackRegistry().has_value());
    EXPECT_TRUE(controller_->loadMultipleFilePlaybackWithEncodedDictionary(bytes, "10"));
    EXPECT_EQ(controller_->multipleFilePlaybackRegistry(), std::optional<MetadataDictionary>(playlist));
}

TEST_F(PlaylistController, ThePlayerConnectionTakesPlaylistsFromOtherProcesses) {
    const std::string name = Controller::newPlayerConnectionName();
    ASSERT_TRUE(controller_->vendDistributedMediaPlayerConnection(name).ok());
    const auto proxy = relaywick::Proxy::lookup(name);
    ASSERT_NE(proxy, nullptr);
    EXPECT_EQ(proxy->interfaceName(), Controller::kHDPDistributedMediaPlayerInterface);

    const auto playlist = playlistOf({"1", "2", "10"});
    const auto loaded = proxy->call(Controller::kHDPLoadMultipleFilePlaybackMethod,
                                    relaywick::Json::array({Controller::playlistArgument(playlist), "10"}));
    ASSERT_TRUE(loaded.ok()) << loaded.error().message();
    EXPECT_EQ(controller_->multipleFilePlaybackRegistry(), std::optional<MetadataDictionary>(playlist));
    EXPECT_EQ(controller_->keyForCurrentMultiplePlaybackEntry(), std::optional<std::string>("10"));

    // What is no playlist is refused, and nothing changes.
    const auto refused = proxy->call(Controller::kHDPLoadMultipleFilePlaybackMethod, relaywick::Json::array({42, "1"}));
    EXPECT_FALSE(refused.ok());
    const auto damaged = proxy->call(Controller::kHDPLoadMultipleFilePlaybackEncodedMethod,
                                     relaywick::Json::array({relaywick::Json::binary({1, 2, 3}), "1"}));
    EXPECT_FALSE(damaged.ok());
    EXPECT_EQ(controller_->keyForCurrentMultiplePlaybackEntry(), std::optional<std::string>("10"));
}

TEST_F(PlaylistController, TheDistributedPlayerOperationChoosesTheWindowForTheFormat) {
    const auto movie = controllertests::writeControllerMovie(folder_.path() / "clip.mov", true);
    ASSERT_FALSE(movie.empty());
    const std::string name = Controller::newPlayerConnectionName();
    ASSERT_TRUE(controller_->vendDistributedMediaPlayerConnection(name).ok());
    const auto proxy = relaywick::Proxy::lookup(name);
    ASSERT_NE(proxy, nullptr);

    const auto call = [&proxy](const std::filesystem::path& path) {
        return proxy->call(Controller::kHDPLoadVideoFileAtURLMethod,
                           relaywick::Json::array({relaywick::urlValue(path.string()), relaywick::Json::array(),
                                                   relaywick::Json::object()}));
    };
    ASSERT_TRUE(call(movie).ok());
    ASSERT_TRUE(controllertests::runUntil([this] { return controller_->activeWindow() != nullptr; }));
    EXPECT_EQ(controller_->activeWindow(), controller_->appleWindow());
    EXPECT_EQ(controller_->activePlayer(), std::static_pointer_cast<HDPMediaPlayer>(controller_->applePlayer()));
    EXPECT_TRUE(controller_->appleWindow()->isVisible());
    EXPECT_FALSE(controller_->decodeOptions().has_value()) << "the operation loads no file";

    const auto text = folder_.path() / "notes.txt";
    std::ofstream(text) << "no media";
    ASSERT_TRUE(call(text).ok());
    ASSERT_TRUE(controllertests::runUntil([this] { return controller_->activeWindow() == controller_->window(); }));
    EXPECT_EQ(controller_->activePlayer(), std::static_pointer_cast<HDPMediaPlayer>(controller_->framePlayer()));
    EXPECT_FALSE(call("relative/path").ok()) << "only file URLs are taken";
}

TEST_F(PlaylistController, TheNextPlayerGetsThePlaylistAndThisProcessEndsASecondLater) {
    controller_->setMultipleFilePlaybackRegistry(playlistOf({"1", "2", "10"}));
    controller_->setKeyForCurrentMultiplePlaybackEntry("2");
    ASSERT_TRUE(controller_->handOverToNextPlaylistEntry());
    const auto accepted = Clock::now();
    const auto lines = readLines(report_);
    ASSERT_EQ(lines.size(), 1u);
    EXPECT_NE(lines[0].find(" key=10 keys=1,2,10"), std::string::npos) << lines[0];
    EXPECT_NE(lines[0].find(" Vistrel Player"), std::string::npos) << lines[0];

    ASSERT_TRUE(controllertests::runUntil([this] { return terminated(); }));
    EXPECT_GE(terminatedAt() - accepted, std::chrono::milliseconds(900));

    // Only the first end of playback hands over.
    EXPECT_FALSE(controller_->handOverToNextPlaylistEntry());
    EXPECT_EQ(readLines(report_).size(), 1u);
}

TEST_F(PlaylistController, AfterTheLastEntryNothingIsHandedOver) {
    for (const char* key : {"10", "missing"}) {
        const auto controller = Controller::playerWindowController();
        controller->setPlayerExecutablePath(HDP_HANDOFF_TEST_PLAYER);
        controller->setMultipleFilePlaybackRegistry(playlistOf({"1", "2", "10"}));
        controller->setKeyForCurrentMultiplePlaybackEntry(key);
        EXPECT_FALSE(controller->handOverToNextPlaylistEntry()) << key;
        controller->windowWillClose();
    }
    EXPECT_FALSE(std::filesystem::exists(report_)) << "no player was started";
}

TEST_F(PlaylistController, APlayerThatRegistersTooLateIsReplacedByANewOne) {
    const auto marker = folder_.path() / "first-player";
    ::setenv("HDP_TEST_PLAYER_LATE_MARKER", marker.c_str(), 1);
    const auto start = Clock::now();
    const auto proxy = controller_->spawnNewVideoPlayer(false, false);
    ASSERT_NE(proxy, nullptr);
    EXPECT_TRUE(std::filesystem::exists(marker)) << "the first player was started";
    EXPECT_GE(Clock::now() - start, std::chrono::milliseconds(1900)) << "the first attempt waited its 20 polls";
    const auto loaded = proxy->call(Controller::kHDPLoadMultipleFilePlaybackMethod,
                                    relaywick::Json::array({Controller::playlistArgument(playlistOf({"1"})), "1"}));
    ASSERT_TRUE(loaded.ok()) << loaded.error().message();
    // The late player was ended before it could register: one load, from the second.
    std::this_thread::sleep_for(std::chrono::milliseconds(1500));
    EXPECT_EQ(readLines(report_).size(), 1u);
}

TEST_F(PlaylistController, WithoutAPlayerExecutableTheHandOffIsGivenUp) {
    controller_->setPlayerExecutablePath((folder_.path() / "no-such-player").string());
    controller_->setMultipleFilePlaybackRegistry(playlistOf({"1", "2"}));
    controller_->setKeyForCurrentMultiplePlaybackEntry("1");
    EXPECT_FALSE(controller_->handOverToNextPlaylistEntry());
    controllertests::drainMain();
    std::this_thread::sleep_for(std::chrono::milliseconds(1200));
    EXPECT_FALSE(terminated()) << "a process whose playlist nobody took stays";
}

// The end-of-playback notification starts the hand-off once per process, so this runs in a
// process of its own (the death-test machinery re-runs just this test in a fresh child).
void handOverAtTheEndOfPlaybackThenExit() {
    testsupport::TemporaryFolder folder;
    const auto report = folder.path() / "report.txt";
    ::setenv("HDP_TEST_PLAYER_REPORT", report.c_str(), 1);
    std::atomic<bool> terminated{false};
    const auto controller = Controller::playerWindowController();
    controller->setApplicationTerminator([&terminated] { terminated.store(true); });
    controller->setPlayerExecutablePath(HDP_HANDOFF_TEST_PLAYER);
    controller->setAlertPresenter([](const std::string&, const std::string&, const std::string&) {});
    controller->setMultipleFilePlaybackRegistry(playlistOf({"1", "2", "10"}));
    controller->setKeyForCurrentMultiplePlaybackEntry("1");
    const int player = 0;
    outside::foundation::NotificationCenter::defaultCenter().post(kAVPPlaybackReachedTheEndMessage, &player);
    const bool ended = controllertests::runUntil([&terminated] { return terminated.load(); });
    const auto lines = readLines(report);
    std::fprintf(stderr, "%s %zu %s\n", ended ? "ended" : "still-running", lines.size(),
                 lines.empty() ? "" : lines[0].c_str());
    std::fflush(stderr);
    std::_Exit(0);
}

TEST(PlaylistEndOfPlaybackDeathTest, TheEndOfAnEntryHandsThePlaylistToTheNextPlayer) {
    GTEST_FLAG_SET(death_test_style, "threadsafe");
    EXPECT_EXIT(handOverAtTheEndOfPlaybackThenExit(), ::testing::ExitedWithCode(0),
                "ended 1 load [0-9]+ Vistrel Player[0-9.]+ key=2 keys=1,2,10");
}

}  // namespace
}  // namespace mediorb
