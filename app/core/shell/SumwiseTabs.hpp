#pragma once
// The five task tabs and what stands for each: its button images, the
// activity type it builds and the index under which it is stored.

#include <array>
#include <cstdint>
#include <optional>
#include <string>

#include "activity/ActivityTypes.hpp"

namespace sumwise {

enum class SumwiseTab { compare = 0, reports = 1, search = 2, checksum = 3, verify = 4 };

struct SumwiseTabDescriptor {
    SumwiseTab tab;
    const char* title;
    const char* selectedImage;
    const char* image;
    const char* interfaceName;
    ActivityType activityType;
};

// In the order compare, reports, search, checksum, verify.
const std::array<SumwiseTabDescriptor, 5>& sumwiseTabTable();
const SumwiseTabDescriptor& descriptor(SumwiseTab tab);
// 1 reports, 2 search, 3 checksum, 4 verify; every other value compare.
SumwiseTab tabForStoredIndex(std::int64_t index);
// The image of each button (in table order): blue for the selected tab, gray
// for the others, and gray for all when no tab is selected.
std::array<std::string, 5> tabButtonImages(std::optional<SumwiseTab> selected);

}  // namespace sumwise
