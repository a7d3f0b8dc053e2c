#pragma once
// Folders of DPX frames: every entry whose name holds ".dpx" in any case is a frame.
// The XML sidecar's leaf elements ("input_rate", "project_rate", "start_tc",
// "timecode") give the rate, duration and start timecode, merged over what the FFmpeg
// utility reads of the first frame; without them the first frame's own headers do (its
// size, the film or television header's rate, the television header's time code).
// Posters come from the FFmpeg utility, frame by frame.

#include <memory>
#include <string>

#include "formats/sequences/HDFRawImageSequenceUtility.hpp"

namespace mediorb {

class HDFDPXUtility : public HDFRawImageSequenceUtility {
public:
    HDFDPXUtility();
    std::string className() const override { return "HDFDPXUtility"; }
    static std::shared_ptr<HDFDPXUtility> sharedInstance();

    // The first `limit` DPX entries in folder order, then sorted by name; empty for no folder.
    std::optional<FrameList> orderedRawImageSequenceFilesAtURL(const std::filesystem::path& url,
                                                               std::uint64_t limit) const override;
    using HDFRawImageSequenceUtility::orderedRawImageSequenceFilesAtURL;
    std::vector<std::string> validImageFilesExtensions() const override { return {"DPX"}; }
    // The "<start_tc>" rule, else the first proper "start_tc" or "timecode" leaf, else
    // the first frame's television header time code.
    std::uint64_t bcdStartTimecodeForVideoFileAtURL(const std::filesystem::path& url) const override;
    MetadataDictionary metadataDictionaryForFileAtURL(const std::filesystem::path& url,
                                                      const std::vector<std::string>& keysToLoad) const override;
    // One FFmpeg poster per location, the frame at location x (count - 1).
    void asynchronuslyCreatePosterImageTiffDataForVideoFileAtURL(const std::filesystem::path& url,
                                                                 const std::vector<double>& imageLocationPercentages,
                                                                 std::uint64_t maximumImageWidth,
                                                                 TiffDataHandler completionHandler) const override;

protected:
    // The film header's frame rate, else the television header's temporal rate.
    std::uint64_t frameRateCarriedByFrames(const std::filesystem::path& folder) const override;
};

}  // namespace mediorb
