#pragma once
// Movies of Canon EOS still cameras, in a DCIM folder whose name holds "EOS".

#include <filesystem>
#include <memory>
#include <string>
#include <vector>

#include "formats/canon/HDFCanonEOSUtility.hpp"

namespace mediorb {

class HDFCanonEOSConsumerUtility : public HDFCanonEOSUtility {
public:
    HDFCanonEOSConsumerUtility();
    std::string className() const override { return "HDFCanonEOSConsumerUtility"; }
    static std::shared_ptr<HDFCanonEOSConsumerUtility> sharedInstance();

    // The folder test, then the AVFoundation level; the handler may be called later.
    void determineMediaPlaybackLevelOfItemAtURL(const std::filesystem::path& url,
                                                LevelHandler completionHandler) const override;
    MetadataDictionary metadataDictionaryForFileAtURL(const std::filesystem::path& url,
                                                      const std::vector<std::string>& keysToLoad) const override;
    std::vector<std::filesystem::path> sidecarURLsForMediaFile(const std::filesystem::path& url) const override;
    // The ".mov" files of the EOS folder, in listing order.
    std::vector<std::filesystem::path> orderedVolumeURLsForVideoFile(const std::filesystem::path& url) const override;
    std::vector<std::filesystem::path> orderedSpanURLsForVideoFile(const std::filesystem::path& url) const override;
};

}  // namespace mediorb
