#pragma once
// The level a utility reports for an item, checked to arrive exactly once and, where the
// utility answers both questions alike, to equal its node type.

#include <cstdint>
#include <filesystem>

#include <gtest/gtest.h>

#include "formats/base/HDFUtility.hpp"

namespace mediorb::formats_tests {

inline std::uint64_t levelOf(const HDFUtility& utility, const std::filesystem::path& url, bool sameNodeType = false) {
    std::uint64_t level = 99;
    int calls = 0;
    utility.determineMediaPlaybackLevelOfItemAtURL(url, [&](std::uint64_t answer) {
        level = answer;
        ++calls;
    });
    EXPECT_EQ(calls, 1);
    if (sameNodeType) {
        std::uint64_t nodeType = 99;
        utility.discoverFormatNodeTypeOfItemAtURL(url, [&](std::uint64_t answer) { nodeType = answer; });
        EXPECT_EQ(nodeType, level);
    }
    return level;
}

}  // namespace mediorb::formats_tests
