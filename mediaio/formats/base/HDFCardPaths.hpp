#pragma once
// Name and folder rules the camera-card utilities share. Card layouts name their folders
// and files in a fixed case that cards written on other systems do not keep ("CLIP" or
// "clip"), so names are compared ignoring case, with full Unicode case folding; folder
// listings keep the order the file system gives.

#include <filesystem>
#include <string>
#include <string_view>
#include <vector>

namespace mediorb {

class HDFCardPaths {
public:
    HDFCardPaths() = delete;

    static bool equalIgnoringCase(std::string_view a, std::string_view b);
    static bool containsIgnoringCase(std::string_view text, std::string_view fragment);
    static bool hasPrefixIgnoringCase(std::string_view text, std::string_view prefix);
    static bool hasSuffixIgnoringCase(std::string_view text, std::string_view suffix);
    // Unicode upper case of UTF-8 text.
    static std::string upperCased(std::string_view text);

    // The extension without its dot equals ext ignoring case ("MXF" for "mxf").
    static bool hasExtension(const std::filesystem::path& path, std::string_view ext);
    // The name of the folder holding the item, and of the folder holding that.
    static std::string parentName(const std::filesystem::path& path);
    static std::string grandparentName(const std::filesystem::path& path);

    // The entries of a folder in the order the file system lists them; empty when it
    // cannot be listed. Links are listed as they are.
    static std::vector<std::filesystem::path> listFolder(const std::filesystem::path& folder);
    // Whether the path names a folder (following links) or an existing non-folder.
    static bool isFolder(const std::filesystem::path& path);
    static bool isFile(const std::filesystem::path& path);
};

}  // namespace mediorb
