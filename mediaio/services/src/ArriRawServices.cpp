/*
 * Answers ARRI raw calls while no provider is registered: current() in ServiceFamily then falls
 * back to unavailable(), which hands out one shared object of the class below. That object keeps
 * no state, so callers on several threads can use it at once.
 */
#include "mediorb/services/ArriRawServices.hpp"

namespace mediorb::services {
namespace {

// Without the ARRI readers every clip reads as unreadable; the proxy settings are fixed
// values and stay what the decoder would use.
class UnavailableArriRawServices final : public ArriRawServices {
public:
    AVMOptions metadataForRawVolumeWithSampleFileURL(const URL&) override { return {}; }
    std::uint64_t projectFPSForRawVolumeWithSampleFileURL(const URL&) override {
        // Not 0: a caller has to compare with kUnknownCount before using the answer as a rate, or
        // it would compute with 9223372036854775807.
        return kUnknownCount;
    }
    AVMOptions defaultProxySettings() override {
        return AVMOptions{{std::string(kARRProxyModeKey), true},
                          {std::string(kARRProxyFactorKey), 2},
                          {std::string(kARRISOFactorKey), 800}};
    }
    std::shared_ptr<ARRDecodeQueue> decodeQueue() override { return nullptr; }
    ImageRef imageForSequenceFileAtURL(const URL&, const AVMOptions&) override { return nullptr; }
    FrameVolumeRef volumeForURL(const URL&) override { return nullptr; }
    AssetRef assetForMediaVolume(const FrameVolumeRef&) override { return nullptr; }
    AssetRef assetForMediaFileAtURL(const URL&) override { return nullptr; }
    FilePipelineRef pipelineForAsset(const AssetRef&) override { return nullptr; }
    bool isAnArriMXFMediaFile(const URL&) override { return false; }
    MediaReaderRef mediaFileReaderWithMediaVolumeAtURL(ReaderClass, const URL&,
                                                       const AVMOptions&) override {
        return nullptr;
    }
};

}  // namespace

std::shared_ptr<ArriRawServices> ArriRawServices::unavailable() {
    // The first call makes the object and later calls return the same one; initialisation of the
    // function's local static is thread-safe.
    return sharedUnavailable<UnavailableArriRawServices>();
}

}  // namespace mediorb::services
