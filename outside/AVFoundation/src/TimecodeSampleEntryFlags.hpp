#pragma once
// Sets the timecode flags of the 'tmcd' sample entries of a closed QuickTime file, one
// value a timecode track in track order.

#include <cstdint>
#include <filesystem>
#include <utility>
#include <vector>

#include "outside/foundation/Error.hpp"

namespace outside::AVFoundation::detail {

// Gives each timecode track whose size is not zero (in track order) that width and height
// and marks it enabled, so it is shown; the rest of the file is not touched.
foundation::Status setTimecodeTrackDisplaySizes(const std::filesystem::path& file,
                                                const std::vector<std::pair<double, double>>& sizesInTrackOrder);
foundation::Status setTimecodeSampleEntryFlags(const std::filesystem::path& file, const std::vector<std::uint32_t>& flagsInTrackOrder);

}  // namespace outside::AVFoundation::detail
