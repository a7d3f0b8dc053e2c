#pragma once
// A real gRPC server in the test process, on 127.0.0.1 with a port the system picks, that
// answers the realtime service and records the method path of every call it receives.

#include <chrono>
#include <future>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include <grpcpp/grpcpp.h>
#include <gtest/gtest.h>

#include "jobwire/RealtimeService.grpc.pb.h"

namespace jobwire_tests {

// Answers:
// - CopyJobInit: job identifier "job-<machine identifier>"; the "x-client" metadata comes
//   back as the trailer "x-echo";
// - CopyJobStateStream: one response per state, the state's job identifier and a message
//   number counting from 1;
// - RegisterFCMDevice: success for an Add with a token;
// - SendCommand: records the command; job "missing" is NOT_FOUND;
// - AwaitCommand: Pause, Resume and Cancel for the job; job "hold" keeps the stream open
//   until the client goes away.
class FakeRealtimeService final : public protobuf::RealtimeService::Service {
public:
    grpc::Status CopyJobInit(grpc::ServerContext* context, const protobuf::CopyJobInitializeRequest* request,
                             protobuf::CopyJobInitializeResponse* response) override;
    grpc::Status CopyJobStateStream(
        grpc::ServerContext* context,
        grpc::ServerReaderWriter<protobuf::CopyJobStateResponse, protobuf::CopyJobState>* stream) override;
    grpc::Status RegisterFCMDevice(grpc::ServerContext* context, const protobuf::DeviceRegistrationRequest* request,
                                   protobuf::DeviceRegistrationResponse* response) override;
    grpc::Status SendCommand(grpc::ServerContext* context, const protobuf::CopyJobCommand* request,
                             protobuf::Empty* response) override;
    grpc::Status AwaitCommand(grpc::ServerContext* context, const protobuf::AwaitCommandRequest* request,
                              grpc::ServerWriter<protobuf::CopyJobCommand>* writer) override;

    std::vector<protobuf::CopyJobCommand> commands() const;

private:
    mutable std::mutex mutex_;
    std::vector<protobuf::CopyJobCommand> commands_;
};

class TestServer {
public:
    explicit TestServer(std::shared_ptr<grpc::ServerCredentials> credentials = grpc::InsecureServerCredentials());
    ~TestServer();

    std::string address() const { return "127.0.0.1:" + std::to_string(port_); }
    int port() const { return port_; }
    std::vector<std::string> methods() const;
    FakeRealtimeService& service() { return service_; }

    void record(const std::string& method);

private:
    FakeRealtimeService service_;
    std::unique_ptr<grpc::Server> server_;
    int port_ = 0;
    mutable std::mutex mutex_;
    std::vector<std::string> methods_;
};

// Waits for a handler's answer, bounded so a lost callback fails the test instead of hanging.
template <class T>
bool arrives(std::future<T>& future) {
    const bool ready = future.wait_for(std::chrono::seconds(20)) == std::future_status::ready;
    if (!ready) ADD_FAILURE() << "no answer from the call";
    return ready;
}

}  // namespace jobwire_tests
