/*
 * Turns a log message into text: local date and time, a level letter, the message as it stands,
 * and the place it was logged from in base64. formatLogMessage joins these parts from the helpers
 * here, which keep no state between calls. Verbose messages carry no place.
 */
#include "framewell/MediaDaemonLogFormatter.hpp"

#include <chrono>
#include <ctime>
#include <iomanip>
#include <locale>
#include <span>
#include <sstream>

#include <fmt/format.h>

#include "outside/foundation/JsonCoding.hpp"

namespace framewell {

namespace {

constexpr std::size_t kBase64LineLength = 64;

// Long date and time, as the user's locale writes them (the classic locale when the
// environment names none that exists).
std::string longDateAndTime() {
    const std::time_t now = std::chrono::system_clock::to_time_t(std::chrono::system_clock::now());
    std::tm local{};
    ::localtime_r(&now, &local);
    std::ostringstream out;
    try {
        // std::locale("") throws when the environment names an unknown locale. Setting it on this
        // stream leaves the process-wide locale as it was.
        out.imbue(std::locale(""));
    } catch (const std::runtime_error&) {
        out.imbue(std::locale::classic());
    }
    out << std::put_time(&local, "%e %B %Y %X %Z");
    std::string text = out.str();
    // %e pads a one-digit day with a space, so " 5 March" becomes "5 March".
    return text.starts_with(' ') ? text.substr(1) : text;
}

}  // namespace

char MediaDaemonLogFormatter::levelLetter(std::uint32_t flag) {
    // The flag is compared as a whole value, so a combination of flags falls through to V.
    switch (flag) {
        case kMediaDaemonLogFlagError: return 'E';
        case kMediaDaemonLogFlagWarning: return 'W';
        case kMediaDaemonLogFlagInfo: return 'I';
        case kMediaDaemonLogFlagDebug: return 'D';
        default: return 'V';
    }
}

std::string MediaDaemonLogFormatter::base64String(const std::string& text) {
    const auto* bytes = reinterpret_cast<const std::uint8_t*>(text.data());
    const std::string plain = outside::foundation::base64Encode(std::span<const std::uint8_t>(bytes, text.size()));
    std::string lines;
    lines.reserve(plain.size() + plain.size() / kBase64LineLength * 2);
    for (std::size_t at = 0; at < plain.size(); at += kBase64LineLength) {
        // The break goes between lines and not after the last one: 100 characters give 64, a
        // break, then 36.
        if (at > 0) lines += "\r\n";
        lines += plain.substr(at, kBase64LineLength);
    }
    return lines;
}

std::string MediaDaemonLogFormatter::formatLogMessage(const MediaDaemonLogMessage& logMessage) const {
    const std::string location =
        logMessage.flag == kMediaDaemonLogFlagVerbose
            ? std::string()
            : base64String(fmt::format("{} {} {}", logMessage.file, logMessage.function, logMessage.line));
    return fmt::format("{} {}: - {} | {}\n", longDateAndTime(), levelLetter(logMessage.flag), logMessage.message, location);
}

}  // namespace framewell
