#pragma once
// A private temporary folder per test whose writes default to a one-byte file, since
// most search fixtures are found by name alone.

#include <filesystem>
#include <string_view>

#include "testsupport/Files.hpp"
#include "testsupport/TemporaryFolder.hpp"

namespace sumwise::testing {

class SearchFolder : public testsupport::TemporaryFolder {
public:
    SearchFolder() : TemporaryFolder("sumwise-search") {}

    using TemporaryFolder::write;
    // Writes a file, making its folders.
    std::filesystem::path write(const std::filesystem::path& relative, std::string_view content = "x") const {
        return TemporaryFolder::write(relative, content);
    }
};

}  // namespace sumwise::testing
