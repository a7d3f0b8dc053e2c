#include "codex/HDEDecodeQueue.hpp"

#include <densepack/codex_hde.h>

#include <fstream>

namespace rawbench {

namespace fs = std::filesystem;

std::shared_ptr<HDEDecodeQueue> HDEDecodeQueue::queueWithArriDecodeQueue(std::shared_ptr<ARRDecodeQueue> queue) {
    auto hde = std::make_shared<HDEDecodeQueue>();
    hde->setArriDecodeQueue(std::move(queue));
    return hde;
}

std::optional<std::vector<std::uint8_t>> HDEDecodeQueue::decompressedFrameDataForARXfileAtURL(const fs::path& url) {
    std::error_code ec;
    const std::uint64_t size = fs::file_size(url, ec);
    if (ec || size == 0 || size > kLargestFrameFile) return std::nullopt;
    std::ifstream file(url, std::ios::binary);
    std::vector<std::uint8_t> input(static_cast<std::size_t>(size));
    if (!file.read(reinterpret_cast<char*>(input.data()), static_cast<std::streamsize>(input.size())))
        return std::nullopt;

    codex_hde_file_decode_ctx* context = nullptr;
    std::optional<std::vector<std::uint8_t>> result;
    if (codex_hde_file_decode_ctx_new_from_encoded_file(&context, input.data(), input.size(), 0) == CODEX_HDE_OK &&
        context) {
        const std::uint64_t outputSize = codex_hde_file_decode_sizeof_output_vendor_file(context);
        if (outputSize != 0 && outputSize <= kLargestFrameFile) {
            std::vector<std::uint8_t> output(static_cast<std::size_t>(outputSize));
            if (codex_hde_file_decode_execute_vendor_file(context, output.data(), output.size(), 0, 1) == CODEX_HDE_OK)
                result = std::move(output);
        }
    }
    codex_hde_file_decode_destroy(context);
    return result;
}

avm::AVMOptions HDEDecodeQueue::fileHeaderMetadataForARXFileAtURL(const fs::path& url) {
    auto bytes = decompressedFrameDataForARXfileAtURL(url);
    if (!bytes) return {};
    return ARRDecodeQueue::metadataFromRawFrameData(*bytes);
}

avm::AVMImageRef HDEDecodeQueue::imageForRawARXFileAtURL(const fs::path& url,
                                                         const std::optional<avm::AVMOptions>& decoderSettings) {
    auto bytes = decompressedFrameDataForARXfileAtURL(url);
    if (!bytes) return nullptr;
    auto queue = ARRDecodeQueue::decodeQueue();
    if (!queue->configureSettingsBasedOnRawFrameData(*bytes, decoderSettings, avm::AVMOptions{})) return nullptr;
    return queue->imageForRawFrameData(*bytes);
}

avm::AVMImageRef HDEDecodeQueue::posterImageForRawARXFileAtURL(const fs::path& url) {
    return imageForRawARXFileAtURL(url, ARRDecodeQueue::defaultProxySettings());
}

avm::AVMImageRef HDEDecodeQueue::imageForRawARXFileAtURL(const fs::path& url) {
    auto queue = arriDecodeQueue();
    if (!queue) return nullptr;
    auto bytes = decompressedFrameDataForARXfileAtURL(url);
    if (!bytes) return nullptr;
    return queue->imageForRawFrameData(*bytes);
}

std::shared_ptr<ARRDecodeQueue> HDEDecodeQueue::arriDecodeQueue() const {
    std::lock_guard lock(mutex_);
    return arriDecodeQueue_;
}

void HDEDecodeQueue::setArriDecodeQueue(std::shared_ptr<ARRDecodeQueue> queue) {
    std::lock_guard lock(mutex_);
    arriDecodeQueue_ = std::move(queue);
}

}  // namespace rawbench
