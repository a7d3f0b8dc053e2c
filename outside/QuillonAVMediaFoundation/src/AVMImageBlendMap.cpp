// Blend maps: the alpha of a picture kept beside a copy whose format has none.

#include "DirectBlend.hpp"
#include "outside/QuillonAVMediaFoundation/AVMImage.hpp"

namespace outside::QuillonAVMediaFoundation {

bool AVMImage::buildBlendMap() {
    auto alpha = detail::coverageOfImage(*this, true);
    if (alpha.empty()) return false;
    blendMap_ = std::make_shared<const std::vector<std::uint16_t>>(std::move(alpha));
    return true;
}

bool AVMImage::copyBlendMapFromImage(const AVMImage& image) {
    const auto& map = image.blendMap();
    if (!map || !pixelBuffer_) return false;
    const AVMSize d = dimensions();
    if (map->size() != static_cast<std::size_t>(d.width) * static_cast<std::size_t>(d.height)) return false;
    blendMap_ = map;
    return true;
}

}  // namespace outside::QuillonAVMediaFoundation
