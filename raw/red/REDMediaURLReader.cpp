/*
 * Serves the frames of one RED clip as reader outputs and lists the clip's video track. Making a
 * reader checks the clip, extracts its audio to a file and hands that file to a separate audio
 * reader. Video goes through a decode queue wrapped in an output; attaching that output links it
 * back to the reader, so decodeFrame can report clip failures there and read the range of
 * interest. The link is weak, while the reader holds its outputs strongly. The Rocket variant
 * picks a card at creation and falls back to the CPU path when card queues yield no output.
 */
#include "red/REDMediaURLReader.hpp"

#include <algorithm>
#include <cmath>
#include <ctime>
#include <limits>

#include <fmt/format.h>

#include "outside/Crossconst/OptionKeys.hpp"
#include "outside/QuillonAVMediaFoundation/AVMFoundationMediaBuffer.hpp"
#include "outside/QuillonAVMediaFoundation/AVMFrameRate.hpp"
#include "outside/QuillonAVMediaFoundation/AVMImage.hpp"
#include "red/REDAcceleratedDecodeQueues.hpp"

namespace rawbench {

namespace cc = outside::Crossconst;
namespace fs = std::filesystem;

namespace {

// Seconds since 2001-01-01 UTC.
double secondsSinceReferenceDate() {
    timespec now{};
    clock_gettime(CLOCK_REALTIME, &now);
    // The system clock counts from 1970, so the seconds between 1970 and 2001 are taken off before
    // the nanoseconds are added as a fraction.
    return static_cast<double>(now.tv_sec - 978307200) + static_cast<double>(now.tv_nsec) / 1e9;
}

// A scale option as a divisor: below 1 → 2, 4 or 8; 1 and more → its whole part.
std::uint64_t divisorForScale(double x) {
    // NaN, infinity and negative values read as full size. They must go first, because converting
    // them to an unsigned integer is undefined.
    if (!std::isfinite(x) || x < 0) return 1;
    // 0.5 gives 2, 0.3 gives 4, and 0.1 or 0 gives 8.
    if (x < 1) return x >= 0.5 ? 2 : x >= 0.25 ? 4 : 8;
    // The cap keeps the value within the integer's range before the fraction is cut off: 2.9 gives
    // 2.
    return static_cast<std::uint64_t>(std::min(x, 1.0e6));
}

std::shared_ptr<avm::AVMMediaEssence> essenceOption(const avm::AVMOptions& options, const char* key) {
    return options.objectValue<avm::AVMMediaEssence>(key);
}

}  // namespace

// --- Output ---

std::shared_ptr<REDMediaURLReader> REDMediaReaderOutput::reader() const {
    std::lock_guard lock(mutex_);
    // Null once the reader is gone or before one was set, so callers must test the result.
    return reader_.lock();
}
void REDMediaReaderOutput::setReader(const std::shared_ptr<REDMediaURLReader>& reader) {
    std::lock_guard lock(mutex_);
    reader_ = reader;
}
std::shared_ptr<REDDecodeQueue> REDMediaReaderOutput::decodeQueue() const {
    std::lock_guard lock(mutex_);
    // Hands out a shared copy, so a caller can decode without holding the mutex and the queue
    // outlives a concurrent setDecodeQueue.
    return decodeQueue_;
}
void REDMediaReaderOutput::setDecodeQueue(std::shared_ptr<REDDecodeQueue> queue) {
    std::lock_guard lock(mutex_);
    decodeQueue_ = std::move(queue);
}
std::shared_ptr<avm::AVMPixelConverter> REDMediaReaderOutput::pixelConverter() const {
    std::lock_guard lock(mutex_);
    return pixelConverter_;
}
void REDMediaReaderOutput::setPixelConverter(std::shared_ptr<avm::AVMPixelConverter> converter) {
    std::lock_guard lock(mutex_);
    pixelConverter_ = std::move(converter);
}
void REDMediaReaderOutput::updateREDReaderScaleFactor(std::optional<double> scale) {
    const auto queue = decodeQueue();
    // Without a scale or a queue, the queue's current factor stays as it is.
    if (!scale || !queue) return;
    queue->updateDecodeQueueScaleFactor(divisorForScale(*scale));
}

void REDMediaReaderOutput::updateREDOutputFormat(avm::FourCharCode format) {
    if (const auto queue = decodeQueue()) queue->setDecodedPixelFormat(format);
}

avm::AVMMediaTimeRange REDMediaReaderOutput::sourceRangeOfInterest() const {
    const auto owner = reader();
    return owner ? owner->mediaRangeOfInterest() : avm::kAVMMediaTimeRangeInvalid;
}

bool REDMediaReaderOutput::decodeFrame(std::uint64_t index, avm::AVMPixelBufferRef& pixels) {
    // One copy serves the whole call, so the decode and the error query below concern the same
    // queue even if another is set meanwhile.
    const auto queue = decodeQueue();
    if (!queue) return false;
    if (!queue->decodeFrameAtIndex(index, pixels) || !pixels) {
        // A frame of the clip that cannot be had fails the reading with its reason (the end
        // of the clip is no failure).
        if (const auto error = queue->lastDecodeError(); error && queue->failedDecodeIsClipFailure(index))
            if (const auto owner = reader()) owner->setError(*error);
        return false;
    }
    // The converted buffer replaces the decoded one on success; if conversion fails, the caller
    // gets the queue's own frame and the read still counts as done.
    if (const auto converter = pixelConverter()) {
        if (auto converted = converter->pixelBufferFromPixelBuffer(*pixels); converted.ok()) pixels = converted.value();
    }
    return true;
}

// --- Reader ---

template <class R>
std::shared_ptr<R> REDMediaURLReader::makeReader(const fs::path& url, const avm::AVMOptions& options) {
    // Comes first, so a file that is not a loadable clip leaves no folder or audio file behind.
    if (!REDDecodeQueue::canLoadClipFileAtURL(url)) return nullptr;
    std::optional<fs::path> audioFile;
    const auto temp = options.stringValue(cc::kAVMTempDirectory);
    // The option tests precede the audio check, so the clip is not queried for audio when it is
    // unwanted or has nowhere to go.
    if (!options.boolValue(cc::kAVMOmitAudioKey, false) && temp && REDDecodeQueue::clipFileAtURLHasAudio(url)) {
        std::error_code ec;
        // A failure goes into ec instead of throwing; extraction then has no folder to write to
        // and the reader can still be made without audio.
        fs::create_directories(*temp, ec);
        // Output files never replace another: a name taken (two readers in one
        // microsecond) moves on to "-N".
        const std::string stem = fmt::format("ExtractedR3DAudio-{:f}", secondsSinceReferenceDate());
        // Tries "stem.au", then "stem-1.au" up to "stem-99.au". Only a taken name moves on: the
        // first free one gets a single extraction attempt, and if that fails audioFile stays
        // empty.
        for (int n = 0; n < 100 && !audioFile; ++n) {
            const fs::path candidate = fs::path(*temp) / (n == 0 ? stem + ".au" : fmt::format("{}-{}.au", stem, n));
            if (fs::exists(candidate, ec)) continue;
            if (REDDecodeQueue::extractAudioFromR3DFileAtURL(url, candidate)) audioFile = candidate;
            break;
        }
    }
    // Names the base class explicitly, since REDMediaURLReader declares a function of the same
    // name that calls back into makeReader.
    auto reader = avm::AVMMediaURLReader::mediaFileReaderWithMediaVolumeAtURL<R>(url, options);
    if (!reader) return nullptr;
    reader->audioFileURL_ = audioFile;
    if (audioFile) reader->setAudioURLReader(avm::AVMMediaURLReader::audioFileReaderForURL(*audioFile, options));
    return reader;
}

std::shared_ptr<REDMediaURLReader> REDMediaURLReader::mediaFileReaderWithMediaVolumeAtURL(const fs::path& url,
                                                                                          const avm::AVMOptions& options) {
    return makeReader<REDMediaURLReader>(url, options);
}

std::shared_ptr<REDMediaReaderOutput> REDMediaURLReader::videoOutput() const {
    std::lock_guard lock(mutex_);
    return videoOutput_;
}

avm::AVMReaderOutputFactory REDMediaURLReader::readerOutputClassForMediaType(avm::AVMMediaType mediaType) const {
    // Audio and other types keep the base reader's outputs; just video gets the RED output class.
    if (mediaType != avm::kAVMMediaTypeVideo) return AVMSeperatedAudioVideoMediaURLReader::readerOutputClassForMediaType(mediaType);
    return [](avm::AVMMediaType type, const avm::AVMOptions& options) -> avm::AVMReaderOutputPointer {
        return avm::AVMFoundationMediaReaderOutput::mediaReaderOutputWithMediaType<REDMediaReaderOutput>(type, options);
    };
}

void REDMediaURLReader::enumerateReaderSupportedPixelFormatsWithBlock(const avm::AVMPixelFormatBlock& block) {
    // Calling an empty std::function throws, so a missing block ends the call here.
    if (!block) return;
    REDDecodeQueue::enumerateNativePixelFormats([&block](avm::FourCharCode format, bool& stop) { block(format, stop); });
}

std::int64_t REDMediaURLReader::bitDepthOfFirstTrackOfMediaType(avm::AVMMediaType mediaType) {
    return mediaType == avm::kAVMMediaTypeVideo ? 16 : avm::kAVMUnsetInteger;
}

bool REDMediaURLReader::beginReading() { return !outputs().empty(); }

std::uint64_t REDMediaURLReader::listedScaleFactor(const avm::AVMOptions& options, avm::AVMSize native) {
    // An explicit scale wins over the size of the output essence.
    if (auto x = options.doubleValue(cc::kAVMScaleFactorKey)) {
        if (!std::isfinite(*x) || *x < 0) return 1;
        if (*x < 1) return *x >= 0.5 ? 2 : *x >= 0.25 ? 4 : *x >= 0.125 ? 8 : 16;
        return static_cast<std::uint64_t>(std::min(*x, 1.0e6));
    }
    auto output = essenceOption(options, cc::kAVMOutputEssenceKey);
    auto* video = dynamic_cast<avm::AVMVideoMediaEssence*>(output.get());
    if (!video || !avm::AVMFrameDimensionsAreValid(video->dimensions())) return 1;
    const avm::AVMSize d = video->dimensions();
    // A size larger than the clip in either direction is listed at full size.
    if (d.width > std::trunc(native.width) || d.height > std::trunc(native.height)) return 1;
    std::uint64_t s = 1;
    // Picks the largest divisor whose decoded picture still covers the asked size in both
    // directions. For a 4096x2160 clip and 1000x500 asked, 2 gives 2048x1080 and 4 gives 1024x540,
    // which both cover it; 8 gives 512x270, which does not, so the result is 4.
    for (std::uint64_t candidate : {2, 4, 8, 16}) {
        if (d.width <= std::trunc(native.width / static_cast<double>(candidate)) &&
            d.height <= std::trunc(native.height / static_cast<double>(candidate)))
            s = candidate;
        else
            break;
    }
    return s;
}

avm::AVMEssenceList REDMediaURLReader::videoEssences(const avm::AVMOptions& options) {
    auto output = essenceOption(options, cc::kAVMOutputEssenceKey);
    auto* video = dynamic_cast<avm::AVMVideoMediaEssence*>(output.get());
    // Without an output essence the listing assumes 8 bits, which selects 'BGRA'.
    const std::int64_t depth = video ? video->pixelBitDepth() : 8;
    const avm::AVMSize native = REDDecodeQueue::nativeDimensionsForR3DFile(mediaFileURL());
    const double rate = REDDecodeQueue::videoFrameRateForR3DFile(mediaFileURL());
    const std::uint64_t s = listedScaleFactor(options, native);
    const avm::AVMSize decoded =
        s < 2 ? native : avm::AVMSize{native.width / static_cast<double>(s), native.height / static_cast<double>(s)};
    auto essence = REDVideoMediaEssence::mediaEssence();
    // A negative depth becomes 0 before the cast; cast directly it would be a huge number and
    // select 'b48r'.
    const auto format = static_cast<std::int64_t>(REDDecodeQueue::nativePixelFormatAtBitDepth(depth < 0 ? 0 : static_cast<std::uint64_t>(depth)));
    essence->setFormatId(format);
    essence->setMediaSource(0);
    essence->setPixelFormat(format);
    essence->setDimensions(decoded);
    essence->setScaleFactor(static_cast<std::int64_t>(s));
    essence->setNativeDimensions(native);
    essence->setFrameRate(avm::AVMFrameRate::fpsForFloatingPointFrameRate(rate));
    return {essence};
}

avm::AVMMediaTimeRange REDMediaURLReader::videoTimeRange(const avm::AVMOptions& options) {
    const double rate = options.doubleValue(cc::kAVMNumericFrameRateKey).value_or(
        REDDecodeQueue::videoFrameRateForR3DFile(mediaFileURL()));
    const avm::AVMFramesPerSeconds fps = avm::AVMFrameRate::fpsForFloatingPointFrameRate(rate);
    // The frame count becomes the timescale, so it must be non-zero and fit the timescale type.
    if (fps.frames == 0 || fps.frames > static_cast<std::uint64_t>(std::numeric_limits<avm::AVMTimeScale>::max()))
        return avm::kAVMMediaTimeRangeInvalid;
    const auto queue = REDDecodeQueue::decodeQueueForRedFileAtURL(mediaFileURL(), avm::AVMOptions{});
    // A clip that does not open gives a range of zero length, not an invalid one.
    const std::uint64_t frames = queue ? queue->totalClipFrames() : 0;
    const auto scale = static_cast<avm::AVMTimeScale>(fps.frames);
    // With 24000 frames per 1001 nominal seconds, a clip of 240 frames lasts 240240/24000, which
    // is 10.01 seconds.
    return avm::AVMMediaTimeRangeMake(avm::AVMTimeMake(0, scale),
                                      avm::AVMTimeMake(static_cast<avm::AVMTimeValue>(frames * fps.nominalSeconds), scale));
}

std::vector<avm::AVMReaderOutputPointer> REDMediaURLReader::unattachedVideoOutputs(const avm::AVMOptions& options) {
    auto input = essenceOption(options, cc::kAVMInputEssenceKey);
    auto* scaled = dynamic_cast<avm::AVMAutoScaledVideoMediaEssence*>(input.get());
    std::int64_t depth = scaled ? scaled->pixelBitDepth() : 0;
    // An explicitly asked bit depth overrides that of the input essence.
    if (auto asked = options.integerValue(cc::kAVMDesiredOutputBitDepthKey)) depth = *asked;
    const double scale = scaled && scaled->scaleFactor() != avm::kAVMUnsetInteger ? static_cast<double>(scaled->scaleFactor()) : 0.0;
    return unattachedVideoReaderOutputWithOptions(options, REDDecodeQueue::decodeQueueForRedFileAtURL(mediaFileURL(), scale, depth));
}

std::vector<avm::AVMReaderOutputPointer> REDMediaURLReader::unattachedVideoReaderOutputWithOptions(
    const avm::AVMOptions& options, const std::shared_ptr<REDDecodeQueue>& decodeQueue) {
    if (!decodeQueue) return {};
    // Set before the output is made, so the first frame it delivers already has the asked format.
    if (auto input = essenceOption(options, cc::kAVMInputEssenceKey); input && input->formatId() != avm::kAVMUnsetInteger)
        decodeQueue->setDecodedPixelFormat(static_cast<avm::FourCharCode>(input->formatId()));
    auto output = REDMediaReaderOutput::mediaReaderOutputWithMediaType(avm::kAVMMediaTypeVideo, options, decodeQueue);
    if (!output) return {};
    // With no converter, decodeFrame passes the queue's frames on unchanged.
    output->setPixelConverter(nullptr);
    return {output};
}

std::vector<avm::AVMReaderOutputPointer> REDMediaURLReader::readerOutputsForAVMediaType(avm::AVMMediaType,
                                                                                       const avm::AVMOptions& options) {
    // Held while the output is made, so two callers cannot each create one. The mutex is not
    // recursive: do not call videoOutput() from here.
    std::lock_guard lock(mutex_);
    // The options count at the first call alone; later calls return the same output whatever they
    // ask for.
    if (!mediaFileURL().empty() && !videoOutput_) {
        auto output = std::make_shared<REDMediaReaderOutput>();
        output->setDecodeQueue(REDDecodeQueue::decodeQueueForRedFileAtURL(mediaFileURL(), options));
        videoOutput_ = output;
    }
    if (!videoOutput_) return {};
    return {videoOutput_};
}

bool REDMediaURLReader::addVideoOutput(const avm::AVMReaderOutputPointer& output) {
    // Outputs of another class are refused, since they have no link to the reader and no decode
    // queue.
    auto own = std::dynamic_pointer_cast<REDMediaReaderOutput>(output);
    if (!own) return false;
    // Needs the reader to be owned by a shared_ptr, otherwise shared_from_this throws.
    own->setReader(std::static_pointer_cast<REDMediaURLReader>(shared_from_this()));
    own->setNativeFPS(avm::AVMFrameRate::fpsForFloatingPointFrameRate(REDDecodeQueue::videoFrameRateForR3DFile(mediaFileURL())));
    avm::AVMMediaURLReader::addOutput(output);
    return true;
}

// --- Rocket reader ---

std::shared_ptr<REDRocketMediaURLReader> REDRocketMediaURLReader::mediaFileReaderWithMediaVolumeAtURL(
    const fs::path& url, const avm::AVMOptions& options) {
    auto reader = makeReader<REDRocketMediaURLReader>(url, options);
    if (!reader) return nullptr;
    // With no device asked for, the unset marker matches no card in the search below.
    const std::uint64_t requested = options.unsignedValue(mediorb::services::kRedRocketDeviceNumberKey).value_or(kREDUnset);
    if (const auto* list = options.listValue(cc::kAVMOrdered8BitInputFormatList)) {
        for (const auto& entry : *list)
            if (auto code = entry.unsignedValue()) reader->eightBitFormats_.push_back(static_cast<avm::FourCharCode>(*code));
    }
    // An absent list, or one without a numeric entry, falls back to 'ARGB', so the list is not
    // empty once the reader is returned.
    if (reader->eightBitFormats_.empty()) reader->eightBitFormats_ = {kREDFormatARGB};
    if (auto depth = options.integerValue(cc::kAVMDesiredOutputBitDepthKey); depth && *depth >= 0)
        reader->desiredVideoBitDepth_ = static_cast<std::uint64_t>(*depth);
    std::vector<std::uint64_t> usable;
    REDDecodeQueue::enumerteRedRocketDeviceInformation(
        [&](std::int64_t device, const std::optional<std::string>&, const std::int32_t*, const std::int32_t*, bool ok,
            bool& stop) {
            if (!ok) return;
            usable.push_back(static_cast<std::uint64_t>(device));
            // Ends the listing at the asked card, as the others no longer matter.
            if (static_cast<std::uint64_t>(device) == requested) stop = true;
        });
    if (usable.empty()) return nullptr;
    const bool found = std::find(usable.begin(), usable.end(), requested) != usable.end();
    // The asked card if usable, else the lowest usable number: with cards 2 and 1 usable and 5
    // asked, the result is 1.
    reader->desiredDeviceNumber_ = found ? requested : *std::min_element(usable.begin(), usable.end());
    return reader;
}

std::vector<avm::AVMReaderOutputPointer> REDRocketMediaURLReader::unattachedVideoOutputs(const avm::AVMOptions& options) {
    auto output = essenceOption(options, cc::kAVMOutputEssenceKey);
    auto* video = dynamic_cast<avm::AVMVideoMediaEssence*>(output.get());
    const avm::AVMSize dimensions = video ? video->dimensions() : avm::AVMSize{0, 0};
    const auto device = static_cast<std::int64_t>(desiredDeviceNumber_ == kREDUnset ? 0 : desiredDeviceNumber_);
    std::shared_ptr<REDDecodeQueue> queue;
    // At 8 bits the first format of the list is tried, and the later entries are not.
    if (desiredVideoBitDepth_ == 8 && !eightBitFormats_.empty())
        queue = REDRocketDecodeQueue::decodeQueueForRedFileAtURL(mediaFileURL(), device, 8, eightBitFormats_.front(),
                                                                 dimensions, 4);
    // Reached for other depths, or when the 8-bit queue could not be made; here no pixel format is
    // passed.
    if (!queue)
        queue = REDRocketDecodeQueue::decodeQueueForRedFileAtURL(
            mediaFileURL(), device, static_cast<std::int64_t>(desiredVideoBitDepth_), dimensions, 4);
    // A null queue yields an empty list, which leads to the CPU queue of the base class.
    if (auto outputs = unattachedVideoReaderOutputWithOptions(options, queue); !outputs.empty()) return outputs;
    return REDMediaURLReader::unattachedVideoOutputs(options);
}

}  // namespace rawbench
