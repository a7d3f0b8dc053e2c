// Running one whole transcode job.

#include "conversion/transcode/QAVTranscoder.hpp"

namespace mediorb {

void QAVTranscoder::executeTranscodeTaskWithUpdateBlock(const TranscodeUpdateBlock&,
                                                        const TranscodeCompletionBlock& completionBlock) {
    if (completionBlock) completionBlock(kTranscodeStatusError);
}

void QAVTranscoder::cancelTranscode() { setReceivedCancelInstruction(true); }

}  // namespace mediorb
