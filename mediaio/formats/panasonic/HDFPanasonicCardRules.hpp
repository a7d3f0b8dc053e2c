#pragma once
// What P2 and VariCam cards share. Both keep each clip under CONTENTS as files of one base
// name: the essence (VIDEO on P2, AVCLIP on VariCam), audio channel files (AUDIO), the
// clip XML (CLIP), an icon (ICON) and a proxy movie (PROXY). The two utilities differ in
// the essence folder's name and in what they read of the clip XML.

#include <filesystem>
#include <optional>
#include <string>
#include <vector>

#include "formats/base/HDFUtility.hpp"

namespace mediorb::panasonic {

// The MXF probe, then the file's position on the card (essenceFolder: "VIDEO" or "AVCLIP").
void determinePlaybackLevel(const std::filesystem::path& url, const std::string& essenceFolder,
                            HDFUtility::LevelHandler completionHandler);
void discoverNodeType(const std::filesystem::path& url, const std::string& essenceFolder,
                      HDFUtility::LevelHandler completionHandler);
// Every ".mxf" file of CONTENTS/<essenceFolder>, in listing order (at least two).
std::vector<std::filesystem::path> essenceFilesBeside(const std::filesystem::path& url, const std::string& essenceFolder);
// Every file below CONTENTS named like the clip.
std::vector<std::filesystem::path> clipSidecars(const std::filesystem::path& url);
// The folder named sibling beside CONTENTS/<essenceFolder>, or the file's own folder when
// the file lies elsewhere.
std::filesystem::path siblingFolder(const std::filesystem::path& url, const std::string& essenceFolder,
                                    const std::string& sibling);
// The clip XML "<base>.xml" in CONTENTS/CLIP, whatever its case; nullopt when missing.
// The card a clip file lies on: the folder holding CONTENTS when the file lies in
// CONTENTS/<essence folder>, else the file's own folder. Its sidecars are read only
// where they resolve inside it.
std::filesystem::path cardRootOf(const std::filesystem::path& url, const std::string& essenceFolder);
std::optional<std::filesystem::path> clipXMLFile(const std::filesystem::path& url, const std::string& essenceFolder);
// The MXF metadata with the keys both card kinds set.
MetadataDictionary cardMetadata(const HDFUtility& utility, const std::filesystem::path& url,
                                const std::vector<std::string>& keysToLoad, const std::string& mediaFormat);

}  // namespace mediorb::panasonic
