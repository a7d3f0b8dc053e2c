#pragma once
// CinemaDNG folders whose frames the DNG plug-in reads: the generic rules, with the
// plug-in's readability test on detection and video, its frame size in the metadata and
// its decoded frames as posters (the AVFoundation utility when it decodes none). The
// WAV files are sidecars here, before the XML file. The frames' Make tag says which of
// this utility and the URSA one claims a folder: Blackmagic cameras' frames are the
// URSA utility's, every other maker's this one's.

#include <memory>
#include <string>

#include "formats/base/HDFExternalAudioUtility.hpp"
#include "formats/sequences/HDFGenericCinemaDNGUtility.hpp"

namespace mediorb {

class HDFAdobeCinemaDNGUtility : public HDFGenericCinemaDNGUtility, public HDFExternalAudioUtility {
public:
    HDFAdobeCinemaDNGUtility();
    std::string className() const override { return "HDFAdobeCinemaDNGUtility"; }
    static std::shared_ptr<HDFAdobeCinemaDNGUtility> sharedInstance();

    void determineMediaPlaybackLevelOfItemAtURL(const std::filesystem::path& url,
                                                LevelHandler completionHandler) const override;
    MetadataDictionary metadataDictionaryForFileAtURL(const std::filesystem::path& url,
                                                      const std::vector<std::string>& keysToLoad) const override;
    bool fileAtURLHasVideoTrack(const std::filesystem::path& url) const override;
    std::vector<std::filesystem::path> associatedExternalAudioURLsForVideoFileAtURL(
        const std::filesystem::path& url) const override;
    std::vector<std::filesystem::path> sidecarURLsForMediaFile(const std::filesystem::path& url) const override;

    void asynchronuslyCreatePosterImageForVideoFileAtURL(const std::filesystem::path& url,
                                                         ImageHandler completionHandler) const override;
    void asynchronuslyCreatePosterImageForVideoFileAtURL(const std::filesystem::path& url,
                                                         std::uint64_t maximumImageWidth,
                                                         ImageHandler completionHandler) const override;
    void asynchronuslyCreatePosterImageTiffDataForVideoFileAtURL(const std::filesystem::path& url,
                                                                 const std::vector<double>& imageLocationPercentages,
                                                                 std::uint64_t maximumImageWidth,
                                                                 TiffDataHandler completionHandler) const override;

protected:
    // Whether this utility claims a folder whose first frame carries this Make tag.
    virtual bool claimsFramesMadeBy(const std::string& make) const;
    static bool makeIsBlackmagic(const std::string& make);
};

}  // namespace mediorb
