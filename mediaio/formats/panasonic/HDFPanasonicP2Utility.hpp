#pragma once
// Panasonic P2 cards: MXF essence files in CONTENTS/VIDEO, one MXF file per audio channel
// in CONTENTS/AUDIO, the clip XML in CONTENTS/CLIP, icons and proxies. The clip XML gives
// the frame rate and the display size, and chains the clips of a recording that spans
// several of them (Previous, Next). Conversion and playback ask for a clip's audio
// channel files through audioURLsForP2VideoFileURL.

#include <filesystem>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "formats/base/HDFExternalAudioUtility.hpp"
#include "formats/base/HDFUtility.hpp"

namespace mediorb {

class HDFPanasonicP2Utility : public HDFUtility, public HDFExternalAudioUtility {
public:
    HDFPanasonicP2Utility();
    std::string className() const override { return "HDFPanasonicP2Utility"; }
    static std::shared_ptr<HDFPanasonicP2Utility> sharedInstance();

    // The MXF utility's answer, then where the file lies on the card. The handler may be
    // called later, on another thread.
    void determineMediaPlaybackLevelOfItemAtURL(const std::filesystem::path& url,
                                                LevelHandler completionHandler) const override;
    void discoverFormatNodeTypeOfItemAtURL(const std::filesystem::path& url,
                                           LevelHandler completionHandler) const override;
    MetadataDictionary metadataDictionaryForFileAtURL(const std::filesystem::path& url,
                                                      const std::vector<std::string>& keysToLoad) const override;
    std::vector<std::filesystem::path> associatedExternalAudioURLsForVideoFileAtURL(
        const std::filesystem::path& url) const override;
    // The audio channel files <clip>00.MXF to <clip>03.MXF of CONTENTS/AUDIO that exist,
    // channel 0 first; empty for an empty path.
    std::vector<std::filesystem::path> audioURLsForP2VideoFileURL(const std::filesystem::path& url) const;
    std::vector<std::filesystem::path> orderedVolumeURLsForVideoFile(const std::filesystem::path& url) const override;
    // The clips of the recording, in recording order, following the clip XML chain.
    std::vector<std::filesystem::path> orderedSpanURLsForVideoFile(const std::filesystem::path& url) const override;
    std::vector<std::filesystem::path> sidecarURLsForMediaFile(const std::filesystem::path& url) const override;
    std::optional<std::vector<std::string>> volumeRootsList() const override;

    // What a clip XML adds to the MXF metadata: the display size from AspectRatio (the
    // picture size grown to the ratio) and the frame rate from EditUnit and FrameRate's
    // drop-frame flag. Text that does not fit leaves the entries as they are.
    static void applyClipXML(MetadataDictionary& metadata, const std::string& xml);
};

}  // namespace mediorb
