#pragma once
// The AVFoundation utility's dictionary of an ARRI movie, labelled with a media format and
// ARRI as the maker.

#include <filesystem>
#include <memory>
#include <string>
#include <vector>

#include "formats/base/MetadataValue.hpp"

namespace mediorb::arri {

MetadataDictionary arriMovieMetadata(const std::filesystem::path& url, const std::vector<std::string>& keysToLoad,
                                     const char* mediaFormat);

}  // namespace mediorb::arri
