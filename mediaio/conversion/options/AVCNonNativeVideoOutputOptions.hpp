#pragma once
// The pixel format of a video track encoded outside the native writer. Kept for callers
// of the interface; its archive holds no entry, so an unarchived instance has format 0.

#include <cstdint>
#include <memory>

#include <nlohmann/json.hpp>

#include "outside/foundation/Error.hpp"

namespace mediorb {

class AVCNonNativeVideoOutputOptions {
public:
    static constexpr const char* kArchiveClassName = "AVCNonNativeVideoOutputOptions";

    std::int32_t pixelFormat() const { return pixelFormat_; }
    void setPixelFormat(std::int32_t format) { pixelFormat_ = format; }

    std::shared_ptr<AVCNonNativeVideoOutputOptions> copy() const {
        auto options = std::make_shared<AVCNonNativeVideoOutputOptions>();
        options->pixelFormat_ = pixelFormat_;
        return options;
    }
    void encodeWithCoder(nlohmann::json&) const {}
    static outside::foundation::Result<std::shared_ptr<AVCNonNativeVideoOutputOptions>> initWithCoder(
        const nlohmann::json&) {
        return std::make_shared<AVCNonNativeVideoOutputOptions>();
    }

private:
    std::int32_t pixelFormat_ = 0;
};

}  // namespace mediorb
