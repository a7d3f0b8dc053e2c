/*
 * Sorts FFmpeg's log messages by the thread they arrive on. logger_callback looks up the thread's
 * current capture; with one, errors are added to its text and to the shared log, and without one
 * the message goes to FFmpeg's default handler. Captures on one thread nest through previous_, so
 * they must be destroyed in reverse order on the thread that made them.
 */
#include "conversion/ffmpeg/AVCFFAudioToAVAudioBridgeLogger.hpp"

#include <algorithm>
#include <cctype>
#include <cstdio>

extern "C" {
#include <libavutil/log.h>
}

namespace mediorb {

namespace {
thread_local AVCFFAudioToAVAudioBridgeLogger::Capture* currentCapture = nullptr;
}

AVCFFAudioToAVAudioBridgeLogger& AVCFFAudioToAVAudioBridgeLogger::sharedInstance() {
    // Never deleted, so a message logged during process exit still finds a live object.
    static AVCFFAudioToAVAudioBridgeLogger* logger = new AVCFFAudioToAVAudioBridgeLogger();
    return *logger;
}

void AVCFFAudioToAVAudioBridgeLogger::appendToLog(std::string_view text) {
    std::lock_guard lock(mutex_);
    log_.append(text);
    // Drops the oldest bytes and keeps the newest kLogLimit.
    if (log_.size() > kLogLimit) log_.erase(0, log_.size() - kLogLimit);
}

void AVCFFAudioToAVAudioBridgeLogger::clearLog() {
    std::lock_guard lock(mutex_);
    log_.clear();
}

std::string AVCFFAudioToAVAudioBridgeLogger::currentLog() const {
    std::lock_guard lock(mutex_);
    return log_;
}

void AVCFFAudioToAVAudioBridgeLogger::installCallback() {
    static std::once_flag once;
    std::call_once(once, [] { av_log_set_callback(&logger_callback); });
}

AVCFFAudioToAVAudioBridgeLogger::Capture::Capture() : previous_(currentCapture) {
    installCallback();
    currentCapture = this;
}

AVCFFAudioToAVAudioBridgeLogger::Capture::~Capture() { currentCapture = previous_; }

bool AVCFFAudioToAVAudioBridgeLogger::Capture::contains(std::string_view fragment) const {
    const auto equal = [](char a, char b) {
        // tolower is undefined for negative values, hence the casts.
        return std::tolower(static_cast<unsigned char>(a)) == std::tolower(static_cast<unsigned char>(b));
    };
    return std::search(text_.begin(), text_.end(), fragment.begin(), fragment.end(), equal) != text_.end();
}

void logger_callback(void* context, int level, const char* format, va_list arguments) {
    auto* capture = currentCapture;
    if (!capture) {
        av_log_default_callback(context, level, format, arguments);
        return;
    }
    // The demuxer reports what the extraction looks for as errors; chatter is not kept.
    if (level > AV_LOG_ERROR || !format) return;
    char buffer[32768];
    va_list copy;
    // vsnprintf uses up the list it is given, so the caller's stays intact.
    va_copy(copy, arguments);
    const int length = std::vsnprintf(buffer, sizeof buffer, format, copy);
    va_end(copy);
    if (length <= 0) return;
    // vsnprintf returns the untruncated length: a message of 40000 bytes is cut to the 32767 that
    // fit before the terminator.
    const std::string_view text(buffer, std::min<std::size_t>(static_cast<std::size_t>(length), sizeof buffer - 1));
    capture->text_.append(text);
    if (capture->text_.size() > AVCFFAudioToAVAudioBridgeLogger::kLogLimit)
        capture->text_.erase(0, capture->text_.size() - AVCFFAudioToAVAudioBridgeLogger::kLogLimit);
    // Only the shared log needs a lock; the capture's text is appended to on its own thread.
    AVCFFAudioToAVAudioBridgeLogger::sharedInstance().appendToLog(text);
}

}  // namespace mediorb
