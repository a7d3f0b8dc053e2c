// The daemon's own conversion pumps: pull mode (each writer input pulls from a block on
// its own thread: video from the video readers in turn, one audio input from the audio
// readers in turn) and push mode (one reader pushes every buffer into a block that hands
// it to the matching input). The state shared between the pull blocks lives in one run
// object; the current readers change only under writersRegistryMutex.

#include <algorithm>
#include <atomic>
#include <cmath>
#include <map>
#include <memory>
#include <mutex>

#include "PeripheryState.hpp"
#include "conversion/options/AVCMediaConversionOptions.hpp"
#include "framewell/AppDelegate.hpp"
#include "mediorb/services/AvidMxfServices.hpp"
#include "outside/AVFoundation/AVMFoundationAssetMediaURLWriter.hpp"
#include "outside/QuillonAVMediaFoundation/AVMFoundationMediaReaderOutput.hpp"
#include "outside/QuillonAVMediaFoundation/AVMMediaBuffer.hpp"
#include "outside/QuillonAVMediaFoundation/AVMMediaURLReader.hpp"
#include "outside/QuillonAVMediaFoundation/AVMMediaWriterInput.hpp"
#include "outside/foundation/DispatchGroup.hpp"
#include "outside/foundation/Log.hpp"

namespace framewell {

namespace avm = outside::QuillonAVMediaFoundation;
namespace avf = outside::AVFoundation;
namespace fnd = outside::foundation;
namespace log = outside::foundation::log;

// The deleter is a plain function created here, where PeripheryState is a complete type, so
// whatever holds the pointer can destroy the state while knowing only a forward declaration.
std::unique_ptr<AppDelegate::PeripheryState, void (*)(AppDelegate::PeripheryState*)> AppDelegate::makePeripheryState() {
    return {new PeripheryState(), [](PeripheryState* state) { delete state; }};
}

// A semaphore used as a lock: take it with wait() and give it back with signal(). No scope guard
// does this, so each path that leaves the guarded stretch must signal first, or both pull blocks
// stall at their next change of reader.
fnd::DispatchSemaphore& AppDelegate::writersRegistryMutex() { return periphery_->writersRegistryMutex; }

// Returns a copy made under the lock, so the caller's string is not touched by a later change of
// reader.
std::string AppDelegate::videoFileCurrentlyBeingRead() const {
    std::lock_guard lock(periphery_->mutex);
    return periphery_->videoFileCurrentlyBeingRead;
}

// The video pull block calls this while it holds writersRegistryMutex, so the order is that
// semaphore first and periphery_->mutex second. Code that waits for the semaphore while holding
// this mutex could deadlock.
void AppDelegate::setVideoFileCurrentlyBeingRead(const std::string& path) {
    std::lock_guard lock(periphery_->mutex);
    periphery_->videoFileCurrentlyBeingRead = path;
}

// The map holds its tasks weakly, so an entry does not keep a finished task alive. A null task is
// ignored.
void AppDelegate::registerPumpTranscoder(const ReportListTaskPtr& conversionTask, const TranscoderPtr& transcoder) {
    if (!conversionTask) return;
    std::lock_guard lock(periphery_->mutex);
    // Entries of tasks that are gone are dropped on the way.
    std::erase_if(periphery_->pumpTranscoders, [](const auto& entry) { return entry.first.expired(); });
    // Assignment through the index replaces a transcoder registered earlier for the same task.
    periphery_->pumpTranscoders[conversionTask] = transcoder;
}

// Looks the task's transcoder up and builds one from the task's own options when none is
// registered. The new one is registered, so later calls for that task get the same object with its
// cancel state. A null result means no task or unreadable options, and callers then run without
// transformers.
AppDelegate::TranscoderPtr AppDelegate::pumpTranscoderForTask(const ReportListTaskPtr& conversionTask) {
    if (!conversionTask) return nullptr;
    {
        // The lock ends with this inner block because registerPumpTranscoder, called further down,
        // takes the same mutex.
        std::lock_guard lock(periphery_->mutex);
        if (auto found = periphery_->pumpTranscoders.find(conversionTask); found != periphery_->pumpTranscoders.end())
            return found->second;
    }
    auto options = mediorb::AVCMediaConversionOptions::initWithCoder(conversionTask->conversionOptions());
    if (!options) {
        log::error("Framewell: the task's conversion options cannot be read: {}", options.error().message());
        return nullptr;
    }
    auto transcoder = mediorb::QAVTranscoder::transcoderWithGroupsOfSources(
        {}, std::move(*options), conversionTask->conversionFolder().value_or(std::string()));
    registerPumpTranscoder(conversionTask, transcoder);
    return transcoder;
}

// An empty list is a normal answer here: both pumps then pass the buffer on as it was read. It is
// also what comes back when the transcoder, the output or the buffer is missing.
mediorb::QAVTranscoder::TransformerList AppDelegate::orderedListOfVideoTransformersBasedOnReaderOutput(
    const PumpReaderOutputPtr& readerOutput, const PumpBufferPtr& readBuffer, const ReportListTaskPtr& conversionTask,
    const PumpOptions& overlayOptions) {
    const auto transcoder = pumpTranscoderForTask(conversionTask);
    if (!transcoder || !readerOutput || !readBuffer) return {};
    return transcoder->videoTransformersThatProduceAVFoundationBuffersFromReaderOutput(readerOutput, readBuffer, overlayOptions);
}

namespace {

bool failedOrCancelled(avm::AVMMediaStatus status) {
    return status == avm::AVMMediaStatus::failed || status == avm::AVMMediaStatus::cancelled;
}

// A range of zero length passes; a negative duration or one with a non-zero epoch does not.
bool rangeIsValid(const avm::AVMMediaTimeRange& range) {
    return range.start.isValid() && range.duration.isValid() && range.duration.epoch == 0 && range.duration.value >= 0;
}

// For example, value 900 at timescale 600 gives 1.5 seconds. An invalid or indefinite time gives
// 0.0, which is why callers test for more than zero before they divide by the result.
double secondsOf(const avm::AVMTime& time) {
    return time.isNumeric() && time.timescale > 0 ? double(time.value) / double(time.timescale) : 0.0;
}

// A fraction handed on stays within 0 and 1.
double clamped(double fraction) { return std::isfinite(fraction) ? std::clamp(fraction, 0.0, 1.0) : 0.0; }

// Only inputs of the platform's own kind take part; for another kind, or for null, the cast gives
// null and nothing happens. The source pointer serves as an identity, and the pull pump passes the
// delegate itself both here and in sourceDidChange.
void sourceWillChange(const AppDelegate::WriterInputPtr& input, const void* source) {
    if (auto* platform = dynamic_cast<avf::AVMFoundationAssetWriterInput*>(input.get()))
        platform->sourceOfMediaBuffersWillChange(source);
}

void sourceDidChange(const AppDelegate::WriterInputPtr& input, const void* source) {
    if (auto* platform = dynamic_cast<avf::AVMFoundationAssetWriterInput*>(input.get()))
        platform->sourceOfMediaBuffersDidChange(source);
}

// The length a reader contributes: its range of interest when valid, else its longest
// track of the type.
avm::AVMTime lengthOfReader(const AppDelegate::MediaReaderPtr& reader, avm::AVMMediaType mediaType) {
    // A reader trimmed to 10 seconds of a 60-second track counts as 10 seconds, so that the shares
    // of all readers add up to what is really written.
    const auto range = reader->mediaRangeOfInterest();
    return rangeIsValid(range) ? range.duration : reader->durationOfLongestTrackOfMediaType(mediaType);
}

// What one pull-mode run shares between its two blocks.
struct PullRun {
    // Set once before the blocks start and then only read, so both threads may use it without a
    // lock. It decides which block owns the progress figures.
    bool hasVideoReaders = false;
    // Zero when no total is known, which turns progress reports off for the run.
    double totalSeconds = 0.0;
    // Written by one block only in a run (the audio block only without video readers).
    std::atomic<double> completedShare{0.0};
    // The starting 1.0 is never added to completedShare while the total is known by this route: a
    // share is added only after a reader was chosen, and choosing one overwrites this value.
    std::atomic<double> currentShare{1.0};
    // Goes from false to true only. Either input's thread may set it, and it is read for the
    // task's status after both inputs have finished.
    std::atomic<bool> failed{false};

    // Video block state; only the video input's thread touches it.
    AppDelegate::MediaReaderPtr videoReader;
    AppDelegate::PumpReaderOutputPtr videoOutput;
    // Belongs to the current reader's output. It is rebuilt with the first buffer of each reader,
    // since the right transformers depend on the format that arrives.
    mediorb::QAVTranscoder::TransformerList transformers;
    double videoReaderSeconds = 0.0;
    avm::AVMTime start = avm::kAVMTimeZero;
    avm::AVMTime end = avm::kAVMTimeIndefinite;
    // Stays set for the rest of the run once one reader has a valid range. A later reader without
    // a range still works with the trimmed formula, because its start is zero and its end is its
    // length.
    bool trimmed = false;

    // Audio block state; only the audio input's thread touches it.
    AppDelegate::MediaReaderPtr audioReader;
    AppDelegate::PumpReaderOutputPtr audioOutput;
    // Filled in only when there are no video readers, as audio drives the progress only then.
    double audioReaderSeconds = 0.0;
};

}  // namespace

// Blocks until both inputs have finished. The two vectors are used up: each reader is erased from
// the caller's list when it runs dry. The supply blocks hold references to these vectors, so the
// wait at the end is also what keeps those references valid.
void AppDelegate::executeAVCovnversionForOrderedVideoReaders(std::vector<MediaReaderPtr>& orderedVideoReaders,
                                                             std::vector<MediaReaderPtr>& orderedAudioReaders,
                                                             const WriterInputPtr& videoWriterInput,
                                                             const WriterInputPtr& audioWriterInput,
                                                             const ReportListTaskPtr& conversionTask,
                                                             const PumpOptions& videoTransformationOptions,
                                                             const PumpProgressBlock& percentCompleteBlock) {
    // The group and the run outlive this call when an input's handler is still unwinding.
    auto group = std::make_shared<fnd::DispatchGroup>();
    auto run = std::make_shared<PullRun>();
    // Taken before the list starts to shrink. Asking the list later would turn true into false
    // when the last video reader is erased, and the audio block would begin to add its own shares.
    run->hasVideoReaders = !orderedVideoReaders.empty();

    // ---- Total time, and filler when the sound is longer ----
    const auto transcoder = pumpTranscoderForTask(conversionTask);
    avm::AVMTime total = avm::kAVMTimeZero;
    if (transcoder) {
        // Null entries are left out of this copy only. The caller's list keeps them until the
        // supply block drops them.
        std::vector<MediaReaderPtr> timedVideo;
        std::copy_if(orderedVideoReaders.begin(), orderedVideoReaders.end(), std::back_inserter(timedVideo),
                     [](const MediaReaderPtr& reader) { return reader != nullptr; });
        // The callback writes to locals by reference and total is read right after this call, so
        // the code relies on the callback having run before the call returns.
        transcoder->enumerateMediaInputTimesRepresentedByListOfVideoReaders(
            timedVideo, orderedAudioReaders, [&](avm::AVMTime videoTotal, avm::AVMTime audioTotal) {
                if (!orderedVideoReaders.empty() && !orderedAudioReaders.empty() && audioTotal > videoTotal &&
                    videoTotal.isNumeric() && videoTotal.timescale > 0) {
                    // Both totals need one timescale before their ticks can be subtracted. With
                    // video at 6000/600 and audio at 529200/44100, the audio becomes 7200/600 and
                    // the filler asked for is (7200 - 6000) / 600 = 2 seconds.
                    const auto converted = avm::AVMTimeConvertScale(audioTotal, videoTotal.timescale);
                    // Compared again after the conversion, because a difference of less than one
                    // video tick can vanish in the rounding and would ask for no filler at all.
                    if (videoTotal.value < converted.value && videoWriterInput) {
                        mediorb::QAVTranscoder::askWriterInputForAdditionalSeconds(
                            videoWriterInput, double(converted.value - videoTotal.value) / double(videoTotal.timescale));
                        // The input ends the picture at the sound's end rather than at the
                        // whole seconds asked.
                        videoWriterInput->setKnownDurationOfMediaSource(audioTotal);
                    }
                }
                // The longer of the two is what the finished file lasts. Without a transcoder
                // total stays zero and no progress is reported.
                total = videoTotal > audioTotal ? videoTotal : audioTotal;
            });
    }
    run->totalSeconds = secondsOf(total);

    const auto report = [percentCompleteBlock](double fraction) {
        if (percentCompleteBlock) percentCompleteBlock(clamped(fraction));
    };

    // ---- Video ----
    // The Avid MXF input writes DNx frames only: its pictures go through the encoder of
    // its writer on their way, as the DNx pump sends them.
    std::shared_ptr<mediorb::services::AVDEncodeQueue> avidEncoder;
    // The encoder is set only when a transcoder exists too. The supply block depends on this: it
    // calls the transcoder without a test of its own whenever avidEncoder is set.
    if (const auto* avid = dynamic_cast<const mediorb::services::QDMAvidMXFVideoMediaWriterInput*>(videoWriterInput.get()))
        if (const auto writer = avid->avidMediaWriter(); writer && transcoder) avidEncoder = writer->encodeQueue();
    if (videoWriterInput) {
        // Returning null ends the video input. Whether that was a normal end or a failure is told
        // by run->failed alone, so a failing path must set the flag before it returns.
        auto supply = [this, run, &orderedVideoReaders, videoWriterInput, conversionTask, videoTransformationOptions,
                       transcoder, avidEncoder, report]() -> PumpBufferPtr {
            PullRun& r = *run;
            // Tested for each buffer, so a cancel takes effect at the next picture. It ends the
            // input without marking the run as failed.
            if (transcoder && transcoder->receivedCancelInstruction()) return nullptr;
            // The usual path: while the current output still gives buffers, the semaphore is not
            // touched.
            PumpBufferPtr buffer = r.videoOutput ? r.videoOutput->nextMediaBuffer() : nullptr;
            bool sourceChanged = false;
            // A reader that yields no output or no buffer is passed over for the next one;
            // one that failed ends the video with the failure noted.
            while (!buffer) {
                // A null buffer looks the same at the end of a track and after a failure, so the
                // status is checked before the reader is treated as finished and its share counted
                // as done.
                if (r.videoReader && failedOrCancelled(r.videoReader->status())) {
                    r.failed = true;
                    return nullptr;
                }
                writersRegistryMutex().wait();
                r.videoOutput.reset();
                if (r.videoReader) {
                    // The whole share counts, even if the last picture's time fell short of the
                    // reader's length. This has to come before the next reader overwrites
                    // currentShare.
                    r.completedShare = r.completedShare.load() + r.currentShare.load();
                    const auto finished = r.videoReader;
                    // The reader stayed in the list while it was being read, so it is searched for
                    // by identity and removed only now.
                    if (auto at = std::find(orderedVideoReaders.begin(), orderedVideoReaders.end(), finished);
                        at != orderedVideoReaders.end())
                        orderedVideoReaders.erase(at);
                    r.videoReader.reset();
                }
                // Without this a null entry at the front would leave videoReader null, which is
                // read below as the end of all readers, and the readers behind it would be lost.
                while (!orderedVideoReaders.empty() && !orderedVideoReaders.front())
                    orderedVideoReaders.erase(orderedVideoReaders.begin());
                if (!orderedVideoReaders.empty()) {
                    r.videoReader = orderedVideoReaders.front();
                    if (auto* url = dynamic_cast<avm::AVMMediaURLReader*>(r.videoReader.get()))
                        setVideoFileCurrentlyBeingRead(url->mediaFileURL().string());
                    // For a range starting at 5 seconds and lasting 20, start is 5 and end is 25,
                    // so a picture at 10 seconds counts as (10 - 5) / 20 = 0.25 of this reader.
                    // Without a valid range, start is zero and end is the length of the longest
                    // video track.
                    const auto range = r.videoReader->mediaRangeOfInterest();
                    const bool ranged = rangeIsValid(range);
                    const avm::AVMTime length = lengthOfReader(r.videoReader, avm::kAVMMediaTypeVideo);
                    r.videoReaderSeconds = secondsOf(length);
                    r.currentShare = r.totalSeconds > 0 ? r.videoReaderSeconds / r.totalSeconds : 0.0;
                    r.videoOutput = r.videoReader->nextReaderOutputOfMediaType(avm::kAVMMediaTypeVideo);
                    r.start = ranged ? range.start : avm::kAVMTimeZero;
                    r.end = ranged ? avm::AVMTimeAdd(range.start, range.duration) : length;
                    if (ranged) r.trimmed = true;
                }
                const bool exhausted = !r.videoReader;
                // Signalled before either way out of this stretch, and before the first buffer is
                // read, so slow decoding does not hold up the audio block's change of reader.
                writersRegistryMutex().signal();
                if (exhausted) return nullptr;
                // A reader without a video output is still the current one, so the next pass
                // retires it like an exhausted reader and goes on.
                if (!r.videoOutput) continue;
                // The old list was made for the previous reader's pictures and must not be applied
                // to the new ones.
                r.transformers.clear();
                sourceWillChange(videoWriterInput, this);
                buffer = r.videoOutput->nextMediaBuffer();
                if (buffer && avidEncoder)
                    r.transformers = transcoder->videoTransformersThatProduceAvidDNXBuffersFromReaderOutput(
                        r.videoOutput, buffer, avidEncoder, videoTransformationOptions);
                else if (buffer)
                    r.transformers = orderedListOfVideoTransformersBasedOnReaderOutput(r.videoOutput, buffer, conversionTask,
                                                                                       videoTransformationOptions);
                // Remembered until the transformers are known, because the platform input is told
                // of the completed change only after the loop, and only when there are
                // transformers.
                sourceChanged = true;
            }
            // Progress goes by the picture as read: an encoded frame carries no time of its own.
            const avm::AVMTime pts = buffer->originalPts();
            if (!r.transformers.empty()) {
                if (sourceChanged) sourceDidChange(videoWriterInput, this);
                // The result goes into a local by reference, so it has to arrive before the call
                // returns. When no result comes, the picture goes on as it was read.
                if (transcoder)
                    transcoder->transformMediaBuffer(buffer, r.transformers, [&buffer](const PumpBufferPtr& result) {
                        if (result) buffer = result;
                    });
            }
            // Checked after the transformation, which may take long enough for the input to fail
            // meanwhile. The buffer in hand is then dropped.
            if (failedOrCancelled(videoWriterInput->inputStatus())) {
                r.failed = true;
                return nullptr;
            }
            if (r.hasVideoReaders && r.totalSeconds > 0) {
                if (pts.isNumeric() && pts.timescale > 0) {
                    double fraction = 0.0;
                    // An indefinite end cannot be used as a length, so such a reader falls through
                    // to the plain division by its seconds.
                    if (r.trimmed && !r.end.isIndefinite()) {
                        const auto start = avm::AVMTimeConvertScale(r.start, pts.timescale);
                        const auto end = avm::AVMTimeConvertScale(r.end, pts.timescale);
                        // A range of zero length would divide by zero; its fraction stays 0.
                        if (end.value != start.value)
                            fraction = double(pts.value - start.value) / double(end.value - start.value);
                    } else if (r.videoReaderSeconds > 0) {
                        fraction = secondsOf(pts) / r.videoReaderSeconds;
                    }
                    // The fraction is clamped before it is scaled, so a picture stamped past the
                    // reader's end cannot run into the next reader's share.
                    report(clamped(fraction) * r.currentShare.load() + r.completedShare.load());
                }
            }
            return buffer;
        };
        // Entered before the request, since the completion may run on another thread and leave the
        // group before the request has returned.
        group->enter();
        const bool pulling = videoWriterInput->requestMediaDataWithSupplyBlock(
            std::move(supply), [group, run, videoWriterInput](avm::AVMMediaWriterInputStatus status) {
                // An input that stopped because it could not take a buffer has failed,
                // whatever the block last saw.
                if (failedOrCancelled(status)) run->failed = true;
                // The group is left only when the input confirms that it has finished, so the wait
                // below also covers the input's closing work.
                videoWriterInput->markInputAsFinishedWithCompletionHandler(
                    [group](avm::AVMMediaWriterInputStatus) { group->leave(); });
                log::info("video is done");
            });
        if (!pulling) {
            // An input that already ran would never call back.
            run->failed = true;
            // Balances the enter above; without it the wait below would never end.
            group->leave();
        }
    }

    // ---- Audio ----
    if (audioWriterInput) {
        // Works like the video block but without transformers. It shares the semaphore with that
        // block, so only one of them changes its reader at a time.
        auto supply = [this, run, &orderedAudioReaders, report]() -> PumpBufferPtr {
            PullRun& r = *run;
            PumpBufferPtr buffer = r.audioOutput ? r.audioOutput->nextMediaBuffer() : nullptr;
            while (!buffer) {
                writersRegistryMutex().wait();
                r.audioOutput.reset();
                if (r.audioReader) {
                    // With video readers present these two figures belong to the video block;
                    // adding audio shares as well would count the same time twice.
                    if (!r.hasVideoReaders) r.completedShare = r.completedShare.load() + r.currentShare.load();
                    if (auto at = std::find(orderedAudioReaders.begin(), orderedAudioReaders.end(), r.audioReader);
                        at != orderedAudioReaders.end())
                        orderedAudioReaders.erase(at);
                    r.audioReader.reset();
                }
                // A null entry cannot be read; it is dropped like an exhausted reader.
                while (!orderedAudioReaders.empty() && !orderedAudioReaders.front())
                    orderedAudioReaders.erase(orderedAudioReaders.begin());
                if (!orderedAudioReaders.empty()) {
                    r.audioReader = orderedAudioReaders.front();
                    if (!r.hasVideoReaders) {
                        r.audioReaderSeconds = secondsOf(lengthOfReader(r.audioReader, avm::kAVMMediaTypeAudio));
                        r.currentShare = r.totalSeconds > 0 ? r.audioReaderSeconds / r.totalSeconds : 0.0;
                    }
                    r.audioOutput = r.audioReader->nextReaderOutputOfMediaType(avm::kAVMMediaTypeAudio);
                }
                const bool exhausted = !r.audioReader;
                writersRegistryMutex().signal();
                if (exhausted) return nullptr;
                // Still null when the reader has no audio output or nothing in it, and the loop
                // then moves on to the next reader.
                if (r.audioOutput) buffer = r.audioOutput->nextMediaBuffer();
            }
            // audioReader is set here, because the loop ends only with a buffer and a buffer comes
            // only from the current reader's output.
            const auto range = r.audioReader->mediaRangeOfInterest();
            // Set on each buffer of a trimmed reader, and before pts() is read for the progress
            // below.
            if (rangeIsValid(range)) buffer->setPtsOffset(range.start);
            if (!r.hasVideoReaders && r.totalSeconds > 0 && r.audioReaderSeconds > 0) {
                const avm::AVMTime pts = buffer->pts();
                if (pts.isNumeric() && pts.timescale > 0)
                    report(clamped(secondsOf(pts) / r.audioReaderSeconds) * r.currentShare.load() + r.completedShare.load());
            }
            return buffer;
        };
        group->enter();
        const bool pulling = audioWriterInput->requestMediaDataWithSupplyBlock(
            std::move(supply), [group, run, audioWriterInput](avm::AVMMediaWriterInputStatus status) {
                if (failedOrCancelled(status)) run->failed = true;
                audioWriterInput->markInputAsFinishedWithCompletionHandler(
                    [group](avm::AVMMediaWriterInputStatus) { group->leave(); });
                log::info("Audio is done");
            });
        // Handled as for the video: a refused request counts as a failure, and leaving the group
        // here replaces the callback that will not come.
        if (!pulling) {
            run->failed = true;
            group->leave();
        }
    }

    // From here on neither input needs the caller's lists or adds to the failure flag, so the flag
    // can be judged.
    group->wait();
    if (run->failed && conversionTask) {
        // The error is stored before the status, so code that reacts to the failed status already
        // finds the reason.
        conversionTask->setConversionError(
            relaywick::ErrorObject::from(fnd::Error::make(kFWPumpErrorDomain, 0, "A reader or writer input failed")));
        conversionTask->setConversionStatus(static_cast<std::int64_t>(relaywick::RCSConversionStatus::failed));
    }
}

// Returns when the reader has handed over its last buffer. conversionShare is this reader's part
// of a larger job: with a share of 0.5, a picture at 30 of 120 seconds reports 0.25 * 0.5 = 0.125.
// A null reader returns at once without a report.
void AppDelegate::executeFFmpegToFFmpegMultiMediaConversionForMediaReader(
    const MediaReaderPtr& reader, const WriterInputPtr& videoWriterInput, const WriterInputPtr& audioWriterInput,
    const ReportListTaskPtr& conversionTask, const PumpOptions& videoTransformationOptions, double conversionShare,
    const PumpProgressBlock& percentCompleteBlock) {
    if (!reader) return;
    struct PushRun {
        double totalSeconds = 0.0;
        bool hasVideo = false;
        // True until the first video buffer has been seen, as the transformers cannot be chosen
        // without a real buffer.
        bool transformersPending = false;
        mediorb::QAVTranscoder::TransformerList transformers;
        // One token for each input, kept in the run so that the same variable goes along with
        // every buffer of that input.
        std::int64_t videoToken = 0;
        std::int64_t audioToken = 0;
    };
    auto group = std::make_shared<fnd::DispatchGroup>();
    auto run = std::make_shared<PushRun>();
    const avm::AVMTime audioLength = reader->durationOfLongestTrackOfMediaType(avm::kAVMMediaTypeAudio);
    const avm::AVMTime videoLength = reader->durationOfLongestTrackOfMediaType(avm::kAVMMediaTypeVideo);
    // A missing or empty video track hands the progress to the audio, so that the two streams
    // never report in turn with times that jump back and forth.
    run->hasVideo = videoLength.isNumeric() && videoLength.value != 0;
    run->totalSeconds = run->hasVideo ? secondsOf(videoLength) : secondsOf(audioLength);
    run->transformersPending = videoWriterInput && videoWriterInput->mediaType() == avm::kAVMMediaTypeVideo;
    const auto transcoder = pumpTranscoderForTask(conversionTask);

    const auto progress = [run, conversionShare, percentCompleteBlock](const PumpBufferPtr& buffer) {
        if (!percentCompleteBlock || run->totalSeconds <= 0) return;
        const avm::AVMTime pts = buffer->pts();
        if (pts.isNumeric() && pts.timescale > 0)
            percentCompleteBlock(clamped(clamped(secondsOf(pts) / run->totalSeconds) * conversionShare));
    };

    group->enter();
    const bool pushing = reader->beginPushReadingWithMediaBufferSupplyBlock(
        [this, group, run, reader, transcoder, videoWriterInput, audioWriterInput, conversionTask, videoTransformationOptions,
         progress](const PumpBufferPtr& buffer) {
            // A null buffer marks the end of the stream and is the one place in this block that
            // leaves the group.
            if (!buffer) {
                log::info("No more buffers");
                group->leave();
                return;
            }
            // A buffer is dropped when its type has no input here, so a reader may push sound even
            // if only pictures are wanted.
            if (buffer->mediaType() == avm::kAVMMediaTypeVideo && videoWriterInput) {
                if (run->hasVideo) progress(buffer);
                PumpBufferPtr written = buffer;
                if (run->transformersPending) {
                    PumpReaderOutputPtr output;
                    // The first video output describes the pictures. If there is none, output
                    // stays null, the transformer list comes back empty and the pictures are
                    // written as read.
                    for (const auto& candidate : reader->outputs())
                        if (candidate && candidate->mediaType() == avm::kAVMMediaTypeVideo) {
                            output = candidate;
                            break;
                        }
                    run->transformers = orderedListOfVideoTransformersBasedOnReaderOutput(output, buffer, conversionTask,
                                                                                         videoTransformationOptions);
                    // Cleared even when the list is empty, so the choice is made once and not
                    // again for each picture.
                    run->transformersPending = false;
                }
                if (!run->transformers.empty() && transcoder)
                    transcoder->transformMediaBuffer(buffer, run->transformers, [&written](const PumpBufferPtr& result) {
                        if (result) written = result;
                    });
                videoWriterInput->consumeMediaBuffer(written, run->videoToken);
            } else if (buffer->mediaType() == avm::kAVMMediaTypeAudio && audioWriterInput) {
                // The progress call is made for sound only when the reader has no picture, the
                // reverse of the test in the video branch.
                if (!run->hasVideo) progress(buffer);
                audioWriterInput->consumeMediaBuffer(buffer, run->audioToken);
            }
        });
    // A reader that would not push would never call back.
    if (!pushing) {
        log::error("Framewell: the reader does not push its buffers");
        group->leave();
    }
    group->wait();
    // The reader's thread is done with the block before the run's state goes.
    if (pushing) reader->waitUntilPushReadingHasFinished();
    // Closes this reader's part at its full share, since the last buffer's time usually lies a
    // little before the end and may be missing altogether.
    if (percentCompleteBlock) percentCompleteBlock(clamped(conversionShare));
}

void AppDelegate::executeFFmpegConversionForVideoReader(const MediaReaderPtr&, const MediaReaderPtr&, const WriterInputPtr&,
                                                        const WriterInputPtr&, const ReportListTaskPtr&, const PumpOptions&,
                                                        const PumpProgressBlock&) {}

}  // namespace framewell
