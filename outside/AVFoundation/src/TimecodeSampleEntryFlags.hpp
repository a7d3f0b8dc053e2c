#pragma once
// Sets the timecode flags of the 'tmcd' sample entries of a closed QuickTime file, one
// value a timecode track in track order.

#include <cstdint>
#include <filesystem>
#include <vector>

#include "outside/foundation/Error.hpp"

namespace outside::AVFoundation::detail {

foundation::Status setTimecodeSampleEntryFlags(const std::filesystem::path& file, const std::vector<std::uint32_t>& flagsInTrackOrder);

}  // namespace outside::AVFoundation::detail
