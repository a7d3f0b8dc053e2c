/*
 * Plays out a scripted transcode in one call: the progress, a closing 1.0 if it completes, then
 * one final status.
 */
#include "mediorb/services/testing/FakeTranscodeServices.hpp"

namespace mediorb::services::testing {

void FakeQAVTranscoder::executeTranscodeTaskWithUpdateBlock(UpdateBlock updateBlock,
                                                            CompletionBlock completionBlock) {
    calls.record("executeTranscodeTaskWithUpdateBlock");
    std::int64_t status = finalStatus;
    for (double fraction : progress) {
        // Checked before each step, so an update block that cancels stops the run before the next
        // fraction. A cancel during the last one is caught after the loop.
        if (cancelled_) break;
        if (updateBlock) updateBlock(fraction, kTranscodeStatusProcessing);
    }
    // Cancelling wins over whatever `finalStatus` says.
    if (cancelled_) {
        status = kTranscodeStatusCancelled;
    } else if (status == kTranscodeStatusComplete && updateBlock) {
        updateBlock(1.0, kTranscodeStatusProcessing);
    }
    // Set before the completion block, which can therefore already ask for transcodedFile.
    finished_ = status == kTranscodeStatusComplete;
    if (completionBlock) completionBlock(status);
}

std::optional<std::string> FakeQAVTranscoder::transcodedFile() const {
    return finished_ ? outputFile : std::nullopt;
}

void FakeQAVTranscoder::cancelTranscode() {
    calls.record("cancelTranscode");
    cancelled_ = true;
}

}  // namespace mediorb::services::testing
