#pragma once
// ARRI movies whose start timecode is kept in the "index.xml" file of their folder: the
// clip element <clip id="<movie name>"> holds <timecode><string>HH:MM:SS:FF</string>.
// Claims no file.

#include <cstdint>
#include <filesystem>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "formats/base/HDFUtility.hpp"

namespace mediorb {

class HDFArriVideoFileUtility : public HDFUtility {
public:
    std::string className() const override { return "HDFArriVideoFileUtility"; }
    static std::shared_ptr<HDFArriVideoFileUtility> sharedInstance();

    // "index.xml" beside the movie, found whatever the case of its name.
    std::optional<std::filesystem::path> metadataFileCorrespondingToVideoFile(
        const std::filesystem::path& url) const override;
    std::uint64_t bcdStartTimecodeForVideoFileAtURL(const std::filesystem::path& url) const override;
    MetadataDictionary metadataDictionaryForFileAtURL(const std::filesystem::path& url,
                                                      const std::vector<std::string>& keysToLoad) const override;
};

}  // namespace mediorb
