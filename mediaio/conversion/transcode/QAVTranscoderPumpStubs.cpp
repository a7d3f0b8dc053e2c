// Placeholders of the platform and Avid DNx output pumps until those pumps are built: each
// writes nothing, finishes the writer inputs it was given (so the writer can still close)
// and reports the failure.

#include <vector>

#include "conversion/transcode/QAVTranscoder.hpp"
#include "outside/foundation/DispatchGroup.hpp"
#include "outside/foundation/Log.hpp"

namespace mediorb {

namespace log = outside::foundation::log;

namespace {

// Goes through the inputs one at a time, marking each finished and then blocking until it is done.
// Null entries are skipped, so callers can pass an input they may not have.
void finishInputs(const std::vector<QAVTranscoder::WriterInputPtr>& inputs) {
    for (const auto& input : inputs) {
        if (!input) continue;
        input->markInputAsFinishedWithCompletionHandler(nullptr);
        input->waitUntilFinished();
    }
}

}  // namespace

// Leaves the readers alone. The order is to finish the inputs, log, then call back, so the caller
// hears of the failure only when the inputs are already done.
void QAVTranscoder::executeAVCovnversionForOrderedVideoReaders(std::vector<ReaderPtr>&, const std::vector<ReaderPtr>&,
                                                               const WriterInputPtr& videoWriterInput,
                                                               AudioIORegistry* audioIORegistry, const AVMOptions&,
                                                               const FoundationPumpProgressBlock& percentCompleteBlock,
                                                               const FileChangeBlock&) {
    // The video input may be null here, as in a sound-only job; finishInputs skips it.
    std::vector<WriterInputPtr> inputs{videoWriterInput};
    // Without a registry only the video input is finished; with one, the writer input of each
    // entry joins the list.
    if (audioIORegistry)
        for (const auto& [index, entry] : *audioIORegistry) inputs.push_back(entry.writerInput);
    finishInputs(inputs);
    log::error("The platform output pump is not available");
    // The callback is optional and gets the error with a progress of 0.0; without it the failure
    // is found in the log alone.
    if (percentCompleteBlock)
        percentCompleteBlock(outside::foundation::Error::make("The platform output pump is not available", 0,
                                                              "The platform output pump is not available"),
                             0.0);
}

// Works on the video input alone; a null one ends the call before anything is finished or logged.
void QAVTranscoder::executeAvidDNXConversionForOrderedVideoReaders(std::vector<ReaderPtr>&, const std::vector<ReaderPtr>&,
                                                                   const WriterInputPtr& videoWriterInput,
                                                                   const WriterInputPtr&, const AVMOptions&,
                                                                   const PumpProgressBlock&) {
    if (!videoWriterInput) return;
    finishInputs({videoWriterInput});
    log::error("The Avid DNx output pump is not available");
}

// The list is empty whatever the arguments, so a caller gets no transformers to run.
QAVTranscoder::TransformerList QAVTranscoder::videoTransformersThatProduceAvidDNXBuffersFromReaderOutput(
    const ReaderOutputPtr&, const BufferPtr&, const std::shared_ptr<services::AVDEncodeQueue>&, const AVMOptions&) {
    return {};
}

}  // namespace mediorb
