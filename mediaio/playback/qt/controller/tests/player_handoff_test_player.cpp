// player_handoff_test_player: the next player process of the hand-off tests.
//
//   player_handoff_test_player NAME
//
// Checks NAME as a player checks the name it is given, registers a connection under it
// and answers the playlist load of a player. Each load appends one line to the file named
// by HDP_TEST_PLAYER_REPORT:
//   load <pid> <name> key=<key> keys=<the playlist's keys in playing order, comma-separated>
// With HDP_TEST_PLAYER_LATE_MARKER set, the first process (the one that finds no file at
// that path, and makes it) waits 3 s before it registers. The process ends 300 ms after a
// load, or after 15 s without one. Exit status 0, or 2 for a name that cannot be used.

#include <fcntl.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <thread>

#include "controller/HDPPlayerWindowController.hpp"

namespace {

using mediorb::HDPPlayerWindowController;

void appendLine(const std::string& line) {
    const char* report = std::getenv("HDP_TEST_PLAYER_REPORT");
    if (report == nullptr || *report == '\0') return;
    const int fd = ::open(report, O_WRONLY | O_CREAT | O_APPEND | O_CLOEXEC, 0600);
    if (fd < 0) return;
    const std::string text = line + "\n";
    [[maybe_unused]] const auto written = ::write(fd, text.data(), text.size());
    ::close(fd);
}

// True for the first process to get here: it makes the marker.
bool firstToArrive(const char* marker) {
    const int fd = ::open(marker, O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0600);
    if (fd < 0) return false;
    ::close(fd);
    return true;
}

}  // namespace

int main(int argc, char** argv) {
    if (argc != 2 || !HDPPlayerWindowController::isAcceptablePlayerConnectionName(argv[1])) {
        std::fprintf(stderr, "player_handoff_test_player: needs one usable connection name\n");
        return 2;
    }
    const std::string name = argv[1];
    if (const char* marker = std::getenv("HDP_TEST_PLAYER_LATE_MARKER"); marker && *marker && firstToArrive(marker)) {
        std::this_thread::sleep_for(std::chrono::seconds(3));
    }

    HDPPlayerWindowController::registerPlaylistArchiveClasses();
    std::atomic<bool> loaded{false};
    relaywick::MethodTable table(HDPPlayerWindowController::kHDPDistributedMediaPlayerInterface);
    table.waiting(HDPPlayerWindowController::kHDPLoadMultipleFilePlaybackMethod,
                  {{relaywick::ValueKind::any}, {relaywick::ValueKind::string}},
                  [&](const relaywick::Json& arguments, const relaywick::PeerInfo&) -> relaywick::Result<relaywick::Json> {
                      const auto playlist = HDPPlayerWindowController::playlistFromArgument(arguments[0]);
                      if (!playlist) {
                          return outside::foundation::Error::make("player_handoff_test_player", 1, "no playlist", "");
                      }
                      std::string keys;
                      for (const auto& key : HDPPlayerWindowController::playlistKeysInPlayingOrder(*playlist)) {
                          keys += (keys.empty() ? "" : ",") + key;
                      }
                      appendLine("load " + std::to_string(::getpid()) + " " + name +
                                 " key=" + arguments[1].get<std::string>() + " keys=" + keys);
                      loaded.store(true);
                      return relaywick::Json(nullptr);
                  });
    auto vended = relaywick::NamedConnection::vend(name, std::move(table));
    if (!vended) {
        std::fprintf(stderr, "player_handoff_test_player: cannot register %s: %s\n", name.c_str(),
                     vended.error().message().c_str());
        return 3;
    }
    const auto end = std::chrono::steady_clock::now() + std::chrono::seconds(15);
    while (!loaded.load() && std::chrono::steady_clock::now() < end) {
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
    }
    if (loaded.load()) std::this_thread::sleep_for(std::chrono::milliseconds(300));
    return 0;
}
