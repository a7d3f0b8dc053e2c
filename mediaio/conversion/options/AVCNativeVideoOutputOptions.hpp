#pragma once
// Output codes of a natively encoded video track: the codec type and the pixel format
// handed to the encoder. Kept for callers of the interface; its archive holds no entry,
// so an unarchived instance has both codes 0.

#include <cstdint>
#include <memory>

#include <nlohmann/json.hpp>

#include "outside/foundation/Error.hpp"

namespace mediorb {

class AVCNativeVideoOutputOptions {
public:
    static constexpr const char* kArchiveClassName = "AVCNativeVideoOutputOptions";

    std::uint32_t videoCodecCode() const { return videoCodecCode_; }
    void setVideoCodecCode(std::uint32_t code) { videoCodecCode_ = code; }
    std::uint32_t pixelFormat() const { return pixelFormat_; }
    void setPixelFormat(std::uint32_t format) { pixelFormat_ = format; }

    std::shared_ptr<AVCNativeVideoOutputOptions> copy() const {
        auto options = std::make_shared<AVCNativeVideoOutputOptions>();
        options->videoCodecCode_ = videoCodecCode_;
        options->pixelFormat_ = pixelFormat_;
        return options;
    }
    void encodeWithCoder(nlohmann::json&) const {}
    static outside::foundation::Result<std::shared_ptr<AVCNativeVideoOutputOptions>> initWithCoder(const nlohmann::json&) {
        return std::make_shared<AVCNativeVideoOutputOptions>();
    }

private:
    std::uint32_t videoCodecCode_ = 0;
    std::uint32_t pixelFormat_ = 0;
};

}  // namespace mediorb
