/*
 * Answers Avid MXF calls while no provider is registered, giving a null writer and a null
 * transformer whatever the arguments.
 */
#include "mediorb/services/AvidMxfServices.hpp"

namespace mediorb::services {
namespace {

class UnavailableAvidMxfServices final : public AvidMxfServices {
public:
    MediaWriterRef mediaWriterWithURL(const URL&, const AVMOptions&) override { return nullptr; }
    MediaTransformerRef videoTransformerWithInputEssence(const MediaEssenceRef&,
                                                         const MediaEssenceRef&,
                                                         const AVMOptions&) override {
        return nullptr;
    }
};

}  // namespace

std::shared_ptr<AvidMxfServices> AvidMxfServices::unavailable() {
    // The static pointer in sharedUnavailable also owns the object, so it outlives callers that
    // drop theirs.
    return sharedUnavailable<UnavailableAvidMxfServices>();
}

}  // namespace mediorb::services
