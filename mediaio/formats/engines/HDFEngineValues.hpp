#pragma once
// Small rules both playback-engine utilities share.

#include <filesystem>
#include <optional>
#include <string>
#include <string_view>

#include "formats/base/MetadataValue.hpp"

namespace mediorb::engines {

// The first container the path's extension stands for, stored under the file-container key.
void storeFileContainerForPath(MetadataDictionary& metadata, const std::filesystem::path& path);
// The audio format name the system gives, cut before its first ",": "Linear PCM, 16 bit ..."
// is stored as "Linear PCM". Empty when the name is empty.
std::string audioFormatNameBeforeFirstComma(std::string_view name);
// Whether the bytes are well-formed UTF-8.
bool isValidUTF8(std::string_view text);

}  // namespace mediorb::engines
