#pragma once
// Sony XDCAM EX cards: MP4 clips in the clip folders under BPAV/CLPR. Every clip of a card
// is one of its volumes; clips whose names share their first 8 characters continue one
// recording. Start timecode and camera values come from the clip XML.

#include <cstdint>
#include <filesystem>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "formats/base/HDFUtility.hpp"

namespace mediorb {

class HDFSonyXDCAMExUtility : public HDFUtility {
public:
    HDFSonyXDCAMExUtility();
    std::string className() const override { return "HDFSonyXDCAMExUtility"; }
    static std::shared_ptr<HDFSonyXDCAMExUtility> sharedInstance();

    // 0x89 for an MP4 clip in a clip folder of BPAV/CLPR that the FFmpeg utility sees video
    // in, with its audio bit; 0 for anything else, JVC's BPAV folders included.
    void determineMediaPlaybackLevelOfItemAtURL(const std::filesystem::path& url,
                                                LevelHandler completionHandler) const override;
    // The folder rule alone, given the FFmpeg utility's level of the file.
    static std::uint64_t cardNodeType(const std::filesystem::path& url, std::uint64_t ffmpegLevel);
    std::uint64_t bcdStartTimecodeForVideoFileAtURL(const std::filesystem::path& url) const override;
    MetadataDictionary metadataDictionaryForFileAtURL(const std::filesystem::path& url,
                                                      const std::vector<std::string>& keysToLoad) const override;
    std::optional<std::vector<std::string>> volumeRootsList() const override;
    std::vector<std::filesystem::path> orderedVolumeURLsForVideoFile(const std::filesystem::path& url) const override;
    std::vector<std::filesystem::path> sidecarURLsForMediaFile(const std::filesystem::path& url) const override;
    std::vector<std::filesystem::path> orderedSpanURLsForVideoFile(const std::filesystem::path& url) const override;
};

}  // namespace mediorb
