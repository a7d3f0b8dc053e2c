#pragma once
// Every development and output setting the Canon RAW image decoder hands to the
// development layer, with the defaults a new settings object holds. A decoder owns its
// settings and is used by one thread at a time.

#include <cstdint>
#include <memory>

namespace rawbench {

struct CRMImageDecoderSettings {
    std::int32_t useDevice = 1;  // 1 CPU, 2 one GPU, 4 several GPUs
    std::uint32_t bitsPerSample = 8;
    std::uint32_t samplesPerPixel = 3;
    std::int32_t sampleSequence = 1;
    std::int32_t whiteBalanceSetting = 1;
    std::uint32_t clickWhiteBalancePointX = 0;
    std::uint32_t clickWhiteBalancePointY = 0;
    float tint = 0.0f;
    float exposure = 0.0f;
    std::uint32_t colorTemperature = 0;
    std::uint32_t sharpness = 0;
    std::int32_t gamma = 5;
    std::int32_t debayerSetting = 1;
    std::int32_t downscale = 1;  // 1 full, 2 half, 3 quarter size
    std::uint32_t cropX = 0;
    std::uint32_t cropY = 0;
    std::uint32_t cropWidth = 0;   // 0: the full captured width
    std::uint32_t cropHeight = 0;  // 0: the full captured height
    std::int32_t colorSpace = static_cast<std::int32_t>(0x99999999u);
    std::int32_t memType = 0;
    std::int32_t lensSqueeze = 0;
    std::int32_t inDataType = 16;
    std::int32_t inBufferType = 1;
    std::int32_t outDataType = 0x20001;
    std::int32_t outBufferType = 1;
    std::int32_t decodeLevel = 1;
    std::int32_t isoSetting = 1;
    std::uint32_t isoSpeed = 0;

    // The defaults with the output of the bit depth: 16 packed 16-bit RGB, 10 'R10k',
    // anything else packed 8-bit RGB.
    static std::shared_ptr<CRMImageDecoderSettings> defaultDecoderSettingsForCompressedCRM(std::uint64_t bitDepth) {
        auto settings = std::make_shared<CRMImageDecoderSettings>();
        if (bitDepth == 16) {
            settings->bitsPerSample = 16;
        } else if (bitDepth == 10) {
            settings->bitsPerSample = 10;
            settings->sampleSequence = 17;
        }
        return settings;
    }
};

}  // namespace rawbench
