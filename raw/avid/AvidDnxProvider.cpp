/*
 * Forwards the Avid DNx service interface to AVDBase and AVDEncodeQueue, and installs that
 * forwarder after registering the essence classes.
 */
#include "avid/AvidDnxProvider.hpp"

#include "avid/AVDEncodeQueue.hpp"
#include "avid/AVDVideoMediaEssence.hpp"

namespace rawbench {

namespace {

class AvidDnxProvider : public mediorb::services::AvidDnxServices {
public:
    mediorb::services::AVMPixelFormatDefinition pixelFormatOfAvidImageFormat(std::int64_t imageFormat) override {
        return AVDBase::pixelFormatOfAvidImageFormat(imageFormat);
    }
    // Gives null for a format the queue does not encode, such as 2 or 4, so callers have to test
    // the result.
    std::shared_ptr<mediorb::services::AVDEncodeQueue> encodeQueueWithImageFormat(std::int64_t imageFormat) override {
        return AVDEncodeQueue::encodeQueueWithImageFormat(imageFormat);
    }
};

}  // namespace

void registerAvidDnxServices() {
    AVDVideoMediaEssence::registerEssenceClasses();
    mediorb::services::AvidDnxServices::registerProvider(std::make_shared<AvidDnxProvider>());
}

}  // namespace rawbench
