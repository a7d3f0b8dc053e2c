#pragma once
// A CinemaDNG clip: a folder of single-frame DNG files, optionally with a WAV file
// beside them. The scan lists the folder's own entries (no subfolder, no hidden file),
// takes files whose extension is "DNG" in any case as frames and the first file whose
// extension contains "wav" as the sound, and puts the frames in natural name order
// ("f9" before "f10"), the order they are played in. The first frame must be a DNG the
// decoder can read, or the folder is no clip. A limited scan lists one frame more than
// its limit (2 for a limit of 1), as format detection expects.

#include <cstdint>
#include <filesystem>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include "mediorb/services/CinemaDngServices.hpp"
#include "outside/QuillonAVMediaFoundation/AVMFrameVolume.hpp"
#include "outside/QuillonAVMediaFoundation/AVMGeometry.hpp"

namespace negvault {

namespace avm = outside::QuillonAVMediaFoundation;

// The frame-rate code a new volume presents until a caller sets the clip's own.
inline constexpr avm::AVMVideoFrameRate kADBDefaultPresentationFrameRate = 458777;  // 0x70019
// "No limit" of a scan.
inline constexpr std::uint64_t kADBNoFrameLimit = 0x7FFFFFFFFFFFFFFFULL;

// What the folder scan found.
struct ADBCinemaDNGFileRegistry {
    std::vector<std::filesystem::path> dngURLs;  // may be empty
    std::optional<std::filesystem::path> audioURL;
    std::optional<std::filesystem::path> xmlURL;  // never found by this scan
    std::filesystem::path folder;
};

class ADBCinemaDNGVolume : public avm::AVMFrameVolume, public mediorb::services::ADBCinemaDNGVolume {
public:
    ADBCinemaDNGVolume();

    static std::vector<std::string> validImageFilesExtensions() { return {"DNG"}; }
    static std::string rawImageFileExtension() { return "DNG"; }

    static std::shared_ptr<ADBCinemaDNGVolume> volumeForURL(const std::filesystem::path& url);
    // nullptr when the scan finds no frame.
    static std::shared_ptr<ADBCinemaDNGVolume> volumeForURL(const std::filesystem::path& url,
                                                            std::uint64_t limitFrameURLToCount);
    // nullopt when nothing exists at the path. A path naming a .DNG file stands for its folder.
    static std::optional<ADBCinemaDNGFileRegistry> cinemaDNGFileRegistryForVolumeAtURL(
        const std::filesystem::path& url, std::uint64_t totalRawFilesRequested);

    std::vector<std::string> frameFileExtensions() const override { return {"dng"}; }
    std::vector<std::string> audioFileExtensions() const override { return {"wav"}; }
    std::vector<std::string> metadataFileExtensions() const override { return {}; }

    // The first frame's size, measured once; kInvalidFrameDimensions while it cannot be
    // measured (the next call tries again).
    avm::AVMSize nativeDimensions() const override;
    avm::AVMSize cachedDimensions() const;
    void setCachedDimensions(avm::AVMSize dimensions);

private:
    mutable std::mutex mutex_;
    mutable avm::AVMSize cachedDimensions_ = avm::kInvalidFrameDimensions;
};

}  // namespace negvault
