// The client against a real gRPC server in this process: method paths, both call styles,
// the streams, prepared calls, cancellation, deadlines, errors and which channels it makes.

#include <algorithm>
#include <atomic>
#include <future>
#include <mutex>

#include <gtest/gtest.h>

#include "TestServer.hpp"
#include "jobwire/RealtimeService.hpp"

namespace jobwire_tests {
namespace {

using jobwire::CallOptions;
using jobwire::ChannelSecurity;
using jobwire::Error;
using jobwire::RealtimeService;
using jobwire::Result;

// Settings for the in-process server. The factory accepts them only with a literal loopback
// address and a port, so the test server's address must have that form.
ChannelSecurity plaintext() {
    ChannelSecurity security;
    security.plaintextLoopback = true;
    return security;
}

// Returns null after recording a failure. ASSERT macros return without a value and so cannot be
// used in a function that returns one; a test may assert the pointer itself, as the first one
// does.
std::shared_ptr<RealtimeService> clientFor(const TestServer& server) {
    auto service = RealtimeService::serviceWithHost(server.address(), plaintext());
    // The error is read only on failure, as a successful Result holds none.
    EXPECT_TRUE(service.ok()) << (service.ok() ? "" : service.error().message());
    return service.ok() ? *service : nullptr;
}

// Collects the events of a stream in the callback style.
template <class Response>
struct StreamLog {
    // Guards messages, error and doneCount: the callback may run on a gRPC thread while the test
    // thread reads them.
    std::mutex mutex;
    std::vector<Response> messages;
    std::optional<Error> error;
    // Can be fulfilled once; a second set_value would throw inside the callback.
    std::promise<void> done;
    // Counts the final events, so that a test can show the stream finished exactly once.
    int doneCount = 0;

    // The returned function captures this, so the log must outlive the call. Tests wait for the
    // final event before the log leaves scope.
    jobwire::EventHandler<Response> handler() {
        return [this](bool finished, std::optional<Response> response, std::optional<Error> failure) {
            std::lock_guard lock(mutex);
            if (!finished) {
                if (response) messages.push_back(*response);
                return;
            }
            // Stored before the promise is fulfilled, so a test that has waited sees the final
            // error, or none after a clean end.
            error = failure;
            if (++doneCount == 1) done.set_value();
        };
    }
    // Usable once per log, because a promise hands out its future a single time.
    void wait() {
        auto future = done.get_future();
        arrives(future);
    }
};

// Records the events of a call in the response-handler style.
template <class Response>
class RecordingHandler final : public jobwire::ResponseHandler<Response> {
public:
    void didReceiveInitialMetadata(const jobwire::Metadata&) override { initialMetadata = true; }
    void didReceiveProtoMessage(const Response& message) override {
        std::lock_guard lock(mutex);
        messages.push_back(message);
    }
    void didWriteMessage() override { ++writes; }
    void didCloseWithTrailingMetadata(const jobwire::Metadata& trailers, const std::optional<Error>& failure) override {
        {
            // The inner scope releases the mutex before the promise is fulfilled, so a woken test
            // can take the lock at once. The trailers and the error are in place by then.
            std::lock_guard lock(mutex);
            trailing = trailers;
            error = failure;
        }
        // A repeated close raises the count, which tests compare with 1, but does not touch the
        // promise again.
        if (++closes == 1) closed.set_value();
    }
    void wait() {
        auto future = closed.get_future();
        arrives(future);
    }

    // Guards messages, trailing and error. The atomics beside them can be read without it.
    std::mutex mutex;
    std::vector<Response> messages;
    std::atomic<bool> initialMetadata{false};
    // Raised by didWriteMessage, which reports messages sent, and therefore independent of how
    // many responses come back.
    std::atomic<int> writes{0};
    std::atomic<int> closes{0};
    jobwire::Metadata trailing;
    std::optional<Error> error;
    std::promise<void> closed;
};

// Turns a callback-style call into a blocking one: call receives the handler to pass on, and its
// answer travels through a promise to this thread.
template <class Response>
Result<Response> callAndWait(const std::function<void(jobwire::Handler<Response>)>& call) {
    std::promise<Result<Response>> answer;
    auto future = answer.get_future();
    call([&answer](Result<Response> result) { answer.set_value(std::move(result)); });
    // The time limit turns a lost answer into an ordinary error instead of a hanging test run.
    if (future.wait_for(std::chrono::seconds(20)) != std::future_status::ready)
        return Error::make("test", 0, "no answer from the call");
    return future.get();
}

// Makes one call per method and then compares the paths the server recorded, which catches a
// binding function wired to the wrong stub method.
TEST(RealtimeService, EveryMethodReachesItsPathAndAnswers) {
    TestServer server;
    auto client = clientFor(server);
    ASSERT_TRUE(client);

    protobuf::CopyJobInitializeRequest init;
    init.set_machineidentifier("m7");
    auto started = callAndWait<protobuf::CopyJobInitializeResponse>(
        [&](auto handler) { client->copyJobInitWithRequest(init, std::move(handler)); });
    ASSERT_TRUE(started.ok()) << started.error().message();
    EXPECT_EQ(started->jobidentifier(), "job-m7");
    // 1.5 has an exact binary form, so comparing doubles for equality is sound here.
    EXPECT_EQ(started->throttletimeinseconds(), 1.5);

    protobuf::DeviceRegistrationRequest registration;
    registration.set_requesttype(protobuf::DeviceRegistrationRequest::Add);
    registration.set_registrationtoken("token");
    auto registered = callAndWait<protobuf::DeviceRegistrationResponse>(
        [&](auto handler) { client->registerFCMDeviceWithRequest(registration, std::move(handler)); });
    ASSERT_TRUE(registered.ok());
    EXPECT_TRUE(registered->success());

    protobuf::CopyJobCommand command;
    command.set_jobid("J1");
    command.set_command(protobuf::CopyJobCommand::Retry);
    auto sent = callAndWait<protobuf::Empty>(
        [&](auto handler) { client->sendCommandWithRequest(command, std::move(handler)); });
    ASSERT_TRUE(sent.ok());

    StreamLog<protobuf::CopyJobCommand> commands;
    protobuf::AwaitCommandRequest await;
    await.set_jobid("J1");
    client->awaitCommandWithRequest(await, commands.handler());
    // Waits for the stream to end, so its path is recorded before the list is compared.
    commands.wait();

    StreamLog<protobuf::CopyJobStateResponse> states;
    // This writer has nothing to send and returns nullopt at once. The stream still opens and
    // closes, which is enough for the path to be recorded.
    client->copyJobStateStreamWithRequestsWriter([]() -> std::optional<protobuf::CopyJobState> { return std::nullopt; },
                                                 states.handler());
    states.wait();

    auto methods = server.methods();
    // Sorting frees the comparison from arrival order. The whole list is compared, so a missing,
    // extra or repeated call fails.
    std::sort(methods.begin(), methods.end());
    EXPECT_EQ(methods, (std::vector<std::string>{
                           "/protobuf.RealtimeService/AwaitCommand",
                           "/protobuf.RealtimeService/CopyJobInit",
                           "/protobuf.RealtimeService/CopyJobStateStream",
                           "/protobuf.RealtimeService/RegisterFCMDevice",
                           "/protobuf.RealtimeService/SendCommand",
                       }));
}

// Uses the overload with package and service names and shows that neither reaches the path.
TEST(RealtimeService, OtherPackageAndServiceNamesStillCallTheRealtimeService) {
    TestServer server;
    auto client = RealtimeService::serviceWithHost(server.address(), "elsewhere", "OtherService", plaintext());
    ASSERT_TRUE(client.ok());
    auto answer = callAndWait<protobuf::CopyJobInitializeResponse>(
        [&](auto handler) { (*client)->copyJobInitWithRequest({}, std::move(handler)); });
    ASSERT_TRUE(answer.ok());
    EXPECT_EQ(server.methods(), std::vector<std::string>{"/protobuf.RealtimeService/CopyJobInit"});
}

TEST(RealtimeService, CommandStreamDeliversEveryCommandThenDone) {
    TestServer server;
    auto client = clientFor(server);
    StreamLog<protobuf::CopyJobCommand> log;
    protobuf::AwaitCommandRequest request;
    request.set_jobid("J9");
    client->awaitCommandWithRequest(request, log.handler());
    log.wait();
    std::lock_guard lock(log.mutex);
    EXPECT_FALSE(log.error.has_value());
    EXPECT_EQ(log.doneCount, 1);
    // Stops here on a wrong count, so the indexing below stays in range.
    ASSERT_EQ(log.messages.size(), 3u);
    const protobuf::CopyJobCommand::CommandType kinds[] = {protobuf::CopyJobCommand::Pause,
                                                           protobuf::CopyJobCommand::Resume,
                                                           protobuf::CopyJobCommand::Cancel};
    // The order matters as well as the content: index 0 must be Pause with id "c1", index 2 Cancel
    // with id "c3".
    for (std::size_t i = 0; i < 3; ++i) {
        EXPECT_EQ(log.messages[i].command(), kinds[i]);
        EXPECT_EQ(log.messages[i].jobid(), "J9");
        EXPECT_EQ(log.messages[i].commandid(), "c" + std::to_string(i + 1));
    }
}

// The writer numbers its states from 1 to 5, and the answers must carry the same numbers in the
// same order.
TEST(RealtimeService, StateStreamFromAWriterIsEchoedWithIncreasingNumbers) {
    TestServer server;
    auto client = clientFor(server);
    StreamLog<protobuf::CopyJobStateResponse> log;
    // Atomic because the writer may run on a different thread from the test. It is captured by
    // reference, so the test has to wait for the end of the stream before returning.
    std::atomic<int> produced{0};
    client->copyJobStateStreamWithRequestsWriter(
        [&produced]() -> std::optional<protobuf::CopyJobState> {
            // After five states the nullopt closes the sending side, which lets the server finish
            // the stream.
            if (produced == 5) return std::nullopt;
            protobuf::CopyJobState state;
            state.set_jobidentifier("JS");
            // Incremented before use, so the first state carries 1 and the answer at index i must
            // carry i + 1.
            state.set_messageorder(++produced);
            return state;
        },
        log.handler());
    log.wait();
    std::lock_guard lock(log.mutex);
    EXPECT_FALSE(log.error.has_value());
    ASSERT_EQ(log.messages.size(), 5u);
    for (std::size_t i = 0; i < log.messages.size(); ++i) {
        EXPECT_EQ(log.messages[i].jobidentifier(), "JS");
        EXPECT_EQ(log.messages[i].msgnumber(), static_cast<std::int64_t>(i + 1));
    }
}

// Covers the three phases of a streaming call: writes before the start, writes while it runs and a
// write after finish.
TEST(RealtimeService, StreamingCallObjectSendsQueuedAndLaterMessagesInOrder) {
    TestServer server;
    auto client = clientFor(server);
    auto handler = std::make_shared<RecordingHandler<protobuf::CopyJobStateResponse>>();
    auto call = client->copyJobStateStreamWithResponseHandler(handler);
    protobuf::CopyJobState state;
    for (const char* job : {"a", "b"}) {  // written before the start: they wait
        state.set_jobidentifier(job);
        // The same state object is changed and written again, so receiving both "a" and "b" also
        // shows that each write keeps its own copy.
        call->writeMessage(state);
    }
    EXPECT_TRUE(server.methods().empty());
    call->start();
    state.set_jobidentifier("c");
    call->writeMessage(state);
    // Ends the sending side. Without it the server would go on waiting for messages and the close
    // awaited below would not come.
    call->finish();
    call->writeMessage(state);  // after finish: dropped
    handler->wait();

    std::lock_guard lock(handler->mutex);
    EXPECT_FALSE(handler->error.has_value());
    EXPECT_TRUE(handler->initialMetadata);
    // Two queued writes and one after the start; the write after finish is not counted.
    EXPECT_EQ(handler->writes, 3);
    EXPECT_EQ(handler->closes, 1);
    ASSERT_EQ(handler->messages.size(), 3u);
    const char* jobs[] = {"a", "b", "c"};
    for (std::size_t i = 0; i < 3; ++i) {
        EXPECT_EQ(handler->messages[i].jobidentifier(), jobs[i]);
        EXPECT_EQ(handler->messages[i].msgnumber(), static_cast<std::int64_t>(i + 1));
    }
}

// Follows per-call options to the server and back: the server returns the value of "x-client" in
// the trailer "x-echo".
TEST(RealtimeService, ResponseHandlerCallCarriesItsOptionsAndTrailers) {
    TestServer server;
    auto client = clientFor(server);
    auto handler = std::make_shared<RecordingHandler<protobuf::CopyJobInitializeResponse>>();
    CallOptions options;
    // Far longer than the call needs, so it exercises setting a deadline without letting it
    // expire.
    options.timeout = std::chrono::seconds(30);
    options.metadata = {{"x-client", "jobwire-test"}};
    protobuf::CopyJobInitializeRequest request;
    request.set_machineidentifier("m2");
    auto call = client->copyJobInitWithMessage(request, handler, options);
    call->start();
    call->start();  // a second start sends nothing more
    handler->wait();
    std::lock_guard lock(handler->mutex);
    EXPECT_FALSE(handler->error.has_value());
    ASSERT_EQ(handler->messages.size(), 1u);
    EXPECT_EQ(handler->messages[0].jobidentifier(), "job-m2");
    // Checked before find, whose result is dereferenced on the next line.
    ASSERT_EQ(handler->trailing.count("x-echo"), 1u);
    EXPECT_EQ(handler->trailing.find("x-echo")->second, "jobwire-test");
    // Shows that the repeated start did not open a second call.
    EXPECT_EQ(server.methods().size(), 1u);
}

// Creating a call must have no effect on the server. The test keeps one prepared call, drops
// another and starts the kept one at the end.
TEST(RealtimeService, PreparedCallReachesTheServerOnlyWhenStarted) {
    TestServer server;
    auto client = clientFor(server);
    protobuf::CopyJobCommand command;
    command.set_jobid("J2");
    std::promise<Result<protobuf::Empty>> answer;
    auto future = answer.get_future();
    auto prepared = client->RPCToSendCommandWithRequest(
        command, [&answer](Result<protobuf::Empty> r) { answer.set_value(std::move(r)); });
    {
        // A prepared call that is dropped sends nothing either.
        auto dropped = client->RPCToSendCommandWithRequest(command, nullptr);
    }

    // Another call completes over the same channel in the meantime.
    auto other = callAndWait<protobuf::CopyJobInitializeResponse>(
        [&](auto handler) { client->copyJobInitWithRequest({}, std::move(handler)); });
    // A finished call proves that the channel was connected, so the empty command list below is
    // not merely due to a missing connection.
    ASSERT_TRUE(other.ok());
    EXPECT_TRUE(server.service().commands().empty());
    EXPECT_EQ(server.methods(), std::vector<std::string>{"/protobuf.RealtimeService/CopyJobInit"});

    prepared->start();
    // Asserted before get(), which would otherwise block without limit if no answer came.
    ASSERT_TRUE(arrives(future));
    ASSERT_TRUE(future.get().ok());
    ASSERT_EQ(server.service().commands().size(), 1u);
    EXPECT_EQ(server.service().commands()[0].jobid(), "J2");
}

// Goes through the ways a call can fail: the server's status, a cancel, a deadline, a cancel
// before the start and refused metadata. Each must end the call with a matching domain or code.
TEST(RealtimeService, FailuresEndTheCallWithTheirStatus) {
    TestServer server;
    auto client = clientFor(server);

    // The server's own status.
    protobuf::CopyJobCommand missing;
    missing.set_jobid("missing");
    auto refused = callAndWait<protobuf::Empty>(
        [&](auto handler) { client->sendCommandWithRequest(missing, std::move(handler)); });
    ASSERT_FALSE(refused.ok());
    // Tells a status from gRPC apart from an error this library raises itself, whose codes are
    // numbered separately.
    EXPECT_EQ(refused.error().domain, jobwire::kGrpcErrorDomain);
    EXPECT_EQ(refused.error().code, static_cast<std::int64_t>(grpc::StatusCode::NOT_FOUND));
    EXPECT_EQ(refused.error().description, "no such job");

    // Shared by the cancel and the deadline case, since the server leaves the stream for this job
    // open and the client has to end it.
    protobuf::AwaitCommandRequest hold;
    hold.set_jobid("hold");

    // Cancelled while the server keeps the stream open.
    StreamLog<protobuf::CopyJobCommand> cancelled;
    auto call = client->awaitCommandWithRequest(hold, cancelled.handler());
    // Sent right after the start, so it may overtake the request on its way. The outcome is
    // CANCELLED in either case.
    call->cancel();
    cancelled.wait();
    ASSERT_TRUE(cancelled.error.has_value());
    EXPECT_EQ(cancelled.error->code, static_cast<std::int64_t>(grpc::StatusCode::CANCELLED));

    // A deadline ends a stream the server never finishes.
    CallOptions shortWait;
    // Passed to the factory as the service's default, because the callback style has no parameter
    // for options.
    shortWait.timeout = std::chrono::milliseconds(200);
    auto timed = RealtimeService::serviceWithHost(server.address(), plaintext(), shortWait);
    ASSERT_TRUE(timed.ok());
    StreamLog<protobuf::CopyJobCommand> late;
    (*timed)->awaitCommandWithRequest(hold, late.handler());
    late.wait();
    ASSERT_TRUE(late.error.has_value());
    EXPECT_EQ(late.error->code, static_cast<std::int64_t>(grpc::StatusCode::DEADLINE_EXCEEDED));

    // Cancelled before the start: closed at once, and nothing is ever sent.
    auto handler = std::make_shared<RecordingHandler<protobuf::CopyJobInitializeResponse>>();
    auto never = client->copyJobInitWithMessage({}, handler);
    // No connection is involved, so the handler is closed during these calls. That is why closes
    // is read next without a wait.
    never->cancel();
    never->start();
    ASSERT_EQ(handler->closes, 1);
    ASSERT_TRUE(handler->error.has_value());
    EXPECT_EQ(handler->error->code, static_cast<std::int64_t>(grpc::StatusCode::CANCELLED));

    // Metadata gRPC would refuse closes the call before anything is sent.
    CallOptions badMetadata;
    badMetadata.metadata = {{"Not A Key", "v"}};
    auto badHandler = std::make_shared<RecordingHandler<protobuf::CopyJobInitializeResponse>>();
    // The key has capitals and spaces, so applyCallOptions refuses it. The close happens inside
    // start(), again without waiting.
    client->copyJobInitWithMessage({}, badHandler, badMetadata)->start();
    ASSERT_EQ(badHandler->closes, 1);
    ASSERT_TRUE(badHandler->error.has_value());
    EXPECT_EQ(badHandler->error->domain, jobwire::kErrorDomain);
    EXPECT_EQ(badHandler->error->code, static_cast<std::int64_t>(jobwire::ErrorCode::InvalidMetadata));
    // One copy is taken so that begin and end below belong to the same list. A count of zero
    // covers both the cancelled and the refused call, as this test makes no other CopyJobInit
    // call.
    const auto methods = server.methods();
    EXPECT_EQ(std::count(methods.begin(), methods.end(), "/protobuf.RealtimeService/CopyJobInit"), 0);
}

// A table of hosts with and without plaintext, each paired with the expected error code or with
// success.
TEST(RealtimeService, ChannelsNeedAHostAndPlaintextOnlyReachesLoopback) {
    const struct {
        const char* host;
        bool plaintext;
        // Empty means that the service must be created. No call is made, so none of these hosts is
        // contacted.
        std::optional<jobwire::ErrorCode> refused;
    } cases[] = {
        {"", false, jobwire::ErrorCode::NoHost},
        {"", true, jobwire::ErrorCode::NoHost},
        {"jobs.example.com:443", false, std::nullopt},  // TLS to any host: made, connects lazily
        {"jobs.example.com:443", true, jobwire::ErrorCode::PlaintextNotLoopback},
        {"10.0.0.1:80", true, jobwire::ErrorCode::PlaintextNotLoopback},
        {"localhost:80", true, jobwire::ErrorCode::PlaintextNotLoopback},  // a name may resolve elsewhere
        {"127.0.0.1", true, jobwire::ErrorCode::PlaintextNotLoopback},     // no port
        {"127.0.0.1:99999", true, jobwire::ErrorCode::PlaintextNotLoopback},
        {"[::1]", true, jobwire::ErrorCode::PlaintextNotLoopback},
        {"[::ffff:127.0.0.1]:80", true, jobwire::ErrorCode::PlaintextNotLoopback},
        {"128.0.0.1:80", true, jobwire::ErrorCode::PlaintextNotLoopback},
        {"127.0.0.1:50051", true, std::nullopt},
        {"127.200.3.4:1", true, std::nullopt},
        {"[::1]:443", true, std::nullopt},
    };
    for (const auto& c : cases) {
        // Names host and mode in a failure, since several hosts appear under both or differ by a
        // few characters.
        SCOPED_TRACE(std::string(c.host) + (c.plaintext ? " plaintext" : " tls"));
        ChannelSecurity security;
        security.plaintextLoopback = c.plaintext;
        auto service = RealtimeService::serviceWithHost(c.host, security);
        if (c.refused) {
            ASSERT_FALSE(service.ok());
            EXPECT_EQ(service.error().domain, jobwire::kErrorDomain);
            EXPECT_EQ(service.error().code, static_cast<std::int64_t>(*c.refused));
        } else {
            ASSERT_TRUE(service.ok()) << service.error().message();
            // The host is handed back exactly as given, with port and brackets.
            EXPECT_EQ((*service)->host(), c.host);
        }
    }
    // A chain without its key. The text is not a usable certificate, which does not matter: the
    // check compares only which fields are empty and fails before TLS credentials are built.
    ChannelSecurity halfCertificate;
    halfCertificate.clientCertificateChainPem = "-----BEGIN CERTIFICATE-----";
    auto half = RealtimeService::serviceWithHost("jobs.example.com:443", halfCertificate);
    ASSERT_FALSE(half.ok());
    EXPECT_EQ(half.error().code, static_cast<std::int64_t>(jobwire::ErrorCode::IncompleteClientCertificate));
}

}  // namespace
}  // namespace jobwire_tests
