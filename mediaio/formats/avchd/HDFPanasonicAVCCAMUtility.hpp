#pragma once
// Panasonic AVCCAM cards: AVCHD streams in PRIVATE/AVCHD/BDMV/STREAM.
// Streams in PRIVATE/AVCHD with neither an intact AVF_INFO folder nor a CANON folder.

#include <filesystem>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "formats/avchd/HDFAVCHDUtility.hpp"

namespace mediorb {

class HDFPanasonicAVCCAMUtility : public HDFAVCHDUtility {
public:
    HDFPanasonicAVCCAMUtility();
    std::string className() const override { return "HDFPanasonicAVCCAMUtility"; }
    static std::shared_ptr<HDFPanasonicAVCCAMUtility> sharedInstance();

    // The card test, then the stream probe.
    void determineMediaPlaybackLevelOfItemAtURL(const std::filesystem::path& url,
                                                LevelHandler completionHandler) const override;
    // Any existing item goes to the stream probe (a folder gets 0 there).
    void discoverFormatNodeTypeOfItemAtURL(const std::filesystem::path& url,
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
