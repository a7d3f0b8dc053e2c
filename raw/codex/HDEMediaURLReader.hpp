#pragma once
// A Codex recording of an ARRI camera: a folder of ".ARX" frames (any case), often with
// a WAV file and an XML clip description, read exactly as an ARRI frame folder; every
// frame is converted to ARRI frame bytes by the Codex HDE decode queue first.

#include "arri/ARRMediaURLReader.hpp"
#include "codex/HDEDecodeQueue.hpp"

namespace rawbench {

class HDEVolume : public ARRFrameFolderVolume {
public:
    static std::vector<std::string> validImageFilesExtensions() { return {"ARX"}; }
    static std::string rawImageFileExtension() { return "ARX"; }
    static std::vector<std::string> audioFileKinds() { return {"WAV"}; }
    static std::vector<std::string> metadataFileKinds() { return {"XML"}; }

    static std::shared_ptr<HDEVolume> volumeForURL(const std::filesystem::path& folder);
    static std::shared_ptr<HDEVolume> volumeForURL(const std::filesystem::path& folder, std::uint64_t limitFrameURLToCount);
    static std::optional<ARRFrameRegistry> hdeFileRegistryForVolumeAtURL(const std::filesystem::path& folder,
                                                                         std::uint64_t totalRawFilesRequested);
    ARRFileKinds fileKinds() const override;
    // The size a caller stored with setCachedFrameSize, else the size of a full-quality
    // decode of the first frame (decoded once and kept), as the ARRI volume answers.
    avm::AVMSize nativeDimensions() override;
};

class HDEMediaURLReader : public ARRFrameSequenceReader {
public:
    // nullptr unless the folder is a Codex volume with at least one frame.
    static std::shared_ptr<HDEMediaURLReader> mediaFileReaderWithMediaVolumeAtURL(const std::filesystem::path& url,
                                                                                  const avm::AVMOptions& options = {});
    static std::shared_ptr<HDEMediaURLReader> mediaFileReaderWithFrameVolume(std::shared_ptr<avm::AVMFrameVolume> volume,
                                                                             const avm::AVMOptions& options = {});
    avm::AVMOptions firstFrameMetadata() const override;

protected:
    std::shared_ptr<avm::AVMFrameVolume> volumeForMediaURL(const std::filesystem::path& url) override;
    bool acceptsFrameVolume(const avm::AVMFrameVolume& volume) const override;
    avm::AVMImageRef trialImage(const std::filesystem::path& url, const avm::AVMOptions& settings) override;
    std::shared_ptr<ARRFrameSequenceReaderOutput> makeVideoOutput(const avm::AVMOptions& options) override;
    bool isOwnOutput(const avm::AVMFoundationMediaReaderOutput& output) const override;
    avm::AVMSize initialChosenSize(const avm::AVMOptions& metadata) const override;
};

class HDEVideoMediaReaderOutput : public ARRFrameSequenceReaderOutput {
public:
    // nullptr when the sample frame could not be converted: frames are then read as
    // default-proxy poster decodes.
    std::shared_ptr<HDEDecodeQueue> decodeQueue() const { return decodeQueue_; }

protected:
    bool configureOutput() override;
    avm::AVMImageRef decodeFrameAtURL(const std::filesystem::path& url) override;

private:
    std::shared_ptr<HDEDecodeQueue> decodeQueue_;
};

}  // namespace rawbench
