/*
 * Hands out transcoders that can be created and started but finish at once with an error status.
 * Failure therefore reaches the caller through the completion block, not through a null
 * transcoder, while media sources do come back null. unavailable() supplies the services through
 * sharedUnavailable.
 */
#include "mediorb/services/TranscodeServices.hpp"

namespace mediorb::services {
namespace {

// Without the transcode engine every transcode fails at its set-up.
class UnavailableTranscoder final : public QAVTranscoder {
public:
    void executeTranscodeTaskWithUpdateBlock(UpdateBlock,
                                             CompletionBlock completionBlock) override {
        // Runs before the method returns, and the update block is not called at all.
        if (completionBlock) completionBlock(kTranscodeStatusError);
    }
    std::optional<std::string> transcodedFile() const override { return std::nullopt; }
    // Nothing is left to cancel, because the completion block has already run when the execute
    // call returns.
    void cancelTranscode() override {}
};

class UnavailableTranscodeServices final : public TranscodeServices {
public:
    std::shared_ptr<QAVTranscoder> transcoderWithGroupsOfSources(
        const std::vector<SourceGroup>&, const std::shared_ptr<AVCMediaConversionOptions>&,
        const URL&) override {
        return std::make_shared<UnavailableTranscoder>();
    }
    std::shared_ptr<AVCMediaURLSource> mediaSourceWithURL(const URL&, std::uint64_t) override {
        return nullptr;
    }
};

}  // namespace

std::shared_ptr<TranscodeServices> TranscodeServices::unavailable() {
    return sharedUnavailable<UnavailableTranscodeServices>();
}

}  // namespace mediorb::services
