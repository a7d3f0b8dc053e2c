#pragma once
// Blackmagic RAW clips (.braw), read through the Blackmagic RAW reader. Posters are
// decoded at the smallest of the reader's power-of-two sizes that is still as wide as
// asked for.

#include <memory>
#include <string>

#include "formats/base/HDFDecoderUtility.hpp"
#include "formats/base/HDFUtility.hpp"

namespace mediorb {

class HDFBlackmagicRAWUtility : public HDFUtility, public HDFDecoderUtility {
public:
    HDFBlackmagicRAWUtility();
    std::string className() const override { return "HDFBlackmagicRAWUtility"; }
    static std::shared_ptr<HDFBlackmagicRAWUtility> sharedInstance();

    // 0x1 for an existing ".braw" file (any case) that the reader loads; else 0.
    void determineMediaPlaybackLevelOfItemAtURL(const std::filesystem::path& url,
                                                LevelHandler completionHandler) const override;
    void discoverFormatNodeTypeOfItemAtURL(const std::filesystem::path& url,
                                           LevelHandler completionHandler) const override;
    MetadataDictionary metadataDictionaryForFileAtURL(const std::filesystem::path& url,
                                                      const std::vector<std::string>& keysToLoad) const override;
    // The reader's "<clip>.sidecar" file beside the clip, when it exists.
    std::vector<std::filesystem::path> sidecarURLsForMediaFile(const std::filesystem::path& url) const override;

    // The largest of 2, 4 and 8 that keeps the decoded width at least the maximum width;
    // 1 otherwise (also for a clip narrower than the maximum).
    static unsigned scaleFactorForDecodedWidth(double clipWidth, std::uint64_t maximumWidth);

    bool fileAtURLHasVideoTrack(const std::filesystem::path& url) const override;
    // Yes for a clip of this utility whose reader finds sound in it (camera clips carry
    // PCM sound beside their frames).
    bool fileAtURLHasAudioTrack(const std::filesystem::path& url) const override;
    // An empty list.
    std::optional<std::vector<MetadataDictionary>> trackDecodingInformationForMediaVolumeAtURL(
        const std::filesystem::path& url) const override;
    // Frame 0 at scale factor 8, as decoded. Synchronous, as are the other two.
    void asynchronuslyCreatePosterImageForVideoFileAtURL(const std::filesystem::path& url,
                                                         ImageHandler completionHandler) const override;
    void asynchronuslyCreatePosterImageForVideoFileAtURL(const std::filesystem::path& url,
                                                         std::uint64_t maximumImageWidth,
                                                         ImageHandler completionHandler) const override;
    // Frame 0 within the width; without it, why the decoder gave none. Synchronous.
    void asynchronuslyCreatePosterImageOrReasonForVideoFileAtURL(const std::filesystem::path& url,
                                                                 std::uint64_t maximumImageWidth,
                                                                 PosterHandler completionHandler) const override;
    // The decoder's reason when frame 0 of the clip cannot be decoded here.
    std::optional<outside::foundation::Error> frameDecodeFailureForFileAtURL(const std::filesystem::path& url) const override;
    void asynchronuslyCreatePosterImageTiffDataForVideoFileAtURL(const std::filesystem::path& url,
                                                                 const std::vector<double>& imageLocationPercentages,
                                                                 std::uint64_t maximumImageWidth,
                                                                 TiffDataHandler completionHandler) const override;

private:
    std::uint64_t brawLevel(const std::filesystem::path& url) const;
};

}  // namespace mediorb
