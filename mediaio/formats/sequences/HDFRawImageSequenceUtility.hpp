#pragma once
// Folders of numbered JPEG, PNG or TIFF frames, and the base of every frame-sequence
// utility (DPX, ARRI raw, Codex ARX, CinemaDNG). The clip is the folder: it is a
// sequence when one frame extension holds at least 90 of its entries and nine tenths
// of them (and the folder has more than 90 entries). Its rate and start timecode come
// from "<folder>/<folder>.XML" when that file exists (in whatever case it was written).
//
// A subclass mostly replaces the frame listing and the frame extensions; detection is
// inherited, so each subclass claims a folder as soon as its own listing finds two
// frames in it. Answers are computed afresh from the folder on every call.

#include <cstdint>
#include <filesystem>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "formats/base/HDFDecoderUtility.hpp"
#include "formats/base/HDFUtility.hpp"

namespace mediorb {

class HDFRawImageSequenceUtility : public HDFUtility, public HDFDecoderUtility {
public:
    using FrameList = std::vector<std::filesystem::path>;
    static constexpr std::uint64_t kNoLimit = 9223372036854775807ULL;

    HDFRawImageSequenceUtility();
    std::string className() const override { return "HDFRawImageSequenceUtility"; }
    static std::shared_ptr<HDFRawImageSequenceUtility> sharedInstance();

    // --- Frames ---
    // The frames of the folder as absolute paths. This class: the frames of the
    // winning extension sorted by name, whatever the limit; nullopt when the item is no
    // folder or no extension wins. Subclasses list in folder order up to the limit and
    // answer an empty list for no folder.
    virtual std::optional<FrameList> orderedRawImageSequenceFilesAtURL(const std::filesystem::path& url,
                                                                       std::uint64_t limit) const;
    std::optional<FrameList> orderedRawImageSequenceFilesAtURL(const std::filesystem::path& url) const {
        return orderedRawImageSequenceFilesAtURL(url, kNoLimit);
    }
    // The unlimited listing; empty when there is none.
    FrameList orderedRawImageSequenceURLsAtURL(const std::filesystem::path& url) const;
    // "JPEG", "JPG", "PNG", "TIF", "TIFF" here; one extension in the subclasses.
    virtual std::vector<std::string> validImageFilesExtensions() const;
    // The first of validImageFilesExtensions.
    std::string rawImageFileExtension() const;

    // --- Sidecar, rate, timecode ---
    // "<folder>/<folder name>.XML" found ignoring case, when it exists.
    virtual std::optional<std::filesystem::path> metadataFilePathForVideoFile(const std::filesystem::path& folder) const;
    std::optional<std::filesystem::path> metadataFileCorrespondingToVideoFile(
        const std::filesystem::path& url) const override;
    // The sidecar's text: a folder of frames is the whole of its card, so the XML is read
    // only when it is a regular file that resolves inside the clip's folder.
    std::optional<std::string> sidecarTextForVideoFile(const std::filesystem::path& folder) const;
    // The XML file alone; empty without one.
    std::vector<std::filesystem::path> sidecarURLsForMediaFile(const std::filesystem::path& url) const override;
    // "<input_rate>", else "<project_rate>", of the XML file (23.976 and 23976 both
    // mean 23976/1000); 0 without either.
    std::uint64_t videoFrameRateForFileAtURL(const std::filesystem::path& url) const override;
    // "<start_tc>" of the XML file at its rate; kInvalidBCDTimecode without it.
    std::uint64_t bcdStartTimecodeForVideoFileAtURL(const std::filesystem::path& url) const override;
    MetadataDictionary metadataDictionaryForFileAtURL(const std::filesystem::path& url,
                                                      const std::vector<std::string>& keysToLoad) const override;

    // --- Detection: 0x10008 for a folder whose listing holds two frames, else 0 ---
    void determineMediaPlaybackLevelOfItemAtURL(const std::filesystem::path& url,
                                                LevelHandler completionHandler) const override;
    void discoverFormatNodeTypeOfItemAtURL(const std::filesystem::path& url,
                                           LevelHandler completionHandler) const override;

    // --- Decoder utility ---
    void asynchronuslyCreatePosterImageForVideoFileAtURL(const std::filesystem::path& url,
                                                         ImageHandler completionHandler) const override;
    void asynchronuslyCreatePosterImageForVideoFileAtURL(const std::filesystem::path& url,
                                                         std::uint64_t maximumImageWidth,
                                                         ImageHandler completionHandler) const override;
    void asynchronuslyCreatePosterImageTiffDataForVideoFileAtURL(const std::filesystem::path& url,
                                                                 const std::vector<double>& imageLocationPercentages,
                                                                 std::uint64_t maximumImageWidth,
                                                                 TiffDataHandler completionHandler) const override;
    bool fileAtURLHasVideoTrack(const std::filesystem::path& url) const override;
    bool fileAtURLHasAudioTrack(const std::filesystem::path& url) const override;
    std::optional<std::vector<MetadataDictionary>> trackDecodingInformationForMediaVolumeAtURL(
        const std::filesystem::path& url) const override;

    // --- Listings no caller uses ---
    // Group key (the letters of the name) to frame key (its digits) to frame file.
    std::optional<std::map<std::string, std::map<std::string, std::filesystem::path>>>
    rawImageSequenceGroupsAtDirectoryURL(const std::filesystem::path& url,
                                         const std::vector<std::string>& imageFilesExtensions) const;
    // Names holding "<folder name>_" with the extension, in folder order, at most maximum.
    std::vector<std::string> orderedRawImageSequenceFilesAtURL(const std::filesystem::path& url,
                                                               const std::string& imageFileExtension,
                                                               std::uint64_t maximumFramesDesired) const;
    // Files holding "<folder name>_" with one of the extensions, sorted by name.
    std::vector<std::filesystem::path> orderedRawImageSequenceFileURLsAtURL(
        const std::filesystem::path& url, const std::vector<std::string>& imageFileExtensions) const;

protected:
    // The folder an item stands for: itself when it is a folder, else its parent.
    static std::filesystem::path clipFolderOfItem(const std::filesystem::path& url);
    // Entries of the folder whose extension equals `extension` ignoring case, in folder
    // order, at most `limit`; empty for no folder.
    static FrameList singleExtensionListing(const std::filesystem::path& url, const std::string& extension,
                                            std::uint64_t limit);
    // The detection question: does the folder's listing hold more than one frame?
    virtual bool folderHoldsTwoFrames(const std::filesystem::path& folder) const;
    // The rate rule of the XML tags, in the order given; without them the rate the frames
    // carry (frameRateCarriedByFrames).
    std::uint64_t frameRateFromSidecarTags(const std::filesystem::path& url, const char* firstTag,
                                           const char* secondTag) const;
    // The rate the sequence's frames carry in their own headers; 0 (unknown) when they
    // carry none. A still image has no rate of its own: FFmpeg's 25 for one image is
    // never taken for the clip's.
    virtual std::uint64_t frameRateCarriedByFrames(const std::filesystem::path& folder) const;
    // The frame-rate value of a rate in frames per second; 0 for none.
    static std::uint64_t frameRateCodeForRate(double framesPerSecond);
    // The frame count; with a known rate the rate and the duration; with a valid start
    // timecode its BCD value, its text and, with the rate, its frame number.
    static void addSequenceTiming(MetadataDictionary& metadata, std::size_t frameCount, std::uint64_t frameRate,
                                  std::uint64_t bcdStartTimecode, const std::optional<std::string>& textualTimecode = {});
    bool isExactlyThisClass() const;

private:
    // The winning extension group of the majority rule and its size; nullopt when none.
    struct MajorityGroup {
        std::size_t groupIndex = 0;
        std::size_t count = 0;
    };
    std::optional<MajorityGroup> majorityGroup(const std::filesystem::path& folder) const;
    void reportSequenceLevel(const std::filesystem::path& url, const LevelHandler& completionHandler) const;
};

}  // namespace mediorb
