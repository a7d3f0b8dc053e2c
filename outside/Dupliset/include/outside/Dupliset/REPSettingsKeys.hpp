#pragma once
// Settings keys of the replication library; each constant holds its own name.

namespace outside::Dupliset {

inline constexpr const char* kREPPreferencesGenerateThumbnailsKey = "kREPPreferencesGenerateThumbnailsKey";
inline constexpr const char* kREPPreferencesFirstThumbnailAtZeroKey = "kREPPreferencesFirstThumbnailAtZeroKey";
inline constexpr const char* kREPPreferencesGenerateMultipleThumbnails = "kREPPreferencesGenerateMultipleThumbnails";
inline constexpr const char* kREPPreferencesIgnoreHiddenKey = "kREPPreferencesIgnoreHiddenKey";

}  // namespace outside::Dupliset
