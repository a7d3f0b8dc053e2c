#pragma once
// An overlay drawn on an optional background box.

#include <optional>

#include "outside/QuillonAVMediaFoundation/AVMTextAttributes.hpp"

namespace mediorb {

class AVCOverlayWithBackground {
public:
    virtual ~AVCOverlayWithBackground() = default;
    virtual void synchronizeOverlayForOutput() = 0;
    virtual bool includeBackgroundColor() const = 0;
    virtual void setIncludeBackgroundColor(bool include) = 0;
    virtual const std::optional<outside::QuillonAVMediaFoundation::AVMColor>& backgroundColor() const = 0;
};

}  // namespace mediorb
