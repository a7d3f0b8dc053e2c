#pragma once
// The text scan of a Sony clip XML file (the non-real-time metadata file beside a clip):
// the elements of a tag and their attributes. The file is camera input: the scan takes
// at most kSonyClipXmlElementLimit elements of a tag and never reads past the text.

#include <cstddef>
#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace mediorb::sony {

inline constexpr std::size_t kSonyClipXmlElementLimit = 1000;

// Each element is the text from "<tag" (matched ignoring case, and followed by a blank,
// "/" or ">", so "<Lens" is not "<LensUnit") up to the next ">", not included. The scan
// goes on after that ">", and stops at the limit or at a "<tag" without a ">" after it.
std::vector<std::string_view> elementsOfTag(std::string_view text, std::string_view tag,
                                            std::size_t limit = kSonyClipXmlElementLimit);

// The attributes of one element: name="value" (or 'value', or an unquoted value up to a
// blank or "/"). A quoted value is kept whole, spaces and slashes included
// (modelName="E PZ 18-110 F4 G OSS"); names and values are trimmed, empty ones dropped,
// and a later equal name replaces an earlier one.
std::map<std::string, std::string> attributesOfElement(std::string_view element, std::string_view tag);

// What format detection takes from a clip XML file.
struct SonyClipXmlValues {
    std::optional<std::string> cameraModel;   // Device modelName
    std::optional<std::string> serialNumber;  // Device serialNo
    std::optional<std::string> lensModel;     // Lens modelName
    std::optional<std::string> latitude;      // Item name="Latitude" value=...
    std::optional<std::string> longitude;
    std::optional<std::string> altitude;
};
SonyClipXmlValues clipXmlValues(std::string_view text);

}  // namespace mediorb::sony
