#pragma once
// ProRes movies of ARRI Alexa cameras. Claims no file; the movies of one recording share
// the tail of their names after the first "_" (A001C001_130101_R1AB.mov and
// A002C001_130101_R1AB.mov) and are merged.

#include <filesystem>
#include <memory>
#include <string>
#include <vector>

#include "formats/base/HDFUtility.hpp"

namespace mediorb {

class HDFARRIAlexaUtility : public HDFUtility {
public:
    HDFARRIAlexaUtility();
    std::string className() const override { return "HDFARRIAlexaUtility"; }
    static std::shared_ptr<HDFARRIAlexaUtility> sharedInstance();

    MetadataDictionary metadataDictionaryForFileAtURL(const std::filesystem::path& url,
                                                      const std::vector<std::string>& keysToLoad) const override;
    std::vector<std::filesystem::path> orderedVolumeURLsForVideoFile(const std::filesystem::path& url) const override;
};

}  // namespace mediorb
