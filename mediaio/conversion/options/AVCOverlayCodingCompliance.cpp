/*
 * Converts the foreground colour entry of a text attribute set between its drawing and application
 * forms, working on a copy so the caller's attributes stay untouched.
 */
#include "conversion/options/AVCOverlayCodingCompliance.hpp"

namespace mediorb {

using namespace outside::QuillonAVMediaFoundation;

AVCOverlayCodingCompliance::Attributes AVCOverlayCodingCompliance::codingCompliantTextAttributesFromTextAttributes(
    const Attributes& attributes) {
    if (!attributes) return std::nullopt;
    AVMTextAttributes copy = *attributes;
    auto it = copy.find(kCTForegroundColorAttributeName);
    // A missing key or an entry already in AVMColor form passes through, so converting twice gives
    // the same result.
    if (it != copy.end())
        if (const auto* cg = std::get_if<AVMCGColor>(&it->second)) it->second = AVMColor::colorWithCGColor(*cg);
    return copy;
}

AVCOverlayCodingCompliance::Attributes
AVCOverlayCodingCompliance::nonCompliantTextAttributesFromCodingCompliantAttributes(const Attributes& attributes) {
    // No attributes in gives none out, not an empty set.
    if (!attributes) return std::nullopt;
    AVMTextAttributes copy = *attributes;
    auto it = copy.find(kCTForegroundColorAttributeName);
    if (it != copy.end())
        if (const auto* ns = std::get_if<AVMColor>(&it->second)) it->second = ns->CGColor();
    return copy;
}

}  // namespace mediorb
