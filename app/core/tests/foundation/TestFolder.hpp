#pragma once
// A private temporary folder per test, removed afterwards, and helpers to point
// the per-user folders and the settings store at it.

#include <atomic>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <stdexcept>
#include <string>

#include <unistd.h>

#include "outside/foundation/UserDefaults.hpp"

namespace sumwise::testing {

class TestFolder {
public:
    TestFolder() {
        std::string pattern = (std::filesystem::temp_directory_path() / "sumwise-foundation-XXXXXX").string();
        if (!::mkdtemp(pattern.data())) throw std::runtime_error("mkdtemp failed");
        path_ = pattern;
    }
    ~TestFolder() {
        std::error_code ec;
        std::filesystem::remove_all(path_, ec);
    }
    TestFolder(const TestFolder&) = delete;
    TestFolder& operator=(const TestFolder&) = delete;

    const std::filesystem::path& path() const { return path_; }
    std::filesystem::path operator/(const std::string& name) const { return path_ / name; }

    // Points the XDG folders here and gives the process a fresh standard store.
    void adoptAsUserFolders() const {
        ::setenv("XDG_DATA_HOME", (path_ / "data").c_str(), 1);
        ::setenv("XDG_CONFIG_HOME", (path_ / "config").c_str(), 1);
        ::setenv("XDG_CACHE_HOME", (path_ / "cache").c_str(), 1);
        ::setenv("XDG_DOCUMENTS_DIR", (path_ / "Documents").c_str(), 1);
        static std::atomic<int> counter{0};
        outside::foundation::UserDefaults::setStandardBundleIdentifier(
            "com.quillonworks.Sumwise.tests." + std::to_string(::getpid()) + "." +
            std::to_string(counter.fetch_add(1)));
    }

    static void writeFile(const std::filesystem::path& path, const std::string& content) {
        std::ofstream out(path, std::ios::binary);
        out << content;
        if (!out) throw std::runtime_error("could not write " + path.string());
    }
    static std::string readFile(const std::filesystem::path& path) {
        std::ifstream in(path, std::ios::binary);
        return std::string(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
    }

private:
    std::filesystem::path path_;
};

}  // namespace sumwise::testing
