#pragma once
// Canon Cinema EOS cameras: ".mxf" clips whose header names Canon and an EOS product. Its
// clip XML gives camera, lens, serial, firmware and location.

#include <filesystem>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "formats/canon/HDFCanonEOSUtility.hpp"

namespace mediorb {

class HDFCanonEOSCinemaUtility : public HDFCanonEOSUtility {
public:
    HDFCanonEOSCinemaUtility();
    std::string className() const override { return "HDFCanonEOSCinemaUtility"; }
    static std::shared_ptr<HDFCanonEOSCinemaUtility> sharedInstance();

    // The header test with the word "EOS" and the extension "mxf".
    void determineMediaPlaybackLevelOfItemAtURL(const std::filesystem::path& url,
                                                LevelHandler completionHandler) const override;
    std::uint64_t bcdStartTimecodeForVideoFileAtURL(const std::filesystem::path& url) const override;
    MetadataDictionary metadataDictionaryForFileAtURL(const std::filesystem::path& url,
                                                      const std::vector<std::string>& keysToLoad) const override;
    // The clip XML items; empty without a clip XML.
    std::optional<MetadataDictionary> sidecarFileMetadataForMediaFile(const std::filesystem::path& url) const override;
    std::optional<std::filesystem::path> metadataFileCorrespondingToVideoFile(
        const std::filesystem::path& url) const override;
    std::vector<std::filesystem::path> sidecarURLsForMediaFile(const std::filesystem::path& url) const override;
    // The XF utility's answers.
    std::vector<std::filesystem::path> orderedVolumeURLsForVideoFile(const std::filesystem::path& url) const override;
    std::vector<std::filesystem::path> orderedSpanURLsForVideoFile(const std::filesystem::path& url) const override;
    // "/CONTENTS/", "CLIPS", then the EOS roots.
    std::optional<std::vector<std::string>> volumeRootsList() const override;
};

}  // namespace mediorb
