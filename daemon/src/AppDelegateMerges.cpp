// Merges, WAV files of every audio stream, the tool-based export with its progress read
// from the tool's log, and one-frame snapshots.

#include <fcntl.h>
#include <stdio.h>
#include <sys/stat.h>
#include <unistd.h>

extern "C" {
#include <libavformat/avformat.h>
}

#include <algorithm>
#include <atomic>
#include <cctype>
#include <cerrno>
#include <condition_variable>
#include <cstring>
#include <span>
#include <thread>

#include <fmt/format.h>

#include "MovieConcatenation.hpp"
#include "ToolProcess.hpp"
#include "formats/engines/HDFFFmpegUtility.hpp"
#include "framewell/AppDelegate.hpp"
#include "CountedMethods.hpp"
#include "outside/foundation/Date.hpp"
#include "outside/foundation/FileSystem.hpp"
#include "outside/foundation/Log.hpp"
#include "outside/foundation/UserDefaults.hpp"

namespace framewell {

namespace fs = std::filesystem;
namespace fnd = outside::foundation;
using detail::kFWToolErrorDomain;
using detail::kFWToolMissingError;
using detail::kFWToolOutputError;

namespace {

constexpr const char* kMergeListFileName = "mergeText.txt";

fnd::Error outputError(std::string description) {
    return fnd::Error::make(kFWToolErrorDomain, kFWToolOutputError, std::move(description));
}

// A peer names these outputs, and a name may point at any file of the user's: an output
// goes only where nothing is. An existing file, a link, a folder or any other item at the
// path is left exactly as it is.
fnd::Status freshOutput(const fs::path& path) {
    struct stat st {};
    if (::lstat(path.c_str(), &st) != 0) {
        if (errno == ENOENT) return {};
        return fnd::posixError(errno, path, "check the output");
    }
    if (S_ISDIR(st.st_mode)) return outputError(fmt::format("The output \"{}\" is a folder; it is left as it is", path.string()));
    return outputError(fmt::format("The output \"{}\" exists and is not replaced; choose another name", path.string()));
}

// The path, or the next "-N" name beside it that nothing has.
fs::path nextFreeName(const fs::path& path) {
    fs::path candidate = path;
    struct stat st {};
    for (int n = 1; ::lstat(candidate.c_str(), &st) == 0 && n < 100000; ++n)
        candidate = path.parent_path() / fmt::format("{}-{}{}", path.stem().string(), n, path.extension().string());
    return candidate;
}

// A new empty file beside the output, made exclusively under a hidden name that keeps the
// output's extension (the tool picks its format by it).
fnd::Result<fs::path> reserveTemporaryOutput(const fs::path& output) {
    static std::atomic<unsigned> counter{0};
    const fs::path folder = output.has_parent_path() ? output.parent_path() : fs::path(".");
    for (int attempt = 0; attempt < 100; ++attempt) {
        const fs::path candidate =
            folder / fmt::format(".{}-partial-{}-{}{}", output.stem().string(), ::getpid(), counter++, output.extension().string());
        auto created = fnd::createFileExclusively(candidate);
        if (created) {
            ::close(*created);
            return candidate;
        }
        if (created.error().code != EEXIST) return created.error();
    }
    return outputError(fmt::format("No temporary name is free beside \"{}\"", output.string()));
}

void removeQuietly(const fs::path& path) {
    std::error_code ignored;
    fs::remove(path, ignored);
}

// The bytes written to the (new, empty) file at the path, flushed to the disk.
fnd::Status writeWholeFile(const fs::path& path, std::span<const std::uint8_t> bytes) {
    const int fd = ::open(path.c_str(), O_WRONLY | O_NOFOLLOW | O_CLOEXEC);
    if (fd < 0) return fnd::posixError(errno, path, "write");
    std::size_t done = 0;
    while (done < bytes.size()) {
        const ssize_t n = ::write(fd, bytes.data() + done, bytes.size() - done);
        if (n < 0 && errno == EINTR) continue;
        if (n <= 0) {
            const int err = n < 0 ? errno : EIO;
            ::close(fd);
            return fnd::posixError(err, path, "write");
        }
        done += static_cast<std::size_t>(n);
    }
    const bool synced = ::fsync(fd) == 0;
    const int err = errno;
    ::close(fd);
    return synced ? fnd::Status() : fnd::Status(fnd::posixError(err, path, "write"));
}

// The folder a tool merge keeps its list in: an existing folder (no link), or one made
// here, a single level below a folder that exists, private to the user.
fnd::Status usableMergeFolder(const fs::path& folder) {
    struct stat st {};
    if (::lstat(folder.c_str(), &st) == 0) {
        if (S_ISDIR(st.st_mode)) return {};
        return outputError(fmt::format("The temporary folder \"{}\" is no folder", folder.string()));
    }
    if (errno != ENOENT) return fnd::posixError(errno, folder, "check the temporary folder");
    if (::mkdir(folder.c_str(), 0700) != 0) return fnd::posixError(errno, folder, "make the temporary folder");
    return {};
}

// A list file made new in the folder ("mergeText.txt", or the next free "mergeText-N.txt"),
// removed later only while it is still the file made here.
struct OwnListFile {
    fs::path path;
    dev_t device = 0;
    ino_t inode = 0;
    void remove() const {
        struct stat st {};
        if (::lstat(path.c_str(), &st) == 0 && st.st_dev == device && st.st_ino == inode) ::unlink(path.c_str());
    }
};

fnd::Result<OwnListFile> writeOwnListFile(const fs::path& folder, const std::string& text) {
    const fs::path base = folder / kMergeListFileName;
    for (int n = 0; n < 1000; ++n) {
        const fs::path candidate =
            n == 0 ? base : folder / fmt::format("{}-{}{}", base.stem().string(), n, base.extension().string());
        auto created = fnd::createFileExclusively(candidate);
        if (!created) {
            if (created.error().code == EEXIST) continue;
            return created.error();
        }
        struct stat st {};
        ::fstat(*created, &st);
        ::close(*created);
        OwnListFile list{candidate, st.st_dev, st.st_ino};
        auto written = writeWholeFile(candidate, std::span<const std::uint8_t>(reinterpret_cast<const std::uint8_t*>(text.data()), text.size()));
        if (!written) {
            list.remove();
            return written.error();
        }
        return list;
    }
    return outputError(fmt::format("No list file name is free in \"{}\"", folder.string()));
}

std::uint64_t sizeOfRegularFile(const fs::path& path) {
    struct stat st {};
    if (::lstat(path.c_str(), &st) != 0 || !S_ISREG(st.st_mode)) return 0;
    return static_cast<std::uint64_t>(st.st_size);
}

// Moves a finished temporary output to its name, only while nothing is there (an item
// that appeared meanwhile makes it fail and stays). The temporary file is gone either
// way. requireContent: an empty file counts as nothing written.
fnd::Status installOutput(const fs::path& temporary, const fs::path& output, bool requireContent = true) {
    fnd::Status installed;
    if (requireContent && sizeOfRegularFile(temporary) == 0) {
        installed = outputError(fmt::format("Nothing was written for \"{}\"", output.string()));
    } else if (::renameat2(AT_FDCWD, temporary.c_str(), AT_FDCWD, output.c_str(), RENAME_NOREPLACE) != 0) {
        installed = errno == EEXIST
                        ? fnd::Status(outputError(fmt::format("\"{}\" appeared while the output was made and is not replaced", output.string())))
                        : fnd::Status(fnd::posixError(errno, output, "move the output into place"));
    }
    if (!installed) removeQuietly(temporary);
    return installed;
}

// Every input and output goes to the tool as a "file:" URL of an absolute path, so a
// name that begins with "-" or looks like "proto:" is read as the file it names.
std::string toolFileArgument(const fs::path& path) { return "file:" + detail::absolutePath(path.string()); }

std::optional<std::string> settingsPath(const char* key) {
    return fnd::UserDefaults::standard().stringForKey(key);
}

// Opens with FFmpeg's file protocol only and reads the stream information.
struct ProbedFile {
    AVFormatContext* context = nullptr;
    explicit ProbedFile(const fs::path& path) {
        if (!detail::isRegularInputFile(path)) return;
        AVDictionary* options = nullptr;
        av_dict_set(&options, "protocol_whitelist", "file", 0);
        const std::string url = toolFileArgument(path);
        if (avformat_open_input(&context, url.c_str(), nullptr, &options) < 0) context = nullptr;
        av_dict_free(&options);
        if (context && avformat_find_stream_info(context, nullptr) < 0) avformat_close_input(&context);
    }
    ~ProbedFile() {
        if (context) avformat_close_input(&context);
    }
    ProbedFile(const ProbedFile&) = delete;
    ProbedFile& operator=(const ProbedFile&) = delete;
};

std::string lowercased(std::string text) {
    std::transform(text.begin(), text.end(), text.begin(), [](unsigned char c) { return static_cast<char>(std::tolower(c)); });
    return text;
}

std::string trimmed(const std::string& text) {
    const auto begin = text.find_first_not_of(" \t\r\n");
    if (begin == std::string::npos) return {};
    return text.substr(begin, text.find_last_not_of(" \t\r\n") - begin + 1);
}

constexpr std::uint64_t kNoSeconds = static_cast<std::uint64_t>(std::numeric_limits<std::int64_t>::max());

// The "Duration:" of a tool log, in seconds; none while the log has none.
std::optional<std::uint64_t> logDuration(const std::string& log) {
    const std::string lower = lowercased(log);
    const auto at = lower.find("duration:");
    if (at == std::string::npos) return std::nullopt;
    const auto start = at + std::strlen("duration:");
    const auto comma = log.find(',', start);
    if (comma == std::string::npos) return std::nullopt;
    const auto seconds = AppDelegate::secondsFromHoursMinutesSecondsString(trimmed(log.substr(start, comma - start)));
    if (seconds == kNoSeconds) return std::nullopt;
    return seconds;
}

// The last "time=" of a tool log, in seconds.
std::optional<std::uint64_t> logTime(const std::string& log) {
    const std::string lower = lowercased(log);
    const auto at = lower.rfind("time=");
    if (at == std::string::npos) return std::nullopt;
    const auto start = at + std::strlen("time=");
    const auto end = log.find_first_of(" \t\r\n", start);
    const auto seconds = AppDelegate::secondsFromHoursMinutesSecondsString(
        log.substr(start, end == std::string::npos ? std::string::npos : end - start));
    if (seconds == kNoSeconds) return std::nullopt;
    return seconds;
}

}  // namespace

// ---- Tools ----

std::optional<std::string> AppDelegate::ffmpegToolPath() {
    auto configured = settingsPath(kFWFFmpegToolPathKey);
    auto tool = detail::usableToolPath(configured ? configured : std::optional<std::string>(kFWDefaultFFmpegToolPath));
    if (!tool) fnd::log::warning("Framewell: no usable FFmpeg tool at \"{}\"", configured.value_or(kFWDefaultFFmpegToolPath));
    return tool;
}

std::optional<std::string> AppDelegate::exportToolPath() {
    auto configured = settingsPath(kFWExportToolPathKey);
    if (!configured) return ffmpegToolPath();
    auto tool = detail::usableToolPath(configured);
    if (!tool) fnd::log::warning("Framewell: the export tool \"{}\" is no executable file named by an absolute path", *configured);
    return tool;
}

// ---- Merges ----

bool AppDelegate::mergeFilesInList(const std::vector<std::string>& list, const std::string& outputFile) {
    receivedInstruction_.store(true);
    if (list.empty() || outputFile.empty()) return false;
    const fs::path output(outputFile);
    if (auto fresh = freshOutput(output); !fresh) {
        fnd::log::error("Merge: {}", fresh.error().message());
        return false;
    }
    auto temporary = reserveTemporaryOutput(output);
    if (!temporary) {
        fnd::log::error("Merge: {}", temporary.error().message());
        return false;
    }
    fnd::Status written;
    if (list.size() == 1) {
        // One file is copied as it is; only a regular file is read.
        std::error_code error;
        if (!detail::isRegularInputFile(list.front())) {
            written = outputError(fmt::format("\"{}\" is no regular file", list.front()));
        } else if (!fs::copy_file(list.front(), *temporary, fs::copy_options::overwrite_existing, error)) {
            written = fnd::posixError(error.value(), list.front(), "copy the file");
        }
    } else if (auto merged = detail::writeConcatenatedMovie(list, *temporary); !merged) {
        written = merged.error();
    } else {
        fnd::log::info("Merge: {} of {} files merged into \"{}\"", *merged, list.size(), outputFile);
    }
    if (written) written = installOutput(*temporary, output, list.size() > 1);
    else removeQuietly(*temporary);
    if (!written) fnd::log::error("Merge into \"{}\" failed: {}", outputFile, written.error().message());
    return bool(written);
}

std::optional<std::string> AppDelegate::concatListLineForPath(const std::string& path) {
    if (path.empty() || path.find_first_of(std::string("\n\r\0", 3)) != std::string::npos) return std::nullopt;
    // An absolute path begins with "/", so the reader never takes it for a protocol.
    const std::string absolute = detail::absolutePath(path);
    std::string line = "file ";
    for (char c : absolute) {
        // The list reader takes a backslash as "the next character as it is".
        if (c == ' ' || c == '\t' || c == '\'' || c == '"' || c == '\\' || c == '#') line += '\\';
        line += c;
    }
    line += '\n';
    return line;
}

bool AppDelegate::nonNativeMergeFilesInList(const std::vector<std::string>& list, const std::string& outputFile,
                                            const std::string& tempFolder) {
    receivedInstruction_.store(true);
    const auto tool = ffmpegToolPath();
    if (!tool || list.empty() || outputFile.empty() || tempFolder.empty()) return false;
    if (auto folder = usableMergeFolder(tempFolder); !folder) {
        fnd::log::error("Merge: {}", folder.error().message());
        return false;
    }
    std::string text;
    for (const auto& path : list) {
        // The tool would end the list at a file it cannot open and still answer success
        // with the files before it: every input is checked first.
        if (!detail::isRegularInputFile(path)) {
            fnd::log::error("Merge: \"{}\" is no file that can be merged", path);
            return false;
        }
        auto line = concatListLineForPath(path);
        if (!line) {
            fnd::log::error("Merge: a path with a line break cannot go into the list");
            return false;
        }
        text += *line;
    }
    // The list is a file of our own, made new: one already in the folder is not ours to
    // replace or remove.
    auto list_ = writeOwnListFile(fs::path(tempFolder), text);
    if (!list_) {
        fnd::log::error("Merge: the list file could not be written: {}", list_.error().message());
        return false;
    }
    const OwnListFile& listFile = *list_;
    const fs::path output(outputFile);
    fnd::Status merged = freshOutput(output);
    fnd::Result<fs::path> temporary = merged ? reserveTemporaryOutput(output) : fnd::Result<fs::path>(merged.error());
    if (temporary) {
        merged = detail::runToolProcess(*tool,
                                        {"-nostdin", "-hide_banner", "-loglevel", "error", "-f", "concat", "-safe", "0",
                                         "-protocol_whitelist", "file", "-i", toolFileArgument(listFile.path), "-c", "copy", "-y",
                                         toolFileArgument(*temporary)},
                                        -1, kFWToolTimeLimit);
        if (merged) merged = installOutput(*temporary, output);
        else removeQuietly(*temporary);
    } else {
        merged = temporary.error();
    }
    listFile.remove();
    if (!merged) fnd::log::error("Merge into \"{}\" failed: {}", outputFile, merged.error().message());
    return bool(merged);
}

// ---- Universal audio files ----

std::string AppDelegate::universalAudioCodecName(const std::string& codecName, int bitsPerSample) {
    if (lowercased(codecName).find("pcm") == std::string::npos) return "pcm_s16le";
    switch (bitsPerSample) {
        case 8: return "pcm_u8";
        case 16: return "pcm_s16le";
        case 24: return "pcm_s24le";
        case 64: return "pcm_f64le";
        default: return "pcm_f32le";
    }
}

std::vector<std::string> AppDelegate::univeralAppleCompliantAudioFilesForFileAtURL(const fs::path& url,
                                                                                  const std::string& outputToDirectory) {
    std::vector<std::string> made;
    const auto tool = ffmpegToolPath();
    if (!tool) return made;
    std::vector<int> audioStreams;
    std::string codec;
    {
        ProbedFile input(url);
        if (!input.context) {
            fnd::log::error("Universal audio: \"{}\" does not open", url.string());
            return made;
        }
        for (unsigned i = 0; i < input.context->nb_streams; ++i) {
            const AVCodecParameters* parameters = input.context->streams[i]->codecpar;
            if (parameters->codec_type != AVMEDIA_TYPE_AUDIO) continue;
            if (audioStreams.empty()) {
                int bits = av_get_bits_per_sample(parameters->codec_id);
                if (bits == 0) bits = parameters->bits_per_coded_sample;
                codec = universalAudioCodecName(avcodec_get_name(parameters->codec_id), bits);
            }
            audioStreams.push_back(static_cast<int>(i));
        }
    }
    for (std::size_t n = 0; n < audioStreams.size(); ++n) {
        // An earlier file of that name stays; this one takes the next free name.
        const fs::path output = nextFreeName(fs::path(outputToDirectory) / fmt::format("uniAudio_{}.wav", n));
        auto temporary = reserveTemporaryOutput(output);
        if (!temporary) continue;
        auto converted = detail::runToolProcess(*tool,
                                                {"-nostdin", "-hide_banner", "-loglevel", "error", "-protocol_whitelist",
                                                 "file", "-i", toolFileArgument(url), "-map", fmt::format("0:a:{}", n),
                                                 "-c:a", codec, "-f", "wav", "-y", toolFileArgument(*temporary)},
                                                -1, kFWToolTimeLimit);
        if (converted && !ProbedFile(*temporary).context) converted = outputError("The tool wrote no readable WAV file");
        if (converted) converted = installOutput(*temporary, output);
        else removeQuietly(*temporary);
        if (converted) made.push_back(output.string());
        else fnd::log::error("Universal audio of stream {} of \"{}\": {}", n, url.string(), converted.error().message());
    }
    return made;
}

// ---- Tool-based export ----

std::uint64_t AppDelegate::secondsFromHoursMinutesSecondsString(const std::string& text) {
    std::vector<std::string> parts;
    std::size_t start = 0;
    for (;;) {
        const auto colon = text.find(':', start);
        parts.push_back(text.substr(start, colon == std::string::npos ? std::string::npos : colon - start));
        if (colon == std::string::npos) break;
        start = colon + 1;
    }
    if (parts.size() < 3) return kNoSeconds;
    // The whole-number prefix of each part, as a number reads; nothing there counts 0.
    const auto whole = [](const std::string& part) {
        std::uint64_t value = 0;
        std::size_t i = part.find_first_not_of(" \t");
        for (; i != std::string::npos && i < part.size() && std::isdigit(static_cast<unsigned char>(part[i])); ++i) {
            value = std::min<std::uint64_t>(value * 10 + static_cast<unsigned>(part[i] - '0'), kNoSeconds);
        }
        return value;
    };
    // Every step stays within the largest value: a longer time is no time.
    const auto hours = whole(parts[0]);
    const auto minutes = whole(parts[1]);
    const auto seconds = whole(parts[2]);
    if (hours > kNoSeconds / 3600 || minutes > kNoSeconds / 60) return kNoSeconds;
    // Two values below 2^63 never wrap when added; the sum is cut back after each step.
    const std::uint64_t total = std::min(hours * 3600 + minutes * 60, kNoSeconds);
    return std::min(total + seconds, kNoSeconds);
}

std::optional<double> AppDelegate::exportProgressFractionOfLog(const std::string& logText) {
    const auto duration = logDuration(logText);
    const auto time = logTime(logText);
    if (!duration || !time || *duration == 0) return std::nullopt;
    return std::clamp(static_cast<double>(*time) / static_cast<double>(*duration), 0.0, 1.0);
}

void AppDelegate::pipedExportOfFile(const std::string& inputPath, double shareOfProcessing, const std::string& outputDirectory,
                                    const std::shared_ptr<relaywick::RCSInternalDistributedTask>& task,
                                    const ExportCompletionHandler& completionHandler) {
    receivedInstruction_.store(true);
    const auto finish = [&](const std::optional<std::string>& path, const std::optional<fnd::Error>& error) {
        if (error) fnd::log::error("Export of \"{}\": {}", inputPath, error->message());
        if (completionHandler) completionHandler(path, error);
    };
    const auto tool = exportToolPath();
    if (!tool) {
        // The caller is told, rather than left waiting for a completion that never comes.
        return finish(std::nullopt, fnd::Error::make(kFWToolErrorDomain, kFWToolMissingError, "The export tool is missing"));
    }
    if (!detail::isRegularInputFile(inputPath)) {
        return finish(std::nullopt, outputError(fmt::format("\"{}\" is no file that can be exported", inputPath)));
    }
    std::error_code error;
    fs::create_directories(outputDirectory, error);
    if (!fs::is_directory(outputDirectory, error)) {
        return finish(std::nullopt, outputError(fmt::format("The output folder \"{}\" cannot be made", outputDirectory)));
    }
    const double stamp = fnd::Date::now().timeIntervalSinceReferenceDate();
    const fs::path output = fs::path(outputDirectory) / fmt::format("outfile-{:f}.{}", stamp, "mp4");
    const fs::path logFile = fs::path(outputDirectory) / fmt::format("logFile-{:f}.txt", stamp);
    auto log = fnd::createFileExclusively(logFile);
    if (!log) return finish(std::nullopt, log.error());
    auto temporary = reserveTemporaryOutput(output);
    if (!temporary) {
        ::close(*log);
        removeQuietly(logFile);
        return finish(std::nullopt, temporary.error());
    }

    // The watcher reads the log every 0.5 s while the tool runs.
    std::mutex watchMutex;
    std::condition_variable watchWake;
    bool toolEnded = false;
    const double share = std::isfinite(shareOfProcessing) ? std::clamp(shareOfProcessing, 0.0, 1.0) : 0.0;
    std::thread watcher([&] {
        std::optional<std::uint64_t> duration;
        std::unique_lock lock(watchMutex);
        while (!watchWake.wait_for(lock, std::chrono::milliseconds(500), [&] { return toolEnded; })) {
            auto text = fnd::readFileContents(logFile);
            if (!text) continue;
            if (!duration) duration = logDuration(*text);
            const auto time = logTime(*text);
            if (!duration || *duration == 0 || !time || !task) continue;
            const auto signature = task->signatureOfRequestingApp();
            if (!signature || !connectionForTask(*task)) continue;
            const double progress = share * std::clamp(static_cast<double>(*time) / static_cast<double>(*duration), 0.0, 1.0);
            fnd::log::info("Percent complete {:.2f}", progress);
            const std::string id = task->taskId().value_or(std::string());
            communicationQueue().async([this, signature = *signature, id, progress] {
                sendToPeer(signature, [&](relaywick::RCSServicesCommClientSideConduit& peer) {
                    return peer.updateCompletionPercentageForDistributedMediaFileConversionTaskWithId(id, progress);
                });
            });
        }
    });
    auto exported = detail::runToolProcess(*tool,
                                           {"-nostdin", "-protocol_whitelist", "file", "-i", toolFileArgument(inputPath),
                                            "-c:v", "mpeg4", "-q:v", "5", "-copyts", "-y", "-f", "mp4",
                                            toolFileArgument(*temporary)},
                                           *log, kFWToolTimeLimit);
    {
        std::lock_guard lock(watchMutex);
        toolEnded = true;
    }
    watchWake.notify_all();
    watcher.join();
    ::close(*log);
    removeQuietly(logFile);
    if (exported) exported = installOutput(*temporary, output);
    else removeQuietly(*temporary);
    if (!exported) return finish(std::nullopt, exported.error());
    finish(output.string(), std::nullopt);
}

// ---- Snapshots ----

namespace {

// Writes the picture as TIFF at the path, over a regular file only.
bool writeSnapshot(const mediorb::HDFDecoderUtility::Image& image, const std::string& imagePath) {
    if (!image) {
        fnd::log::error("Snapshot: no picture for \"{}\"", imagePath);
        return false;
    }
    auto tiff = image->tiffRepresentation();
    if (!tiff) {
        fnd::log::error("Snapshot: the picture for \"{}\" could not be encoded", imagePath);
        return false;
    }
    // Written whole beside the image's name, which it takes only while nothing has it.
    fnd::Status written = freshOutput(imagePath);
    fnd::Result<fs::path> temporary = written ? reserveTemporaryOutput(imagePath) : fnd::Result<fs::path>(written.error());
    if (!temporary) {
        written = temporary.error();
    } else {
        written = writeWholeFile(*temporary, std::span<const std::uint8_t>(tiff->data(), tiff->size()));
        if (written) written = installOutput(*temporary, imagePath);
        else removeQuietly(*temporary);
    }
    if (!written) fnd::log::error("Snapshot: {}", written.error().message());
    return bool(written);
}

struct PendingSnapshot {
    std::mutex mutex;
    std::condition_variable arrived;
    bool answered = false;
    mediorb::HDFDecoderUtility::Image image;
};

// Asks the FFmpeg utility for the poster and waits for it, at most the time limit.
mediorb::HDFDecoderUtility::Image requestSnapshot(const std::string& videoPath, const std::function<void()>& whileWaiting) {
    auto pending = std::make_shared<PendingSnapshot>();
    mediorb::HDFFFmpegUtility::sharedInstance()->asynchronuslyCreatePosterImageForVideoFileAtURL(
        videoPath, AppDelegate::kFWSnapshotMaximumWidth, [pending](mediorb::HDFDecoderUtility::Image image) {
            std::lock_guard lock(pending->mutex);
            pending->image = std::move(image);
            pending->answered = true;
            pending->arrived.notify_all();
        });
    if (whileWaiting) whileWaiting();
    std::unique_lock lock(pending->mutex);
    if (!pending->arrived.wait_for(lock, AppDelegate::kFWSnapshotTimeLimit, [&] { return pending->answered; })) {
        fnd::log::error("Snapshot: no picture of \"{}\" came in time", videoPath);
    }
    return pending->image;
}

}  // namespace

bool AppDelegate::createSynchronusFFmpegSnapShotForFileAtPath(const std::string& videoPath, const std::string& imagePath) {
    receivedInstruction_.store(true);
    if (!detail::isRegularInputFile(videoPath)) {
        // The daemon still ends as it would after any snapshot.
        beginSuicideTimer();
        fnd::log::error("Snapshot: \"{}\" is no video file", videoPath);
        return false;
    }
    const auto image = requestSnapshot(videoPath, [this] { beginSuicideTimer(); });
    return writeSnapshot(image, imagePath);
}

void AppDelegate::createFFmpegSnapShotForFileAtPath(const std::string& videoPath, const std::string& imagePath) {
    receivedInstruction_.store(true);
    snapshotQueue().async([this, videoPath, imagePath, work = beginPeerWork()] {
        if (detail::isRegularInputFile(videoPath)) writeSnapshot(requestSnapshot(videoPath, {}), imagePath);
        else fnd::log::error("Snapshot: \"{}\" is no video file", videoPath);
        beginSuicideTimer();
    });
}

fnd::SerialQueue& AppDelegate::snapshotQueue() {
    std::call_once(snapshotQueueOnce_, [this] { snapshotQueue_ = std::make_unique<fnd::SerialQueue>("snapshot queue"); });
    return *snapshotQueue_;
}

// ---- Remote entries ----

void AppDelegate::addMergeMethods(relaywick::MethodTable& methods) {
    detail::CountedMethods table(methods, [this] { return beginPeerWork(); });
    using relaywick::ArgumentShape;
    using relaywick::Json;
    using relaywick::ValueKind;
    const ArgumentShape text{ValueKind::string};
    const ArgumentShape list{ValueKind::array};
    const auto strings = [](const Json& value) -> std::optional<std::vector<std::string>> {
        std::vector<std::string> paths;
        for (const auto& item : value) {
            if (!item.is_string()) return std::nullopt;
            paths.push_back(item.get<std::string>());
        }
        return paths;
    };
    const auto badArguments = [] {
        return fnd::Error::make(relaywick::kRelaywickErrorDomain, relaywick::kConnectionBadArgumentsError,
                                "A merge request names its files by anything but paths");
    };
    table.waiting("mergeFilesInList:outputFile:", {list, text},
                  [this, strings, badArguments](const Json& a, const relaywick::PeerInfo&) -> fnd::Result<Json> {
                      auto files = strings(a[0]);
                      if (!files) return badArguments();
                      return Json(mergeFilesInList(*files, a[1].get<std::string>()));
                  });
    table.waiting("nonNativeMergeFilesInList:outputFile:tempFolder:", {list, text, text},
                  [this, strings, badArguments](const Json& a, const relaywick::PeerInfo&) -> fnd::Result<Json> {
                      auto files = strings(a[0]);
                      if (!files) return badArguments();
                      return Json(nonNativeMergeFilesInList(*files, a[1].get<std::string>(), a[2].get<std::string>()));
                  });
    table.waiting("createSynchronusFFmpegSnapShotForFileAtPath:writeToFile:", {text, text},
                  [this](const Json& a, const relaywick::PeerInfo&) -> fnd::Result<Json> {
                      return Json(createSynchronusFFmpegSnapShotForFileAtPath(a[0].get<std::string>(), a[1].get<std::string>()));
                  });
    table.oneWay("createFFmpegSnapShotForFileAtPath:writeToFile:", {text, text},
                 [this](const Json& a, const relaywick::PeerInfo&) -> fnd::Result<Json> {
                     createFFmpegSnapShotForFileAtPath(a[0].get<std::string>(), a[1].get<std::string>());
                     return Json();
                 });
}

}  // namespace framewell
