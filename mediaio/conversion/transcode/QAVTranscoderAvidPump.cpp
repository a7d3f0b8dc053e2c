// The Avid DNx output pump: on the calling thread, reader after reader, every frame goes
// through a short transformer list (an optional pixel-format conversion of FFmpeg frames,
// then the DNx encoder) into the Avid MXF video writer input, which is finished at the end.
// No audio is written; the audio readers only lengthen the job's total duration.

#include <memory>

#include "conversion/options/AVCVideoConversionOptions.hpp"
#include "conversion/transcode/QAVTranscoder.hpp"
#include "conversion/transcode/QAVTranscoderPumpSupport.hpp"
#include "mediorb/services/AvidDnxServices.hpp"
#include "mediorb/services/AvidMxfServices.hpp"
#include "outside/QuillonAVMediaFoundation/AVMFoundationMediaReaderOutput.hpp"
#include "outside/QuillonAVMediaFoundation/AVMVideoMediaEssence.hpp"
#include "outside/QuillonFFmpegToolbox/FFMBase.hpp"
#include "outside/QuillonFFmpegToolbox/FFMMediaBuffer.hpp"
#include "outside/QuillonFFmpegToolbox/FFMMediaEssence.hpp"
#include "outside/QuillonFFmpegToolbox/FFMVideoMediaFrameTransformer.hpp"
#include "outside/foundation/DispatchGroup.hpp"
#include "outside/foundation/Log.hpp"

namespace mediorb {

namespace avm = outside::QuillonAVMediaFoundation;
namespace ffm = outside::QuillonFFmpegToolbox;
namespace log = outside::foundation::log;

namespace {

using pump_support::rangeIsValid;
using pump_support::secondsOf;

}  // namespace

QAVTranscoder::TransformerList QAVTranscoder::videoTransformersThatProduceAvidDNXBuffersFromReaderOutput(
    const ReaderOutputPtr& readerOutput, const BufferPtr& bufferReadFromReaderOutput,
    const std::shared_ptr<services::AVDEncodeQueue>& avidEncoder, const AVMOptions& /*overlayOptions*/) {
    TransformerList transformers;
    const bool ffmpegBuffer = dynamic_cast<const ffm::FFMMediaBuffer*>(bufferReadFromReaderOutput.get()) != nullptr;

    EssencePtr inputEssence;
    if (auto delivered = pump_support::deliveredEssenceOf(readerOutput)) inputEssence = delivered->copy();
    const auto conversion = conversionOptions();
    const auto videoOptions = conversion ? conversion->videoConversionOptions() : nullptr;
    const EssencePtr outputEssence = videoOptions ? videoOptions->outputEssence() : nullptr;
    const auto* avid = dynamic_cast<const services::AVDVideoMediaEssence*>(outputEssence.get());

    std::int64_t bufferFormat = -1;
    findDimensionsAndPixelFormatForVideoMediaBuffer(bufferReadFromReaderOutput,
                                                    [&](std::int64_t format, AVMSize) { bufferFormat = format; });
    const avm::AVMPixelFormatDefinition target =
        avid ? services::AvidDnxServices::current()->pixelFormatOfAvidImageFormat(avid->imageFormat()) : 0;

    // FFmpeg frames in another format than the encoder's are converted first; platform
    // pictures reach the encoder as the reader delivers them.
    if (ffmpegBuffer && inputEssence && target != 0 && bufferFormat >= 0 &&
        ffm::FFMBase::avmEquivalentPixelFormatForFFmpegPixelFormat(static_cast<AVPixelFormat>(bufferFormat)) != target) {
        auto converted = inputEssence->copy();
        if (auto* ffmpegEssence = dynamic_cast<ffm::FFMVideoMediaEssence*>(converted.get()))
            ffmpegEssence->setFFPixelFormat(ffm::FFMBase::ffAVPixelFormatEquivalentForAVMPixelFormat(target));
        else if (auto* video = dynamic_cast<avm::AVMVideoMediaEssence*>(converted.get()))
            video->setPixelFormat(static_cast<std::int64_t>(target));
        if (auto scaler = ffm::FFMVideoMediaFrameTransformer::videoTransformerWithInputEssence(inputEssence, converted, {})) {
            transformers.emplace_back(scaler);
            inputEssence = converted;
        }
    }

    if (auto encoder = services::AvidMxfServices::current()->videoTransformerWithInputEssence(inputEssence, outputEssence, {})) {
        if (auto* dnx = dynamic_cast<services::QDMAvidMXFVideoMediaTransformer*>(encoder.get())) dnx->setEncoder(avidEncoder);
        transformers.emplace_back(std::move(encoder));
    }
    return transformers;
}

void QAVTranscoder::executeAvidDNXConversionForOrderedVideoReaders(std::vector<ReaderPtr>& orderedVideoReaders,
                                                                   const std::vector<ReaderPtr>& orderedAudioReaders,
                                                                   const WriterInputPtr& videoWriterInput,
                                                                   const WriterInputPtr& /*audioWriterInput*/,
                                                                   const AVMOptions& videoTransformationOptions,
                                                                   const FoundationPumpProgressBlock& percentCompleteBlock) {
    auto group = std::make_shared<outside::foundation::DispatchGroup>();
    const std::size_t readersAtStart = orderedVideoReaders.size();

    const AVMTime totalDuration =
        pump_support::totalDurationOfReaders(*this, orderedVideoReaders, orderedAudioReaders, videoWriterInput);
    if (!videoWriterInput) return;

    std::shared_ptr<services::AVDEncodeQueue> encoder;
    if (const auto* avidInput = dynamic_cast<const services::QDMAvidMXFVideoMediaWriterInput*>(videoWriterInput.get()))
        if (const auto writer = avidInput->avidMediaWriter()) encoder = writer->encodeQueue();

    const double totalSeconds = secondsOf(totalDuration);
    double progressBase = 0.0;
    double readerShare = 1.0;
    double readerSeconds = 0.0;
    bool useRange = false;
    AVMTime rangeStart = avm::kAVMTimeZero;
    AVMTime rangeEnd = avm::kAVMTimeIndefinite;
    ReaderPtr currentReader;
    ReaderOutputPtr currentOutput;
    TransformerList transformers;
    // The reader whose output ended because it failed: nothing after it is read, as if
    // the source had been read whole.
    ReaderPtr failedReader;

    while (!receivedCancelInstruction()) {
        BufferPtr buffer = currentOutput ? currentOutput->nextMediaBuffer() : nullptr;
        if (!buffer && pump_support::readerStoppedShort(currentReader, receivedCancelInstruction())) {
            failedReader = currentReader;
            break;
        }
        if (!buffer) {
            ReaderPtr next;
            writersRegistryMutex().wait();
            {
                if (currentReader) {
                    progressBase += readerShare;
                    const auto finished = currentReader;
                    std::erase(orderedVideoReaders, finished);
                }
                while (!orderedVideoReaders.empty() && !orderedVideoReaders.front())
                    orderedVideoReaders.erase(orderedVideoReaders.begin());
                if (!orderedVideoReaders.empty()) next = orderedVideoReaders.front();
                currentReader = next;
                currentOutput.reset();
                if (next) {
                    const auto range = next->mediaRangeOfInterest();
                    AVMTime length;
                    if (rangeIsValid(range)) {
                        length = range.duration;
                        rangeStart = range.start;
                        rangeEnd = avm::AVMTimeAdd(range.start, range.duration);
                        useRange = true;
                    } else {
                        length = next->durationOfLongestTrackOfMediaType(avm::kAVMMediaTypeVideo);
                        rangeStart = avm::kAVMTimeZero;
                        rangeEnd = length;
                        useRange = false;
                    }
                    readerSeconds = secondsOf(length);
                    readerShare = totalSeconds > 0 ? readerSeconds / totalSeconds : 0.0;
                    currentOutput = next->nextReaderOutputOfMediaType(avm::kAVMMediaTypeVideo);
                }
            }
            writersRegistryMutex().signal();
            if (!next || !currentOutput) break;
            transformers.clear();
            buffer = currentOutput->nextMediaBuffer();
            if (!buffer) {
                if (pump_support::readerStoppedShort(next, receivedCancelInstruction())) failedReader = next;
                break;
            }
            auto list = videoTransformersThatProduceAvidDNXBuffersFromReaderOutput(currentOutput, buffer, encoder,
                                                                                  videoTransformationOptions);
            transformers.insert(transformers.end(), list.begin(), list.end());
        }

        // The encoded frame carries no times of its own; progress goes by the source frame,
        // at its time as read (a range's times are those of the file).
        const AVMTime pts = buffer->originalPts();
        if (!transformers.empty())
            transformMediaBuffer(buffer, transformers, [&buffer](const BufferPtr& result) {
                if (result) buffer = result;
            });

        if (percentCompleteBlock && totalSeconds > 0 && readersAtStart > 0)
            if (const auto fraction = pump_support::fractionWithinReader(pts, useRange, rangeStart, rangeEnd, readerSeconds))
                percentCompleteBlock(std::nullopt, pump_support::clampedFraction(*fraction * readerShare + progressBase));
        videoWriterInput->consumeMediaBuffer(buffer);
    }

    group->enter();
    videoWriterInput->markInputAsFinishedWithCompletionHandler([group](avm::AVMMediaWriterInputStatus) { group->leave(); });
    group->wait();
    log::info("video is done");
    if (failedReader && percentCompleteBlock)
        percentCompleteBlock(pump_support::failureOfReader(failedReader), pump_support::clampedFraction(progressBase));
}

}  // namespace mediorb
