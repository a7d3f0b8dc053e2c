#pragma once
// What the two Sony MXF card utilities share: the Clip/Sub folder rule, and metadata from
// the MXF and FFmpeg utilities labelled as the card's.

#include <cstdint>
#include <filesystem>
#include <string>
#include <vector>

#include "formats/base/HDFUtility.hpp"

namespace mediorb::sony {

// 0x89 in a Clip folder, 0x111 in a Sub folder (names ignoring case), each with the audio
// bit of mxfLevel, when mxfLevel has video and the path lies under an XDROOT folder
// exactly when underXDROOT asks for one; otherwise 0.
std::uint64_t mxfCardNodeType(const std::filesystem::path& url, std::uint64_t mxfLevel, bool underXDROOT);

// The level of an existing file through the shared MXF utility and the rule above.
void mxfCardPlaybackLevel(const HDFUtility& card, const std::filesystem::path& url, bool underXDROOT,
                          HDFUtility::LevelHandler completionHandler);

// The MXF utility's dictionary merged over the FFmpeg utility's, then the card's format,
// maker, container, recording format (when given) and sidecar paths.
MetadataDictionary mxfCardMetadata(const HDFUtility& card, const std::filesystem::path& url,
                                   const std::vector<std::string>& keysToLoad, const char* mediaFormat,
                                   const char* recordingFormat);

}  // namespace mediorb::sony
