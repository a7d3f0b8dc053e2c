#pragma once
// RED ONE cards: an R3D file is card-clip essence (0x89); another movie in a ".RDC" clip
// folder of a ".RDM" roll is the clip's QuickTime proxy (0x201) when the AVFoundation
// utility sees video in it.

#include <memory>
#include <string>

#include "formats/raw/red/HDFRedUtility.hpp"

namespace mediorb {

class HDFRedONEUtility : public HDFRedUtility {
public:
    HDFRedONEUtility();
    std::string className() const override { return "HDFRedONEUtility"; }
    static std::shared_ptr<HDFRedONEUtility> sharedInstance();

    void determineMediaPlaybackLevelOfItemAtURL(const std::filesystem::path& url,
                                                LevelHandler completionHandler) const override;
    void discoverFormatNodeTypeOfItemAtURL(const std::filesystem::path& url,
                                           LevelHandler completionHandler) const override;
    // ".RDM/".
    std::optional<std::vector<std::string>> volumeRootsList() const override;

private:
    std::uint64_t redOneNodeType(const std::filesystem::path& url) const;
};

}  // namespace mediorb
