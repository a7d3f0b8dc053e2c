#pragma once
// A private temporary folder for format tests, removed with everything in it, and a
// helper that writes a file (making its folders) below it.

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>
#include <system_error>

#include <gtest/gtest.h>

namespace mediorb::formats_tests {

class FormatTestFolder {
public:
    FormatTestFolder() {
        std::string pattern = (std::filesystem::temp_directory_path() / "formats-test-XXXXXX").string();
        if (char* made = ::mkdtemp(pattern.data())) path_ = made;
        EXPECT_FALSE(path_.empty()) << "mkdtemp failed";
    }
    ~FormatTestFolder() {
        std::error_code ec;
        if (!path_.empty()) std::filesystem::remove_all(path_, ec);
    }
    FormatTestFolder(const FormatTestFolder&) = delete;
    FormatTestFolder& operator=(const FormatTestFolder&) = delete;

    const std::filesystem::path& path() const { return path_; }

    // Writes text to the relative path and answers the file's full path.
    std::filesystem::path write(const std::string& relative, const std::string& text = "x") const {
        const auto file = path_ / relative;
        std::filesystem::create_directories(file.parent_path());
        std::ofstream(file, std::ios::binary) << text;
        return file;
    }

private:
    std::filesystem::path path_;
};

}  // namespace mediorb::formats_tests
