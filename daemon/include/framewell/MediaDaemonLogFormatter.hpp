#pragma once
// The daemon's log line for a rolling log file:
//   "<date and time> <level letter>: - <message> | <Base64 of 'file function line'>\n"
// The level letters are E (error), W (warning), I (info), D (debug) and V for any other
// flag; a verbose message carries no source location. Nothing installs this formatter
// yet: the daemon's own messages go to the process log.

#include <cstdint>
#include <string>

namespace framewell {

// The level flags of a message.
inline constexpr std::uint32_t kMediaDaemonLogFlagError = 1;
inline constexpr std::uint32_t kMediaDaemonLogFlagWarning = 2;
inline constexpr std::uint32_t kMediaDaemonLogFlagInfo = 4;
inline constexpr std::uint32_t kMediaDaemonLogFlagDebug = 8;
inline constexpr std::uint32_t kMediaDaemonLogFlagVerbose = 16;

struct MediaDaemonLogMessage {
    std::uint32_t flag = kMediaDaemonLogFlagInfo;
    std::string message;
    std::string file;      // the source file's name
    std::string function;
    unsigned long line = 0;
};

class MediaDaemonLogFormatter {
public:
    // The line for the message, dated now in the user's locale.
    std::string formatLogMessage(const MediaDaemonLogMessage& logMessage) const;
    // Base64 of the text's UTF-8 bytes in lines of 64 characters, which end in CR LF as
    // MIME Base64 lines do (no line ending after the last).
    static std::string base64String(const std::string& text);
    // The level letter of a flag.
    static char levelLetter(std::uint32_t flag);
};

}  // namespace framewell
