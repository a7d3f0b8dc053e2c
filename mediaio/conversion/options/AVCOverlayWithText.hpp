#pragma once
// An overlay whose picture is text drawn with text attributes.

#include <cstdint>
#include <optional>

#include "outside/QuillonAVMediaFoundation/AVMTextAttributes.hpp"

namespace mediorb {

class AVCOverlayWithText {
public:
    virtual ~AVCOverlayWithText() = default;
    // Makes the attributes' font larger (or smaller, for a negative amount) by points.
    virtual void augmentFontSizeByAmount(std::int64_t amount) = 0;
    virtual const std::optional<outside::QuillonAVMediaFoundation::AVMTextAttributes>& textAttributes() const = 0;
    virtual void setTextAttributes(std::optional<outside::QuillonAVMediaFoundation::AVMTextAttributes> attributes) = 0;
};

}  // namespace mediorb
