/*
 * Adapts this folder's decode queue and clip reader to the services interface of the media road.
 * Questions about a clip go to static functions of the queue class, while a requested queue is
 * wrapped in an object that shares its ownership and forwards each call. A clip that cannot be
 * opened comes back as a null queue. The factory registers the essence classes before it hands out
 * the provider.
 */
#include "braw/BMDRawServicesProvider.hpp"

#include "braw/BMDRawMediaURLReader.hpp"
#include "braw/BMDRawVideoMediaEssence.hpp"

namespace rawbench {

namespace services = mediorb::services;

namespace {

// The interface and the class it wraps are both called BMDRawDecodeQueue, so the namespace has to
// be written out wherever either is named.
class ServiceDecodeQueue : public services::BMDRawDecodeQueue {
public:
    explicit ServiceDecodeQueue(std::shared_ptr<rawbench::BMDRawDecodeQueue> queue) : queue_(std::move(queue)) {}
    services::AVMSize decodedVideoDimensions() const override { return queue_->decodedVideoDimensions(); }
    void setScaleFactor(unsigned scaleFactor) override { queue_->setScaleFactor(scaleFactor); }
    std::uint64_t totalClipFrames() const override { return queue_->totalClipFrames(); }
    services::ImageRef decodedFrameAtIndex(std::uint64_t index) override { return queue_->decodedFrameAtIndex(index); }
    std::optional<outside::foundation::Error> lastDecodeError() const override { return queue_->lastDecodeError(); }

private:
    std::shared_ptr<rawbench::BMDRawDecodeQueue> queue_;
};

class Provider : public services::BlackmagicRawServices {
public:
    bool canLoadClipFileAtURL(const services::URL& url) override { return rawbench::BMDRawDecodeQueue::canLoadClipFileAtURL(url); }
    bool clipFileAtURLHasAudio(const services::URL& url) override {
        // This opens a full queue just to ask about sound, and a clip that cannot be opened counts
        // as one without sound.
        const auto queue = rawbench::BMDRawDecodeQueue::decodeQueueForRawFileAtURL(url);
        return queue && queue->hasAudio();
    }
    services::AVMOptions clipMetadataForRAWFileAtURL(const services::URL& url) override {
        return rawbench::BMDRawDecodeQueue::clipMetadataForRAWFileAtURL(url);
    }
    std::optional<services::URL> sidecarURLForRAWFileAtURL(const services::URL& url) override {
        return rawbench::BMDRawDecodeQueue::sidecarURLForRAWFileAtURL(url);
    }
    std::shared_ptr<services::BMDRawDecodeQueue> decodeQueueForRawFileAtURL(
        const services::URL& url, const services::AVMOptions& configurationOptions) override {
        auto queue = rawbench::BMDRawDecodeQueue::decodeQueueForRawFileAtURL(url, configurationOptions);
        // The test is needed because a wrapper around a null queue would itself be non-null and
        // would crash at its first forwarded call.
        return queue ? std::make_shared<ServiceDecodeQueue>(std::move(queue)) : nullptr;
    }
    services::MediaReaderRef mediaFileReaderWithMediaVolumeAtURL(const services::URL& url,
                                                                 const services::AVMOptions& options) override {
        return BMDRawMediaURLReader::mediaFileReaderWithMediaVolumeAtURL(url, options);
    }
};

}  // namespace

std::shared_ptr<services::BlackmagicRawServices> makeBlackmagicRawServicesProvider() {
    BMDRawVideoMediaEssence::registerEssenceClasses();
    return std::make_shared<Provider>();
}

}  // namespace rawbench
