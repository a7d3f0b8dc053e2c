#pragma once
// Sony XDCAM HD discs and cards: MXF clips in the Clip and Sub folders of a card without an
// XDROOT folder. Clips whose names hold "clip" in one Clip folder are merged.

#include <cstdint>
#include <filesystem>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "formats/base/HDFUtility.hpp"

namespace mediorb {

class HDFSonyXDCAMHDUtility : public HDFUtility {
public:
    HDFSonyXDCAMHDUtility();
    std::string className() const override { return "HDFSonyXDCAMHDUtility"; }
    static std::shared_ptr<HDFSonyXDCAMHDUtility> sharedInstance();

    // 0x89 for a clip in a Clip folder, 0x111 for one in a Sub folder, with the audio bit
    // of the MXF utility's level; 0 for anything else.
    void determineMediaPlaybackLevelOfItemAtURL(const std::filesystem::path& url,
                                                LevelHandler completionHandler) const override;
    // The folder rule alone, given the MXF utility's level of the file.
    static std::uint64_t cardNodeType(const std::filesystem::path& url, std::uint64_t mxfLevel);
    MetadataDictionary metadataDictionaryForFileAtURL(const std::filesystem::path& url,
                                                      const std::vector<std::string>& keysToLoad) const override;
    std::optional<std::vector<std::string>> volumeRootsList() const override;
    std::vector<std::filesystem::path> orderedVolumeURLsForVideoFile(const std::filesystem::path& url) const override;
    std::vector<std::filesystem::path> sidecarURLsForMediaFile(const std::filesystem::path& url) const override;

};

}  // namespace mediorb
