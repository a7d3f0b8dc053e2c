#pragma once
// The per-user folders, after the XDG base-directory rules.

#include <filesystem>
#include <string>

namespace outside::foundation {

std::filesystem::path homeDirectory();
// $XDG_DATA_HOME, else ~/.local/share: what stands for Application Support.
std::filesystem::path applicationSupportDirectory();
// $XDG_CONFIG_HOME, else ~/.config.
std::filesystem::path configDirectory();
// $XDG_CACHE_HOME, else ~/.cache.
std::filesystem::path cacheDirectory();
// $XDG_DOCUMENTS_DIR, else XDG_DOCUMENTS_DIR of user-dirs.dirs, else ~/Documents.
std::filesystem::path documentsDirectory();
// $XDG_RUNTIME_DIR, else nothing usable: an empty path.
std::filesystem::path runtimeDirectory();
// cache/QuillonWorks/<appName>-TemporaryItems (not created here).
std::filesystem::path temporaryItemsDirectory(const std::string& appName);

}  // namespace outside::foundation
