/*
 * Sends each message through one process-wide spdlog logger into a distributing sink, which passes
 * it on to stderr, an optional rolling file and the live captures. Levels are filtered twice: the
 * write path drops what nobody wants, then each attached sink applies its own level. The shared
 * state is built on first use, so logging works before a file has been set up; until then output
 * goes to stderr. Setup and level changes take a mutex, while writing reads atomics and relies on
 * the locks inside the sinks.
 */
#include "outside/foundation/Log.hpp"

#include <spdlog/logger.h>
#include <spdlog/pattern_formatter.h>
#include <spdlog/sinks/base_sink.h>
#include <spdlog/sinks/dist_sink.h>
#include <spdlog/sinks/rotating_file_sink.h>
#include <spdlog/sinks/stdout_sinks.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdlib>
#include <cstring>
#include <mutex>
#include <system_error>

namespace outside::foundation::log {

namespace {

// With ten files of 15 MiB each, one base name takes about 150 MiB at most.
constexpr std::size_t kMaxFileBytes = 15u * 1024u * 1024u;
// The live file plus nine rolled ones: ten files in all.
constexpr std::size_t kRolledFiles = 9;
// Measured from a file's last write, and checked only when a rolling file is set up, not while the
// program runs.
constexpr auto kMaxFileAge = std::chrono::hours(24 * 7);

spdlog::level::level_enum toSpd(Level level) {
    switch (level) {
        case Level::verbose: return spdlog::level::trace;
        case Level::debug: return spdlog::level::debug;
        case Level::info: return spdlog::level::info;
        case Level::warning: return spdlog::level::warn;
        case Level::error: return spdlog::level::err;
    }
    // Reached only by a value outside the enumerators, for example one cast from an integer.
    return spdlog::level::info;
}

// Reverses toSpd for captured lines. spdlog levels with no counterpart here, such as critical,
// become error.
Level fromSpd(spdlog::level::level_enum level) {
    switch (level) {
        case spdlog::level::trace: return Level::verbose;
        case spdlog::level::debug: return Level::debug;
        case spdlog::level::info: return Level::info;
        case spdlog::level::warn: return Level::warning;
        default: return Level::error;
    }
}

const char* levelName(spdlog::level::level_enum level) {
    switch (level) {
        case spdlog::level::trace: return "verbose";
        case spdlog::level::debug: return "debug";
        case spdlog::level::info: return "info";
        case spdlog::level::warn: return "warning";
        default: return "error";
    }
}

// %* in the pattern: our own level names.
class LevelFlag final : public spdlog::custom_flag_formatter {
public:
    void format(const spdlog::details::log_msg& msg, const std::tm&, spdlog::memory_buf_t& dest) override {
        const char* name = levelName(msg.level);
        dest.append(name, name + std::strlen(name));
    }
    // spdlog clones custom flags together with the formatter that holds them. The flag has no
    // state, so a new one is an exact copy.
    std::unique_ptr<custom_flag_formatter> clone() const override { return std::make_unique<LevelFlag>(); }
};

// A sink takes ownership of its formatter, so each call builds a fresh one for a single sink.
std::unique_ptr<spdlog::formatter> makeFormatter() {
    auto formatter = std::make_unique<spdlog::pattern_formatter>();
    // The flag has to be added before the pattern is set, because set_pattern compiles the pattern
    // and looks up custom flags at that moment. A line then reads: date and time, [warning],
    // [thread id], text.
    formatter->add_flag<LevelFlag>('*').set_pattern("%Y-%m-%d %H:%M:%S.%e [%*] [%t] %v");
    return formatter;
}

// The match is exact and case-sensitive: "debug" selects debug, while "Debug" or an unset variable
// gives info.
Level initialLevel() {
    const char* env = std::getenv("SUITE_LOG_LEVEL");
    if (env == nullptr) return Level::info;
    std::string v(env);
    if (v == "error") return Level::error;
    if (v == "warning") return Level::warning;
    if (v == "info") return Level::info;
    if (v == "debug") return Level::debug;
    if (v == "verbose") return Level::verbose;
    return Level::info;
}

struct Logging {
    std::shared_ptr<spdlog::sinks::dist_sink_mt> dist = std::make_shared<spdlog::sinks::dist_sink_mt>();
    std::shared_ptr<spdlog::sinks::stderr_sink_mt> err = std::make_shared<spdlog::sinks::stderr_sink_mt>();
    std::shared_ptr<spdlog::logger> logger;
    // Guards file and keeps setupRollingFile and setLevel from interleaving, so a new file sink
    // cannot miss a level change.
    std::mutex setupMutex;
    // Null until a rolling file has been opened; kept so that it can be replaced or given a new
    // level later.
    std::shared_ptr<spdlog::sinks::sink> file;
    // An atomic copy of the sinks' level, so write can test it without taking setupMutex.
    std::atomic<int> outputLevel{static_cast<int>(Level::info)};
    // Number of live Capture objects. While it is above zero, write lets messages below the output
    // level through.
    std::atomic<int> captures{0};

    Logging() {
        Level level = initialLevel();
        outputLevel = static_cast<int>(level);
        err->set_formatter(makeFormatter());
        err->set_level(toSpd(level));
        dist->add_sink(err);
        // The logger itself passes everything: captures see every level and the
        // output sinks filter by the chosen level.
        dist->set_level(spdlog::level::trace);
        logger = std::make_shared<spdlog::logger>("suite", dist);
        logger->set_level(spdlog::level::trace);
        // Every message is flushed as it is logged, so the last lines before a crash are not left
        // in a buffer; the price is one flush per message.
        logger->flush_on(spdlog::level::trace);
    }
};

Logging& logging() {
    // Never destroyed: threads may log while static objects are torn down.
    static Logging* state = new Logging();
    return *state;
}

// With the base name "app", "app.log" and "app.3.log" match, while "app.old.log" and "app..log" do
// not.
bool isOurLogFile(const std::string& name, const std::string& baseName) {
    // <base>.log or <base>.<N>.log, as the rolling sink names them.
    if (name == baseName + ".log") return true;
    const std::string prefix = baseName + ".";
    // The size test demands at least one character between prefix and extension and keeps the
    // subtraction below from wrapping. For "app.3.log" the prefix has 4 characters, so 9 - 4 - 4
    // leaves "3".
    if (name.size() <= prefix.size() + 4 || name.compare(0, prefix.size(), prefix) != 0) return false;
    if (name.compare(name.size() - 4, 4, ".log") != 0) return false;
    std::string middle = name.substr(prefix.size(), name.size() - prefix.size() - 4);
    return !middle.empty() && std::all_of(middle.begin(), middle.end(), [](char c) { return c >= '0' && c <= '9'; });
}

// Works on a best-effort basis: a file that cannot be examined or removed is skipped, and a
// listing error ends the loop.
void removeOldFiles(const std::filesystem::path& folder, const std::string& baseName) {
    std::error_code ec;
    const auto cutoff = std::filesystem::file_time_type::clock::now() - kMaxFileAge;
    for (std::filesystem::directory_iterator it(folder, ec), end; !ec && it != end; it.increment(ec)) {
        const auto& entry = *it;
        std::error_code e2;
        // is_regular_file follows links, so links are excluded separately.
        if (!entry.is_regular_file(e2) || entry.is_symlink(e2)) continue;
        if (!isOurLogFile(entry.path().filename().string(), baseName)) continue;
        auto written = entry.last_write_time(e2);
        // A failed last_write_time returns the earliest possible time, which would look old; the
        // error is therefore tested first.
        if (e2 || written >= cutoff) continue;
        std::filesystem::remove(entry.path(), e2);
    }
}

}  // namespace

// On failure it returns false and leaves an earlier file sink attached, so a failed switch does
// not stop file logging.
bool setupRollingFile(const std::filesystem::path& folder, const std::string& baseName) {
    auto& state = logging();
    std::lock_guard lock(state.setupMutex);
    std::error_code ec;
    std::filesystem::create_directories(folder, ec);
    if (ec) {
        // Logging under setupMutex cannot deadlock, because write does not take that mutex.
        write(Level::error, fmt::format("Could not create the log folder {}: {}", folder.string(), ec.message()));
        return false;
    }
    // Runs before the sink opens, so a live file untouched for a week is deleted as well and
    // begins anew.
    removeOldFiles(folder, baseName);
    std::shared_ptr<spdlog::sinks::sink> sink;
    try {
        // The constructor opens the file and throws when it cannot.
        sink = std::make_shared<spdlog::sinks::rotating_file_sink_mt>((folder / (baseName + ".log")).string(),
                                                                      kMaxFileBytes, kRolledFiles);
    } catch (const std::exception& e) {
        write(Level::error, fmt::format("Could not open the log file in {}: {}", folder.string(), e.what()));
        return false;
    }
    sink->set_formatter(makeFormatter());
    sink->set_level(toSpd(static_cast<Level>(state.outputLevel.load())));
    // The old sink has to leave the distributor, otherwise messages would go to both files after a
    // second setup.
    if (state.file) state.dist->remove_sink(state.file);
    state.file = sink;
    state.dist->add_sink(sink);
    return true;
}

// Affects stderr and the file only; captures stay at trace and go on seeing everything.
void setLevel(Level level) {
    auto& state = logging();
    std::lock_guard lock(state.setupMutex);
    state.outputLevel = static_cast<int>(level);
    state.err->set_level(toSpd(level));
    if (state.file) state.file->set_level(toSpd(level));
}

// The comparison relies on Level values rising with severity. At output level info with one
// capture alive, a debug message passes this test, reaches the capture and is stopped by the
// stderr and file sinks.
void write(Level level, std::string_view message) {
    auto& state = logging();
    if (static_cast<int>(level) < state.outputLevel.load() && state.captures.load() == 0) return;
    try {
        // The text is passed as an argument, not as the format string, so braces in it are printed
        // as they are.
        state.logger->log(toSpd(level), "{}", message);
    } catch (...) {
        // Logging never takes the caller down.
    }
}

namespace {

// base_sink holds mutex_ while it calls sink_it_, so lines and clear take the same mutex to read
// or empty the list while other threads log.
class CaptureSink final : public spdlog::sinks::base_sink<std::mutex> {
public:
    std::vector<Capture::Line> lines() {
        std::lock_guard lock(mutex_);
        return lines_;
    }
    void clear() {
        std::lock_guard lock(mutex_);
        lines_.clear();
    }

protected:
    void sink_it_(const spdlog::details::log_msg& msg) override {
        // The payload is only a view valid during this call, so its text is copied. The formatter
        // is bypassed: a line holds the bare message without time or thread.
        lines_.push_back(Capture::Line{fromSpd(msg.level), std::string(msg.payload.data(), msg.payload.size())});
    }
    void flush_() override {}

private:
    std::vector<Capture::Line> lines_;
};

}  // namespace

struct Capture::State {
    std::shared_ptr<CaptureSink> sink = std::make_shared<CaptureSink>();
};

// Collects messages from all threads, not only the creating one, until the object is destroyed.
// The sink is attached before the count rises and detached before it falls.
Capture::Capture() : state_(std::make_shared<State>()) {
    auto& state = logging();
    state_->sink->set_level(spdlog::level::trace);
    state.dist->add_sink(state_->sink);
    state.captures.fetch_add(1);
}

Capture::~Capture() {
    auto& state = logging();
    state.dist->remove_sink(state_->sink);
    state.captures.fetch_sub(1);
}

std::vector<Capture::Line> Capture::lines() const { return state_->sink->lines(); }

std::size_t Capture::count(Level level) const {
    auto all = lines();
    return static_cast<std::size_t>(std::count_if(all.begin(), all.end(), [&](const Line& l) { return l.level == level; }));
}

// The fragment is a plain, case-sensitive substring. Each call counts over a fresh snapshot of the
// lines.
std::size_t Capture::count(Level level, std::string_view fragment) const {
    auto all = lines();
    return static_cast<std::size_t>(std::count_if(all.begin(), all.end(), [&](const Line& l) {
        return l.level == level && l.text.find(fragment) != std::string::npos;
    }));
}

void Capture::clear() { state_->sink->clear(); }

}  // namespace outside::foundation::log
