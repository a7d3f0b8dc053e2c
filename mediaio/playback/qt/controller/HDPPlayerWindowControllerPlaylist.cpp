// Playlists and the hand-off to the next player process.
//
// A player process shows one file at a time. At the end of a playlist entry the controller
// starts a fresh player process under a new connection name, hands it the playlist with the
// key of the following entry and ends its own process a second later. Processes meet over
// the suite's named connections; the player executable is started with posix_spawn and an
// argument vector holding only the name, never through a shell.

#include <signal.h>
#include <sys/syscall.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <cstdio>
#include <mutex>
#include <thread>

#include "controller/HDPMetadataWindowController.hpp"
#include "controller/HDPPlayerWindowController.hpp"
#include "formats/aggregate/HDFFormatAggregate.hpp"
#include "formats/engines/HDFAppleAVUtility.hpp"
#include "outside/Crossconst/MetadataKeys.hpp"
#include "outside/Crossconst/OptionKeys.hpp"
#include "outside/foundation/Date.hpp"
#include "outside/foundation/Executor.hpp"
#include "outside/foundation/KeyedArchive.hpp"
#include "outside/foundation/Log.hpp"
#include "outside/foundation/MainQueue.hpp"
#include "outside/foundation/UserDefaults.hpp"
#include "playback/window/HDPApplePlayer.hpp"
#include "playback/window/HDPFramePlayer.hpp"
#include "relaywick/RCSInternalAppLauncher.hpp"

namespace mediorb {

namespace cc = outside::Crossconst;
namespace fnd = outside::foundation;
namespace log = outside::foundation::log;

namespace {

// Spawn attempts per hand-over. Each attempt gets a name of its own, so with 20 polls of 100 ms an
// attempt sleeps about 2 seconds before giving up, and five failing ones about 10 seconds on the
// calling thread.
constexpr int kSpawnAttempts = 5;
constexpr int kRegistrationPolls = 20;
constexpr auto kRegistrationPollPause = std::chrono::milliseconds(100);
constexpr auto kTerminationDelay = std::chrono::seconds(1);
// Counted in bytes, which equals characters here because isAcceptablePlayerConnectionName admits
// ASCII alone.
constexpr std::size_t kMaximumConnectionNameBytes = 200;
// Contains a space, so the name check has to keep accepting spaces or newPlayerConnectionName
// would produce names that are refused.
constexpr const char* kPlayerConnectionNamePrefix = "Vistrel Player";
constexpr const char* kDefaultPlayerExecutableName = "vistrel-player";
// The root class of an encoded playlist and the key of its entries.
constexpr const char* kPlaylistArchiveClass = "HDPMultipleFilePlaybackRegistry";
// Encoder and decoder must agree on this key; an archive without it decodes to nullopt.
constexpr const char* kPlaylistArchiveEntriesKey = "entries";

// A plain pair without a destructor: whoever receives it from launchPlayer has to close pidfd when
// it is not -1.
struct LaunchedPlayer {
    pid_t pid = 0;
    int pidfd = -1;  // -1 when the kernel offers none
};

// Starts the executable and reaps the child when it ends. The process descriptor is taken
// before the reaper runs, so a signal sent through it can never reach a later process that
// got the same identifier.
std::optional<LaunchedPlayer> launchPlayer(const std::string& path, const std::vector<std::string>& arguments) {
    const auto pid = relaywick::RCSInternalAppLauncher::spawnExecutable(path, arguments);
    if (!pid) {
        log::error("The player executable \"{}\" could not be started", path);
        return std::nullopt;
    }
    // A failing syscall returns -1, which is the "no descriptor" value of the field. Until waitpid
    // runs, an ended child keeps its identifier as a zombie, so the descriptor refers to the right
    // process even if the child has already exited.
    LaunchedPlayer launched{*pid, static_cast<int>(::syscall(SYS_pidfd_open, *pid, 0))};
    // The thread captures the identifier by value and nothing else, so it can outlive both this
    // call and the controller. Without the wait an ended player would stay a zombie for as long as
    // this process runs.
    std::thread([child = *pid] {
        int status = 0;
        // A signal can interrupt the wait before the child has ended, hence the retry on EINTR;
        // another error ends the loop.
        while (::waitpid(child, &status, 0) < 0 && errno == EINTR) {
        }
    }).detach();
    return launched;
}

// Common failure answer of the loading methods below; the caller in the other process receives it
// as a bad-argument error.
relaywick::Error playlistError(const std::string& description, const std::string& reason) {
    return fnd::Error::make(relaywick::kRelaywickErrorDomain, relaywick::kConnectionBadArgumentsError, description, reason);
}

// ASCII digits alone, independent of the locale, and defined for negative char values, which
// std::isdigit is not.
bool isDigit(char c) { return c >= '0' && c <= '9'; }

// A call from another process holds the controller only while it runs; should the host let
// go of the controller meanwhile, the last reference must not end on the connection's own
// thread (ending the controller closes that connection and its widgets belong to the main
// thread), so it is handed to the main queue.
void releaseOnMainQueue(std::shared_ptr<HDPPlayerWindowController>&& controller) {
    if (!controller) return;
    // The capture takes over the caller's reference, leaving the caller none. The empty task does
    // its work by being destroyed after the queue has reached it.
    fnd::MainQueue::shared().async([held = std::move(controller)] {});
}

}  // namespace

// ---- The playlist ----

void HDPPlayerWindowController::registerPlaylistArchiveClasses() {
    // The flag is shared by the whole process, so the names are registered once no matter how many
    // controllers build a method table.
    static std::once_flag once;
    std::call_once(once, [] {
        for (const auto& name : metadataArchiveClassNames()) relaywick::registerArchivableClass(name);
    });
}

// Builds a filtered copy of the playlist, installs it with the current key and queues the loading
// of that entry's file. Registry and key are replaced even when the key is unknown or its entry
// has no path; in that case nothing is loaded.
void HDPPlayerWindowController::loadMultipleFilePlaybackWithDictionary(const MetadataDictionary& playlist,
                                                                       const std::string& key) {
    // Entry dictionaries only; a file URL that came from another process becomes a local
    // file URL of its path.
    MetadataDictionary installed;
    for (const auto& [entryKey, value] : playlist) {
        const auto* entry = value.dictionaryValue();
        // Integer keys are dropped here and skipped again in playlistKeysInPlayingOrder, so the
        // playing order consists of text keys.
        if (entry == nullptr || entryKey.isInteger()) continue;
        MetadataDictionary copy = *entry;
        if (const auto found = copy.find(MetadataKey(cc::kHDFMediaMetadataFileURL)); found != copy.end()) {
            // A value that yields no path stays as it came; the entry is still kept.
            if (const auto path = relativePathOfFileURL(found->second)) found->second = MetadataValue::url(*path);
        }
        installed.emplace(entryKey, MetadataValue::dictionary(std::move(copy)));
    }

    std::optional<MetadataDictionary> entry;
    // The lookup goes to the filtered copy, not to the argument: there each value is known to be a
    // dictionary, which the dereference below relies on, and its file URL is already the local
    // one.
    if (const auto* value = metadataEntry(installed, MetadataKey(key)); value != nullptr) {
        // Copied, because installed is moved into the registry further down while the entry is
        // still needed for the queued load.
        entry = *value->dictionaryValue();
    }
    std::string path;
    if (entry) {
        if (const auto* text = metadataEntry(*entry, cc::kAVMPlaybackFilePathKey); text && text->textValue()) {
            path = *text->textValue();
        }
    }
    setMultipleFilePlaybackRegistry(std::move(installed));
    setKeyForCurrentMultiplePlaybackEntry(key);
    if (path.empty()) return;

    const std::weak_ptr<HDPPlayerWindowController> weak = weak_from_this();
    // Path and entry travel by value since this function returns before the task runs. The weak
    // reference lets the controller end in the meantime, and the load is then dropped.
    fnd::MainQueue::shared().async([weak, path, entry = *entry] {
        if (auto controller = weak.lock()) controller->loadVideoFileAtPath(path, entry);
    });
}

bool HDPPlayerWindowController::loadMultipleFilePlaybackWithEncodedDictionary(std::span<const std::uint8_t> data,
                                                                              const std::string& key) {
    // Decoding comes first and nothing is installed on failure, so an unreadable archive leaves
    // the current registry and key untouched.
    auto playlist = decodedMultipleFilePlaybackRegistry(data);
    if (!playlist) {
        log::warning("A playlist archive could not be read; nothing was loaded");
        return false;
    }
    loadMultipleFilePlaybackWithDictionary(*playlist, key);
    return true;
}

// Wraps the archived dictionary in a root object of the playlist class.
// decodedMultipleFilePlaybackRegistry is the inverse and expects the same class and key.
std::vector<std::uint8_t> HDPPlayerWindowController::encodedMultipleFilePlaybackRegistry(const MetadataDictionary& playlist) {
    auto root = fnd::archiveObject(kPlaylistArchiveClass);
    root[kPlaylistArchiveEntriesKey] = archiveMetadataDictionary(playlist);
    return fnd::archivedData(root);
}

std::optional<MetadataDictionary> HDPPlayerWindowController::decodedMultipleFilePlaybackRegistry(
    std::span<const std::uint8_t> data) {
    // The root class is given along with the metadata class names, the same list that
    // registerPlaylistArchiveClasses registers. A failed decode, a missing entries key and an
    // unreadable dictionary all come back as nullopt.
    auto root = relaywick::decodeArchive(data, kPlaylistArchiveClass, metadataArchiveClassNames());
    if (!root) return std::nullopt;
    const auto entries = root.value().find(kPlaylistArchiveEntriesKey);
    if (entries == root.value().end()) return std::nullopt;
    auto playlist = unarchiveMetadataDictionary(*entries);
    if (!playlist) return std::nullopt;
    return std::move(playlist.value());
}

// The form used for a direct call: the bare archived dictionary without the root object of the
// encoded form. playlistFromArgument reads it on the other side, so the two have to change
// together.
relaywick::Json HDPPlayerWindowController::playlistArgument(const MetadataDictionary& playlist) {
    return archiveMetadataDictionary(playlist);
}

std::optional<MetadataDictionary> HDPPlayerWindowController::playlistFromArgument(const relaywick::Json& argument) {
    auto playlist = unarchiveMetadataDictionary(argument);
    if (!playlist) return std::nullopt;
    return std::move(playlist.value());
}

// Returns -1, 0 or 1. For "file2" and "file10" the letters match one by one, then the runs "2" and
// "10" have lengths 1 and 2, so the result is -1, where a plain string comparison would put
// "file10" first.
int HDPPlayerWindowController::numericAwareCompare(const std::string& a, const std::string& b) {
    std::size_t i = 0;
    std::size_t j = 0;
    while (i < a.size() && j < b.size()) {
        if (isDigit(a[i]) && isDigit(b[j])) {
            // Digit runs compare by value: without leading zeros, the longer run is larger,
            // runs of one length compare digit by digit.
            std::size_t endA = i;
            std::size_t endB = j;
            while (endA < a.size() && isDigit(a[endA])) ++endA;
            while (endB < b.size() && isDigit(b[endB])) ++endB;
            // Leading zeros are skipped up to the last digit, so "000" is left as "0" rather than
            // an empty run. "007" against "12" becomes "7" against "12", lengths 1 and 2, and
            // gives -1. No run is converted to a number, so long ones cannot overflow.
            std::size_t startA = i;
            std::size_t startB = j;
            while (startA + 1 < endA && a[startA] == '0') ++startA;
            while (startB + 1 < endB && b[startB] == '0') ++startB;
            const std::size_t lengthA = endA - startA;
            const std::size_t lengthB = endB - startB;
            if (lengthA != lengthB) return lengthA < lengthB ? -1 : 1;
            if (const int c = a.compare(startA, lengthA, b, startB, lengthB); c != 0) return c < 0 ? -1 : 1;
            // Equal runs may differ in width, as "01" and "1" do, so the two positions advance
            // separately.
            i = endA;
            j = endB;
            continue;
        }
        // Compared as unsigned bytes, which places non-ASCII UTF-8 bytes after ASCII on platforms
        // where char is signed too.
        const auto ca = static_cast<unsigned char>(a[i]);
        const auto cb = static_cast<unsigned char>(b[j]);
        if (ca != cb) return ca < cb ? -1 : 1;
        ++i;
        ++j;
    }
    // One string has run out with everything before it equal, so the shorter comes first: "track"
    // precedes "track 1".
    if (i < a.size()) return 1;
    if (j < b.size()) return -1;
    return 0;
}

std::vector<std::string> HDPPlayerWindowController::playlistKeysInPlayingOrder(const MetadataDictionary& playlist) {
    std::vector<std::string> keys;
    for (const auto& [key, value] : playlist) {
        if (!key.isInteger()) keys.push_back(key.text());
    }
    // Keys such as "01" and "1" compare as equal; the stable sort keeps them in the dictionary's
    // own order, so both processes derive the same sequence from the same iteration order.
    std::stable_sort(keys.begin(), keys.end(),
                     [](const std::string& a, const std::string& b) { return numericAwareCompare(a, b) < 0; });
    return keys;
}

// ---- The hand-off ----

bool HDPPlayerWindowController::handOverToNextPlaylistEntry() {
    // Setting and testing the flag is one step, so of several callers one goes on. The flag is set
    // before the checks below, and later calls return false whatever became of the first.
    if (playlistHandOffStarted_.exchange(true)) return false;
    const auto playlist = multipleFilePlaybackRegistry();
    const auto current = keyForCurrentMultiplePlaybackEntry();
    if (!playlist || !current) return false;
    const auto keys = playlistKeysInPlayingOrder(*playlist);
    const auto found = std::find(keys.begin(), keys.end(), *current);
    // An unknown current key ends the list just as the last entry does; there is no wrap-around to
    // the first.
    if (found == keys.end() || found + 1 == keys.end()) return false;
    const std::string next = *(found + 1);

    // Blocks while the new process starts and registers, with up to five attempts behind it.
    const auto proxy = spawnNewVideoPlayer(false, false);
    if (!proxy) {
        log::warning("No new player took over the playlist; this player stays at the end of its file");
        return false;
    }
    // The order has to match the argument kinds declared in distributedMediaPlayerMethodTable: the
    // playlist first, the key as a string second.
    relaywick::Json arguments = relaywick::Json::array({playlistArgument(*playlist), next});
    const auto accepted = proxy->call(kHDPLoadMultipleFilePlaybackMethod, std::move(arguments));
    if (!accepted) {
        // Ending now would leave nobody playing the rest of the list.
        log::warning("The new player did not take the playlist: {}", accepted.error().message());
        return false;
    }
    const std::weak_ptr<HDPPlayerWindowController> weak = weak_from_this();
    // The wait runs on a global queue so the caller can return at once. The weak reference keeps
    // the pending end from prolonging the controller's life; if it is already gone, nothing is
    // terminated from here.
    fnd::globalQueue().async([weak] {
        std::this_thread::sleep_for(kTerminationDelay);
        if (auto controller = weak.lock()) {
            controller->terminateApplication();
            releaseOnMainQueue(std::move(controller));
        }
    });
    return true;
}

// Both flags are ignored. The first attempt that yields a proxy wins, and null means that all of
// them failed.
std::shared_ptr<relaywick::Proxy> HDPPlayerWindowController::spawnNewVideoPlayer(bool, bool) {
    for (int attempt = 0; attempt < kSpawnAttempts; ++attempt) {
        if (auto proxy = envokePlayerApplicationWithRegisteredName(newPlayerConnectionName())) return proxy;
    }
    return nullptr;
}

// Every failure, an exception included, is logged or reported below and comes back as null, which
// lets spawnNewVideoPlayer simply try the next name.
std::shared_ptr<relaywick::Proxy> HDPPlayerWindowController::envokePlayerApplicationWithRegisteredName(
    const std::string& name) {
    if (!isAcceptablePlayerConnectionName(name)) {
        log::error("\"{}\" is no name a player can register under", name);
        return nullptr;
    }
    try {
        const auto launched = launchPlayer(playerExecutablePath(), {name});
        if (!launched) return nullptr;
        std::shared_ptr<relaywick::Proxy> proxy;
        for (int poll = 0; poll < kRegistrationPolls && !proxy; ++poll) {
            auto candidate = relaywick::Proxy::lookup(name);
            // Only the process started here, answering as a player, counts.
            if (candidate && candidate->peerPid() == launched->pid &&
                candidate->interfaceName() == kHDPDistributedMediaPlayerInterface) {
                proxy = std::move(candidate);
            } else {
                std::this_thread::sleep_for(kRegistrationPollPause);
            }
        }
        if (!proxy) {
            log::warning("The player started under \"{}\" did not answer; it is ended", name);
            // Without a descriptor no signal is sent: the reaper may already have collected the
            // child, and its bare identifier could belong to another process by then.
            if (launched->pidfd >= 0) ::syscall(SYS_pidfd_send_signal, launched->pidfd, SIGTERM, nullptr, 0);
        }
        if (launched->pidfd >= 0) ::close(launched->pidfd);
        return proxy;
    } catch (const std::exception& e) {
        log::error("Starting a player under \"{}\" failed: {}", name, e.what());
        return nullptr;
    }
}

// Starts a player without waiting for it to register. The descriptor is closed at once, so the
// returned identifier is a plain number that the system may reuse once the reaper has collected
// the child.
std::optional<pid_t> HDPPlayerWindowController::performLaunchPlayerTaskWithArguments(
    const std::vector<std::string>& arguments) {
    const auto launched = launchPlayer(playerExecutablePath(), arguments);
    if (!launched) return std::nullopt;
    if (launched->pidfd >= 0) ::close(launched->pidfd);
    return launched->pid;
}

// The time since the reference date with six decimals follows the prefix directly, so successive
// attempts, at least a spawn apart, get different names.
std::string HDPPlayerWindowController::newPlayerConnectionName() {
    char seconds[64];
    std::snprintf(seconds, sizeof seconds, "%f", fnd::Date::now().timeIntervalSinceReferenceDate());
    return std::string(kPlayerConnectionNamePrefix) + seconds;
}

// Applied both to names given to a new process and to names this process registers. A leading dash
// is refused because the name is the child's sole argument and could be taken for an option; a
// dash further on is allowed.
bool HDPPlayerWindowController::isAcceptablePlayerConnectionName(const std::string& name) {
    if (name.empty() || name.size() > kMaximumConnectionNameBytes || name.front() == '-') return false;
    for (const char c : name) {
        const bool letter = (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z');
        if (!letter && !isDigit(c) && c != ' ' && c != '.' && c != '_' && c != '-') return false;
    }
    return true;
}

std::string HDPPlayerWindowController::playerExecutablePath() const {
    // A path set on this controller wins over the user setting, and an empty value in either place
    // counts as not set.
    if (auto path = playerExecutablePath_.get(); !path.empty()) return path;
    if (auto setting = fnd::UserDefaults::standard().stringForKey(kHDPPlayerExecutablePathSetting);
        setting && !setting->empty()) {
        return *setting;
    }
    // The suite's player program: beside the running program (as the player program hands
    // off to itself), else where the build put it.
    std::error_code ec;
    // The link leads to the running binary itself, so the search does not depend on the working
    // directory or on how the program was called.
    const auto self = std::filesystem::read_symlink("/proc/self/exe", ec);
    if (!ec) {
        const auto beside = self.parent_path() / kDefaultPlayerExecutableName;
        if (std::filesystem::is_regular_file(beside, ec)) return beside.string();
    }
#ifdef HDP_BUILT_PLAYER_EXECUTABLE
    return HDP_BUILT_PLAYER_EXECUTABLE;
#else
    return ec ? std::string() : (self.parent_path() / kDefaultPlayerExecutableName).string();
#endif
}

// ---- The distributed-player protocol ----

void HDPPlayerWindowController::loadVideoFileAtURL(const URL& url, const URLs&, const MetadataDictionary&) {
    // The callback holds the controller weakly, so a slow discovery does not keep it alive.
    const std::weak_ptr<HDPPlayerWindowController> weak = weak_from_this();
    HDFFormatAggregate::sharedInstance()->discoverCoreUtilityForItemAtURL(
        url, 1, [weak](HDFUtilityPtr utility, const std::filesystem::path&, std::uint64_t) {
            // The test for null comes first; an item without a utility is thus treated like a
            // non-Apple one and selects the frame player. Reducing the answer to a bool means the
            // utility need not travel to the main queue.
            const bool apple = utility && dynamic_cast<const HDFAppleAVUtility*>(utility.get()) != nullptr;
            // Windows are touched on the main thread alone, so the switch is queued and the
            // controller is looked up again there. Player and window are set as a pair, and the
            // window is read back afterwards to bring the matching one forward.
            fnd::MainQueue::shared().async([weak, apple] {
                auto controller = weak.lock();
                if (!controller) return;
                if (apple) {
                    controller->setActivePlayer(controller->applePlayer());
                    controller->setActiveWindow(controller->appleWindow());
                } else {
                    controller->setActivePlayer(controller->framePlayer());
                    controller->setActiveWindow(controller->window());
                }
                if (QWidget* w = controller->activeWindow()) {
                    w->show();
                    w->raise();
                    w->activateWindow();
                }
            });
        });
}

relaywick::MethodTable HDPPlayerWindowController::distributedMediaPlayerMethodTable() {
    registerPlaylistArchiveClasses();
    using relaywick::ValueKind;
    using relaywick::Json;
    // The table ends up in a connection that the controller itself stores. Handlers with a strong
    // reference would form a cycle and keep the controller alive, so each of them locks this weak
    // one when called.
    const std::weak_ptr<HDPPlayerWindowController> weak = weak_from_this();
    relaywick::MethodTable table(kHDPDistributedMediaPlayerInterface);
    table.waiting(kHDPLoadMultipleFilePlaybackMethod, {{ValueKind::any}, {ValueKind::string}},
                  [weak](const Json& arguments, const relaywick::PeerInfo&) -> relaywick::Result<Json> {
                      auto playlist = playlistFromArgument(arguments[0]);
                      if (!playlist) return playlistError("The playlist could not be read", "no playlist dictionary");
                      // With the controller already gone the call still answers null, not an
                      // error; an error is kept for arguments that cannot be read.
                      if (auto controller = weak.lock()) {
                          controller->loadMultipleFilePlaybackWithDictionary(*playlist, arguments[1].get<std::string>());
                          releaseOnMainQueue(std::move(controller));
                      }
                      return Json(nullptr);
                  });
    table.waiting(kHDPLoadMultipleFilePlaybackEncodedMethod, {{ValueKind::data}, {ValueKind::string}},
                  [weak](const Json& arguments, const relaywick::PeerInfo&) -> relaywick::Result<Json> {
                      const auto& bytes = arguments[0].get_binary();
                      const std::vector<std::uint8_t> data(bytes.begin(), bytes.end());
                      auto controller = weak.lock();
                      if (!controller) return Json(nullptr);
                      const bool loaded =
                          controller->loadMultipleFilePlaybackWithEncodedDictionary(data, arguments[1].get<std::string>());
                      // Handed over before the result is examined, so the failure path gives up
                      // its reference in the same way as the success path.
                      releaseOnMainQueue(std::move(controller));
                      if (!loaded) return playlistError("The playlist could not be read", "no playlist archive");
                      return Json(nullptr);
                  });
    table.waiting(kHDPLoadVideoFileAtURLMethod, {{ValueKind::any}, {ValueKind::array, true}, {ValueKind::any, true}},
                  [weak](const Json& arguments, const relaywick::PeerInfo&) -> relaywick::Result<Json> {
                      const auto path = relaywick::urlPath(arguments[0]);
                      // A file URL names an absolute path.
                      if (!path || path->empty() || path->front() != '/') {
                          return playlistError("The file URL could not be read", "no file URL");
                      }
                      if (auto controller = weak.lock()) {
                          controller->loadVideoFileAtURL(*path, {}, {});
                          releaseOnMainQueue(std::move(controller));
                      }
                      return Json(nullptr);
                  });
    // The handler answers at once and leaves the work to the main queue, where the controller is
    // locked. No reference is held on the connection's thread, so releaseOnMainQueue is not needed
    // here.
    table.oneWay(kHDPForceAppToFrontMethod, {}, [weak](const Json&, const relaywick::PeerInfo&) -> relaywick::Result<Json> {
        fnd::MainQueue::shared().async([weak] {
            if (auto controller = weak.lock()) controller->forceAppToFront();
        });
        return Json(nullptr);
    });
    table.oneWay(kHDPKillCommunicationMethod, {}, [weak](const Json&, const relaywick::PeerInfo&) -> relaywick::Result<Json> {
        fnd::MainQueue::shared().async([weak] {
            if (auto controller = weak.lock()) controller->killCommunication();
        });
        return Json(nullptr);
    });
    return table;
}

// Offers this controller's methods to other processes under the name. An empty status means
// success.
fnd::Status HDPPlayerWindowController::vendDistributedMediaPlayerConnection(const std::string& name) {
    if (!isAcceptablePlayerConnectionName(name)) {
        return fnd::Error::make(relaywick::kRelaywickErrorDomain, relaywick::kConnectionBadNameError,
                                "The player name cannot be used", name);
    }
    auto vended = relaywick::NamedConnection::vend(name, distributedMediaPlayerMethodTable());
    // Returning here leaves the previous connection in service. It is invalidated after the new
    // one has been vended, so a failed change of name does not cut this player off.
    if (!vended) return vended.error();
    if (auto previous = distributedPlayerConnection_.get()) previous->invalidate();
    distributedPlayerConnection_.set(std::move(vended.value()));
    return {};
}

}  // namespace mediorb
