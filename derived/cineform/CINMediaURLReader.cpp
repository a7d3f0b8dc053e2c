/*
 * Reads a CineForm file through one libavformat context and hands out decoded pictures, while
 * sound is left to a separate reader. The factory first describes the file in a decoder
 * dictionary, whose native size later drives the reported essence and the decode settings. Each
 * video output has its own decode queue but borrows the reader's context, so reads, seeks and
 * thumbnails take the same read mutex and share the last read time stamp. Listing the video
 * essences remembers the requested output essence, and making outputs uses that size only if one
 * was remembered, so the listing has to come first.
 */
#include "cineform/CINMediaURLReader.hpp"

#include <cmath>
#include <limits>

#include "outside/Crossconst/OptionKeys.hpp"
#include "outside/QuillonAVMediaFoundation/AVMFoundationMediaBuffer.hpp"
#include "outside/QuillonAVMediaFoundation/AVMFoundationVideoMediaEssence.hpp"
#include "outside/QuillonAVMediaFoundation/AVMFrameRate.hpp"
#include "outside/QuillonAVMediaFoundation/AVMImage.hpp"
#include "outside/QuillonFFmpegToolbox/FFMBase.hpp"
#include "outside/QuillonFFmpegToolbox/FFMMediaEssence.hpp"
#include "outside/QuillonFFmpegToolbox/FFMPacketRouter.hpp"
#include "outside/foundation/Log.hpp"

namespace sidebench {

namespace cc = outside::Crossconst;
namespace ffm = outside::QuillonFFmpegToolbox;
namespace log = outside::foundation::log;

namespace {

constexpr std::int32_t kDecoded2vuy = static_cast<std::int32_t>(avm::makeFourCharCode('2', 'v', 'u', 'y'));
constexpr std::int32_t kDecodedRG48 = static_cast<std::int32_t>(avm::makeFourCharCode('R', 'G', '4', '8'));

// The output essence under kAVMOutputEssenceKey, whatever type it was stored as.
std::shared_ptr<avm::AVMMediaEssence> outputEssenceOption(const avm::AVMOptions& options) {
    // A value of some type not tried below is treated like a missing one.
    const avm::AVMOptionValue* value = options.find(cc::kAVMOutputEssenceKey);
    if (!value) return nullptr;
    if (auto e = value->objectValue<avm::AVMMediaEssence>()) return e;
    if (auto e = value->objectValue<ffm::FFMVideoMediaEssence>()) return e;
    if (auto e = value->objectValue<ffm::FFMMediaEssence>()) return e;
    if (auto e = value->objectValue<avm::AVMFoundationVideoMediaEssence>()) return e;
    return nullptr;
}

std::optional<avm::AVMSize> sizeOfEssence(const std::shared_ptr<avm::AVMMediaEssence>& essence) {
    // A null essence is fine here: the cast of a null pointer gives null and the size is reported
    // as missing.
    const auto* video = dynamic_cast<const avm::AVMVideoMediaEssence*>(essence.get());
    if (!video) return std::nullopt;
    return video->dimensions();
}

}  // namespace

// --- Decode settings ---

std::optional<CINDecodeSettings> CINMediaURLReader::decodeSettingsForOutputEssence(avm::AVMSize native, avm::AVMSize essence) {
    // The comparisons are negated so that NaN fails them as well. The upper bounds also make sure
    // that the casts to integers further down fit.
    if (!(native.width > 0) || !(essence.width >= 1) || !(essence.height >= 1) || !std::isfinite(essence.width) ||
        !std::isfinite(essence.height) || essence.width > kCFHDMaximumSide || essence.height > kCFHDMaximumSide)
        return std::nullopt;
    const double ratio = native.width / essence.width;
    CINDecodeSettings settings;
    // Only widths are compared. A whole ratio uses one of the decoder's reduced resolutions: from
    // a native 3840, an essence of 1920 gives ratio 2 and resolution 2, 1280 gives 3 and
    // resolution 3, 480 gives 8 and resolution 4. Other ratios ask for the exact size: 1440 gives
    // 2.67, and an essence wider than the native picture lands here too.
    if (ratio == std::floor(ratio)) {
        settings.decodeFlags = kCFHDDecodingFlagResolution;
        settings.decodeResolution = ratio <= 1 ? 1 : ratio == 2 ? 2 : ratio <= 4 ? 3 : 4;
    } else {
        settings.decodeFlags = kCFHDDecodingFlagExactSize;
        settings.useExactDimensionsDecoding = true;
        // Fractions are cut off, so 1000.7 asks for 1000; the bounds above keep the result at 1 or
        // more.
        settings.width = static_cast<std::int64_t>(essence.width);
        settings.height = static_cast<std::int64_t>(essence.height);
    }
    return settings;
}

std::optional<CINDecodeSettings> CINMediaURLReader::decodeSettingsForScaleFactor(double s) {
    if (!std::isfinite(s) || s <= 0) return std::nullopt;
    CINDecodeSettings settings;
    settings.decodeFlags = kCFHDDecodingFlagResolution;
    // A factor below 1 is read as a fraction of the size, one from 1 up as a divisor. So 0.75 and
    // 1.5 both give resolution 1, 0.4 and 3 both give 2, 0.2 and 5 both give 3.
    if (s < 1) settings.decodeResolution = s > 0.5 ? 1 : s > 0.25 ? 2 : 3;
    else settings.decodeResolution = s < 2 ? 1 : s <= 4 ? 2 : 3;
    return settings;
}

CINMediaURLReader::SeekTarget CINMediaURLReader::thumbnailSeekTarget(double location, double durationSeconds,
                                                                     AVRational streamTimeBase) {
    SeekTarget target;
    // A location of 0.25 in a file of 8 seconds gives 2,000,000 microseconds, which in a time base
    // of 1/24000 is stream time 48000. A product that is zero, negative or not finite leaves the
    // target at its defaults.
    const double micros = static_cast<double>(location) * durationSeconds * 1'000'000.0;
    if (!std::isfinite(micros) || micros <= 0) return target;
    // A double near the top of the 64-bit range cannot be cast without risk of undefined
    // behaviour, so large values are replaced by half the maximum.
    target.microseconds = micros >= 9.0e18 ? std::numeric_limits<std::int64_t>::max() / 2 : static_cast<std::int64_t>(micros);
    if (streamTimeBase.num > 0 && streamTimeBase.den > 0)
        target.streamTime = av_rescale_q(target.microseconds, AVRational{1, 1'000'000}, streamTimeBase);
    return target;
}

// --- Output ---

std::shared_ptr<CINVideoMediaReaderOutput> CINVideoMediaReaderOutput::mediaReaderOutputWithMediaType(
    avm::AVMMediaType mediaType, const avm::AVMOptions& options, const avm::AVMOptions& decoderDictionary) {
    auto output = avm::AVMFoundationMediaReaderOutput::mediaReaderOutputWithMediaType<CINVideoMediaReaderOutput>(mediaType, options);
    // The queue belongs to this output alone, so its settings and its decoder are not shared with
    // other outputs of the same reader.
    if (output) output->decodeQueue_ = CINDecodeQueue::mediaDecoderWithDecoderDictionary(decoderDictionary);
    return output;
}

avm::AVMSize CINVideoMediaReaderOutput::decodedDimensions() const {
    const auto owner = reader();
    if (!owner) return {0, 0};
    const std::int32_t resolution = decodeQueue_->decodeResolution();
    // Translates the decoder's resolution code into a divisor: 1 is full size, 2 is half, anything
    // else a quarter. A native 1920x1080 at resolution 3 gives 480x270.
    return owner->nearestScaledDimensionsForScaleFactor(resolution == 1 ? 1 : resolution == 2 ? 2 : 4);
}

void CINVideoMediaReaderOutput::repositionReadHeadToFrameNumber(std::uint64_t frameNumber) {
    const auto owner = reader();
    if (!owner || !owner->formatContext()) return;
    // The format context has a single read position, so a seek must not run while another thread
    // is in av_read_frame.
    std::lock_guard lock(owner->readMutex());
    // The length of a frame comes from the packet read last, in units of the stream's time base.
    // With 1001 units, frame 48 is sought at 48048.
    const std::uint64_t duration = frameDuration();
    // A number whose time stamp would not fit in 64 bits is ignored and the read position stays
    // where it is.
    if (duration != 0 && frameNumber > static_cast<std::uint64_t>(std::numeric_limits<std::int64_t>::max()) / duration) return;
    const auto target = static_cast<std::int64_t>(frameNumber * duration);
    // The flag lets FFmpeg settle on a key frame at or before the target; without it the search
    // goes to one at or after it.
    const int flags = target < owner->lastReadTimeStamp() ? AVSEEK_FLAG_BACKWARD : 0;
    // A successful seek makes an output that had reached the end readable again; after a failed
    // one its state is unchanged.
    if (av_seek_frame(owner->formatContext(), static_cast<int>(streamNumber()), target, flags) >= 0) setReadingHasEnded(false);
}

std::shared_ptr<avm::AVMMediaBuffer> CINVideoMediaReaderOutput::nextMediaBuffer() {
    // With a frame rate converter one decoded picture may be due several times. Repeats come from
    // the cache without touching the file and carry invalid timing.
    if (frameRateConverter()) {
        std::lock_guard lock(cacheMutex_);
        if (cachedPixelBuffer_ && remainingUsesOfCachedBuffer_ > 0) {
            auto again = avm::AVMFoundationMediaBuffer::mediaBufferCopiedFromPixelBuffer(cachedPixelBuffer_,
                                                                                         avm::kAVMTimingInfoInvalid);
            // The use is counted even if the copy could not be made; in that case control goes on
            // to read a fresh frame.
            if (--remainingUsesOfCachedBuffer_ == 0) cachedPixelBuffer_.reset();
            if (again) return again;
        }
    }
    const auto owner = reader();
    AVFormatContext* context = owner ? owner->formatContext() : nullptr;
    std::shared_ptr<avm::AVMFoundationMediaBuffer> buffer;
    if (context && streamNumber() >= 0 && streamNumber() < static_cast<std::int64_t>(context->nb_streams)) {
        // Held for the whole search, so the packets, the recorded time stamp and the decoder calls
        // of one read are not mixed with a seek or a thumbnail.
        std::lock_guard lock(owner->readMutex());
        ffm::FFMPacketPtr packet(av_packet_alloc());
        // Goes on past packets of other streams and frames that do not decode, until there is a
        // picture or the file gives no more packets. One damaged frame therefore does not end
        // playback.
        while (!buffer && packet && av_read_frame(context, packet.get()) >= 0) {
            if (packet->stream_index != streamNumber()) {
                av_packet_unref(packet.get());
                continue;
            }
            const AVStream* stream = context->streams[packet->stream_index];
            // Recorded before decoding, so a skipped frame also moves the position that later
            // seeks compare with.
            owner->setLastReadTimeStamp(packet->pts);
            lastReadFrameNumber_.store(static_cast<std::uint64_t>(ffm::FFMBase::frameNumberForTimeStamp(packet->pts, packet->duration)));
            // A missing or negative duration is stored as 0, since the field is unsigned.
            frameDuration_.store(packet->duration > 0 ? static_cast<std::uint64_t>(packet->duration) : 0);
            buffer = decodeQueue_->mediaBufferFromPacket(packet.get(), ffm::FFMBase::timeFromRational(stream->time_base));
            if (!buffer) {
                framesFailed_.fetch_add(1);
                const auto error = decodeQueue_->lastError();
                log::warning("The CineForm frame at time stamp {} of {} was skipped: {}", packet->pts,
                             owner->mediaFileURL().string(), error ? error->message() : "it does not decode");
            }
            av_packet_unref(packet.get());
        }
    }
    // End of file, a read error, a missing reader and a stream number out of range all end reading
    // in the same way.
    if (!buffer) {
        setReadingHasEnded(true);
        return nullptr;
    }
    if (frameRateConverter()) {
        const std::uint64_t uses = usageRateForNewlyReadFrame();
        if (uses > 1) {
            std::lock_guard lock(cacheMutex_);
            // The cache keeps a copy, as the buffer itself goes to the caller. For 3 uses, this
            // call delivers the first and 2 remain; if copying fails, none remain and the next
            // call reads on.
            cachedPixelBuffer_ = buffer->imageBuffer() ? buffer->imageBuffer()->copy() : nullptr;
            remainingUsesOfCachedBuffer_ = cachedPixelBuffer_ ? uses - 1 : 0;
        }
    }
    return buffer;
}

// --- Reader ---

CINMediaURLReader::~CINMediaURLReader() = default;

std::shared_ptr<CINMediaURLReader> CINMediaURLReader::mediaFileReaderWithMediaVolumeAtURL(const std::filesystem::path& url,
                                                                                          const avm::AVMOptions& options) {
    avm::AVMOptions dictionary = CINBase::cineformDecoderDictionaryForFileAtURL(url);
    // Checked before the reader is made, so a file that does not open or has no CineForm stream
    // costs no further work.
    if (dictionary.empty()) return nullptr;
    auto reader = avm::AVMMediaURLReader::mediaFileReaderWithMediaVolumeAtURL<CINMediaURLReader>(url, options);
    if (!reader) return nullptr;
    if (dictionary.contains(cc::kAVMAudioFormatKey)) reader->setAudioURLReader(audioFileReaderForURL(url, options));
    // A request above 8 bits, for instance 10, becomes 16 here. The bit depth tests further down
    // then compare this value with 9.
    if (options.integerValue(cc::kAVMDesiredOutputBitDepthKey, 0) > 8) reader->desiredFrameBitDepth_.store(16);
    reader->decoderDictionary_ = std::move(dictionary);
    return reader;
}

bool CINMediaURLReader::openMediaVolume() {
    auto opened = ffm::FFMFormatContext::openURL(mediaFileURL());
    if (!opened.ok()) return false;
    context_ = *opened;
    bool found = false;
    // A file may open as a container and still be refused: one stream with the CineForm codec id
    // is required.
    for (unsigned i = 0; i < context_->context()->nb_streams; ++i)
        if (context_->context()->streams[i]->codecpar->codec_id == AV_CODEC_ID_CFHD) found = true;
    canReadSamples_.store(found);
    built_.store(found);
    return found;
}

int CINMediaURLReader::firstVideoStream() const {
    const AVStream* stream = ffm::FFMBase::firstVideoStreamInContext(formatContext());
    return stream ? stream->index : -1;
}

bool CINMediaURLReader::addVideoOutput(const avm::AVMReaderOutputPointer& output) {
    auto own = std::dynamic_pointer_cast<CINMediaReaderOutput>(output);
    if (!own) return false;
    // The output gets its reader before the base class takes it in, so it can already reach the
    // shared context. An output of another family has been turned away by the cast above.
    own->setReader(std::static_pointer_cast<CINMediaURLReader>(shared_from_this()));
    if (!avm::AVMMediaURLReader::addOutput(output)) return false;
    log::debug("added to parent");
    return true;
}

avm::AVMReaderOutputFactory CINMediaURLReader::readerOutputClassForMediaType(avm::AVMMediaType mediaType) const {
    if (mediaType != avm::kAVMMediaTypeVideo) return AVMSeperatedAudioVideoMediaURLReader::readerOutputClassForMediaType(mediaType);
    // The factory carries its own copy of the dictionary, so it remains usable after this reader
    // is gone.
    avm::AVMOptions dictionary = decoderDictionary_;
    return [dictionary](avm::AVMMediaType type, const avm::AVMOptions& options) -> avm::AVMReaderOutputPointer {
        return CINVideoMediaReaderOutput::mediaReaderOutputWithMediaType(type, options, dictionary);
    };
}

std::int64_t CINMediaURLReader::bitDepthOfFirstTrackOfMediaType(avm::AVMMediaType mediaType) {
    if (mediaType == avm::kAVMMediaTypeVideo) return ffm::FFMBase::bitDepthOfFirstTrackOfMediaType(AVMEDIA_TYPE_VIDEO, formatContext());
    if (mediaType == avm::kAVMMediaTypeAudio)
        if (const auto audio = audioURLReader()) return audio->bitDepthOfFirstTrackOfMediaType(mediaType);
    return avm::kAVMUnsetInteger;
}

std::optional<std::filesystem::path> CINMediaURLReader::fileURLForMediaType(avm::AVMMediaType mediaType) {
    if (mediaType == avm::kAVMMediaTypeVideo) return mediaFileURL();
    if (mediaType == avm::kAVMMediaTypeAudio) {
        const auto audio = audioURLReader();
        // Without a separate audio reader, the sound is looked for in the video file itself.
        return audio ? audio->mediaFileURL() : mediaFileURL();
    }
    return std::nullopt;
}

avm::AVMMediaTimeRange CINMediaURLReader::videoTimeRange(const avm::AVMOptions& options) {
    const avm::AVMMediaTimeRange range = ffm::FFMBase::timeRangeOfFirstTrackWithMediaType(AVMEDIA_TYPE_VIDEO, formatContext());
    return range.isValid() ? range : AVMSeperatedAudioVideoMediaURLReader::videoTimeRange(options);
}

std::int64_t CINMediaURLReader::requestedBitDepth(const avm::AVMOptions& options,
                                                  const std::shared_ptr<avm::AVMMediaEssence>& essence) const {
    // An FFmpeg essence decides the depth by its pixel format, and the option is then not
    // consulted. With neither, the answer is 10, which counts as deep colour below.
    if (const auto* ffmpeg = dynamic_cast<const ffm::FFMVideoMediaEssence*>(essence.get()))
        return ffm::FFMBase::bitDepthOfPixelFormat(ffmpeg->ffPixelFormat());
    return options.integerValue(cc::kAVMDesiredOutputBitDepthKey, 10);
}

avm::AVMEssenceList CINMediaURLReader::videoEssences(const avm::AVMOptions& options) {
    const int index = firstVideoStream();
    if (index < 0) return {};
    const AVStream* stream = formatContext()->streams[index];
    auto streamEssence = ffm::FFMVideoMediaEssence::mediaEssenceFromStream(stream);
    if (!streamEssence) {
        // When no essence can be made from the stream, one is filled in by hand from the stream's
        // own fields.
        streamEssence = ffm::FFMVideoMediaEssence::mediaEssence();
        streamEssence->setFFPixelFormat(static_cast<AVPixelFormat>(stream->codecpar->format));
        // Negative terms are raised to 0 first, as the cast to unsigned would turn them into huge
        // numbers.
        streamEssence->setFrameRate(avm::AVMFramesPerSecondsMake(static_cast<std::uint64_t>(std::max(0, stream->r_frame_rate.num)),
                                                                 static_cast<std::uint64_t>(std::max(0, stream->r_frame_rate.den))));
        streamEssence->setTimeBase(ffm::FFMBase::timeFromRational(stream->time_base));
    }
    // The size found by the decoder takes precedence over the container's. Without it, a container
    // size with a side that is zero, negative or NaN is reported as 0x0.
    if (const auto native = decoderDictionary_.sizeValue(cc::kAVMNativeVideoDimensionsValue)) {
        streamEssence->setDimensions(*native);
    } else if (const auto size = streamEssence->dimensions(); !(size.width > 0) || !(size.height > 0)) {
        streamEssence->setDimensions({0, 0});
    }
    auto reported = avm::AVMFoundationVideoMediaEssence::mediaEssence();
    reported->setDimensions(streamEssence->dimensions());
    reported->setFrameRate(streamEssence->frameRate());
    reported->setTimeBase(streamEssence->timeBase());
    const auto output = outputEssenceOption(options);
    // Remembered for unattachedVideoOutputs(). Options without an essence leave an earlier one in
    // place.
    if (output) {
        std::lock_guard lock(mutex_);
        cachedFinalOutputEssence_ = output;
    }
    const std::int64_t depth = requestedBitDepth(options, output);
    // Either side can force 8 bits: a request for 8 gives 2vuy even on a reader set to 16. The
    // 16-bit format needs both values at 9 or more.
    const bool eightBit = depth < 9 || desiredFrameBitDepth() < 9;
    reported->setPixelFormat(static_cast<std::int64_t>(
        avm::pixelFormatDefinitionForFourCC(eightBit ? avm::kAVMPixelFormat2vuy : avm::kAVMPixelFormatB48r)));
    return {reported};
}

void CINMediaURLReader::enumerateMediaEssenceListForMediaTypes(avm::AVMMediaType mediaTypes, const avm::AVMOptions& options,
                                                               const avm::AVMEssenceListBlock& block) {
    if (!block) return;
    // Shared by both calls of the block: setting it during the video call keeps the audio from
    // being listed.
    bool stop = false;
    if (mediaTypes & avm::kAVMMediaTypeVideo) block(avm::kAVMMediaTypeVideo, videoEssences(options), stop);
    if (stop || !(mediaTypes & avm::kAVMMediaTypeAudio) || !audioURLReader()) return;
    const avm::AVMEssenceList audio = mediaEssencesOfType(avm::kAVMMediaTypeAudio, options);
    block(avm::kAVMMediaTypeAudio, audio, stop);
}

std::vector<avm::AVMReaderOutputPointer> CINMediaURLReader::unattachedVideoOutputs(const avm::AVMOptions& options) {
    std::vector<avm::AVMReaderOutputPointer> outputs;
    AVFormatContext* context = formatContext();
    if (!context) return outputs;
    const auto native = decoderDictionary_.sizeValue(cc::kAVMNativeVideoDimensionsValue);
    const auto scale = options.doubleValue(cc::kAVMScaleFactorKey);
    const auto essence = outputEssenceOption(options);
    std::shared_ptr<avm::AVMMediaEssence> cached;
    {
        // Copied under the lock once, so all outputs made by this call follow the same choice.
        std::lock_guard lock(mutex_);
        cached = cachedFinalOutputEssence_;
    }
    for (unsigned i = 0; i < context->nb_streams; ++i) {
        if (context->streams[i]->codecpar->codec_type != AVMEDIA_TYPE_VIDEO) continue;
        auto output = CINVideoMediaReaderOutput::mediaReaderOutputWithMediaType(avm::kAVMMediaTypeVideo, options, decoderDictionary_);
        if (!output) continue;
        output->setStreamNumber(static_cast<std::int64_t>(i));
        const auto& queue = output->decodeQueue();
        std::optional<CINDecodeSettings> settings;
        const auto essenceSize = sizeOfEssence(essence);
        // The essence's size counts if an essence was remembered, and the scale factor if none
        // was. With a remembered essence but none in these options, neither applies and the queue
        // keeps its defaults of resolution 1 and flags 0.
        if (native && cached && essenceSize && essenceSize->width > 0 && essenceSize->height > 0)
            settings = decodeSettingsForOutputEssence(*native, *essenceSize);
        else if (native && !cached && scale)
            settings = decodeSettingsForScaleFactor(*scale);
        if (settings) {
            queue->setDecodeFlags(settings->decodeFlags);
            queue->setDecodeResolution(settings->decodeResolution);
            if (settings->useExactDimensionsDecoding) {
                queue->setUseExactDimensionsDecoding(true);
                queue->setSpecifiedDecodeWidth(settings->width);
                queue->setSpecifiedDecodeHeight(settings->height);
            }
        }
        const std::int64_t depth = requestedBitDepth(options, essence);
        if (auto* ffmpeg = dynamic_cast<ffm::FFMVideoMediaEssence*>(essence.get()); ffmpeg && ffmpeg->pixelFormat() < 0)
            // The FFmpeg layouts of what the queue decodes to: '2vuy' and 16-bit RGB.
            ffmpeg->setFFPixelFormat(depth < 9 ? AV_PIX_FMT_UYVY422 : AV_PIX_FMT_RGB48BE);
        queue->setDesiredDecodedFormat(depth < 9 || desiredFrameBitDepth() < 9 ? kDecoded2vuy : kDecodedRG48);
        // The output can read from here on, but it is not yet in the reader's list; adding it is
        // left to the caller.
        output->setReader(std::static_pointer_cast<CINMediaURLReader>(shared_from_this()));
        outputs.push_back(output);
    }
    return outputs;
}

void CINMediaURLReader::nativeWidthAndHeightWithBlock(const DimensionsBlock& block) const {
    if (!block) return;
    const auto native = decoderDictionary_.sizeValue(cc::kAVMNativeVideoDimensionsValue);
    if (!native) {
        block(0, 0);
        return;
    }
    block(static_cast<std::int64_t>(native->width), static_cast<std::int64_t>(native->height));
}

avm::AVMSize CINMediaURLReader::nearestScaledDimensionsForScaleFactor(std::int64_t factor) const {
    const auto native = decoderDictionary_.sizeValue(cc::kAVMNativeVideoDimensionsValue);
    if (!native) return {0, 0};
    // Factors outside 1 to 4 are brought to the nearest end, which also rules out a division by
    // zero. Fractions are dropped: 1998x1080 by 4 gives 499x270.
    const double n = static_cast<double>(std::clamp<std::int64_t>(factor, 1, 4));
    return {std::trunc(native->width / n), std::trunc(native->height / n)};
}

avm::AVMFramesPerSeconds CINMediaURLReader::videoFrameRate() const {
    avm::AVMFramesPerSeconds rate = avm::kInvalidFramesPerSeconds;
    const AVFormatContext* context = formatContext();
    if (!context) return rate;
    for (unsigned i = 0; i < context->nb_streams; ++i) {
        const AVStream* stream = context->streams[i];
        if (stream->codecpar->codec_type != AVMEDIA_TYPE_VIDEO) continue;
        // The average rate is used when the stream's own rate has a zero denominator. A rate of
        // 24000/1001 is passed on as about 23.976.
        AVRational r = stream->r_frame_rate.den != 0 ? stream->r_frame_rate : stream->avg_frame_rate;
        if (r.den != 0 && r.num > 0) rate = avm::AVMFrameRate::fpsForFloatingPointFrameRate(av_q2d(r));
    }
    return rate;
}

double CINMediaURLReader::duration() const {
    const AVStream* stream = ffm::FFMBase::firstVideoStreamInContext(formatContext());
    const double seconds = stream ? ffm::FFMBase::streamDurationInSeconds(stream) : 0.0;
    // The first video stream's length is preferred; the container's is used when the stream states
    // none.
    return seconds > 0 ? seconds : ffm::FFMBase::contextDurationInSeconds(formatContext());
}

void CINMediaURLReader::imageThumbnailsAtLocations(const std::vector<double>& locations, const ThumbnailBlock& completionHandler) {
    AVFormatContext* context = formatContext();
    const int index = firstVideoStream();
    if (!completionHandler || !context || index < 0) return;
    const double seconds = ffm::FFMBase::contextDurationInSeconds(context);
    const AVStream* stream = context->streams[index];
    // A separate queue leaves the settings of the attached outputs alone. Resolution 3 counts as a
    // quarter elsewhere in this reader, so a picture 1920 wide yields a thumbnail 480 wide.
    auto queue = CINDecodeQueue::mediaDecoder();
    queue->setDesiredDecodedFormat(kDecoded2vuy);
    queue->setDecodeResolution(3);
    queue->setDecodeFlags(kCFHDDecodingFlagResolution);
    const avm::AVMTime timeBase = ffm::FFMBase::timeFromRational(stream->time_base);
    for (const double location : locations) {
        std::shared_ptr<avm::AVMFoundationMediaBuffer> thumbnail;
        {
            // Locked for one location at a time, so other reads can get in between, and released
            // before the handler runs. The seek moves the position shared with the outputs, so
            // their next read goes on from where the thumbnail left off.
            std::lock_guard lock(readMutex_);
            const SeekTarget target = thumbnailSeekTarget(location, seconds, stream->time_base);
            const std::int64_t last = lastReadTimeStamp();
            const int flags = last > 0 && last > target.streamTime ? AVSEEK_FLAG_BACKWARD : 0;
            // A location that cannot be reached is skipped without calling the handler.
            if (av_seek_frame(context, index, target.streamTime, flags) < 0) continue;
            ffm::FFMPacketPtr packet(av_packet_alloc());
            int decoded = 0;
            // The first picture after the seek is passed over; the second is the thumbnail.
            while (packet && decoded < 2 && av_read_frame(context, packet.get()) >= 0) {
                if (packet->stream_index == index) {
                    setLastReadTimeStamp(packet->pts);
                    if (auto buffer = queue->mediaBufferFromPacket(packet.get(), timeBase)) {
                        // Packets that do not decode are not counted. If fewer than two pictures
                        // follow the seek, as near the end of the file, this location gets no
                        // thumbnail.
                        if (++decoded == 2) thumbnail = buffer;
                    }
                }
                av_packet_unref(packet.get());
            }
        }
        if (!thumbnail || !thumbnail->imageBuffer()) continue;
        // The picture is the thumbnail's alone: it is handed on as it is.
        auto image = avm::AVMImage::imageWithPixelBuffer(thumbnail->imageBuffer());
        if (!image) continue;
        bool stop = false;
        completionHandler(image, location, stop);
        if (stop) break;
    }
}

}  // namespace sidebench
