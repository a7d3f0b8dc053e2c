/*
 * Decodes single frames of a RED clip at full or reduced size into CPU memory and returns them as
 * a pixel buffer, an image or a map of images by index. Setup picks a scale factor with its
 * matching SDK mode, and a pixel format with the converter it needs. The decode paths then take
 * the frame size from the clip and the factor and pass through decodeAligned and runDecode, which
 * records the outcome as the last error. mutex_ guards the converter, the colour transformer and
 * that error. prepareForDecoding has to run before an asynchronous decode, because it creates the
 * serial queue.
 */
#include "red/REDDecodeQueue.hpp"

#include <cmath>
#include <cstdlib>
#include <set>

#include "outside/Crossconst/OptionKeys.hpp"
#include "outside/foundation/Log.hpp"

namespace rawbench {

namespace cc = outside::Crossconst;
namespace fs = std::filesystem;
namespace log = outside::foundation::log;
using outside::foundation::Error;

namespace {

constexpr const char* kErrorDomain = "REDDecodeQueue";

// Formats listed here are decoded as 16-bit RGB instead of 8-bit BGRA. The list has to agree with
// the converter inputs chosen in setDecodedPixelFormat, or a converter would read rows of the
// wrong layout.
bool isSixteenBit(avm::FourCharCode format) {
    return format == kREDFormatB48r || format == kREDFormatY416 || format == kREDFormatB64a;
}

// The folder is found beside the running program: /opt/app/bin/tool gives /opt/app/bin/lib. The
// fixed path serves when the link cannot be read.
fs::path sdkLibraryFolder() {
    std::error_code ec;
    const fs::path exe = fs::read_symlink("/proc/self/exe", ec);
    return ec ? fs::path("/usr/lib/QuillonWorks") : exe.parent_path() / "lib";
}

}  // namespace

REDDecodeQueue::REDDecodeQueue() { initialize(); }
REDDecodeQueue::~REDDecodeQueue() = default;

// Runs the SDK setup once per class name in the process. The lock stays held during the setup, so
// a second constructor waits until the SDK is ready. The name is recorded before the call, so a
// failed setup is not tried again under the same name.
void REDDecodeQueue::initialize(const char* className) {
    static std::mutex mutex;
    static std::set<std::string> initialised;
    std::lock_guard lock(mutex);
    if (!initialised.insert(className).second) return;
    // The answer is not looked at: a failed initialisation shows as clips that do not open.
    r3d::InitializeSdk(sdkLibraryFolder().string(), 2);
}

std::shared_ptr<REDDecodeQueue> REDDecodeQueue::decodeQueueForRedFileAtURL(const fs::path& url,
                                                                           const avm::AVMOptions& configurationOptions) {
    return makeQueue<REDDecodeQueue>(url, configurationOptions);
}

// Returns null when the file cannot be loaded as a clip. The clip is not opened here;
// decodeFrameAtIndex loads it on demand when the load status is not zero.
std::shared_ptr<REDDecodeQueue> REDDecodeQueue::decodeQueueForRedFileAtURL(const fs::path& url, double scaleFactor,
                                                                           std::int64_t decodedImagePixelDepth) {
    if (!canLoadClipFileAtURL(url)) return nullptr;
    auto queue = std::make_shared<REDDecodeQueue>();
    // The range is checked before the cast because converting a negative, NaN or huge double to an
    // unsigned integer is undefined. The fraction is dropped: 2.9 becomes 2, and 0.5 becomes 0,
    // which counts as full size.
    queue->updateDecodeQueueScaleFactor(scaleFactor >= 0 && std::isfinite(scaleFactor)
                                            ? static_cast<std::uint64_t>(std::min(scaleFactor, 1.0e6))
                                            : 1);
    queue->prepareForDecoding(url, "red frame decode queue");
    queue->setDecodedPixelFormat(
        nativePixelFormatAtBitDepth(decodedImagePixelDepth < 0 ? 0 : static_cast<std::uint64_t>(decodedImagePixelDepth)));
    return queue;
}

// Depths between 8 and 16 bits fall to the 8-bit format: 12 gives BGRA, 16 and above give b48r.
avm::FourCharCode REDDecodeQueue::nativePixelFormatAtBitDepth(std::uint64_t depth) {
    return depth < 16 ? kREDFormatBGRA : kREDFormatB48r;
}

// Offers the deeper format first. The block ends the walk by setting its second argument to true.
void REDDecodeQueue::enumerateNativePixelFormats(const std::function<void(avm::FourCharCode, bool&)>& block) {
    if (!block) return;
    bool stop = false;
    for (avm::FourCharCode format : {kREDFormatB48r, kREDFormatBGRA}) {
        block(format, stop);
        if (stop) return;
    }
}

// Clears an earlier cancel, which would otherwise make runDecode refuse every later frame.
void REDDecodeQueue::prepareForDecoding(const fs::path& url, const std::string& queueLabel) {
    clipURL_ = url;
    redFrameDecodeQueue_ = std::make_unique<outside::foundation::SerialQueue>(queueLabel);
    cancelDecoding_ = false;
    activelyDecoding_ = false;
}

void REDDecodeQueue::reopenClip() {
    clipLoadStatus_ = clipURL_.empty() ? r3d::kLoadNoPath : clip_.load(clipURL_.string());
}

// The clip is opened first because the desired-size branch needs its dimensions. The options are
// tried in a fixed order: the decode mode key, then a usable desired size, then the scale factor,
// and an eighth when none is given.
void REDDecodeQueue::initWithRedFileAtURL(const fs::path& url, const avm::AVMOptions& options) {
    clipURL_ = url;
    reopenClip();
    const auto desired = options.sizeValue(cc::kAVMDesiredOutputDimensionsValue);
    const auto scale = options.doubleValue(cc::kAVMScaleFactorKey);
    // The presence of the key is enough; its value is not read.
    if (options.contains(kREDDecodeModeConfigurationKey)) {
        updateDecodeQueueScaleFactor(8);
    } else if (desired && desired->width >= 1 && desired->height >= 1) {
        // A desired width or height below one pixel cannot divide the clip: it is ignored.
        const double W = clip_.width(), H = clip_.height();
        const auto w = static_cast<std::uint64_t>(desired->width);
        // An exact division of the width settles the factor without looking at the height: 8192
        // wide with 2048 desired gives 4. A clip width of 0 also lands here and gives factor 0,
        // meaning full size.
        if (w > 0 && clip_.width() % w == 0) {
            updateDecodeQueueScaleFactor(clip_.width() / w);
        } else {
            std::uint64_t f = 1;
            // Doubles the factor while both sides still exceed the request, then steps back once
            // so that neither side falls below it. For 8192x4320 with 3000x1500 desired, f stops
            // at 4, where the width is 2048, and returns to 2, giving 4096x2160.
            while (f < 64 && std::floor(W / static_cast<double>(f)) > desired->width &&
                   std::floor(H / static_cast<double>(f)) > desired->height)
                f *= 2;
            if (f > 1) f /= 2;
            updateDecodeQueueScaleFactor(f);
        }
    } else if (scale) {
        // A negative or non-finite scale reads as full size.
        const double s = *scale;
        updateDecodeQueueScaleFactor(s >= 0 && std::isfinite(s) ? static_cast<std::uint64_t>(std::min(s, 1.0e6)) : 1);
    } else {
        updateDecodeQueueScaleFactor(8);
    }
    prepareForDecoding(url, "red frame decode queue");
    const auto format = options.unsignedValue(cc::kAVMFormatTypeKey);
    setDecodedPixelFormat(format ? static_cast<avm::FourCharCode>(*format) : kREDFormatBGRA);
}

bool REDDecodeQueue::loadClip() {
    reopenClip();
    return clipLoadStatus_ == 0;
}

// Builds the converter from the SDK's output to the asked format before taking the lock, which
// then covers just the swap. A format without a case gets a null converter, and decodeFrameAtIndex
// later refuses it.
void REDDecodeQueue::setDecodedPixelFormat(avm::FourCharCode format) {
    std::shared_ptr<avm::AVMPixelConverter> converter;
    const auto to = [](avm::FourCharCode code) { return avm::AVMPixelConverter::pixelFormatFromFourCharCodeDefinition(code); };
    switch (format) {
    case kREDFormatARGB:
        converter = avm::AVMPixelConverter::pixelConverterWithInputPixelFormat(avm::kAVMPixelFormatDefinitionBGRA,
                                                                               avm::kAVMPixelFormatDefinition32ARGB);
        break;
    case kREDFormat2vuy:
        converter = avm::AVMPixelConverter::pixelConverterWithInputPixelFormat(avm::kAVMPixelFormatDefinitionBGRA,
                                                                               to(kREDFormat2vuy));
        break;
    // These start from b48r so that the 16-bit samples are not first cut to 8 bits.
    case kREDFormatY416:
    case kREDFormatB64a:
        converter = avm::AVMPixelConverter::pixelConverterWithInputPixelFormat(avm::kAVMPixelFormatDefinitionB48r,
                                                                               to(format));
        break;
    default: break;  // 'BGRA' and 'b48r' are the SDK's own output; others are only stored
    }
    {
        std::lock_guard lock(mutex_);
        pixelConverter_ = std::move(converter);
    }
    decodedPixelFormat_ = format;
}

// Rounds the factor down to a size the SDK offers, so the picture is never smaller than asked: 3
// gives a half, 12 an eighth, 100 a sixteenth. Mode and factor have to change together, since one
// drives the decode and the other sizes its buffer.
void REDDecodeQueue::updateDecodeQueueScaleFactor(std::uint64_t factor) {
    if (factor <= 1) {
        decodeMode_ = r3d::kModeFullPremium;
        scaleFactor_ = 1;
    } else if (factor <= 3) {
        decodeMode_ = r3d::kModeHalfPremium;
        scaleFactor_ = 2;
    } else if (factor <= 7) {
        decodeMode_ = r3d::kModeQuarterGood;
        scaleFactor_ = 4;
    } else if (factor <= 15) {
        decodeMode_ = r3d::kModeEighthGood;
        scaleFactor_ = 8;
    } else {
        decodeMode_ = r3d::kModeSixteenthGood;
        scaleFactor_ = 16;
    }
}

// The division is done on integers, so odd sizes round down: 4097 at factor 2 gives 2048.
avm::AVMSize REDDecodeQueue::decodedVideoDimensions() const {
    const std::uint64_t f = scaleFactor_;
    return avm::AVMSize{static_cast<double>(clip_.width() / f), static_cast<double>(clip_.height() / f)};
}

std::uint64_t REDDecodeQueue::totalClipFrames() const { return clip_.videoFrameCount(); }

double REDDecodeQueue::videoFrameRate() const {
    return clip_.status() == 0 ? static_cast<double>(clip_.videoFrameRate()) : 0.0;
}

// Hands out a shared reference, so a decode in progress keeps its converter even if
// setDecodedPixelFormat replaces it meanwhile.
std::shared_ptr<avm::AVMPixelConverter> REDDecodeQueue::pixelConverter() const {
    std::lock_guard lock(mutex_);
    return pixelConverter_;
}

std::shared_ptr<avm::AVMColorTransformer> REDDecodeQueue::colorTransformer() const {
    std::lock_guard lock(mutex_);
    return colorTransformer_;
}

void REDDecodeQueue::setColorTransformer(std::shared_ptr<avm::AVMColorTransformer> transformer) {
    std::lock_guard lock(mutex_);
    colorTransformer_ = std::move(transformer);
}

std::optional<Error> REDDecodeQueue::lastDecodeError() const {
    std::lock_guard lock(mutex_);
    return lastDecodeError_;
}

void REDDecodeQueue::setLastDecodeError(std::optional<Error> error) {
    std::lock_guard lock(mutex_);
    lastDecodeError_ = std::move(error);
}

// A codec failure is logged and explained by the kind of clip. For other failures the detail
// follows the cancel flag as it stands now, not the status.
void REDDecodeQueue::noteDecodeFailure(std::int32_t status) {
    if (status == r3d::kDecodeCodecUnavailable) {
        const char* why = clip_.isUnreadableRed2Clip() ? r3d::kRed2ClipMessage : r3d::kCameraFrameMessage;
        log::error("{}: {}", clipURL_.string(), why);
        setLastDecodeError(Error::make(kErrorDomain, status, why));
    } else {
        setLastDecodeError(Error::make(kErrorDomain, status, "The RED frame could not be decoded",
                                       cancelDecoding_ ? "decoding was cancelled" : "decode status " + std::to_string(status)));
    }
}

// The active flag goes up before the cancel flag is read. In the opposite order a cancel could
// land between the two, and the decode would start while activelyDecoding_ still read false. A
// success clears the error left by an earlier frame.
std::int32_t REDDecodeQueue::runDecode(std::uint64_t index, const r3d::VideoDecodeJob& job) {
    activelyDecoding_ = true;
    if (cancelDecoding_) {
        activelyDecoding_ = false;
        noteDecodeFailure(r3d::kDecodeBadJob);
        return r3d::kDecodeBadJob;
    }
    const std::int32_t status = clip_.decodeVideoFrame(index, job);
    activelyDecoding_ = false;
    if (status != 0) {
        noteDecodeFailure(status);
    } else {
        setLastDecodeError(std::nullopt);
    }
    return status;
}

// Memory from std::aligned_alloc has to go back through std::free, not delete.
void REDDecodeQueue::FreeMemory::operator()(std::uint8_t* p) const { std::free(p); }

// Returns null on every failure; the buffer is then released by its owner on the way out.
REDDecodeQueue::FrameMemory REDDecodeQueue::decodeAligned(std::uint64_t index, std::int32_t pixelType, int width,
                                                          int height) {
    if (refusesUnreadableClip()) return nullptr;
    const std::size_t rowBytes = r3d::bytesPerPixel(pixelType) * static_cast<std::size_t>(width);
    const std::size_t bytes = rowBytes * static_cast<std::size_t>(height);
    // A negative size has already wrapped in the products above, so it is rejected before they are
    // used.
    if (width <= 0 || height <= 0 || bytes == 0) return nullptr;
    // The allocation size is rounded up to a multiple of the alignment, as std::aligned_alloc
    // expects: 100 bytes become 112. The job is still told the unrounded size.
    FrameMemory frame(static_cast<std::uint8_t*>(std::aligned_alloc(16, (bytes + 15) / 16 * 16)));
    if (!frame) return nullptr;
    r3d::VideoDecodeJob job;
    job.mode = decodeMode();
    job.outputBuffer = frame.get();
    job.outputBufferSize = bytes;
    job.bytesPerRow = rowBytes;
    job.pixelType = pixelType;
    if (runDecode(index, job) != 0) return nullptr;
    return frame;
}

bool REDDecodeQueue::refusesUnreadableClip() {
    // A RED2 clip has no size to decode at: the decode fails at once, saying why.
    if (!clip_.isUnreadableRed2Clip()) return false;
    noteDecodeFailure(r3d::kDecodeCodecUnavailable);
    return true;
}

bool REDDecodeQueue::decodeFrameAtIndex(std::uint64_t index, avm::AVMPixelBufferRef& pixelBuffer) {
    // A clip that failed to load is tried again on each call.
    if (clipLoadStatus_ != 0 && !loadClip()) return false;
    // Has to precede the size test, which would otherwise return false without recording a reason.
    if (refusesUnreadableClip()) return false;
    const avm::AVMSize size = decodedVideoDimensions();
    const auto w = static_cast<int>(size.width), h = static_cast<int>(size.height);
    if (w <= 0 || h <= 0) return false;
    const avm::FourCharCode format = decodedPixelFormat();
    const bool deep = isSixteenBit(format);
    const auto frame = decodeAligned(index, deep ? r3d::kPixelRGB16 : r3d::kPixelBGRA8, w, h);
    if (!frame) return false;
    const std::uint8_t* planes[1] = {frame.get()};
    if (format == kREDFormatBGRA || format == kREDFormatB48r)
        return avm::AVMImage::fillEssenceOfPixelBufferRef(pixelBuffer, planes, w, h, format);
    // Every other format is the SDK's output converted: labelling 'BRA8' or 'RB6I' bytes
    // as another format would mislabel them or read past their end.
    const auto converter = pixelConverter();
    if (!converter) return false;
    // Row length of the decoded source: three 16-bit channels take 6 bytes a pixel, BGRA takes 4.
    // A width of 1920 gives 11520 or 7680.
    const std::size_t lines[1] = {(deep ? 6u : 4u) * static_cast<std::size_t>(w)};
    auto converted = converter->pixelBufferFromPlanes(planes, lines, w, h);
    if (!converted.ok()) return false;
    // The caller's buffer is filled in place when format and size match. Otherwise the reference
    // is pointed at the converted buffer, so callers must not rely on the old one.
    if (pixelBuffer && pixelBuffer->pixelFormatType() == format && pixelBuffer->width() == w &&
        pixelBuffer->height() == h)
        return converted.value()->copyContentsInto(*pixelBuffer);
    pixelBuffer = converted.value();
    return true;
}

// Does not load the clip itself, unlike decodeFrameAtIndex. Without a converter just b48r passes,
// so BGRA yields null before anything is decoded.
avm::AVMImageRef REDDecodeQueue::decodedFrameAtIndex(std::uint64_t index) {
    const avm::FourCharCode format = decodedPixelFormat();
    const auto converter = pixelConverter();
    if (!converter && format != kREDFormatB48r) return nullptr;
    const avm::AVMSize size = decodedVideoDimensions();
    const auto w = static_cast<int>(size.width), h = static_cast<int>(size.height);
    if (w <= 0 || h <= 0) return nullptr;
    const bool deep = isSixteenBit(format);
    const auto frame = decodeAligned(index, deep ? r3d::kPixelRGB16 : r3d::kPixelBGRA8, w, h);
    if (!frame) return nullptr;
    if (!converter) return avm::AVMImage::imageWithWidth(w, h, kREDFormatB48r, frame.get());
    const std::uint8_t* planes[1] = {frame.get()};
    const std::size_t lines[1] = {(deep ? 6u : 4u) * static_cast<std::size_t>(w)};
    return converter->coreVideoCapableImageFromSourceDataPlanes(planes, lines, size);
}

// The task holds a shared reference, so the queue object outlives its pending work; the object
// must therefore be owned by a shared_ptr. Size and format are read when the task runs, not when
// it is requested. The handler is called from the task, once, even when no frame succeeded.
void REDDecodeQueue::asynchronuslyDecodeFramesAtIndexes(const std::vector<std::uint64_t>& indexes,
                                                        FramesHandler completionHandler) {
    auto self = shared_from_this();
    redFrameDecodeQueue_->async([self, indexes, handler = std::move(completionHandler)] {
        const avm::AVMSize size = self->decodedVideoDimensions();
        const auto w = static_cast<int>(size.width), h = static_cast<int>(size.height);
        const avm::FourCharCode format = self->decodedPixelFormat();
        // The frames come as 32-bit ARGB; any other asked format is converted from it.
        std::shared_ptr<avm::AVMPixelConverter> fromARGB;
        // The source here is 8-bit for every format, including the 16-bit ones.
        if (format != kREDFormatARGB)
            fromARGB = avm::AVMPixelConverter::pixelConverterWithInputPixelFormat(
                avm::kAVMPixelFormatDefinition32ARGB, avm::AVMPixelConverter::pixelFormatFromFourCharCodeDefinition(format));
        ImagesByIndex images;
        for (std::uint64_t index : indexes) {
            if (w <= 0 || h <= 0) break;
            const std::size_t bytes = 4 * static_cast<std::size_t>(w) * static_cast<std::size_t>(h);
            const auto frame = self->decodeAligned(index, r3d::kPixelBGRA8, w, h);
            // A failed frame is skipped and its index is missing from the result; the others still
            // go on.
            if (!frame) continue;
            std::vector<std::uint8_t> argb(bytes);
            // Reverses the channel order and makes the pixel opaque, dropping the decoded fourth
            // byte: B 10, G 20, R 30 becomes 255, 30, 20, 10.
            for (std::size_t p = 0; p < bytes; p += 4) {
                argb[p] = 255;
                argb[p + 1] = frame.get()[p + 2];
                argb[p + 2] = frame.get()[p + 1];
                argb[p + 3] = frame.get()[p];
            }
            avm::AVMImageRef image;
            if (format == kREDFormatARGB) {
                image = avm::AVMImage::imageWithWidth(w, h, format);
                if (image && !image->copyBytesIntoUnderlyingPixelBuffer(argb.data(), bytes)) image.reset();
            } else if (fromARGB) {
                const std::uint8_t* planes[1] = {argb.data()};
                const std::size_t lines[1] = {4 * static_cast<std::size_t>(w)};
                image = fromARGB->coreVideoCapableImageFromSourceDataPlanes(planes, lines, size);
            }
            if (image) images[index] = std::move(image);
        }
        if (handler) handler(std::move(images));
    });
}

}  // namespace rawbench
