#pragma once
// A private temporary folder per test, and small file helpers.

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <stdexcept>
#include <string>

#include <unistd.h>

namespace sumwise::testing {

class SearchFolder {
public:
    SearchFolder() {
        std::string pattern = (std::filesystem::temp_directory_path() / "sumwise-search-XXXXXX").string();
        if (!::mkdtemp(pattern.data())) throw std::runtime_error("mkdtemp failed");
        path_ = pattern;
    }
    ~SearchFolder() {
        std::error_code ec;
        std::filesystem::remove_all(path_, ec);
    }
    SearchFolder(const SearchFolder&) = delete;
    SearchFolder& operator=(const SearchFolder&) = delete;

    const std::filesystem::path& path() const { return path_; }
    std::filesystem::path operator/(const std::string& name) const { return path_ / name; }

    // Writes a file, making its folders.
    std::filesystem::path write(const std::string& relative, const std::string& content = "x") const {
        auto file = path_ / relative;
        std::filesystem::create_directories(file.parent_path());
        std::ofstream out(file, std::ios::binary);
        out << content;
        if (!out) throw std::runtime_error("could not write " + file.string());
        return file;
    }
    static void write_static(const std::filesystem::path& file, const std::string& content) {
        std::ofstream out(file, std::ios::binary);
        out << content;
        if (!out) throw std::runtime_error("could not write " + file.string());
    }
    static std::string read(const std::filesystem::path& path) {
        std::ifstream in(path, std::ios::binary);
        return std::string(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
    }

private:
    std::filesystem::path path_;
};

}  // namespace sumwise::testing
