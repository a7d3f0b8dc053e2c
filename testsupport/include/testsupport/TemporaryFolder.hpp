#pragma once
// A private folder under the system temporary folder for one test (or one test
// program), removed with everything in it when the object goes. The removal works
// through folder descriptors and never follows a symbolic link: a link inside the
// folder is removed as a link, whatever it points at.

#include <cstdint>
#include <filesystem>
#include <span>
#include <string>
#include <string_view>

namespace testsupport {

class TemporaryFolder {
public:
    // Makes "<temp>/<prefix>-XXXXXX" with mkdtemp; throws std::runtime_error when it cannot.
    explicit TemporaryFolder(std::string_view prefix = "suite-test");
    ~TemporaryFolder();
    TemporaryFolder(TemporaryFolder&& other) noexcept;
    TemporaryFolder& operator=(TemporaryFolder&& other) noexcept;
    TemporaryFolder(const TemporaryFolder&) = delete;
    TemporaryFolder& operator=(const TemporaryFolder&) = delete;

    // The folder's canonical path (the system temporary folder may itself be a link).
    const std::filesystem::path& path() const { return path_; }
    std::filesystem::path operator/(const std::filesystem::path& relative) const { return path_ / relative; }

    // Writes contents to the relative path (making its folders) and answers the full path.
    std::filesystem::path write(const std::filesystem::path& relative, std::string_view contents) const;
    std::filesystem::path write(const std::filesystem::path& relative, std::span<const std::uint8_t> bytes) const;

    // Removes the folder and its contents now; true when nothing of it is left.
    bool remove();

private:
    std::filesystem::path path_;
};

// Removes path and, when it is a real folder, everything below it, without following any
// symbolic link (a link is removed itself). True when nothing is left at path.
bool removeTree(const std::filesystem::path& path);

}  // namespace testsupport
