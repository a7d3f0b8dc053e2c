/*
 * Decodes single frames of an opened Blackmagic RAW clip and pulls out its audio and metadata. A
 * decode empties the cached image, submits a read job and flushes the codec; meanwhile the read
 * callback submits a processing job, whose callback hands the pixels to imageWasProcessed, which
 * fills the cache the waiting decode then returns. The cached image and the last error are shared
 * between threads under imageMutex_. Bit depth and scale factor have to be set before the first
 * decode, because their values are copied into the callback once, when it is registered.
 */
#include "braw/BMDRawDecodeQueue.hpp"

#include <fcntl.h>
#include <strings.h>
#include <unistd.h>

#include <cmath>
#include <limits>
#include <vector>

#include "canon/TextChecks.hpp"
#include "outside/Crossconst/MetadataKeys.hpp"
#include "outside/Crossconst/OptionKeys.hpp"
#include "outside/QuillonAVMediaFoundation/AVMFrameRate.hpp"
#include "outside/QuillonAVMediaFoundation/AVMMediaEssence.hpp"
#include "outside/QuillonAVMediaFoundation/AVMTimeCode.hpp"
#include "outside/QuillonAVMediaFoundation/AVMVideoMediaEssence.hpp"
#include "outside/foundation/FileSystem.hpp"
#include "outside/foundation/Log.hpp"

namespace rawbench {

namespace cc = outside::Crossconst;
namespace fs = std::filesystem;
namespace log = outside::foundation::log;
using outside::foundation::Error;

namespace {

// The largest signed 64-bit value, returned by totalClipFrames when the count cannot be read. It
// differs from 0, so code that does arithmetic on a frame count has to test for it as well.
constexpr std::uint64_t kUnsetCount = 0x7FFFFFFFFFFFFFFFULL;
constexpr std::uint32_t kAudioSamplesPerRequest = 48000;
constexpr const char* kErrorDomain = "BMDRawDecodeQueue";

// Shifts out the lowest byte first, as WAV fields need, whatever the byte order of the machine.
// With value 48000 (0xBB80) and bytes 4 it appends 80 BB 00 00.
void putLE(std::vector<std::uint8_t>& out, std::uint32_t value, int bytes) {
    for (int i = 0; i < bytes; ++i) out.push_back(static_cast<std::uint8_t>(value >> (8 * i)));
}

// write may take fewer bytes than it is given, so the loop moves on by what was taken until
// nothing is left. An error or a write of zero bytes returns false, with part of the data possibly
// already in the file.
bool writeAll(int fd, const std::uint8_t* data, std::size_t size) {
    while (size > 0) {
        const ssize_t n = ::write(fd, data, size);
        if (n <= 0) return false;
        data += n;
        size -= static_cast<std::size_t>(n);
    }
    return true;
}

}  // namespace

// --- Callback ---

void CameraCodecCallback::readComplete(const braw::JobRef&, braw::Result result, const std::shared_ptr<braw::Frame>& frame) {
    // Each early return here means that no processing job is submitted. The cache then stays
    // empty, and the waiting decodedFrameAtIndex reports the frame as damaged.
    if (result != braw::kOK || !frame) return;
    frame->setResolutionScale(scale.load());  // its answer is not examined
    // The format has to match what imageWasProcessed expects, interleaved 8-bit or planar 16-bit,
    // so a refusal gives up the frame instead of passing on pixels in another layout.
    if (frame->setResourceFormat(resourceFormat.load()) != braw::kOK) return;
    braw::JobRef decodeJob;
    if (frame->createJobDecodeAndProcessFrame(decodeJob) != braw::kOK || !decodeJob) return;
    decodeJob->submit();
}

void CameraCodecCallback::processComplete(const braw::JobRef&, braw::Result result,
                                          const std::shared_ptr<braw::ProcessedImage>& image) {
    // Null until configureCallback has registered the callback, and null again at the end of the
    // queue's destructor.
    BMDRawDecodeQueue* queue = decodeQueue.load();
    if (result != braw::kOK || !image || image->resource.empty() || !queue) return;
    queue->imageWasProcessed(image->width, image->height, image->resource.size(), image->resource.data());
}

// --- Class operations ---

std::shared_ptr<BMDRawDecodeQueue> BMDRawDecodeQueue::decodeQueueForRawFileAtURL(const fs::path& url,
                                                                                 const avm::AVMOptions& options) {
    auto factory = braw::CreateClipRawFactoryInstanceFromPath(braw::privateFrameworksPath());
    if (!factory) {
        log::error("Failed to create IBlackmagicRawFactory!");
        return nullptr;
    }
    std::shared_ptr<braw::Codec> codec;
    if (factory->createCodec(codec) != braw::kOK || !codec) {
        log::error("Failed to create IBlackmagicRaw!");
        return nullptr;
    }
    std::shared_ptr<braw::Clip> clip;
    if (codec->openClip(url, clip) != braw::kOK || !clip) {
        log::error("Failed to open IBlackmagicRawClip! ({}: {})", url.string(), braw::lastOpenError());
        return nullptr;
    }
    // The handles move into the queue only once factory, codec and clip all exist, so a queue
    // returned from here has all three. Only audio_ may be null, which hasAudio reports.
    auto queue = std::make_shared<BMDRawDecodeQueue>();
    queue->factory_ = std::move(factory);
    queue->codec_ = std::move(codec);
    queue->clip_ = std::move(clip);
    queue->fileURL_ = url;
    queue->audio_ = queue->clip_->queryAudio();

    // Goes through the setter so that pixel format, converter and bit counts change together.
    // Without the option the field defaults hold: 8 bits, BGRA, no converter.
    if (auto depth = options.integerValue(cc::kAVMDesiredOutputBitDepthKey)) queue->setDecodedBitDepth(*depth);
    // The maximum stands for "no scale asked for", since 0 is a legal answer.
    std::int64_t scale = std::numeric_limits<std::int64_t>::max();
    // Values below 1 become 0 and others lose their fraction, so 0.5 gives 0 (full size) and 2.9
    // gives 2 (half).
    if (auto x = options.doubleValue(cc::kAVMScaleFactorKey)) scale = *x < 1 ? 0 : static_cast<std::int64_t>(*x);
    // The output essence is only the second choice: its factor counts when the scale option left
    // the value unset, and a negative factor is ignored.
    auto output = options.objectValue<avm::AVMMediaEssence>(cc::kAVMOutputEssenceKey);
    if (const auto* scaled = dynamic_cast<const avm::AVMAutoScaledVideoMediaEssence*>(output.get());
        scaled && scale == std::numeric_limits<std::int64_t>::max() && scaled->scaleFactor() >= 0)
        scale = scaled->scaleFactor();
    if (scale != std::numeric_limits<std::int64_t>::max() && scale >= 0)
        queue->scaleFactor_ = static_cast<std::uint64_t>(scale);
    return queue;
}

// Goes through the same factory, codec and clip steps as a real open and then drops them, so the
// answer reflects an actual open of this file. The directory test comes first and spares that work
// where the frameworks are absent.
bool BMDRawDecodeQueue::canLoadClipFileAtURL(const fs::path& url) {
    std::error_code ec;
    if (!fs::is_directory(braw::privateFrameworksPath(), ec)) return false;
    auto factory = braw::CreateClipRawFactoryInstanceFromPath(braw::privateFrameworksPath());
    std::shared_ptr<braw::Codec> codec;
    std::shared_ptr<braw::Clip> clip;
    return factory && factory->createCodec(codec) == braw::kOK && codec && codec->openClip(url, clip) == braw::kOK &&
           clip;
}

// Opens a temporary queue with default options. A clip that cannot be opened gives empty options,
// not an error.
avm::AVMOptions BMDRawDecodeQueue::clipMetadataForRAWFileAtURL(const fs::path& url) {
    auto queue = decodeQueueForRawFileAtURL(url, {});
    return queue ? queue->clipMetadata() : avm::AVMOptions{};
}

// The clip's extension matches in any case, but the sidecar is looked up with a lower-case one:
// A001.BRAW leads to A001.sidecar in the same folder. Both files must exist.
std::optional<fs::path> BMDRawDecodeQueue::sidecarURLForRAWFileAtURL(const fs::path& url) {
    std::error_code ec;
    if (!fs::exists(url, ec) || strcasecmp(url.extension().c_str(), ".braw") != 0) return std::nullopt;
    fs::path sidecar = url;
    sidecar.replace_extension(".sidecar");
    if (!fs::exists(sidecar, ec)) return std::nullopt;
    return sidecar;
}

void BMDRawDecodeQueue::enumerateNativePixelFormats(const std::function<void(avm::FourCharCode, bool&)>& block) {
    if (!block) return;
    bool stop = false;
    for (avm::FourCharCode format : {avm::kAVMPixelFormat32BGRA, avm::kAVMPixelFormatY416, avm::kAVMPixelFormatB64a,
                                     avm::kAVMPixelFormatB48r}) {
        // The block ends the enumeration by setting stop, which is read after each call, so the
        // format that set it has still been delivered.
        block(format, stop);
        if (stop) return;
    }
}

// The limit of 16 is repeated in nativePixelFormatAtBitDepth and, as "<= 15", in
// configureCallback. All three have to change together, or the codec would deliver a layout that
// imageWasProcessed does not read.
std::shared_ptr<avm::AVMPixelConverter> BMDRawDecodeQueue::pixelConverterNeededAtBitDepth(std::int64_t bitDepth, bool useGPU) {
    if (bitDepth < 16) return nullptr;
    return avm::AVMPixelConverter::pixelConverterWithInputPixelFormat(
        avm::kAVMPixelFormatDefinitionR48p,
        avm::AVMPixelConverter::pixelFormatFromFourCharCodeDefinition(avm::kAVMPixelFormatY416), useGPU);
}

avm::FourCharCode BMDRawDecodeQueue::nativePixelFormatAtBitDepth(std::int64_t bitDepth) {
    return bitDepth < 16 ? avm::kAVMPixelFormat32BGRA : avm::kAVMPixelFormatY416;
}

std::uint32_t BMDRawDecodeQueue::resolutionScaleForScaleFactor(std::uint64_t scaleFactor) {
    if (scaleFactor <= 1) return braw::kResolutionScaleFull;
    if (scaleFactor == 2) return braw::kResolutionScaleHalf;
    if (scaleFactor <= 4) return braw::kResolutionScaleQuarter;
    return braw::kResolutionScaleEighth;
}

// --- Instance ---

BMDRawDecodeQueue::~BMDRawDecodeQueue() {
    // The codec finishes its jobs before anything they call back into goes.
    if (codec_) codec_->flushJobs();
    // The handles are released by hand while callback_ is still alive. Left to the implicit member
    // destruction, callback_ would go first, as it is declared after them, and the codec was given
    // a plain pointer to it.
    factory_.reset();
    codec_.reset();
    clip_.reset();
    audio_.reset();
    callback_.decodeQueue = nullptr;
}

// Depths fall into two classes: 10 or 12 behaves like 8 (BGRA, no converter), while 16 and above
// gets planar input and a converter to Y416. decodedBitDepth still returns the number that was
// asked for. Call this before the first decode, since the codec's resource format is fixed then.
void BMDRawDecodeQueue::setDecodedBitDepth(std::int64_t depth) {
    decodedBitDepth_ = depth;
    outputFormat_ = nativePixelFormatAtBitDepth(depth);
    pixelConverter_ = pixelConverterNeededAtBitDepth(depth, converterUsesGPU_);
    // Every depth that converts reads 16-bit planes, so the plane rows follow the
    // converter, not the exact depth asked.
    const bool wide = pixelConverter_ != nullptr;
    // These describe the data coming from the codec: three 16-bit components make 48 bits, four
    // 8-bit ones make 32.
    bitsPerPixel_ = wide ? 48 : 32;
    bitsPerComponent_ = wide ? 16 : 8;
}

avm::AVMImageRef BMDRawDecodeQueue::cachedImage() const {
    std::lock_guard lock(imageMutex_);
    return cachedImage_;
}

// Called from the processing callback while decodedFrameAtIndex waits in flushJobs. A buffer that
// is too small or a failed conversion stores a null image, which the waiting decode turns into its
// "damaged" error.
void BMDRawDecodeQueue::imageWasProcessed(std::uint32_t width, std::uint32_t height, std::size_t size,
                                          const std::uint8_t* data) {
    const auto w = static_cast<int>(width), h = static_cast<int>(height);
    avm::AVMImageRef image;
    if (!pixelConverter_) {
        // BGRA needs four bytes per pixel, so a 1920 x 1080 frame must bring at least 8294400
        // bytes. Computing in size_t keeps the product from wrapping at 32 bits.
        if (size >= std::size_t{width} * height * 4) image = avm::AVMImage::imageWithWidth(w, h, outputFormat_, data);
    } else if (size >= std::size_t{width} * height * 6) {
        image = avm::AVMImage::imageWithWidth(w, h, avm::fourCharCodeOfDefinition(pixelConverter_->outputPixelFormat()));
        // The three planes lie one after another without padding. At 1920 x 1080 a row is 1920 *
        // 16 / 8 = 3840 bytes and a plane 4147200, so the planes start at 0, 4147200 and 8294400
        // and end at the 12441600 bytes checked above.
        const std::size_t row = std::size_t{width} * bitsPerComponent_ / 8;
        const std::size_t plane = row * height;
        const std::uint8_t* planes[3] = {data, data + plane, data + 2 * plane};
        const std::size_t lines[3] = {row, row, row};
        // The essence describes how to write into the new image from these planes. Without an
        // image there is none, and any failure drops the image so that half-converted pixels are
        // not cached.
        const auto essence = image ? avm::AVMPixelConverter::essenceNeededToWriteToImage(*image, planes, lines) : std::nullopt;
        if (!essence || !pixelConverter_->convertEssence(*essence, converterUsesGPU_ ? 1 : 0, nullptr)) image.reset();
    }
    // Taken only for the store, so the conversion above runs without holding up readers of the
    // cache.
    std::lock_guard lock(imageMutex_);
    cachedImage_ = std::move(image);
}

// Needs codec_ to be set. The callback's fields are filled after registration but before any job
// is submitted, which is early enough because readComplete and processComplete read them only when
// a job finishes.
braw::Result BMDRawDecodeQueue::configureCallback() {
    const braw::Result result = codec_->setCallback(&callback_);
    if (result == braw::kOK) {
        ++callbackRegistrations_;
        callback_.decodeQueue = this;
        // Has to agree with pixelConverter_: up to 15 bits there is no converter and the codec
        // delivers BGRA, from 16 on it delivers the planes the converter reads.
        callback_.resourceFormat = decodedBitDepth_ <= 15 ? braw::kResourceFormatBGRAU8 : braw::kResourceFormatRGBU16Planar;
        callback_.scale = resolutionScaleForScaleFactor(scaleFactor_);
        callbackRegistered_ = true;
    }
    return result;
}

// The index moves on even when the decode fails, so the next call tries the following frame. Calls
// to decodedFrameAtIndex do not move it.
avm::AVMImageRef BMDRawDecodeQueue::decodeNextFrame() { return decodedFrameAtIndex(currentFrameIndex_++); }

// Blocks until the codec has finished all jobs, then returns what the callbacks left in the cache.
// Two overlapping calls on one queue would clear or take each other's image, so callers must
// decode one frame at a time.
avm::AVMImageRef BMDRawDecodeQueue::decodedFrameAtIndex(std::uint64_t index) {
    if (!clip_) return nullptr;
    {
        // Without this reset, a frame whose callbacks give up would return the picture of the
        // previous decode.
        std::lock_guard lock(imageMutex_);
        cachedImage_.reset();
    }
    bool failedNow = false;
    // Registration is tried once per queue. If it fails it is not repeated: the log line appears
    // for that first call only, and later decodes end at the callbackRegistered_ test below.
    std::call_once(callbackConfigToken_, [&] { failedNow = configureCallback() != braw::kOK; });
    if (failedNow) log::error("Failed to set IBlackmagicRawCallback!");
    if (!callbackRegistered_) {
        setLastDecodeError(Error::make(kErrorDomain, 1, "the Blackmagic RAW decoder could not be set up"));
        return nullptr;
    }
    braw::JobRef job;
    const braw::Result created = clip_->createJobReadFrame(index, job);
    // Kept apart from other failures so that the caller gets the message about an unsupported
    // camera format instead of one about a missing frame.
    if (created == braw::kNotImplemented) {
        log::error("{}: {}", fileURL_.string(), braw::kCameraFrameMessage);
        setLastDecodeError(Error::make(kErrorDomain, created, braw::kCameraFrameMessage));
        return nullptr;
    }
    if (created != braw::kOK || !job) {
        log::error("Failed to create IBlackmagicRawJob!");
        setLastDecodeError(Error::make(kErrorDomain, created, "frame " + std::to_string(index) + " is not in the clip"));
        return nullptr;
    }
    if (job->submit() != braw::kOK) {
        log::error("Failed to submit IBlackmagicRawJob!");
        setLastDecodeError(Error::make(kErrorDomain, braw::kFail, "frame " + std::to_string(index) + " could not be read"));
        return nullptr;
    }
    // The wait that makes the decode synchronous. It has to come after submit and before the cache
    // is read, and it also covers the processing job that readComplete submits.
    codec_->flushJobs();
    auto image = cachedImage();
    // The callbacks return no error to this point, so an empty cache is the only sign that
    // reading, processing or conversion failed.
    if (!image) {
        const std::string why = "frame " + std::to_string(index) + " is damaged";
        log::error("{}: {}", fileURL_.string(), why);
        setLastDecodeError(Error::make(kErrorDomain, braw::kFail, why));
    } else {
        setLastDecodeError(std::nullopt);
    }
    return image;
}

std::optional<Error> BMDRawDecodeQueue::lastDecodeError() const {
    std::lock_guard lock(imageMutex_);
    return lastDecodeError_;
}

void BMDRawDecodeQueue::setLastDecodeError(std::optional<Error> error) {
    std::lock_guard lock(imageMutex_);
    lastDecodeError_ = std::move(error);
}

// The clip's own size; scaleFactor_ does not enter into it, so a decode at half scale gives
// smaller images than this.
avm::AVMSize BMDRawDecodeQueue::decodedVideoDimensions() const {
    std::uint32_t w = 0, h = 0;
    if (!clip_ || clip_->width(w) != braw::kOK || clip_->height(h) != braw::kOK) return avm::kInvalidFrameDimensions;
    return {static_cast<double>(w), static_cast<double>(h)};
}

std::uint64_t BMDRawDecodeQueue::totalClipFrames() const {
    std::uint64_t count = 0;
    if (!clip_ || clip_->frameCount(count) != braw::kOK) return kUnsetCount;
    return count;
}

double BMDRawDecodeQueue::videoFrameRate() const {
    float rate = 0;
    if (!clip_ || clip_->frameRate(rate) != braw::kOK) return 0;
    return rate;
}

// The start timecode is simply that of frame 0.
std::optional<std::string> BMDRawDecodeQueue::textualStartTimecode() const {
    std::string text;
    if (!clip_ || clip_->timecodeForFrame(0, text) != braw::kOK) return std::nullopt;
    return text;
}

// Checks all audio properties before creating a file, then writes the header from the announced
// sample count and streams the samples after it. A failed read, write or close removes the file.
std::optional<fs::path> BMDRawDecodeQueue::extractAudioToDirectory(const fs::path& directory, const std::string& fileName) {
    if (!audio_) return std::nullopt;
    std::uint64_t samples = 0;
    std::uint32_t depth = 0, channels = 0, rate = 0;
    if (audio_->sampleCount(samples) != braw::kOK) return log::error("Failed to get Audio Sample Count!"), std::nullopt;
    if (audio_->bitDepth(depth) != braw::kOK) return log::error("Failed to get Audio Bit Depth!"), std::nullopt;
    if (audio_->channelCount(channels) != braw::kOK) return log::error("Failed to get Audio Channel Count!"), std::nullopt;
    if (audio_->sampleRate(rate) != braw::kOK) return log::error("Failed to get Audio Sample Rate!"), std::nullopt;
    // Bytes of one sample across all channels: 2 channels of 24 bits make 6. It is 0 when the
    // channel count or depth is 0, which is refused below and would otherwise give an empty
    // buffer.
    const std::uint64_t frameBytes = std::uint64_t{channels} * depth / 8;
    const std::uint64_t dataSize = samples * frameBytes;
    // A RIFF file counts its size in 32 bits.
    if (frameBytes == 0 || channels > 0xFFFF || dataSize > 0xFFFFFFFFull - 36) {
        log::error("Blackmagic RAW audio of {} samples x {} bytes does not fit a WAV file", samples, frameBytes);
        return std::nullopt;
    }
    // An existing file is never replaced: a clash moves on to the next "-N" name.
    fs::path path = directory / (fileName + ".wav");
    int fd = -1;
    // The first try uses the plain name, the next "-1", then "-2" and so on. Creating the file
    // exclusively is itself the existence test, so no other process can slip in between. After
    // 9999 clashes fd is still negative and the method gives up.
    for (int n = 1; fd < 0 && n < 10000; ++n) {
        auto created = outside::foundation::createFileExclusively(path);
        if (created) {
            fd = *created;
        } else if (created.error().code == EEXIST) {
            path = directory / (fileName + "-" + std::to_string(n) + ".wav");
        } else {
            log::error("Blackmagic RAW audio: {}: {}", path.string(), created.error().message());
            return std::nullopt;
        }
    }
    if (fd < 0) return std::nullopt;
    std::error_code ec;
    std::vector<std::uint8_t> header{'R', 'I', 'F', 'F'};
    // The RIFF size leaves out its own 8 leading bytes: 4 for "WAVE", 24 for the format chunk and
    // 8 for the data chunk's tag and length make 36, plus the samples.
    putLE(header, static_cast<std::uint32_t>(dataSize + 36), 4);
    header.insert(header.end(), {'W', 'A', 'V', 'E', 'f', 'm', 't', ' '});
    putLE(header, 16, 4);
    putLE(header, 1, 2);
    putLE(header, channels, 2);
    putLE(header, rate, 4);
    // Bytes per second, multiplied in 64 bits before narrowing: 2 channels * 48000 * 24 / 8 =
    // 288000.
    putLE(header, static_cast<std::uint32_t>(std::uint64_t{channels} * rate * depth / 8), 4);
    putLE(header, static_cast<std::uint32_t>(frameBytes), 2);
    putLE(header, depth, 2);
    header.insert(header.end(), {'d', 'a', 't', 'a'});
    putLE(header, static_cast<std::uint32_t>(dataSize), 4);
    bool ok = writeAll(fd, header.data(), header.size());
    // Room for one full request: with 6 bytes per sample across the channels, 48000 * 6 = 288000
    // bytes.
    std::vector<std::uint8_t> buffer(static_cast<std::size_t>(frameBytes * kAudioSamplesPerRequest));
    for (std::uint64_t index = 0; ok && index < samples;) {
        std::uint32_t read = 0, bytes = 0;
        if (audio_->getAudioSamples(index, buffer.data(), static_cast<std::uint32_t>(buffer.size()),
                                    kAudioSamplesPerRequest, read, bytes) != braw::kOK) {
            ok = false;
            break;
        }
        // With nothing read, index would not move and the loop would never end.
        if (read == 0) break;
        // The byte count comes from the layer, so it is capped at the buffer's size. index below
        // counts samples, not bytes.
        ok = writeAll(fd, buffer.data(), std::min<std::size_t>(bytes, buffer.size()));
        index += read;
    }
    // Delayed write errors can surface at close, so its result decides too whether the file is
    // kept.
    if (::close(fd) != 0) ok = false;
    if (!ok) {
        fs::remove(path, ec);
        return std::nullopt;
    }
    return path;
}

// Keeps the clip's own keys and drops what does not fit: an item is taken only if the stored value
// has the C++ type its tag calls for, so a mismatch is skipped instead of throwing.
avm::AVMOptions BMDRawDecodeQueue::unnormalizedRawMetadata() const {
    avm::AVMOptions metadata;
    if (!clip_) return metadata;
    for (const auto& [key, value] : clip_->metadataItems()) {
        switch (value.type) {
        case 2: case 3: case 4: case 5:
            if (const auto* i = std::get_if<std::int64_t>(&value.value)) metadata.set(key, *i);
            break;
        case 6:
            if (const auto* d = std::get_if<double>(&value.value)) metadata.set(key, *d);
            break;
        case 7:
            // Strings longer than 1023 bytes or with invalid UTF-8 are left out whole, not
            // shortened.
            if (const auto* s = std::get_if<std::string>(&value.value); s && s->size() <= 1023 && isValidUtf8(*s))
                metadata.set(key, *s);
            break;
        case 8: {
            // Arrays are read for their shape and then left out.
            const braw::SafeArray array = clip_->arrayOf(value);
            if (array.dataResult != braw::kOK) log::error("Failed to access safeArray data!");
            else if (array.typeResult != braw::kOK) log::error("Failed to get BlackmagicRawVariantType from safeArray!");
            else if (array.lowerResult != braw::kOK) log::error("Failed to get LBound from safeArray!");
            else if (array.upperResult != braw::kOK) log::error("Failed to get UBound from safeArray!");
            break;
        }
        default:
            break;
        }
    }
    return metadata;
}

// Gathers what can be read and leaves out the rest, so callers must expect keys to be missing. The
// raw items are stored whole under one key, and some are copied to top-level keys further down.
avm::AVMOptions BMDRawDecodeQueue::clipMetadata() const {
    avm::AVMOptions m;
    if (!clip_) return m;
    const avm::AVMOptions raw = unnormalizedRawMetadata();
    m.set(cc::kHDFMediaMetadataAdditionalMetadata, raw);
    m.set(cc::kHDFMediaMetadataManufacturer, "Blackmagic");
    m.set(cc::kHDFMediaMetadataMediaFormat, "Blackmagic RAW");
    const std::uint64_t frames = totalClipFrames();
    const double rate = videoFrameRate();
    if (frames != 0) m.set(cc::kHDFMediaMetadataTotalFrames, frames);
    const avm::AVMVideoFrameRate code = rate != 0 ? avm::AVMFrameRate::videoFrameRateFromFloatingPointRate(rate) : 0;
    if (rate != 0) {
        m.set(cc::kHDFMediaMetadataFrameRate, static_cast<std::uint64_t>(code));
        m.set(cc::kHDFMediaMetadataFloatingPointFrameRate, static_cast<double>(static_cast<float>(rate)));
    }
    // Seconds, given only when count and rate are both usable: 240 frames at 24 fps give 10. The
    // unset count would otherwise yield an absurd length.
    if (frames != 0 && frames != kUnsetCount && rate > 0) m.set(cc::kHDFMediaMetadataDuration, static_cast<double>(frames) / rate);
    if (const auto size = decodedVideoDimensions(); avm::AVMFrameDimensionsAreValid(size))
        m.set(cc::kHDFMediaMetadataDimensions, size);
    if (const auto timecode = textualStartTimecode()) {
        m.set(cc::kHDFMediaMetadataTextualStartTimecode, *timecode);
        // The frame number is worked out from the encoded timecode and the frame rate code, so it
        // is left out when the rate is unknown.
        const auto bcd = avm::AVMTimeCode::bcdTimecodeFromTextualTimecode(*timecode);
        m.set(cc::kHDFMediaMetadataEncodedStartTimecode, static_cast<std::uint64_t>(bcd));
        if (rate != 0)
            if (auto number = avm::AVMTimeCode::timecodeFrameNumberForBCDTimecode(bcd, code))
                m.set(cc::kHDFMediaMetadataStartTCFrameNumber, *number);
    }
    // Copies an item under a second key only if the clip has it, so a missing item leaves no empty
    // entry.
    const auto copy = [&](const char* item, const char* key) {
        if (const auto* value = raw.find(item)) m.set(key, *value);
    };
    copy("aspect_ratio", cc::kHDFWidthToHeightAspectRatioValue);
    if (const auto sidecar = sidecarURLForRAWFileAtURL(fileURL_))
        m.set(cc::kHDFMediaSidecarFiles, avm::AVMOptionList{avm::AVMOptionValue(sidecar->string())});
    copy("camera_id", cc::kHDFMediaMetadataCameraSerialNumber);
    copy("firmware_version", cc::kHDFMediaMetadataCameraFirmwareVersion);
    copy("camera_type", cc::kHDFMediaMetadataCameraModel);
    copy("reel_name", cc::kHDFMediaMetadataReel);
    copy("scene", cc::kHDFMediaMetadataScene);
    copy("take", cc::kHDFMediaMetadataTake);
    copy("viewing_gamma", cc::kAVMEncoderGammaLevelKey);
    if (audio_) {
        avm::AVMOptions track;
        track.set(cc::kHDFMediaMetadataAudioFormatName, "LPCM");
        std::uint32_t depth = 0, rateHz = 0, channels = 0;
        std::uint64_t samples = 0;
        const bool hasDepth = audio_->bitDepth(depth) == braw::kOK;
        const bool hasRate = audio_->sampleRate(rateHz) == braw::kOK;
        if (hasDepth) track.set(cc::kHDFMediaMetadataAudioBitDepth, std::uint64_t{depth});
        if (hasRate) track.set(cc::kHDFMediaMetadataAudioSampleRate, std::uint64_t{rateHz});
        if (audio_->channelCount(channels) == braw::kOK)
            track.set(cc::kHDFMediaMetadataNumberOfAudioChannels, std::uint64_t{channels});
        // The duration divides by the sample rate, so it needs a rate that was read and is not 0:
        // 480000 samples at 48000 Hz last 10 seconds.
        if (hasRate && rateHz != 0 && audio_->sampleCount(samples) == braw::kOK) {
            track.set(cc::kHDFMediaMetadataAudioDuration, static_cast<double>(samples) / rateHz);
            if (hasDepth) track.set(cc::kHDFMediaMetadataAudioBitRate, std::uint64_t{depth} * rateHz);
        }
        // Tracks are keyed by their index as text; the clip's audio is entered as the single track
        // "0".
        avm::AVMOptions tracks;
        tracks.set("0", track);
        m.set(cc::kHDFMediaMetadataAudioInfoDictionary, tracks);
    }
    return m;
}

}  // namespace rawbench
