#pragma once
// RED R3D clips. A RED card holds a roll folder ("*.RDM") of clip folders ("*.RDC"),
// each with one or more R3D span files and an RMD sidecar. Recognition, metadata,
// sidecar and posters come from the RED reader; the roll gives the merge partners and
// the clip name up to its span number the span partners.

#include <memory>
#include <string>

#include "formats/base/HDFDecoderUtility.hpp"
#include "formats/base/HDFUtility.hpp"

namespace mediorb {

class HDFRedUtility : public HDFUtility, public HDFDecoderUtility {
public:
    HDFRedUtility();
    std::string className() const override { return "HDFRedUtility"; }
    static std::shared_ptr<HDFRedUtility> sharedInstance();

    // 0x1 for an existing file whose upper-cased name ends in "R3D" and that the RED
    // reader loads; else 0. The handler runs before these return.
    void determineMediaPlaybackLevelOfItemAtURL(const std::filesystem::path& url,
                                                LevelHandler completionHandler) const override;
    void discoverFormatNodeTypeOfItemAtURL(const std::filesystem::path& url,
                                           LevelHandler completionHandler) const override;
    // The file system's entries, the reader's clip metadata, then the RED identity.
    MetadataDictionary metadataDictionaryForFileAtURL(const std::filesystem::path& url,
                                                      const std::vector<std::string>& keysToLoad) const override;
    // The clip's RMD file when it exists beside the clip.
    std::vector<std::filesystem::path> sidecarURLsForMediaFile(const std::filesystem::path& url) const override;
    // Every R3D file of every ".RDC" folder of the roll, in listing order; empty below two.
    std::vector<std::filesystem::path> orderedVolumeURLsForVideoFile(const std::filesystem::path& url) const override;
    // The roll's R3D files that share this one's name up to its span number.
    std::vector<std::filesystem::path> orderedSpanURLsForVideoFile(const std::filesystem::path& url) const override;
    // "A001_C001_0101AB_" for "A001_C001_0101AB_001.R3D"; empty when the name has none.
    static std::string spanPrefixForFileName(const std::string& fileName);

    bool fileAtURLHasVideoTrack(const std::filesystem::path& url) const override;
    bool fileAtURLHasAudioTrack(const std::filesystem::path& url) const override;
    // Always nullopt.
    std::optional<std::vector<MetadataDictionary>> trackDecodingInformationForMediaVolumeAtURL(
        const std::filesystem::path& url) const override;
    // The handlers run on the reader's frame queue, after these return.
    void asynchronuslyCreatePosterImageForVideoFileAtURL(const std::filesystem::path& url,
                                                         ImageHandler completionHandler) const override;
    void asynchronuslyCreatePosterImageForVideoFileAtURL(const std::filesystem::path& url,
                                                         std::uint64_t maximumImageWidth,
                                                         ImageHandler completionHandler) const override;
    // Frame 0 within the width; without it, why the decoder gave none.
    void asynchronuslyCreatePosterImageOrReasonForVideoFileAtURL(const std::filesystem::path& url,
                                                                 std::uint64_t maximumImageWidth,
                                                                 PosterHandler completionHandler) const override;
    // The decoder's reason when frame 0 of the clip cannot be decoded here.
    std::optional<outside::foundation::Error> frameDecodeFailureForFileAtURL(const std::filesystem::path& url) const override;
    // Frame location x count of each location, decoded in one request, in frame order.
    void asynchronuslyCreatePosterImageTiffDataForVideoFileAtURL(const std::filesystem::path& url,
                                                                 const std::vector<double>& imageLocationPercentages,
                                                                 std::uint64_t maximumImageWidth,
                                                                 TiffDataHandler completionHandler) const override;

private:
    std::uint64_t redLevel(const std::filesystem::path& url) const;
};

}  // namespace mediorb
