#pragma once
// ARRI movies described under the media format "UDF". Claims no file.

#include <filesystem>
#include <memory>
#include <string>
#include <vector>

#include "formats/base/HDFUtility.hpp"

namespace mediorb {

class HDFARRIUDFUtility : public HDFUtility {
public:
    HDFARRIUDFUtility();
    std::string className() const override { return "HDFARRIUDFUtility"; }
    static std::shared_ptr<HDFARRIUDFUtility> sharedInstance();

    MetadataDictionary metadataDictionaryForFileAtURL(const std::filesystem::path& url,
                                                      const std::vector<std::string>& keysToLoad) const override;
};

}  // namespace mediorb
