#pragma once
// What the Canon MXF utilities (Cinema EOS and XF) share: the test of the MXF header's
// company and product names, the clip XML items, and the clip folders of a CLIPS card.

#include <cstdint>
#include <filesystem>
#include <string>
#include <vector>

#include "formats/base/MetadataValue.hpp"

namespace mediorb::canon {

// 0x89 for each video stream and 0x2 for each audio stream of an existing file whose
// header names company "Canon" and a product holding productWord (both ignoring case);
// 0 otherwise. With requireMXFExtension the file's extension must also be "mxf".
std::uint64_t headerTestLevel(const std::filesystem::path& url, const std::string& productWord,
                              bool requireMXFExtension);
// The camera, lens, serial, firmware and location items of a clip XML text; values keep
// their text as written, blanks included.
MetadataDictionary clipXMLItems(const std::string& xml);

}  // namespace mediorb::canon
