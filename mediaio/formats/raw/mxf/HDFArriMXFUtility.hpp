#pragma once
// MXF files holding ARRI raw frames, recognised, described and given posters through the
// ARRI MXF reader of the raw-reader services. Everything else is the MXF utility's.

#include <cstdint>
#include <filesystem>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "formats/base/HDFDecoderUtility.hpp"
#include "formats/mxf/HDFMXFUtility.hpp"

namespace mediorb {

class HDFArriMXFUtility : public HDFMXFUtility, public HDFDecoderUtility {
public:
    HDFArriMXFUtility();
    std::string className() const override { return "HDFArriMXFUtility"; }
    static std::shared_ptr<HDFArriMXFUtility> sharedInstance();

    void determineMediaPlaybackLevelOfItemAtURL(const std::filesystem::path& url,
                                                LevelHandler completionHandler) const override;
    // 0x9 for a file the ARRI MXF reader opens, with the audio bit unless the AVFoundation
    // utility reads the file without audio (then the FFmpeg utility decides); 0 otherwise.
    void discoverFormatNodeTypeOfItemAtURL(const std::filesystem::path& url,
                                           LevelHandler completionHandler) const override;
    // The MXF utility's dictionary, then the reader's header labelled as ARRI's, with a
    // bit rate from size and duration where the header gives none.
    MetadataDictionary metadataDictionaryForFileAtURL(const std::filesystem::path& url,
                                                      const std::vector<std::string>& keysToLoad) const override;

    // Frame p x (frameCount - 1) for every location p (clamped to 0...1), decoded with
    // the ARRI proxy settings; the maximum width is not used.
    void asynchronuslyCreatePosterImageForVideoFileAtURL(const std::filesystem::path& url,
                                                         ImageHandler completionHandler) const override;
    void asynchronuslyCreatePosterImageForVideoFileAtURL(const std::filesystem::path& url,
                                                         std::uint64_t maximumImageWidth,
                                                         ImageHandler completionHandler) const override;
    void asynchronuslyCreatePosterImageTiffDataForVideoFileAtURL(const std::filesystem::path& url,
                                                                 const std::vector<double>& imageLocationPercentages,
                                                                 std::uint64_t maximumImageWidth,
                                                                 TiffDataHandler completionHandler) const override;
    // The poster at 2 %, or why no frame of the clip decodes (the reader's reason, such as
    // a decoder that the clip's header cannot configure).
    void asynchronuslyCreatePosterImageOrReasonForVideoFileAtURL(const std::filesystem::path& url,
                                                                 std::uint64_t maximumImageWidth,
                                                                 PosterHandler completionHandler) const override;
    std::optional<outside::foundation::Error> frameDecodeFailureForFileAtURL(const std::filesystem::path& url) const override;
    bool fileAtURLHasVideoTrack(const std::filesystem::path& url) const override;
    bool fileAtURLHasAudioTrack(const std::filesystem::path& url) const override;
    // Always nullopt: the reader describes no tracks.
    std::optional<std::vector<MetadataDictionary>> trackDecodingInformationForMediaVolumeAtURL(
        const std::filesystem::path& url) const override;
};

}  // namespace mediorb
