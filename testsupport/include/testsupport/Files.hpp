#pragma once
// Whole-file reads and writes for test fixtures.

#include <cstdint>
#include <filesystem>
#include <span>
#include <string>
#include <string_view>
#include <vector>

namespace testsupport {

// The file's bytes; empty when it cannot be read.
std::string readFile(const std::filesystem::path& path);
std::vector<std::uint8_t> readBytes(const std::filesystem::path& path);

// Replaces the file with the bytes, making its parent folders; throws std::runtime_error
// when the file cannot be written.
void writeFile(const std::filesystem::path& path, std::string_view contents);
void writeBytes(const std::filesystem::path& path, std::span<const std::uint8_t> bytes);

}  // namespace testsupport
