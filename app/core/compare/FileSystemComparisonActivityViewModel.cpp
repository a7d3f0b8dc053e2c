#include "compare/FileSystemComparisonActivityViewModel.hpp"

#include "compare/FileSystemComparisonActivity.hpp"
#include "compare/FileSystemMultiFileComparisonActivity.hpp"
#include "compare/FileSystemSingleFileComparisonActivity.hpp"
#include "locate/FileSystemFileLocationComparisonActivity.hpp"

namespace sumwise {

namespace {

std::string counted(std::size_t count, const char* singular, const char* plural) {
    return std::to_string(count) + (count < 2 ? singular : plural);
}

}  // namespace

FileSystemComparisonActivityViewModel::FileSystemComparisonActivityViewModel(
    const std::shared_ptr<SumwiseActivity>& activity) {
    if (!activity || !std::dynamic_pointer_cast<FileSystemComparisonActivity>(activity)) return;
    if (std::dynamic_pointer_cast<FileSystemSingleFileComparisonActivity>(activity)) {
        sourceDescription = "1 file";
        compareDescription = "1 file";
    } else if (auto multi = std::dynamic_pointer_cast<FileSystemMultiFileComparisonActivity>(activity)) {
        sourceDescription = counted(multi->sourceFiles().size(), " file", " files");
        compareDescription = counted(multi->targetFiles().size(), " file", " files");
    } else if (auto location = std::dynamic_pointer_cast<FileSystemFileLocationComparisonActivity>(activity)) {
        sourceDescription = counted(location->filesToLocate().size(), " file", " files");
        compareDescription = counted(location->directoriesToSearch().size(), " folder", " folders");
    } else if (auto folders = std::dynamic_pointer_cast<FileSystemDirectoryComparisonActivity>(activity)) {
        sourceDescription = counted(folders->sourceDirectories().size(), " folder", " folders");
        compareDescription = counted(folders->compareDirectories().size(), " folder", " folders");
    }
}

}  // namespace sumwise
