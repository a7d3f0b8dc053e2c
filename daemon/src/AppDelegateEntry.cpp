// The daemon's entry: the program, the choice of run mode, the set-up of each mode, the
// daemon's connections and the cache of its peers, the parent watches and the ways the
// process ends, and the temporary folders.

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <sys/signalfd.h>
#include <unistd.h>

#include <pthread.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <condition_variable>
#include <cstdlib>
#include <exception>
#include <future>
#include <mutex>
#include <optional>
#include <system_error>
#include <thread>

#include <fmt/format.h>
#include <fmt/ranges.h>

#include "framewell/AppDelegate.hpp"
#include "OwnedFolders.hpp"
#include "PowerAssertion.hpp"
#include "conversion/transcode/QAVTranscodeArguments.hpp"
#include "WatchSleep.hpp"
#include "outside/QuillonApp/QuillonApplication.hpp"
#include "outside/QuillonFFmpegToolbox/FFMBase.hpp"
#include "outside/foundation/Date.hpp"
#include "outside/foundation/Executor.hpp"
#include "outside/foundation/FileSystem.hpp"
#include "outside/foundation/Log.hpp"
#include "outside/foundation/MainQueue.hpp"
#include "relaywick/COMCommunicatorInternal.hpp"
#include "relaywick/CommServerNames.hpp"
#include "relaywick/NamedConnection.hpp"
#include "relaywick/RCSInternalAppLauncher.hpp"

namespace framewell {

namespace log = outside::foundation::log;
using outside::foundation::Error;
using outside::foundation::MainQueue;
using outside::foundation::SerialQueue;
using outside::foundation::Status;

inline constexpr const char* kFWEntryErrorDomain = "Framewell.Entry";
inline constexpr std::int64_t kFWEntryNoInputError = 1;

// The name of the daemon's root table on its connections.
inline constexpr const char* kFWRootInterfaceName = "FramewellDaemon";
// Who holds off idle sleep, as the system lists it.
inline constexpr const char* kFWPowerAssertionOwner = "Framewell";

struct AppDelegate::EntryState {
    mutable std::mutex mutex;  // the slots below
    std::unique_ptr<SerialQueue> parentSearchQueue;
    std::unique_ptr<SerialQueue> processingQueue;
    std::unique_ptr<SerialQueue> communicationQueue;
    std::unique_ptr<SerialQueue> parentApplicationSearchQueue;
    std::unique_ptr<SerialQueue> hdEntryProcessingQueue;
    std::shared_ptr<relaywick::NamedConnection> registeredConnection;
    std::shared_ptr<relaywick::NamedConnection> broadcastConnection;
    std::optional<std::string> applicationTempFolder;
    std::optional<std::string> connectionSignature;
    std::optional<std::string> parentSignature;
    std::vector<std::string> processArguments;
    std::unique_ptr<detail::PowerAssertion> powerAssertion;

    std::mutex connectionRegistryMutex;
    std::map<std::string, std::shared_ptr<relaywick::Proxy>> connectionRegistry;

    mutable std::mutex additionalNecessaryProcessesMutex;
    std::vector<std::string> additionalNecessaryProcesses;

    detail::OwnedFolders ownedFolders;
    detail::WatchSleep sleep;
    std::atomic<int> terminationStatus{-1};

    // The tasks and requests of peers that have not ended yet. A timed end waits for
    // none to be left; once it decided to end, the count is closed and newcomers are
    // refused rather than cut off.
    std::mutex workMutex;
    std::condition_variable workChanged;
    std::size_t workInFlight = 0;
    bool workClosed = false;
    // When the last end report went to its parent (none yet: the clock's epoch). A timed
    // end counts its delay from here too, so the parent has the whole delay to take the
    // file it was told of before the folders go.
    std::chrono::steady_clock::time_point lastEndReport{};

    SerialQueue& queue(std::unique_ptr<SerialQueue>& slot, const char* label) {
        std::lock_guard lock(mutex);
        if (!slot) slot = std::make_unique<SerialQueue>(label);
        return *slot;
    }
};

namespace {

// Set once a signal's end has begun. That end reports every task still owed its end,
// removes the folders and ends by the signal, as whoever sent it expects; an end of
// another kind that comes meanwhile (the parent went away, a timed end) must not
// overtake it with a status of its own.
std::atomic<bool> gSignalEndBegun{false};

// Whether a signal's end owns the process: it has begun, or SIGTERM has come and waits
// for its thread. Every thread of the daemon blocks SIGTERM and its thread only watches
// for it without taking it, so the signal stays pending from the moment it was sent
// until its end lets it through: no moment exists in which it was sent but is seen by
// neither test.
bool signalEndOwnsTheProcess() {
    if (gSignalEndBegun.load()) return true;
    sigset_t pending;
    sigemptyset(&pending);
    return ::sigpending(&pending) == 0 && sigismember(&pending, SIGTERM) == 1;
}

// An end of another kind gives way to the signal's, which ends the process.
void giveWayToASignalsEnd() {
    if (!signalEndOwnsTheProcess()) return;
    for (;;) std::this_thread::sleep_for(std::chrono::hours(1));
}

// The process ends here: whatever the log holds is written out first. No destructor
// runs, as queues may still be busy with endless watches.
[[noreturn]] void endProcess(int exitStatus, bool bySignal = false) {
    if (!bySignal) giveWayToASignalsEnd();
    // The names this process vended are given up with it: no socket or lock file stays.
    relaywick::removeVendedSocketFiles();
    log::write(log::Level::debug, fmt::format("Framewell ends with status {}", exitStatus));
    std::fflush(nullptr);
    std::_Exit(exitStatus);
}

// Waits for SIGTERM without taking it (it stays pending, see above); a process whose
// kernel has no signalfd takes it with sigwait instead.
int waitForTerminationSignal(const sigset_t& terminate) {
    const int fd = ::signalfd(-1, &terminate, SFD_CLOEXEC);
    if (fd >= 0) {
        pollfd watched{fd, POLLIN, 0};
        for (;;) {
            const int ready = ::poll(&watched, 1, -1);
            if (ready > 0 && (watched.revents & POLLIN)) return SIGTERM;
            if (ready < 0 && errno != EINTR) break;
        }
        ::close(fd);
    }
    int signalNumber = 0;
    while (::sigwait(&terminate, &signalNumber) != 0) {
    }
    gSignalEndBegun.store(true);
    return signalNumber;
}

bool contains(const std::vector<std::string>& list, const std::string& entry) {
    return std::find(list.begin(), list.end(), entry) != list.end();
}

// The entry after the flag, whatever it holds; none when the flag is missing or last.
std::optional<std::string> entryAfter(const std::vector<std::string>& arguments, const std::string& flag) {
    const auto found = std::find(arguments.begin(), arguments.end(), flag);
    if (found == arguments.end() || std::next(found) == arguments.end()) return std::nullopt;
    return *std::next(found);
}

}  // namespace

std::shared_ptr<AppDelegate::EntryState> AppDelegate::makeEntryState() { return std::make_shared<EntryState>(); }

AppDelegate::~AppDelegate() {
    // Running list tasks end first: they report through the queues and connections below.
    finishIntake();
    finishPerFileConversions();
    // Stop the watches and stop serving before anything they use goes.
    entry_->sleep.stop();
    {
        // A timed end that waits for work in flight gives up.
        std::lock_guard lock(entry_->workMutex);
    }
    entry_->workChanged.notify_all();
    std::shared_ptr<relaywick::NamedConnection> registered, broadcast;
    {
        std::lock_guard lock(entry_->mutex);
        registered = std::move(entry_->registeredConnection);
        broadcast = std::move(entry_->broadcastConnection);
    }
    if (registered) registered->invalidate();
    if (broadcast) broadcast->invalidate();
    std::unique_ptr<SerialQueue> queues[] = {
        std::move(entry_->parentSearchQueue),       std::move(entry_->parentApplicationSearchQueue),
        std::move(entry_->communicationQueue),      std::move(entry_->processingQueue),
        std::move(entry_->hdEntryProcessingQueue)};
    for (auto& queue : queues) queue.reset();
}

// ---- Arguments and modes ----

// The word after the flag is its value, even one that begins with "-" (a file may be
// named so); an empty word is none.
std::optional<std::string> AppDelegate::argumentValueAfter(const std::vector<std::string>& arguments, const std::string& flag) {
    auto value = entryAfter(arguments, flag);
    if (!value || value->empty()) return std::nullopt;
    return value;
}

AppDelegate::RunMode AppDelegate::runModeForArguments(const std::vector<std::string>& arguments) {
    // "-output_file" as a flag asks for a command-line transcode, also without its value:
    // that one then fails saying so instead of starting a daemon nobody waits for.
    if (mediorb::QAVTranscodeArguments::transcodeArguments(arguments).argumentFlagFound("-output_file"))
        return RunMode::commandLineTranscode;
    if (contains(arguments, "parent") && contains(arguments, "broadcastName")) return RunMode::discovery;
    return RunMode::transcodeDaemon;
}

// ---- The program ----

void AppDelegate::initialize() {
    static std::once_flag once;
    std::call_once(once, [] { outside::QuillonFFmpegToolbox::FFMBase::registerCodecs(); });
}

void AppDelegate::runProgram(int argc, char** argv) {
    // A peer that goes away mid-write must not end the daemon.
    ::signal(SIGPIPE, SIG_IGN);
    // SIGTERM is taken by a thread of its own (every thread started later inherits the
    // blocked signal), so the daemon's folders, sockets and lock files are removed before
    // it ends.
    sigset_t terminate;
    sigemptyset(&terminate);
    sigaddset(&terminate, SIGTERM);
    ::pthread_sigmask(SIG_BLOCK, &terminate, nullptr);
    initialize();
    std::vector<std::string> arguments(argv, argv + argc);
    MainQueue::shared().adoptCurrentThread();
    // The delegate lives as long as the process; the process ends without tearing it down.
    auto* delegate = new AppDelegate();
    std::thread([delegate, terminate] { delegate->terminateOnSignal(waitForTerminationSignal(terminate)); }).detach();
    delegate->applicationDidFinishLaunching(arguments);
    while (!delegate->terminationRequested()) {
        MainQueue::shared().runUntil([delegate] { return delegate->terminationRequested().has_value(); },
                                     std::chrono::hours(1));
    }
    giveWayToASignalsEnd();
    delegate->applicationWillTerminate();
    endProcess(*delegate->terminationRequested());
}

void AppDelegate::applicationDidFinishLaunching(const std::vector<std::string>& arguments) {
    {
        std::lock_guard lock(entry_->mutex);
        entry_->processArguments = arguments;
    }
    const RunMode mode = runModeForArguments(arguments);
    runMode_.store(mode);
    parentSearchQueue();
    processingQueue();
    communicationQueue();
    {
        std::lock_guard lock(entry_->connectionRegistryMutex);
        entry_->connectionRegistry.clear();
    }
    {
        std::lock_guard lock(entry_->additionalNecessaryProcessesMutex);
        entry_->additionalNecessaryProcesses.clear();
    }
    switch (mode) {
        case RunMode::commandLineTranscode:
            commandLineTranscodeDaemonPostLaunchRoutines();  // ends the process
            break;
        case RunMode::discovery: metadataDaemonPostLaunchRoutines(); break;
        case RunMode::transcodeDaemon: transcodeDaemonPostLaunchRoutines(); break;
    }
    // Serving modes: no idle sleep for the life of the process.
    auto assertion = std::make_unique<detail::PowerAssertion>(kFWPowerAssertionOwner,
                                                              detail::PowerAssertion::kNoIdleSleepAssertionType);
    std::lock_guard lock(entry_->mutex);
    entry_->powerAssertion = std::move(assertion);
}

void AppDelegate::applicationWillTerminate() {
    removeTempFolder();
    entry_->ownedFolders.removeAll();
}

void AppDelegate::resetModeState() {
    killMessageIssued_.store(false);
    receivedCancelInstruction_.store(false);
    runningBCDTimecode_.store(std::numeric_limits<std::int64_t>::max());
    {
        std::lock_guard lock(entry_->mutex);
        entry_->applicationTempFolder.reset();
        entry_->registeredConnection.reset();
        entry_->connectionSignature.reset();
    }
    std::lock_guard lock(entry_->connectionRegistryMutex);
    entry_->connectionRegistry.clear();
}

void AppDelegate::commandLineTranscodeDaemonPostLaunchRoutines() {
    resetModeState();
    setApplicationTempFolder(defaultTempFolderPath());
    std::vector<std::string> arguments;
    {
        std::lock_guard lock(entry_->mutex);
        arguments = entry_->processArguments;
    }
    const Status transcoded = invokeCommandLineArgumentsTranscode(arguments);
    // The end report goes out on the comm queue before the process ends.
    communicationQueue().sync([] {});
    if (!transcoded) {
        log::error("Framewell: {}", transcoded.error().message());
        commitSuicide(transcoded.error().code == kFWEntryNoInputError ? kExitStatusBadArguments : kExitStatusFailure);
    }
    commitSuicide(kExitStatusNormal);
}

Status AppDelegate::invokeCommandLineArgumentsTranscode(const std::vector<std::string>& arguments) {
    return invokeCommandLineArgumentsTranscode(mediorb::QAVTranscodeArguments::transcodeArguments(arguments));
}

void AppDelegate::transcodeDaemonPostLaunchRoutines() {
    resetModeState();
    vendCommunicationServicesUsingSignature(processSignature());
    ensureParentAppIsAlive();
}

void AppDelegate::metadataDaemonPostLaunchRoutines() {
    hdEntryProcessingQueue();
    parentApplicationSearchQueue();
    std::vector<std::string> arguments;
    {
        std::lock_guard lock(entry_->mutex);
        arguments = entry_->processArguments;
    }
    if (arguments.size() <= 1) return;
    if (!contains(arguments, "parent") || !contains(arguments, "broadcastName")) commitSuicide(kExitStatusBadArguments);
    const auto parent = entryAfter(arguments, "parent");
    const auto ownName = entryAfter(arguments, "broadcastName");
    if (!parent || parent->empty() || !ownName || ownName->empty()) {
        log::error("Framewell: \"parent\" and \"broadcastName\" must each be followed by a connection name");
        commitSuicide(kExitStatusBadArguments);
    }
    // A daemon that took its parent's name would find its parent in itself for ever.
    if (*parent == *ownName) {
        log::error("Framewell: the daemon's own name (\"broadcastName\") must differ from its parent's (\"parent\"): \"{}\"",
                   *ownName);
        commitSuicide(kExitStatusBadArguments);
    }
    // The discovery requests answer the parent through its cached proxy, in order.
    setDiscoveryLinks({[this, parentName = *parent] { return distantObjectForSignature(parentName); },
                       [this] { beginSuicideTimer(); }, [this] { commitSuicide(); }});
    auto table = rootObjectMethodTable();
    addDiscoveryMethods(table);
    auto vended = relaywick::COMCommunicatorInternal::servicesConnectionWithRootObject(std::move(table), *ownName);
    if (!vended) {
        // Nobody could reach a daemon without its connection.
        log::error("Framewell: no connection under \"{}\": {}", *ownName, vended.error().message());
        commitSuicide(kExitStatusFailure);
    }
    log::info("Framewell serves discovery under \"{}\" for \"{}\"", *ownName, *parent);
    {
        std::lock_guard lock(entry_->mutex);
        entry_->broadcastConnection = std::move(*vended);
        entry_->parentSignature = *parent;
    }
    ensureParentAppIsAlive(*parent);
}

// ---- Connections ----

std::string AppDelegate::processSignature() {
    return relaywick::RCSInternalAppLauncher::communicationSignatureForProcessingDaemonWithProcessIdentifier(
        static_cast<std::int32_t>(::getpid()));
}

relaywick::MethodTable AppDelegate::rootObjectMethodTable() {
    relaywick::MethodTable table(kFWRootInterfaceName);
    table.oneWay("issueKillMessage", {}, [this](const relaywick::Json&, const relaywick::PeerInfo&) -> relaywick::Result<relaywick::Json> {
        issueKillMessage();
        return relaywick::Json();
    });
    addMergeMethods(table);
    addIntakeMethods(table);
    // Per-file conversion and presets.
    addConversionMethods(table);
    return table;
}

bool AppDelegate::vendCommunicationServicesUsingSignature(const std::string& signature) {
    auto vended = relaywick::COMCommunicatorInternal::servicesConnectionWithRootObject(rootObjectMethodTable(), signature);
    if (!vended) {
        log::error("Framewell: no connection under \"{}\": {}; the daemon ends", signature, vended.error().message());
        requestTermination(kExitStatusFailure);
        return false;
    }
    log::info("Framewell serves under \"{}\"", signature);
    std::lock_guard lock(entry_->mutex);
    entry_->registeredConnection = std::move(*vended);
    entry_->connectionSignature = signature;
    return true;
}

std::shared_ptr<relaywick::Proxy> AppDelegate::distantObjectForSignature(const std::string& signature) {
    {
        std::lock_guard lock(entry_->connectionRegistryMutex);
        const auto cached = entry_->connectionRegistry.find(signature);
        if (cached != entry_->connectionRegistry.end() && cached->second && cached->second->isValid()) return cached->second;
    }
    std::shared_ptr<relaywick::Proxy> proxy;
    try {
        proxy = relaywick::Proxy::lookup(signature);
    } catch (const std::exception& e) {
        log::warning("Look-up of \"{}\" failed: {}", signature, e.what());
        return nullptr;
    }
    if (!proxy) return nullptr;
    std::lock_guard lock(entry_->connectionRegistryMutex);
    entry_->connectionRegistry[signature] = proxy;
    return proxy;
}

std::vector<std::string> AppDelegate::parentSignatures() const {
    std::vector<std::string> names;
    const outside::QuillonApp::ReelforgeApplication application;
    if (auto id = relaywick::interAppCommunicationId(&application)) names.push_back(*id);
    names.emplace_back(relaywick::kReelforgeCommServicesConnectionKey);
    std::lock_guard lock(entry_->additionalNecessaryProcessesMutex);
    for (const auto& name : entry_->additionalNecessaryProcesses) {
        if (!contains(names, name)) names.push_back(name);
    }
    return names;
}

void AppDelegate::addAdditionalNecessaryProcess(const std::string& signature) {
    std::lock_guard lock(entry_->additionalNecessaryProcessesMutex);
    if (!contains(entry_->additionalNecessaryProcesses, signature)) entry_->additionalNecessaryProcesses.push_back(signature);
}

// ---- Parent watches and the end of the process ----

void AppDelegate::ensureParentAppIsAlive() {
    parentSearchQueue().async([this] {
        bool killSeen = false;
        bool parentSeen = false;
        for (;;) {
            // Names added since the last pass join the list; none ever leaves it.
            const std::vector<std::string> names = parentSignatures();
            std::shared_ptr<relaywick::Proxy> answered;
            try {
                for (const auto& name : names) {
                    if ((answered = distantObjectForSignature(name))) break;
                }
            } catch (const std::exception& e) {
                log::error("Framewell: looking for the parent failed ({}); the daemon ends", e.what());
                requestTermination(kExitStatusFailure);
                return;
            }
            if (!answered) {
                log::write(parentSeen ? log::Level::info : log::Level::error,
                           fmt::format("Framewell: no parent answers (asked for {}); the daemon ends", fmt::join(names, ", ")));
                requestTermination(parentSeen ? kExitStatusNormal : kExitStatusFailure);
                return;
            }
            parentSeen = true;
            if (killSeen) {
                log::info("Framewell: told to end; the daemon ends");
                requestTermination(kExitStatusNormal);
                return;
            }
            if (killMessageIssued_.load()) killSeen = true;
            if (entry_->sleep.sleepFor(kParentCheckInterval, answered->peerPid()) == detail::WatchSleep::Wake::stopped) return;
        }
    });
}

void AppDelegate::ensureParentAppIsAlive(const std::string& parentSignature) {
    parentApplicationSearchQueue().async([this, parentSignature] {
        bool parentSeen = false;
        for (;;) {
            auto parent = distantObjectForSignature(parentSignature);
            if (!parent) {
                log::write(parentSeen ? log::Level::info : log::Level::error,
                           fmt::format("Framewell: the parent \"{}\" {}; the daemon ends", parentSignature,
                                       parentSeen ? "no longer answers" : "does not answer"));
                commitSuicide(parentSeen ? kExitStatusNormal : kExitStatusFailure);
            }
            parentSeen = true;
            if (entry_->sleep.sleepFor(kParentCheckInterval, parent->peerPid()) == detail::WatchSleep::Wake::stopped) return;
        }
    });
}

void AppDelegate::beginSuicideTimer() {
    const auto delay = suicideDelay();
    const auto started = std::chrono::steady_clock::now();
    outside::foundation::globalQueue().async([entry = entry_, delay, started] {
        {
            // The delay counts from the timer's start and from the last end report, and
            // the end waits for the last task or request still running; from then on
            // newcomers are refused. An end report holds a share of the work until it
            // went out, so a task that ended but whose report is still queued counts.
            std::unique_lock lock(entry->workMutex);
            for (;;) {
                if (entry->sleep.stopped()) return;
                const auto due = std::max(started, entry->lastEndReport) + delay;
                if (entry->workInFlight == 0 && std::chrono::steady_clock::now() >= due) break;
                if (entry->workInFlight == 0) entry->workChanged.wait_until(lock, due);
                else entry->workChanged.wait(lock);
            }
            entry->workClosed = true;
        }
        SerialQueue* reports = nullptr;
        {
            std::lock_guard lock(entry->mutex);
            reports = entry->communicationQueue.get();
        }
        if (reports) reports->sync([] {});
        giveWayToASignalsEnd();
        entry->ownedFolders.removeAll();
        endProcess(kExitStatusNormal);
    });
}

void AppDelegate::endReportSent() {
    {
        std::lock_guard lock(entry_->workMutex);
        entry_->lastEndReport = std::chrono::steady_clock::now();
    }
    entry_->workChanged.notify_all();
}

std::chrono::milliseconds AppDelegate::suicideDelay() {
    const char* given = std::getenv(kFWSuicideDelayVariable);
    if (!given || !*given) return kSuicideDelay;
    char* end = nullptr;
    const long long milliseconds = std::strtoll(given, &end, 10);
    if (*end != '\0' || milliseconds < 0 || milliseconds > 600000) return kSuicideDelay;
    return std::chrono::milliseconds(milliseconds);
}

void AppDelegate::commitSuicide(int exitStatus) {
    giveWayToASignalsEnd();
    entry_->ownedFolders.removeAll();
    endProcess(exitStatus);
}

AppDelegate::PeerWork AppDelegate::beginPeerWork() {
    auto entry = entry_;
    {
        std::lock_guard lock(entry->workMutex);
        if (entry->workClosed) return nullptr;
        ++entry->workInFlight;
    }
    return PeerWork(entry.get(), [entry](void*) {
        {
            std::lock_guard lock(entry->workMutex);
            --entry->workInFlight;
        }
        entry->workChanged.notify_all();
    });
}

std::size_t AppDelegate::peerWorkInFlight() const {
    std::lock_guard lock(entry_->workMutex);
    return entry_->workInFlight;
}

void AppDelegate::terminateOnSignal(int signalNumber) {
    gSignalEndBegun.store(true);
    log::info("Framewell: signal {} ends the daemon; every task still running is told first", signalNumber);
    noteSignalEndBegun(signalNumber);
    // No task or request is taken from now on: the end cannot be promised to it.
    {
        std::lock_guard lock(entry_->workMutex);
        entry_->workClosed = true;
    }
    // The transcoders stop writing into the folders and their list tasks report their
    // own end (canceled); per-file converters cannot be stopped, so their tasks are told
    // at once. Whatever is still running then is told that the daemon ended it.
    for (const auto& transcoder : activeTranscoders()) transcoder->cancelTranscode();
    if (!waitForListTaskEnds(kSignalGrace)) log::warning("Framewell: list tasks still run as the daemon ends");
    reportOwedEndsOnSignal(signalNumber);
    // The reports go out before the process ends (bounded: a parent that does not read
    // cannot hold the end up for ever).
    auto drained = std::make_shared<std::promise<void>>();
    auto sent = drained->get_future();
    communicationQueue().async([drained] { drained->set_value(); });
    if (sent.wait_for(kSignalReportLimit) != std::future_status::ready)
        log::warning("Framewell: end reports still queued as the daemon ends");
    entry_->ownedFolders.removeAll();
    // The names this process vended are given up with it: no socket or lock file stays.
    relaywick::removeVendedSocketFiles();
    std::fflush(nullptr);
    // Ends by the signal itself, as whoever sent it expects: it is still pending and
    // arrives as soon as it is let through.
    ::signal(signalNumber, SIG_DFL);
    sigset_t set;
    sigemptyset(&set);
    sigaddset(&set, signalNumber);
    ::pthread_sigmask(SIG_UNBLOCK, &set, nullptr);
    ::raise(signalNumber);
    endProcess(128 + signalNumber, true);
}

void AppDelegate::requestTermination(int exitStatus) {
    int none = -1;
    entry_->terminationStatus.compare_exchange_strong(none, exitStatus);
    // Wakes the main loop, which then sees the request.
    MainQueue::shared().async([] {});
}

std::optional<int> AppDelegate::terminationRequested() const {
    const int status = entry_->terminationStatus.load();
    if (status < 0) return std::nullopt;
    return status;
}

// ---- Temporary folders ----

std::string AppDelegate::defaultTempFolderPath(const std::filesystem::path& systemTemporaryFolder, std::int64_t processIdentifier) {
    std::filesystem::path folder = systemTemporaryFolder;
    // "/tmp/" names the same folder as "/tmp", whose last component is "tmp".
    if (!folder.has_filename() && folder.has_parent_path()) folder = folder.parent_path();
    return (folder / fmt::format("CLProcDaemon-{}_pid{}", folder.filename().string(), processIdentifier)).string();
}

std::string AppDelegate::defaultTempFolderPath() {
    std::error_code ec;
    std::filesystem::path system = std::filesystem::temp_directory_path(ec);
    if (ec) system = "/tmp";
    return defaultTempFolderPath(system, ::getpid());
}

std::string AppDelegate::tempFolderPathForMediaFile(const std::string& mediaFile) const {
    const std::string folder = applicationTempFolder().value_or(defaultTempFolderPath());
    const double seconds = outside::foundation::Date::now().timeIntervalSinceReferenceDate();
    return (std::filesystem::path(folder) /
            fmt::format("{}-{:.6f}", std::filesystem::path(mediaFile).stem().string(), seconds))
        .string();
}

bool AppDelegate::createCleanFolderAtPath(const std::string& path) {
    const Status made = entry_->ownedFolders.createCleanFolder(path);
    if (!made) log::error("Framewell: {}", made.error().message());
    return made.ok();
}

bool AppDelegate::ownsFolder(const std::string& path) const { return entry_->ownedFolders.owns(path); }

void AppDelegate::removeTempFolder() {
    const auto folder = applicationTempFolder();
    if (!folder) return;
    std::error_code ec;
    if (!std::filesystem::exists(std::filesystem::symlink_status(*folder, ec))) return;
    removeFolderMadeHere(*folder);
}

bool AppDelegate::removeFolderMadeHere(const std::string& path) {
    const Status removed = entry_->ownedFolders.removeFolder(path);
    if (!removed) log::info("Framewell: the folder {} stays: {}", path, removed.error().message());
    return removed.ok();
}

// ---- State ----

std::optional<std::string> AppDelegate::applicationTempFolder() const {
    std::lock_guard lock(entry_->mutex);
    return entry_->applicationTempFolder;
}

void AppDelegate::setApplicationTempFolder(const std::optional<std::string>& folder) {
    std::lock_guard lock(entry_->mutex);
    entry_->applicationTempFolder = folder;
}

std::optional<std::string> AppDelegate::connectionSignature() const {
    std::lock_guard lock(entry_->mutex);
    return entry_->connectionSignature;
}

std::optional<std::string> AppDelegate::parentSignature() const {
    std::lock_guard lock(entry_->mutex);
    return entry_->parentSignature;
}

void AppDelegate::setParentSignature(const std::optional<std::string>& signature) {
    std::lock_guard lock(entry_->mutex);
    entry_->parentSignature = signature;
}

SerialQueue& AppDelegate::parentSearchQueue() { return entry_->queue(entry_->parentSearchQueue, "orphanQueue"); }
SerialQueue& AppDelegate::processingQueue() { return entry_->queue(entry_->processingQueue, "proc queue"); }
SerialQueue& AppDelegate::communicationQueue() { return entry_->queue(entry_->communicationQueue, "comm queue"); }
SerialQueue& AppDelegate::parentApplicationSearchQueue() {
    return entry_->queue(entry_->parentApplicationSearchQueue, "parent queue");
}
SerialQueue& AppDelegate::hdEntryProcessingQueue() { return entry_->queue(entry_->hdEntryProcessingQueue, "hd process queue"); }

}  // namespace framewell
