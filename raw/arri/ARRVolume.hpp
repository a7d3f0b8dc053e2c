#pragma once
// ARRI frame volumes: a folder of single-frame files with a sound file and a clip
// description beside them or in a neighbouring folder.
//
// ARRFrameFolderVolume holds what the ARRI and Codex HDE volumes share: the frame
// registry (frames of the folder's own level, hidden files skipped, sorted by a plain
// comparison of their paths; the first sound and metadata files of the folder, else of
// a neighbouring folder) and the native frame size. ARRVolume lists ".ari" frames;
// ARRRawVolume is the lighter scan that keeps the folder's own order.

#include <cstdint>
#include <filesystem>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include "outside/QuillonAVMediaFoundation/AVMFrameVolume.hpp"
#include "outside/QuillonAVMediaFoundation/AVMGeometry.hpp"

namespace rawbench {

namespace avm = outside::QuillonAVMediaFoundation;

// The frames and side files of a folder.
struct ARRFrameRegistry {
    std::filesystem::path volumeDirectory;
    std::vector<std::filesystem::path> rawFiles;  // never empty
    std::string id;                               // the folder's name
    std::optional<std::filesystem::path> audioFile;
    std::optional<std::filesystem::path> xmlFile;
};

// The extension lists a registry is built with (upper case, compared ignoring case).
struct ARRFileKinds {
    std::vector<std::string> frames;
    std::vector<std::string> audio;
    std::vector<std::string> metadata;
};

// nullopt when the URL is no folder or holds no frame file. At most `limit` frames are
// listed (and never more than the base volume's maximum).
std::optional<ARRFrameRegistry> frameRegistryForVolumeAtURL(const std::filesystem::path& folder,
                                                            std::uint64_t limit, const ARRFileKinds& kinds);

class ARRFrameFolderVolume : public avm::AVMFrameVolume {
public:
    std::vector<std::string> frameFileExtensions() const override;
    std::vector<std::string> audioFileExtensions() const override;
    std::vector<std::string> metadataFileExtensions() const override;
    virtual ARRFileKinds fileKinds() const = 0;

    std::optional<std::string> volumeId() const;
    void setVolumeId(std::optional<std::string> id);
    avm::AVMSize cachedFrameSize() const;
    void setCachedFrameSize(avm::AVMSize size);
    // The size of a full-quality decode of the first frame, decoded once and cached;
    // kInvalidFrameDimensions when it cannot be decoded (the next call tries again).
    virtual avm::AVMSize nativeDimensions() = 0;

protected:
    template <class V>
    static std::shared_ptr<V> volumeFromRegistry(const std::optional<ARRFrameRegistry>& registry) {
        if (!registry) return nullptr;
        auto volume = avm::AVMFrameVolume::volumeForURL<V>(registry->volumeDirectory, registry->rawFiles,
                                                           registry->audioFile, registry->xmlFile);
        if (volume) volume->setVolumeId(std::nullopt);
        return volume;
    }

private:
    mutable std::mutex mutex_;
    std::optional<std::string> volumeId_;
    avm::AVMSize cachedFrameSize_ = avm::kInvalidFrameDimensions;
};

class ARRVolume : public ARRFrameFolderVolume {
public:
    static std::vector<std::string> validImageFilesExtensions() { return {"ARI"}; }
    static std::string rawImageFileExtension() { return "ARI"; }
    static std::vector<std::string> audioFileKinds() { return {"WAV"}; }
    static std::vector<std::string> metadataFileKinds() { return {"XML"}; }

    static std::shared_ptr<ARRVolume> volumeForURL(const std::filesystem::path& folder);
    static std::shared_ptr<ARRVolume> volumeForURL(const std::filesystem::path& folder, std::uint64_t limitFrameURLToCount);
    static std::optional<ARRFrameRegistry> arriFileRegistryForVolumeAtURL(const std::filesystem::path& folder,
                                                                          std::uint64_t totalRawFilesRequested);
    ARRFileKinds fileKinds() const override;
    avm::AVMSize nativeDimensions() override;
};

// The converter's scan: every entry whose extension contains "ari", in the folder's
// listing order, each as its URL.
class ARRRawVolume {
public:
    static std::shared_ptr<ARRRawVolume> rawVolumeFromDirectoryURL(const std::filesystem::path& folder);
    const std::filesystem::path& rawDirectory() const { return rawDirectory_; }
    const std::optional<std::filesystem::path>& audioFile() const { return audioFile_; }
    const std::optional<std::filesystem::path>& xmlFile() const { return xmlFile_; }
    const std::vector<std::filesystem::path>& frameURLs() const { return frames_; }

private:
    std::filesystem::path rawDirectory_;
    std::optional<std::filesystem::path> audioFile_;
    std::optional<std::filesystem::path> xmlFile_;
    std::vector<std::filesystem::path> frames_;
};

}  // namespace rawbench
