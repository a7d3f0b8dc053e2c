#pragma once
// The CSV report of a comparison whose result is a list of match groups: a
// "Source" row per group, a "Match" row per copy and an empty line after each
// group, with the size and dates the disk gives at the time of writing.

#include <filesystem>
#include <optional>
#include <string>
#include <vector>

#include "compare/FileComparisonAttributesGroup.hpp"

namespace sumwise {

class FileSystemComparisonActivityReportWriter {
public:
    // Writes "<to>.csv", or the next free "-N" name, never replacing a file.
    // Nothing when the report could not be created or written (logged). The
    // first line says what was compared ("Compared,names and sizes; contents
    // not compared") when compared is not empty.
    static std::optional<std::filesystem::path> write(const std::vector<FileComparisonAttributesGroupPtr>& matchGroups,
                                                      const std::filesystem::path& to, const std::string& compared = {});
};

}  // namespace sumwise
