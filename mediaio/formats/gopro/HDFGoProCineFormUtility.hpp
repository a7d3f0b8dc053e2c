#pragma once
// Movies holding CineForm video (in AVI, QuickTime, MP4 or MXF files). Recognition and
// the size come from probing the first samples with the CineForm decoder; metadata and
// posters from the CineForm reader.

#include <memory>
#include <string>

#include "formats/base/HDFDecoderUtility.hpp"
#include "formats/base/HDFUtility.hpp"

namespace mediorb {

class HDFGoProCineFormUtility : public HDFUtility, public HDFDecoderUtility {
public:
    HDFGoProCineFormUtility();
    std::string className() const override { return "HDFGoProCineFormUtility"; }
    static std::shared_ptr<HDFGoProCineFormUtility> sharedInstance();

    // For an existing file with a CineForm extension and a CineForm stream: 0x1 when a
    // frame decodes, with 0x2 when the file has audio; else 0.
    void determineMediaPlaybackLevelOfItemAtURL(const std::filesystem::path& url,
                                                LevelHandler completionHandler) const override;
    void discoverFormatNodeTypeOfItemAtURL(const std::filesystem::path& url,
                                           LevelHandler completionHandler) const override;
    MetadataDictionary metadataDictionaryForFileAtURL(const std::filesystem::path& url,
                                                      const std::vector<std::string>& keysToLoad) const override;

    bool fileAtURLHasVideoTrack(const std::filesystem::path& url) const override;
    bool fileAtURLHasAudioTrack(const std::filesystem::path& url) const override;
    // nullopt.
    std::optional<std::vector<MetadataDictionary>> trackDecodingInformationForMediaVolumeAtURL(
        const std::filesystem::path& url) const override;
    void asynchronuslyCreatePosterImageForVideoFileAtURL(const std::filesystem::path& url,
                                                         ImageHandler completionHandler) const override;
    void asynchronuslyCreatePosterImageForVideoFileAtURL(const std::filesystem::path& url,
                                                         std::uint64_t maximumImageWidth,
                                                         ImageHandler completionHandler) const override;
    // The reader's thumbnails at the locations; those wider than the maximum are scaled
    // down to it with a Lanczos filter. Synchronous.
    void asynchronuslyCreatePosterImageTiffDataForVideoFileAtURL(const std::filesystem::path& url,
                                                                 const std::vector<double>& imageLocationPercentages,
                                                                 std::uint64_t maximumImageWidth,
                                                                 TiffDataHandler completionHandler) const override;

private:
    std::uint64_t cineFormLevel(const std::filesystem::path& url) const;
};

}  // namespace mediorb
