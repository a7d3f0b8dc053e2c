#pragma once
// Common base of the JVC ProHD utilities, which record under PRIVATE/JVC: identity only.

#include <cstdint>
#include <filesystem>
#include <memory>
#include <string>

#include "formats/base/HDFUtility.hpp"

namespace mediorb {

class HDFJVCProHDUtility : public HDFUtility {
public:
    HDFJVCProHDUtility();
    std::string className() const override { return "HDFJVCProHDUtility"; }
    static std::shared_ptr<HDFJVCProHDUtility> sharedInstance();

protected:
    // The AVFoundation or FFmpeg level of a card clip: 0x89 with video, plus its audio bit.
    static std::uint64_t cardClipLevel(std::uint64_t engineLevel);
    // Whether the path holds the card folders ("PRIVATE/JVC/BPAV/CLPR") followed by "/"
    // and name, the folder names compared ignoring case and name as written.
    static bool pathHoldsCardFolder(const std::filesystem::path& url, const std::string& cardFolders,
                                    const std::string& name);
};

}  // namespace mediorb
