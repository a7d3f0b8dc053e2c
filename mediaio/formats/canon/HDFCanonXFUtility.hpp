#pragma once
// Canon XF camcorders: MXF clips whose header names Canon and an XF product, in clip
// folders under CONTENTS/CLIPS. The merge and span partners of the Cinema EOS utility
// are this one's.

#include <filesystem>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "formats/base/HDFUtility.hpp"

namespace mediorb {

class HDFCanonXFUtility : public HDFUtility {
public:
    HDFCanonXFUtility();
    std::string className() const override { return "HDFCanonXFUtility"; }
    static std::shared_ptr<HDFCanonXFUtility> sharedInstance();

    // The header test with the word "XF"; called once, before returning.
    void determineMediaPlaybackLevelOfItemAtURL(const std::filesystem::path& url,
                                                LevelHandler completionHandler) const override;
    // The MXF utility's answer.
    std::uint64_t bcdStartTimecodeForVideoFileAtURL(const std::filesystem::path& url) const override;
    MetadataDictionary metadataDictionaryForFileAtURL(const std::filesystem::path& url,
                                                      const std::vector<std::string>& keysToLoad) const override;
    // The Cinema EOS utility's reading of the clip XML.
    std::optional<MetadataDictionary> sidecarFileMetadataForMediaFile(const std::filesystem::path& url) const override;
    // The first sidecar with the extension "xml" (any case).
    std::optional<std::filesystem::path> metadataFileCorrespondingToVideoFile(
        const std::filesystem::path& url) const override;
    // Every file below CLIPS whose path holds the clip folder's name.
    std::vector<std::filesystem::path> sidecarURLsForMediaFile(const std::filesystem::path& url) const override;
    // The MXF files of every clip folder of CLIPS that carry their folder's name, in listing order.
    std::vector<std::filesystem::path> orderedVolumeURLsForVideoFile(const std::filesystem::path& url) const override;
    // The partners in the file's own clip folder.
    std::vector<std::filesystem::path> orderedSpanURLsForVideoFile(const std::filesystem::path& url) const override;
    std::optional<std::vector<std::string>> volumeRootsList() const override;

    // The XF and Cinema EOS sidecar rules.
    static std::vector<std::filesystem::path> clipFolderSidecars(const std::filesystem::path& url);
    static std::optional<std::filesystem::path> firstXMLSidecar(const std::vector<std::filesystem::path>& sidecars);
    // The MXF and FFmpeg metadata, the maker keys, sidecars and clip XML items.
    static MetadataDictionary canonMXFMetadata(const HDFUtility& utility, const std::filesystem::path& url,
                                               const std::vector<std::string>& keysToLoad,
                                               const std::string& mediaFormat);
};

}  // namespace mediorb
