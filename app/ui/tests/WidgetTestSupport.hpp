#pragma once
// A QApplication for the whole test process (offscreen), with its own
// settings, data and cache folders, and helpers to let queued work run.

#include <QApplication>
#include <QCoreApplication>

#include <chrono>
#include <filesystem>
#include <functional>
#include <string>
#include <vector>

#include "testsupport/ToolRunner.hpp"

namespace sumwise::ui::testing {

// The process's private folder (XDG_* point below it).
const std::filesystem::path& testHome();
// A fresh folder below testHome().
std::filesystem::path makeTempDir();
// Runs Qt events and the main queue until done() holds (or gives up).
bool waitFor(const std::function<bool()>& done, std::chrono::milliseconds limit = std::chrono::seconds(20));
// Runs pending events a few times.
void settleEvents();
// Settings as a new user has them, with the licence already agreed.
void resetSettings();
// Standard output of a tool run with an argument vector (no shell), started in the
// working folder when one is given; empty when it cannot be started or fails.
inline std::string toolOutput(const std::vector<std::string>& argv, const std::filesystem::path& workingDirectory = {}) {
    testsupport::ToolOptions options;
    options.workingDirectory = workingDirectory;
    return testsupport::toolOutput(argv, options);
}

}  // namespace sumwise::ui::testing
