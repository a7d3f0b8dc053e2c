#pragma once
// Folders of ARRIRAW (.ari) frames. The first frame's ARRI header gives the metadata
// (through the ARRI raw reader), the folder's XML sidecar the start timecode, and WAV
// files around the folder are the clip's audio. Posters are decoded by a CPU decode
// queue of the ARRI reader with its proxy settings.

#include <memory>
#include <string>

#include "formats/base/HDFExternalAudioUtility.hpp"
#include "formats/sequences/HDFRawImageSequenceUtility.hpp"

namespace mediorb {

class HDFARRIRawUtility : public HDFRawImageSequenceUtility, public HDFExternalAudioUtility {
public:
    HDFARRIRawUtility();
    std::string className() const override { return "HDFARRIRawUtility"; }
    static std::shared_ptr<HDFARRIRawUtility> sharedInstance();

    // ".ari" entries in folder order, at most `limit`; empty for no folder.
    std::optional<FrameList> orderedRawImageSequenceFilesAtURL(const std::filesystem::path& url,
                                                               std::uint64_t limit) const override;
    using HDFRawImageSequenceUtility::orderedRawImageSequenceFilesAtURL;
    std::vector<std::string> validImageFilesExtensions() const override { return {"ARI"}; }
    MetadataDictionary metadataDictionaryForFileAtURL(const std::filesystem::path& url,
                                                      const std::vector<std::string>& keysToLoad) const override;
    std::uint64_t bcdStartTimecodeForVideoFileAtURL(const std::filesystem::path& url) const override;
    std::vector<std::filesystem::path> associatedExternalAudioURLsForVideoFileAtURL(
        const std::filesystem::path& url) const override;
    std::vector<std::filesystem::path> sidecarURLsForMediaFile(const std::filesystem::path& url) const override;

    // The handlers run on the decode queue's own queue, after these return.
    void asynchronuslyCreatePosterImageForVideoFileAtURL(const std::filesystem::path& url,
                                                         ImageHandler completionHandler) const override;
    void asynchronuslyCreatePosterImageForVideoFileAtURL(const std::filesystem::path& url,
                                                         std::uint64_t maximumImageWidth,
                                                         ImageHandler completionHandler) const override;
    // One poster per selected frame, in the order of the frames' paths.
    void asynchronuslyCreatePosterImageTiffDataForVideoFileAtURL(const std::filesystem::path& url,
                                                                 const std::vector<double>& imageLocationPercentages,
                                                                 std::uint64_t maximumImageWidth,
                                                                 TiffDataHandler completionHandler) const override;
};

}  // namespace mediorb
