/*
 * Runs a fake realtime service on a real gRPC server and keeps two logs: the commands it was sent
 * and the method path of each incoming call. Handlers run on gRPC's threads while a test reads
 * from its own, so each log has its own mutex and is handed out as a copy. Paths are logged by an
 * interceptor factory, not by the handlers, so a new handler needs no logging code.
 */
#include "TestServer.hpp"

#include <thread>

#include <grpcpp/support/server_interceptor.h>

namespace jobwire_tests {

grpc::Status FakeRealtimeService::CopyJobInit(grpc::ServerContext* context,
                                              const protobuf::CopyJobInitializeRequest* request,
                                              protobuf::CopyJobInitializeResponse* response) {
    response->set_jobidentifier("job-" + request->machineidentifier());
    response->set_throttletimeinseconds(1.5);
    const auto& metadata = context->client_metadata();
    // The value is a view that need not end in a null character, so it is copied by pointer and
    // length. Without the header no trailer is sent.
    if (auto found = metadata.find("x-client"); found != metadata.end())
        context->AddTrailingMetadata("x-echo", std::string(found->second.data(), found->second.size()));
    return grpc::Status::OK;
}

grpc::Status FakeRealtimeService::CopyJobStateStream(
    grpc::ServerContext*, grpc::ServerReaderWriter<protobuf::CopyJobStateResponse, protobuf::CopyJobState>* stream) {
    protobuf::CopyJobState state;
    std::int64_t number = 0;
    // Read turns false once the client has finished writing or the call has broken; both end the
    // loop.
    while (stream->Read(&state)) {
        protobuf::CopyJobStateResponse response;
        response.set_jobidentifier(state.jobidentifier());
        // The counter belongs to one call, so parallel streams count independently.
        response.set_msgnumber(++number);
        if (!stream->Write(response)) break;
    }
    return grpc::Status::OK;
}

grpc::Status FakeRealtimeService::RegisterFCMDevice(grpc::ServerContext*,
                                                    const protobuf::DeviceRegistrationRequest* request,
                                                    protobuf::DeviceRegistrationResponse* response) {
    // Any other request type or an empty token still gives an OK status, with success false in the
    // message.
    response->set_success(request->requesttype() == protobuf::DeviceRegistrationRequest::Add &&
                          !request->registrationtoken().empty());
    return grpc::Status::OK;
}

grpc::Status FakeRealtimeService::SendCommand(grpc::ServerContext*, const protobuf::CopyJobCommand* request,
                                              protobuf::Empty*) {
    std::lock_guard lock(mutex_);
    // Stored before the job is checked, so a command for "missing" is in the log too.
    commands_.push_back(*request);
    if (request->jobid() == "missing") return grpc::Status(grpc::StatusCode::NOT_FOUND, "no such job");
    return grpc::Status::OK;
}

grpc::Status FakeRealtimeService::AwaitCommand(grpc::ServerContext* context, const protobuf::AwaitCommandRequest* request,
                                               grpc::ServerWriter<protobuf::CopyJobCommand>* writer) {
    // This holds a server thread, polling every 5 ms, until the client cancels, its deadline
    // passes or the server's shutdown cancels the call.
    if (request->jobid() == "hold") {
        while (!context->IsCancelled()) std::this_thread::sleep_for(std::chrono::milliseconds(5));
        return grpc::Status::CANCELLED;
    }
    const protobuf::CopyJobCommand::CommandType kinds[] = {protobuf::CopyJobCommand::Pause,
                                                           protobuf::CopyJobCommand::Resume,
                                                           protobuf::CopyJobCommand::Cancel};
    int id = 0;
    for (auto kind : kinds) {
        protobuf::CopyJobCommand command;
        command.set_command(kind);
        command.set_jobid(request->jobid());
        // The ids are c1, c2 and c3, in sending order.
        command.set_commandid("c" + std::to_string(++id));
        if (!writer->Write(command)) break;
    }
    return grpc::Status::OK;
}

std::vector<protobuf::CopyJobCommand> FakeRealtimeService::commands() const {
    std::lock_guard lock(mutex_);
    return commands_;
}

namespace {

// Sees every call as it arrives; intercepts nothing.
class MethodRecorder final : public grpc::experimental::ServerInterceptorFactoryInterface {
public:
    explicit MethodRecorder(TestServer* server) : server_(server) {}
    grpc::experimental::Interceptor* CreateServerInterceptor(grpc::experimental::ServerRpcInfo* info) override {
        server_->record(info->method());
        // Null tells gRPC to add no interceptor for this call, which then goes on to its handler.
        return nullptr;
    }

private:
    TestServer* server_;
};

}  // namespace

TestServer::TestServer(std::shared_ptr<grpc::ServerCredentials> credentials) {
    grpc::ServerBuilder builder;
    // Port 0 asks the system for a free port. gRPC writes the result to port_ during
    // BuildAndStart, so address() means nothing before that.
    builder.AddListeningPort("127.0.0.1:0", std::move(credentials), &port_);
    // The builder keeps only a pointer; service_ is declared before server_ so that it outlives
    // it.
    builder.RegisterService(&service_);
    std::vector<std::unique_ptr<grpc::experimental::ServerInterceptorFactoryInterface>> recorders;
    recorders.push_back(std::make_unique<MethodRecorder>(this));
    builder.experimental().SetInterceptorCreators(std::move(recorders));
    server_ = builder.BuildAndStart();
    // ASSERT macros can't be used in a constructor, so a failed start is recorded and the test
    // goes on; hence the null check in the destructor.
    EXPECT_TRUE(server_ != nullptr);
    EXPECT_GT(port_, 0);
}

TestServer::~TestServer() {
    // Calls still open after two seconds are cancelled, which also releases a "hold" stream.
    // Shutting down here matters because mutex_ and methods_ are destroyed before server_, and
    // record() uses both.
    if (server_) server_->Shutdown(std::chrono::system_clock::now() + std::chrono::seconds(2));
}

std::vector<std::string> TestServer::methods() const {
    std::lock_guard lock(mutex_);
    return methods_;
}

void TestServer::record(const std::string& method) {
    std::lock_guard lock(mutex_);
    methods_.push_back(method);
}

}  // namespace jobwire_tests
