/*
 * Connects an application to the comm server, performs a handshake that lets the server call back,
 * then turns requests into archived tasks and sends them. The handshake vends the app's services
 * under a signature, asks the server to connect back to it and remembers it for later tasks to
 * carry. Requests go through conduit() and do nothing when no proxy is set, so connecting comes
 * first. A background loop watches the server processes learned in the handshake and tells the
 * delegate when one has ended. stateMutex_ guards the delegate and the signature, while the watch
 * has its own lock.
 */
#include "relaywick/RCSServicesProvider.hpp"

#include <poll.h>
#include <signal.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <exception>

#include "outside/foundation/Log.hpp"

namespace relaywick {

namespace log = outside::foundation::log;

namespace {

// Bounds the search for a free signature: if all six candidates are held already, the handshake
// ends with an error.
constexpr int kSignatureAttempts = 6;
// The loop polls, so the end of a process may be noticed about five seconds late. Shutdown does
// not wait that long, because the destructor wakes the loop.
constexpr auto kWatchInterval = std::chrono::seconds(5);

// A URL contributes its path, a string stays, anything else is skipped.
std::optional<std::string> pathOfEntry(const Json& entry) {
    if (entry.is_string()) return entry.get<std::string>();
    return urlPath(entry);
}

// A URL becomes its path; any other entry stays as it is.
Json pathOrSame(const Json& entry) {
    if (auto path = urlPath(entry)) return Json(*path);
    return entry;
}

// A missing key and a value that is not a number both give nullopt, which leaves the default to
// the caller. Other numbers are brought to a signed integer: 12.9 is cut to 12, and an unsigned
// value above INT64_MAX is capped there instead of turning negative.
std::optional<std::int64_t> integerOf(const Json& dictionary, const char* key) {
    auto it = dictionary.find(key);
    if (it == dictionary.end() || !it->is_number()) return std::nullopt;
    if (it->is_number_float()) return static_cast<std::int64_t>(it->get<double>());
    if (it->is_number_unsigned() && it->get<std::uint64_t>() > static_cast<std::uint64_t>(INT64_MAX)) return INT64_MAX;
    return it->get<std::int64_t>();
}

// A remote call that could not be made ends a handshake as the fatal error.
ErrorObject fatalConnectionError(const Error& cause) {
    // The description and reason of the cause are kept, but under the fatal domain and with code
    // 0. The kind of failure shows in the name put into userInfo, where codes other than timeout
    // and loss count as ConnectionFailure.
    ErrorObject error;
    error.error = Error::make(kRCSFatalConnectionErrorDomain, 0, cause.description, cause.failureReason);
    const char* name = cause.code == kConnectionTimedOutError ? "ConnectionTimedOut"
                       : cause.code == kConnectionLostError   ? "ConnectionLost"
                                                              : "ConnectionFailure";
    error.userInfo = Json::object({{"error name", name}, {"reason", cause.message()}});
    return error;
}

// The text serves as both domain and description, with code 0, so these errors differ from one
// another by their text alone.
ErrorObject messageError(const char* message) { return ErrorObject::from(Error::make(message, 0, message)); }

}  // namespace

// State shared by the provider and its observation loop. Both hold it through a shared_ptr, so it
// lasts until the later of the two lets go. The mutex guards the flag as well as the array.
struct RCSServicesProvider::Watch {
    struct Observed {
        pid_t pid;
        // Refers to one particular process even after its number has been reused, which a bare pid
        // cannot do. It is closed once, by the loop when it removes the entry or by the destructor
        // of Watch for entries that are left.
        int pidfd;  // -1 when the system gave none
    };
    std::mutex mutex;  // the lock of the array
    std::condition_variable wake;
    bool stopping = false;
    std::vector<Observed> pids;

    // No lock is taken, because this runs when the last holder lets go and nobody else can reach
    // the array.
    ~Watch() {
        for (auto& o : pids) {
            if (o.pidfd >= 0) ::close(o.pidfd);
        }
    }

    static bool hasEnded(const Observed& o) {
        if (o.pidfd >= 0) {
            // A pidfd becomes readable when its process ends. The timeout of zero makes poll
            // answer at once, which matters because the loop calls this with the mutex held.
            pollfd p{o.pidfd, POLLIN, 0};
            return ::poll(&p, 1, 0) > 0;
        }
        // Signal 0 delivers nothing and only tests for the process. Only ESRCH means it is gone;
        // EPERM, for one, means it exists but may not be signalled, so it still counts as running.
        return ::kill(o.pid, 0) != 0 && errno == ESRCH;
    }
};

RCSServicesProvider::RCSServicesProvider()
    : signatureGenerator(&RCSServicesProviderInternal::generateServicesClientCommunicationSignature),
      internal_(RCSServicesProviderInternal::cliploom5ServiceProvider()),
      watch_(std::make_shared<Watch>()) {
    // Needs watch_ in place, since the loop takes a copy of it. The array is empty at first, so
    // there is nothing to report until a handshake adds a pid.
    beginPIDObservation();
}

RCSServicesProvider::~RCSServicesProvider() {
    {
        // Setting the flag under the mutex closes the gap between the loop's test of it and its
        // going to sleep. Otherwise the wake-up could fall in between and be missed until the
        // interval ran out.
        std::lock_guard lock(watch_->mutex);
        watch_->stopping = true;
    }
    watch_->wake.notify_all();
}

std::shared_ptr<RCSServicesProvider> RCSServicesProvider::servicesProviderWithDelegate(
    const std::shared_ptr<RCSServicesProviderDelegate>& delegate) {
    auto provider = std::make_shared<RCSServicesProvider>();
    {
        // The observation loop has already been started by the constructor and reads the delegate
        // from its own queue, so even this new object needs the lock.
        std::lock_guard lock(provider->stateMutex_);
        provider->delegate_ = delegate;
    }
    provider->internal_->setServiceDelegateRef(delegate);
    return provider;
}

std::shared_ptr<RCSServicesProviderDelegate> RCSServicesProvider::servicesDelegate() const {
    std::lock_guard lock(stateMutex_);
    // The delegate is held weakly, so the application has to keep it alive; once it is gone this
    // returns null and the loop has nobody to tell.
    return delegate_.lock();
}

std::optional<std::string> RCSServicesProvider::appSideCommunicationSignature() const {
    std::lock_guard lock(stateMutex_);
    return appSideCommunicationSignature_;
}

void RCSServicesProvider::setAppSideCommunicationSignature(std::optional<std::string> signature) {
    std::lock_guard lock(stateMutex_);
    appSideCommunicationSignature_ = std::move(signature);
}

std::vector<pid_t> RCSServicesProvider::pidsToObserve() const {
    std::lock_guard lock(watch_->mutex);
    std::vector<pid_t> out;
    for (const auto& o : watch_->pids) out.push_back(o.pid);
    return out;
}

bool RCSServicesProvider::canDetectCommServerApplication() { return internal_->distributedServicesCanBeReached(); }

bool RCSServicesProvider::isConnectedToCommServerApplication() { return internal_->isConnectedToDistributedServices(); }

bool RCSServicesProvider::establishConnectionToCliploomCommServerApplication() {
    if (isConnectedToCommServerApplication()) return true;
    internal_->establishServicesConnection();
    // The proxy is fetched after the connection attempt and stored where conduit() finds it for
    // later requests. The return value asks for the state again instead of assuming that the
    // attempt worked.
    if (auto proxy = internal_->actualServerConnection()) internal_->setConduitToServer(proxy);
    return isConnectedToCommServerApplication();
}

// Codes without a branch of their own share the last text but keep their number. The duplicate
// call sign error is one of them, so it has to be recognised by its code and not by its wording.
ErrorObject RCSServicesProvider::errorForCode(std::int64_t code) {
    if (code == kRCSConnectionErrorTwoWayCommDidNotOccur) {
        return ErrorObject::from(Error::make(kRCSGeneralErrorDomain, code, "Two-way Communication Failure",
                                             "The app could not establish two-way communication with the Comm-Server"));
    }
    if (code == kRCSConnectionErrorCouldNotConnectToCommServer) {
        return ErrorObject::from(Error::make(kRCSGeneralErrorDomain, code, "Failed to Connect",
                                             "The Comm-Server could not be reached by this application"));
    }
    return ErrorObject::from(Error::make(kRCSGeneralErrorDomain, code, "Failure to Connect",
                                         "No connection could be made to the comm server"));
}

// Built anew for each request around the current proxy, so a replaced proxy is picked up by the
// next request. nullopt means that no proxy is set; with one set, a call can still fail.
std::optional<RCSServicesCommServerConduit> RCSServicesProvider::conduit() const {
    auto proxy = internal_->conduitToServer();
    if (!proxy) return std::nullopt;
    return RCSServicesCommServerConduit(std::move(proxy));
}

void RCSServicesProvider::establishCommunicationWithReelforgeCommServerWithCompletionHandler(
    const Completion& completion) {
    // Each path below ends in one call of this, made before the method returns, so the completion
    // runs on the caller's thread. An empty completion is allowed.
    auto complete = [&](const std::optional<ErrorObject>& error) {
        if (completion) completion(error);
    };
    if (!isConnectedToCommServerApplication() && !establishConnectionToCliploomCommServerApplication()) {
        return complete(errorForCode(kRCSConnectionErrorCouldNotConnectToCommServer));
    }
    std::optional<std::string> signature;
    for (int attempt = 0; attempt < kSignatureAttempts; ++attempt) {
        std::string candidate = signatureGenerator ? signatureGenerator() : std::string();
        // A candidate is kept only if nobody answers to it yet. With the first two names taken,
        // the third attempt supplies the signature.
        if (!Proxy::lookup(candidate)) {
            signature = std::move(candidate);
            break;
        }
    }
    if (!signature) return complete(errorForCode(kRCSConnectionErrorTwoWayCommDidNotOccur));
    // The services have to be vended before the server hears the signature, because the next call
    // asks it to connect back under that name.
    if (auto vended = internal_->vendCommunicationServicesUsingSignature(*signature); !vended) {
        return complete(ErrorObject::from(vended.error()));
    }
    auto server = conduit();
    if (!server) return complete(errorForCode(kRCSConnectionErrorCouldNotConnectToCommServer));
    auto connected = server->connectCommServerToAppWithBroadcastSignature(*signature);
    // A call that fails is a fatal connection error, while an answer of false is reported as a
    // duplicate call sign.
    if (!connected) return complete(fatalConnectionError(connected.error()));
    if (!*connected) return complete(errorForCode(kRCSConnectionErrorDuplicateCallSignError));
    // Stored only once the server has accepted it, since later tasks are built with it.
    setAppSideCommunicationSignature(*signature);
    auto pid = server->pidOfDistributedApp();
    if (!pid) return complete(fatalConnectionError(pid.error()));
    {
        std::lock_guard lock(watch_->mutex);
        // A second handshake with the same server finds its pid listed and adds nothing, which
        // keeps one entry and one pidfd per process.
        const bool known = std::any_of(watch_->pids.begin(), watch_->pids.end(),
                                       [&](const Watch::Observed& o) { return o.pid == *pid; });
        // Zero and negative numbers are kept out because kill would take them for groups of
        // processes.
        if (!known && *pid > 0) {
            // The call returns -1 when no pidfd can be had; the entry is kept all the same, and
            // hasEnded then falls back on kill. The loop is not woken and meets the new entry on
            // its next round.
            const int pidfd = static_cast<int>(::syscall(SYS_pidfd_open, *pid, 0));
            watch_->pids.push_back({*pid, pidfd});
        }
    }
    complete(std::nullopt);
}

void RCSServicesProvider::establishCommunicationWithCliploomCommServerWithCompletionHandler(
    const Completion& completion) {
    establishCommunicationWithReelforgeCommServerWithCompletionHandler(completion);
}

// For a caller who brings a signature. No other name is tried when this one is taken, and the
// server's pid is not asked for, so this adds nothing to the observed processes.
void RCSServicesProvider::establishTwoWayCommunicationWithCliploomCommServerUsingSignature(
    const std::string& signature, const Completion& completion) {
    auto complete = [&](const std::optional<ErrorObject>& error) {
        if (completion) completion(error);
    };
    if (!isConnectedToCommServerApplication() && !establishConnectionToCliploomCommServerApplication()) {
        return complete(messageError("The application could not connect to Reelforge Comm Server"));
    }
    if (auto holder = Proxy::lookup(signature)) {
        auto mine = internal_->vendedConnection();
        // The name may be held by this app's own vended connection from an earlier call. Matching
        // instance ids show that, and the call succeeds without a second handshake; any other
        // holder is a conflict.
        if (mine && mine->isValid() && holder->instanceId() == mine->instanceId()) return complete(std::nullopt);
        return complete(messageError(
            "Some other application already responds to the supplied call sign.  Please create a unique call sign "
            "and re-attempt connection"));
    }
    if (auto vended = internal_->vendCommunicationServicesUsingSignature(signature); !vended) {
        return complete(ErrorObject::from(vended.error()));
    }
    auto server = conduit();
    // A missing conduit is treated as an answer of false, so no proxy, a failed call and a refusal
    // all end in the same message.
    auto connected = server ? server->connectCommServerToAppWithBroadcastSignature(signature) : Result<bool>(false);
    if (!connected || !*connected) {
        return complete(messageError("Reelforge could not respond to the supplied call sign"));
    }
    setAppSideCommunicationSignature(signature);
    complete(std::nullopt);
}

void RCSServicesProvider::beginPIDObservation() {
    // Capturing the shared_ptr keeps the mutex and the condition variable valid for as long as the
    // loop runs.
    pidObservationQueue_.async([this, watch = watch_] {
        std::unique_lock lock(watch->mutex);
        while (!watch->stopping) {
            std::size_t before = watch->pids.size();
            // The pidfd is closed while deciding on removal, because remove_if may overwrite the
            // entry and its number would be lost. Each entry is tested once per round, so none is
            // closed twice.
            auto gone = std::remove_if(watch->pids.begin(), watch->pids.end(), [](const Watch::Observed& o) {
                if (!Watch::hasEnded(o)) return false;
                if (o.pidfd >= 0) ::close(o.pidfd);
                return true;
            });
            watch->pids.erase(gone, watch->pids.end());
            // Two processes that end in the same round shrink the array from, say, 3 to 1 and
            // cause a single notice.
            const bool removed = watch->pids.size() != before;
            if (removed) {
                // The delegate is called without the lock because it may use pidsToObserve() or
                // start a handshake, and both take this mutex; with it held, this thread would
                // block on itself.
                lock.unlock();
                if (auto delegate = servicesDelegate()) delegate->commServerCanNoLongerBeReached();
                lock.lock();
            }
            // The flag is tested before sleeping, so a stop requested during the delegate's call
            // ends the loop at once. Spurious wake-ups do not cut the interval short.
            watch->wake.wait_for(lock, kWatchInterval, [&] { return watch->stopping; });
        }
    });
}

// ---- requests ----

void RCSServicesProvider::analyzeFilePathAtURLForVideoContent(const std::string& path) {
    auto task = RCSInternalDistributedFileTask::distributedFileTaskWithTaskId(std::nullopt,
                                                                             appSideCommunicationSignature(), path);
    // The status of the send is dropped, as in the other requests below that return nothing, so
    // the caller gets no sign of a failure.
    if (auto server = conduit()) (void)server->invokeEncodedVideoVolumeDiscoveryTask(task->archivedData());
}

void RCSServicesProvider::performShallowMediaFileAnalysisOnFilePathURLs(const std::optional<std::vector<Json>>& list,
                                                                        const std::optional<std::string>& analysisId) {
    // kRCSNoValue is passed when the caller gives no timeout; the cast matches the unsigned
    // parameter.
    performShallowMediaFileAnalysisOnFilePathURLs(list, analysisId, static_cast<std::uint64_t>(kRCSNoValue));
}

void RCSServicesProvider::performShallowMediaFileAnalysisOnFilePathURLs(const std::optional<std::vector<Json>>& list,
                                                                        const std::optional<std::string>& analysisId,
                                                                        std::uint64_t timeoutInSeconds) {
    performMediaFileAnalysisOnFilePathURLs(list, analysisId, timeoutInSeconds, false);
}

void RCSServicesProvider::performDeepMediaFileAnalysisOnFilePathURLs(const std::optional<std::vector<Json>>& list,
                                                                     const std::optional<std::string>& analysisId,
                                                                     std::uint64_t timeoutInSeconds) {
    performMediaFileAnalysisOnFilePathURLs(list, analysisId, timeoutInSeconds, true);
}

void RCSServicesProvider::performMediaFileAnalysisOnFilePathURLs(const std::optional<std::vector<Json>>& list,
                                                                 const std::optional<std::string>& analysisId,
                                                                 std::uint64_t timeoutInSeconds, bool deepSearch) {
    // Shallow and deep analysis share this path and the same remote method; only deepSearch inside
    // the archived task tells them apart. No list means no request, but an empty list, or one
    // whose entries are all skipped, still sends a task without paths.
    if (!list) return;
    std::vector<std::string> paths;
    for (const auto& entry : *list) {
        if (auto path = pathOfEntry(entry)) paths.push_back(*path);
    }
    auto task = RCSSInternalDistributedServiceProviderFileAnalysisTask::distributedTaskWithTaskId(
        analysisId, appSideCommunicationSignature(), std::move(paths), deepSearch);
    auto data = task->archivedData();
    if (data.empty()) return;
    if (auto server = conduit()) {
        (void)server->invokeShallowMediaFormatDiscoveryTaskWithEncodedFileAnalysisTask(data, timeoutInSeconds,
                                                                                       static_cast<std::int32_t>(::getpid()));
    }
}

void RCSServicesProvider::suggestMaximumNumberOfConcurrentConversions(std::int16_t count) {
    if (auto server = conduit()) (void)server->updateSuggestedNumberOfSimultaneousConversions(count);
}

void RCSServicesProvider::transcodeVideoFileAtURL(const std::string& sourcePath,
                                                  const std::optional<std::vector<std::string>>& additionalAudioFilePaths,
                                                  const std::string& outputDirectory, const std::string& fileName,
                                                  const std::string& preferredExtension) {
    // With /out, clip and mov this gives /out/clip.mov; a separator is added only where the
    // directory lacks one.
    const std::string outputPath = (std::filesystem::path(outputDirectory) / (fileName + "." + preferredExtension)).string();
    std::optional<std::vector<std::string>> audio;
    // An empty list is treated like no list at all.
    if (additionalAudioFilePaths && !additionalAudioFilePaths->empty()) audio = additionalAudioFilePaths;
    auto task = RCSInternalDistributedMediaFileConversionTask::distributedMediaConversionTaskWithTaskId(
        RCSServicesProviderInternal::generateTaskId(), appSideCommunicationSignature(), sourcePath, outputPath,
        std::move(audio));
    // Registered before it is sent, so the task is already among the pending ones when news about
    // it can first arrive.
    internal_->addPendingDistributedTask(task);
    if (auto server = conduit()) (void)server->invokeEncodedVideoConversionTaskForDovoPreset(task->archivedData());
}

// Builds the form of request that taskFromTranscodeDictionaries reads. Start and duration are
// written even at 0 and kRCSNoValue; the reader leaves that pair out again.
Json RCSServicesProvider::transcodeDictionaryForMediaFileAtURL(
    const std::optional<std::string>& mediaPath, const std::optional<std::vector<std::string>>& additionalAudioFilePaths,
    std::int64_t transcodeStartSecond, std::int64_t transcodeDurationInSeconds) {
    Json dictionary = Json::object();
    if (mediaPath) dictionary[kRCSLocalMediaURLKey] = urlValue(*mediaPath);
    if (additionalAudioFilePaths) {
        Json urls = Json::array();
        for (const auto& p : *additionalAudioFilePaths) urls.push_back(urlValue(p));
        dictionary[kRCSLocalAddAudioURLsKey] = std::move(urls);
    }
    dictionary[kRCSLocalStartSecKey] = transcodeStartSecond;
    dictionary[kRCSLocalDurationSecKey] = transcodeDurationInSeconds;
    return dictionary;
}

// Translates requests that hold URLs into groupings that hold plain paths. One task carries all
// groupings in the order given, so a merged transcode is one task with several groupings and a
// single transcode is one task with one.
std::shared_ptr<RCSInternalDistributedServiceProviderTranscodeTask> RCSServicesProvider::taskFromTranscodeDictionaries(
    const std::vector<Json>& dictionaries, const std::optional<std::string>& preset,
    const std::optional<std::vector<Json>>& outputDirectories, const std::optional<std::string>& transcodeId,
    const std::optional<std::string>& preferredFileName) {
    std::optional<std::vector<Json>> folders;
    if (outputDirectories) {
        folders.emplace();
        for (const auto& entry : *outputDirectories) folders->push_back(pathOrSame(entry));
    }
    std::vector<Json> groupings;
    for (const auto& request : dictionaries) {
        // A request that is not an object or names no media is skipped, so there can be fewer
        // groupings than requests, or none.
        if (!request.is_object()) continue;
        auto media = request.find(kRCSLocalMediaURLKey);
        if (media == request.end()) continue;
        Json grouping = Json::object();
        if (auto rocket = request.find(kRCSRedRocketDeviceId); rocket != request.end()) {
            grouping[kRCSRedRocketDeviceId] = *rocket;
        }
        grouping[kRCSMediaFilePathKey] = pathOrSame(*media);
        // The audio key is written in any case, with an empty array if the request has no list.
        Json audio = Json::array();
        if (auto list = request.find(kRCSLocalAddAudioURLsKey); list != request.end() && list->is_array()) {
            for (const auto& entry : *list) audio.push_back(pathOrSame(entry));
        }
        grouping[kRCSAdditionaAudioFilePathsKey] = std::move(audio);
        const std::int64_t start = integerOf(request, kRCSLocalStartSecKey).value_or(0);
        const std::int64_t duration = integerOf(request, kRCSLocalDurationSecKey).value_or(kRCSNoValue);
        // The time range is written as a pair or not at all. Start 10 without a duration gives 10
        // and kRCSNoValue, start 0 with duration 30 gives 0 and 30, and start 0 without a duration
        // writes neither key.
        if (start != 0 || duration != kRCSNoValue) {
            grouping[kRCSInSecondKey] = start;
            grouping[kRCSDurationInSecondsKey] = duration;
        }
        groupings.push_back(std::move(grouping));
    }
    // An id from the caller is kept, so that the same id can be given to
    // cancelTranscodeTaskWithId; otherwise a new one is generated.
    auto task = RCSInternalDistributedServiceProviderTranscodeTask::distributedTaskWithTaskId(
        transcodeId ? transcodeId : std::optional<std::string>(RCSInternalDistributedTask::generateTaskId()),
        appSideCommunicationSignature(), std::move(groupings), std::move(folders), preset);
    task->setPreferredFileName(preferredFileName);
    return task;
}

void RCSServicesProvider::transcodeVideoFileAtURL(const std::string& sourcePath,
                                                  const std::optional<std::vector<std::string>>& additionalAudioFilePaths,
                                                  const std::optional<std::string>& preset,
                                                  const std::optional<std::vector<Json>>& outputDirectories,
                                                  const std::optional<std::string>& preferredFileName,
                                                  const std::optional<std::string>& transcodeId) {
    // Unlike the overload that builds an output path, this one works by preset and folders and
    // sends a service provider task. Start 0 with kRCSNoValue asks for no time range.
    createTranscodeForDictionary(
        transcodeDictionaryForMediaFileAtURL(sourcePath, additionalAudioFilePaths, 0, kRCSNoValue), preset,
        outputDirectories, preferredFileName, transcodeId);
}

void RCSServicesProvider::createTranscodeForDictionary(const std::optional<Json>& dictionary,
                                                       const std::optional<std::string>& preset,
                                                       const std::optional<std::vector<Json>>& outputDirectories,
                                                       const std::optional<std::string>& preferredFileName,
                                                       const std::optional<std::string>& transcodeId) {
    if (!dictionary || !preset) return;
    // An exception raised while the task is built, archived or sent ends the request without
    // reaching the caller; the merged form also logs it.
    try {
        auto task = taskFromTranscodeDictionaries({*dictionary}, preset, outputDirectories, transcodeId, preferredFileName);
        if (auto server = conduit()) {
            (void)server->invokeEncodedDistributedServiceProviderTask(task->archivedData(),
                                                                      static_cast<std::int32_t>(::getpid()));
        }
    } catch (const std::exception&) {
    }
}

void RCSServicesProvider::createMergedTranscodeForOrderedVideoFileURLs(
    const std::vector<std::string>& orderedPaths, const std::optional<std::string>& preset,
    const std::optional<std::vector<Json>>& outputDirectories, const std::optional<std::string>& preferredFileName,
    const std::optional<std::string>& transcodeId) {
    if (orderedPaths.empty() || !preset) return;
    std::vector<Json> dictionaries;
    for (const auto& path : orderedPaths) {
        // The order of the paths becomes the order of the groupings. Each path gets an empty audio
        // list and no time range.
        dictionaries.push_back(
            transcodeDictionaryForMediaFileAtURL(path, std::vector<std::string>{}, 0, kRCSNoValue));
    }
    createMergedTranscodeForOrderedTranscodeDictionaries(dictionaries, preset, outputDirectories, preferredFileName,
                                                         transcodeId);
}

void RCSServicesProvider::createMergedTranscodeForOrderedTranscodeDictionaries(
    const std::optional<std::vector<Json>>& dictionaries, const std::optional<std::string>& preset,
    const std::optional<std::vector<Json>>& outputDirectories, const std::optional<std::string>& preferredFileName,
    const std::optional<std::string>& transcodeId) {
    if (!dictionaries || dictionaries->empty()) {
        log::info("No transcode dictionaries");
        return;
    }
    if (!preset) {
        log::info("No preset supplied");
        return;
    }
    try {
        auto task = taskFromTranscodeDictionaries(*dictionaries, preset, outputDirectories, transcodeId, preferredFileName);
        if (auto server = conduit()) {
            (void)server->invokeEncodedDistributedServiceProviderTask(task->archivedData(),
                                                                      static_cast<std::int32_t>(::getpid()));
        }
    } catch (const std::exception& e) {
        log::error("{}", e.what());
    }
}

std::vector<std::string> RCSServicesProvider::sharedPresetTitles() {
    auto server = conduit();
    if (!server) return {};
    auto titles = server->requestSharedPresetTitles();
    // No proxy, a failed call and a server that has no titles to give all look the same to the
    // caller: an empty list.
    if (!titles || !titles->has_value()) return {};
    return **titles;
}

void RCSServicesProvider::enumerateAvailableRedRocketDevices(const RedRocketBlock& block) {
    if (!block) return;
    auto server = conduit();
    if (!server) return;
    auto devices = server->redRocketDeviceDetailDictionaries();
    if (!devices) return;
    for (const auto& device : *devices) {
        // Only entries that are not objects are skipped. A device with a missing or unfit field is
        // still reported, with 0, an empty description or false for that field.
        if (!device.is_object()) continue;
        std::uint64_t number = 0;
        if (auto n = device.find(kRCSDeviceNumberKey); n != device.end() && n->is_number_unsigned()) {
            number = n->get<std::uint64_t>();
        }
        std::string description;
        if (auto d = device.find(kRCSDeviceDescriptionKey); d != device.end() && d->is_string()) {
            description = d->get<std::string>();
        }
        bool valid = false;
        if (auto v = device.find(kRCSDeviceIsValidKey); v != device.end()) {
            // The flag may be a boolean or a number, where anything but zero counts as true.
            valid = v->is_boolean() ? v->get<bool>() : (v->is_number() && v->get<double>() != 0);
        }
        // Reset for each device. The block sets it to end the enumeration after the device it has
        // just been given.
        bool stop = false;
        block(number, description, valid, &stop);
        if (stop) break;
    }
}

void RCSServicesProvider::cancelTranscodeTaskWithId(const std::optional<std::string>& taskId) {
    if (!taskId) return;
    // The request goes one way, so a return from here does not mean that the task has stopped.
    if (auto server = conduit()) (void)server->canacelTranscodeTaskWithId(*taskId);
}

}  // namespace relaywick
