/*
 * Carries one writer input from its first buffer to a settled end state. Buffers arrive by direct
 * calls to consumeMediaBuffer or from a detached thread that pulls them out of a supply block;
 * either way finish() closes the input, flushing through finishInput() and waking the waiters.
 * mutex_ guards the status, the error and the started and done flags, and it is not held while
 * supply blocks, handlers or finishInput() run. The known duration has a mutex of its own.
 */
#include "outside/QuillonAVMediaFoundation/AVMMediaWriterInput.hpp"

#include <cmath>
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
        // done_ is checked beside the two bad states because a normally completed input must
        // refuse buffers too. A refused buffer is not counted.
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

void AVMMediaWriterInput::setKnownDurationOfMediaSource(const AVMTime& duration) {
    std::lock_guard guard(knownDurationMutex_);
    knownDuration_ = duration;
}

AVMTime AVMMediaWriterInput::knownDurationOfMediaSource() const {
    std::lock_guard guard(knownDurationMutex_);
    return knownDuration_;
}

// Works out how many filler pictures stretch `taken` pictures to the known duration. With a
// duration of 6000/600 at 30 pictures a second the target is 300; with 275 taken the filler is 25,
// and an `otherwise` of 30 is 5 away, within the limit of 16, so 25 is returned.
std::uint64_t AVMMediaWriterInput::fillerFramesToCoverKnownDuration(double rate, std::uint64_t taken,
                                                                    std::uint64_t otherwise) const {
    const AVMTime known = knownDurationOfMediaSource();
    // Writing !(rate > 0) makes NaN fail as well, and the timescale check keeps the division below
    // from dividing by zero.
    if (!known.isNumeric() || known.timescale <= 0 || known.value <= 0 || !(rate > 0) || !std::isfinite(rate))
        return otherwise;
    const double frames = static_cast<double>(known.value) / static_cast<double>(known.timescale) * rate;
    // A day of pictures at most: a length beyond it is not a source's.
    if (!std::isfinite(frames) || frames > 86400.0 * rate) return otherwise;
    const auto target = static_cast<std::uint64_t>(std::llround(frames));
    // The counts are unsigned, so the subtraction must not run when more pictures were taken than
    // the target holds.
    const std::uint64_t filler = target > taken ? target - taken : 0;
    // The whole seconds asked are the sound's excess rounded, so the exact filler lies
    // within half a second of them. A length further off does not describe these
    // pictures (the total of a trim that starts later than zero counts the time before
    // it), and the asked count stands.
    const double apart = std::abs(static_cast<double>(filler) - static_cast<double>(otherwise));
    return apart <= 0.5 * rate + 1.0 ? filler : otherwise;
}

void AVMMediaWriterInput::failWithError(foundation::Error error) {
    std::lock_guard guard(mutex_);
    error_ = std::move(error);
    status_ = AVMMediaWriterInputStatus::failed;
}

void AVMMediaWriterInput::cancel() {
    std::lock_guard guard(mutex_);
    // Once finish() has set done_, a late cancel leaves the result as it was.
    if (!done_) status_ = AVMMediaWriterInputStatus::cancelled;
}

AVMMediaWriterInputStatus AVMMediaWriterInput::finish() {
    AVMMediaWriterInputStatus status = inputStatus();
    if (status != AVMMediaWriterInputStatus::failed && status != AVMMediaWriterInputStatus::cancelled) {
        // failWithError takes mutex_ itself, so this step has to stay outside the locked block
        // below.
        if (auto s = finishInput(); !s) failWithError(s.error());
    }
    {
        std::lock_guard guard(mutex_);
        // The status is read again under the lock, since finishInput() may have failed or another
        // thread may have cancelled meanwhile.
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
        // started_ admits one supply thread per input; markInputAsFinishedWithCompletionHandler
        // sets it too, which shuts out a later request.
        if (started_ || done_) return false;
        started_ = true;
        if (status_ == AVMMediaWriterInputStatus::unknown) status_ = AVMMediaWriterInputStatus::reading;
    }
    // The captured shared pointer keeps the input alive for the detached thread, so the input must
    // itself be owned by a shared_ptr. The completion runs on this thread, after finish().
    std::thread([self = shared_from_this(), supply = std::move(supply), completion = std::move(completion)] {
        while (true) {
            const AVMMediaWriterInputStatus status = self->inputStatus();
            if (status == AVMMediaWriterInputStatus::failed || status == AVMMediaWriterInputStatus::cancelled) break;
            // A cancel that comes while supply() is blocking is noticed only after it returns. A
            // null buffer is the normal end of the media.
            std::shared_ptr<AVMMediaBuffer> buffer = supply();
            if (!buffer) break;
            if (!self->consumeMediaBuffer(buffer)) {
                // Cancellation is no error, and an error already recorded is kept. Otherwise a
                // general one is stored, so that finish() reports failed and not completed.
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
    // An input that is already done is not flushed a second time; the handler still gets its
    // status, on the caller's thread.
    const AVMMediaWriterInputStatus status = alreadyDone ? inputStatus() : finish();
    if (handler) handler(status);
}

void AVMMediaWriterInput::waitUntilFinished() {
    std::unique_lock lock(mutex_);
    // The predicate lets a call made after finish() return at once and absorbs spurious wakeups.
    // cancel() alone does not end the wait, because only finish() sets done_.
    finished_.wait(lock, [this] { return done_; });
}

bool AVMMediaWriterInput::isFinished() const {
    std::lock_guard guard(mutex_);
    return done_;
}

}  // namespace outside::QuillonAVMediaFoundation
