#pragma once
// Joins movies by copying their packets (no decode, no encode) into one QuickTime movie:
// the video of every file one after another in one track, in list order, and every audio
// track of every file as a track of its own from the start. Files whose video differs in
// codec or picture size from the first file's, and files that do not open, are left out.

#include <cstddef>
#include <filesystem>
#include <string>
#include <vector>

#include "outside/foundation/Error.hpp"

namespace framewell::detail {

// Writes the movie at output (any file there is overwritten); the number of files merged.
// An error when none could be merged or the movie could not be written.
outside::foundation::Result<std::size_t> writeConcatenatedMovie(const std::vector<std::string>& files,
                                                                const std::filesystem::path& output);

}  // namespace framewell::detail
