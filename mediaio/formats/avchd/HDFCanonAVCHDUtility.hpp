#pragma once
// Canon AVCHD cards: AVCHD streams in PRIVATE/AVCHD/BDMV/STREAM.
// A CANON folder in PRIVATE/AVCHD and no intact AVF_INFO folder mark them.

#include <filesystem>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "formats/avchd/HDFAVCHDUtility.hpp"

namespace mediorb {

class HDFCanonAVCHDUtility : public HDFAVCHDUtility {
public:
    HDFCanonAVCHDUtility();
    std::string className() const override { return "HDFCanonAVCHDUtility"; }
    static std::shared_ptr<HDFCanonAVCHDUtility> sharedInstance();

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
};

}  // namespace mediorb
