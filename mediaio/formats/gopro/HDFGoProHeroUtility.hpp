#pragma once
// GoPro Hero cards: MP4 movies directly in a sub-folder of DCIM whose names hold "GO" or
// "GP". The AVFoundation utility tells what of them plays; the movies of one recording
// folder that carry "gopro" in their names are merged.

#include <cstdint>
#include <filesystem>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "formats/base/HDFUtility.hpp"

namespace mediorb {

class HDFGoProHeroUtility : public HDFUtility {
public:
    HDFGoProHeroUtility();
    std::string className() const override { return "HDFGoProHeroUtility"; }
    static std::shared_ptr<HDFGoProHeroUtility> sharedInstance();

    // The card rule, then the AVFoundation utility's node type, handed the caller's handler.
    void determineMediaPlaybackLevelOfItemAtURL(const std::filesystem::path& url,
                                                LevelHandler completionHandler) const override;
    void discoverFormatNodeTypeOfItemAtURL(const std::filesystem::path& url,
                                           LevelHandler completionHandler) const override;
    // The card rule alone: a regular file named with "GO" or "GP" directly in a folder of DCIM.
    static bool isCardMovie(const std::filesystem::path& url);

    MetadataDictionary metadataDictionaryForFileAtURL(const std::filesystem::path& url,
                                                      const std::vector<std::string>& keysToLoad) const override;
    std::vector<std::filesystem::path> orderedVolumeURLsForVideoFile(const std::filesystem::path& url) const override;
    std::optional<std::vector<std::string>> volumeRootsList() const override;
};

}  // namespace mediorb
