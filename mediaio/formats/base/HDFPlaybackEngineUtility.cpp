#include "formats/base/HDFPlaybackEngineUtility.hpp"

#include "outside/QuillonAVMediaFoundation/AVMImage.hpp"

namespace mediorb {

std::shared_ptr<outside::QuillonAVMediaFoundation::AVMImage> HDFPlaybackEngineUtility::posterFrameForURL(
    const std::filesystem::path&) const {
    // TODO(media base layer): answer a new empty AVMImage once the image class can make
    // one without a pixel buffer; until then there is no image to give.
    return nullptr;
}

void HDFPlaybackEngineUtility::determineIfFileAtURLHasAudio(const std::filesystem::path&,
                                                            std::function<void(bool)> completionHandler) const {
    if (completionHandler) completionHandler(false);
}

}  // namespace mediorb
