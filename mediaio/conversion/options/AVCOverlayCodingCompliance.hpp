#pragma once
// Text attributes carry a drawing colour, which has no archive form; the coding-
// compliant form carries the application colour in its place.

#include <optional>

#include "outside/QuillonAVMediaFoundation/AVMTextAttributes.hpp"

namespace mediorb {

class AVCOverlayCodingCompliance {
public:
    using Attributes = std::optional<outside::QuillonAVMediaFoundation::AVMTextAttributes>;
    // The foreground drawing colour becomes an application colour; nothing else changes.
    static Attributes codingCompliantTextAttributesFromTextAttributes(const Attributes& attributes);
    // The reverse: the foreground application colour becomes its drawing colour.
    static Attributes nonCompliantTextAttributesFromCodingCompliantAttributes(const Attributes& attributes);
};

}  // namespace mediorb
