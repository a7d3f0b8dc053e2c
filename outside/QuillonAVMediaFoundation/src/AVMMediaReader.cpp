/*
 * Holds the state common to media readers and can push their buffers to a block from a background
 * thread. Outputs, range, status and error sit behind one mutex. Push reading drains the outputs
 * one after another on a detached thread, watches the status between buffers and ends with a null
 * buffer. The track and essence queries give empty or invalid answers here.
 */
#include "outside/QuillonAVMediaFoundation/AVMMediaReader.hpp"

#include <algorithm>
#include <thread>

namespace outside::QuillonAVMediaFoundation {

AVMMediaReader::AVMMediaReader() = default;
AVMMediaReader::~AVMMediaReader() = default;

bool AVMMediaReader::addOutput(const AVMReaderOutputPointer& output) {
    if (!output) return false;
    std::lock_guard guard(mutex_);
    if (std::find(outputs_.begin(), outputs_.end(), output) != outputs_.end()) return false;
    outputs_.push_back(output);
    // Both vectors share their indexes, so they must grow together.
    handedOut_.push_back(false);
    return true;
}

std::vector<AVMReaderOutputPointer> AVMMediaReader::outputs() const {
    std::lock_guard guard(mutex_);
    return outputs_;
}

// Hands out each output at most once, in the order added: with two audio outputs, the third
// request for audio gets null.
AVMReaderOutputPointer AVMMediaReader::nextReaderOutputOfMediaType(AVMMediaType mediaType) {
    std::lock_guard guard(mutex_);
    for (std::size_t i = 0; i < outputs_.size(); ++i) {
        if (!handedOut_[i] && outputs_[i]->mediaType() == mediaType) {
            handedOut_[i] = true;
            return outputs_[i];
        }
    }
    return nullptr;
}

AVMMediaTimeRange AVMMediaReader::mediaRangeOfInterest() const {
    std::lock_guard guard(mutex_);
    return rangeOfInterest_;
}

void AVMMediaReader::setMediaRangeOfInterest(const AVMMediaTimeRange& range) {
    std::lock_guard guard(mutex_);
    rangeOfInterest_ = range;
}

AVMMediaReaderStatus AVMMediaReader::status() const {
    std::lock_guard guard(mutex_);
    return status_;
}

void AVMMediaReader::setStatus(AVMMediaReaderStatus status) {
    std::lock_guard guard(mutex_);
    status_ = status;
}

std::optional<foundation::Error> AVMMediaReader::error() const {
    std::lock_guard guard(mutex_);
    return error_;
}

// Error and status change under one lock, so nobody can see this failure without its error.
void AVMMediaReader::setError(foundation::Error error) {
    std::lock_guard guard(mutex_);
    error_ = std::move(error);
    status_ = AVMMediaReaderStatus::failed;
}

void AVMMediaReader::cancelReading() {
    // The status is set first so that the push thread leaves its loop at the next check.
    setStatus(AVMMediaReaderStatus::cancelled);
    stopReading();
}

AVMReaderOutputFactory AVMMediaReader::readerOutputClassForMediaType(AVMMediaType) const {
    return [](AVMMediaType type, const AVMOptions& options) -> AVMReaderOutputPointer {
        return AVMFoundationMediaReaderOutput::mediaReaderOutputWithMediaType(type, options);
    };
}

AVMMediaTimeRange AVMMediaReader::timeRangeOfFirstTrackWithMediaType(AVMMediaType, const AVMOptions&) {
    return kAVMMediaTimeRangeInvalid;
}

AVMTime AVMMediaReader::durationOfLongestTrackOfMediaType(AVMMediaType mediaType) {
    const AVMMediaTimeRange range = timeRangeOfFirstTrackWithMediaType(mediaType, {});
    return range.isValid() ? range.duration : kAVMTimeInvalid;
}

void AVMMediaReader::enumerateReaderSupportedPixelFormatsWithBlock(const AVMPixelFormatBlock&) {}

std::int64_t AVMMediaReader::bitDepthOfFirstTrackOfMediaType(AVMMediaType) { return kAVMUnsetInteger; }

// Lists are delivered as audio, video, timecode, whatever the mask looks like. Types without
// essences are skipped without calling the block, and setting stop ends the rest.
void AVMMediaReader::enumerateMediaEssenceListForMediaTypes(AVMMediaType mediaTypes, const AVMOptions& options,
                                                            const AVMEssenceListBlock& block) {
    if (!block) return;
    for (AVMMediaType type : {kAVMMediaTypeAudio, kAVMMediaTypeVideo, kAVMMediaTypeTimecode}) {
        if (!(mediaTypes & type)) continue;
        const AVMEssenceList essences = mediaEssencesOfType(type, options);
        if (essences.empty()) continue;
        bool stop = false;
        block(type, essences, stop);
        if (stop) return;
    }
}

std::vector<AVMReaderOutputPointer> AVMMediaReader::unattachedReaderOutputForMediaType(AVMMediaType,
                                                                                      const AVMOptions&) {
    return {};
}

AVMEssenceList AVMMediaReader::mediaEssencesOfType(AVMMediaType, const AVMOptions&) { return {}; }

std::optional<std::filesystem::path> AVMMediaReader::fileURLForMediaType(AVMMediaType) { return std::nullopt; }

void AVMMediaReader::updateReaderForMediaType(AVMMediaType, const std::filesystem::path&) {}

// Returns false for an empty block or while another push is running. The reader must be owned by a
// shared_ptr. The block runs on the push thread.
bool AVMMediaReader::beginPushReadingWithMediaBufferSupplyBlock(AVMMediaBufferSupplyBlock block) {
    if (!block) return false;
    std::shared_ptr<AVMMediaReader> self = shared_from_this();
    {
        std::lock_guard guard(mutex_);
        if (pushing_) return false;
        pushing_ = true;
        // Only a fresh reader moves to reading. One that was already cancelled keeps that status,
        // so its thread delivers just the final null.
        if (status_ == AVMMediaReaderStatus::unknown) status_ = AVMMediaReaderStatus::reading;
    }
    // A thread of its own that keeps the reader alive: should the last reference go with
    // it, the reader is destroyed there and nothing waits for itself.
    std::thread([self, block = std::move(block)] {
        for (const AVMReaderOutputPointer& output : self->outputs()) {
            while (self->status() != AVMMediaReaderStatus::cancelled && self->status() != AVMMediaReaderStatus::failed) {
                std::shared_ptr<AVMMediaBuffer> buffer = output->nextMediaBuffer();
                // Null ends this output only; the next one is then read.
                if (!buffer) break;
                block(buffer);
            }
        }
        {
            std::lock_guard guard(self->mutex_);
            // A cancelled or failed status must survive, so only reading turns into completed.
            if (self->status_ == AVMMediaReaderStatus::reading) self->status_ = AVMMediaReaderStatus::completed;
        }
        // The closing null is sent after cancellation and failure too. It goes out before pushing_
        // is cleared, so a waiter wakes only when the block has had its last call.
        block(nullptr);
        {
            std::lock_guard guard(self->mutex_);
            self->pushing_ = false;
        }
        self->pushFinished_.notify_all();
    }).detach();
    return true;
}

// Returns at once when no push is running. Calling it from inside the block would wait forever,
// since pushing_ is cleared only after the block returns.
void AVMMediaReader::waitUntilPushReadingHasFinished() {
    std::unique_lock lock(mutex_);
    pushFinished_.wait(lock, [this] { return !pushing_; });
}

}  // namespace outside::QuillonAVMediaFoundation
