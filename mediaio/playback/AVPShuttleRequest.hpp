#pragma once
// A seek request of the video frame player: the time to show and the handler to call once
// it is shown. The buffered form also records whether the reader's read head has already
// been moved for it, so that later service takes the frame the reader has delivered.

#include <atomic>
#include <functional>
#include <memory>
#include <mutex>

#include "outside/QuillonAVMediaFoundation/AVMLocked.hpp"

namespace mediorb {

class AVPShuttleRequest {
public:
    using CompletionHandler = std::function<void(bool)>;

    AVPShuttleRequest() = default;
    virtual ~AVPShuttleRequest() = default;

    // A request of class R (AVPShuttleRequest or AVPBufferedShuttleRequest) with no handler.
    template <class R = AVPShuttleRequest>
    static std::shared_ptr<R> shuttleRequestWithTimeStamp(double timeStamp) {
        auto request = std::make_shared<R>();
        request->setTimeStamp(timeStamp);
        return request;
    }

    double timeStamp() const { return timeStamp_.load(); }
    void setTimeStamp(double seconds) { timeStamp_.store(seconds); }
    CompletionHandler completionHandler() const { return completionHandler_.get(); }
    // The handler is kept as a copy of its own.
    void setCompletionHandler(CompletionHandler handler) { completionHandler_.set(std::move(handler)); }

private:
    std::atomic<double> timeStamp_{0.0};
    outside::QuillonAVMediaFoundation::AVMLocked<CompletionHandler> completionHandler_;
};

class AVPBufferedShuttleRequest : public AVPShuttleRequest {
public:
    bool readHeadRepositioned() const { return readHeadRepositioned_.load(); }
    void setReadHeadRepositioned(bool repositioned) { readHeadRepositioned_.store(repositioned); }

private:
    std::atomic<bool> readHeadRepositioned_{false};
};

}  // namespace mediorb
