#pragma once
// Folders of Codex HDE frames (.arx), which the Codex reader turns back into ARRIRAW.
// As for ARRIRAW folders, the first frame's ARRI header gives the metadata, the XML
// sidecar the start timecode, and WAV files around the folder the audio. Posters are
// decoded frame by frame by the Codex reader on the global queue.

#include <memory>
#include <string>

#include "formats/base/HDFExternalAudioUtility.hpp"
#include "formats/sequences/HDFRawImageSequenceUtility.hpp"

namespace mediorb {

class HDFCodexARXUtility : public HDFRawImageSequenceUtility, public HDFExternalAudioUtility {
public:
    HDFCodexARXUtility();
    std::string className() const override { return "HDFCodexARXUtility"; }
    static std::shared_ptr<HDFCodexARXUtility> sharedInstance();

    // Entries with the Codex volume's frame extension, in folder order, at most `limit`.
    std::optional<FrameList> orderedRawImageSequenceFilesAtURL(const std::filesystem::path& url,
                                                               std::uint64_t limit) const override;
    using HDFRawImageSequenceUtility::orderedRawImageSequenceFilesAtURL;
    // The Codex reader's volume extensions ("ARX").
    std::vector<std::string> validImageFilesExtensions() const override;
    MetadataDictionary metadataDictionaryForFileAtURL(const std::filesystem::path& url,
                                                      const std::vector<std::string>& keysToLoad) const override;
    std::uint64_t bcdStartTimecodeForVideoFileAtURL(const std::filesystem::path& url) const override;
    std::vector<std::filesystem::path> associatedExternalAudioURLsForVideoFileAtURL(
        const std::filesystem::path& url) const override;
    std::vector<std::filesystem::path> sidecarURLsForMediaFile(const std::filesystem::path& url) const override;

    // These run and answer on the global queue.
    void asynchronuslyCreatePosterImageForVideoFileAtURL(const std::filesystem::path& url,
                                                         ImageHandler completionHandler) const override;
    void asynchronuslyCreatePosterImageForVideoFileAtURL(const std::filesystem::path& url,
                                                         std::uint64_t maximumImageWidth,
                                                         ImageHandler completionHandler) const override;
    // One poster per location, in the order of the locations.
    void asynchronuslyCreatePosterImageTiffDataForVideoFileAtURL(const std::filesystem::path& url,
                                                                 const std::vector<double>& imageLocationPercentages,
                                                                 std::uint64_t maximumImageWidth,
                                                                 TiffDataHandler completionHandler) const override;
};

}  // namespace mediorb
