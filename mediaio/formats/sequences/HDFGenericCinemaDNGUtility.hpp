#pragma once
// Folders of CinemaDNG frames of any maker. The clip's XML file is the first file at
// the folder's top level whose extension holds "xml" (any case), not one named after
// the folder; "<project_rate>" is read before "<input_rate>"; WAV files beside the
// frames (names holding ".wav") are the clip's audio. Without a rate in the XML file the
// frames' own FrameRate tag gives it.

#include <functional>
#include <memory>
#include <string>

#include "formats/sequences/HDFRawImageSequenceUtility.hpp"

namespace mediorb {

class HDFGenericCinemaDNGUtility : public HDFRawImageSequenceUtility {
public:
    using XMLBlock = std::function<void(const std::filesystem::path& xmlFile, bool& stop)>;

    HDFGenericCinemaDNGUtility();
    std::string className() const override { return "HDFGenericCinemaDNGUtility"; }
    static std::shared_ptr<HDFGenericCinemaDNGUtility> sharedInstance();

    // "DNG" entries in folder order, at most `limit`; empty for no folder.
    std::optional<FrameList> orderedRawImageSequenceFilesAtURL(const std::filesystem::path& url,
                                                               std::uint64_t limit) const override;
    using HDFRawImageSequenceUtility::orderedRawImageSequenceFilesAtURL;
    std::vector<std::string> validImageFilesExtensions() const override { return {"DNG"}; }

    std::optional<std::filesystem::path> metadataFilePathForVideoFile(const std::filesystem::path& folder) const override;
    // Every visible top-level entry whose extension holds "xml", in folder order, until
    // the block sets its flag.
    void enumerateXMLFilesForVolumeAtURL(const std::filesystem::path& url, const XMLBlock& block) const;
    std::uint64_t videoFrameRateForFileAtURL(const std::filesystem::path& url) const override;
    MetadataDictionary metadataDictionaryForFileAtURL(const std::filesystem::path& url,
                                                      const std::vector<std::string>& keysToLoad) const override;
    bool fileAtURLHasVideoTrack(const std::filesystem::path& url) const override;
    bool fileAtURLHasAudioTrack(const std::filesystem::path& url) const override;
    // Entries of the clip folder whose names hold ".wav" (in that case).
    virtual std::vector<std::filesystem::path> associatedExternalAudioURLsForVideoFileAtURL(
        const std::filesystem::path& url) const;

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
    // The first frame's FrameRate tag.
    std::uint64_t frameRateCarriedByFrames(const std::filesystem::path& folder) const override;
    // The generic dictionary with the CinemaDNG identity: format, container,
    // recording format and external audio, then frames, size, rate and timecode.
    MetadataDictionary cinemaDNGMetadata(const std::filesystem::path& url,
                                         const std::vector<std::string>& keysToLoad) const;
};

}  // namespace mediorb
