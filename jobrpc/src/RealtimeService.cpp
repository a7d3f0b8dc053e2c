/*
 * Builds a gRPC client for one service on a single channel and offers its five remote methods in
 * several calling styles. The factory checks the host and the security settings, picks credentials
 * and stores the stub with default call options in Impl, which the methods then read. A call pairs
 * a binding function, which invokes the generated stub, with a call object made by
 * detail::makeCall. Callback forms wrap the caller's function in an adapter first, and the forms
 * that start at once are the unstarted ones plus start(). The helpers in detail translate
 * statuses, metadata and options between gRPC's types and this library's.
 */
#include "jobwire/RealtimeService.hpp"

#include <arpa/inet.h>
#include <netinet/in.h>

#include <algorithm>
#include <cctype>
#include <cstdlib>
#include <cstring>

#include <outside/foundation/SerialQueue.hpp>

#include "Calls.hpp"

namespace jobwire {
namespace detail {

// The numeric status code is kept unchanged, so NOT_FOUND arrives as code 5 with the server's text
// as description. Codes overlap between domains, so compare the domain before the code. An OK
// status is converted like any other, so test the status before calling this.
Error grpcError(const grpc::Status& status) {
    return Error::make(kGrpcErrorDomain, static_cast<std::int64_t>(status.error_code()), status.error_message());
}

// Copies keys and values into owned strings, because a string_ref merely points into memory that
// belongs to the call's context.
Metadata toMetadata(const std::multimap<grpc::string_ref, grpc::string_ref>& metadata) {
    Metadata out;
    // The sizes are passed explicitly: a string_ref need not end in a zero byte, and binary values
    // may contain zeros.
    for (const auto& [key, value] : metadata)
        out.emplace(std::string(key.data(), key.size()), std::string(value.data(), value.size()));
    return out;
}

namespace {

// Accepts lowercase letters, digits, '_', '.' and '-'. "x-client" passes, while "Not A Key" fails
// at its first letter.
bool validMetadataKey(const std::string& key) {
    // rfind from position 0 can match only at the start: "grpc-timeout" is refused because gRPC
    // reserves that prefix, but "my-grpc-x" passes.
    if (key.empty() || key.rfind("grpc-", 0) == 0) return false;
    return std::all_of(key.begin(), key.end(), [](unsigned char c) {
        return (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == '_' || c == '.' || c == '-';
    });
}

// An ordinary value must be printable ASCII, so a newline, a tab or a UTF-8 letter is refused. An
// empty value passes, since all_of holds for an empty range.
bool validMetadataValue(const std::string& key, const std::string& value) {
    // Keys ending in "-bin" carry arbitrary bytes, which gRPC encodes itself. The size test means
    // "-bin" alone does not count as such a key.
    if (key.size() > 4 && key.compare(key.size() - 4, 4, "-bin") == 0) return true;
    return std::all_of(value.begin(), value.end(), [](unsigned char c) { return c >= 0x20 && c <= 0x7e; });
}

}  // namespace

// With a function, queues it on the one release queue shared by the process. With an empty
// function, waits until the work queued earlier has run.
void runOnReleaseThread(std::function<void()> work) {
    // Never destroyed, and drained at exit before gRPC's own teardown, so no release runs
    // while the library goes away.
    static auto* releaser = [] {
        auto* queue = new outside::foundation::SerialQueue("jobwire release");
        // Calls back into this function with no work, which takes the draining branch. atexit runs
        // handlers in reverse order of registration, so registering on first use puts this one
        // ahead of handlers registered earlier.
        std::atexit([] { runOnReleaseThread(nullptr); });
        return queue;
    }();
    // On a serial queue an empty sync block returns after the work ahead of it. It is skipped on
    // the queue's own thread, which would otherwise wait for itself.
    if (work) releaser->async(std::move(work));
    else if (!releaser->isCurrent()) releaser->sync([] {});
}

// Returns nullopt on success. On refusal it returns an error whose reason is the offending key;
// the value is left out.
std::optional<Error> applyCallOptions(const CallOptions& options, grpc::ClientContext& context) {
    // The whole map is checked before the first entry is added, so a refused call leaves the
    // context untouched.
    for (const auto& [key, value] : options.metadata) {
        if (!validMetadataKey(key) || !validMetadataValue(key, value))
            return Error::make(kErrorDomain, static_cast<std::int64_t>(ErrorCode::InvalidMetadata),
                               "Call metadata gRPC would refuse", key);
    }
    for (const auto& [key, value] : options.metadata) context.AddMetadata(key, value);
    // A zero or negative timeout sets no deadline, so the call may stay open indefinitely. The
    // deadline is a fixed point in time, counted from this line and not from the first byte sent.
    if (options.timeout.count() > 0) context.set_deadline(std::chrono::system_clock::now() + options.timeout);
    return std::nullopt;
}

}  // namespace detail

namespace {

using detail::BidiStreamCall;
using detail::ServerStreamCall;
using detail::SingleAnswer;
using detail::StreamEvents;
using detail::Stub;
using detail::UnaryCall;

Error jobwireError(ErrorCode code, std::string description, std::string reason = {}) {
    return Error::make(kErrorDomain, static_cast<std::int64_t>(code), std::move(description), std::move(reason));
}

// Chooses between plaintext and TLS. The plaintext branch returns first, so certificate fields are
// not looked at when plaintextLoopback is set.
Result<std::shared_ptr<grpc::ChannelCredentials>> credentialsFor(const std::string& host, const ChannelSecurity& security) {
    if (security.plaintextLoopback) {
        // Checking here ties the insecure credentials to the address: they are not created for a
        // host that fails the loopback test.
        if (!isLoopbackHost(host))
            return jobwireError(ErrorCode::PlaintextNotLoopback, "Plaintext channels are only for loopback addresses",
                                host);
        return grpc::InsecureChannelCredentials();
    }
    // Differing emptiness means exactly one half was given. Both empty gives TLS without a client
    // certificate, both filled gives mutual TLS.
    if (security.clientCertificateChainPem.empty() != security.clientPrivateKeyPem.empty())
        return jobwireError(ErrorCode::IncompleteClientCertificate,
                            "A client certificate needs both its chain and its private key");
    grpc::SslCredentialsOptions ssl;
    // When this is empty, gRPC falls back to its default root certificates.
    ssl.pem_root_certs = security.rootCertificatesPem;
    ssl.pem_cert_chain = security.clientCertificateChainPem;
    ssl.pem_private_key = security.clientPrivateKeyPem;
    return grpc::SslCredentials(ssl);
}

// The bindings of each method to the generated callback interface.
void bindCopyJobInit(Stub& s, grpc::ClientContext* c, const protobuf::CopyJobInitializeRequest* q,
                     protobuf::CopyJobInitializeResponse* r, grpc::ClientUnaryReactor* reactor) {
    // This attaches the reactor, but nothing is sent until StartCall on the reactor. The context
    // and the response are passed as raw pointers and must stay alive until its OnDone.
    s.async()->CopyJobInit(c, q, r, reactor);
}
void bindRegisterFCMDevice(Stub& s, grpc::ClientContext* c, const protobuf::DeviceRegistrationRequest* q,
                           protobuf::DeviceRegistrationResponse* r, grpc::ClientUnaryReactor* reactor) {
    s.async()->RegisterFCMDevice(c, q, r, reactor);
}
void bindSendCommand(Stub& s, grpc::ClientContext* c, const protobuf::CopyJobCommand* q, protobuf::Empty* r,
                     grpc::ClientUnaryReactor* reactor) {
    s.async()->SendCommand(c, q, r, reactor);
}
void bindAwaitCommand(Stub& s, grpc::ClientContext* c, const protobuf::AwaitCommandRequest* q,
                      grpc::ClientReadReactor<protobuf::CopyJobCommand>* reactor) {
    // There is no response argument: each message is read through the reactor into an object named
    // at StartRead.
    s.async()->AwaitCommand(c, q, reactor);
}
void bindCopyJobStateStream(Stub& s, grpc::ClientContext* c,
                            grpc::ClientBidiReactor<protobuf::CopyJobState, protobuf::CopyJobStateResponse>* reactor) {
    // Neither request nor response is passed, as both directions run through the reactor. This is
    // why makeCall is given a null or a requests writer where the other methods give a message.
    s.async()->CopyJobStateStream(c, reactor);
}

// Starts the call through its own type and returns it. Events can reach the handler before the
// caller has the returned pointer, so handlers must not rely on having it.
template <class Call>
std::shared_ptr<ProtoCall> started(std::shared_ptr<Call> call) {
    call->start();
    return call;
}

}  // namespace

struct RealtimeService::Impl {
    std::string host;
    std::shared_ptr<Stub> stub;
    CallOptions callOptions;

    // Given options replace the defaults as a whole and are not merged: passing just a timeout
    // drops the default metadata. The result refers to the argument or to the member, so it must
    // not outlive either.
    const CallOptions& options(const std::optional<CallOptions>& given) const {
        return given ? *given : callOptions;
    }
};

// Accepts literal addresses with a port and resolves no names, since what a name points to can
// change. Whatever does not parse yields false.
bool isLoopbackHost(const std::string& host) {
    std::string address;
    std::string port;
    // For "[::1]:443" the bracket closes at index 4, so the address is the three characters from
    // index 1, "::1", and the port starts at index 6.
    if (!host.empty() && host.front() == '[') {
        const auto close = host.find(']');
        // A closing bracket must be followed by a colon, so "[::1]" without a port is refused. The
        // size test comes before host[close + 1] is read.
        if (close == std::string::npos || close + 1 >= host.size() || host[close + 1] != ':') return false;
        address = host.substr(1, close - 1);
        port = host.substr(close + 2);
    } else {
        const auto colon = host.rfind(':');
        if (colon == std::string::npos) return false;
        address = host.substr(0, colon);
        port = host.substr(colon + 1);
    }
    // Length and digits are tested before stoi, so it sees at most 99999 and cannot throw. "99999"
    // passes both tests and then fails the upper bound of 65535.
    if (port.empty() || port.size() > 5 ||
        !std::all_of(port.begin(), port.end(), [](unsigned char c) { return std::isdigit(c) != 0; }) ||
        std::stoi(port) > 65535)
        return false;
    in_addr v4{};
    if (::inet_pton(AF_INET, address.c_str(), &v4) == 1) return (ntohl(v4.s_addr) >> 24) == 127;
    in6_addr v6{};
    if (::inet_pton(AF_INET6, address.c_str(), &v6) == 1) return std::memcmp(&v6, &in6addr_loopback, sizeof v6) == 0;
    return false;
}

// Reports failures through the Result. Success does not mean the server is reachable, because a
// gRPC channel connects lazily.
Result<std::shared_ptr<RealtimeService>> RealtimeService::serviceWithHost(const std::string& host,
                                                                          const ChannelSecurity& security,
                                                                          const CallOptions& callOptions) {
    try {
        // Tested before the credentials, or an empty host with plaintext set would be reported as
        // PlaintextNotLoopback.
        if (host.empty()) return jobwireError(ErrorCode::NoHost, "No host given for the realtime service");
        auto credentials = credentialsFor(host, security);
        if (!credentials) return credentials.error();
        auto channel = grpc::CreateChannel(host, *credentials);
        if (!channel) return jobwireError(ErrorCode::ChannelFailed, "gRPC made no channel", host);
        auto impl = std::make_unique<Impl>();
        impl->host = host;
        // Ownership leaves the unique_ptr here and passes to the helper's result. The stub holds
        // its own reference to the channel, so the local one may go.
        impl->stub = detail::releasedOnOurThread(protobuf::RealtimeService::NewStub(channel).release());
        impl->callOptions = callOptions;
        return std::shared_ptr<RealtimeService>(new RealtimeService(std::move(impl)));
    } catch (const std::exception& e) {
        return jobwireError(ErrorCode::ChannelFailed, "Could not make the realtime service client", e.what());
    }
}

// The package and service names are ignored: the generated stub fixes the method paths, so calls
// still go to protobuf.RealtimeService.
Result<std::shared_ptr<RealtimeService>> RealtimeService::serviceWithHost(const std::string& host,
                                                                          const std::string& /*packageName*/,
                                                                          const std::string& /*serviceName*/,
                                                                          const ChannelSecurity& security,
                                                                          const CallOptions& callOptions) {
    return serviceWithHost(host, security, callOptions);
}

RealtimeService::RealtimeService(std::unique_ptr<Impl> impl) : impl_(std::move(impl)) {}
// Defaulted here because unique_ptr needs the complete Impl in order to delete it.
RealtimeService::~RealtimeService() = default;

const std::string& RealtimeService::host() const { return impl_->host; }

// ---- response-handler style: the call objects every other form is made from ---------------

std::shared_ptr<ProtoCall> RealtimeService::copyJobInitWithMessage(
    const protobuf::CopyJobInitializeRequest& message,
    std::shared_ptr<ResponseHandler<protobuf::CopyJobInitializeResponse>> responseHandler,
    const std::optional<CallOptions>& callOptions) {
    // The call comes back unstarted, and the caller must call start(). The message types named
    // here must match those in the binding function's signature.
    return detail::makeCall<UnaryCall<protobuf::CopyJobInitializeRequest, protobuf::CopyJobInitializeResponse>>(
        impl_->stub, bindCopyJobInit, message, std::move(responseHandler), impl_->options(callOptions));
}

std::shared_ptr<ProtoCall> RealtimeService::registerFCMDeviceWithMessage(
    const protobuf::DeviceRegistrationRequest& message,
    std::shared_ptr<ResponseHandler<protobuf::DeviceRegistrationResponse>> responseHandler,
    const std::optional<CallOptions>& callOptions) {
    return detail::makeCall<UnaryCall<protobuf::DeviceRegistrationRequest, protobuf::DeviceRegistrationResponse>>(
        impl_->stub, bindRegisterFCMDevice, message, std::move(responseHandler), impl_->options(callOptions));
}

std::shared_ptr<ProtoCall> RealtimeService::sendCommandWithMessage(
    const protobuf::CopyJobCommand& message, std::shared_ptr<ResponseHandler<protobuf::Empty>> responseHandler,
    const std::optional<CallOptions>& callOptions) {
    return detail::makeCall<UnaryCall<protobuf::CopyJobCommand, protobuf::Empty>>(
        impl_->stub, bindSendCommand, message, std::move(responseHandler), impl_->options(callOptions));
}

std::shared_ptr<ProtoCall> RealtimeService::awaitCommandWithMessage(
    const protobuf::AwaitCommandRequest& message,
    std::shared_ptr<ResponseHandler<protobuf::CopyJobCommand>> responseHandler,
    const std::optional<CallOptions>& callOptions) {
    return detail::makeCall<ServerStreamCall<protobuf::AwaitCommandRequest, protobuf::CopyJobCommand>>(
        impl_->stub, bindAwaitCommand, message, std::move(responseHandler), impl_->options(callOptions));
}

std::shared_ptr<StreamingProtoCall<protobuf::CopyJobState>> RealtimeService::copyJobStateStreamWithResponseHandler(
    std::shared_ptr<ResponseHandler<protobuf::CopyJobStateResponse>> responseHandler,
    const std::optional<CallOptions>& callOptions) {
    // The null takes the place of a requests writer: the caller supplies messages through
    // writeMessage on the returned object and ends them with finish.
    return detail::makeCall<BidiStreamCall<protobuf::CopyJobState, protobuf::CopyJobStateResponse>>(
        impl_->stub, bindCopyJobStateStream, nullptr, std::move(responseHandler), impl_->options(callOptions));
}

// ---- callback style, unstarted ---------------------------------------------------------------

std::shared_ptr<ProtoCall> RealtimeService::RPCToCopyJobInitWithRequest(
    const protobuf::CopyJobInitializeRequest& request, Handler<protobuf::CopyJobInitializeResponse> handler) {
    return copyJobInitWithMessage(
        request, std::make_shared<SingleAnswer<protobuf::CopyJobInitializeResponse>>(std::move(handler)));
}

std::shared_ptr<ProtoCall> RealtimeService::RPCToRegisterFCMDeviceWithRequest(
    const protobuf::DeviceRegistrationRequest& request, Handler<protobuf::DeviceRegistrationResponse> handler) {
    return registerFCMDeviceWithMessage(
        request, std::make_shared<SingleAnswer<protobuf::DeviceRegistrationResponse>>(std::move(handler)));
}

std::shared_ptr<ProtoCall> RealtimeService::RPCToSendCommandWithRequest(const protobuf::CopyJobCommand& request,
                                                                        Handler<protobuf::Empty> handler) {
    return sendCommandWithMessage(request, std::make_shared<SingleAnswer<protobuf::Empty>>(std::move(handler)));
}

std::shared_ptr<ProtoCall> RealtimeService::RPCToAwaitCommandWithRequest(
    const protobuf::AwaitCommandRequest& request, EventHandler<protobuf::CopyJobCommand> eventHandler) {
    return awaitCommandWithMessage(
        request, std::make_shared<StreamEvents<protobuf::CopyJobCommand>>(std::move(eventHandler)));
}

std::shared_ptr<ProtoCall> RealtimeService::RPCToCopyJobStateStreamWithRequestsWriter(
    RequestsWriter<protobuf::CopyJobState> requestsWriter, EventHandler<protobuf::CopyJobStateResponse> eventHandler) {
    // Calls makeCall directly, since the response-handler form has no parameter for a writer. The
    // writer is asked for one message at a time until it returns nullopt, which ends the sending
    // side.
    return detail::makeCall<BidiStreamCall<protobuf::CopyJobState, protobuf::CopyJobStateResponse>>(
        impl_->stub, bindCopyJobStateStream, std::move(requestsWriter),
        std::make_shared<StreamEvents<protobuf::CopyJobStateResponse>>(std::move(eventHandler)), impl_->callOptions);
}

// ---- callback style, started at once ---------------------------------------------------------

std::shared_ptr<ProtoCall> RealtimeService::copyJobInitWithRequest(
    const protobuf::CopyJobInitializeRequest& request, Handler<protobuf::CopyJobInitializeResponse> handler) {
    // Callers may ignore the returned pointer; it is needed only to cancel.
    return started(RPCToCopyJobInitWithRequest(request, std::move(handler)));
}

std::shared_ptr<ProtoCall> RealtimeService::registerFCMDeviceWithRequest(
    const protobuf::DeviceRegistrationRequest& request, Handler<protobuf::DeviceRegistrationResponse> handler) {
    return started(RPCToRegisterFCMDeviceWithRequest(request, std::move(handler)));
}

std::shared_ptr<ProtoCall> RealtimeService::sendCommandWithRequest(const protobuf::CopyJobCommand& request,
                                                                   Handler<protobuf::Empty> handler) {
    return started(RPCToSendCommandWithRequest(request, std::move(handler)));
}

std::shared_ptr<ProtoCall> RealtimeService::awaitCommandWithRequest(const protobuf::AwaitCommandRequest& request,
                                                                    EventHandler<protobuf::CopyJobCommand> eventHandler) {
    return started(RPCToAwaitCommandWithRequest(request, std::move(eventHandler)));
}

std::shared_ptr<ProtoCall> RealtimeService::copyJobStateStreamWithRequestsWriter(
    RequestsWriter<protobuf::CopyJobState> requestsWriter, EventHandler<protobuf::CopyJobStateResponse> eventHandler) {
    return started(RPCToCopyJobStateStreamWithRequestsWriter(std::move(requestsWriter), std::move(eventHandler)));
}

}  // namespace jobwire
