#pragma once
// The application's temporary-items folder: per user, emptied at each launch.

#include <filesystem>
#include <string>

namespace sumwise {

// cache/QuillonWorks/Sumwise-TemporaryItems.
std::filesystem::path sumwiseTemporaryItemsDirectory();

// Empties the folder, or makes it when it is missing; links are removed, never
// followed. A failure is logged as "Could not clear temp directory: " and the
// reason; answers whether the folder now exists and is empty.
bool clearTempFolder(const std::filesystem::path& folder = sumwiseTemporaryItemsDirectory());

}  // namespace sumwise
