#include "outside/QuillonAVMediaFoundation/AVMMediaWriterInput.hpp"

#include <thread>

namespace outside::QuillonAVMediaFoundation {

AVMMediaWriterInputStatus AVMMediaWriterInput::inputStatus() const {
    std::lock_guard guard(mutex_);
    return status_;
}

std::optional<foundation::Error> AVMMediaWriterInput::error() const {
    std::lock_guard guard(mutex_);
    return error_;
}

bool AVMMediaWriterInput::consumeMediaBuffer(const std::shared_ptr<AVMMediaBuffer>& buffer) {
    if (!buffer) return false;
    {
        std::lock_guard guard(mutex_);
        if (done_ || status_ == AVMMediaWriterInputStatus::failed || status_ == AVMMediaWriterInputStatus::cancelled)
            return false;
        status_ = AVMMediaWriterInputStatus::reading;
    }
    ++buffersConsumed_;
    return true;
}

bool AVMMediaWriterInput::consumeMediaBuffer(const std::shared_ptr<AVMMediaBuffer>& buffer,
                                             std::int64_t /*bufferConfigurationToken*/) {
    return consumeMediaBuffer(buffer);
}

void AVMMediaWriterInput::failWithError(foundation::Error error) {
    std::lock_guard guard(mutex_);
    error_ = std::move(error);
    status_ = AVMMediaWriterInputStatus::failed;
}

void AVMMediaWriterInput::cancel() {
    std::lock_guard guard(mutex_);
    if (!done_) status_ = AVMMediaWriterInputStatus::cancelled;
}

AVMMediaWriterInputStatus AVMMediaWriterInput::finish() {
    AVMMediaWriterInputStatus status = inputStatus();
    if (status != AVMMediaWriterInputStatus::failed && status != AVMMediaWriterInputStatus::cancelled) {
        if (auto s = finishInput(); !s) failWithError(s.error());
    }
    {
        std::lock_guard guard(mutex_);
        if (status_ != AVMMediaWriterInputStatus::failed && status_ != AVMMediaWriterInputStatus::cancelled)
            status_ = AVMMediaWriterInputStatus::completed;
        done_ = true;
        status = status_;
    }
    finished_.notify_all();
    return status;
}

bool AVMMediaWriterInput::requestMediaDataWithSupplyBlock(AVMMediaBufferSupply supply,
                                                          AVMWriterInputCompletion completion) {
    if (!supply) return false;
    {
        std::lock_guard guard(mutex_);
        if (started_ || done_) return false;
        started_ = true;
        if (status_ == AVMMediaWriterInputStatus::unknown) status_ = AVMMediaWriterInputStatus::reading;
    }
    std::thread([self = shared_from_this(), supply = std::move(supply), completion = std::move(completion)] {
        while (true) {
            const AVMMediaWriterInputStatus status = self->inputStatus();
            if (status == AVMMediaWriterInputStatus::failed || status == AVMMediaWriterInputStatus::cancelled) break;
            std::shared_ptr<AVMMediaBuffer> buffer = supply();
            if (!buffer) break;
            if (!self->consumeMediaBuffer(buffer)) {
                if (self->inputStatus() == AVMMediaWriterInputStatus::cancelled) break;
                if (!self->error())
                    self->failWithError(foundation::Error::make("AVMMediaWriterInput", 1,
                                                                "The writer input could not take a buffer"));
                break;
            }
        }
        const AVMMediaWriterInputStatus status = self->finish();
        if (completion) completion(status);
    }).detach();
    return true;
}

void AVMMediaWriterInput::markInputAsFinishedWithCompletionHandler(AVMWriterInputCompletion handler) {
    bool alreadyDone = false;
    {
        std::lock_guard guard(mutex_);
        alreadyDone = done_;
        started_ = true;
    }
    const AVMMediaWriterInputStatus status = alreadyDone ? inputStatus() : finish();
    if (handler) handler(status);
}

void AVMMediaWriterInput::waitUntilFinished() {
    std::unique_lock lock(mutex_);
    finished_.wait(lock, [this] { return done_; });
}

bool AVMMediaWriterInput::isFinished() const {
    std::lock_guard guard(mutex_);
    return done_;
}

}  // namespace outside::QuillonAVMediaFoundation
