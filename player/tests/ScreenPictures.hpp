#pragma once
// Reading the player's pictures back from the screen: where in a window grab the test
// pattern's picture is, which frame it shows, and how far it is from ffmpeg's decode of that
// frame.

#include <QGuiApplication>
#include <QImage>
#include <QProcess>
#include <QScreen>
#include <QString>
#include <QWidget>

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "mediorb/testmedia/MediaGenerator.hpp"
#include "mediorb/testmedia/TestPattern.hpp"

namespace vistrel::screentests {

namespace tm = mediorb::testmedia;

// A movie of the pattern's pictures: QuickTime (ProRes, the platform's road) or MPEG-4
// (H.264, the frame player's), with a start timecode when one is given.
inline bool writePatternMovie(const std::filesystem::path& movie, bool quickTime, const tm::VideoOptions& picture,
                              const std::string& startTimecode = {}, bool dropFrame = false) {
    if (quickTime) {
        tm::QuickTimeOptions options;
        options.video = picture;
        options.startTimecode = startTimecode;
        options.dropFrame = dropFrame;
        return tm::writeQuickTimeMovie(movie, options).ok();
    }
    tm::Mp4Options options;
    options.video = picture;
    options.startTimecode = startTimecode;
    options.dropFrame = dropFrame;
    return tm::writeMp4Movie(movie, options).ok();
}

// What the screen shows where the widget is, as packed RGB (read back from the X server, so
// what a person sees, not what the widget would paint).
inline QImage grabFromScreen(const QWidget& widget) {
    QScreen* screen = QGuiApplication::primaryScreen();
    if (!screen || !widget.isVisible()) return {};
    const QPoint origin = widget.mapToGlobal(QPoint(0, 0));
    return screen->grabWindow(0, origin.x(), origin.y(), widget.width(), widget.height())
        .toImage()
        .convertToFormat(QImage::Format_RGB888);
}

// The picture as ffmpeg decodes frame `index` of the movie, scaled to width x height (RGB24)
// by the scaler named (one of FFmpeg's scale flags).
inline std::vector<std::uint8_t> ffmpegFrame(const std::filesystem::path& movie, int index, int width, int height,
                                             const char* scaler = "bilinear") {
    const QString filter =
        QString("select=eq(n\\,%1),scale=%2:%3:flags=%4").arg(index).arg(width).arg(height).arg(QLatin1String(scaler));
    QProcess process;
    process.start("ffmpeg", {"-v", "error", "-i", QString::fromStdString(movie.string()), "-vf", filter, "-frames:v", "1",
                             "-f", "rawvideo", "-pix_fmt", "rgb24", "-"});
    if (!process.waitForFinished(60'000)) return {};
    const QByteArray bytes = process.readAllStandardOutput();
    if (bytes.size() != qsizetype(width) * height * 3) return {};
    return {bytes.begin(), bytes.end()};
}

// Where in the window the movie's picture is, and which frame it shows. The frame window's
// view shows the whole picture with its proportions, black beside it when the view is wider
// than the picture; the platform player's view fills its area and cuts what overhangs, so
// there the picture's top may lie above the view, under the window's bars.
struct Shown {
    int frame = -1;
    int left = 0;       // the picture's first column, in window columns
    int width = 0;      // the picture's width as drawn
    int top = 0;        // the picture's first row, in window rows (may be negative)
    int height = 0;     // the picture's height as drawn
    int firstRow = 0;   // the rows of the window that show the picture: [firstRow, endRow)
    int endRow = 0;
    double meanAbsoluteError = 1e9;  // against ffmpeg's decode, over those rows
};

// The columns of the grab that show a picture, [first, end): those with a pixel that is
// not black in the grab's lower half. Black bars beside a picture are black from top to
// bottom, while every column of the pattern has its number blocks (never black) at the
// bottom. All columns when none shows anything.
inline std::pair<int, int> pictureColumns(const QImage& grab) {
    int first = -1, end = -1;
    for (int x = 0; x < grab.width(); ++x) {
        for (int y = grab.height() / 2; y < grab.height(); ++y) {
            const std::uint8_t* p = grab.constScanLine(y) + 3 * x;
            if (std::max({p[0], p[1], p[2]}) > 8) {
                if (first < 0) first = x;
                end = x + 1;
                break;
            }
        }
    }
    if (first < 0) return {0, grab.width()};
    return {first, end};
}

inline std::optional<Shown> locatePicture(const QImage& fullGrab, int sourceWidth, int sourceHeight) {
    const auto [left, right] = pictureColumns(fullGrab);
    const QImage grab = fullGrab.copy(left, 0, right - left, fullGrab.height());
    const int width = grab.width();
    const int height = int(std::lround(double(width) * sourceHeight / sourceWidth));
    // The grab with blank rows above and below, so a picture that overhangs can be read.
    const int pad = height;
    const qsizetype stride = qsizetype(width) * 3;
    std::vector<std::uint8_t> padded(std::size_t(stride) * (grab.height() + 2 * pad), 0);
    for (int y = 0; y < grab.height(); ++y)
        std::memcpy(padded.data() + std::size_t(stride) * (y + pad), grab.constScanLine(y), std::size_t(stride));
    std::optional<Shown> best;
    for (int top = -height / 4; top < grab.height() - height / 2; ++top) {
        const auto frame = tm::identifyPatternFrame(padded.data() + std::size_t(stride) * (top + pad), int(stride), width,
                                                    height, 40);
        if (!frame) continue;
        // The rows that agree with the pattern of that frame make up the shown picture.
        int first = -1, end = -1;
        std::vector<double> rowErrors;
        const int from = std::max(0, top);
        for (int y = from; y < std::min(grab.height(), top + height); ++y) {
            const std::uint8_t* row = grab.constScanLine(y);
            double rowError = 0;
            int samples = 0;
            for (int x = 2; x < width - 2; x += 8) {
                const auto colour = tm::patternColour(*frame, x * sourceWidth / width, (y - top) * sourceHeight / height,
                                                      sourceWidth, sourceHeight);
                rowError += std::abs(row[3 * x] - colour.r) + std::abs(row[3 * x + 1] - colour.g) +
                            std::abs(row[3 * x + 2] - colour.b);
                samples += 3;
            }
            rowErrors.push_back(rowError / samples);
            if (rowError / samples < 30) {
                if (first < 0) first = y;
                end = y + 1;
            }
        }
        if (first < 0) continue;
        // Every row between the first and the last that agree counts: a picture placed a
        // few rows off disagrees where its bars meet its blocks.
        double error = 0;
        for (int y = first; y < end; ++y) error += rowErrors[std::size_t(y - from)];
        const double score = error / (end - first) + 100.0 * (1.0 - double(end - first) / height);
        if (!best || score < best->meanAbsoluteError) best = Shown{*frame, left, width, top, height, first, end, score};
    }
    return best;
}

// The part of the grab that shows the picture: its columns, every row.
inline QImage pictureColumnsOf(const QImage& grab, const Shown& shown) {
    return grab.copy(shown.left, 0, shown.width, grab.height());
}

// The mean absolute difference, per channel, between the shown rows and ffmpeg's picture
// of frame `indexInSource` of the source (a movie, or one picture file and 0).
inline double errorAgainstFfmpeg(const QImage& fullGrab, const Shown& shown, const std::filesystem::path& source,
                                 int indexInSource) {
    const QImage grab = pictureColumnsOf(fullGrab, shown);
    const auto reference = ffmpegFrame(source, indexInSource, grab.width(), shown.height);
    if (reference.empty()) return 1e9;
    double total = 0;
    std::size_t count = 0;
    for (int y = shown.firstRow; y < shown.endRow; ++y) {
        const std::uint8_t* row = grab.constScanLine(y);
        const std::uint8_t* ref = reference.data() + std::size_t(y - shown.top) * grab.width() * 3;
        for (int i = 0; i < grab.width() * 3; ++i) total += std::abs(int(row[i]) - int(ref[i]));
        count += std::size_t(grab.width()) * 3;
    }
    return count ? total / double(count) : 1e9;
}

}  // namespace vistrel::screentests
