/*
 * Holds three stateless rules for playback metadata: the container an extension stands for, the
 * short form of an audio format name, and a UTF-8 check for tag text.
 */
#include "formats/engines/HDFEngineValues.hpp"

#include <algorithm>
#include <climits>
#include <cstdint>

#include <unicode/utf8.h>

#include "outside/Crossconst/MediaFormatConstants.hpp"
#include "outside/Crossconst/MetadataKeys.hpp"

namespace mediorb::engines {

namespace cc = outside::Crossconst;

void storeFileContainerForPath(MetadataDictionary& metadata, const std::filesystem::path& path) {
    if (path.empty()) return;
    std::optional<std::string> found;
    // Entries without a container are passed over; the first real one asks the enumeration to
    // stop. With none found the dictionary stays untouched.
    cc::MediaFormatConstants::enumerateContainersForFileExtension(
        path.extension().string(), [&found](const std::optional<std::string>& container, bool& stop) {
            if (!container) return;
            found = container;
            stop = true;
        });
    if (found) metadata[cc::kHDFMediaConstantQuillonFileContainer] = MetadataValue::text(*found);
}

std::string audioFormatNameBeforeFirstComma(std::string_view name) {
    const auto comma = name.find(',');
    return std::string(comma == std::string_view::npos ? name : name.substr(0, comma));
}

bool isValidUTF8(std::string_view text) {
    const auto* bytes = reinterpret_cast<const std::uint8_t*>(text.data());
    // U8_NEXT works with 32-bit offsets, so a text longer than INT32_MAX bytes is answered false
    // instead of being checked in part.
    const auto length = static_cast<std::int32_t>(std::min<std::size_t>(text.size(), INT32_MAX));
    if (static_cast<std::size_t>(length) != text.size()) return false;
    std::int32_t offset = 0;
    while (offset < length) {
        UChar32 code = 0;
        U8_NEXT(bytes, offset, length, code);
        // U8_NEXT yields a negative code for an ill-formed sequence, including one cut off at the
        // end.
        if (code < 0) return false;
    }
    return true;
}

}  // namespace mediorb::engines
