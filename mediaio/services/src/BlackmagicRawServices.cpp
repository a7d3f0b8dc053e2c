/*
 * Answers Blackmagic RAW requests without looking at the URL or options passed in. Queries get
 * false, empty options or nullopt, and requests for a decode queue or reader get null. The class
 * keeps no state, and unavailable() hands it out through sharedUnavailable.
 */
#include "mediorb/services/BlackmagicRawServices.hpp"

namespace mediorb::services {
namespace {

// clipFileAtURLHasAudio is not overridden here, so the base class's own answer stands.
class UnavailableBlackmagicRawServices final : public BlackmagicRawServices {
public:
    bool canLoadClipFileAtURL(const URL&) override { return false; }
    AVMOptions clipMetadataForRAWFileAtURL(const URL&) override { return {}; }
    std::optional<URL> sidecarURLForRAWFileAtURL(const URL&) override { return std::nullopt; }
    std::shared_ptr<BMDRawDecodeQueue> decodeQueueForRawFileAtURL(const URL&,
                                                                  const AVMOptions&) override {
        return nullptr;
    }
    MediaReaderRef mediaFileReaderWithMediaVolumeAtURL(const URL&, const AVMOptions&) override {
        return nullptr;
    }
};

}  // namespace

std::shared_ptr<BlackmagicRawServices> BlackmagicRawServices::unavailable() {
    return sharedUnavailable<UnavailableBlackmagicRawServices>();
}

}  // namespace mediorb::services
