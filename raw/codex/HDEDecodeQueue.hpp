#pragma once
// Codex frame files (".ARX": ARRI frames whose image data is HDE-coded) read through the
// ARRI decode queues: each file is turned into the bytes of the equivalent uncompressed
// ARRI frame by libdensepack, then decoded or probed by an ARRI decode queue. A frame
// with damaged HDE data is refused.

#include <filesystem>
#include <memory>
#include <optional>
#include <vector>

#include "arri/ARRDecodeQueue.hpp"

namespace rawbench {

class HDEDecodeQueue {
public:
    // Frame files larger than this are refused before they are read.
    static constexpr std::uint64_t kLargestFrameFile = 1ULL << 30;

    static std::shared_ptr<HDEDecodeQueue> queueWithArriDecodeQueue(std::shared_ptr<ARRDecodeQueue> queue);
    // The uncompressed frame file, or nullopt (unreadable file, any libdensepack error).
    static std::optional<std::vector<std::uint8_t>> decompressedFrameDataForARXfileAtURL(const std::filesystem::path& url);
    // The ARRI header metadata of the converted frame; empty when it cannot be converted.
    static avm::AVMOptions fileHeaderMetadataForARXFileAtURL(const std::filesystem::path& url);
    static avm::AVMImageRef imageForRawARXFileAtURL(const std::filesystem::path& url,
                                                    const std::optional<avm::AVMOptions>& decoderSettings);
    // Decoded with the ARRI default proxy settings.
    static avm::AVMImageRef posterImageForRawARXFileAtURL(const std::filesystem::path& url);

    // Decodes with the ARRI queue its creator configured; nullptr without one.
    avm::AVMImageRef imageForRawARXFileAtURL(const std::filesystem::path& url);
    std::shared_ptr<ARRDecodeQueue> arriDecodeQueue() const;
    void setArriDecodeQueue(std::shared_ptr<ARRDecodeQueue> queue);

private:
    mutable std::mutex mutex_;
    std::shared_ptr<ARRDecodeQueue> arriDecodeQueue_;
};

}  // namespace rawbench
