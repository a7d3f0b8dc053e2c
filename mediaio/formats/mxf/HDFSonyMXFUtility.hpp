#pragma once
// Sony MXF files: the MXF utility's answers, with the metadata labelled as Sony's.
// Shares the MXF utility's instance.

#include <memory>
#include <string>

#include "formats/mxf/HDFMXFUtility.hpp"

namespace mediorb {

class HDFSonyMXFUtility : public HDFMXFUtility {
public:
    HDFSonyMXFUtility();
    std::string className() const override { return "HDFSonyMXFUtility"; }

    MetadataDictionary metadataDictionaryForFileAtURL(const std::filesystem::path& url,
                                                      const std::vector<std::string>& keysToLoad) const override;
};

}  // namespace mediorb
