#include "mediorb/services/CineFormServices.hpp"

namespace mediorb::services {
namespace {

class UnavailableCineFormServices final : public CineFormServices {
public:
    // The containers CineForm is looked for in are fixed, whether or not it can be read.
    std::vector<std::string> validCineFormExtensions() override {
        return {"avi", "mov", "mxf", "mp4"};
    }
    bool isCineformFileAtURL(const URL&) override { return false; }
    std::optional<AVMOptions> cineformDecoderDictionaryForFileAtURL(const URL&) override {
        return std::nullopt;
    }
    MediaReaderRef mediaFileReaderWithMediaVolumeAtURL(const URL&, const AVMOptions&) override {
        return nullptr;
    }
    AssetRef assetForCineformFileAtURL(const URL&) override { return nullptr; }
    FilePipelineRef pipelineForAsset(const AssetRef&) override { return nullptr; }
};

}  // namespace

std::shared_ptr<CineFormServices> CineFormServices::unavailable() {
    return sharedUnavailable<UnavailableCineFormServices>();
}

}  // namespace mediorb::services
