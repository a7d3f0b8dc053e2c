#pragma once
// A utility that knows the separate audio files of a clip (WAV files beside raw
// frames, a card's audio channel files).

#include <filesystem>
#include <vector>

namespace mediorb {

class HDFExternalAudioUtility {
public:
    virtual ~HDFExternalAudioUtility() = default;
    virtual std::vector<std::filesystem::path> associatedExternalAudioURLsForVideoFileAtURL(
        const std::filesystem::path& url) const = 0;
};

}  // namespace mediorb
