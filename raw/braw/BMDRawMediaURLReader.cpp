/*
 * Presents a Blackmagic RAW clip as a media reader, with decode queues doing the work. Opening the
 * volume checks the clip with a short-lived queue and extracts its audio to a temporary WAV file,
 * which a separate audio reader then serves. Time range and essence queries each open a queue of
 * their own, while the reader's video output is created once and keeps its queue for decoding.
 * Frames reach the caller through decodeFrame, which passes decode errors back to the owning
 * reader.
 */
#include "braw/BMDRawMediaURLReader.hpp"

#include <chrono>
#include <cstdio>
#include <limits>

#include "braw/BMDRawVideoMediaEssence.hpp"
#include "outside/Crossconst/OptionKeys.hpp"
#include "outside/QuillonAVMediaFoundation/AVMFrameRate.hpp"

namespace rawbench {

namespace cc = outside::Crossconst;
namespace fs = std::filesystem;

namespace {

// Seconds since 2001-01-01 00:00:00 UTC.
double secondsSinceReferenceDate() {
    const auto now = std::chrono::system_clock::now().time_since_epoch();
    // system_clock counts from 1970, and 978307200 seconds (11323 days) lie between that and the
    // start of 2001.
    return std::chrono::duration<double>(now).count() - 978307200.0;
}

}  // namespace

std::shared_ptr<BMDRawMediaURLReader> BMDRawMediaURLReader::mediaFileReaderWithMediaVolumeAtURL(
    const fs::path& url, const avm::AVMOptions& options) {
    return AVMMediaURLReader::mediaFileReaderWithMediaVolumeAtURL<BMDRawMediaURLReader>(url, options);
}

// Fails only when the clip cannot be opened. Audio that is missing, unwanted or not extractable
// leaves the reader open without an audio reader.
bool BMDRawMediaURLReader::openMediaVolume() {
    // This queue lives only while the reader is made.
    auto queue = BMDRawDecodeQueue::decodeQueueForRawFileAtURL(mediaFileURL(), readerOptions());
    if (!queue) return false;
    const auto temp = readerOptions().stringValue(cc::kAVMTempDirectory);
    // Extraction needs all three: audio not omitted by the options, an audio track in the clip and
    // a temporary directory to write to.
    if (!readerOptions().boolValue(cc::kAVMOmitAudioKey, false) && queue->hasAudio() && temp) {
        std::error_code ec;
        fs::create_directories(*temp, ec);  // a failure makes the extraction fail
        char name[64];
        // The time to the microsecond keeps names of separate openings apart; should two still
        // match, extractAudioToDirectory adds a "-N" suffix.
        std::snprintf(name, sizeof name, "ExtractedBrawAudio-%f", secondsSinceReferenceDate());
        audioFileURL_ = queue->extractAudioToDirectory(*temp, name);
        if (audioFileURL_) setAudioURLReader(audioFileReaderForURL(*audioFileURL_, readerOptions()));
    }
    return true;
}

std::shared_ptr<BMDRawVideoMediaReaderOutput> BMDRawMediaURLReader::videoOutput() const {
    std::lock_guard lock(mutex_);
    return videoOutput_;
}

// A fixed answer for video that does not look at the clip; other media types get the unset value.
std::int64_t BMDRawMediaURLReader::bitDepthOfFirstTrackOfMediaType(avm::AVMMediaType mediaType) {
    return mediaType == avm::kAVMMediaTypeVideo ? 16 : avm::kAVMUnsetInteger;
}

void BMDRawMediaURLReader::enumerateReaderSupportedPixelFormatsWithBlock(const avm::AVMPixelFormatBlock& block) {
    if (!block) return;
    BMDRawDecodeQueue::enumerateNativePixelFormats([&](avm::FourCharCode format, bool& stop) { block(format, stop); });
}

avm::AVMReaderOutputFactory BMDRawMediaURLReader::readerOutputClassForMediaType(avm::AVMMediaType mediaType) const {
    if (mediaType != avm::kAVMMediaTypeVideo)
        return AVMSeperatedAudioVideoMediaURLReader::readerOutputClassForMediaType(mediaType);
    // Outputs made here are given a null queue, which is why addVideoOutput and decodeFrame both
    // test for one.
    return [](avm::AVMMediaType type, const avm::AVMOptions& options) -> avm::AVMReaderOutputPointer {
        return BMDRawVideoMediaReaderOutput::mediaReaderOutputWithMediaType(type, options, nullptr);
    };
}

// Accepts only this reader's own output type and returns false for others. The output must know
// its reader before it is used, since decodeFrame reports errors through it.
bool BMDRawMediaURLReader::addVideoOutput(const avm::AVMReaderOutputPointer& output) {
    auto own = std::dynamic_pointer_cast<BMDRawVideoMediaReaderOutput>(output);
    if (!own) return false;
    own->setReader(std::static_pointer_cast<avm::AVMMediaReader>(shared_from_this()));
    const double rate = own->decodeQueue() ? own->decodeQueue()->videoFrameRate() : 0;
    own->setNativeFPS(avm::AVMFrameRate::fpsForFloatingPointFrameRate(rate));
    AVMMediaURLReader::addOutput(output);
    return true;
}

avm::AVMMediaTimeRange BMDRawMediaURLReader::videoTimeRange(const avm::AVMOptions& options) {
    auto queue = BMDRawDecodeQueue::decodeQueueForRawFileAtURL(mediaFileURL(), options);
    if (!queue) return avm::kAVMMediaTimeRangeInvalid;
    // A frame rate in the options overrides the clip's own, so the same frames span a different
    // time: 240 frames last 10 seconds at 24 fps but 8 at 30.
    const double rate = options.doubleValue(cc::kAVMNumericFrameRateKey).value_or(queue->videoFrameRate());
    return clipTrackTimeRange(rate, queue->totalClipFrames());
}

avm::AVMEssenceList BMDRawMediaURLReader::videoEssences(const avm::AVMOptions& options) {
    auto queue = BMDRawDecodeQueue::decodeQueueForRawFileAtURL(mediaFileURL(), options);
    if (!queue) return {};
    const avm::AVMSize native = queue->decodedVideoDimensions();
    const std::int64_t scale = listedScaleFactor(options, native, 8);
    auto output = options.objectValue<avm::AVMMediaEssence>(cc::kAVMOutputEssenceKey);
    const auto* video = dynamic_cast<const avm::AVMVideoMediaEssence*>(output.get());
    // The depth comes from the option, else from the requested video essence, else it is 8. A
    // result of 10 lists BGRA, 16 lists Y416.
    const std::int64_t depth = options.integerValue(cc::kAVMDesiredOutputBitDepthKey).value_or(video ? video->pixelBitDepth() : 8);
    auto essence = BMDRawVideoMediaEssence::mediaEssence();
    const auto format = static_cast<std::int64_t>(BMDRawDecodeQueue::nativePixelFormatAtBitDepth(depth));
    fillListedEssence(*essence, *essence, format, native, scale, queue->videoFrameRate());
    return {essence};
}

// Opens a new queue on every call, so these outputs share no decode state with videoOutput_.
std::vector<avm::AVMReaderOutputPointer> BMDRawMediaURLReader::unattachedVideoOutputs(const avm::AVMOptions& options) {
    return BMDRawVideoMediaReaderOutput::unattachedVideoReaderOutputWithOptions(options,
                                                  BMDRawDecodeQueue::decodeQueueForRawFileAtURL(mediaFileURL(), options));
}

// The media type is not looked at. The output is made on the first call and returned again later,
// so the options of later calls have no effect. The lock keeps two threads from creating two
// outputs.
std::vector<avm::AVMReaderOutputPointer> BMDRawMediaURLReader::readerOutputsForAVMediaType(avm::AVMMediaType,
                                                                                          const avm::AVMOptions& options) {
    std::lock_guard lock(mutex_);
    if (!videoOutput_) {
        videoOutput_ = std::make_shared<BMDRawVideoMediaReaderOutput>();
        videoOutput_->setDecodeQueue(BMDRawDecodeQueue::decodeQueueForRawFileAtURL(mediaFileURL(), options));
    }
    return {videoOutput_};
}

// Returns false both for a failed frame and past the end of the clip. Only an index inside the
// clip sets the reader's error, so callers can tell damage from a normal end.
bool BMDRawVideoMediaReaderOutput::decodeFrame(std::uint64_t index, avm::AVMPixelBufferRef& pixels) {
    const auto queue = decodeQueue();
    if (!queue) return false;
    const auto image = queue->decodedFrameAtIndex(index);
    if (!image || !image->pixelBuffer()) {
        // A frame of the clip that cannot be had fails the reading with its reason (the end
        // of the clip is no failure).
        if (const auto error = queue->lastDecodeError(); error && index < queue->totalClipFrames())
            if (const auto owner = reader()) owner->setError(*error);
        return false;
    }
    // Drops the caller's earlier buffer first, so the previous frame cannot pass for this one if
    // the copy fails.
    pixels.reset();
    return avm::AVMImage::copyContentsOfPixelBuffer(image->pixelBuffer(), pixels) && pixels;
}

}  // namespace rawbench
