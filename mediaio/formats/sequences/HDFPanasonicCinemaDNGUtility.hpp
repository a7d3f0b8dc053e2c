#pragma once
// CinemaDNG folders written by Panasonic cameras: the generic rules with Panasonic's
// maker values. Reached only when a caller names it.

#include <memory>
#include <string>

#include "formats/sequences/HDFGenericCinemaDNGUtility.hpp"

namespace mediorb {

class HDFPanasonicCinemaDNGUtility : public HDFGenericCinemaDNGUtility {
public:
    HDFPanasonicCinemaDNGUtility();
    std::string className() const override { return "HDFPanasonicCinemaDNGUtility"; }
    static std::shared_ptr<HDFPanasonicCinemaDNGUtility> sharedInstance();

    MetadataDictionary metadataDictionaryForFileAtURL(const std::filesystem::path& url,
                                                      const std::vector<std::string>& keysToLoad) const override;
};

}  // namespace mediorb
