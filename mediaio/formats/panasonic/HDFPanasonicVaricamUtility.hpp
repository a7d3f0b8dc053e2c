#pragma once
// Panasonic VariCam cards: the P2 layout with the essence in CONTENTS/AVCLIP. The clip XML
// is read line by line into the additional metadata.

#include <filesystem>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "formats/base/HDFUtility.hpp"

namespace mediorb {

class HDFPanasonicVaricamUtility : public HDFUtility {
public:
    // Clip files are small; a file of more elements than a clip has gets only the first.
    static constexpr std::size_t kMaximumAdditionalMetadataEntries = 10'000;

    HDFPanasonicVaricamUtility();
    std::string className() const override { return "HDFPanasonicVaricamUtility"; }
    static std::shared_ptr<HDFPanasonicVaricamUtility> sharedInstance();

    void determineMediaPlaybackLevelOfItemAtURL(const std::filesystem::path& url,
                                                LevelHandler completionHandler) const override;
    void discoverFormatNodeTypeOfItemAtURL(const std::filesystem::path& url,
                                           LevelHandler completionHandler) const override;
    MetadataDictionary metadataDictionaryForFileAtURL(const std::filesystem::path& url,
                                                      const std::vector<std::string>& keysToLoad) const override;
    // VariCam clips keep their audio inside the essence: always empty.
    std::vector<std::filesystem::path> associatedExternalAudioURLsForVideoFileAtURL(
        const std::filesystem::path& url) const;
    std::vector<std::filesystem::path> orderedVolumeURLsForVideoFile(const std::filesystem::path& url) const override;
    // VariCam recordings are not ordered into spans: always empty.
    std::vector<std::filesystem::path> orderedSpanURLsForVideoFile(const std::filesystem::path& url) const override;
    std::vector<std::filesystem::path> sidecarURLsForMediaFile(const std::filesystem::path& url) const override;

    // The element lines of a clip XML as name -> text, the later of two equal names
    // winning; attributes stay part of the name.
    static MetadataDictionary clipXMLEntries(const std::string& xml);
};

}  // namespace mediorb
