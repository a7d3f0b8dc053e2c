/*
 * Runs a writer from adding inputs through starting to finishing or cancelling, and builds the
 * path to write to. The status, guarded by one mutex, steers it all: unknown accepts inputs,
 * reading means under way, and completed, failed or cancelled end it. Finishing runs on a detached
 * thread that waits for the inputs before closing the output.
 */
#include "outside/QuillonAVMediaFoundation/AVMMediaWriter.hpp"

#include <algorithm>
#include <cctype>
#include <thread>

#include "outside/Crossconst/OptionKeys.hpp"

namespace outside::QuillonAVMediaFoundation {

bool AVMMediaWriter::addInput(const std::shared_ptr<AVMMediaWriterInput>& input) {
    if (!input) return false;
    std::lock_guard guard(mutex_);
    // The set of inputs is fixed once writing has begun.
    if (status_ != AVMMediaWriterStatus::unknown) return false;
    if (std::find(inputs_.begin(), inputs_.end(), input) != inputs_.end()) return false;
    inputs_.push_back(input);
    return true;
}

void AVMMediaWriter::setKnownDurationOfMediaSource(const AVMTime& duration) {
    std::lock_guard guard(mutex_);
    knownDuration_ = duration;
}

AVMTime AVMMediaWriter::knownDurationOfMediaSource() const {
    std::lock_guard guard(mutex_);
    return knownDuration_;
}

std::vector<std::shared_ptr<AVMMediaWriterInput>> AVMMediaWriter::inputs() const {
    std::lock_guard guard(mutex_);
    return inputs_;
}

bool AVMMediaWriter::beginWritingMedia() {
    {
        std::lock_guard guard(mutex_);
        if (status_ != AVMMediaWriterStatus::unknown) return false;
        // The status changes before startWriting() runs, so a second caller is turned away while
        // the first is still starting. The lock is released by then, leaving status() free to
        // answer.
        status_ = AVMMediaWriterStatus::reading;
    }
    if (auto s = startWriting(); !s) {
        std::lock_guard guard(mutex_);
        error_ = s.error();
        status_ = AVMMediaWriterStatus::failed;
        return false;
    }
    return true;
}

void AVMMediaWriter::finishMediaWritingWithCompletionHandler(AVMWriterCompletion handler) {
    {
        std::lock_guard guard(mutex_);
        if (finishing_) return;  // the first caller's handler is the one that runs
        finishing_ = true;
    }
    // The thread holds a reference to the writer, so the caller may drop its own.
    std::thread([self = shared_from_this(), handler = std::move(handler)] {
        // Every input must be finished before the output is closed, so this blocks until the last
        // one is done.
        for (const auto& input : self->inputs()) input->waitUntilFinished();
        AVMMediaWriterStatus status = self->status();
        // A writer that never began, failed or was cancelled isn't closed; the handler just
        // receives that status.
        if (status == AVMMediaWriterStatus::reading) {
            foundation::Status closed = self->finishWriting();
            std::lock_guard guard(self->mutex_);
            if (!closed) {
                self->error_ = closed.error();
                self->status_ = AVMMediaWriterStatus::failed;
            } else if (self->status_ == AVMMediaWriterStatus::reading) {
                self->status_ = AVMMediaWriterStatus::completed;
            }
            status = self->status_;
        }
        // Runs on this background thread with the lock released, so the handler may call the
        // writer.
        if (handler) handler(status);
    }).detach();
}

// Does nothing after completion or an earlier cancel. A failed writer can still be cancelled,
// which replaces its status.
void AVMMediaWriter::cancelWriting() {
    {
        std::lock_guard guard(mutex_);
        if (status_ == AVMMediaWriterStatus::completed || status_ == AVMMediaWriterStatus::cancelled) return;
        status_ = AVMMediaWriterStatus::cancelled;
    }
    // The lock is released before this, because inputs() takes it again.
    for (const auto& input : inputs()) input->cancel();
    abandonWriting();
}

std::vector<std::shared_ptr<AVMMediaWriterInput>> AVMMediaWriter::unattachedWriterInputsForMediaType(AVMMediaType mediaType,
                                                                                                  const AVMOptions& options) {
    if (auto input = AVMMediaWriterInput::mediaWriterInputWithMediaType(mediaType, options)) return {input};
    return {};
}

AVMMediaWriterStatus AVMMediaWriter::status() const {
    std::lock_guard guard(mutex_);
    return status_;
}

std::optional<foundation::Error> AVMMediaWriter::error() const {
    std::lock_guard guard(mutex_);
    return error_;
}

std::filesystem::path AVMFoundationMediaURLWriter::mediaURLToBeWrittenAtDirectory(const std::filesystem::path& folder,
                                                                                  const std::string& preferredFileName,
                                                                                  const AVMOptions& options) {
    // Only the last path part is kept, so "../a/clip" becomes "clip" and the result stays in the
    // folder.
    std::filesystem::path name = std::filesystem::path(preferredFileName).filename();
    if (name.empty() || name == "." || name == "..") name = "Untitled";
    std::string extension = options.stringValue(Crossconst::kAVMPreferredExtensionKey).value_or("mov");
    while (!extension.empty() && extension.front() == '.') extension.erase(0, 1);
    // A slash would turn the extension into a further path level, so "mov" is used instead.
    if (extension.empty() || extension.find('/') != std::string::npos) extension = "mov";
    // Names may hold dots of their own ("A001.C002"): the extension is added unless the
    // name already ends with it.
    std::string text = name.string();
    const std::string suffix = "." + extension;
    auto lower = [](std::string v) {
        for (char& c : v) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
        return v;
    };
    // Case is ignored: "Clip.MOV" stays as it is, while "A001.C002" becomes "A001.C002.mov". A
    // name that is nothing but the suffix gets it once more, so ".mov" becomes ".mov.mov".
    if (text.size() <= suffix.size() || lower(text.substr(text.size() - suffix.size())) != lower(suffix)) text += suffix;
    return folder / text;
}

}  // namespace outside::QuillonAVMediaFoundation
