// The output pump of jobs that FFmpeg writes: the readers are worked through in (video,
// audio) pairs, front to back. Video frames go to the video writer input, converted to
// FFmpeg frames of the output essence where needed; audio buffers are copied unchanged.
// Within a pair video and audio run side by side and the pair ends before the next starts.
// The pump finishes no writer input: its caller marks them finished afterwards.

#include <algorithm>
#include <atomic>
#include <cmath>
#include <cstring>
#include <memory>
#include <mutex>
#include <utility>
#include <vector>

#include "conversion/options/AVCVideoConversionOptions.hpp"
#include "conversion/transcode/QAVTranscoder.hpp"
#include "conversion/transcode/QAVTranscoderPumpSupport.hpp"
#include "outside/AVFoundation/AVMFoundationMediaURLReader.hpp"
#include "outside/AVFoundation/CMFormatDescription.hpp"
#include "outside/Crossconst/OptionKeys.hpp"
#include "outside/QuillonAVMediaFoundation/AVMAudioMediaEssence.hpp"
#include "outside/QuillonAVMediaFoundation/AVMFoundationMediaBuffer.hpp"
#include "outside/QuillonAVMediaFoundation/AVMSampleBuffer.hpp"
#include "outside/QuillonAVMediaFoundation/AVMFoundationVideoMediaEssence.hpp"
#include "outside/QuillonAVMediaFoundation/AVMMediaFormat.hpp"
#include "outside/QuillonAVMediaFoundation/AVMPixelBuffer.hpp"
#include "outside/QuillonAVMediaFoundation/AVMVideoMediaEssence.hpp"
#include "outside/QuillonFFmpegToolbox/FFMMediaBuffer.hpp"
#include "outside/QuillonFFmpegToolbox/FFMMediaEssence.hpp"
#include "outside/QuillonFFmpegToolbox/FFMMediaURLReader.hpp"
#include "outside/QuillonFFmpegToolbox/FFMMediaURLWriter.hpp"
#include "outside/QuillonFFmpegToolbox/FFMVideoMediaFrameTransformer.hpp"
#include "outside/foundation/DispatchGroup.hpp"
#include "outside/foundation/SerialQueue.hpp"

extern "C" {
#include <libavutil/channel_layout.h>
#include <libavutil/frame.h>
}

namespace mediorb {

namespace avm = outside::QuillonAVMediaFoundation;
namespace avf = outside::AVFoundation;
namespace ffm = outside::QuillonFFmpegToolbox;
namespace keys = outside::Crossconst;

namespace {

const avm::AVMVideoMediaEssence* asVideoEssence(const std::shared_ptr<avm::AVMMediaEssence>& essence) {
    return dynamic_cast<const avm::AVMVideoMediaEssence*>(essence.get());
}

std::vector<QAVTranscoder::ReaderOutputPtr> outputsOfMediaType(const QAVTranscoder::ReaderPtr& reader,
                                                               avm::AVMMediaType mediaType) {
    std::vector<QAVTranscoder::ReaderOutputPtr> found;
    if (!reader) return found;
    for (const auto& output : reader->outputs())
        if (output && output->mediaType() == mediaType) found.push_back(output);
    return found;
}

// The time in the other's timescale (half away from zero); the invalid time when either
// is not numeric.
avm::AVMTime inTimescaleOf(const avm::AVMTime& time, const avm::AVMTime& reference) {
    if (!time.isNumeric() || !reference.isNumeric() || reference.timescale <= 0) return avm::kAVMTimeInvalid;
    return avm::AVMTimeConvertScale(time, reference.timescale);
}

// The platform reader delivers its sound as interleaved integer PCM (16 bits, or 32 for an
// output deeper than 16 bits, as its description says), which the FFmpeg writer input
// takes only as an FFmpeg frame: the same samples are wrapped in one, timed at the sample
// rate. Other buffers pass as they are; none when the bytes make no whole frames.
QAVTranscoder::BufferPtr ffmpegAudioBuffer(const QAVTranscoder::BufferPtr& buffer, double essenceSampleRate) {
    const auto* platform = dynamic_cast<const avm::AVMFoundationMediaBuffer*>(buffer.get());
    if (!platform) return buffer;
    const auto& sample = platform->sampleBuffer();
    if (!sample || sample->imageBuffer()) return nullptr;
    const auto bytes = sample->dataBytes();
    const std::int64_t frames = sample->numberOfSamples();
    std::size_t bytesPerSample = 2;
    if (const auto* described = dynamic_cast<const avf::CMSampleBuffer*>(sample.get()); described && described->formatDescription()) {
        const auto& stream = described->formatDescription()->streamDescription;
        if (stream && stream->formatID == avf::kAudioFormatLinearPCM && !(stream->formatFlags & avf::kAudioFormatFlagIsFloat) &&
            stream->bitsPerChannel == 32)
            bytesPerSample = 4;
    }
    const std::size_t frameUnit = bytesPerSample * static_cast<std::size_t>(frames > 0 ? frames : 1);
    if (frames <= 0 || bytes.empty() || bytes.size() % frameUnit != 0) return nullptr;
    const auto channels = static_cast<int>(bytes.size() / frameUnit);
    int rate = essenceSampleRate >= 1 && essenceSampleRate <= 768000 ? static_cast<int>(std::lround(essenceSampleRate)) : 0;
    if (rate == 0) {
        const double seconds = avm::AVMTimeGetSeconds(sample->duration());
        if (std::isfinite(seconds) && seconds > 0) rate = static_cast<int>(std::lround(static_cast<double>(frames) / seconds));
    }
    if (channels <= 0 || channels > 64 || rate <= 0 || rate > 768000 || frames > std::int64_t{1} << 24) return nullptr;

    AVFrame* frame = av_frame_alloc();
    if (!frame) return nullptr;
    frame->format = bytesPerSample == 4 ? AV_SAMPLE_FMT_S32 : AV_SAMPLE_FMT_S16;
    frame->sample_rate = rate;
    frame->nb_samples = static_cast<int>(frames);
    av_channel_layout_default(&frame->ch_layout, channels);
    QAVTranscoder::BufferPtr wrapped;
    if (av_frame_get_buffer(frame, 0) >= 0) {
        std::memcpy(frame->data[0], bytes.data(), bytes.size());
        const auto pts = buffer->pts();
        frame->pts = pts.isNumeric() ? avm::AVMTimeConvertScale(pts, rate).value : AV_NOPTS_VALUE;
        wrapped = ffm::FFMMediaBuffer::audioMediaBufferWithFrame(frame, AVRational{1, rate}, false);
    }
    av_frame_free(&frame);
    return wrapped;
}

// The FFmpeg writer input encodes FFmpeg frames: a platform picture is handed to it as a
// frame over the picture's own memory (kept alive by the frame), timed as the buffer.
// Other buffers pass as they are; none for a picture FFmpeg has no layout for.
QAVTranscoder::BufferPtr ffmpegPictureBuffer(const QAVTranscoder::BufferPtr& buffer) {
    const auto* platform = dynamic_cast<const avm::AVMFoundationMediaBuffer*>(buffer.get());
    if (!platform) return buffer;
    const auto picture = platform->imageBuffer();
    if (!picture) return nullptr;
    AVFrame* frame = picture->makeFrameReference();
    if (!frame) return nullptr;
    const auto pts = buffer->pts();
    const AVRational timeBase = pts.isNumeric() && pts.timescale > 0 ? AVRational{1, pts.timescale} : AVRational{1, 1};
    frame->pts = pts.isNumeric() ? pts.value : AV_NOPTS_VALUE;
    auto wrapped = ffm::FFMMediaBuffer::videoMediaBufferWithFrame(frame, timeBase, false);
    av_frame_free(&frame);
    return wrapped;
}

double sampleRateOf(const QAVTranscoder::ReaderOutputPtr& output) {
    const auto essence = QAVTranscoder::essenceForKey(output->options(), keys::kAVMOutputEssenceKey);
    const auto* audio = dynamic_cast<const avm::AVMAudioMediaEssence*>(essence.get());
    return audio ? audio->sampleRate() : 0.0;
}

void removeFirst(std::vector<QAVTranscoder::ReaderPtr>& readers, const QAVTranscoder::ReaderPtr& reader) {
    auto found = std::find(readers.begin(), readers.end(), reader);
    if (found != readers.end()) readers.erase(found);
}

// What the pump and its handlers share while it runs. The progress base is written by the
// video side of a pair or by an audio-only step and read by the others: kept atomic.
struct PumpRun {
    QAVTranscoder& transcoder;
    QAVTranscoder::WriterInputPtr videoWriterInput;
    QAVTranscoder::WriterInputPtr audioWriterInput;
    const avm::AVMOptions& transformationOptions;
    const QAVTranscoder::FoundationPumpProgressBlock& progress;
    avm::AVMTime totalDuration = avm::kAVMTimeZero;
    std::atomic<double> progressBase{0.0};
    // The first reader that stopped short; the video and sound sides of a pair may both
    // see theirs fail.
    mutable std::mutex failureMutex{};
    QAVTranscoder::ReaderPtr failedReader{};

    bool cancelled() const { return transcoder.receivedCancelInstruction(); }

    // Notes the reader when its outputs ended because it failed rather than at its end.
    void checkReader(const QAVTranscoder::ReaderPtr& reader) {
        if (!pump_support::readerStoppedShort(reader, cancelled())) return;
        std::lock_guard lock(failureMutex);
        if (!failedReader) failedReader = reader;
    }
    QAVTranscoder::ReaderPtr failure() const {
        std::lock_guard lock(failureMutex);
        return failedReader;
    }

    // The reader's share of the whole: its length in the total's timescale over the total.
    // Also gives that length, for the progress formula.
    double shareOf(const avm::AVMTime& readerDuration, avm::AVMTime& converted) const {
        converted = inTimescaleOf(readerDuration, totalDuration);
        if (!converted.isNumeric() || totalDuration.value <= 0) return 0.0;
        return static_cast<double>(converted.value) / static_cast<double>(totalDuration.value);
    }
    // The length the reader covers: its range of interest, else its longest track.
    static avm::AVMTime readerDurationOf(const QAVTranscoder::ReaderPtr& reader, avm::AVMMediaType mediaType) {
        const auto range = reader->mediaRangeOfInterest();
        if (range.isValid() && range.duration.isNumeric()) return range.duration;
        return reader->durationOfLongestTrackOfMediaType(mediaType);
    }

    // (pts in the duration's timescale / duration) x share + progress base, kept in 0 ... 1.
    void report(const QAVTranscoder::BufferPtr& buffer, const avm::AVMTime& duration, double share) const {
        if (!progress || !buffer || !duration.isNumeric() || duration.value <= 0) return;
        auto pts = buffer->pts();
        if (!pts.isNumeric()) return;
        if (pts.timescale != duration.timescale) pts = avm::AVMTimeConvertScale(pts, duration.timescale);
        double fraction = static_cast<double>(pts.value) / static_cast<double>(duration.value) * share + progressBase.load();
        if (!std::isfinite(fraction)) return;
        progress(std::nullopt, std::clamp(fraction, 0.0, 1.0));
    }
    void addToBase(double share) {
        double base = progressBase.load();
        while (!progressBase.compare_exchange_weak(base, base + share)) {}
    }

    QAVTranscoder::BufferPtr transformed(const QAVTranscoder::BufferPtr& buffer,
                                         const QAVTranscoder::TransformerList& transformers) {
        if (transformers.empty()) return buffer;
        QAVTranscoder::BufferPtr result;
        transcoder.transformMediaBuffer(buffer, transformers, [&](const QAVTranscoder::BufferPtr& made) { result = made; });
        return result ? result : buffer;
    }
    void writeVideo(const QAVTranscoder::BufferPtr& buffer) const {
        if (!videoWriterInput || !buffer) return;
        // At its time: the input keeps a variable-rate source's pictures with their sound.
        auto written = ffmpegPictureBuffer(buffer);
        if (!written) return;
        if (auto* ffmpeg = dynamic_cast<ffm::FFMMediaWriterInput*>(videoWriterInput.get()))
            ffmpeg->consumeMediaBufferAtPresentationTime(written, buffer->pts());
        else
            videoWriterInput->consumeMediaBuffer(written);
    }

    // Every buffer of every audio output of the reader, unchanged, each output's
    // configuration starting at 0.
    void copyAudio(const std::vector<QAVTranscoder::ReaderOutputPtr>& outputs, bool tokenPerOutput,
                   const avm::AVMTime& duration = avm::kAVMTimeInvalid, double share = 0.0) {
        std::int64_t token = 0;
        for (const auto& output : outputs) {
            if (tokenPerOutput) token = 0;
            const double sampleRate = sampleRateOf(output);
            while (!cancelled()) {
                auto buffer = output->nextMediaBuffer();
                if (!buffer) break;
                if (audioWriterInput)
                    if (auto written = ffmpegAudioBuffer(buffer, sampleRate)) audioWriterInput->consumeMediaBuffer(written, token);
                if (duration.isNumeric()) report(buffer, duration, share);
            }
        }
    }

    // An FFmpeg reader pushes its buffers on its own thread; returns when the push ended.
    void push(const QAVTranscoder::ReaderPtr& reader) {
        avm::AVMTime converted;
        const double share = shareOf(readerDurationOf(reader, avm::kAVMMediaTypeVideo), converted);
        const auto videoOutputs = outputsOfMediaType(reader, avm::kAVMMediaTypeVideo);
        const QAVTranscoder::ReaderOutputPtr output = videoOutputs.empty() ? nullptr : videoOutputs.front();
        outside::foundation::DispatchGroup group;
        group.enter();
        bool listBuilt = false;
        QAVTranscoder::TransformerList transformers;
        const bool started = reader->beginPushReadingWithMediaBufferSupplyBlock(
            [&, reader](const QAVTranscoder::BufferPtr& delivered) {
                if (!delivered) {
                    addToBase(share);
                    group.leave();
                    return;
                }
                // Only the video goes to the video input; a cancelled job stops the reader.
                if (delivered->mediaType() != avm::kAVMMediaTypeVideo) return;
                if (cancelled()) {
                    reader->cancelReading();
                    return;
                }
                if (!listBuilt) {
                    transformers = transcoder.videoTransformersThatProduceFFmpegBuffersFromReaderOutput(
                        output, delivered, transformationOptions);
                    listBuilt = true;
                }
                const auto buffer = transformed(delivered, transformers);
                writeVideo(buffer);
                report(buffer, converted, share);
            });
        if (!started) {
            group.leave();
            return;
        }
        group.wait();
        reader->waitUntilPushReadingHasFinished();
        checkReader(reader);
    }

    // Every buffer of the output, converted where its first buffer says so, to the video
    // input; with a share, the progress of each.
    void pullOutput(const QAVTranscoder::ReaderOutputPtr& output, const avm::AVMTime& duration, double share,
                    bool reportProgress) {
        bool listBuilt = false;
        QAVTranscoder::TransformerList transformers;
        while (!cancelled()) {
            auto buffer = output->nextMediaBuffer();
            if (!buffer) break;
            if (!listBuilt) {
                transformers = transcoder.videoTransformersThatProduceFFmpegBuffersFromReaderOutput(output, buffer,
                                                                                                    transformationOptions);
                listBuilt = true;
            }
            buffer = transformed(buffer, transformers);
            writeVideo(buffer);
            if (reportProgress) report(buffer, duration, share);
        }
    }

    // Every video output of the reader pulled in turn.
    void pullVideo(const QAVTranscoder::ReaderPtr& reader, bool reportProgress) {
        const auto outputs = outputsOfMediaType(reader, avm::kAVMMediaTypeVideo);
        avm::AVMTime converted;
        const double share = shareOf(reader->durationOfLongestTrackOfMediaType(avm::kAVMMediaTypeVideo), converted);
        if (outputs.empty()) return;
        const double outputShare = share / static_cast<double>(outputs.size());
        for (const auto& output : outputs) {
            pullOutput(output, converted, outputShare, reportProgress);
            checkReader(reader);
            if (failure()) return;
            if (reportProgress) addToBase(outputShare);
        }
    }

    // The reader's next video output pulled on the pump's thread.
    void pullSingle(const QAVTranscoder::ReaderPtr& reader) {
        avm::AVMTime converted;
        const double share = shareOf(readerDurationOf(reader, avm::kAVMMediaTypeVideo), converted);
        const auto output = reader->nextReaderOutputOfMediaType(avm::kAVMMediaTypeVideo);
        if (!output) return;
        pullOutput(output, converted, share, true);
        checkReader(reader);
        addToBase(share);
    }
};

}  // namespace

QAVTranscoder::TransformerList QAVTranscoder::videoTransformersThatProduceFFmpegBuffersFromReaderOutput(
    const ReaderOutputPtr& readerOutput, const BufferPtr& bufferReadFromReaderOutput, const AVMOptions&) {
    TransformerList transformers;
    std::int64_t pixelFormat = -1;
    findDimensionsAndPixelFormatForVideoMediaBuffer(bufferReadFromReaderOutput,
                                                    [&](std::int64_t format, AVMSize) { pixelFormat = format; });
    const bool ffmpegBuffer = std::dynamic_pointer_cast<ffm::FFMMediaBuffer>(bufferReadFromReaderOutput) != nullptr;

    std::shared_ptr<avm::AVMMediaEssence> inputEssence;
    if (readerOutput)
        if (auto stored = QAVTranscoder::essenceForKey(readerOutput->options(), keys::kAVMOutputEssenceKey)) inputEssence = stored->copy();
    const auto conversion = conversionOptions();
    const auto videoOptions = conversion ? conversion->videoConversionOptions() : nullptr;
    const std::shared_ptr<avm::AVMMediaEssence> outputEssence = videoOptions ? videoOptions->outputEssence() : nullptr;
    if (!inputEssence || !outputEssence) return transformers;

    if (ffmpegBuffer) {
        const auto* output = dynamic_cast<const ffm::FFMVideoMediaEssence*>(outputEssence.get());
        const auto* input = asVideoEssence(inputEssence);
        if (output && input && output->ffPixelFormat() == pixelFormat &&
            avm::AVMMediaFormat::dimensionsAreEqual(input->dimensions(), output->dimensions()))
            return transformers;
    }
    if (auto transformer = ffm::FFMVideoMediaFrameTransformer::videoTransformerWithInputEssence(inputEssence, outputEssence, {}))
        transformers.emplace_back(std::move(transformer));
    return transformers;
}

void QAVTranscoder::executeFFmpegOutputConversionForOrderedVideoReaders(std::vector<ReaderPtr>& orderedVideoReaders,
                                                                        std::vector<ReaderPtr>& orderedAudioReaders,
                                                                        const WriterInputPtr& videoWriterInput,
                                                                        const WriterInputPtr& audioWriterInput,
                                                                        const AVMOptions& videoTransformationOptions,
                                                                        const FoundationPumpProgressBlock& percentCompleteBlock) {
    PumpRun run{*this, videoWriterInput, audioWriterInput, videoTransformationOptions, percentCompleteBlock};

    enumerateMediaInputTimesRepresentedByListOfVideoReaders(
        orderedVideoReaders, orderedAudioReaders, [&](AVMTime videoTotal, AVMTime audioTotal) {
            if (audioTotal > videoTotal) {
                const auto converted = inTimescaleOf(audioTotal, videoTotal);
                if (converted.isNumeric() && converted.value > videoTotal.value && videoWriterInput) {
                    askWriterInputForAdditionalSeconds(
                        videoWriterInput, std::round(static_cast<double>(converted.value - videoTotal.value) / videoTotal.timescale));
                    // The input ends the picture at the sound's end (trim ranges by their
                    // lengths) rather than at the whole seconds.
                    videoWriterInput->setKnownDurationOfMediaSource(audioTotal);
                }
            }
            run.totalDuration = videoTotal > audioTotal ? videoTotal : audioTotal;
        });

    // Null entries are placeholders of groups without a reader of the kind.
    const auto dropPlaceholders = [](std::vector<ReaderPtr>& readers) {
        readers.erase(std::remove(readers.begin(), readers.end(), nullptr), readers.end());
    };
    dropPlaceholders(orderedVideoReaders);
    dropPlaceholders(orderedAudioReaders);

    while (!orderedVideoReaders.empty() || !orderedAudioReaders.empty()) {
        // A cancelled job reads no further pair; the readers are left as they are. After a
        // failed reader nothing more is read either: the output would only look whole.
        if (run.cancelled()) return;
        if (run.failure()) break;
        const ReaderPtr video = orderedVideoReaders.empty() ? nullptr : orderedVideoReaders.front();
        const ReaderPtr audio = orderedAudioReaders.empty() ? nullptr : orderedAudioReaders.front();
        const bool videoIsFFmpeg = std::dynamic_pointer_cast<ffm::FFMMediaURLReader>(video) != nullptr;

        if (video && !audio) {
            if (videoIsFFmpeg) run.push(video);
            else run.pullSingle(video);
            removeFirst(orderedVideoReaders, video);
            continue;
        }
        if (audio && !video) {
            avm::AVMTime converted;
            const double share = run.shareOf(PumpRun::readerDurationOf(audio, avm::kAVMMediaTypeAudio), converted);
            if (std::dynamic_pointer_cast<avf::AVMFoundationMediaURLReader>(audio))
                run.copyAudio(outputsOfMediaType(audio, avm::kAVMMediaTypeAudio), false, converted, share);
            run.checkReader(audio);
            run.addToBase(share);
            removeFirst(orderedAudioReaders, audio);
            continue;
        }

        // Both: the video on a queue of its own (or the reader's push thread) while the
        // audio is copied here.
        outside::foundation::DispatchGroup group;
        outside::foundation::SerialQueue queue("video encode queue");
        if (video == audio) {
            const auto audioOutputs = outputsOfMediaType(audio, avm::kAVMMediaTypeAudio);
            group.async(queue, [&run, video] { run.pullVideo(video, true); });
            run.copyAudio(audioOutputs, true);
        } else {
            if (videoIsFFmpeg) group.async(queue, [&run, video] { run.push(video); });
            else group.async(queue, [&run, video] { run.pullVideo(video, true); });
            if (std::dynamic_pointer_cast<avf::AVMFoundationMediaURLReader>(audio))
                run.copyAudio(outputsOfMediaType(audio, avm::kAVMMediaTypeAudio), false);
        }
        group.wait();
        run.checkReader(video);
        run.checkReader(audio);
        removeFirst(orderedVideoReaders, video);
        removeFirst(orderedAudioReaders, audio);
    }
    if (const auto failed = run.failure(); failed && percentCompleteBlock)
        percentCompleteBlock(pump_support::failureOfReader(failed), pump_support::clampedFraction(run.progressBase.load()));
}

}  // namespace mediorb
