#pragma once
// Collects FFmpeg's log messages so that extractions can read what the demuxer said while
// it read a packet.
//
// The FFmpeg log callback is process-wide. It is installed once and never swapped back and
// forth: messages logged on a thread that holds a capture go to that capture (and to the
// shared log); every other message goes on to FFmpeg's default output. So extractions
// that run at the same time each see only their own demuxer's messages.

#include <cstdarg>
#include <cstddef>
#include <mutex>
#include <string>
#include <string_view>

namespace mediorb {

class AVCFFAudioToAVAudioBridgeLogger {
public:
    // The shared log keeps at most this many of its latest bytes.
    static constexpr std::size_t kLogLimit = std::size_t{1} << 20;

    static AVCFFAudioToAVAudioBridgeLogger& sharedInstance();

    void appendToLog(std::string_view text);
    void clearLog();
    // A copy of the log as it stands.
    std::string currentLog() const;

    // Makes logger_callback FFmpeg's log callback (once per process).
    static void installCallback();

    // The messages FFmpeg logs on the creating thread while the capture lives.
    class Capture {
    public:
        Capture();
        ~Capture();
        Capture(const Capture&) = delete;
        Capture& operator=(const Capture&) = delete;
        std::string text() const { return text_; }
        bool contains(std::string_view fragmentIgnoringCase) const;
        void clear() { text_.clear(); }

    private:
        friend void logger_callback(void*, int, const char*, va_list);
        Capture* previous_ = nullptr;
        std::string text_;
    };

private:
    AVCFFAudioToAVAudioBridgeLogger() = default;
    mutable std::mutex mutex_;
    std::string log_;
};

// An FFmpeg log callback: formats the message (at most 32,768 bytes) and hands it to the
// capture of the calling thread, or to FFmpeg's default output when there is none.
void logger_callback(void* context, int level, const char* format, va_list arguments);

}  // namespace mediorb
