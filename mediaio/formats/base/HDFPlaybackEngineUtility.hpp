#pragma once
// The common base of the two playback-engine utilities (FFmpeg and AVFoundation):
// a poster frame and an audio question beside the format questions. It has no
// identity and no instance of its own: sharedInstance answers the base utility's.

#include <filesystem>
#include <functional>
#include <memory>
#include <string>

#include "formats/base/HDFUtility.hpp"

namespace outside::QuillonAVMediaFoundation {
class AVMImage;
}  // namespace outside::QuillonAVMediaFoundation

namespace mediorb {

class HDFPlaybackEngineUtility : public HDFUtility {
public:
    std::string className() const override { return "HDFPlaybackEngineUtility"; }

    // A new, empty image.
    std::shared_ptr<outside::QuillonAVMediaFoundation::AVMImage> posterFrameForURL(
        const std::filesystem::path& url) const;
    // Calls the handler (when given) with whether the file has audio; the default says no.
    virtual void determineIfFileAtURLHasAudio(const std::filesystem::path& url,
                                              std::function<void(bool)> completionHandler) const;
};

}  // namespace mediorb
