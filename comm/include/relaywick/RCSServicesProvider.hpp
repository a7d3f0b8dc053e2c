/*
 * Declares the object through which a client reaches the comm server: it connects, watches
 * processes and sends analysis and transcode requests. Callbacks come back through the
 * RCSServicesProviderInternal it owns, while the client's delegate is held only weakly. The
 * delegate and the app-side signature are shared state under stateMutex_, and the watch has its
 * own state and its own queue. A client connects through one of the establish methods, which
 * report to a completion block, and then sends requests, whose results arrive as delegate
 * messages.
 */
#pragma once
// The public entry of the transcoder services for a client application: the
// two-way handshake with the outside comm server, a watch that tells the
// client when the comm server's process has gone, and the requests.
//
// URL arguments are given as paths. Lists that may mix kinds (analysis paths,
// output folders, request dictionaries) hold Json values: a path string, a URL
// value (urlValue), or anything else, which the request skips or keeps as the
// operation says.

#include <sys/types.h>

#include <condition_variable>
#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include "outside/foundation/SerialQueue.hpp"
#include "relaywick/RCSInternalDistributedTask.hpp"
#include "relaywick/RCSServicesCommServerSideProtocolInternal.hpp"
#include "relaywick/RCSServicesKeys.hpp"
#include "relaywick/RCSServicesProviderDelegate.hpp"
#include "relaywick/RCSServicesProviderInternal.hpp"

namespace relaywick {

// One provider stands for one client: it has one receiver, one delegate and at most one app-side
// signature at a time. Requests return no result of their own apart from the few that build a
// dictionary or a task or that ask for presets.
class RCSServicesProvider {
public:
    using Completion = std::function<void(const std::optional<ErrorObject>&)>;
    using RedRocketBlock =
        std::function<void(std::uint64_t deviceNumber, const std::string& description, bool isValid, bool* stop)>;

    // Makes the receiver, an empty watch list and starts the server watch.
    RCSServicesProvider();
    // Ends the server watch.
    ~RCSServicesProvider();
    // Not copyable, since the watch, the mutex and the queue belong to exactly one provider. Share
    // a provider through the shared pointer from servicesProviderWithDelegate.
    RCSServicesProvider(const RCSServicesProvider&) = delete;
    RCSServicesProvider& operator=(const RCSServicesProvider&) = delete;

    // The provider keeps only a weak reference to the delegate, so the caller must hold its own
    // strong one for as long as it wants messages.
    static std::shared_ptr<RCSServicesProvider> servicesProviderWithDelegate(
        const std::shared_ptr<RCSServicesProviderDelegate>& delegate);

    // Hands out a reference to the member, so copy the shared pointer if it has to outlive the
    // provider. stateMutex_ does not cover this member.
    const std::shared_ptr<RCSServicesProviderInternal>& internalServicesProvider() const { return internal_; }
    // Returns a strong reference, which keeps the delegate alive while the caller uses it. It has
    // to be tested for null, because the delegate may already be gone.
    std::shared_ptr<RCSServicesProviderDelegate> servicesDelegate() const;
    // Has no value while no signature is set, which is different from an empty text.
    std::optional<std::string> appSideCommunicationSignature() const;
    // The process identifiers the watch looks after.
    std::vector<pid_t> pidsToObserve() const;

    // Where handshakes take their client signatures from; by default
    // generateServicesClientCommunicationSignature of the receiver.
    std::function<std::string()> signatureGenerator;

    bool canDetectCommServerApplication();
    bool isConnectedToCommServerApplication();
    bool establishConnectionToCliploomCommServerApplication();
    // Static, so an error object can be made from a code without a provider or a connection.
    static ErrorObject errorForCode(std::int64_t code);

    void establishCommunicationWithReelforgeCommServerWithCompletionHandler(const Completion& completion);
    void establishCommunicationWithCliploomCommServerWithCompletionHandler(const Completion& completion);
    // Takes the client signature from the caller, whereas the two establish methods above have no
    // parameter for one.
    void establishTwoWayCommunicationWithCliploomCommServerUsingSignature(const std::string& signature,
                                                                         const Completion& completion);
    void beginPIDObservation();

    // ---- requests ----
    static bool fileAtURLCanBeTranscoded(const std::string& /*path*/) { return false; }
    void analyzeFilePathAtURLForVideoContent(const std::string& path);
    // The list is optional as a whole, so no list and an empty list are distinct inputs. This
    // overload has no timeout parameter; the one below lets the caller choose it.
    void performShallowMediaFileAnalysisOnFilePathURLs(const std::optional<std::vector<Json>>& list,
                                                       const std::optional<std::string>& analysisId);
    void performShallowMediaFileAnalysisOnFilePathURLs(const std::optional<std::vector<Json>>& list,
                                                       const std::optional<std::string>& analysisId,
                                                       std::uint64_t timeoutInSeconds);
    // Has the same parameters as the shallow form with a timeout. The general method below
    // expresses the difference between the two as its deepSearch flag.
    void performDeepMediaFileAnalysisOnFilePathURLs(const std::optional<std::vector<Json>>& list,
                                                    const std::optional<std::string>& analysisId,
                                                    std::uint64_t timeoutInSeconds);
    // The timeout is unsigned, so a negative number passed by mistake turns into a huge one: -1
    // becomes 18446744073709551615 seconds.
    void performMediaFileAnalysisOnFilePathURLs(const std::optional<std::vector<Json>>& list,
                                                const std::optional<std::string>& analysisId,
                                                std::uint64_t timeoutInSeconds, bool deepSearch);
    // The count is a signed 16-bit number, so 32767 is the largest that can be passed; a wider
    // value would be narrowed at the call.
    void suggestMaximumNumberOfConcurrentConversions(std::int16_t count);
    void transcodeVideoFileAtURL(const std::string& sourcePath,
                                 const std::optional<std::vector<std::string>>& additionalAudioFilePaths,
                                 const std::string& outputDirectory, const std::string& fileName,
                                 const std::string& preferredExtension);
    // Static and free of provider state: the dictionary depends only on the arguments. Start and
    // duration are whole seconds.
    static Json transcodeDictionaryForMediaFileAtURL(const std::optional<std::string>& mediaPath,
                                                     const std::optional<std::vector<std::string>>& additionalAudioFilePaths,
                                                     std::int64_t transcodeStartSecond,
                                                     std::int64_t transcodeDurationInSeconds);
    std::shared_ptr<RCSInternalDistributedServiceProviderTranscodeTask> taskFromTranscodeDictionaries(
        const std::vector<Json>& dictionaries, const std::optional<std::string>& preset,
        const std::optional<std::vector<Json>>& outputDirectories, const std::optional<std::string>& transcodeId,
        const std::optional<std::string>& preferredFileName);
    // Told apart from the five-argument overload by its argument count. Here the output folders
    // are an optional list of mixed Json values, not one path, and the caller can name the task by
    // an id.
    void transcodeVideoFileAtURL(const std::string& sourcePath,
                                 const std::optional<std::vector<std::string>>& additionalAudioFilePaths,
                                 const std::optional<std::string>& preset,
                                 const std::optional<std::vector<Json>>& outputDirectories,
                                 const std::optional<std::string>& preferredFileName,
                                 const std::optional<std::string>& transcodeId);
    void createTranscodeForDictionary(const std::optional<Json>& dictionary, const std::optional<std::string>& preset,
                                      const std::optional<std::vector<Json>>& outputDirectories,
                                      const std::optional<std::string>& preferredFileName,
                                      const std::optional<std::string>& transcodeId);
    // The order of the vector is part of the request, so the caller sorts the paths before the
    // call.
    void createMergedTranscodeForOrderedVideoFileURLs(const std::vector<std::string>& orderedPaths,
                                                      const std::optional<std::string>& preset,
                                                      const std::optional<std::vector<Json>>& outputDirectories,
                                                      const std::optional<std::string>& preferredFileName,
                                                      const std::optional<std::string>& transcodeId);
    // The counterpart of the method above for parts described by dictionaries instead of bare
    // paths, so that each part can carry more than its path.
    void createMergedTranscodeForOrderedTranscodeDictionaries(const std::optional<std::vector<Json>>& dictionaries,
                                                              const std::optional<std::string>& preset,
                                                              const std::optional<std::vector<Json>>& outputDirectories,
                                                              const std::optional<std::string>& preferredFileName,
                                                              const std::optional<std::string>& transcodeId);
    std::vector<std::string> sharedPresetTitles();
    // The block receives a pointer named stop along with each device's number, description and
    // validity. The pointer is meant for use during the call and should not be stored.
    void enumerateAvailableRedRocketDevices(const RedRocketBlock& block);
    void cancelTranscodeTaskWithId(const std::optional<std::string>& taskId);

private:
    // Only declared here, which keeps the watch's details out of the header. A shared_ptr may hold
    // such an incomplete type because it takes its deleter where the object is made.
    struct Watch;

    void setAppSideCommunicationSignature(std::optional<std::string> signature);
    // The result is optional, so a request has to test that it has a conduit before using it.
    std::optional<RCSServicesCommServerConduit> conduit() const;
    void watchLoop();

    std::shared_ptr<RCSServicesProviderInternal> internal_;
    // Weak, so that a client object that owns both the provider and the delegate role does not
    // form a cycle of strong references.
    std::weak_ptr<RCSServicesProviderDelegate> delegate_;
    mutable std::mutex stateMutex_;  // the delegate and the signature
    std::optional<std::string> appSideCommunicationSignature_;
    std::shared_ptr<Watch> watch_;
    // Declared last and therefore destroyed first, while the watch, the mutex and the receiver
    // still exist. Moving it up would let those go before the queue.
    outside::foundation::SerialQueue pidObservationQueue_{"queue"};
};

}  // namespace relaywick
