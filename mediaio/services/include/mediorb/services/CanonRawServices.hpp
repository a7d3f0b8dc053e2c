#pragma once
// What the media road uses of the Canon RAW (CRM) readers: the probe, metadata, frame
// count, decode queues and the reader factory. Provided by Rawbench's Canon readers.

#include <memory>

#include "mediorb/services/ServiceRegistry.hpp"
#include "mediorb/services/ServiceTypes.hpp"
#include "outside/foundation/Error.hpp"

namespace mediorb::services {

class CRMDecodeQueue {
public:
    virtual ~CRMDecodeQueue() = default;
    // Null unless the queue's image decoder is configured.
    virtual ImageRef decodedFrameAtIndex(std::uint64_t index) = 0;
    // Why the last decode gave no image, when it failed and the queue knows why.
    virtual std::optional<outside::foundation::Error> lastDecodeError() const { return std::nullopt; }
};

class CanonRawServices : public ServiceFamily<CanonRawServices> {
public:
    // CRMDecodeQueue class operations.
    virtual bool canLoadCRMFileAtURL(const URL& url) = 0;
    // Under the shared metadata keys; nullopt when the movie does not load.
    virtual std::optional<AVMOptions> metadataForCRMFileAtURL(const URL& url) = 0;
    // With default options; null when the movie does not load.
    virtual std::shared_ptr<CRMDecodeQueue> decodeQueueForCRMFileAtURL(const URL& url) = 0;
    // 0 when the movie does not load.
    virtual std::uint64_t totalFramesInCRMFileAtURL(const URL& url) = 0;

    // CRMMediaURLReader: a reader of the clip, or null.
    virtual MediaReaderRef mediaFileReaderWithMediaVolumeAtURL(const URL& url,
                                                               const AVMOptions& options) = 0;

    static std::shared_ptr<CanonRawServices> unavailable();
};

}  // namespace mediorb::services
