#pragma once
// JVC ProHD cards recording QuickTime movies in PRIVATE/JVC/CQAV/CLIP. Each clip's XML, in
// the INFO folder beside CLIP, gives its start timecode ("startTc", HHMMSSFF) and its
// drop-frame flag.

#include <filesystem>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "formats/jvc/HDFJVCProHDUtility.hpp"

namespace mediorb {

class HDFJVCProHDProResUtility : public HDFJVCProHDUtility {
public:
    HDFJVCProHDProResUtility();
    std::string className() const override { return "HDFJVCProHDProResUtility"; }
    static std::shared_ptr<HDFJVCProHDProResUtility> sharedInstance();

    // A file in PRIVATE/JVC/CQAV/CLIP, at the AVFoundation utility's level; the handler may
    // be called later, on another thread.
    void determineMediaPlaybackLevelOfItemAtURL(const std::filesystem::path& url,
                                                LevelHandler completionHandler) const override;
    // CQAV/INFO/<clip>.XML, whatever its case.
    std::optional<std::filesystem::path> metadataFileCorrespondingToVideoFile(
        const std::filesystem::path& url) const override;
    std::uint64_t bcdStartTimecodeForVideoFileAtURL(const std::filesystem::path& url) const override;
    bool videoFileIsDropFrame(const std::filesystem::path& url) const;
    MetadataDictionary metadataDictionaryForFileAtURL(const std::filesystem::path& url,
                                                      const std::vector<std::string>& keysToLoad) const override;
    // Every file below CQAV named like the clip.
    std::vector<std::filesystem::path> sidecarURLsForMediaFile(const std::filesystem::path& url) const override;
    // The ".mov" files of the CLIP folder, in listing order.
    std::vector<std::filesystem::path> orderedVolumeURLsForVideoFile(const std::filesystem::path& url) const override;
    // The volumes whose names start like this one's up to and with its first "_".
    std::vector<std::filesystem::path> orderedSpanURLsForVideoFile(const std::filesystem::path& url) const override;
    std::optional<std::vector<std::string>> volumeRootsList() const override;

    // The start timecode of a startTc value ("01000000"); kInvalidBCDTimecode unless eight
    // characters remain once letters and blanks are trimmed from both ends.
    static std::uint64_t bcdTimecodeFromStartTcValue(const std::string& value);
};

}  // namespace mediorb
