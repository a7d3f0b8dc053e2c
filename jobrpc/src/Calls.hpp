#pragma once
// Internal: the three shapes of call (one answer, a server stream, a stream both ways) over
// gRPC's callback interface, each an unstarted object until start(). Every call keeps itself
// alive from start() until gRPC's last reaction, and closes its handler exactly once.

#include <atomic>
#include <deque>
#include <functional>
#include <memory>
#include <mutex>

#include <grpcpp/grpcpp.h>

#include "jobwire/RealtimeService.grpc.pb.h"
#include "jobwire/RealtimeService.hpp"

namespace jobwire::detail {

using Stub = protobuf::RealtimeService::Stub;

Error grpcError(const grpc::Status& status);
Metadata toMetadata(const std::multimap<grpc::string_ref, grpc::string_ref>& metadata);
// Runs work on a thread of ours. The last reference to a channel (held by the stub and by
// every started call's context) joins gRPC's callback threads when it goes: on one of those
// threads it would join itself. So stubs and calls are deleted here, never where the last
// reference happens to be dropped.
void runOnReleaseThread(std::function<void()> work);

template <class T>
std::shared_ptr<T> releasedOnOurThread(T* object) {
    return std::shared_ptr<T>(object, [](T* gone) { runOnReleaseThread([gone] { delete gone; }); });
}

template <class T, class... Args>
std::shared_ptr<T> makeCall(Args&&... args) {
    return releasedOnOurThread(new T(std::forward<Args>(args)...));
}
// Checks the options and puts them on the context; an error means the call must not be sent.
std::optional<Error> applyCallOptions(const CallOptions& options, grpc::ClientContext& context);

// What every call shares: starting once, cancelling, handing events to the handler, keeping
// itself alive from start() to gRPC's last reaction, and closing exactly once.
// Interface is the public call type, Reactor gRPC's reactor, Derived the call itself, Bind
// the binding to the generated method and Payload what the call sends (its request, or the
// writer of a stream's messages).
template <class Interface, class Reactor, class Response, class Derived, class Bind, class Payload>
class Call : public Interface, public Reactor, public std::enable_shared_from_this<Derived> {
public:
    void cancel() override {
        {
            std::lock_guard lock(stateMutex_);
            if (phase_ != Phase::Idle) {
                context_.TryCancel();
                return;
            }
            phase_ = Phase::Cancelled;
        }
        closeWith(Metadata{}, grpcError(grpc::Status(grpc::StatusCode::CANCELLED, "Cancelled before it was started")));
    }

    void OnReadInitialMetadataDone(bool ok) override {
        if (ok) deliver([&](auto& h) { h.didReceiveInitialMetadata(toMetadata(context_.GetServerInitialMetadata())); });
    }

    // The last reaction. The call goes with its last reference, which may be this one.
    void OnDone(const grpc::Status& status) override {
        auto keep = std::move(self_);
        static_cast<Derived*>(this)->beforeClose(status);
        closeWith(toMetadata(context_.GetServerTrailingMetadata()),
                  status.ok() ? std::nullopt : std::optional<Error>(grpcError(status)));
    }

    Call(std::shared_ptr<Stub> stub, Bind bind, Payload payload, std::shared_ptr<ResponseHandler<Response>> handler,
         CallOptions options)
        : stub_(std::move(stub)),
          bind_(std::move(bind)),
          payload_(std::move(payload)),
          handler_(std::move(handler)),
          options_(std::move(options)) {}

protected:
    // True once, for the start() that sends the call, which from then on keeps itself
    // alive; false when already started or cancelled. Refused options close the call.
    bool beginStart() {
        {
            std::lock_guard lock(stateMutex_);
            if (phase_ != Phase::Idle) return false;
            phase_ = Phase::Started;
        }
        if (auto refused = applyCallOptions(options_, context_)) {
            closeWith(Metadata{}, refused);
            return false;
        }
        self_ = this->shared_from_this();
        return true;
    }

    void beforeClose(const grpc::Status&) {}

    // Handlers run inside gRPC's reactions, where an exception would end the process.
    template <class Fn>
    void deliver(Fn&& fn) {
        if (!handler_) return;
        try {
            fn(*handler_);
        } catch (...) {
        }
    }
    void deliverMessage(const Response& message) {
        deliver([&](auto& h) { h.didReceiveProtoMessage(message); });
    }
    void closeWith(const Metadata& trailers, const std::optional<Error>& error) {
        if (closed_.exchange(true)) return;
        deliver([&](auto& h) { h.didCloseWithTrailingMetadata(trailers, error); });
    }

    std::shared_ptr<Stub> stub_;
    Bind bind_;
    Payload payload_;
    Response response_;
    std::shared_ptr<ResponseHandler<Response>> handler_;
    CallOptions options_;
    grpc::ClientContext context_;

private:
    enum class Phase { Idle, Started, Cancelled };
    std::mutex stateMutex_;
    Phase phase_ = Phase::Idle;
    std::atomic<bool> closed_{false};
    std::shared_ptr<Derived> self_;
};

template <class Request, class Response>
using UnaryBind = std::function<void(Stub&, grpc::ClientContext*, const Request*, Response*, grpc::ClientUnaryReactor*)>;

template <class Request, class Response>
class UnaryCall final : public Call<ProtoCall, grpc::ClientUnaryReactor, Response, UnaryCall<Request, Response>,
                                    UnaryBind<Request, Response>, Request> {
    using Base = Call<ProtoCall, grpc::ClientUnaryReactor, Response, UnaryCall, UnaryBind<Request, Response>, Request>;
    friend Base;

public:
    using Base::Base;

    void start() override {
        if (!this->beginStart()) return;
        this->bind_(*this->stub_, &this->context_, &this->payload_, &this->response_, this);
        this->StartCall();
    }

private:
    void beforeClose(const grpc::Status& status) {
        if (status.ok()) this->deliverMessage(this->response_);
    }
};

template <class Request, class Response>
using ServerStreamBind =
    std::function<void(Stub&, grpc::ClientContext*, const Request*, grpc::ClientReadReactor<Response>*)>;

template <class Request, class Response>
class ServerStreamCall final
    : public Call<ProtoCall, grpc::ClientReadReactor<Response>, Response, ServerStreamCall<Request, Response>,
                  ServerStreamBind<Request, Response>, Request> {
    using Base = Call<ProtoCall, grpc::ClientReadReactor<Response>, Response, ServerStreamCall,
                      ServerStreamBind<Request, Response>, Request>;

public:
    using Base::Base;

    void start() override {
        if (!this->beginStart()) return;
        this->bind_(*this->stub_, &this->context_, &this->payload_, this);
        this->StartRead(&this->response_);
        this->StartCall();
    }

    void OnReadDone(bool ok) override {
        if (!ok) return;
        this->deliverMessage(this->response_);
        this->StartRead(&this->response_);
    }
};

// Writes come from the caller's threads (writeMessage, finish) as well as from reactions, so
// the stream holds gRPC open with a hold until no write can follow: after the writes-done,
// or once the stream failed or was cancelled.
template <class Request, class Response>
using BidiBind = std::function<void(Stub&, grpc::ClientContext*, grpc::ClientBidiReactor<Request, Response>*)>;

// The payload is the writer that supplies messages, empty when the caller writes them.
template <class Request, class Response>
class BidiStreamCall final
    : public Call<StreamingProtoCall<Request>, grpc::ClientBidiReactor<Request, Response>, Response,
                  BidiStreamCall<Request, Response>, BidiBind<Request, Response>, RequestsWriter<Request>> {
    using Base = Call<StreamingProtoCall<Request>, grpc::ClientBidiReactor<Request, Response>, Response, BidiStreamCall,
                      BidiBind<Request, Response>, RequestsWriter<Request>>;

public:
    using Base::Base;

    void start() override {
        if (!this->beginStart()) return;
        auto keep = this->shared_from_this();
        this->bind_(*this->stub_, &this->context_, this);
        {
            std::lock_guard lock(writeMutex_);
            this->AddHold();
            holding_ = true;
            sending_ = true;
        }
        this->StartRead(&this->response_);
        this->StartCall();
        pump();
    }

    void writeMessage(const Request& message) override {
        auto keep = this->shared_from_this();
        {
            std::lock_guard lock(writeMutex_);
            if (finishRequested_) return;
            queue_.push_back(message);
        }
        pump();
    }
    void finish() override {
        auto keep = this->shared_from_this();
        {
            std::lock_guard lock(writeMutex_);
            finishRequested_ = true;
        }
        pump();
    }

    void OnReadDone(bool ok) override {
        if (ok) {
            this->deliverMessage(this->response_);
            this->StartRead(&this->response_);
            return;
        }
        std::lock_guard lock(writeMutex_);
        releaseHold();
    }
    void OnWriteDone(bool ok) override {
        if (ok) this->deliver([](auto& h) { h.didWriteMessage(); });
        {
            std::lock_guard lock(writeMutex_);
            writing_ = false;
            if (!ok) {
                releaseHold();
                return;
            }
        }
        pump();
    }

private:
    // Starts the next write, the writes-done, or asks the source for a message. Only one
    // write is outstanding at a time, as gRPC requires.
    void pump() {
        std::unique_lock lock(writeMutex_);
        for (;;) {
            if (!sending_ || writing_ || writesDone_ || !holding_ || pulling_) return;
            if (!queue_.empty()) {
                current_ = std::move(queue_.front());
                queue_.pop_front();
                writing_ = true;
                this->StartWrite(&current_);
                return;
            }
            if (finishRequested_) {
                writesDone_ = true;
                this->StartWritesDone();
                releaseHold();
                return;
            }
            if (!this->payload_) return;
            pulling_ = true;
            RequestsWriter<Request> source = this->payload_;
            lock.unlock();
            std::optional<Request> next;
            try {
                next = source();
            } catch (...) {
                next.reset();  // a failing writer ends the stream
            }
            lock.lock();
            pulling_ = false;
            if (next) {
                queue_.push_back(std::move(*next));
            } else {
                finishRequested_ = true;
                this->payload_ = nullptr;
            }
        }
    }

    void releaseHold() {
        if (!holding_) return;
        holding_ = false;
        this->RemoveHold();
    }

    // A recursive mutex: gRPC may run a write's reaction on the thread that started it.
    std::recursive_mutex writeMutex_;
    std::deque<Request> queue_;
    Request current_;
    bool sending_ = false;
    bool holding_ = false;
    bool writing_ = false;
    bool pulling_ = false;
    bool finishRequested_ = false;
    bool writesDone_ = false;
};

// Callback style over the response handler: one answer or the error.
template <class Response>
class SingleAnswer final : public ResponseHandler<Response> {
public:
    explicit SingleAnswer(Handler<Response> handler) : handler_(std::move(handler)) {}
    void didReceiveProtoMessage(const Response& message) override { answer_ = message; }
    void didCloseWithTrailingMetadata(const Metadata&, const std::optional<Error>& error) override {
        if (!handler_) return;
        if (error) handler_(*error);
        else if (answer_) handler_(std::move(*answer_));
        else handler_(grpcError(grpc::Status(grpc::StatusCode::INTERNAL, "The call ended without an answer")));
    }

private:
    Handler<Response> handler_;
    std::optional<Response> answer_;
};

// Callback style for streams: every message, then done.
template <class Response>
class StreamEvents final : public ResponseHandler<Response> {
public:
    explicit StreamEvents(EventHandler<Response> handler) : handler_(std::move(handler)) {}
    void didReceiveProtoMessage(const Response& message) override {
        if (handler_) handler_(false, message, std::nullopt);
    }
    void didCloseWithTrailingMetadata(const Metadata&, const std::optional<Error>& error) override {
        if (handler_) handler_(true, std::nullopt, error);
    }

private:
    EventHandler<Response> handler_;
};

}  // namespace jobwire::detail
