#include "mediorb/services/CodexHdeServices.hpp"

namespace mediorb::services {
namespace {

class UnavailableCodexHdeServices final : public CodexHdeServices {
public:
    AVMOptions fileHeaderMetadataForARXFileAtURL(const URL&) override { return {}; }
    ImageRef posterImageForRawARXFileAtURL(const URL&) override { return nullptr; }
    // The volume's frame extension is a fixed fact, not something read from a file.
    std::vector<std::string> validImageFilesExtensions() override { return {"ARX"}; }
    MediaReaderRef mediaFileReaderWithMediaVolumeAtURL(const URL&, const AVMOptions&) override {
        return nullptr;
    }
};

}  // namespace

std::shared_ptr<CodexHdeServices> CodexHdeServices::unavailable() {
    return sharedUnavailable<UnavailableCodexHdeServices>();
}

}  // namespace mediorb::services
