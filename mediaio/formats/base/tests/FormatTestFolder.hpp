#pragma once
// The format tests' temporary folder: the shared one, whose writes default to a
// one-byte placeholder, since most card files are found by name and never read.

#include <filesystem>
#include <string>
#include <string_view>

#include "testsupport/TemporaryFolder.hpp"

namespace mediorb::formats_tests {

class FormatTestFolder : public testsupport::TemporaryFolder {
public:
    FormatTestFolder() : TemporaryFolder("formats-test") {}

    using TemporaryFolder::write;
    // Writes text to the relative path (making its folders) and answers the file's full path.
    std::filesystem::path write(const std::filesystem::path& relative, std::string_view text = "x") const {
        return TemporaryFolder::write(relative, text);
    }
};

}  // namespace mediorb::formats_tests
