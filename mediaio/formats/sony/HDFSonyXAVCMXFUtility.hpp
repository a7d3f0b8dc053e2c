#pragma once
// Sony XAVC and XDCAM MXF cards: MXF clips in the Clip and Sub folders under XDROOT. All MXF
// clips of the XDROOT Clip folder are merged; camera and lens values come from the clip XML.

#include <cstdint>
#include <filesystem>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "formats/base/HDFUtility.hpp"

namespace mediorb {

class HDFSonyXAVCMXFUtility : public HDFUtility {
public:
    HDFSonyXAVCMXFUtility();
    std::string className() const override { return "HDFSonyXAVCMXFUtility"; }
    static std::shared_ptr<HDFSonyXAVCMXFUtility> sharedInstance();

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
    std::optional<MetadataDictionary> sidecarFileMetadataForMediaFile(const std::filesystem::path& url) const override;
};

}  // namespace mediorb
