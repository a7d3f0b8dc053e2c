/*
 * Answers Canon RAW requests with nothing to read: no movie loads, and queues and readers come
 * back null. The URL is ignored, and no state is kept between calls. unavailable() supplies the
 * class through sharedUnavailable.
 */
#include "mediorb/services/CanonRawServices.hpp"

namespace mediorb::services {
namespace {

class UnavailableCanonRawServices final : public CanonRawServices {
public:
    bool canLoadCRMFileAtURL(const URL&) override { return false; }
    std::optional<AVMOptions> metadataForCRMFileAtURL(const URL&) override { return std::nullopt; }
    std::shared_ptr<CRMDecodeQueue> decodeQueueForCRMFileAtURL(const URL&) override {
        return nullptr;
    }
    // Zero frames makes a loop over the clip's indexes end before its first decode.
    std::uint64_t totalFramesInCRMFileAtURL(const URL&) override { return 0; }
    MediaReaderRef mediaFileReaderWithMediaVolumeAtURL(const URL&, const AVMOptions&) override {
        return nullptr;
    }
};

}  // namespace

std::shared_ptr<CanonRawServices> CanonRawServices::unavailable() {
    return sharedUnavailable<UnavailableCanonRawServices>();
}

}  // namespace mediorb::services
