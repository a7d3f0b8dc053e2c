/*
 * Reads ARRIRAW frame files, decodes them through the ARRI SDK and hands the result to a weakly
 * held delegate, either as a decoded RGB frame or as a converted image. Asynchronous work runs on
 * the decoder's serial queue, so one decoder takes its frames in order and parallel work needs
 * several decoders. Settings come from a frame's header, sometimes with proxy options on top, and
 * must be in place before pixels can be decoded. A list of decoders can be configured ahead from
 * one sample frame; otherwise a decoder configures itself from the first frame it gets. One mutex
 * guards metadata, settings and the decoding itself.
 */
#include "arri/ARRRawDecoder.hpp"

#include <fstream>

#include "arri/ARRDecodedRGBFrame.hpp"

namespace rawbench {

namespace fs = std::filesystem;
namespace sdk = outside::ArriRaw;

namespace {
// Larger than any ARRIRAW frame (a 6.5K frame is under 80 MB); a bigger file is not a frame.
constexpr std::uintmax_t kLargestFrameFile = 512ULL * 1024 * 1024;
}  // namespace

// Returns nullopt for a missing, empty or unreadable file and for one above the size limit; a file
// of exactly 512 MiB still passes. The size is checked before the buffer is allocated, so a huge
// file costs no memory.
std::optional<std::vector<std::uint8_t>> readARRFrameFile(const fs::path& url) {
    std::error_code ec;
    const std::uintmax_t size = fs::file_size(url, ec);
    if (ec || size == 0 || size > kLargestFrameFile) return std::nullopt;
    std::ifstream file(url, std::ios::binary);
    if (!file) return std::nullopt;
    std::vector<std::uint8_t> bytes(static_cast<std::size_t>(size));
    file.read(reinterpret_cast<char*>(bytes.data()), static_cast<std::streamsize>(bytes.size()));
    // The file may yield less than its size promised, so the buffer is cut to the bytes really
    // read. If 4 MB of a 10 MB file arrive, the caller gets 4 MB and the SDK has to judge whether
    // that is a frame.
    bytes.resize(static_cast<std::size_t>(std::max<std::streamsize>(0, file.gcount())));
    if (bytes.empty()) return std::nullopt;
    return bytes;
}

ARRRawDecoder::ARRRawDecoder() : decodeQueue_(std::make_unique<foundation::SerialQueue>("decode queue")) {}

ARRRawDecoder::~ARRRawDecoder() {
    // Blocks still queued hold the decoder, so none can run after this point.
}

// The delegate is not retained by the decoder, so the caller must keep it alive for as long as it
// wants results.
std::shared_ptr<ARRRawDecoder> ARRRawDecoder::decoderWithDelegate(const std::shared_ptr<ARRRawDecoderDelegate>& delegate) {
    auto decoder = std::make_shared<ARRRawDecoder>();
    decoder->setDelegate(delegate);
    return decoder;
}

// Builds the options that configureDecodeSettings reads back. Factor 0 yields just a false proxy
// mode and drops the other arguments. Factor 1 is stored as 1 and anything higher as 2, so 4
// becomes 2. An argument equal to kARRRawDecoderNotGiven gets no key, which leaves the header's
// value in force later.
avm::AVMOptions ARRRawDecoder::proxyOptionsDictionaryWithProxyFactor(std::uint64_t proxyFactor, std::uint64_t downscaleMode,
                                                                     std::uint64_t anamorph, std::uint64_t sharpness) {
    avm::AVMOptions options;
    if (proxyFactor == 0) {
        options.set(kARRRawDecoderProxyModeKey, false);
        return options;
    }
    options.set(kARRRawDecoderProxyModeKey, true);
    options.set(kARRRawDecoderProxyFactorKey, static_cast<std::uint64_t>(proxyFactor == 1 ? 1 : 2));
    if (anamorph != kARRRawDecoderNotGiven) options.set(kARRRawDecoderAnamorphKey, anamorph);
    if (downscaleMode != kARRRawDecoderNotGiven) options.set(kARRRawDecoderDownscaleKey, downscaleMode);
    if (sharpness != kARRRawDecoderNotGiven) options.set(kARRRawDecoderSharpnessKey, sharpness);
    return options;
}

// Returns false for null settings or when the SDK rejects the header; otherwise the settings are
// those the frame itself carries.
bool ARRRawDecoder::configureDefaultSettings(sdk::ArriRawDecoderSettings* settings, const sdk::RawImageMetadata& metadata) {
    if (!settings) return false;
    const sdk::RawImageMetadata copy = metadata;
    return !settings->setFromFileHeader(copy).isError();
}

// Header settings come first and the proxy mode is laid over them with factor 2; in the other
// order the header could overwrite the proxy choice.
bool ARRRawDecoder::configureSnapShotSettings(sdk::ArriRawDecoderSettings* settings, const sdk::RawImageMetadata& metadata) {
    if (!configureDefaultSettings(settings, metadata)) return false;
    settings->setProxyMode(true);
    return !settings->setProxyFactor(2).isError();
}

// Missing options count as failure, while options whose proxy mode is absent or false succeed with
// the plain header settings. The other proxy keys are looked at just when proxy mode is true.
bool ARRRawDecoder::configureDecodeSettings(sdk::ArriRawDecoderSettings* settings, const sdk::RawImageMetadata& metadata,
                                            const std::optional<avm::AVMOptions>& proxyOptions) {
    if (!proxyOptions || !settings) return false;
    if (settings->setFromFileHeader(metadata).isError()) return false;
    if (proxyOptions->boolValue(kARRRawDecoderProxyModeKey).value_or(false)) {
        settings->setProxyMode(true);
        // A value the decoder refuses leaves the header's setting in place.
        if (auto factor = proxyOptions->integerValue(kARRRawDecoderProxyFactorKey))
            (void)settings->setProxyFactor(static_cast<int>(std::clamp<std::int64_t>(*factor, -1, 1000)));
        // Values are clamped before the cast so that a large 64-bit number cannot wrap into a
        // valid-looking int: 5000 is passed on as 1000.
        if (auto mode = proxyOptions->integerValue(kARRRawDecoderDownscaleKey))
            settings->setDownscaleMode(static_cast<int>(std::clamp<std::int64_t>(*mode, 0, 1000)));
        if (auto anamorph = proxyOptions->doubleValue(kARRRawDecoderAnamorphKey))
            (void)settings->setAnamorphicFactor(*anamorph);
        if (auto sharpness = proxyOptions->integerValue(kARRRawDecoderSharpnessKey))
            (void)settings->setSharpness(static_cast<int>(std::clamp<std::int64_t>(*sharpness, -1, 1000)));
    }
    return true;
}

// Fills pixelBuffer from three separate colour planes and returns true just when it ends up
// non-null. A null image, null converter or zero dimension returns false before pixelBuffer is
// touched, as does a conversion error.
bool ARRRawDecoder::convertDataInRGBImageData(const ARRRgbImage* image,
                                              const std::shared_ptr<avm::AVMPixelConverter>& converter,
                                              avm::AVMPixelBufferRef& pixelBuffer) {
    if (!image || !converter || image->width() == 0 || image->height() == 0) return false;
    const std::uint8_t* planes[3];
    std::size_t lineSizes[3];
    for (int c = 0; c < 3; ++c) {
        planes[c] = reinterpret_cast<const std::uint8_t*>(image->channelData(c));
        // Two bytes per sample and no padding between rows: a 2880 pixel wide image has lines of
        // 5760 bytes in each plane.
        lineSizes[c] = static_cast<std::size_t>(image->width()) * 2;
    }
    auto buffer = converter->pixelBufferFromPlanes(planes, lineSizes, static_cast<int>(image->width()),
                                                   static_cast<int>(image->height()));
    if (!buffer.ok()) return false;
    pixelBuffer = std::move(buffer).value();
    return pixelBuffer != nullptr;
}

avm::AVMImageRef ARRRawDecoder::coreVideoPlaybackImageWithDataConvertedFromRGBImageData(
    const ARRRgbImage* image, const std::shared_ptr<avm::AVMPixelConverter>& converter) {
    return ARRDecodeQueue::coreVideoPlaybackImageWithDataConvertedFromRGBImageData(image, converter);
}

avm::AVMImageRef ARRRawDecoder::coreVideoPlaybackImageWithDataConvertedFromRGBImageData(const ARRRgbImage*, std::uint32_t) {
    return nullptr;
}

namespace {

// The shared body of both list configurations; `configure` is the per-decoder step.
void configureList(const ARRRawDecoder::DecoderList& decoders, const fs::path& sampleURL,
                   std::function<bool(ARRRawDecoder&, std::span<const std::uint8_t>, sdk::ArriRawImageDecoder&)> configure,
                   ARRRawDecoder::ListHandler completionHandler) {
    // There is no queue to run on without a first decoder, so the handler is called at once on the
    // caller's thread. In the other case it runs on the first decoder's queue, and callers must
    // cope with both.
    if (decoders.empty() || !decoders.front()) {
        if (completionHandler) completionHandler();
        return;
    }
    auto first = decoders.front();
    // The block owns copies of the list, path and callbacks, so the decoders live until it has run
    // even if the caller drops them.
    first->decodeQueue().async([decoders, sampleURL, configure = std::move(configure),
                                completionHandler = std::move(completionHandler)] {
        // The sample is read once and shared by the whole list. If it cannot be read, the decoders
        // stay as they were and the handler still runs, so completion does not mean success.
        if (auto bytes = readARRFrameFile(sampleURL)) {
            sdk::ArriRawImageDecoder sampleDecoder;
            ARRRgbImage sample;
            bool sampleDecoded = false;
            for (const auto& decoder : decoders) {
                if (!decoder) continue;
                const bool ok = configure(*decoder, *bytes, sampleDecoder);
                // One decode serves the list, because it is done merely to learn the output size.
                // It uses the first decoder's settings, which the first pass of the loop has just
                // filled in; that is why configure must precede it. After a failure the next pass
                // tries again.
                if (!sampleDecoded && !sampleDecoder.setup(*decoders.front()->rawDecoderSettingsReference()).isError())
                    sampleDecoded = !sampleDecoder.read(sample, bytes->data(), bytes->size()).isError();
                // A decoder counts as configured when its own settings were accepted and the
                // sample decoded. One that misses out here can still configure itself in
                // decodeFrameBytes. The size stored is that of the decoded sample, so it already
                // reflects the proxy factor.
                if (ok && sampleDecoded) {
                    decoder->setConfigured(true);
                    decoder->setDecodedSize(sample.width(), sample.height());
                }
            }
        }
        if (completionHandler) completionHandler();
    });
}

}  // namespace

void ARRRawDecoder::configureDecoderSettingsForDecoders(const DecoderList& decoders, const fs::path& sampleURL,
                                                        const std::optional<avm::AVMOptions>& proxyOptions,
                                                        ListHandler completionHandler) {
    configureList(
        decoders, sampleURL,
        [proxyOptions](ARRRawDecoder& d, std::span<const std::uint8_t> bytes, sdk::ArriRawImageDecoder& x) {
            return d.configureMetadataAndSettingsFromFileData(bytes, x, proxyOptions);
        },
        std::move(completionHandler));
}

void ARRRawDecoder::configureDecoderSettingsForDecoders(const DecoderList& decoders, const fs::path& sampleURL,
                                                        ListHandler completionHandler) {
    configureList(
        decoders, sampleURL,
        [](ARRRawDecoder& d, std::span<const std::uint8_t> bytes, sdk::ArriRawImageDecoder& x) {
            return d.configureMetadataAndSetttingsFromFileData(bytes, x);
        },
        std::move(completionHandler));
}

// Makes at most 256 decoders, so a count of 300 gives 256, and configures them with proxy factor
// 2. The handler receives the full list, including decoders that could not be configured, so check
// configured() on them. A count of 0 calls it immediately with an empty list.
void ARRRawDecoder::createListOfRawDecoders(std::uint64_t count, const std::shared_ptr<ARRRawDecoderDelegate>& delegate,
                                            const fs::path& representativeRawFile, const std::optional<avm::AVMOptions>&,
                                            std::function<void(DecoderList)> completionHandler) {
    DecoderList decoders;
    decoders.reserve(static_cast<std::size_t>(std::min<std::uint64_t>(count, 256)));
    for (std::uint64_t i = 0; i < count && i < 256; ++i) decoders.push_back(decoderWithDelegate(delegate));
    const avm::AVMOptions options = proxyOptionsDictionaryWithProxyFactor(2, kARRRawDecoderNotGiven, kARRRawDecoderNotGiven,
                                                                          kARRRawDecoderNotGiven);
    configureDecoderSettingsForDecoders(decoders, representativeRawFile, options,
                                        [decoders, completionHandler = std::move(completionHandler)] {
                                            if (completionHandler) completionHandler(decoders);
                                        });
}

bool ARRRawDecoder::configureMetadataAndSetttingsFromFileData(std::span<const std::uint8_t> data,
                                                              sdk::ArriRawImageDecoder& decoder) {
    // The lock covers metadata, settings and the global decoder together, so a decode on another
    // thread cannot see new metadata with old settings.
    std::lock_guard lock(mutex_);
    if (decoder.read(metadata_, data.data(), data.size()).isError()) return false;
    bool result = configureDefaultSettings(&settings_, metadata_);
    // The global decoder is set up here once, which lets decodeFrameBytes reuse it for frame after
    // frame without another setup.
    if (useGlobalDecoder_) result = !globalDecoder_.setup(settings_).isError();
    return result;
}

// Works like the version without options, except that the proxy options are applied over the
// header settings.
bool ARRRawDecoder::configureMetadataAndSettingsFromFileData(std::span<const std::uint8_t> data,
                                                             sdk::ArriRawImageDecoder& decoder,
                                                             const std::optional<avm::AVMOptions>& proxyOptions) {
    std::lock_guard lock(mutex_);
    if (decoder.read(metadata_, data.data(), data.size()).isError()) return false;
    bool result = configureDecodeSettings(&settings_, metadata_, proxyOptions);
    if (useGlobalDecoder_) result = !globalDecoder_.setup(settings_).isError();
    return result;
}

// Decodes one frame into image, configuring the decoder first if that has not happened. A failed
// configuration leaves the flag false, so the next frame gets a new try with its own header.
// Configuring this way does not set the decoded size.
bool ARRRawDecoder::decodeFrameBytes(std::span<const std::uint8_t> bytes, ARRRgbImage& image) {
    sdk::ArriRawImageDecoder fresh;
    // These calls take mutex_ themselves, so they must stay above the lock below. The configuring
    // call has released it by the time setConfigured takes it again.
    if (!configured()) setConfigured(configureMetadataAndSetttingsFromFileData(bytes, fresh));
    if (!configured()) return false;
    // Held through the whole decode, so the getters of this decoder wait until the frame is done.
    std::lock_guard lock(mutex_);
    sdk::ArriRawImageDecoder& used = useGlobalDecoder_ ? globalDecoder_ : fresh;
    // A fresh decoder knows nothing of the stored settings and needs a setup for each frame,
    // unlike the global one.
    if (!useGlobalDecoder_ && used.setup(settings_).isError()) return false;
    return !used.read(image, bytes.data(), bytes.size()).isError();
}

// Queues one frame and reports it under sequenceIndex. The decoder must be owned by a shared_ptr,
// since the block keeps it alive through shared_from_this.
void ARRRawDecoder::decodeArriRawSequenceFileAtURL(const fs::path& url, std::uint64_t sequenceIndex) {
    auto self = shared_from_this();
    decodeQueue_->async([self, url, sequenceIndex] {
        std::shared_ptr<ARRDecodedRGBFrame> frame;
        // Locked once into a strong reference, so the delegate cannot vanish between giving the
        // pixel format and receiving the frame.
        auto delegate = self->delegate();
        if (auto bytes = readARRFrameFile(url)) {
            ARRRgbImage image;
            if (self->decodeFrameBytes(*bytes, image))
                frame = ARRDecodedRGBFrame::rgbImageFrameFromRgbImageDataReference(
                    &image, delegate ? delegate->argbPixelFormat() : avm::kAVMPixelFormat32ARGB);
        }
        // A frame that failed to read or decode is reported as null with its index, so the
        // delegate can account for the gap and hand out the next one.
        if (delegate) delegate->decodedRGBFrame(std::move(frame), sequenceIndex, self);
    });
}

// Same path as decodeArriRawSequenceFileAtURL, but the result is an image made with the delegate's
// pixel converter, not the decoder's own. Without a delegate the conversion is skipped; on failure
// the delegate gets a null image.
void ARRRawDecoder::decodeAndConvertArriRawSequenceFileAtURL(const fs::path& url, std::uint64_t sequenceIndex) {
    auto self = shared_from_this();
    decodeQueue_->async([self, url, sequenceIndex] {
        avm::AVMImageRef result;
        auto delegate = self->delegate();
        if (auto bytes = readARRFrameFile(url)) {
            ARRRgbImage image;
            if (self->decodeFrameBytes(*bytes, image) && delegate)
                result = coreVideoPlaybackImageWithDataConvertedFromRGBImageData(&image, delegate->pixelConverter());
        }
        if (delegate) delegate->decodedAVMImage(std::move(result), sequenceIndex, self);
    });
}

// Runs on the caller's thread and blocks until the list is done, bypassing the decode queue; the
// mutex keeps it apart from queued decodes. Frames that fail are skipped, so five URLs with one
// bad file give four buffers and positions no longer match the URLs.
std::vector<std::shared_ptr<avm::AVMFoundationMediaBuffer>> ARRRawDecoder::foundationMediaBuffersForFrameURLs(
    const std::vector<fs::path>& urls, const std::shared_ptr<avm::AVMPixelConverter>& pixelConverter,
    const avm::AVMSampleTimingInfo&) {
    std::vector<std::shared_ptr<avm::AVMFoundationMediaBuffer>> buffers;
    for (const auto& url : urls) {
        auto bytes = readARRFrameFile(url);
        if (!bytes) continue;
        ARRRgbImage image;
        if (!decodeFrameBytes(*bytes, image)) continue;
        avm::AVMPixelBufferRef pixelBuffer;
        if (!convertDataInRGBImageData(&image, pixelConverter, pixelBuffer)) continue;
        if (auto buffer = avm::AVMFoundationMediaBuffer::mediaBufferCopiedFromPixelBuffer(pixelBuffer, avm::kAVMTimingInfoInvalid))
            buffers.push_back(std::move(buffer));
    }
    return buffers;
}

// Zero means that no header has been read yet. The metadata is filled during configuration and not
// per decoded frame, so this and the timecode describe the frame used to configure.
std::uint32_t ARRRawDecoder::timeBase() const {
    std::lock_guard lock(mutex_);
    return metadata_.arriFileHeader() ? metadata_.arriFileHeader()->Master_TC.TimeBase : 0;
}

std::uint32_t ARRRawDecoder::arriEncodedTimecode() const {
    std::lock_guard lock(mutex_);
    return metadata_.arriFileHeader() ? metadata_.arriFileHeader()->Master_TC.TimeCode : 0;
}

bool ARRRawDecoder::dropFrame() const {
    std::lock_guard lock(mutex_);
    return metadata_.arriFileHeader() && metadata_.arriFileHeader()->Master_TC.DropFrameFlag;
}

bool ARRRawDecoder::configured() const {
    std::lock_guard lock(mutex_);
    return configured_;
}
void ARRRawDecoder::setConfigured(bool configured) {
    std::lock_guard lock(mutex_);
    configured_ = configured;
}
bool ARRRawDecoder::useGlobalDecoder() const {
    std::lock_guard lock(mutex_);
    return useGlobalDecoder_;
}
// Set this before the decoder is configured: the setter just stores the flag, and the global
// decoder is set up during configuration.
void ARRRawDecoder::setUseGlobalDecoder(bool use) {
    std::lock_guard lock(mutex_);
    useGlobalDecoder_ = use;
}
// Returns null once the delegate is gone. The weak reference avoids a cycle with a delegate that
// owns its decoders, as the converter does.
std::shared_ptr<ARRRawDecoderDelegate> ARRRawDecoder::delegate() const {
    std::lock_guard lock(mutex_);
    return delegate_.lock();
}
void ARRRawDecoder::setDelegate(const std::shared_ptr<ARRRawDecoderDelegate>& delegate) {
    std::lock_guard lock(mutex_);
    delegate_ = delegate;
}
double ARRRawDecoder::decodedWidth() const {
    std::lock_guard lock(mutex_);
    return decodedWidth_;
}
double ARRRawDecoder::decodedHeight() const {
    std::lock_guard lock(mutex_);
    return decodedHeight_;
}
// Width and height change under one lock, but they are read by separate getters, so a reader can
// see one old and one new value if the size changes in between.
void ARRRawDecoder::setDecodedSize(double width, double height) {
    std::lock_guard lock(mutex_);
    decodedWidth_ = width;
    decodedHeight_ = height;
}
std::shared_ptr<avm::AVMPixelConverter> ARRRawDecoder::pixelConverter() const {
    std::lock_guard lock(mutex_);
    return pixelConverter_;
}
void ARRRawDecoder::setPixelConverter(std::shared_ptr<avm::AVMPixelConverter> converter) {
    std::lock_guard lock(mutex_);
    pixelConverter_ = std::move(converter);
}

}  // namespace rawbench
