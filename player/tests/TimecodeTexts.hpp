#pragma once
// Timecode as the player's tests read it: the start timecode ffprobe finds in a movie, and
// timecode text as frames and back, by the public counting rules (drop frame included),
// apart from the media library's own timecode code.

#include <QProcess>
#include <QString>
#include <QStringList>

#include <cstdio>
#include <filesystem>
#include <optional>
#include <string>

namespace vistrel::timecodetests {

// The start timecode ffprobe reads from the file's streams ("" when it finds none).
inline std::string ffprobeTimecode(const std::filesystem::path& movie) {
    QProcess process;
    process.start("ffprobe", {"-v", "error", "-show_entries", "stream_tags=timecode", "-of", "default=nw=1:nk=1",
                              QString::fromStdString(movie.string())});
    if (!process.waitForFinished(30'000)) return {};
    const QString out = QString::fromUtf8(process.readAllStandardOutput());
    for (const QString& line : out.split('\n', Qt::SkipEmptyParts)) return line.trimmed().toStdString();
    return {};
}

// The frames a timecode counts from 00:00:00:00 at a nominal rate; with dropFrame, the
// 29.97 rule: frames 0 and 1 of every minute not divisible by ten are not counted.
inline std::optional<long> framesOfTimecodeText(const std::string& text, int nominal, bool dropFrame) {
    int h = 0, m = 0, s = 0, f = 0;
    char sep = 0, tail = 0;
    if (std::sscanf(text.c_str(), "%d:%d:%d%c%d%c", &h, &m, &s, &sep, &f, &tail) != 5) return std::nullopt;
    if (sep != (dropFrame ? ';' : ':')) return std::nullopt;
    const long minutes = long(h) * 60 + m;
    long frames = (minutes * 60 + s) * nominal + f;
    if (dropFrame) frames -= 2 * (minutes - minutes / 10);
    return frames;
}

inline std::string timecodeTextOfFrames(long frames, int nominal, bool dropFrame) {
    if (dropFrame) {
        // Put back the two numbers skipped at the start of each minute but every tenth.
        const long perTenMinutes = 10L * 60 * nominal - 18, perMinute = 60L * nominal - 2;
        const long tens = frames / perTenMinutes, rest = frames % perTenMinutes;
        frames += 18 * tens + (rest < 2 ? 0 : 2 * ((rest - 2) / perMinute));
    }
    char text[96];
    std::snprintf(text, sizeof text, "%02ld:%02ld:%02ld%c%02ld", frames / (nominal * 3600L), frames / (nominal * 60L) % 60,
                  frames / nominal % 60, dropFrame ? ';' : ':', frames % nominal);
    return text;
}

}  // namespace vistrel::timecodetests
