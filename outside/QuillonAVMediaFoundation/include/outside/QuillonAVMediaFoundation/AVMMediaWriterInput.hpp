#pragma once
// A writer input takes the buffers of one media type. Either the caller hands it buffers
// (consumeMediaBuffer, then markInputAsFinishedWithCompletionHandler), or the input pulls
// them from a supply block on a thread of its own until the block answers nullptr, and
// then calls its completion handler once. Families override consumeMediaBuffer and
// finishInput.

#include <atomic>
#include <condition_variable>
#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>

#include "outside/QuillonAVMediaFoundation/AVMMediaTypes.hpp"
#include "outside/QuillonAVMediaFoundation/AVMOptions.hpp"
#include "outside/QuillonAVMediaFoundation/AVMTime.hpp"
#include "outside/foundation/Error.hpp"

namespace outside::QuillonAVMediaFoundation {

class AVMMediaBuffer;

// "reading" stands for writing here.
using AVMMediaWriterInputStatus = AVMMediaStatus;

using AVMMediaBufferSupply = std::function<std::shared_ptr<AVMMediaBuffer>()>;
using AVMWriterInputCompletion = std::function<void(AVMMediaWriterInputStatus)>;

class AVMMediaWriterInput : public std::enable_shared_from_this<AVMMediaWriterInput> {
public:
    AVMMediaWriterInput() = default;
    virtual ~AVMMediaWriterInput() = default;
    AVMMediaWriterInput(const AVMMediaWriterInput&) = delete;
    AVMMediaWriterInput& operator=(const AVMMediaWriterInput&) = delete;

    // An input of class I; nullptr when I's configureInput refuses the settings.
    template <class I = AVMMediaWriterInput>
    static std::shared_ptr<I> mediaWriterInputWithMediaType(AVMMediaType mediaType, const AVMOptions& outputSettings) {
        auto input = std::make_shared<I>();
        input->mediaType_ = mediaType;
        input->outputSettings_ = outputSettings;
        if (!static_cast<AVMMediaWriterInput&>(*input).configureInput()) return nullptr;
        return input;
    }

    AVMMediaType mediaType() const { return mediaType_; }
    const AVMOptions& outputSettings() const { return outputSettings_; }
    AVMMediaWriterInputStatus inputStatus() const;
    std::optional<foundation::Error> error() const;

    // Takes one buffer; false when it cannot (the input then counts as failed). The base
    // class accepts every buffer while writing and counts it.
    virtual bool consumeMediaBuffer(const std::shared_ptr<AVMMediaBuffer>& buffer);
    // The same with the caller's running configuration token (0 for the first
    // configuration), for inputs whose buffers may change format along the way.
    virtual bool consumeMediaBuffer(const std::shared_ptr<AVMMediaBuffer>& buffer,
                                    std::int64_t bufferConfigurationToken);
    std::uint64_t buffersConsumed() const { return buffersConsumed_.load(); }
    // Frames the input still wants beyond those supplied (a filler for a short track).
    void setAdditionalFramesNeeded(std::uint64_t frames) { additionalFramesNeeded_.store(frames); }
    std::uint64_t additionalFramesNeeded() const { return additionalFramesNeeded_.load(); }
    // For a video input under longer sound: the length of the sound, which the last
    // picture is repeated to reach. Invalid when nobody said.
    void setKnownDurationOfMediaSource(const AVMTime& duration);
    AVMTime knownDurationOfMediaSource() const;

    // Pulls on a thread of its own; false when the input already ran or was finished.
    bool requestMediaDataWithSupplyBlock(AVMMediaBufferSupply supply, AVMWriterInputCompletion completion);
    // For caller-fed inputs: finishes the input; the handler is called once.
    void markInputAsFinishedWithCompletionHandler(AVMWriterInputCompletion handler);
    // Stops a pull at the next buffer; the completion reports cancelled.
    void cancel();
    // Blocks until the input has finished (completed, failed or cancelled).
    void waitUntilFinished();
    bool isFinished() const;

protected:
    virtual bool configureInput() { return true; }
    // Called once when the last buffer has been taken; an error fails the input.
    virtual foundation::Status finishInput() { return {}; }
    void failWithError(foundation::Error error);
    // The filler frames a video input at `rate` that took `taken` pictures adds after the
    // last one, given the frames `otherwise` that the whole seconds asked come to: with a
    // known duration, as many as make the pictures reach it to within a frame; without
    // one, or with one that is no length of these pictures, `otherwise`.
    std::uint64_t fillerFramesToCoverKnownDuration(double rate, std::uint64_t taken, std::uint64_t otherwise) const;

private:
    AVMMediaWriterInputStatus finish();

    AVMMediaType mediaType_ = kAVMMediaTypeUnknown;
    AVMOptions outputSettings_;
    mutable std::mutex mutex_;
    std::condition_variable finished_;
    AVMMediaWriterInputStatus status_ = AVMMediaWriterInputStatus::unknown;
    std::optional<foundation::Error> error_;
    bool started_ = false;
    bool done_ = false;
    std::atomic<std::uint64_t> buffersConsumed_{0};
    std::atomic<std::uint64_t> additionalFramesNeeded_{0};
    mutable std::mutex knownDurationMutex_;
    AVMTime knownDuration_ = kAVMTimeInvalid;
};

// The platform layer's writer inputs are the base inputs.
using AVMFoundationMediaWriterInput = AVMMediaWriterInput;

}  // namespace outside::QuillonAVMediaFoundation
