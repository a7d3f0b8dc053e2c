#pragma once
// The reports the activities write (verification, checksum, comparison and
// search CSV files) are written beside their name and put there only when
// whole, at the wanted name or the next free "-N" one, never over a file: a
// write that fails (a full disk) leaves nothing at any of those names.

#include <filesystem>
#include <optional>
#include <string_view>

#include "outside/Paperlyn/RPTOutputFile.hpp"
#include "outside/foundation/Error.hpp"

namespace sumwise {

// Puts the written file at wanted, or at "<base>-2<ext>", "<base>-3<ext>" ...
outside::foundation::Result<std::filesystem::path> publishReportFile(outside::Paperlyn::RPTOutputFile& file,
                                                                     const std::filesystem::path& wanted);

// Writes text as above; what names the report in the log line of a failure.
std::optional<std::filesystem::path> writeReportFile(const std::filesystem::path& wanted, std::string_view text,
                                                     std::string_view what);

}  // namespace sumwise
