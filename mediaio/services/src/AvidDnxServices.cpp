/*
 * Answers Avid DNx calls while no provider is registered: whatever the image format number, the
 * pixel format is 0 and the encode queue null.
 */
#include "mediorb/services/AvidDnxServices.hpp"

namespace mediorb::services {
namespace {

class UnavailableAvidDnxServices final : public AvidDnxServices {
public:
    AVMPixelFormatDefinition pixelFormatOfAvidImageFormat(std::int64_t) override { return 0; }
    std::shared_ptr<AVDEncodeQueue> encodeQueueWithImageFormat(std::int64_t) override {
        return nullptr;
    }
};

}  // namespace

std::shared_ptr<AvidDnxServices> AvidDnxServices::unavailable() {
    return sharedUnavailable<UnavailableAvidDnxServices>();
}

}  // namespace mediorb::services
