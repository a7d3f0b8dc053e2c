#pragma once
// Canon Cinema RAW Light clips (.CRM), read through the Canon RAW reader. Posters are
// decoded on the global queue and answered there.

#include <memory>
#include <string>

#include "formats/base/HDFDecoderUtility.hpp"
#include "formats/base/HDFUtility.hpp"

namespace mediorb {

class HDFCanonCRMUtility : public HDFUtility, public HDFDecoderUtility {
public:
    HDFCanonCRMUtility();
    std::string className() const override { return "HDFCanonCRMUtility"; }
    static std::shared_ptr<HDFCanonCRMUtility> sharedInstance();

    // 0x1 for an existing file whose upper-cased name ends in "CRM" and that the reader
    // loads; else 0.
    void determineMediaPlaybackLevelOfItemAtURL(const std::filesystem::path& url,
                                                LevelHandler completionHandler) const override;
    void discoverFormatNodeTypeOfItemAtURL(const std::filesystem::path& url,
                                           LevelHandler completionHandler) const override;
    MetadataDictionary metadataDictionaryForFileAtURL(const std::filesystem::path& url,
                                                      const std::vector<std::string>& keysToLoad) const override;
    // None.
    std::vector<std::filesystem::path> sidecarURLsForMediaFile(const std::filesystem::path& url) const override;

    bool fileAtURLHasVideoTrack(const std::filesystem::path& url) const override;
    // The AVFoundation utility's answer.
    bool fileAtURLHasAudioTrack(const std::filesystem::path& url) const override;
    // nullopt.
    std::optional<std::vector<MetadataDictionary>> trackDecodingInformationForMediaVolumeAtURL(
        const std::filesystem::path& url) const override;
    void asynchronuslyCreatePosterImageForVideoFileAtURL(const std::filesystem::path& url,
                                                         ImageHandler completionHandler) const override;
    // Frame 0 within the width; without it, why the decoder gave none. On the global queue.
    void asynchronuslyCreatePosterImageOrReasonForVideoFileAtURL(const std::filesystem::path& url,
                                                                 std::uint64_t maximumImageWidth,
                                                                 PosterHandler completionHandler) const override;
    // The decoder's reason when frame 0 of the clip cannot be decoded here.
    std::optional<outside::foundation::Error> frameDecodeFailureForFileAtURL(const std::filesystem::path& url) const override;
    void asynchronuslyCreatePosterImageForVideoFileAtURL(const std::filesystem::path& url,
                                                         std::uint64_t maximumImageWidth,
                                                         ImageHandler completionHandler) const override;
    void asynchronuslyCreatePosterImageTiffDataForVideoFileAtURL(const std::filesystem::path& url,
                                                                 const std::vector<double>& imageLocationPercentages,
                                                                 std::uint64_t maximumImageWidth,
                                                                 TiffDataHandler completionHandler) const override;

private:
    std::uint64_t crmLevel(const std::filesystem::path& url) const;
};

}  // namespace mediorb
