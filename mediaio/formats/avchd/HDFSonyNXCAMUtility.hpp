#pragma once
// Sony NXCAM cards: AVCHD streams in AVCHD/BDMV/STREAM.
// An intact AVF_INFO folder marks them.

#include <filesystem>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "formats/avchd/HDFAVCHDUtility.hpp"

namespace mediorb {

class HDFSonyNXCAMUtility : public HDFAVCHDUtility {
public:
    HDFSonyNXCAMUtility();
    std::string className() const override { return "HDFSonyNXCAMUtility"; }
    static std::shared_ptr<HDFSonyNXCAMUtility> sharedInstance();

    // The card test, then the stream probe.
    void determineMediaPlaybackLevelOfItemAtURL(const std::filesystem::path& url,
                                                LevelHandler completionHandler) const override;
    std::uint64_t bcdStartTimecodeFromMTSVideoFile(const std::filesystem::path& url) const override;
    MetadataDictionary metadataDictionaryForFileAtURL(const std::filesystem::path& url,
                                                      const std::vector<std::string>& keysToLoad) const override;
    std::vector<std::filesystem::path> sidecarURLsForMediaFile(const std::filesystem::path& url) const override;
    std::optional<std::vector<std::string>> volumeRootsList() const override;
    std::string videoDirectorySuffix() const;

protected:
    std::optional<HDFMDPMTimecode> mdpmTimecodeFromMTSVideoFile(const std::filesystem::path& url) const override;
    // Every file is read, whatever its extension.
    bool readsStartTimecodeOfFile(const std::filesystem::path& url) const override;
};

}  // namespace mediorb
