#pragma once
// JVC ProHD cards in the XDCAM EX layout: MP4 clips in the clip folders of
// PRIVATE/JVC/BPAV/CLPR. The clip XML, start timecode and file order are those of the
// Sony XDCAM utilities.

#include <filesystem>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "formats/jvc/HDFJVCProHDUtility.hpp"

namespace mediorb {

class HDFJVCProHDXDCAMUtility : public HDFJVCProHDUtility {
public:
    HDFJVCProHDXDCAMUtility();
    std::string className() const override { return "HDFJVCProHDXDCAMUtility"; }
    static std::shared_ptr<HDFJVCProHDXDCAMUtility> sharedInstance();

    // An ".MP4" file in PRIVATE/JVC/BPAV/CLPR/<its folder>/, at the FFmpeg utility's level;
    // the handler may be called later, on another thread.
    void determineMediaPlaybackLevelOfItemAtURL(const std::filesystem::path& url,
                                                LevelHandler completionHandler) const override;
    std::optional<std::filesystem::path> metadataFileCorrespondingToVideoFile(
        const std::filesystem::path& url) const override;
    std::uint64_t bcdStartTimecodeForVideoFileAtURL(const std::filesystem::path& url) const override;
    MetadataDictionary metadataDictionaryForFileAtURL(const std::filesystem::path& url,
                                                      const std::vector<std::string>& keysToLoad) const override;
    std::optional<MetadataDictionary> sidecarFileMetadataForMediaFile(const std::filesystem::path& url) const override;
    // Every file below the clip folder named like the clip.
    std::vector<std::filesystem::path> sidecarURLsForMediaFile(const std::filesystem::path& url) const override;
    std::vector<std::filesystem::path> orderedVolumeURLsForVideoFile(const std::filesystem::path& url) const override;
    std::vector<std::filesystem::path> orderedSpanURLsForVideoFile(const std::filesystem::path& url) const override;
    std::optional<std::vector<std::string>> volumeRootsList() const override;
};

}  // namespace mediorb
