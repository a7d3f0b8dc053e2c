#include "canon/CRMServicesProvider.hpp"

#include "canon/CRMMediaURLReader.hpp"
#include "canon/CRMVideoMediaEssence.hpp"

namespace rawbench {

namespace services = mediorb::services;

namespace {

class ServiceDecodeQueue : public services::CRMDecodeQueue {
public:
    explicit ServiceDecodeQueue(std::shared_ptr<rawbench::CRMDecodeQueue> queue) : queue_(std::move(queue)) {}
    services::ImageRef decodedFrameAtIndex(std::uint64_t index) override { return queue_->decodedFrameAtIndex(index); }
    std::optional<outside::foundation::Error> lastDecodeError() const override { return queue_->lastDecodeError(); }

private:
    std::shared_ptr<rawbench::CRMDecodeQueue> queue_;
};

class Provider : public services::CanonRawServices {
public:
    bool canLoadCRMFileAtURL(const services::URL& url) override { return rawbench::CRMDecodeQueue::canLoadCRMFileAtURL(url); }
    std::optional<services::AVMOptions> metadataForCRMFileAtURL(const services::URL& url) override {
        if (!rawbench::CRMDecodeQueue::canLoadCRMFileAtURL(url)) return std::nullopt;
        return rawbench::CRMDecodeQueue::metadataForCRMFileAtURL(url);
    }
    std::shared_ptr<services::CRMDecodeQueue> decodeQueueForCRMFileAtURL(const services::URL& url) override {
        auto queue = rawbench::CRMDecodeQueue::decodeQueueForCRMFileAtURL(url);
        return queue ? std::make_shared<ServiceDecodeQueue>(std::move(queue)) : nullptr;
    }
    std::uint64_t totalFramesInCRMFileAtURL(const services::URL& url) override {
        return rawbench::CRMDecodeQueue::totalFramesInCRMFileAtURL(url);
    }
    services::MediaReaderRef mediaFileReaderWithMediaVolumeAtURL(const services::URL& url,
                                                                 const services::AVMOptions& options) override {
        return CRMMediaURLReader::mediaFileReaderWithMediaVolumeAtURL(url, options);
    }
};

}  // namespace

std::shared_ptr<services::CanonRawServices> makeCanonRawServicesProvider() {
    CRMVideoMediaEssence::registerEssenceClasses();
    return std::make_shared<Provider>();
}

}  // namespace rawbench
