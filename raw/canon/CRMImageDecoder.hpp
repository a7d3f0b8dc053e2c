#pragma once
// Turns frame n of a Canon RAW movie into a pixel buffer through the development layer.
// One decoder owns one loaded movie, the 28,318,048-byte source and header buffers and
// the processing context; it is configured once and then decodes any number of frames.
// A decoder whose configuration failed (an "rmf" movie, a movie that does not load, no
// usable device) decodes nothing.

#include <array>
#include <cstdint>
#include <filesystem>
#include <memory>
#include <mutex>
#include <optional>
#include <string>

#include "canon/CRMImageDecoderSettings.hpp"
#include "crm_parser.h"
#include "outside/MovieRawDevelop/CrmDevelop.hpp"
#include "outside/QuillonAVMediaFoundation/AVMImage.hpp"
#include "outside/QuillonAVMediaFoundation/AVMOptions.hpp"

namespace rawbench {

namespace avm = outside::QuillonAVMediaFoundation;

inline constexpr std::int32_t kCRMBufferSize = 28318048;

class CRMImageDecoder {
public:
    CRMImageDecoder();
    ~CRMImageDecoder();
    CRMImageDecoder(const CRMImageDecoder&) = delete;
    CRMImageDecoder& operator=(const CRMImageDecoder&) = delete;

    // An unconfigured decoder whose settings follow kAVMDesiredOutputBitDepthKey (8 when absent).
    static std::unique_ptr<CRMImageDecoder> imageDecoderForCRMFileAtURL(const std::filesystem::path& url,
                                                                        const avm::AVMOptions& decoderSettings);

    bool isCRMFile() const;
    bool isRMFFile() const;
    void configureImageDecoder();
    bool configured() const { return configured_; }
    // After configuration: 1 full, 2 half, anything else a quarter.
    void updateScaleFactor(std::uint64_t scaleFactor);
    std::uint64_t scaleFactor() const { return scaleFactor_; }
    avm::FourCharCode outputCVPixelFormat() const;
    bool decodeImageAtIndex(std::uint64_t index, avm::AVMPixelBufferRef& pixelBuffer);
    avm::AVMImageRef imageAtIndex(std::uint64_t index);
    // Why the last decode gave no picture when the developer said why (frames of the
    // camera's compression that cannot be decoded here); none after a decode that worked.
    std::optional<std::string> lastDecodeFailure() const;
    void destroyUnderlyingDecoderItems();

    CRMImageDecoderSettings& decoderSettings() { return *decoderSettings_; }
    void setDecoderSettings(std::shared_ptr<CRMImageDecoderSettings> settings) { decoderSettings_ = std::move(settings); }
    const std::filesystem::path& urlToDecode() const { return urlToDecode_; }
    std::int32_t captureWidth() const { return captureWidth_; }
    std::int32_t captureHeight() const { return captureHeight_; }

private:
    bool createProcessContext();

    std::filesystem::path urlToDecode_;
    std::uint64_t scaleFactor_ = 1;
    CRM_MOVIE_REF* crmRef_ = nullptr;
    std::uint8_t* canonMetadataBox_ = nullptr;
    std::uint8_t* crawEntry_ = nullptr;
    std::uint8_t* timedMetadata_ = nullptr;
    outside::MovieRawDevelop::tagCrmGpuSystemInfo gpuSystemInfo_{};
    std::unique_ptr<outside::MovieRawDevelop::tagCrmGpuInfo[]> gpuInfo_;
    std::shared_ptr<CRMImageDecoderSettings> decoderSettings_;
    std::uint8_t* srcBuffer_ = nullptr;
    std::uint8_t* headerBuffer_ = nullptr;
    std::array<std::unique_ptr<outside::MovieRawDevelop::tagCrmHeader>, 3> crmHeader_;
    std::int32_t formatId_ = 0;
    std::int32_t processType_ = 0;
    void* processRef_ = nullptr;
    std::unique_ptr<outside::MovieRawDevelop::tagCrmDevParamV13> devParam_;
    std::unique_ptr<outside::MovieRawDevelop::tagCrmResParamV13> resParam_;
    std::int32_t canonMetadataBoxSize_ = 0;
    std::int32_t crawEntrySize_ = 0;
    std::int32_t inHeaderSize_ = 0;
    std::int32_t offsetToImageData_ = 0;
    std::int32_t captureWidth_ = 0;
    std::int32_t captureHeight_ = 0;
    bool configured_ = false;
    mutable std::mutex failureMutex_;
    std::optional<std::string> lastDecodeFailure_;
};

}  // namespace rawbench
