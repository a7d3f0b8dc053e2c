// The platform output pump: every writer input pulls its buffers from a supply block on a
// thread of its own. The video block walks the ordered video readers one after another
// and runs each buffer through its output's transformer list; one audio block per audio
// track walks that track's reader outputs. The pump returns when every input has finished,
// after one last progress call that carries an error when anything failed.

#include <algorithm>
#include <atomic>
#include <cmath>
#include <iterator>
#include <limits>
#include <memory>
#include <mutex>

#include "conversion/transcode/QAVTranscoder.hpp"
#include "conversion/transcode/QAVTranscoderPumpSupport.hpp"
#include "outside/AVFoundation/AVMFoundationAssetMediaURLWriter.hpp"
#include "outside/QuillonAVMediaFoundation/AVMFoundationMediaReaderOutput.hpp"
#include "outside/QuillonAVMediaFoundation/AVMVideoMediaEssence.hpp"
#include "outside/foundation/DispatchGroup.hpp"
#include "outside/foundation/Log.hpp"

namespace mediorb {

namespace avm = outside::QuillonAVMediaFoundation;
namespace avf = outside::AVFoundation;
namespace log = outside::foundation::log;

namespace {

constexpr std::int64_t kNoCap = std::numeric_limits<std::int64_t>::max();
// The error the last progress call carries when no failed reader said why.
constexpr const char* kPumpErrorDomain = "NSOSStatusErrorDomain";
constexpr const char* kPumpErrorText = "A source or the output failed during the conversion";

using pump_support::clampedFraction;
using pump_support::rangeIsValid;
using pump_support::secondsOf;

bool failedOrCancelled(avm::AVMMediaStatus status) {
    return status == avm::AVMMediaStatus::failed || status == avm::AVMMediaStatus::cancelled;
}

// The numbers the supply blocks share. The video block alone writes them; audio blocks
// read them from their own threads.
struct SharedProgress {
    bool hasVideoReaders = false;
    double totalSeconds = 0.0;
    std::atomic<double> progressBase{0.0};
    std::atomic<double> readerShare{1.0};
    std::atomic<bool> errorFlag{false};
    // The first failed reader's own error, so the caller learns why and not only that.
    std::mutex readerErrorMutex;
    std::optional<outside::foundation::Error> readerError;

    void readerFailed(const QAVTranscoder::ReaderPtr& reader) {
        errorFlag = true;
        const auto error = reader->error();
        std::lock_guard lock(readerErrorMutex);
        if (error && !readerError) readerError = error;
    }
};

// What the video block keeps from one call to the next; only the video input's thread
// touches it.
struct VideoState {
    QAVTranscoder::ReaderPtr currentReader;
    QAVTranscoder::ReaderOutputPtr currentOutput;
    QAVTranscoder::TransformerList transformers;
    bool rangeFlag = false;
    double readerSeconds = 0.0;
    std::int64_t bufferCount = 0;
    std::int64_t bufferCap = kNoCap;
    avm::AVMTime rangeStart = avm::kAVMTimeZero;
    avm::AVMTime rangeEnd = avm::kAVMTimeIndefinite;
};

// One audio input's current source.
struct AudioState {
    QAVTranscoder::ReaderPtr currentReader;
    QAVTranscoder::ReaderOutputPtr currentOutput;
    // This input's seconds of the sources it has finished, and of the current one.
    double finishedSeconds = 0.0;
    double sourceSeconds = 0.0;
};

avm::AVMTime lengthOfReader(const QAVTranscoder::ReaderPtr& reader, avm::AVMMediaType mediaType) {
    const auto range = reader->mediaRangeOfInterest();
    return rangeIsValid(range) ? range.duration : reader->durationOfLongestTrackOfMediaType(mediaType);
}

// The frames-a-second of the output's delivered essence, when it states a usable one.
std::optional<avm::AVMFramesPerSeconds> outputFrameRate(const QAVTranscoder::ReaderOutputPtr& output) {
    const auto essence = pump_support::deliveredEssenceOf(output);
    const auto* video = dynamic_cast<const avm::AVMVideoMediaEssence*>(essence.get());
    if (!video) return std::nullopt;
    const auto rate = video->frameRate();
    if (!avm::AVMFramesPerSecondsIsValid(rate) || rate.realSeconds == 0) return std::nullopt;
    return rate;
}

void sourceWillChange(const QAVTranscoder::WriterInputPtr& input, const void* source) {
    if (auto* platform = dynamic_cast<avf::AVMFoundationAssetWriterInput*>(input.get()))
        platform->sourceOfMediaBuffersWillChange(source);
}

void sourceDidChange(const QAVTranscoder::WriterInputPtr& input, const void* source) {
    if (auto* platform = dynamic_cast<avf::AVMFoundationAssetWriterInput*>(input.get()))
        platform->sourceOfMediaBuffersDidChange(source);
}

}  // namespace

void QAVTranscoder::executeAVCovnversionForOrderedVideoReaders(std::vector<ReaderPtr>& orderedVideoReaders,
                                                               const std::vector<ReaderPtr>& orderedAudioReaders,
                                                               const WriterInputPtr& videoWriterInput,
                                                               AudioIORegistry* audioIORegistry,
                                                               const AVMOptions& videoTransformationOptions,
                                                               const FoundationPumpProgressBlock& percentCompleteBlock,
                                                               const FileChangeBlock& fileBeingProcessedDidChangeBlock) {
    // Shared with the inputs' threads; a completion handler may still be unwinding when
    // the wait below returns, so the group lives as long as its last holder.
    auto group = std::make_shared<outside::foundation::DispatchGroup>();
    auto progress = std::make_shared<SharedProgress>();
    progress->hasVideoReaders = !orderedVideoReaders.empty();

    const AVMTime totalDuration =
        pump_support::totalDurationOfReaders(*this, orderedVideoReaders, orderedAudioReaders, videoWriterInput);
    progress->totalSeconds = secondsOf(totalDuration);

    // ---- Video ----
    if (videoWriterInput) {
        auto state = std::make_shared<VideoState>();
        auto supply = [this, state, progress, &orderedVideoReaders, videoWriterInput, videoTransformationOptions,
                       percentCompleteBlock, fileBeingProcessedDidChangeBlock]() -> BufferPtr {
            VideoState& s = *state;
            if (receivedCancelInstruction()) return nullptr;
            BufferPtr buffer = s.currentOutput ? s.currentOutput->nextMediaBuffer() : nullptr;
            // An output that ends because its reader failed ends the video with an error
            // rather than moving on as if the source had been read whole.
            if (!buffer && s.currentReader && failedOrCancelled(s.currentReader->status())) {
                progress->readerFailed(s.currentReader);
                return nullptr;
            }
            bool firstOfNewOutput = false;
            if (!buffer) {
                writersRegistryMutex().wait();
                {
                    s.currentOutput.reset();
                    if (s.currentReader) {
                        progress->progressBase = progress->progressBase.load() + progress->readerShare.load();
                        const auto finished = s.currentReader;
                        std::erase(orderedVideoReaders, finished);
                        s.currentReader.reset();
                    }
                    while (!orderedVideoReaders.empty() && !orderedVideoReaders.front())
                        orderedVideoReaders.erase(orderedVideoReaders.begin());
                    if (!orderedVideoReaders.empty()) {
                        s.currentReader = orderedVideoReaders.front();
                        if (auto* url = dynamic_cast<avm::AVMMediaURLReader*>(s.currentReader.get())) {
                            const std::string path = url->mediaFileURL().string();
                            setVideoFileCurrentlyBeingRead(path);
                            if (fileBeingProcessedDidChangeBlock) fileBeingProcessedDidChangeBlock(path);
                        }
                        const auto range = s.currentReader->mediaRangeOfInterest();
                        const bool ranged = rangeIsValid(range);
                        const AVMTime length = lengthOfReader(s.currentReader, avm::kAVMMediaTypeVideo);
                        s.readerSeconds = secondsOf(length);
                        progress->readerShare = progress->totalSeconds > 0 ? s.readerSeconds / progress->totalSeconds : 0.0;
                        s.currentOutput = s.currentReader->nextReaderOutputOfMediaType(avm::kAVMMediaTypeVideo);
                        s.bufferCount = 0;
                        s.bufferCap = kNoCap;
                        if (ranged && s.currentOutput)
                            if (const auto rate = outputFrameRate(s.currentOutput))
                                s.bufferCap = static_cast<std::int64_t>(double(rate->frames) * s.readerSeconds /
                                                                        double(rate->realSeconds));
                        s.rangeStart = ranged ? range.start : avm::kAVMTimeZero;
                        s.rangeEnd = ranged ? avm::AVMTimeAdd(range.start, length) : length;
                        if (ranged) s.rangeFlag = true;
                    }
                }
                writersRegistryMutex().signal();
                if (s.currentOutput) {
                    s.transformers.clear();
                    sourceWillChange(videoWriterInput, this);
                    buffer = s.currentOutput->nextMediaBuffer();
                    firstOfNewOutput = true;
                }
            }
            if (buffer) {
                ++s.bufferCount;
                if (s.bufferCap != kNoCap && s.bufferCount > s.bufferCap) buffer = nullptr;
            }
            if (firstOfNewOutput && buffer) {
                s.bufferCount = 0;
                s.transformers = videoTransformersThatProduceAVFoundationBuffersFromReaderOutput(s.currentOutput, buffer,
                                                                                                 videoTransformationOptions);
            }
            if (buffer && !s.transformers.empty()) {
                if (firstOfNewOutput) sourceDidChange(videoWriterInput, this);
                transformMediaBuffer(buffer, s.transformers, [&buffer](const BufferPtr& result) {
                    if (result) buffer = result;
                });
            }
            if (!buffer && s.currentReader && failedOrCancelled(s.currentReader->status())) {
                progress->readerFailed(s.currentReader);
                return nullptr;
            }
            if (failedOrCancelled(videoWriterInput->inputStatus())) {
                progress->errorFlag = true;
                buffer = nullptr;
            }
            if (percentCompleteBlock && buffer && progress->hasVideoReaders && progress->totalSeconds > 0) {
                // The time as read: a range's start and end are times of the file.
                if (const auto fraction = pump_support::fractionWithinReader(buffer->originalPts(), s.rangeFlag, s.rangeStart,
                                                                            s.rangeEnd, s.readerSeconds))
                    percentCompleteBlock(std::nullopt, clampedFraction(*fraction * progress->readerShare.load() +
                                                                       progress->progressBase.load()));
            }
            return buffer;
        };
        group->enter();
        const bool pulling = videoWriterInput->requestMediaDataWithSupplyBlock(
            std::move(supply), [group, progress, videoWriterInput](avm::AVMMediaWriterInputStatus status) {
                // An input that stopped because it could not take a buffer has failed,
                // whatever the supply block last saw.
                if (failedOrCancelled(status)) progress->errorFlag = true;
                log::info("video is done");
                videoWriterInput->markInputAsFinishedWithCompletionHandler(
                    [group](avm::AVMMediaWriterInputStatus) { group->leave(); });
            });
        if (!pulling) {
            // An input that already ran or was finished would never call back.
            progress->errorFlag = true;
            group->leave();
        }
    }

    // ---- Audio ----
    if (audioIORegistry && !audioIORegistry->empty()) {
        for (auto& [index, entry] : *audioIORegistry) {
            const WriterInputPtr input = entry.writerInput;
            if (!input) continue;
            auto state = std::make_shared<AudioState>();
            auto supply = [this, state, progress, audioIORegistry, input, percentCompleteBlock]() -> BufferPtr {
                AudioState& a = *state;
                BufferPtr buffer = a.currentOutput ? a.currentOutput->nextMediaBuffer() : nullptr;
                if (!buffer) {
                    if (a.currentReader && failedOrCancelled(a.currentReader->status())) {
                        progress->readerFailed(a.currentReader);
                        return nullptr;
                    }
                    writersRegistryMutex().wait();
                    {
                        a.currentOutput.reset();
                        a.finishedSeconds += a.sourceSeconds;
                        a.sourceSeconds = 0.0;
                        for (auto& [key, candidate] : *audioIORegistry) {
                            if (candidate.writerInput != input) continue;
                            if (!candidate.readerOutputList.empty()) {
                                a.currentOutput = candidate.readerOutputList.front();
                                candidate.readerOutputList.pop_front();
                                a.currentReader = candidate.reader;
                                if (a.currentReader)
                                    a.sourceSeconds = secondsOf(lengthOfReader(a.currentReader, avm::kAVMMediaTypeAudio));
                            }
                            break;
                        }
                    }
                    writersRegistryMutex().signal();
                    buffer = a.currentOutput ? a.currentOutput->nextMediaBuffer() : nullptr;
                    if (!buffer) {
                        if (a.currentReader && failedOrCancelled(a.currentReader->status()))
                            progress->readerFailed(a.currentReader);
                        return nullptr;
                    }
                }
                if (a.currentReader) {
                    const auto range = a.currentReader->mediaRangeOfInterest();
                    if (rangeIsValid(range)) buffer->setPtsOffset(range.start);
                }
                // Without video the sound tells how far the job is: this input's time over
                // the total.
                if (percentCompleteBlock && !progress->hasVideoReaders && progress->totalSeconds > 0) {
                    const AVMTime pts = buffer->pts();
                    if (pts.isNumeric() && pts.timescale > 0)
                        percentCompleteBlock(std::nullopt,
                                             clampedFraction((a.finishedSeconds + secondsOf(pts)) / progress->totalSeconds *
                                                                 progress->readerShare.load() +
                                                             progress->progressBase.load()));
                }
                return buffer;
            };
            group->enter();
            const bool pulling = input->requestMediaDataWithSupplyBlock(
                std::move(supply), [group, progress, input](avm::AVMMediaWriterInputStatus status) {
                    if (failedOrCancelled(status)) progress->errorFlag = true;
                    input->markInputAsFinishedWithCompletionHandler([group](avm::AVMMediaWriterInputStatus) { group->leave(); });
                });
            if (!pulling) {
                progress->errorFlag = true;
                group->leave();
            }
        }
    }

    group->wait();
    if (percentCompleteBlock) {
        // A job with nothing to time, or with sound only, has gone all the way once it
        // ends without an error.
        const bool whole = !progress->errorFlag && (progress->totalSeconds <= 0 || !progress->hasVideoReaders);
        const double fraction = whole ? 1.0 : clampedFraction(progress->progressBase.load());
        if (progress->errorFlag) {
            std::optional<outside::foundation::Error> error;
            {
                std::lock_guard lock(progress->readerErrorMutex);
                error = progress->readerError;
            }
            percentCompleteBlock(error ? *error : outside::foundation::Error::make(kPumpErrorDomain, 0, kPumpErrorText), fraction);
        }
        else
            percentCompleteBlock(std::nullopt, fraction);
    }
}

}  // namespace mediorb
