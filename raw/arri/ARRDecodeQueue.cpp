/*
 * Reads ARRI raw frames from files or memory, decodes them into finished pictures, and turns frame
 * headers into metadata dictionaries. A queue is configured first: a sample file, frame bytes or
 * an MXF header fills settings_, then the caller's options choose the pixel converter and
 * imageDecoder_ is set up. Decoding goes through decodeBytes(), where the decoder passes bands of
 * 16-bit RGB planes to a sink that converts them into the final pixel buffer, and a look is
 * applied last. The base queue decodes single frames on the calling thread; the CPU queue adds
 * batches, background jobs and delivery to a delegate.
 */
#include "arri/ARRDecodeQueue.hpp"

#include <sys/mman.h>

#include <algorithm>
#include <cstdlib>
#include <utility>
#include <fstream>
#include <thread>

#include "outside/Crossconst/MetadataKeys.hpp"
#include "outside/Crossconst/OptionKeys.hpp"
#include "outside/QuillonAVMediaFoundation/AVMTimeCode.hpp"
#include "outside/foundation/Log.hpp"
#include "outside/foundation/RawDecodeSteps.hpp"

namespace rawbench {

namespace cc = outside::Crossconst;
namespace sdk = outside::ArriRaw;
namespace fs = std::filesystem;
namespace log = outside::foundation::log;

namespace {

// The code is 0 for each configuration failure, so callers can tell them apart only by the name;
// the decoder's own text goes along as the detail.
foundation::Error configureError(const char* name, const sdk::ErrorValue& error) {
    return foundation::Error::make(kARRDecodeQueueErrorDomain, 0, name, error.text);
}

// No frame file is read beyond this, whatever size a sample file has.
constexpr std::uint64_t kLargestReadBuffer = 1ULL << 30;

// Zero and kARRUnset both count as an unknown size and give the default. A known size is capped: a
// sample file of 2 GiB gives 1 GiB, while one of 20 MB is returned as it is.
std::uint64_t sampleSizeOrDefault(std::uint64_t size) {
    if (size == 0 || size == kARRUnset) return kARRDefaultReadBufferSize;
    return std::min(size, kLargestReadBuffer);
}

// Text entries are kept only when they are non-empty, valid UTF-8.
bool isValidUtf8(const std::string& text) {
    // Walks the text one character at a time: the lead byte fixes how many continuation bytes must
    // follow, and i then jumps over the whole sequence. An empty text passes, which is why
    // setText() tests for that separately.
    std::size_t i = 0;
    while (i < text.size()) {
        const auto c = static_cast<unsigned char>(text[i]);
        std::size_t extra = 0;
        if (c < 0x80) {
            // Bytes below 0x80 are plain ASCII and stand alone. In the next case 0xC0 and 0xC1 are
            // refused, since they could only begin an overlong form of an ASCII character.
            extra = 0;
        } else if ((c & 0xE0) == 0xC0 && c >= 0xC2) {
            extra = 1;
        } else if ((c & 0xF0) == 0xE0) {
            extra = 2;
        } else if ((c & 0xF8) == 0xF0 && c <= 0xF4) {
            extra = 3;
        } else {
            return false;
        }
        // The last continuation byte sits at i + extra and has to lie inside the text, or the loop
        // below would read past its end. With 3 bytes of text and a three-byte lead at index 1, 1
        // + 2 >= 3 holds and the cut-off sequence is refused.
        if (extra > 0 && i + extra >= text.size()) return false;
        for (std::size_t k = 1; k <= extra; ++k)
            if ((static_cast<unsigned char>(text[i + k]) & 0xC0) != 0x80) return false;
        i += extra + 1;
    }
    return true;
}

// Stores one text under several keys. A rejected text leaves the keys absent instead of storing an
// empty entry, so a reader of the dictionary has to expect them to be missing.
void setText(avm::AVMOptions& dictionary, std::initializer_list<const char*> keys, const std::string& text) {
    if (text.empty() || !isValidUtf8(text)) return;
    for (const char* key : keys) dictionary.set(key, text);
}

}  // namespace

// The memory is mapped for the frame alone, so that it goes back to the system the moment
// the frame's bytes are done with: from the allocator's heaps, a buffer of a frame's size
// would stay with the decoding thread's arena after it is freed.
std::optional<ARRFrameBytes> ARRFrameBytes::read(const fs::path& url, std::uint64_t limit) {
    // Opening comes first, so a missing or unreadable file ends here with no value, before any
    // memory is mapped.
    std::ifstream file(url, std::ios::binary);
    if (!file) return std::nullopt;
    std::error_code ec;
    const std::uint64_t size = fs::file_size(url, ec);
    if (ec) return std::nullopt;
    ARRFrameBytes bytes;
    // capacity_ is the length of the mapping and size_ the number of bytes really read. A file of
    // 12 bytes with a limit of 8 gives a capacity of 8 and holds the first 8 bytes only.
    bytes.capacity_ = static_cast<std::size_t>(std::min(size, limit));
    // mmap refuses a length of zero, so an empty file skips the mapping and yields an object
    // without data, which is still a success and not std::nullopt.
    if (bytes.capacity_ > 0) {
        void* memory = mmap(nullptr, bytes.capacity_, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0);
        if (memory == MAP_FAILED) return std::nullopt;
        bytes.data_ = static_cast<std::uint8_t*>(memory);
        file.read(reinterpret_cast<char*>(bytes.data_), static_cast<std::streamsize>(bytes.capacity_));
        // The file may have become shorter since its size was taken. gcount() tells what arrived,
        // so a short read ends in a smaller size_ and not in an error.
        bytes.size_ = static_cast<std::size_t>(std::max<std::streamsize>(0, file.gcount()));
    }
    return bytes;
}

// The source is left with a null pointer and zero sizes, so the mapping has one owner and is
// unmapped once.
ARRFrameBytes::ARRFrameBytes(ARRFrameBytes&& other) noexcept
    : data_(std::exchange(other.data_, nullptr)),
      size_(std::exchange(other.size_, 0)),
      capacity_(std::exchange(other.capacity_, 0)) {}

ARRFrameBytes& ARRFrameBytes::operator=(ARRFrameBytes&& other) noexcept {
    // Without this test a self-assignment would unmap the very bytes it is about to take over.
    if (this != &other) {
        // The mapping held so far is given back first; once data_ is overwritten nothing else
        // would remember its address.
        reset();
        data_ = std::exchange(other.data_, nullptr);
        size_ = std::exchange(other.size_, 0);
        capacity_ = std::exchange(other.capacity_, 0);
    }
    return *this;
}

void ARRFrameBytes::reset() {
    // The length has to be capacity_, because size_ is smaller after a short read and part of the
    // mapping would then stay behind. A null data_ makes a repeated call do nothing.
    if (data_) munmap(data_, capacity_);
    data_ = nullptr;
    size_ = capacity_ = 0;
}

namespace {

// Decoded rows go straight into the delivered picture's memory, a band at a time, so a
// frame never exists whole as planes beside it. The memory comes from calloc: a block of
// a frame's size is mapped fresh, and its pages are only touched as the bands arrive.
// Formats whose conversion reads beyond a row (chroma shared by rows, more than one
// plane) take the whole picture as one band.
class PixelBufferBandWriter final : public sdk::RgbBandSink {
public:
    static constexpr std::size_t kRowAlignment = 64;  // as the pixel buffers' own rows
    // Fewer rows mean less plane memory in use at a time but more converter calls per picture; a
    // picture of 1080 rows in bands of 64 takes 17 calls, the last one with 56 rows.
    static constexpr std::uint32_t kBandRows = 64;

    explicit PixelBufferBandWriter(std::shared_ptr<avm::AVMPixelConverter> converter)
        : converter_(std::move(converter)) {}
    ~PixelBufferBandWriter() override { std::free(memory_); }
    PixelBufferBandWriter(const PixelBufferBandWriter&) = delete;
    PixelBufferBandWriter& operator=(const PixelBufferBandWriter&) = delete;

    // UINT32_MAX is more rows than a picture has, so it asks for a single band. A missing
    // converter gives the same answer, and begin() then turns the picture down.
    std::uint32_t bandRows() const {
        return converter_ && convertsRowByRow(converter_->outputPixelFormat()) ? kBandRows : UINT32_MAX;
    }
    // The output formats whose conversion from 16-bit RGB planes makes each row from that
    // row alone, so that converting in bands gives the whole conversion's bytes.
    static bool convertsRowByRow(avm::AVMPixelFormatDefinition definition) {
        // A format added here is converted in separate bands and becomes eligible for writing in
        // place, so its rows must not depend on their neighbours and it must have one plane:
        // band() refuses later bands for several planes.
        const auto fourCC = avm::fourCharCodeOfDefinition(definition);
        return fourCC == avm::kAVMPixelFormatB64a || fourCC == avm::kAVMPixelFormat32ARGB ||
               fourCC == avm::kAVMPixelFormatY416;
    }

    // Gives the length of one output row when the picture can be written over the decoder's own
    // memory, or 0 when it cannot. The geometry is asked for a height of 1 because only the row
    // length matters here.
    std::size_t inPlaceRowBytes(std::uint32_t width) const override {
        if (!converter_ || !convertsRowByRow(converter_->outputPixelFormat())) return 0;
        const auto geometry = avm::planeGeometryForPixelFormat(converter_->outputPixelFormat(), static_cast<int>(width), 1);
        return geometry && geometry->planeCount == 1 ? geometry->bytesPerRow[0] : 0;
    }

    // The alternative to begin(): the rows go to memory that belongs to someone else, so memory_
    // stays null and nothing is allocated. keeper holds that memory alive, first in this object
    // and later in the picture made by image().
    void beginInPlace(std::uint32_t width, std::uint32_t height, std::uint8_t* base, std::size_t rowBytes,
                      std::shared_ptr<void> keeper) override {
        width_ = width;
        height_ = height;
        // inPlaceRowBytes() offers only one-plane formats, so a single base and stride describe
        // the whole picture.
        planeCount_ = 1;
        planes_[0] = base;
        strides_[0] = rowBytes;
        keeper_ = std::move(keeper);
    }

    // Allocates one block for all the planes and works out where each begins. Returning false, for
    // want of a converter, a known geometry or memory, means that no picture can be written.
    bool begin(std::uint32_t width, std::uint32_t height) override {
        if (!converter_) return false;
        const auto geometry = avm::planeGeometryForPixelFormat(converter_->outputPixelFormat(), static_cast<int>(width),
                                                               static_cast<int>(height));
        // planes_, strides_ and offsets have four entries each, so more planes than that would be
        // written past their ends.
        if (!geometry || geometry->planeCount < 1 || geometry->planeCount > 4) return false;
        width_ = width;
        height_ = height;
        planeCount_ = geometry->planeCount;
        std::size_t total = 0;
        std::size_t offsets[4] = {0, 0, 0, 0};
        for (int i = 0; i < planeCount_; ++i) {
            // Rounds the row length up to a multiple of 64: 7690 bytes become (7690 + 63) / 64 *
            // 64 = 7744. As the strides are multiples of 64, the plane offsets are too, and
            // aligning the start of the block aligns each plane.
            strides_[i] = (geometry->bytesPerRow[i] + kRowAlignment - 1) / kRowAlignment * kRowAlignment;
            offsets[i] = total;
            total += strides_[i] * static_cast<std::size_t>(geometry->rows[i]);
        }
        // Room to align the start, and the little FFmpeg's readers may run past the end.
        memoryBytes_ = total + 2 * kRowAlignment;
        memory_ = static_cast<std::uint8_t*>(std::calloc(memoryBytes_, 1));
        if (!memory_) return false;
        // Moves up to the next multiple of 64, which works by masking because the alignment is a
        // power of two: 0x1010 becomes 0x1040. That uses at most 63 of the 128 spare bytes, so at
        // least 65 remain behind the last plane. memory_ keeps the unaligned address, the one
        // free() needs.
        const auto start = (reinterpret_cast<std::uintptr_t>(memory_) + kRowAlignment - 1) & ~(kRowAlignment - 1);
        for (int i = 0; i < planeCount_; ++i) planes_[i] = reinterpret_cast<std::uint8_t*>(start) + offsets[i];
        return true;
    }

    // Converts one band to its place in the picture. Width and row count are the same on both
    // sides, so nothing is scaled, and false reports a failed conversion.
    bool band(std::uint32_t firstRow, std::uint32_t rows, const std::uint16_t* const (&planes)[3]) override {
        // Bands after the first come only for one-plane formats (bandRows).
        if (firstRow > 0 && planeCount_ != 1) return false;
        const std::uint8_t* input[3];
        // The planes hold 16-bit samples without padding between rows, hence two bytes per pixel:
        // a width of 3840 gives lines of 7680 bytes.
        const std::size_t inputLines[3] = {width_ * 2u, width_ * 2u, width_ * 2u};
        for (int c = 0; c < 3; ++c) input[c] = reinterpret_cast<const std::uint8_t*>(planes[c]);
        std::uint8_t* output[4] = {nullptr, nullptr, nullptr, nullptr};
        // The band lands at its own rows: with a stride of 7744, the band starting at row 64
        // begins 495616 bytes into the plane. For several planes firstRow is 0 here, so planes
        // with fewer rows than the picture need no offset of their own.
        for (int i = 0; i < planeCount_; ++i) output[i] = planes_[i] + strides_[i] * firstRow;
        const auto count = static_cast<std::size_t>(planeCount_);
        return static_cast<bool>(converter_->convertPlanes(input, inputLines, static_cast<int>(width_),
                                                           static_cast<int>(rows), {output, count},
                                                           {strides_, count}, static_cast<int>(width_),
                                                           static_cast<int>(rows)));
    }

    // The picture written; its memory goes with the last reference to it.
    avm::AVMImageRef image() {
        // Neither begin() nor beginInPlace() has supplied memory, or an earlier call has already
        // handed it over. The memory leaves this object below, so a picture can be fetched once.
        if (!memory_ && !keeper_) return nullptr;
        // The addresses are copied to an array of void pointers, the type createWithPlanes() is
        // given; entries beyond planeCount_ are null.
        void* planes[4] = {planes_[0], planes_[1], planes_[2], planes_[3]};
        avm::AVMPixelBuffer::ReleaseCallback release;
        // The empty body is enough: the capture holds the decoder's memory, which is let go when
        // the callback itself is destroyed.
        if (keeper_) release = [keeper = std::move(keeper_)](void*) {};
        else
            release = [memory = std::exchange(memory_, nullptr), bytes = memoryBytes_](void*) {
                // Freed memory of a picture's size would stay resident with the heap it came from.
                foundation::releaseWholePages(memory, 0, bytes);
                // Has to come last, since the call above works on the block while it is still
                // allocated. The exchange in the capture has cleared memory_, so the destructor
                // does not free it a second time.
                std::free(memory);
            };
        auto buffer = avm::AVMPixelBuffer::createWithPlanes(static_cast<int>(width_), static_cast<int>(height_),
                                                            converter_->outputPixelFormat(), planes, strides_,
                                                            planeCount_, std::move(release));
        return buffer ? avm::AVMImage::imageWithPixelBuffer(std::move(buffer)) : nullptr;
    }

    bool hasConverter() const { return converter_ != nullptr; }

private:
    // A reference of its own, so a frame in progress finishes with the converter it began with
    // even if the queue is configured anew. May be null.
    std::shared_ptr<avm::AVMPixelConverter> converter_;
    std::uint32_t width_ = 0;
    std::uint32_t height_ = 0;
    int planeCount_ = 0;
    std::uint8_t* memory_ = nullptr;     // our own memory (memoryBytes_ long), or
    std::size_t memoryBytes_ = 0;
    std::shared_ptr<void> keeper_;      // what holds the decoder's memory written over
    // Where each plane starts, and below it the bytes from one row to the next. Both are set by
    // begin() or beginInPlace() and have to be in place before band() runs.
    std::uint8_t* planes_[4] = {nullptr, nullptr, nullptr, nullptr};
    std::size_t strides_[4] = {0, 0, 0, 0};
};

}  // namespace

ARRDecodeQueue::ARRDecodeQueue() : decodeQueue_(std::make_unique<foundation::SerialQueue>("decodeQueue")) {}

ARRDecodeQueue::~ARRDecodeQueue() = default;

void ARRDecodeQueue::enumerateProxySettingsInDecendingQualityOrder(
    const std::function<void(const avm::AVMOptions&, bool&)>& block) {
    // Without a block there is nobody to offer the settings to. Otherwise it is called with proxy
    // off, then with proxy factors 1 and 2, each at ISO 800, until it sets its second argument to
    // true.
    if (!block) return;
    for (int i = 0; i < 3; ++i) {
        const avm::AVMOptions settings{{kARRProxyModeKey, i != 0}, {kARRProxyFactorKey, i}, {kARRISOFactorKey, 800}};
        // Starts as false on each turn, so a block that does not touch it goes on to the next
        // setting.
        bool stop = false;
        block(settings, stop);
        if (stop) return;
    }
}

// Equal to the last, lowest-quality entry of the enumeration above; the two should be changed
// together.
avm::AVMOptions ARRDecodeQueue::defaultProxySettings() {
    return avm::AVMOptions{{kARRProxyModeKey, true}, {kARRProxyFactorKey, 2}, {kARRISOFactorKey, 800}};
}

// Flattens a header into a dictionary. Many values are stored twice, under a readable name and
// under a shared metadata key, and the two may differ in type, so a change to one entry usually
// concerns its partner as well.
avm::AVMOptions ARRDecodeQueue::metadataForRawVolumeHeader(const sdk::ArriFileHeaderV3& h) {
    avm::AVMOptions d;
    const avm::AVMSize dimensions{static_cast<double>(h.Width), static_cast<double>(h.Height)};
    d.set("Height", static_cast<std::uint64_t>(h.Height));
    d.set("Width", static_cast<std::uint64_t>(h.Width));
    d.set("Dimensions", dimensions);
    d.set(cc::kHDFMediaMetadataDimensions, dimensions);
    d.set("ImageDataSize", static_cast<std::uint64_t>(h.ImageDataSize));
    d.set(cc::kHDFMediaMetadataSize, static_cast<std::uint64_t>(h.ImageDataSize));
    d.set("TimeCode", static_cast<std::uint64_t>(h.Master_TC.TimeCode));
    d.set("tcTimebase", static_cast<std::uint64_t>(h.Master_TC.TimeBase));
    // The text form is stored only if the BCD value can be converted; the encoded value below is
    // stored either way.
    if (auto text = avm::AVMTimeCode::textualTimecodeFromBCDTimecode(h.Master_TC.TimeCode))
        d.set(cc::kHDFMediaMetadataTextualStartTimecode, *text);
    d.set(cc::kHDFMediaMetadataEncodedStartTimecode, static_cast<std::uint64_t>(h.Master_TC.TimeCode));
    // This entry holds the flag as the number 0 or 1, the one below as a boolean.
    d.set("DropFrameFlag", static_cast<std::uint64_t>(h.Master_TC.DropFrameFlag ? 1 : 0));
    d.set(cc::kHDFMediaMetadataDropFrame, h.Master_TC.DropFrameFlag);
    d.set("Tint", h.GreenTintFactor);
    d.set(cc::kHDFMediaMetadataTintValue, h.GreenTintFactor);
    // Narrowing to 32 signed bits turns a stored 0xFFFFFFFF into -1 for this entry, whereas the
    // shared key below gets the unsigned number.
    d.set("Sharpness", static_cast<std::int64_t>(static_cast<std::int32_t>(h.Sharpness)));
    d.set(cc::kHDFMediaSharpnessValue, static_cast<std::uint64_t>(h.Sharpness));
    d.set("Pixel Aspect Ratio", h.PixelAspectRatio);
    d.set(cc::kHDFWidthToHeightAspectRatioValue, h.PixelAspectRatio);
    d.set("Flipped", h.Flip != 0 ? "Yes" : "No");
    setText(d, {"Look File"}, h.LookFile);
    // The camera writes these unsigned; the display entries read them as signed, as
    // the numbers the camera menus show.
    d.set("Camera Firmware Version", static_cast<std::int64_t>(static_cast<std::int32_t>(h.FirmwareVersion)));
    // The shared key takes the number as decimal text and without the signed reading, so above
    // 2147483647 it differs from the display entry.
    d.set(cc::kHDFMediaMetadataCameraFirmwareVersion, std::to_string(h.FirmwareVersion));
    d.set("Camera Serial Number", static_cast<std::int64_t>(static_cast<std::int32_t>(h.CameraSerialNumber)));
    d.set(cc::kHDFMediaMetadataCameraSerialNumber, std::to_string(h.CameraSerialNumber));
    d.set("Camera ID", static_cast<std::int64_t>(static_cast<std::int32_t>(h.CameraID)));
    d.set("Camera Sensor FPS", static_cast<std::int64_t>(static_cast<std::int32_t>(h.SensorFps)));
    d.set("Playback FPS", static_cast<std::int64_t>(static_cast<std::int32_t>(h.ProjectFps)));
    d.set(cc::kHDFMediaWhitepointValue, static_cast<std::uint64_t>(h.WhiteBalance));
    setText(d, {"Camera Type"}, h.CameraType);
    setText(d, {"Camera Model", cc::kHDFMediaMetadataCameraModel}, h.CameraModel);
    setText(d, {"Camera ARRI UUID", cc::kHDFMediaUUID}, h.ARRI_UUID);
    setText(d, {"Camera Recoder Type"}, h.RecorderType);
    d.set("Lens Serial Number", static_cast<std::int64_t>(static_cast<std::int32_t>(h.LensSerialNumber)));
    setText(d, {"Lens Model", cc::kHDFMediaMetadataCameraLensModel}, h.LensModel);
    setText(d, {"Reel", cc::kHDFMediaMetadataReel}, h.ReelName);
    setText(d, {"Scene", cc::kHDFMediaMetadataScene}, h.SceneName);
    setText(d, {"Take", cc::kHDFMediaMetadataTake}, h.TakeName);
    setText(d, {"Director", cc::kHDFMediaMetadataDirector}, h.Director);
    setText(d, {"DoP"}, h.DoP);
    setText(d, {"Production", cc::kHDFMediaMetadataProduction}, h.ProductionName);
    setText(d, {"Company", cc::kHDFMediaMetadataProductionCompany}, h.Company);
    setText(d, {"Notes", cc::kHDFMediaMetadataProductionNotes}, h.Notes);
    setText(d, {"Camera Clip Name"}, h.CameraClipName);
    return d;
}

// A missing header gives an empty dictionary, so callers need no check of their own.
avm::AVMOptions ARRDecodeQueue::metadataForRawFileHeader(const sdk::ArriFileHeaderV3* header) {
    return header ? metadataForRawVolumeHeader(*header) : avm::AVMOptions{};
}

// A file that cannot be read and one without an ARRI header both give an empty dictionary; the
// caller cannot tell the two apart.
avm::AVMOptions ARRDecodeQueue::metadataForRawVolumeWithSampleFileURL(const fs::path& url) {
    sdk::RawImageMetadata metadata;
    if (sdk::ArriRawImageReader{}.read(metadata, url.c_str()).isError() || !metadata.arriFileHeader()) return {};
    return metadataForRawVolumeHeader(*metadata.arriFileHeader());
}

avm::AVMOptions ARRDecodeQueue::metadataFromRawFrameData(std::span<const std::uint8_t> bytes) {
    sdk::RawImageMetadata metadata;
    // A decoder of its own reads the header, which leaves the queue's imageDecoder_ and its setup
    // untouched.
    sdk::ArriRawImageDecoder decoder;
    if (decoder.read(metadata, bytes.data(), bytes.size()).isError() || !metadata.arriFileHeader()) return {};
    return metadataForRawVolumeHeader(*metadata.arriFileHeader());
}

// kARRUnset marks a failed read or a missing header. A rate of 0 found in the header is returned
// as it stands.
std::uint64_t ARRDecodeQueue::projectFPSForRawVolumeWithSampleFileURL(const fs::path& url) {
    sdk::RawImageMetadata metadata;
    if (sdk::ArriRawImageReader{}.read(metadata, url.c_str()).isError() || !metadata.arriFileHeader()) return kARRUnset;
    return metadata.arriFileHeader()->ProjectFps;
}

// Carries the caller's options over to settings_, the colour transformer and the pixel converter.
// It does not stop at the first failure: the remaining steps still run, and the error returned is
// the last one noted.
std::optional<foundation::Error> ARRDecodeQueue::configureArriSettingsFromDecoderSettings(
    const std::optional<avm::AVMOptions>& decoderSettings, const avm::AVMOptions& additionalSettings) {
    // No options means no change: the transformer and converter from an earlier configuration
    // stay, and a queue that never had any still has no converter.
    if (!decoderSettings) return std::nullopt;
    const avm::AVMOptions& options = *decoderSettings;
    std::optional<foundation::Error> result;
    const bool proxyMode = options.boolValue(kARRProxyModeKey, false);
    const bool useGpu = options.boolValue(cc::kAVMUseGPUAccelerationKey, false);
    // Whatever the lookup yields replaces the previous transformer, so a look does not carry over
    // from an earlier configuration by accident.
    setColorTransformer(options.objectValue<avm::AVMColorTransformer>(cc::kAVMColorTransformerKey));
    // Proxy factor and ISO are looked at only in proxy mode. With it off, neither key has an
    // effect here.
    if (proxyMode) {
        settings_.setProxyMode(true);
        if (auto factor = options.integerValue(kARRProxyFactorKey)) {
            if (settings_.setProxyFactor(static_cast<int>(*factor)).isError())
                result = foundation::Error::make("Proxy Error", 0, "Proxy Error");
        }
        if (auto iso = options.integerValue(kARRISOFactorKey)) (void)settings_.setISO(static_cast<int>(*iso));
    }

    // Three sources in rising order of precedence: 32ARGB by default, Y416 when the additional
    // settings ask for more than 8 bits, and a format named in the decoder options above both. A
    // depth of 10 alone gives Y416, a depth of 8 keeps 32ARGB.
    avm::FourCharCode output = avm::kAVMPixelFormat32ARGB;
    if (auto depth = additionalSettings.integerValue(cc::kAVMDesiredOutputBitDepthKey); depth && *depth > 8)
        output = avm::kAVMPixelFormatY416;
    if (auto format = options.unsignedValue(cc::kAVMFormatTypeKey)) output = static_cast<avm::FourCharCode>(*format);

    // The input format is fixed, because band() passes three separate planes of 16-bit samples;
    // only the output side can be chosen.
    auto converter = avm::AVMPixelConverter::pixelConverterWithInputPixelFormat(
        avm::kAVMPixelFormatDefinitionR48p, avm::AVMPixelConverter::pixelFormatFromFourCharCodeDefinition(output),
        useGpu);
    {
        // The converter is built before the lock is taken, so a thread asking for the current one
        // waits just for the assignment.
        std::lock_guard lock(mutex_);
        pixelConverter_ = converter;
    }
    // Takes the place of a proxy error noted earlier. The converter is stored even so; if it is
    // null, decodes deliver no picture.
    if (!converter || !converter->canConvert())
        result = foundation::Error::make("No configuration method found", 0, "No configuration method found");
    return result;
}

// The shared last part of the configuration routes. The options must be applied before setup(),
// which is given settings_ as they are then. Errors from applying the options are not passed on
// here; only a failed setup() fails the configuration.
foundation::Status ARRDecodeQueue::finishConfiguration(const std::optional<avm::AVMOptions>& decoderSettings,
                                                       const avm::AVMOptions& additionalSettings,
                                                       std::uint64_t sampleSize) {
    (void)configureArriSettingsFromDecoderSettings(decoderSettings, additionalSettings);
    if (sdk::ErrorValue error = imageDecoder_.setup(settings_); error.isError())
        return configureError("Decode could not be setup", error);
    // hardware_concurrency() may return 0 when the number is unknown, so at least one thread is
    // asked for.
    imageDecoder_.mNumCpus = static_cast<int>(std::max(1u, std::thread::hardware_concurrency()));
    std::lock_guard lock(mutex_);
    // Reached only after a successful setup, so a failed one leaves the previous read size in
    // place.
    bytesPerFrame_ = sampleSizeOrDefault(sampleSize);
    return {};
}

foundation::Status ARRDecodeQueue::configureSettingsBasedOnRawFile(const fs::path& url,
                                                                   const std::optional<avm::AVMOptions>& decoderSettings) {
    return configureSettingsBasedOnRawFile(url, decoderSettings, avm::AVMOptions{});
}

foundation::Status ARRDecodeQueue::configureSettingsBasedOnRawFile(const fs::path& url,
                                                                   const std::optional<avm::AVMOptions>& decoderSettings,
                                                                   const avm::AVMOptions& additionalSettings) {
    sdk::RawImageMetadata metadata;
    // A file that cannot be read ends the configuration before metaData_ or settings_ is touched.
    if (sdk::ErrorValue error = sdk::ArriRawImageReader{}.read(metadata, url.c_str()); error.isError())
        return configureError("Metadata could not be read", error);
    // Stored before the colour step below, which reads the look from metaData_.
    metaData_ = metadata;
    // The error is held back so that the colour step still runs, and is reported right after it.
    // That step has to follow the header, whose values could otherwise overwrite what it sets.
    const sdk::ErrorValue fromHeader = settings_.setFromFileHeader(metadata);
    colourStepAfterHeader(additionalSettings);
    if (fromHeader.isError()) return configureError("Setting could not be set from File Header", fromHeader);
    std::error_code ec;
    const std::uint64_t size = fs::file_size(url, ec);
    // If the size cannot be found, 0 is passed on and becomes the default read size.
    return finishConfiguration(decoderSettings, additionalSettings, ec ? 0 : size);
}

foundation::Status ARRDecodeQueue::configureSettingsBasedOnRawFrameData(
    std::span<const std::uint8_t> bytes, const std::optional<avm::AVMOptions>& decoderSettings,
    const avm::AVMOptions& additionalSettings) {
    sdk::RawImageMetadata metadata;
    sdk::ArriRawImageDecoder reader;
    if (sdk::ErrorValue error = reader.read(metadata, bytes.data(), bytes.size()); error.isError())
        return configureError("Metadata could not be read", error);
    // From here on metaData_ describes this frame, even if a later step fails.
    metaData_ = metadata;
    if (sdk::ErrorValue error = settings_.setFromFileHeader(metadata); error.isError())
        return configureError("Setting could not be set from File Header", error);
    // The length of the given bytes serves as the sample size for later frame files.
    return finishConfiguration(decoderSettings, additionalSettings, bytes.size());
}

foundation::Status ARRDecodeQueue::configureSettingsBasedOnWrappedMXFStruct(
    const void* mxfRecord, const sdk::ArriFileHeaderV3* header, const std::optional<avm::AVMOptions>& decoderSettings,
    const avm::AVMOptions& additionalSettings) {
    // mxfRecord is only required to be present; the values used come from header.
    if (!mxfRecord || !header) return foundation::Error::make(kARRDecodeQueueErrorDomain, 0, "No MXF records");
    sdk::RawImageMetadata metadata;
    metadata.setArriFileHeader(*header);
    // The look embedded in the options is for the case that no colour transformer is held, since a
    // transformer changes the colours of the finished picture itself.
    if (!colorTransformer()) {
        const avm::AVMOptions merged = decoderSettings ? decoderSettings->merged(additionalSettings) : additionalSettings;
        if (const avm::AVMBytes* lut = merged.bytesValue(kARREmbeddedLUTFileBuffer)) {
            // The declared size may shorten the LUT but not extend it past its buffer. With 1000
            // bytes held, a declared 1200 gives 1000 and a declared 800 gives 800; without a
            // declaration the whole buffer counts.
            const auto declared = merged.unsignedValue(kARREmbeddedLUTFileBufferSize, lut->size());
            metadata.setLookLut(lut->data(), std::min<std::size_t>(lut->size(), declared));
        }
    }
    // Copied only now, so that the kept metadata includes the LUT set above.
    metaData_ = metadata;
    (void)settings_.setFromFileHeader(metadata);
    // There is no file to measure, so the image size from the header takes its place; a value of 0
    // leads to the default.
    return finishConfiguration(decoderSettings, additionalSettings, header->ImageDataSize);
}

// The stored value goes through the same check again, so an unset one still gives a usable buffer
// size.
std::uint64_t ARRDecodeQueue::readBufferSize() const { return sampleSizeOrDefault(bytesPerFrame()); }

// The limit comes from the sample the queue was configured with, so a larger frame file is read
// only up to that size.
std::optional<ARRFrameBytes> ARRDecodeQueue::readFrameFile(const fs::path& url) const {
    return ARRFrameBytes::read(url, readBufferSize());
}

// Decodes one frame with the current configuration. The decoder drives the writer band by band and
// receives bytesDone to report that it has finished with the input; after that call the span must
// not be used again.
avm::AVMImageRef ARRDecodeQueue::decodeBytes(std::span<const std::uint8_t> bytes, const std::function<void()>& bytesDone) {
    // Works on the calling thread and therefore belongs to each decode, not to the configuration,
    // which may run on another thread.
    threadShare_.applyToThisThread();
    // Takes the converter once, so that all bands of the frame go through the same one.
    PixelBufferBandWriter writer(pixelConverter());
    if (sdk::ErrorValue error = imageDecoder_.read(writer, writer.bandRows(), bytes.data(), bytes.size(), bytesDone);
        error.isError()) {
        // Without a converter nothing is delivered, and that is no read error.
        if (writer.hasConverter()) log::warning("Read error: {}", error.text);
        return nullptr;
    }
    // The picture takes the pixel memory out of the writer before the writer is destroyed.
    return withLookApplied(writer.image());
}

avm::AVMImageRef ARRDecodeQueue::withLookApplied(avm::AVMImageRef picture) const {
    // A look the options gave (a .cube file) is applied to the picture as delivered.
    const auto look = colorTransformer();
    // With no look the picture passes unchanged, and a null picture stays null.
    if (!look || !picture || !picture->pixelBuffer()) return picture;
    // The colours are changed in the pixel buffer itself. On failure the picture is withheld, as
    // it could be wholly or partly without its look.
    if (auto status = look->transformColorsInPixelBuffer(*picture->pixelBuffer()); !status) {
        log::error("The look could not be applied: {}", status.error().message());
        return nullptr;
    }
    return picture;
}

avm::AVMImageRef ARRDecodeQueue::imageForRawFileAtURL(const fs::path& url) {
    auto bytes = readFrameFile(url);
    if (!bytes) return nullptr;
    // The callback empties the optional and so unmaps the file's bytes while the decode is still
    // going on. If it is never called, after an error for example, they go when this method
    // returns.
    return decodeBytes(bytes->bytes(), [&bytes] { bytes.reset(); });
}

// The bytes belong to the caller and have to stay valid until this returns; no callback is needed,
// as there is nothing to release.
avm::AVMImageRef ARRDecodeQueue::imageForRawFrameData(std::span<const std::uint8_t> bytes) {
    return decodeBytes(bytes);
}

avm::AVMImageRef ARRDecodeQueue::coreVideoPlaybackImageWithDataConvertedFromRGBImageData(
    const ARRRgbImage* image) const {
    return coreVideoPlaybackImageWithDataConvertedFromRGBImageData(image, pixelConverter());
}

avm::AVMImageRef ARRDecodeQueue::coreVideoPlaybackImageWithDataConvertedFromRGBImageData(
    const ARRRgbImage* image, const std::shared_ptr<avm::AVMPixelConverter>& converter) {
    // Rejects a missing image or converter and an empty picture, before any plane is touched.
    if (!image || !converter || image->width() == 0 || image->height() == 0) return nullptr;
    const std::uint8_t* planes[3];
    std::size_t lineSizes[3];
    for (int c = 0; c < 3; ++c) {
        planes[c] = reinterpret_cast<const std::uint8_t*>(image->channelData(c));
        // Rows of 16-bit samples follow each other without padding, so a width of 1920 gives 3840
        // bytes per line. Width and height go to the converter unchanged.
        lineSizes[c] = static_cast<std::size_t>(image->width()) * 2;
    }
    return converter->coreVideoCapableImageFromSourceDataPlanes(
        planes, lineSizes, avm::AVMSize{static_cast<double>(image->width()), static_cast<double>(image->height())});
}

std::optional<ARRImagesByURL> ARRDecodeQueue::decodedFrameRegistryForFrameURLs(
    const std::vector<fs::path>&, const std::optional<avm::AVMOptions>&) {
    // The base queue has no batch decoding, and no value is the same answer the CPU queue gives
    // when a batch cannot be configured.
    return std::nullopt;
}

void ARRDecodeQueue::scheduleFrameAtURLForDecoding(const fs::path&, const avm::AVMTimeRange&,
                                                   const std::optional<avm::AVMOptions>&) {}

// Like the getters below, returns a copy taken under the lock. The caller's reference keeps the
// object alive even if another thread replaces it right afterwards. mutex_ covers only these
// shared members; settings_, metaData_ and imageDecoder_ are used without it, so a configuration
// must not overlap a decode.
std::shared_ptr<avm::AVMPixelConverter> ARRDecodeQueue::pixelConverter() const {
    std::lock_guard lock(mutex_);
    return pixelConverter_;
}

std::uint64_t ARRDecodeQueue::bytesPerFrame() const {
    std::lock_guard lock(mutex_);
    return bytesPerFrame_;
}

std::shared_ptr<avm::AVMColorTransformer> ARRDecodeQueue::colorTransformer() const {
    std::lock_guard lock(mutex_);
    return colorTransformer_;
}

void ARRDecodeQueue::setColorTransformer(std::shared_ptr<avm::AVMColorTransformer> transformer) {
    std::lock_guard lock(mutex_);
    colorTransformer_ = std::move(transformer);
}

// The lock is released before the caller uses the delegate, so a delegate may call back into the
// queue without blocking on mutex_.
std::shared_ptr<ARRDecodeQueueDelegate> ARRDecodeQueue::delegate() const {
    std::lock_guard lock(mutex_);
    return delegate_;
}

// The queue holds a strong reference until another delegate is set, so a delegate that in turn
// owns the queue keeps both alive.
void ARRDecodeQueue::setDelegate(std::shared_ptr<ARRDecodeQueueDelegate> delegate) {
    std::lock_guard lock(mutex_);
    delegate_ = std::move(delegate);
}

// --- CPU queue ---

void ARRCpuDecodeQueue::addColoringOptionsToDecoderSettings(sdk::ArriRawDecoderSettings* settings,
                                                            const sdk::RawImageMetadata& metadata,
                                                            const avm::AVMOptions& userSuppliedSettings) {
    // A colour transformer supplied by the user takes precedence, and the look from the file is
    // then left alone.
    if (!settings || userSuppliedSettings.contains(cc::kAVMColorTransformerKey)) return;
    // Without the key the source counts as 1, so a look found in the metadata is applied by
    // default; the values 0 and 3 leave it out.
    const std::int64_t source = userSuppliedSettings.integerValue(kARRColorDataSourceKey, 1);
    if (source != 0 && source != 3 && metadata.hasLook()) {
        settings->setColorSpace(0);
        settings->applyLook(true);
    }
}

void ARRCpuDecodeQueue::addColoringOptionsToRawImageMetadta(const sdk::RawImageMetadata* metadata,
                                                            const avm::AVMOptions& settings) {
    // The same conditions as in the method above, but the LUT is loaded into the queue's own
    // settings_ and not into settings passed in.
    if (!metadata || settings.contains(cc::kAVMColorTransformerKey)) return;
    const std::int64_t source = settings.integerValue(kARRColorDataSourceKey, 1);
    if (source != 0 && source != 3 && metadata->hasLook()) {
        // The LUT is switched on only once it has been accepted; otherwise settings_ would be told
        // to apply one it does not have.
        if (!settings_.setLookLut(metadata->lookLut(), 12, 1).isError()) settings_.applyLookLUT(true);
    }
}

bool ARRCpuDecodeQueue::configureDefaultSettings(sdk::ArriRawDecoderSettings* settings,
                                                 const sdk::RawImageMetadata& metadata) {
    if (!settings) return false;
    const sdk::RawImageMetadata copy = metadata;
    // The header goes first so that the fixed proxy factor and ISO, the same values as in
    // defaultProxySettings(), win over it. A failing step returns at once and leaves what was
    // already set in settings.
    if (settings->setFromFileHeader(copy).isError()) return false;
    settings->setProxyMode(true);
    if (settings->setProxyFactor(2).isError()) return false;
    return !settings->setISO(800).isError();
}

// Called by the file route between reading the header and setup(), so metaData_ is current and the
// look still reaches the decoder. Only the additional settings are consulted, not the decoder
// options.
void ARRCpuDecodeQueue::colourStepAfterHeader(const avm::AVMOptions& additionalSettings) {
    addColoringOptionsToDecoderSettings(&settings_, metaData_, additionalSettings);
}

void ARRCpuDecodeQueue::configureQueueBasedOnSequenceFileAtURL(const fs::path& url,
                                                               const std::optional<avm::AVMOptions>& decoderSettings) {
    (void)configureSettingsBasedOnRawFile(url, decoderSettings);
}

std::optional<ARRImagesByURL> ARRCpuDecodeQueue::decodeBatch(const std::vector<fs::path>& urls,
                                                             const std::optional<avm::AVMOptions>& decoderSettings) {
    // The first file configures the queue for the whole batch, including the size read from each
    // file, so the frames should be of one kind. An empty list or a failed configuration gives no
    // value.
    if (urls.empty() || !configureSettingsBasedOnRawFile(urls.front(), decoderSettings)) return std::nullopt;
    ARRImagesByURL images;
    for (const fs::path& url : urls) {
        auto bytes = readFrameFile(url);
        // One unreadable frame does not end the batch; it is simply missing from the result.
        if (!bytes) {
            log::warning("Read error: {} cannot be read", url.string());
            continue;
        }
        // The frame's bytes go as soon as they are unpacked, before processing needs its memory.
        if (auto image = decodeBytes(bytes->bytes(), [&bytes] { bytes.reset(); })) images[url] = std::move(image);
    }
    // Holds only the frames that succeeded and may be empty, which is not the same as no value. A
    // URL listed twice is decoded twice and has one entry, the later picture.
    return images;
}

// Decodes on the calling thread and not on the serial queue, so the caller has to keep it from
// running alongside queued jobs, which use the same settings_ and imageDecoder_.
std::optional<ARRImagesByURL> ARRCpuDecodeQueue::decodedFrameRegistryForFrameURLs(
    const std::vector<fs::path>& urls, const std::optional<avm::AVMOptions>& decoderSettings) {
    return decodeBatch(urls, decoderSettings);
}

void ARRCpuDecodeQueue::asynchronuslyDecodeFrameURLs(const std::vector<fs::path>& urls,
                                                     const std::optional<avm::AVMOptions>& decoderSettings,
                                                     FramesHandler handler) {
    // The reference captured by the job keeps the queue alive until the job is done. It requires
    // that the queue is owned by a shared_ptr; shared_from_this() throws otherwise.
    auto self = std::static_pointer_cast<ARRCpuDecodeQueue>(shared_from_this());
    // The URLs and options are copied into the job, so the caller's own may go at once. The
    // handler runs on the decode queue and may be empty, in which case the batch is decoded but
    // not delivered.
    decodeDispatchQueue().async([self, urls, decoderSettings, handler = std::move(handler)] {
        auto images = self->decodeBatch(urls, decoderSettings);
        if (handler) handler(std::move(images));
    });
}

void ARRCpuDecodeQueue::scheduleFrameAtURLForDecoding(const fs::path& url, const avm::AVMTimeRange& timeRange,
                                                      const std::optional<avm::AVMOptions>& decoderSettings) {
    auto self = std::static_pointer_cast<ARRCpuDecodeQueue>(shared_from_this());
    // A batch of one: the queue is configured from this very file before it is decoded, so
    // successive frames may differ in their headers.
    asynchronuslyDecodeFrameURLs({url}, decoderSettings, [self, url, timeRange](std::optional<ARRImagesByURL> images) {
        std::shared_ptr<avm::AVMVideoMediaFrame> frame;
        if (images) {
            // The result is keyed by the URL as it was passed in. No entry means that the frame
            // could not be read or decoded.
            if (auto it = images->find(url); it != images->end() && it->second)
                frame = avm::AVMVideoMediaFrame::videoMediaFrameWithImage(it->second, timeRange);
        }
        // Asked for only now, so a delegate set during the decode gets the frame. It is called
        // after a failure too, with a null frame, and can thus account for each scheduled frame.
        if (auto delegate = self->delegate()) delegate->videoFrameDecoded(std::move(frame));
    });
}

void ARRCpuDecodeQueue::asynchronuslyDecodeRawFrameData(std::vector<std::uint8_t> bytes, ImageHandler handler) {
    // With empty bytes the handler is not called at all, so a caller must not wait for it in that
    // case.
    if (bytes.empty() || !handler) return;
    // No configuration takes place on this route, so the queue has to be configured beforehand;
    // without a converter the handler receives null.
    auto self = std::static_pointer_cast<ARRCpuDecodeQueue>(shared_from_this());
    // The bytes are moved into the job and live as long as it does, which covers the whole decode.
    decodeDispatchQueue().async([self, bytes = std::move(bytes), handler = std::move(handler)] {
        // Runs on the decode queue, and holds up the jobs behind it until it returns.
        handler(self->decodeBytes(bytes));
    });
}

}  // namespace rawbench
