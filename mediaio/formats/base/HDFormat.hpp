#pragma once
// Questions about node-type masks and metadata values that every utility asks.

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "formats/base/MetadataValue.hpp"

namespace mediorb {

class HDFormat {
public:
    HDFormat() = delete;

    // Any of the video bits 0x1, 0x8, 0x10.
    static bool nodeTypeConstitutesVideoEssence(std::uint64_t nodeType);
    // Any of the audio bits 0x2, 0x800.
    static bool nodeTypeConstitutesAudioEssence(std::uint64_t nodeType);
    // No for a missing value, null and the unknown marker; yes for everything else.
    static bool metadataValueIsTangible(const MetadataValue* value);
    static bool metadataValueIsTangible(const MetadataValue& value) { return metadataValueIsTangible(&value); }
    // Extensions of files that decoders may open as video although they are none.
    static const std::vector<std::string>& knownFileExtensionsMisconstruedAsVideoFiles();
    // The text of a start timecode at the rate (without one when the rate is 0). A
    // drop-frame timecode reads ";" before its frames on every card, whether the drop
    // frame comes with the rate or from a flag beside it.
    static std::optional<std::string> textualStartTimecode(std::uint64_t bcdTimecode, std::uint64_t frameRate,
                                                           bool dropFrame);
};

}  // namespace mediorb
