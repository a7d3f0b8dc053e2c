#pragma once
// Process-wide logging over spdlog: a rolling log file (10 files of at most
// 15 MiB, files older than 7 days removed at set-up), standard error, and a
// capture sink that tests use to read what was logged.

#include <cstddef>
#include <filesystem>
#include <memory>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include <fmt/format.h>

namespace outside::foundation::log {

enum class Level { verbose, debug, info, warning, error };

// Starts writing to folder/<baseName>.log, rolling over as above. Safe to call again.
bool setupRollingFile(const std::filesystem::path& folder, const std::string& baseName);
// Lines below the level are dropped (default: info; SUITE_LOG_LEVEL=debug lowers it).
void setLevel(Level level);

void write(Level level, std::string_view message);

template <class... A>
void error(fmt::format_string<A...> f, A&&... args) { write(Level::error, fmt::format(f, std::forward<A>(args)...)); }
template <class... A>
void warning(fmt::format_string<A...> f, A&&... args) { write(Level::warning, fmt::format(f, std::forward<A>(args)...)); }
template <class... A>
void info(fmt::format_string<A...> f, A&&... args) { write(Level::info, fmt::format(f, std::forward<A>(args)...)); }
template <class... A>
void debug(fmt::format_string<A...> f, A&&... args) { write(Level::debug, fmt::format(f, std::forward<A>(args)...)); }

// While one lives, every line written (at any level) is also kept here.
class Capture {
public:
    struct Line {
        Level level;
        std::string text;
    };
    Capture();
    ~Capture();
    Capture(const Capture&) = delete;
    Capture& operator=(const Capture&) = delete;

    std::vector<Line> lines() const;
    std::size_t count(Level level) const;
    // Lines of the level whose text contains the fragment.
    std::size_t count(Level level, std::string_view fragment) const;
    void clear();

private:
    struct State;
    std::shared_ptr<State> state_;
};

}  // namespace outside::foundation::log
