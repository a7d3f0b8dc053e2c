/*
 * Builds a composition with one video track from a CineForm file, and reads the file's pictures in
 * the background for a frame delegate. Configuring the track reader opens the file and attaches
 * its outputs; after that, each read request takes one picture from the video output, works out
 * its frame index and hands it on. Reads and repositioning both go through the reader's queue.
 * stateMutex_ guards the media reader and output pointers, while readMutex_ is held for a whole
 * read so that halting can wait for it.
 */
#include "cineform/CINAssetFileIOPipeline.hpp"

#include "outside/QuillonAVMediaFoundation/AVMImage.hpp"
#include "outside/QuillonAVMediaFoundation/AVMVideoMediaFrame.hpp"
#include "outside/QuillonFFmpegToolbox/FFMBase.hpp"
#include "outside/foundation/SerialQueue.hpp"

namespace sidebench {

namespace ffm = outside::QuillonFFmpegToolbox;

// --- Composition ---

std::shared_ptr<avm::AVMMutableComposition> CINAssetFileIOPipeline::assetForCineformFileAtURL(const std::filesystem::path& url) {
    const CINInputPtr context = CINBase::openInputWithoutProbing(url);
    if (!context) return nullptr;
    const AVStream* stream = nullptr;
    // The first video stream wins; the loop ends as soon as one is found.
    for (unsigned i = 0; i < context->nb_streams && !stream; ++i)
        if (context->streams[i]->codecpar->codec_type == AVMEDIA_TYPE_VIDEO) stream = context->streams[i];
    if (!stream) return nullptr;
    const avm::AVMSecondsPerClockTicks timeBase = ffm::FFMBase::timeBaseOfStream(stream);
    const avm::AVMFramesPerSeconds rate = ffm::FFMBase::frameRateFromAVFrameRate(ffm::FFMBase::playbackFrameRateOfStream(stream));
    // FFmpeg marks an unknown duration with a negative value, which would turn into a huge
    // unsigned count; it becomes 0 instead.
    const std::uint64_t units = stream->duration > 0 ? static_cast<std::uint64_t>(stream->duration) : 0;
    auto composition = avm::AVMMutableComposition::mutableCompositionWithTimeBase(timeBase, units);
    if (!composition) return nullptr;
    composition->setMediaURL(url);
    addVideoTrackToComposition(*composition, rate);
    return composition;
}

std::shared_ptr<avm::AVMAssetTrack> CINAssetFileIOPipeline::addVideoTrackToComposition(avm::AVMMutableComposition& composition,
                                                                                       avm::AVMFramesPerSeconds rate) {
    // The track spans the composition's natural time range, so the composition must already have
    // its time base and length when this is called.
    auto track = composition.addMutableTrackOfMediaType(avm::kAVMMediaTypeVideo, composition.naturalTimeRange(), 0);
    if (!track) return nullptr;
    track->setNaturalFrameRate(rate);
    track->setPlaybackFrameRate(rate);
    return track;
}

void CINAssetFileIOPipeline::fillAllPipelinesToCapacity() {
    // Readers that are a CINAssetTrackReader are passed over, as are pipelines that have no reader
    // yet; the others are asked for one segment each.
    for (const auto& pipeline : trackIOPipelines())
        if (const auto reader = pipeline->trackReader(); reader && !std::dynamic_pointer_cast<CINAssetTrackReader>(reader))
            reader->readNextDataSegment();
}

// --- Track pipeline ---

std::shared_ptr<avm::AVMAssetTrackReader> CINAssetTrackIOPipeline::unconfiguredTrackReaderForMediaType(
    avm::AVMMediaType mediaType, const std::shared_ptr<avm::AVMAssetTrack>& track,
    const std::shared_ptr<avm::AVMAssetTrackFrameManagementDelegate>& delegate) {
    if (mediaType == avm::kAVMMediaTypeVideo)
        return avm::AVMAssetTrackReader::trackReaderWithAssetTrack<CINVideoAssetTrackReader>(track, delegate);
    return FFMAssetTrackIOPipeline::unconfiguredTrackReaderForMediaType(mediaType, track, delegate);
}

void CINAssetTrackIOPipeline::closePipeline() {
    // The reader is halted but stays attached. For the video reader below, this returns only after
    // a read in progress has finished.
    if (const auto reader = trackReader()) reader->haltReadOperations();
}

// --- Track reader ---

std::shared_ptr<CINMediaURLReader> CINVideoAssetTrackReader::mediaURLReader() const {
    // The pointer is copied under the lock, so a caller keeps its reader alive even if a new
    // configuration replaces it meanwhile.
    std::lock_guard lock(stateMutex_);
    return mediaURLReader_;
}

std::shared_ptr<CINVideoMediaReaderOutput> CINVideoAssetTrackReader::videoOutput() const {
    std::lock_guard lock(stateMutex_);
    return videoOutput_;
}

void CINVideoAssetTrackReader::configureReaderWithVolumeAtURL(const std::filesystem::path& url, const avm::AVMOptions& options,
                                                              const std::function<void()>& completionHandler) {
    // The base class gets no handler, because the caller's must run only after the outputs below
    // are in place.
    avm::AVMAssetTrackReader::configureReaderWithVolumeAtURL(url, options, nullptr);
    if (auto reader = url.empty() ? nullptr : CINMediaURLReader::mediaFileReaderWithMediaVolumeAtURL(url, options)) {
        std::shared_ptr<CINVideoMediaReaderOutput> first;
        for (const auto& output : reader->unattachedReaderOutputForMediaType(avm::kAVMMediaTypeVideo, options)) {
            // An output the reader refuses is never chosen for reading; of the accepted ones, the
            // first CineForm output is used.
            if (!reader->addOutput(output)) continue;
            if (!first) first = std::dynamic_pointer_cast<CINVideoMediaReaderOutput>(output);
        }
        for (const auto& output : reader->unattachedReaderOutputForMediaType(avm::kAVMMediaTypeAudio, options))
            reader->addOutput(output);
        // Locked only now, so opening the file does not block the getters, and both pointers
        // change together.
        std::lock_guard lock(stateMutex_);
        mediaURLReader_ = reader;
        videoOutput_ = first;
    }
    // Runs even when the URL is empty or the file did not open. The earlier reader and output then
    // stay as they were, so the call alone does not prove success.
    if (completionHandler) completionHandler();
}

void CINVideoAssetTrackReader::readNextDataSegment() {
    // Held weakly, so a queued read does not keep the reader alive; if it is gone by then, the
    // read does nothing.
    std::weak_ptr<CINVideoAssetTrackReader> weak =
        std::static_pointer_cast<CINVideoAssetTrackReader>(shared_from_this());
    readQueue().async([weak] {
        auto self = weak.lock();
        if (!self) return;
        std::lock_guard lock(self->readMutex_);
        const auto output = self->videoOutput();
        // Checked after taking readMutex_, so a read that gets the lock after haltReadOperations
        // has set the flag stops here.
        if (!output || self->shutDownAllReading_ || self->readOperationsHalted()) return;
        auto buffer = std::dynamic_pointer_cast<avm::AVMFoundationMediaBuffer>(output->nextMediaBuffer());
        if (!buffer || !buffer->imageBuffer() || !buffer->sampleBuffer()) return;
        const avm::AVMTime pts = buffer->sampleBuffer()->presentationTimeStamp();
        const avm::AVMTime duration = buffer->sampleBuffer()->duration();
        // The duration is the divisor below and so must be positive; a negative time would wrap to
        // a huge index.
        if (!pts.isNumeric() || !duration.isNumeric() || duration.value <= 0 || pts.value < 0) return;
        // Frame number from time: a pts of 3003 with a duration of 1001 gives frame 3. The raw
        // values are divided, so both must use the same timescale.
        const auto index = static_cast<std::uint64_t>(pts.value / duration.value);
        const auto owner = self->mediaURLReader();
        const AVFormatContext* context = owner ? owner->formatContext() : nullptr;
        const int stream = static_cast<int>(output->streamNumber());
        const avm::AVMSecondsPerClockTicks timeBase =
            context ? ffm::FFMBase::timeBaseOfStream(context->streams[stream]) : avm::kAVMUniversalTimeBase;
        // The decoded picture is this read's alone: it is handed on as it is.
        auto image = avm::AVMImage::imageWithPixelBuffer(buffer->imageBuffer());
        // The range starts at the frame index and is one unit long: it counts pictures, not stream
        // ticks.
        auto frame = avm::AVMVideoMediaFrame::videoMediaFrameWithImage(image, avm::AVMTimeRangeMake(index, 1, timeBase));
        if (const auto delegate = self->frameManagementDelegate(); delegate && frame) delegate->enqueueFrame(frame);
    });
}

avm::AVMSize CINVideoAssetTrackReader::decodedDimensions() {
    const auto output = videoOutput();
    return output ? output->decodedDimensions() : avm::AVMSize{0, 0};
}

void CINVideoAssetTrackReader::repositionReadHeadToFrameAtIndex(std::uint64_t index, const std::function<void(bool)>& completionBlock) {
    // With no video output the completion block is not called at all.
    if (!videoOutput()) return;
    std::weak_ptr<CINVideoAssetTrackReader> weak =
        std::static_pointer_cast<CINVideoAssetTrackReader>(shared_from_this());
    // Takes no readMutex_, so it relies on the queue to keep the move apart from the reads. The
    // completion block runs on that queue too.
    readQueue().async([weak, index, completionBlock] {
        auto self = weak.lock();
        if (!self) return;
        if (const auto output = self->videoOutput()) {
            output->repositionReadHeadToFrameNumber(index);
            if (completionBlock) completionBlock(true);
        }
    });
}

void CINVideoAssetTrackReader::repositionReadHeadToTimeLocationAsPercentageOfDuration(double fraction,
                                                                                     const std::function<void(bool)>& completionBlock) {
    const auto output = videoOutput();
    const auto owner = mediaURLReader();
    if (!output || !owner || !owner->formatContext()) return;
    const AVStream* stream = owner->formatContext()->streams[output->streamNumber()];
    // The fraction runs from 0 to 1, not to 100. Halfway through 10 seconds at a time base of
    // 1/24000 is tick 120000, which with 1001 ticks per frame lands in frame 119.
    const double seconds = fraction * ffm::FFMBase::contextDurationInSeconds(owner->formatContext());
    const std::uint64_t duration = output->frameDuration();
    const double ticks = seconds * av_q2d(av_inv_q(stream->time_base));
    // Written as a negated comparison so that NaN is rejected along with negative values; the
    // upper bound keeps the cast within 64 bits.
    if (!(ticks >= 0) || duration == 0 || ticks > 9.0e18) return;
    repositionReadHeadToFrameAtIndex(static_cast<std::uint64_t>(ticks) / duration, completionBlock);
}

void CINVideoAssetTrackReader::haltReadOperations() {
    // Set before waiting on readMutex_: a read already under way finishes, and later ones see the
    // flag. In the other order a new read could slip in between, and the base class would halt
    // while it ran.
    shutDownAllReading_.store(true);
    { std::lock_guard lock(readMutex_); }
    FFMAssetTrackReader::haltReadOperations();
}

}  // namespace sidebench
