#pragma once
// What the option archive tests share: archive objects of an option set, decoding one
// through the archive's bytes, and frozen archives written as hexadecimal text.

#include <cctype>
#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include "outside/foundation/KeyedArchive.hpp"

namespace mediorb::options_test {

template <class Options>
nlohmann::json archiveObjectOf(const Options& options) {
    nlohmann::json root = outside::foundation::archiveObject(Options::kArchiveClassName);
    options.encodeWithCoder(root);
    return root;
}

// The options an archive object decodes to through its bytes; nullptr (and a failure) when
// it is refused.
template <class Options>
std::shared_ptr<Options> decode(const nlohmann::json& archived) {
    auto read = Options::unarchive(outside::foundation::archivedData(archived));
    EXPECT_TRUE(read.ok()) << (read.ok() ? "" : read.error().message());
    return read.ok() ? read.value() : nullptr;
}

// Hex digits to bytes; spaces and other characters between them are ignored.
inline std::vector<std::uint8_t> bytesFromHex(const std::string& hex) {
    std::vector<std::uint8_t> bytes;
    std::string digits;
    for (char c : hex) {
        if (std::isxdigit(static_cast<unsigned char>(c))) digits += c;
    }
    for (std::size_t i = 0; i + 1 < digits.size(); i += 2)
        bytes.push_back(static_cast<std::uint8_t>(std::stoul(digits.substr(i, 2), nullptr, 16)));
    return bytes;
}

}  // namespace mediorb::options_test
