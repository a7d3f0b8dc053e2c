#pragma once
// The camera utility a file's own container header points to: the company and camera
// names the recording camera wrote into the container metadata, mapped to the Canon and
// Panasonic card utilities. A public operation of the FFmpeg utility's family that no
// component of the library calls itself.

#include <filesystem>
#include <optional>
#include <string>
#include <string_view>

#include "formats/base/HDFUtility.hpp"

namespace mediorb {

class HDFCameraHeaderChoice {
public:
    HDFCameraHeaderChoice() = delete;

    // Opens the file with FFmpeg and reads the two container tags ("company_name" and
    // "product_name", say); null when the file does not open, has no container metadata
    // or the names point to no utility.
    static HDFUtilityPtr utilityFromHeaderMetadataInFileAtURL(const std::filesystem::path& url,
                                                              const std::string& comapanyNameKey,
                                                              const std::string& cameraNameKey);

    // The choice itself, every test a substring test ignoring case: Canon with XF is
    // Canon XF; Canon with EOS is the EOS consumer utility for ".mov" and the EOS Cinema
    // utility for ".mxf"; Panasonic with P2 is P2; anything else is null.
    static HDFUtilityPtr utilityForHeaderNames(const std::optional<std::string>& company,
                                               const std::optional<std::string>& camera,
                                               const std::filesystem::path& url);
};

}  // namespace mediorb
