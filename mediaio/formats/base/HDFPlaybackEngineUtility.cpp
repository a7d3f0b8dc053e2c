#include "formats/base/HDFPlaybackEngineUtility.hpp"

#include "outside/QuillonAVMediaFoundation/AVMImage.hpp"

namespace mediorb {

std::shared_ptr<outside::QuillonAVMediaFoundation::AVMImage> HDFPlaybackEngineUtility::posterFrameForURL(
    const std::filesystem::path&) const {
    // A fresh image without pixels: callers fill or replace it; no file is read here.
    namespace avm = outside::QuillonAVMediaFoundation;
    return std::make_shared<avm::AVMImage>(avm::AVMImage::Key{}, nullptr);
}

void HDFPlaybackEngineUtility::determineIfFileAtURLHasAudio(const std::filesystem::path&,
                                                            std::function<void(bool)> completionHandler) const {
    if (completionHandler) completionHandler(false);
}

}  // namespace mediorb
