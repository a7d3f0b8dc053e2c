// The client services provider against the test comm server in a second
// process: the handshake and its errors, the server watch, and every request
// as the server received it.

#include <atomic>
#include <condition_variable>
#include <fstream>
#include <mutex>

#include <gtest/gtest.h>

#include "CommTestSupport.hpp"
#include "outside/foundation/Log.hpp"
#include "relaywick/COMCommunicatorInternal.hpp"
#include "relaywick/CommServerNames.hpp"
#include "relaywick/RCSServicesProvider.hpp"

using namespace relaywick;
using namespace relaywick_tests;

namespace {

// Counts the notices that the provider's server watch gives its delegate. All access goes through
// one mutex, so a notice may come in on another thread while the test waits. A count rather than a
// flag lets a test tell a single report from a repeated one.
class CountingDelegate : public RCSServicesProviderDelegate {
public:
    void commServerCanNoLongerBeReached() override {
        std::lock_guard lock(mutex);
        ++notices;
        cv.notify_all();
    }
    // The predicate is checked before the first wait, so a notice that came before this call still
    // counts. False means that the limit passed without one; a wake-up without a notice goes back
    // to waiting for the rest of the time.
    bool waitForNotice(std::chrono::seconds limit) {
        std::unique_lock lock(mutex);
        return cv.wait_for(lock, limit, [&] { return notices > 0; });
    }
    int count() {
        std::lock_guard lock(mutex);
        return notices;
    }

private:
    std::mutex mutex;
    std::condition_variable cv;
    // Guarded by mutex. It only grows, so one object serves one server loss: a second wait on it
    // would return at once.
    int notices = 0;
};

// Ties a provider in the test process to a comm server in a child process. Tests start the server,
// shake hands, send requests through the provider, then read back what the server recorded and
// unpack the archived tasks in it. The child has to answer by name before the handshake, or the
// provider finds nothing to connect to.
class ServicesProviderTest : public RuntimeFolderTest {
protected:
    // Starts the test comm server and waits until it answers.
    std::unique_ptr<Child> startServer(const std::vector<std::string>& arguments = {}) {
        auto child = std::make_unique<Child>(arguments);
        // An EXPECT, because the ASSERT macros return without a value and cannot be used in a
        // function that returns one. A server that never answers marks the test as failed, but the
        // test still goes on.
        EXPECT_TRUE(waitForName(kReelforgeInterAppCommunicationId));
        return child;
    }

    std::shared_ptr<RCSServicesProvider> connectedProvider(const std::shared_ptr<RCSServicesProviderDelegate>& delegate =
                                                               nullptr) {
        auto provider = RCSServicesProvider::servicesProviderWithDelegate(delegate);
        // Starts as an error, since an empty outcome means success. If the completion handler were
        // never called, "not called" would remain here and the check below would fail.
        std::optional<ErrorObject> outcome = ErrorObject::from(Error::make("not called", 0, "not called"));
        provider->establishCommunicationWithReelforgeCommServerWithCompletionHandler(
            [&](const std::optional<ErrorObject>& e) { outcome = e; });
        // The message is only evaluated when the check fails, which is when outcome holds an
        // error, so the empty optional of a successful handshake is never dereferenced. The check
        // comes straight after the call and so relies on the handler having run before the call
        // returns.
        EXPECT_FALSE(outcome) << outcome->error.message();
        return provider;
    }

    // What the server received, asked over the provider's own connection, so
    // that its one-way requests were handled first.
    static Json recorded(RCSServicesProvider& provider) {
        auto proxy = provider.internalServicesProvider()->conduitToServer();
        // Without a conduit the result is an empty list, so a test that expects requests fails on
        // its size check instead of dereferencing null.
        if (!proxy) return Json::array();
        auto r = proxy->call("recordedRequests");
        EXPECT_TRUE(r.ok());
        return r.ok() ? *r : Json::array();
    }

    // Gives the argument lists of one method in the order of the records, so index 0 is the first
    // such request. The other methods are left out, which lets a test count one kind of request
    // exactly.
    static std::vector<Json> requestsNamed(const Json& records, const std::string& method) {
        std::vector<Json> out;
        for (const auto& r : records) {
            if (r["method"] == method) out.push_back(r["arguments"]);
        }
        return out;
    }

    // Unpacks the task that travels as binary data in the first argument of a request. A task that
    // cannot be unarchived as T marks a failure and gives null, so callers assert on the pointer
    // before they use it.
    template <class T>
    static std::shared_ptr<T> taskOf(const Json& arguments) {
        const auto& data = arguments.at(0).get_binary();
        auto task = unarchiveTask<T>(std::vector<std::uint8_t>(data.begin(), data.end()));
        EXPECT_TRUE(task.ok()) << (task.ok() ? "" : task.error().message());
        return task.ok() ? *task : nullptr;
    }

    // Runs one handshake and returns its error, or nothing on success. It also checks that the
    // handler was called exactly once. The handler writes to locals of this function, so it must
    // have run by the time the call returns.
    static std::optional<ErrorObject> handshake(RCSServicesProvider& provider) {
        std::optional<ErrorObject> outcome;
        int calls = 0;
        provider.establishCommunicationWithReelforgeCommServerWithCompletionHandler(
            [&](const std::optional<ErrorObject>& e) {
                ++calls;
                outcome = e;
            });
        EXPECT_EQ(calls, 1);
        return outcome;
    }
};

}  // namespace

// The code 12 stands for one the provider has no text for: it gets the same texts as -5075, yet
// the error keeps 12 as its code, so a caller can still see which code came in.
TEST_F(ServicesProviderTest, ErrorTexts) {
    const std::vector<std::tuple<std::int64_t, const char*, const char*>> cases = {
        {-5050, "Two-way Communication Failure", "The app could not establish two-way communication with the Comm-Server"},
        {-5000, "Failed to Connect", "The Comm-Server could not be reached by this application"},
        {-5075, "Failure to Connect", "No connection could be made to the comm server"},
        {12, "Failure to Connect", "No connection could be made to the comm server"},
    };
    for (const auto& [code, description, reason] : cases) {
        auto e = RCSServicesProvider::errorForCode(code);
        EXPECT_EQ(e.error.code, code);
        EXPECT_EQ(e.error.domain, kRCSGeneralErrorDomain);
        EXPECT_EQ(e.error.description, description);
        EXPECT_EQ(e.error.failureReason, reason);
    }
}

// No child is started here. The failure has to leave no signature behind, and a provider in that
// state must still accept requests: the preset query gives an empty list and not an error.
TEST_F(ServicesProviderTest, WithoutAServerTheHandshakeCannotConnect) {
    auto provider = std::make_shared<RCSServicesProvider>();
    EXPECT_FALSE(provider->canDetectCommServerApplication());
    auto outcome = handshake(*provider);
    ASSERT_TRUE(outcome);
    EXPECT_EQ(outcome->error.code, kRCSConnectionErrorCouldNotConnectToCommServer);
    EXPECT_EQ(outcome->error.description, "Failed to Connect");
    EXPECT_FALSE(provider->appSideCommunicationSignature());
    // Requests without a server go nowhere, and nothing breaks.
    provider->suggestMaximumNumberOfConcurrentConversions(2);
    EXPECT_TRUE(provider->sharedPresetTitles().empty());
}

TEST_F(ServicesProviderTest, HandshakeVendsTheReceiverAndIsConnectedBack) {
    auto server = startServer();
    auto provider = connectedProvider();
    EXPECT_TRUE(provider->canDetectCommServerApplication());
    EXPECT_TRUE(provider->isConnectedToCommServerApplication());
    auto signature = provider->appSideCommunicationSignature();
    ASSERT_TRUE(signature);
    EXPECT_TRUE(isStampedName(*signature, "RCSServicesClient-")) << *signature;
    auto vended = provider->internalServicesProvider()->vendedConnection();
    ASSERT_TRUE(vended);
    // The signature is the name under which the receiver can be reached, so the two must agree;
    // the server connects back by that name.
    EXPECT_EQ(vended->name(), *signature);

    // Seen from the server's side: one connect-back request, with the provider's signature as its
    // first argument.
    auto connectBacks = requestsNamed(recorded(*provider), comm_server_methods::kConnectBack);
    ASSERT_EQ(connectBacks.size(), 1u);
    EXPECT_EQ(connectBacks[0][0], *signature);
    // The whole list is compared, not just searched, so a pid entered twice would fail here and
    // again after the second handshake.
    EXPECT_EQ(provider->pidsToObserve(), std::vector<pid_t>{server->pid()});

    // A second handshake does not watch the same process twice.
    EXPECT_FALSE(handshake(*provider));
    EXPECT_EQ(provider->pidsToObserve(), std::vector<pid_t>{server->pid()});
}

TEST_F(ServicesProviderTest, TakenSignaturesAreSkippedUpToSix) {
    auto server = startServer();
    // Keeps the six names occupied until the test ends; each is vended in this same process.
    std::vector<std::shared_ptr<NamedConnection>> holders;
    for (int i = 1; i <= 6; ++i) {
        auto held = NamedConnection::vend("taken-" + std::to_string(i), MethodTable("Holder"));
        ASSERT_TRUE(held.ok());
        holders.push_back(*held);
    }
    // Makes a generator that hands out the given names in turn and then repeats the last one. The
    // position sits behind a shared pointer, so copies of the generator advance together. With
    // seven names, calls one to seven give indices 0 to 6, and each later call gives index 6
    // again.
    auto generatorOver = [](std::vector<std::string> names) {
        auto index = std::make_shared<std::size_t>(0);
        return [names, index]() { return names[std::min((*index)++, names.size() - 1)]; };
    };

    auto sixth = std::make_shared<RCSServicesProvider>();
    // Five names are taken, so the sixth attempt is the first that can succeed, and it must still
    // be made.
    sixth->signatureGenerator = generatorOver({"taken-1", "taken-2", "taken-3", "taken-4", "taken-5", "free-6"});
    EXPECT_FALSE(handshake(*sixth));
    EXPECT_EQ(sixth->appSideCommunicationSignature(), "free-6");

    auto none = std::make_shared<RCSServicesProvider>();
    // Here the first six are taken and the seventh is free. The handshake has to give up before it
    // asks for that one, so the limit is exactly six attempts.
    none->signatureGenerator =
        generatorOver({"taken-1", "taken-2", "taken-3", "taken-4", "taken-5", "taken-6", "free-7"});
    auto outcome = handshake(*none);
    ASSERT_TRUE(outcome);
    EXPECT_EQ(outcome->error.code, kRCSConnectionErrorTwoWayCommDidNotOccur);
    EXPECT_FALSE(none->internalServicesProvider()->vendedConnection());
    // Had a seventh attempt been made, this name would have been vended and the lookup would find
    // it.
    EXPECT_FALSE(Proxy::lookup("free-7"));
}

// The refusal comes after the receiver was vended. The provider then reports no signature and
// watches no process, but the receiver's name stays in use and can be looked up, so a missing
// signature does not mean that nothing is vended.
TEST_F(ServicesProviderTest, ARefusedConnectBackLeavesTheReceiverVended) {
    auto server = startServer({"--refuse-connect-back"});
    auto provider = std::make_shared<RCSServicesProvider>();
    auto outcome = handshake(*provider);
    ASSERT_TRUE(outcome);
    EXPECT_EQ(outcome->error.code, kRCSConnectionErrorDuplicateCallSignError);
    EXPECT_EQ(outcome->error.description, "Failure to Connect");
    EXPECT_FALSE(provider->appSideCommunicationSignature());
    auto vended = provider->internalServicesProvider()->vendedConnection();
    ASSERT_TRUE(vended);
    EXPECT_TRUE(Proxy::lookup(vended->name()));
    EXPECT_TRUE(provider->pidsToObserve().empty());
}

// The server ends while the connect-back is under way. This error has a domain of its own and the
// code 0, so callers cannot recognise it by code alone; the details are in userInfo, under "error
// name" and "reason".
TEST_F(ServicesProviderTest, AServerThatGoesAwayMidwayEndsTheHandshakeAsFatal) {
    auto server = startServer({"--exit-on-connect-back"});
    auto provider = std::make_shared<RCSServicesProvider>();
    auto outcome = handshake(*provider);
    ASSERT_TRUE(outcome);
    EXPECT_EQ(outcome->error.domain, "Fatal Connection Error");
    EXPECT_EQ(outcome->error.code, 0);
    EXPECT_TRUE(outcome->userInfo.contains("error name"));
    EXPECT_TRUE(outcome->userInfo["reason"].is_string());
    EXPECT_FALSE(provider->appSideCommunicationSignature());
}

TEST_F(ServicesProviderTest, UniqueOutputPaths) {
    const auto folder = runtimeFolder();
    // The stream is a temporary, closed at the end of the statement, so the file exists once touch
    // returns.
    auto touch = [](const std::filesystem::path& p) { std::ofstream(p.string()) << "x"; };
    using R = RCSServicesProviderInternal;
    const std::string clip = (folder / "clip.mov").string();
    // A path with nothing at it comes back unchanged. Otherwise a number goes in before the
    // extension, starting at 2 and rising until the path is free: with clip.mov and clip-2.mov
    // present, the result is clip-3.mov.
    EXPECT_EQ(R::uniqueOutputPathForFileAtPath(clip), clip);
    touch(clip);
    EXPECT_EQ(R::uniqueOutputPathForFileAtPath(clip), (folder / "clip-2.mov").string());
    touch(folder / "clip-2.mov");
    EXPECT_EQ(R::uniqueOutputPathForFileAtPath(clip), (folder / "clip-3.mov").string());
    touch(folder / "name");
    // Without an extension the separating dot is still added, so the second "name" becomes
    // "name-2." with a trailing dot.
    EXPECT_EQ(R::uniqueOutputPathForFileAtPath((folder / "name").string()), (folder / "name-2.").string());
}

TEST_F(ServicesProviderTest, HandshakeWithAGivenSignature) {
    auto server = startServer();
    auto elsewhere = NamedConnection::vend("held elsewhere", MethodTable("Holder"));
    ASSERT_TRUE(elsewhere.ok());
    auto provider = std::make_shared<RCSServicesProvider>();
    std::optional<ErrorObject> outcome;
    provider->establishTwoWayCommunicationWithCliploomCommServerUsingSignature(
        "held elsewhere", [&](const std::optional<ErrorObject>& e) { outcome = e; });
    ASSERT_TRUE(outcome);
    // The explanation is carried in the error's domain, not in its description, and the code is 0.
    // Anything that matches on this error depends on the exact sentence, double spaces included.
    EXPECT_EQ(outcome->error.domain,
              "Some other application already responds to the supplied call sign.  Please create a unique call sign "
              "and re-attempt connection");
    EXPECT_EQ(outcome->error.code, 0);
    EXPECT_FALSE(provider->internalServicesProvider()->vendedConnection());

    // Set to an error again, so that the empty outcome expected next can only come from the
    // handler.
    outcome = ErrorObject::from(Error::make("unset", 0, "unset"));
    provider->establishTwoWayCommunicationWithCliploomCommServerUsingSignature(
        "my call sign", [&](const std::optional<ErrorObject>& e) { outcome = e; });
    EXPECT_FALSE(outcome);
    EXPECT_EQ(provider->appSideCommunicationSignature(), "my call sign");
    // Asking again for the name it holds itself changes nothing.
    outcome = ErrorObject::from(Error::make("unset", 0, "unset"));
    provider->establishTwoWayCommunicationWithCliploomCommServerUsingSignature(
        "my call sign", [&](const std::optional<ErrorObject>& e) { outcome = e; });
    EXPECT_FALSE(outcome);
    // A handshake with a given signature leaves the list of watched processes empty even when it
    // succeeds, unlike the one with a generated signature.
    EXPECT_TRUE(provider->pidsToObserve().empty());
}

TEST_F(ServicesProviderTest, AKilledServerIsReportedOnce) {
    auto server = startServer();
    auto delegate = std::make_shared<CountingDelegate>();
    auto provider = connectedProvider(delegate);
    // The watch has to be in place before the kill, otherwise no notice could be expected.
    ASSERT_EQ(provider->pidsToObserve().size(), 1u);
    // SIGKILL cannot be caught, so the server has no chance to say goodbye and the provider must
    // find out by itself.
    server->killAndReap(SIGKILL);
    EXPECT_TRUE(delegate->waitForNotice(std::chrono::seconds(7)));
    // Read straight after the notice without further waiting, so the provider has to drop the pid
    // before it tells its delegate.
    EXPECT_TRUE(provider->pidsToObserve().empty());
    EXPECT_FALSE(provider->isConnectedToCommServerApplication());
    // One more round of the watch adds nothing.
    std::this_thread::sleep_for(std::chrono::milliseconds(5500));
    EXPECT_EQ(delegate->count(), 1);
}

TEST_F(ServicesProviderTest, AnalysisRequestsReachTheServer) {
    auto server = startServer();
    auto provider = connectedProvider();
    // The list mixes a plain path, a URL value and a number. The URL arrives as its plain path and
    // the 42 is dropped, so three entries become two.
    provider->performShallowMediaFileAnalysisOnFilePathURLs(
        std::vector<Json>{"/media/a.mov", urlValue("/media/card/CLIP.MXF"), 42}, std::string("analysis-1"));
    provider->performDeepMediaFileAnalysisOnFilePathURLs(std::vector<Json>{"/media/deep"}, std::string("analysis-2"), 30);
    // Without a list of paths nothing is sent, which is why only two analyses are counted below.
    provider->performShallowMediaFileAnalysisOnFilePathURLs(std::nullopt, std::string("never"));
    provider->analyzeFilePathAtURLForVideoContent("/media/b.mov");

    auto records = recorded(*provider);
    auto analyses = requestsNamed(records, comm_server_methods::kShallowDiscovery);
    ASSERT_EQ(analyses.size(), 2u);
    auto shallow = taskOf<RCSSInternalDistributedServiceProviderFileAnalysisTask>(analyses[0]);
    ASSERT_TRUE(shallow);
    EXPECT_EQ(shallow->taskId(), "analysis-1");
    EXPECT_EQ(shallow->filePathsToAnalyze(), (std::vector<std::string>{"/media/a.mov", "/media/card/CLIP.MXF"}));
    EXPECT_FALSE(shallow->deepAnalysis());
    EXPECT_EQ(shallow->signatureOfRequestingApp(), provider->appSideCommunicationSignature());
    // No number was given for the shallow analysis, so kRCSNoValue goes out in its place, read
    // here as an unsigned 64-bit value. The deep one carries its 30 in the same position.
    EXPECT_EQ(analyses[0][1].get<std::uint64_t>(), static_cast<std::uint64_t>(kRCSNoValue));
    EXPECT_EQ(analyses[0][2].get<pid_t>(), ::getpid());
    auto deep = taskOf<RCSSInternalDistributedServiceProviderFileAnalysisTask>(analyses[1]);
    ASSERT_TRUE(deep);
    EXPECT_TRUE(deep->deepAnalysis());
    EXPECT_EQ(analyses[1][1], 30);

    // The video content check travels under a method of its own and carries a plain file task, so
    // it does not add to the analyses above.
    auto inspections = requestsNamed(records, comm_server_methods::kVideoVolumeDiscovery);
    ASSERT_EQ(inspections.size(), 1u);
    auto inspection = taskOf<RCSInternalDistributedFileTask>(inspections[0]);
    ASSERT_TRUE(inspection);
    EXPECT_EQ(inspection->taskSourceFile(), "/media/b.mov");
}

TEST_F(ServicesProviderTest, PerFileConversionIsRecordedAndSent) {
    auto server = startServer();
    auto provider = connectedProvider();
    provider->transcodeVideoFileAtURL("/in/a.mxf", std::nullopt, "/out", "a", "mov");
    provider->transcodeVideoFileAtURL("/in/b.mxf", std::vector<std::string>{"/in/b1.wav"}, "/out", "b", "mxf");

    auto sent = requestsNamed(recorded(*provider), comm_server_methods::kVideoConversion);
    ASSERT_EQ(sent.size(), 2u);
    auto task = taskOf<RCSInternalDistributedMediaFileConversionTask>(sent[0]);
    ASSERT_TRUE(task);
    // The output path is put together from folder, name and extension: "/out", "a" and "mov" give
    // "/out/a.mov".
    EXPECT_EQ(task->convertedFilePath(), "/out/a.mov");
    EXPECT_EQ(task->taskSourceFile(), "/in/a.mxf");
    // Audio paths that were not given stay absent after archiving and do not turn into an empty
    // list.
    EXPECT_FALSE(task->externalAudioFilePaths());
    EXPECT_EQ(task->taskWeight(), 1.0);
    EXPECT_EQ(task->conversionStatus(), 0);
    ASSERT_TRUE(task->taskId());
    EXPECT_TRUE(isStampedName(*task->taskId(), "RCSServicesClientTranscodeTask-"));
    // The provider keeps each conversion it sent under its task id. Nothing reports either one as
    // finished in this test, so both are still pending.
    auto pending = provider->internalServicesProvider()->pendingDistributedTask(*task->taskId());
    ASSERT_TRUE(pending);
    EXPECT_EQ(pending->convertedFilePath(), "/out/a.mov");
    EXPECT_EQ(provider->internalServicesProvider()->pendingDistributedTaskCount(), 2u);
    auto second = taskOf<RCSInternalDistributedMediaFileConversionTask>(sent[1]);
    ASSERT_TRUE(second);
    EXPECT_EQ(second->externalAudioFilePaths(), std::vector<std::string>{"/in/b1.wav"});
}

TEST_F(ServicesProviderTest, PresetTranscodesCarryTheirGroupings) {
    auto server = startServer();
    auto provider = connectedProvider();
    using P = RCSServicesProvider;
    // Without a media URL and audio paths their keys are left out altogether, while start and
    // duration are always written.
    EXPECT_EQ(P::transcodeDictionaryForMediaFileAtURL(std::nullopt, std::nullopt, 0, kRCSNoValue),
              (Json{{"startSecond", 0}, {"duration", kRCSNoValue}}));

    Json whole = P::transcodeDictionaryForMediaFileAtURL("/in/whole.mov", std::vector<std::string>{"/in/w.wav"}, 0,
                                                         kRCSNoValue);
    // Built by hand without a duration. Because it has a start second, its grouping gets both
    // range keys, with 10 as the start and kRCSNoValue as the duration.
    Json part = Json{{"mediaURL", "/in/part.mov"}, {"startSecond", 10}};
    Json rocket = P::transcodeDictionaryForMediaFileAtURL("/in/r.r3d", std::nullopt, 0, kRCSNoValue);
    rocket["redRocketDeviceId"] = 2;
    // Has no media URL, so it yields no grouping: the four dictionaries sent first become three,
    // in their original order.
    Json noMedia = Json{{"startSecond", 5}};
    provider->createMergedTranscodeForOrderedTranscodeDictionaries(
        std::vector<Json>{whole, part, noMedia, rocket}, std::string("Dailies H.264"),
        std::vector<Json>{urlValue("/out/one"), "/out/two", 7}, std::string("merged"), std::string("merge-1"));
    // Its only dictionary is unusable, yet the request is still sent, with an empty list of
    // groupings. An empty list of dictionaries, as in the call for "no dictionaries", sends
    // nothing.
    provider->createMergedTranscodeForOrderedTranscodeDictionaries(std::vector<Json>{noMedia}, std::string("Dailies H.264"),
                                                                   std::nullopt, std::nullopt, std::string("merge-2"));
    // Without a preset title there is no request at all.
    provider->createTranscodeForDictionary(whole, std::nullopt, std::nullopt, std::nullopt, std::string("no preset"));
    provider->createMergedTranscodeForOrderedTranscodeDictionaries(std::vector<Json>{}, std::string("P"), std::nullopt,
                                                                   std::nullopt, std::string("no dictionaries"));
    provider->transcodeVideoFileAtURL("/in/single.mov", std::nullopt, std::string("Editorial DNxHD"),
                                      std::vector<Json>{"/out"}, std::nullopt, std::string("single-1"));
    provider->createMergedTranscodeForOrderedVideoFileURLs({"/in/1.mov", "/in/2.mov"}, std::string("P"), std::nullopt,
                                                           std::nullopt, std::nullopt);

    auto sent = requestsNamed(recorded(*provider), comm_server_methods::kServiceProviderTask);
    // Of the six calls above, four reach the server: merge-1, merge-2, single-1 and the one
    // without an id. The order matters, since the checks below go by index.
    ASSERT_EQ(sent.size(), 4u);
    auto merged = taskOf<RCSInternalDistributedServiceProviderTranscodeTask>(sent[0]);
    ASSERT_TRUE(merged);
    EXPECT_EQ(merged->taskId(), "merge-1");
    EXPECT_EQ(merged->presetTitle(), "Dailies H.264");
    EXPECT_EQ(merged->preferredFileName(), "merged");
    // The URL value becomes a path, but the 7 is passed on as it is, whereas the analysis request
    // drops entries that are not paths.
    EXPECT_EQ(merged->outputDirectories(), (std::vector<Json>{"/out/one", "/out/two", 7}));
    EXPECT_EQ(sent[0][1].get<pid_t>(), ::getpid());
    // "whole" and "rocket" start at 0 with no duration, meaning the entire file, so their
    // groupings carry no range keys. The audio key is there even when there are no audio files,
    // and the device id is copied only where it was set.
    const std::vector<Json> expected = {
        Json{{"mediaFilePathKey", "/in/whole.mov"}, {"additionalAudioFilePathsKey", Json::array({"/in/w.wav"})}},
        Json{{"mediaFilePathKey", "/in/part.mov"},
             {"additionalAudioFilePathsKey", Json::array()},
             {"inSecondKey", 10},
             {"durationKey", kRCSNoValue}},
        Json{{"mediaFilePathKey", "/in/r.r3d"}, {"additionalAudioFilePathsKey", Json::array()}, {"redRocketDeviceId", 2}},
    };
    EXPECT_EQ(merged->mediaFileGroupings(), expected);

    auto empty = taskOf<RCSInternalDistributedServiceProviderTranscodeTask>(sent[1]);
    ASSERT_TRUE(empty);
    EXPECT_EQ(empty->taskId(), "merge-2");
    EXPECT_EQ(empty->mediaFileGroupings(), std::vector<Json>{});

    auto single = taskOf<RCSInternalDistributedServiceProviderTranscodeTask>(sent[2]);
    ASSERT_TRUE(single);
    EXPECT_EQ(single->taskId(), "single-1");
    ASSERT_TRUE(single->mediaFileGroupings());
    ASSERT_EQ(single->mediaFileGroupings()->size(), 1u);
    EXPECT_FALSE(single->mediaFileGroupings()->at(0).contains("inSecondKey"));

    auto byURLs = taskOf<RCSInternalDistributedServiceProviderTranscodeTask>(sent[3]);
    ASSERT_TRUE(byURLs);
    ASSERT_EQ(byURLs->mediaFileGroupings()->size(), 2u);
    EXPECT_EQ(byURLs->mediaFileGroupings()->at(1)["mediaFilePathKey"], "/in/2.mov");
    // No task id was passed in, so the provider made a stamped one.
    EXPECT_TRUE(isStampedName(*byURLs->taskId(), "RelaywickDistTask001-"));
}

TEST_F(ServicesProviderTest, PresetsDevicesCountsAndCancels) {
    auto server = startServer({"--devices", "3"});
    auto provider = connectedProvider();
    EXPECT_EQ(provider->sharedPresetTitles(), (std::vector<std::string>{"Dailies H.264", "Editorial DNxHD"}));

    std::vector<std::tuple<std::uint64_t, std::string, bool>> seen;
    provider->enumerateAvailableRedRocketDevices([&](std::uint64_t n, const std::string& d, bool valid, bool* stop) {
        seen.emplace_back(n, d, valid);
        // The server offers three devices. Setting the flag at the second ends the enumeration, so
        // the third is not delivered; the second is reported although it is not valid.
        if (seen.size() == 2) *stop = true;
    });
    ASSERT_EQ(seen.size(), 2u);
    EXPECT_EQ(seen[0], std::make_tuple(std::uint64_t{1}, std::string("Rocket 1"), true));
    EXPECT_EQ(seen[1], std::make_tuple(std::uint64_t{2}, std::string("Rocket 2"), false));
    // Without a callback the server is not even asked, which the count of one device request below
    // confirms.
    provider->enumerateAvailableRedRocketDevices(nullptr);

    provider->suggestMaximumNumberOfConcurrentConversions(4);
    // Cancelling without an id sends nothing, so T-9 is the only cancellation on record.
    provider->cancelTranscodeTaskWithId(std::nullopt);
    provider->cancelTranscodeTaskWithId(std::string("T-9"));
    auto records = recorded(*provider);
    EXPECT_EQ(requestsNamed(records, comm_server_methods::kRedRocketDevices).size(), 1u);
    auto counts = requestsNamed(records, comm_server_methods::kSuggestedConversions);
    ASSERT_EQ(counts.size(), 1u);
    EXPECT_EQ(counts[0][0], 4);
    auto cancels = requestsNamed(records, comm_server_methods::kCancelTask);
    ASSERT_EQ(cancels.size(), 1u);
    EXPECT_EQ(cancels[0][0], "T-9");
}

TEST_F(ServicesProviderTest, NoPresetAnswerIsAnEmptyList) {
    auto server = startServer({"--no-presets"});
    auto provider = connectedProvider();
    EXPECT_TRUE(provider->sharedPresetTitles().empty());
    // The request did reach the server, so the empty list is its answer and not the result of a
    // call that was skipped.
    EXPECT_EQ(requestsNamed(recorded(*provider), comm_server_methods::kSharedPresetTitles).size(), 1u);
}

TEST_F(ServicesProviderTest, TheReceiverAnswersNothingAPeerCouldAbuse) {
    auto server = startServer();
    auto provider = connectedProvider();
    auto receiver = Proxy::lookup(*provider->appSideCommunicationSignature());
    ASSERT_TRUE(receiver);
    EXPECT_EQ(receiver->interfaceName(), kClientReceiverInterfaceName);
    // None of these names is in the receiver's method table, so each call must come back as an
    // unknown method. The argument is the real runtime folder: if the removal were carried out,
    // the check after the loop would notice.
    for (const char* method : {"vendCommunicationServicesUsingSignature:vendError:", "uniqueOutputPathForFileAtPath:",
                               "establishServicesConnection", "removeItemAtPath:"}) {
        auto r = receiver->call(method, Json::array({runtimeFolder().string()}));
        ASSERT_FALSE(r.ok()) << method;
        EXPECT_EQ(r.error().code, kConnectionUnknownMethodError);
    }
    EXPECT_TRUE(std::filesystem::exists(runtimeFolder()));
}
