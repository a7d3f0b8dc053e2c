#pragma once
// A file a list builder could not put into its list, and why: the run that
// built the list says so, so a list never looks whole when it is not.

#include <filesystem>
#include <string>

namespace outside::Paperlyn {

struct RPTLeftOutFile {
    std::filesystem::path path;
    std::string reason;
};

}  // namespace outside::Paperlyn
