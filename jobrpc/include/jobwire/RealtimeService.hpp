#pragma once
// The client of the realtime job service (protobuf.RealtimeService): a copying application
// announces its jobs, streams their state and receives remote commands.
//
// Two call styles, as the service's other clients have them:
// - callback style: `copyJobInitWithRequest(request, handler)` and its kin start the call at
//   once; the `RPCTo...` twins build the same call and return it unstarted;
// - response-handler style: `copyJobInitWithMessage(message, responseHandler, callOptions)`
//   and its kin return an unstarted call object; the caller starts it (and, for the state
//   stream, writes the messages and finishes).
//
// Channels use TLS. A plaintext channel exists only for loopback addresses, for tests. No
// host is built in: the caller always names it. Handlers run on gRPC's own threads, never
// on the caller's, and each call ends with exactly one close.

#include <chrono>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include <outside/foundation/Error.hpp>

#include "jobwire/CommandMessages.pb.h"
#include "jobwire/DeviceMessages.pb.h"
#include "jobwire/EmptyMessage.pb.h"
#include "jobwire/JobMessages.pb.h"

namespace jobwire {

using outside::foundation::Error;
using outside::foundation::Result;

// Errors of this library (a host or credentials it will not use).
inline constexpr const char* kErrorDomain = "jobwire";
// Errors a call ends with; the code is gRPC's status code.
inline constexpr const char* kGrpcErrorDomain = "io.grpc";

enum class ErrorCode : std::int64_t {
    NoHost = 1,                      // the host is empty
    PlaintextNotLoopback = 2,        // a plaintext channel to anything but 127.0.0.0/8 or ::1
    IncompleteClientCertificate = 3, // a client certificate without its key, or the reverse
    InvalidMetadata = 4,             // a metadata key or value gRPC would refuse
    ChannelFailed = 5,               // gRPC made no channel
};

using Metadata = std::multimap<std::string, std::string>;

struct CallOptions {
    std::chrono::milliseconds timeout{0};  // 0: no deadline
    // Sent with the call: lower-case keys of [0-9a-z_.-], not starting with "grpc-";
    // printable ASCII values unless the key ends in "-bin".
    std::vector<std::pair<std::string, std::string>> metadata{};
};

struct ChannelSecurity {
    std::string rootCertificatesPem{};        // empty: gRPC's default roots (Debian's /usr/share/grpc/roots.pem)
    std::string clientCertificateChainPem{};  // both or neither
    std::string clientPrivateKeyPem{};
    bool plaintextLoopback = false;           // tests only; refused unless the host is loopback
};

// A call. start() sends it (once; later calls do nothing); cancel() ends it with gRPC's
// CANCELLED, before or after start. Dropping an unstarted call sends nothing.
class ProtoCall {
public:
    virtual ~ProtoCall() = default;
    virtual void start() = 0;
    virtual void cancel() = 0;
};

// The state stream's call: messages written before start() wait and go in order.
template <class Message>
class StreamingProtoCall : public ProtoCall {
public:
    virtual void writeMessage(const Message& message) = 0;
    virtual void finish() = 0;  // no more messages
};

// Events of a response-handler-style call, on gRPC's threads, in this order: initial
// metadata, messages, and one close (error empty on success).
template <class Response>
class ResponseHandler {
public:
    virtual ~ResponseHandler() = default;
    virtual void didReceiveInitialMetadata(const Metadata& metadata) { (void)metadata; }
    virtual void didReceiveProtoMessage(const Response& message) { (void)message; }
    virtual void didCloseWithTrailingMetadata(const Metadata& trailers, const std::optional<Error>& error) {
        (void)trailers;
        (void)error;
    }
    virtual void didWriteMessage() {}
};

// Callback style: a single answer or the error.
template <class Response>
using Handler = std::function<void(Result<Response>)>;

// Callback style for streams: once per message (done false), then once with done true and
// the error the call ended with, if any.
template <class Response>
using EventHandler = std::function<void(bool done, std::optional<Response> response, std::optional<Error> error)>;

// Produces the messages of the state stream, one per call, when the previous one is sent;
// nothing ends the stream. Runs on gRPC's threads.
template <class Message>
using RequestsWriter = std::function<std::optional<Message>()>;

class RealtimeService {
public:
    static Result<std::shared_ptr<RealtimeService>> serviceWithHost(const std::string& host,
                                                                    const ChannelSecurity& security = {},
                                                                    const CallOptions& callOptions = {});
    // The package and service names are not used: the service is always
    // protobuf.RealtimeService.
    static Result<std::shared_ptr<RealtimeService>> serviceWithHost(const std::string& host,
                                                                    const std::string& packageName,
                                                                    const std::string& serviceName,
                                                                    const ChannelSecurity& security = {},
                                                                    const CallOptions& callOptions = {});

    ~RealtimeService();
    RealtimeService(const RealtimeService&) = delete;
    RealtimeService& operator=(const RealtimeService&) = delete;

    const std::string& host() const;

    // Callback style; these start at once and hand back the call for cancel().
    std::shared_ptr<ProtoCall> copyJobInitWithRequest(const protobuf::CopyJobInitializeRequest& request,
                                                      Handler<protobuf::CopyJobInitializeResponse> handler);
    std::shared_ptr<ProtoCall> registerFCMDeviceWithRequest(const protobuf::DeviceRegistrationRequest& request,
                                                            Handler<protobuf::DeviceRegistrationResponse> handler);
    std::shared_ptr<ProtoCall> sendCommandWithRequest(const protobuf::CopyJobCommand& request,
                                                      Handler<protobuf::Empty> handler);
    std::shared_ptr<ProtoCall> awaitCommandWithRequest(const protobuf::AwaitCommandRequest& request,
                                                       EventHandler<protobuf::CopyJobCommand> eventHandler);
    std::shared_ptr<ProtoCall> copyJobStateStreamWithRequestsWriter(
        RequestsWriter<protobuf::CopyJobState> requestsWriter,
        EventHandler<protobuf::CopyJobStateResponse> eventHandler);

    // The same calls, unstarted.
    std::shared_ptr<ProtoCall> RPCToCopyJobInitWithRequest(const protobuf::CopyJobInitializeRequest& request,
                                                           Handler<protobuf::CopyJobInitializeResponse> handler);
    std::shared_ptr<ProtoCall> RPCToRegisterFCMDeviceWithRequest(
        const protobuf::DeviceRegistrationRequest& request, Handler<protobuf::DeviceRegistrationResponse> handler);
    std::shared_ptr<ProtoCall> RPCToSendCommandWithRequest(const protobuf::CopyJobCommand& request,
                                                           Handler<protobuf::Empty> handler);
    std::shared_ptr<ProtoCall> RPCToAwaitCommandWithRequest(const protobuf::AwaitCommandRequest& request,
                                                            EventHandler<protobuf::CopyJobCommand> eventHandler);
    std::shared_ptr<ProtoCall> RPCToCopyJobStateStreamWithRequestsWriter(
        RequestsWriter<protobuf::CopyJobState> requestsWriter,
        EventHandler<protobuf::CopyJobStateResponse> eventHandler);

    // Response-handler style; unstarted. Without call options the service's own apply.
    std::shared_ptr<ProtoCall> copyJobInitWithMessage(
        const protobuf::CopyJobInitializeRequest& message,
        std::shared_ptr<ResponseHandler<protobuf::CopyJobInitializeResponse>> responseHandler,
        const std::optional<CallOptions>& callOptions = std::nullopt);
    std::shared_ptr<ProtoCall> registerFCMDeviceWithMessage(
        const protobuf::DeviceRegistrationRequest& message,
        std::shared_ptr<ResponseHandler<protobuf::DeviceRegistrationResponse>> responseHandler,
        const std::optional<CallOptions>& callOptions = std::nullopt);
    std::shared_ptr<ProtoCall> sendCommandWithMessage(const protobuf::CopyJobCommand& message,
                                                      std::shared_ptr<ResponseHandler<protobuf::Empty>> responseHandler,
                                                      const std::optional<CallOptions>& callOptions = std::nullopt);
    std::shared_ptr<ProtoCall> awaitCommandWithMessage(
        const protobuf::AwaitCommandRequest& message,
        std::shared_ptr<ResponseHandler<protobuf::CopyJobCommand>> responseHandler,
        const std::optional<CallOptions>& callOptions = std::nullopt);
    std::shared_ptr<StreamingProtoCall<protobuf::CopyJobState>> copyJobStateStreamWithResponseHandler(
        std::shared_ptr<ResponseHandler<protobuf::CopyJobStateResponse>> responseHandler,
        const std::optional<CallOptions>& callOptions = std::nullopt);

    struct Impl;

private:
    explicit RealtimeService(std::unique_ptr<Impl> impl);
    std::unique_ptr<Impl> impl_;
};

// Whether a host of the form "127.x.y.z:port" or "[::1]:port" names this machine.
bool isLoopbackHost(const std::string& host);

}  // namespace jobwire
