#include "canon/CRMDecodeQueue.hpp"

#include <cstdio>
#include <mutex>
#include <string>

#include "canon/CRMMetadataDirectories.hpp"
#include "canon/TextChecks.hpp"
#include "outside/Crossconst/MetadataKeys.hpp"
#include "outside/Crossconst/OptionKeys.hpp"
#include "outside/QuillonAVMediaFoundation/AVMFrameRate.hpp"
#include "outside/QuillonAVMediaFoundation/AVMPixelFormat.hpp"
#include "outside/QuillonAVMediaFoundation/AVMTimeCode.hpp"

namespace rawbench {

namespace dev = outside::MovieRawDevelop;
namespace cc = outside::Crossconst;

namespace {

void initializeOnce() {
    static std::once_flag once;
    std::call_once(once, [] { dev::CrmInitializeSDK(); });
}

// A movie loaded for the length of one probe.
struct LoadedMovie {
    explicit LoadedMovie(const std::filesystem::path& url) {
        if (crm_movie_load(&ref, url.c_str()) != CRM_RESULT_SUCCESS) ref = nullptr;
    }
    ~LoadedMovie() { crm_movie_close(ref); }
    LoadedMovie(const LoadedMovie&) = delete;
    LoadedMovie& operator=(const LoadedMovie&) = delete;
    CRM_MOVIE_REF* ref = nullptr;
};

// SDK memory released on every path.
struct DevBuffer {
    explicit DevBuffer(std::size_t size) : data(static_cast<std::uint8_t*>(dev::CrmAllocate(dev::kCrmDeviceCPU, size))) {}
    ~DevBuffer() { dev::CrmDeallocate(dev::kCrmDeviceCPU, data); }
    DevBuffer(const DevBuffer&) = delete;
    DevBuffer& operator=(const DevBuffer&) = delete;
    std::uint8_t* data;
};

// Reads information items of one packed header.
class InfoReader {
public:
    InfoReader(std::int32_t formatId, const std::uint8_t* header, std::int32_t size)
        : formatId_(formatId), header_(header), size_(size) {}
    template <class T>
    std::optional<T> get(std::int32_t id) const {
        T value{};
        if (dev::CrmGetImageInfo(formatId_, header_, size_, id, &value, sizeof(T)) != dev::kCrmSuccess)
            return std::nullopt;
        return value;
    }
    template <class T>
    std::optional<std::pair<T, T>> pair(std::int32_t id) const {
        T value[2]{};
        if (dev::CrmGetImageInfo(formatId_, header_, size_, id, value, sizeof value) != dev::kCrmSuccess)
            return std::nullopt;
        return std::pair<T, T>{value[0], value[1]};
    }
    std::optional<std::string> text(std::int32_t id) const {
        char buffer[1024] = {};
        if (dev::CrmGetImageInfo(formatId_, header_, size_, id, buffer, sizeof buffer) != dev::kCrmSuccess)
            return std::nullopt;
        std::string value(buffer);
        if (!isValidUtf8(value)) return std::nullopt;
        return value;
    }

private:
    std::int32_t formatId_;
    const std::uint8_t* header_;
    std::int32_t size_;
};

struct Rate {
    double value;
    std::string text;
};

// A rate and its flag: flag 1 is the NTSC (x 1000/1001) form of the rate.
Rate rateWithFlag(std::uint16_t r, std::uint32_t flag) {
    if (flag == 1) {
        const double v = (r < 100 ? r * 1000.0 : static_cast<double>(r)) / 1001.0;
        char text[32];
        std::snprintf(text, sizeof text, "%.2f", v);
        return {v, text};
    }
    return {static_cast<double>(r), std::to_string(r)};
}

void setRateEntries(avm::AVMOptions& metadata, double v) {
    metadata.set(cc::kAVMNumericFrameRateKey, v);
    metadata.set(cc::kHDFMediaMetadataFloatingPointFrameRate, v);
    if (const auto code = avm::AVMFrameRate::videoFrameRateFromFloatingPointRate(v); code != 0)
        metadata.set(cc::kHDFMediaMetadataFrameRate, static_cast<std::uint64_t>(code));
}

// The movie's rate from its own boxes (time scale over the frame duration): "%d" for a
// whole rate, else "%.2f" (24000/1001 reads 23.98).
std::optional<Rate> movieRate(CRM_MOVIE_REF* ref) {
    std::uint32_t scale = 0, delta = 0;
    if (!crm_movie_get_frame_rate(ref, &scale, &delta)) return std::nullopt;
    const double v = static_cast<double>(scale) / delta;
    if (scale % delta == 0) return Rate{v, std::to_string(scale / delta)};
    char text[32];
    std::snprintf(text, sizeof text, "%.2f", v);
    return Rate{v, text};
}

// The media framework numbers video colour spaces with the colour-primaries code points
// of ITU-T H.273 (1 BT.709, 2 unspecified, 6 SMPTE 170M, 8 generic film); only some of
// them have a primaries definition of their own, named here as FFmpeg names it.
std::optional<std::string> colorPrimariesNameForVideoColorSpace(std::int64_t space) {
    switch (space) {
    case 1: return std::string("bt709");
    case 6: return std::string("smpte170m");
    default: return std::nullopt;
    }
}

void fillMetadata(avm::AVMOptions& m, const InfoReader& info, std::uint64_t frameCount, const std::optional<Rate>& boxRate) {
    const auto width = info.get<std::uint16_t>(1), height = info.get<std::uint16_t>(2);
    if (width && height && *width && *height) m.set(cc::kHDFMediaMetadataDimensions, avm::AVMSize{double(*width), double(*height)});
    const auto rawWidth = info.get<std::uint16_t>(6), rawHeight = info.get<std::uint16_t>(7);
    if (rawWidth && rawHeight && *rawWidth && *rawHeight)
        m.set(cc::kHDFMediaMetadataRawFrameDimensions, avm::AVMSize{double(*rawWidth), double(*rawHeight)});
    if (const auto depth = info.get<std::uint8_t>(3)) m.set(cc::kHDFMediaMetadataPixelBitDepth, std::uint64_t{*depth});
    if (const auto aspect = info.pair<std::uint32_t>(0x10007); aspect && aspect->first && aspect->second)
        m.set(cc::kHDFWidthToHeightAspectRatioValue, double(aspect->first) / aspect->second);
    if (const auto space = info.get<std::int8_t>(0x40004); space && *space >= 0 && *space <= 3) {
        static const std::int64_t kSpaces[] = {2, 1, 6, 8};
        m.set(cc::kHDFMediaMetadataVideoColorSpaceDefinition, kSpaces[*space]);
        if (const auto name = colorPrimariesNameForVideoColorSpace(kSpaces[*space])) {
            m.set(cc::kHDFMediaMetadataAppleVideoColorSpaceDefinition, *name);
            m.set(cc::kHDFMediaMetadataVideoColorSpaceName, *name);
        }
    }
    const auto fraction = [&](std::int32_t id, const char* key) {
        if (const auto nd = info.pair<std::uint16_t>(id);
            nd && nd->first != 0xFFFF && nd->second != 0 && nd->second != 0xFFFF)
            m.set(key, double(nd->first) / nd->second);
    };
    fraction(0x50003, cc::kHDFApetureFNumberValue);
    fraction(0x50005, cc::kHDFApetureTNumberValue);
    if (const auto mode = info.get<std::uint8_t>(0x60006); mode && *mode == 0)
        if (const auto kelvin = info.get<std::uint16_t>(0x60005)) m.set(cc::kHDFMediaMetadataKelvinTempValue, std::uint64_t{*kelvin});
    if (const auto p = info.get<std::uint8_t>(0x60009); p && (*p == 0 || *p == 1))
        m.set(cc::kHDFPeripheralIlluminationEnabled, *p == 1);
    if (const auto gain = info.get<std::uint16_t>(0x60012); gain && *gain != 0xFFFF)
        m.set(cc::kHDFMediaGainValue, (double(*gain) - 8000.0) * 0.01);
    if (const auto tint = info.get<std::int8_t>(0x60013); tint && *tint != -128)
        m.set(cc::kHDFMediaMetadataTintValue, *tint * 0.5);
    if (frameCount) m.set(cc::kHDFMediaMetadataTotalFrames, frameCount);
    if (const auto tc = info.get<std::uint32_t>(0x10002); tc && *tc) {
        std::string text;
        for (int digit = 0; digit < 8; ++digit) {
            if (digit == 2 || digit == 4 || digit == 6) text += ':';
            text += std::to_string((*tc >> (28 - 4 * digit)) & 0xF);
        }
        m.set(cc::kHDFMediaMetadataTextualStartTimecode, text);
        const auto bcd = static_cast<std::uint64_t>(avm::AVMTimeCode::bcdTimecodeFromTextualTimecode(text));
        m.set(cc::kHDFMediaMetadataEncodedStartTimecode, bcd);
        m.set(cc::kAVMTimecodeEncodedStartTime, bcd);
    }
    // A movie whose header items give neither rate is timed by its own boxes.
    const auto recordedTag = info.get<std::uint16_t>(0x10005);
    const auto playbackTag = info.get<std::uint16_t>(0x10003);
    std::optional<Rate> recorded;
    if (recordedTag) recorded = rateWithFlag(*recordedTag, info.get<std::uint32_t>(0x10006).value_or(0));
    else if (!playbackTag) recorded = boxRate;
    if (recorded) {
        m.set(cc::kHDFMediaMetadataPrettyFrameRate, recorded->text);
        m.set(cc::kAVMNumericRecordedFrameRateKey, recorded->value);
        setRateEntries(m, recorded->value);
    }
    if (const auto playback = playbackTag) {
        const Rate rate = rateWithFlag(*playback, info.get<std::uint32_t>(0x10004).value_or(0));
        m.set(cc::kHDFMediaMetadataPrettyFrameRate, rate.text);
        m.set(cc::kAVMNumericPlaybackFrameRateKey, rate.value);
        if (!recorded) setRateEntries(m, rate.value);
    }
    const std::pair<std::int32_t, const char*> texts[] = {
        {0x20001, cc::kHDFMediaMetadataCreationDate},           {0x30001, cc::kHDFMediaMetadataCameraModel},
        {0x30002, cc::kHDFMediaMetadataCameraFirmwareVersion}, {0x30003, cc::kHDFMediaMetadataCameraSerialNumber},
        {0x30004, cc::kHDFMediaMetadataCameraLensModel}};
    for (const auto& [id, key] : texts)
        if (auto value = info.text(id)) m.set(key, *value);
    if (const auto squeeze = info.get<std::uint8_t>(0x30005); squeeze && (*squeeze == 1 || *squeeze == 2))
        m.set(cc::kHDFMediaMetadataCameraLensAnamorphicValue, *squeeze == 2 ? 2.0 : 1.33);
    if (const auto angle = info.get<float>(0x20003)) m.set(cc::kHDFMediaMetadataCameraShutterAngle, *angle);
    if (const auto speed = info.pair<std::uint16_t>(0x60002)) {
        if (const auto mode = info.get<std::uint8_t>(0x60001); mode && *mode >= 1 && *mode <= 3 && speed->second)
            m.set(cc::kHDFMediaMetadataCameraShutterSpeed, double(speed->first) / speed->second);
    }
    if (const auto focal = info.get<std::uint16_t>(0x50001); focal && *focal != 0xFFFF)
        m.set(cc::kHDFMediaMetadataFocalLengthValue, *focal / 10.0);
    if (const auto position = info.get<float>(0x50002); position && *position > 0 && *position < 4294967296.0f)
        m.set(cc::kHDFMediaMetadataFocalPositioningValue, *position);
    if (const auto tilt = info.get<std::uint16_t>(0x70001); tilt && *tilt != 0xFFFF)
        m.set(cc::kHDFMediaMetadataVFXTilt, (double(*tilt) - 8000.0) * 0.1);
    if (const auto roll = info.get<std::uint16_t>(0x70002); roll && *roll != 0xFFFF)
        m.set(cc::kHDFMediaMetadataVFXRoll, (double(*roll) - 8000.0) * 0.1);
    if (const auto mode = info.get<std::uint32_t>(0x80001); mode && *mode == 1) {
        auto iso = info.get<std::uint32_t>(0x80002);
        if (!iso || *iso == 0xFFFFFFFFu) iso = info.get<std::uint32_t>(0x60007);
        if (iso && *iso != 0xFFFFFFFFu) m.set(cc::kHDFMediaMetadataISOValue, std::uint64_t{*iso});
    }
}

}  // namespace

std::shared_ptr<CRMDecodeQueue> CRMDecodeQueue::decodeQueueForCRMFileAtURL(const std::filesystem::path& url,
                                                                           const avm::AVMOptions& configurationOptions) {
    initializeOnce();
    if (!canLoadCRMFileAtURL(url)) return nullptr;
    auto queue = std::make_shared<CRMDecodeQueue>(url);
    queue->imageDecoder_ = CRMImageDecoder::imageDecoderForCRMFileAtURL(url, configurationOptions);
    queue->imageDecoder_->configureImageDecoder();
    return queue;
}

bool CRMDecodeQueue::canLoadCRMFileAtURL(const std::filesystem::path& url) { return LoadedMovie(url).ref != nullptr; }

std::uint64_t CRMDecodeQueue::totalFramesInCRMFileAtURL(const std::filesystem::path& url) {
    LoadedMovie movie(url);
    return movie.ref ? crm_movie_get_frame_count(movie.ref) : 0;
}

avm::AVMOptions CRMDecodeQueue::metadataForCRMFileAtURL(const std::filesystem::path& url) {
    LoadedMovie movie(url);
    return movie.ref ? metadataForMovieRef(movie.ref) : avm::AVMOptions{};
}

avm::AVMOptions CRMDecodeQueue::metadataForMovieRef(CRM_MOVIE_REF* ref) {
    initializeOnce();
    avm::AVMOptions metadata;
    if (!ref) return metadata;
    DevBuffer header(kCRMBufferSize);
    const std::int32_t boxSize = crm_movie_read_canon_metadata_box(ref, nullptr, 0);
    const std::int32_t entrySize = crm_movie_read_craw_entry(ref, nullptr, 0);
    const std::int32_t recordSize = crm_movie_read_timed_meta(ref, 0, nullptr, 0);
    if (!header.data || boxSize <= 0 || entrySize <= 0 || recordSize <= 0) return metadata;
    DevBuffer box(static_cast<std::size_t>(boxSize)), entry(static_cast<std::size_t>(entrySize)),
        record(static_cast<std::size_t>(recordSize));
    if (!box.data || crm_movie_read_canon_metadata_box(ref, box.data, boxSize) != boxSize) return metadata;
    // A camera keeps its model, lens and ISO in the TIFF directories of the metadata box,
    // whatever its frames are; the header items, where they give them, come first.
    const CRMDirectoryItems directories = directoryItemsOfCanonMetadataBox(box.data, static_cast<std::size_t>(boxSize));
    const auto addDirectoryItems = [&metadata, &directories] {
        if (directories.model && !metadata.contains(cc::kHDFMediaMetadataCameraModel))
            metadata.set(cc::kHDFMediaMetadataCameraModel, *directories.model);
        if (directories.lensModel && !metadata.contains(cc::kHDFMediaMetadataCameraLensModel))
            metadata.set(cc::kHDFMediaMetadataCameraLensModel, *directories.lensModel);
        if (directories.iso && !metadata.contains(cc::kHDFMediaMetadataISOValue))
            metadata.set(cc::kHDFMediaMetadataISOValue, *directories.iso);
    };
    if (!entry.data || !record.data || crm_movie_read_craw_entry(ref, entry.data, entrySize) != entrySize ||
        crm_movie_read_timed_meta(ref, 0, record.data, recordSize) != recordSize) {
        addDirectoryItems();
        return metadata;
    }
    dev::tagCrmHeader items[3] = {{dev::kCrmHeaderMetadataBox, box.data, boxSize},
                                  {dev::kCrmHeaderCrawEntry, entry.data, entrySize},
                                  {dev::kCrmHeaderTimedMetadata, record.data, recordSize}};
    dev::tagCrmHeader* list[3] = {&items[0], &items[1], &items[2]};
    std::int32_t packed = 0, formatId = 0;
    if (dev::CrmCreateHeaderPack(list, 3, header.data, kCRMBufferSize, &packed) == dev::kCrmSuccess &&
        dev::CrmGetFormatId(header.data, packed, &formatId) == dev::kCrmSuccess)
        fillMetadata(metadata, InfoReader(formatId, header.data, packed), crm_movie_get_frame_count(ref), movieRate(ref));
    addDirectoryItems();
    return metadata;
}

double CRMDecodeQueue::recordedFrameRateForCRMFileAtURL(const std::filesystem::path& url) {
    // Read back at float precision, as the rate is stored for the readers.
    return static_cast<float>(metadataForCRMFileAtURL(url).doubleValue(cc::kAVMNumericRecordedFrameRateKey).value_or(0));
}

double CRMDecodeQueue::playbackFrameRateForCRMFileAtURL(const std::filesystem::path& url) {
    return static_cast<float>(metadataForCRMFileAtURL(url).doubleValue(cc::kAVMNumericPlaybackFrameRateKey).value_or(0));
}

avm::AVMSize CRMDecodeQueue::nativeDimensionsForCRMFileAtURL(const std::filesystem::path& url) {
    return metadataForCRMFileAtURL(url).sizeValue(cc::kHDFMediaMetadataDimensions).value_or(avm::kInvalidFrameDimensions);
}

avm::FourCharCode CRMDecodeQueue::nativePixelFormatAtBitDepth(std::uint64_t bitDepth) {
    if (bitDepth >= 16) return avm::kAVMPixelFormatB48r;
    if (bitDepth == 10) return avm::kAVMPixelFormatR10k;
    return avm::kAVMPixelFormat24RGB;
}

void CRMDecodeQueue::enumerateNativePixelFormats(const std::function<void(avm::FourCharCode, bool&)>& block) {
    if (!block) return;
    bool stop = false;
    for (avm::FourCharCode format : {avm::kAVMPixelFormat24RGB, avm::kAVMPixelFormatR10k, avm::kAVMPixelFormatB48r,
                                     avm::kAVMPixelFormatB64a, avm::kAVMPixelFormatV216}) {
        block(format, stop);
        if (stop) return;
    }
}

std::uint64_t CRMDecodeQueue::samplesPerPixelForSampleSequence(std::int32_t sampleSequence) {
    switch (sampleSequence) {
    case 1: case 2: case 17: case 18: case 21: case 33: case 65:
        return 3;
    case 19: case 20:
        return 4;
    default:
        return 0;
    }
}

void CRMDecodeQueue::enumerateSampleSequencesThatCanOutputImagesWithBitDepth(
    std::uint64_t bitDepth, const std::function<void(std::int32_t, bool&)>& block) {
    static const std::vector<std::int32_t> k16{1, 2, 18, 19, 20, 33, 65}, k10{17, 21, 49}, k8{1, 2};
    const std::vector<std::int32_t>* list = bitDepth == 16 ? &k16 : bitDepth == 10 ? &k10 : bitDepth == 8 ? &k8 : nullptr;
    if (!block || !list) return;
    bool stop = false;
    for (auto sequence : *list) {
        block(sequence, stop);
        if (stop) return;
    }
}

avm::AVMImageRef CRMDecodeQueue::decodedFrameAtIndex(std::uint64_t index) {
    if (!imageDecoder_ || !imageDecoder_->configured()) return nullptr;
    return imageDecoder_->imageAtIndex(index);
}

bool CRMDecodeQueue::decodeFrameAtIndex(std::uint64_t index, avm::AVMPixelBufferRef& pixelBuffer) {
    if (!imageDecoder_ || !imageDecoder_->configured()) return false;
    return imageDecoder_->decodeImageAtIndex(index, pixelBuffer);
}

std::optional<outside::foundation::Error> CRMDecodeQueue::lastDecodeError() const {
    const auto why = imageDecoder_ ? imageDecoder_->lastDecodeFailure() : std::nullopt;
    if (!why) return std::nullopt;
    return outside::foundation::Error::make("CRMDecodeQueue", 1, *why);
}

void CRMDecodeQueue::updateDecoderScaleFactor(std::uint64_t scaleFactor) {
    if (imageDecoder_) imageDecoder_->updateScaleFactor(scaleFactor);
}

}  // namespace rawbench
