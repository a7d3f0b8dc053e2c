#pragma once
// The per-clip XML file Sony cameras write beside a clip (the non-real-time metadata
// file): its start timecode (the first LTC change entry), camera model and serial
// number, lens model and recording location. No card layout of its own; the XDCAM EX,
// XAVC and JVC card utilities use it.

#include <cstdint>
#include <filesystem>
#include <memory>
#include <optional>
#include <string>
#include <string_view>

#include "formats/base/HDFUtility.hpp"

namespace mediorb {

class HDFSonyXDCAMUtility : public HDFUtility {
public:
    std::string className() const override { return "HDFSonyXDCAMUtility"; }
    static std::shared_ptr<HDFSonyXDCAMUtility> sharedInstance();

    // The first file directly in the clip's folder (hidden files skipped) whose name ends
    // in ".xml" and holds the clip's name without extension, both ignoring case.
    std::optional<std::filesystem::path> metadataFileCorrespondingToVideoFile(
        const std::filesystem::path& url) const override;
    // From the first LTC change entry of status "increment", at the LTC table's rate.
    std::uint64_t bcdStartTimecodeForVideoFileAtURL(const std::filesystem::path& url) const override;
    // The value after valueLine in the first element of tag whose opening tag holds
    // descriptor; nullopt when there is none.
    std::optional<std::string> xmlValueInMetadataFile(const std::filesystem::path& xmlFile, std::string_view tag,
                                                      std::string_view descriptor, std::string_view valueLine) const;
    MetadataDictionary metadataDictionaryForFileAtURL(const std::filesystem::path& url,
                                                      const std::vector<std::string>& keysToLoad) const override;
    // Every file below the clip's grandparent folder whose path holds the clip's name.
    std::vector<std::filesystem::path> sidecarURLsForMediaFile(const std::filesystem::path& url) const override;
    // Camera, lens and location from the clip XML; empty without one.
    std::optional<MetadataDictionary> sidecarFileMetadataForMediaFile(const std::filesystem::path& url) const override;
};

}  // namespace mediorb
