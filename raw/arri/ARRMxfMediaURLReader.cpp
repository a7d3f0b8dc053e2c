#include "arri/ARRMxfMediaURLReader.hpp"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <future>
#include <limits>

#include "arri/ARRDecodedRGBFrame.hpp"
#include "outside/Crossconst/OptionKeys.hpp"
#include "outside/QuillonAVMediaFoundation/AVMFrameRate.hpp"
#include "outside/foundation/FileSystem.hpp"
#include "outside/foundation/Log.hpp"

namespace rawbench {

namespace cc = outside::Crossconst;
namespace fs = std::filesystem;
namespace log = outside::foundation::log;
namespace sdk = outside::ArriRaw;

namespace {

constexpr std::uint64_t kChunk = 1048576;

// Reads at an absolute offset of the descriptor the user data points at.
std::int64_t readCallback(void* dst, std::uint64_t offset, std::uint64_t size, void* user) {
    if (!dst || !user) return -1;
    const int fd = *static_cast<const int*>(user);
    if (offset > static_cast<std::uint64_t>(std::numeric_limits<off_t>::max())) return -1;
    std::uint64_t done = 0;
    while (done < size) {
        const std::size_t want = static_cast<std::size_t>(std::min<std::uint64_t>(size - done, 1ULL << 30));
        const ssize_t got = ::pread(fd, static_cast<std::uint8_t*>(dst) + done, want, static_cast<off_t>(offset + done));
        if (got < 0) {
            if (errno == EINTR) continue;
            return done ? static_cast<std::int64_t>(done) : -1;
        }
        if (got == 0) break;
        done += static_cast<std::uint64_t>(got);
    }
    return static_cast<std::int64_t>(done);
}

bool hasMxfExtension(const fs::path& url) {
    std::string extension = url.extension().string();
    std::transform(extension.begin(), extension.end(), extension.begin(),
                   [](unsigned char c) { return static_cast<char>(std::tolower(c)); });
    return extension == ".mxf";
}

void putLE32(std::uint8_t* p, std::uint32_t v) {
    for (int i = 0; i < 4; ++i) p[i] = static_cast<std::uint8_t>(v >> (8 * i));
}

std::uint64_t bigEndian(const std::uint8_t* p, std::uint64_t size) {
    std::uint64_t v = 0;
    for (std::uint64_t i = 0; i < size; ++i) v = v << 8 | p[i];
    return v;
}

// An IEEE half-precision number.
double halfFloat(std::uint16_t bits) {
    const int exponent = (bits >> 10) & 0x1F;
    const double mantissa = bits & 0x3FF;
    const double sign = (bits & 0x8000) ? -1.0 : 1.0;
    if (exponent == 0) return sign * std::ldexp(mantissa, -24);
    if (exponent == 31) return mantissa == 0 ? sign * std::numeric_limits<double>::infinity()
                                             : std::numeric_limits<double>::quiet_NaN();
    return sign * std::ldexp(1024.0 + mantissa, exponent - 25);
}

// One RDD 18 item as a metadata value, by the item's type: texts, labels (as their URN),
// rationals, the half-precision distances and focal lengths, the signed levels, the
// macro flag, and unsigned integers for the rest. A value of the wrong size is left out.
void addAcquisitionItem(const mxf_match_key_t* record, const std::uint8_t* value, std::uint64_t size, void* user) {
    auto& metadata = *static_cast<avm::AVMOptions*>(user);
    const std::string key = record->name;
    const auto is = [record](std::initializer_list<const mxf_match_key_t*> records) {
        return std::find(records.begin(), records.end(), record) != records.end();
    };
    if (is({&mxf_key_rdd18_lens_lens_description, &mxf_key_rdd18_camera_camera_setting_file_uri,
            &mxf_key_rdd18_camera_camera_description})) {
        std::string text(reinterpret_cast<const char*>(value), static_cast<std::size_t>(size));
        text.erase(std::find(text.begin(), text.end(), '\0'), text.end());
        metadata.set(key, text);
    } else if (is({&mxf_key_rdd18_camera_auto_exposure_mode, &mxf_key_rdd18_camera_capture_gamma_equation})) {
        if (size != 16) return;
        char urn[64];
        std::snprintf(urn, sizeof urn, "urn:smpte:ul:%08llx.%08llx.%08llx.%08llx",
                      static_cast<unsigned long long>(bigEndian(value, 4)),
                      static_cast<unsigned long long>(bigEndian(value + 4, 4)),
                      static_cast<unsigned long long>(bigEndian(value + 8, 4)),
                      static_cast<unsigned long long>(bigEndian(value + 12, 4)));
        metadata.set(key, std::string(urn));
    } else if (is({&mxf_key_rdd18_camera_frame_rate, &mxf_key_rdd18_camera_shutter_speed_time,
                   &mxf_key_rdd18_camera_camera_knee_slope})) {
        const auto numerator = static_cast<std::int32_t>(bigEndian(value, 4));
        const auto denominator = static_cast<std::int32_t>(bigEndian(value + 4, 4));
        if (size != 8 || denominator == 0) return;
        metadata.set(key, static_cast<double>(numerator) / denominator);
    } else if (is({&mxf_key_rdd18_lens_focus_position_image_plane, &mxf_key_rdd18_lens_focus_position_front_lens_vertex,
                   &mxf_key_rdd18_lens_lens_zoom_35mm_equivalent, &mxf_key_rdd18_lens_lens_zoom_actual_focal_length})) {
        if (size != 2) return;
        metadata.set(key, halfFloat(static_cast<std::uint16_t>(bigEndian(value, 2))));
    } else if (is({&mxf_key_rdd18_camera_camera_master_gain_adjustment, &mxf_key_rdd18_camera_camera_master_black_level})) {
        if (size != 2) return;
        metadata.set(key, static_cast<std::int64_t>(static_cast<std::int16_t>(bigEndian(value, 2))));
    } else if (record == &mxf_key_rdd18_lens_macro_setting) {
        if (size != 1) return;
        metadata.set(key, value[0] != 0);
    } else {
        if (size == 0 || size > 8) return;
        metadata.set(key, bigEndian(value, size));
    }
}

std::optional<avm::AVMFramesPerSeconds> playbackRate(const avm::AVMOptions& metadata) {
    if (auto fps = metadata.doubleValue("Playback FPS"); fps && *fps > 0)
        return avm::AVMFrameRate::fpsForFloatingPointFrameRate(*fps / 1000.0);
    return std::nullopt;
}

}  // namespace

ARRMxfMediaURLReader::ARRMxfMediaURLReader() = default;

ARRMxfMediaURLReader::~ARRMxfMediaURLReader() { closeClip(); }

void ARRMxfMediaURLReader::closeClip() {
    mxf_close(file_);
    file_ = nullptr;
    if (fd_ >= 0) ::close(fd_);
    fd_ = -1;
}

bool ARRMxfMediaURLReader::isAnArriMXFMediaFile(const fs::path& url) {
    if (url.empty() || !hasMxfExtension(url)) return false;
    // Only a regular file is opened, without blocking: a FIFO named as a clip would
    // otherwise hold the open for ever.
    auto opened = outside::foundation::openRegularFileForReading(url);
    if (!opened) return false;
    int fd = opened.value();
    int status = 0;
    mxf_file_t* file = mxf_open(&readCallback, &fd, &status);
    mxf_close(file);
    ::close(fd);
    return file != nullptr && status >= 0;
}

std::shared_ptr<ARRMxfMediaURLReader> ARRMxfMediaURLReader::mediaFileReaderWithMediaVolumeAtURL(
    const fs::path& url, const avm::AVMOptions& options) {
    auto reader = AVMMediaURLReader::mediaFileReaderWithMediaVolumeAtURL<ARRMxfMediaURLReader>(url, options);
    if (reader && !options.boolValue(cc::kAVMOmitAudioKey).value_or(false))
        reader->setAudioURLReader(AVMMediaURLReader::audioFileReaderForURL(url, options));
    return reader;
}

bool ARRMxfMediaURLReader::openMediaVolume() { return isAnArriMXFMediaFile(mediaFileURL()) && buildEssence(); }

bool ARRMxfMediaURLReader::openClip() {
    auto opened = outside::foundation::openRegularFileForReading(mediaFileURL());
    fd_ = opened ? opened.value() : -1;
    if (fd_ < 0) return false;
    file_ = mxf_open(&readCallback, &fd_, &status_);
    return file_ != nullptr;
}

bool ARRMxfMediaURLReader::buildEssence() {
    std::lock_guard lock(mutex_);
    if (!openClip()) {
        if (fd_ >= 0) log::info("Not an arri mxf");
        closeClip();
        return false;
    }
    if (status_ == 1) {
        // The recording was cut short: count its complete frames, then use that count.
        log::info("status {}, attempting recovery...", status_);
        mxf_recovery_t recovery{};
        status_ = mxf_attempt_recovery(file_, &recovery);
        closeClip();
        if (!openClip()) {
            log::warning("could not open file {}", mediaFileURL().string());
            closeClip();
            return false;
        }
        status_ = mxf_apply_recovery(file_, &recovery);
        if (status_ != 0)
            log::info("mxf_apply_recovery failed, result: {}", status_);
        else
            log::info("recovery applied successfully!");
    }
    std::uint64_t frames = 0;
    if (mxf_get_duration(file_, &frames) < 0) {
        log::warning("could not get number of frames");
        frames = 0;
    }
    frameCount_ = frames;
    if (endFrame_ < 0 || static_cast<std::uint64_t>(endFrame_) >= frameCount_) endFrame_ = static_cast<std::int64_t>(frameCount_) - 1;
    if (startFrame_ == -1) startFrame_ = static_cast<std::int64_t>(frameCount_) - 1;
    if (startFrame_ < 0 || static_cast<std::uint64_t>(startFrame_) >= frameCount_) startFrame_ = 0;
    status_ = mxf_get_clip_metadata(file_, header_.data());
    if (status_ < 0) {
        log::warning("error accessing clip metadata ({})", status_);
        closeClip();
        return false;
    }
    // The record the decode queues are configured from: the clip header with the image
    // fields of its first frame.
    ARRHeaderBytes patched = header_;
    std::uint64_t offset = 0, length = 0;
    if (frameCount_ > 0 && mxf_get_video_frame_span(file_, 0, &offset, &length) == 0 && length <= UINT32_MAX) {
        putLE32(patched.data() + ARRI_HDR_IMAGE_DATA_OFFSET, MXF_ARRI_HEADER_SIZE);
        putLE32(patched.data() + ARRI_HDR_IMAGE_DATA_SIZE, static_cast<std::uint32_t>(length));
    }
    sdk::ArriFileHeaderV3 record;
    if (!sdk::ArriFileHeaderV3::parse(patched, record).isError()) record_ = record;
    // The lens and camera settings the frames record; a clip without them, or whose
    // first frame cannot be read, simply has none.
    acquisitionMetadata_ = {};
    if (frameCount_ > 0) (void)mxf_get_frame_acquisition_items(file_, 0, &addAcquisitionItem, &acquisitionMetadata_);
    return true;
}

avm::AVMOptions ARRMxfMediaURLReader::colorDecodingOptionsFromMXFFile(mxf_file_t* file, const avm::AVMOptions& settings) {
    avm::AVMOptions result;
    if (!file || settings.contains(cc::kAVMColorTransformerKey)) return result;
    const std::int64_t source = settings.integerValue(kARRColorDataSourceKey).value_or(1);
    if (source == 0 || source == 3) return result;
    auto set = [&result](const std::uint8_t* bytes, std::uint64_t size) {
        result.set(kARREmbeddedLUTFileBuffer, avm::AVMBytes(bytes, bytes + size));
        result.set(kARREmbeddedLUTFileBufferSize, size);
    };
    auto lookStep = [&]() {
        const std::uint8_t* info = nullptr;
        std::uint64_t size = 0;
        if (file->look_file_information && file->look_file_information_size) {
            info = file->look_file_information;
            size = file->look_file_information_size;
            set(info, size);
            return true;
        }
        return false;
    };
    auto lutStep = [&](std::uint64_t index) -> bool {
        if (index > 3) index = 0;
        if (file->lut_buffer[index] && file->lut_size[index]) {
            set(file->lut_buffer[index], file->lut_size[index]);
            return true;
        }
        for (int i = 0; i < MXF_ARRI_LUT_COUNT; ++i) {
            if (file->lut_buffer[i] && file->lut_size[i]) {
                set(file->lut_buffer[i], file->lut_size[i]);
                return true;
            }
        }
        return false;
    };
    const std::uint64_t index = settings.unsignedValue(kARRLutBufferIndexToUseKey).value_or(0);
    if (source == 2) {
        if (!lutStep(index)) lookStep();
    } else if (!lookStep()) {
        lutStep(index);
    }
    return result;
}

std::optional<std::vector<std::uint8_t>> ARRMxfMediaURLReader::copyFileData(int fd, std::uint64_t offset, std::uint64_t size) {
    if (fd < 0 || size == 0) return std::nullopt;
    std::vector<std::uint8_t> bytes;
    bytes.reserve(static_cast<std::size_t>(std::min<std::uint64_t>(size, 64 * kChunk)));
    std::vector<std::uint8_t> chunk(static_cast<std::size_t>(std::min(size, kChunk)));
    while (bytes.size() < size) {
        const std::uint64_t want = std::min<std::uint64_t>(size - bytes.size(), chunk.size());
        int descriptor = fd;
        const std::int64_t got = readCallback(chunk.data(), offset + bytes.size(), want, &descriptor);
        if (got < 0) {
            log::warning("read failed ({}/{})", errno, std::strerror(errno));
            break;
        }
        if (got == 0) break;
        bytes.insert(bytes.end(), chunk.begin(), chunk.begin() + got);
        if (static_cast<std::uint64_t>(got) < want) break;
    }
    if (bytes.empty()) return std::nullopt;
    return bytes;
}

std::optional<std::vector<std::uint8_t>> ARRMxfMediaURLReader::frameDataForArriMxfFile(mxf_file_t* file,
                                                                                     const ARRHeaderBytes& header,
                                                                                     std::uint64_t frameIndex, int fd) {
    if (!file || fd < 0) return std::nullopt;
    std::uint64_t offset = 0, length = 0;
    if (mxf_get_video_frame_span(file, frameIndex, &offset, &length) != 0 || length == 0) return std::nullopt;
    struct stat info {};
    // A span longer than the file cannot be read; never allocate for it.
    if (::fstat(fd, &info) != 0 || length > static_cast<std::uint64_t>(info.st_size) || length > UINT32_MAX)
        return std::nullopt;

    ARRHeaderBytes patched = header;
    putLE32(patched.data() + ARRI_HDR_IMAGE_DATA_OFFSET, MXF_ARRI_HEADER_SIZE);
    putLE32(patched.data() + ARRI_HDR_IMAGE_DATA_SIZE, static_cast<std::uint32_t>(length));
    putLE32(patched.data() + ARRI_HDR_LOOK_LUT_MODE, 2);
    putLE32(patched.data() + ARRI_HDR_LOOK_LUT_OFFSET, 0xFFFFFFFFu);
    putLE32(patched.data() + ARRI_HDR_LOOK_LUT_SIZE, 0);

    std::vector<std::uint8_t> block;
    const std::uint8_t* lut = nullptr;
    std::uint64_t lutSize = 0;
    int index = 2;
    if (mxf_get_clip_lut(file, 2, &lut, &lutSize, nullptr) != 0) {
        index = 0;
        if (mxf_get_clip_lut(file, 0, &lut, &lutSize, nullptr) != 0) lut = nullptr;
    }
    if (lut) {
        const std::uint8_t* info = nullptr;
        std::uint64_t infoSize = 0;
        if (mxf_get_clip_look_information(file, &info, &infoSize) != 0) info = nullptr;
        const std::uint32_t* params = nullptr;
        if (mxf_get_clip_video_params(file, &params) != 0) params = nullptr;
        block.resize(MXF_ARRI_LOOK_BLOCK_LIMIT);
        std::uint64_t size = 0;
        const int rc = mxf_arri_build_look_block(lut, lutSize, info, infoSize, params, block.data(), block.size(), &size);
        if (rc != 0) {
            log::warning("{}: not enough space for lut {} ({})",
                         "+[ARRMxfMediaURLReader frameDataForArriMxfFile:header:frameIndex:fileHandleId:]", index, size);
            return std::nullopt;
        }
        block.resize(static_cast<std::size_t>(size));
        putLE32(patched.data() + ARRI_HDR_LOOK_LUT_OFFSET, static_cast<std::uint32_t>(MXF_ARRI_HEADER_SIZE + length));
        putLE32(patched.data() + ARRI_HDR_LOOK_LUT_SIZE, static_cast<std::uint32_t>(size));
    }
    auto image = copyFileData(fd, offset, length);
    if (!image) return std::nullopt;
    std::vector<std::uint8_t> frame(patched.begin(), patched.end());
    frame.insert(frame.end(), image->begin(), image->end());
    frame.insert(frame.end(), block.begin(), block.end());
    return frame;
}

std::optional<std::vector<std::uint8_t>> ARRMxfMediaURLReader::frameDataAtIndex(std::uint64_t index) {
    std::lock_guard lock(mutex_);
    return frameDataForArriMxfFile(file_, header_, index, fd_);
}

std::optional<std::vector<std::uint8_t>> ARRMxfMediaURLReader::rawFrameDataAtIndex(std::uint64_t index) {
    if (index >= frameCount_) return std::nullopt;
    return frameDataAtIndex(index);
}

avm::AVMOptions ARRMxfMediaURLReader::headerMetadata() const {
    avm::AVMOptions metadata = acquisitionMetadata_.merged(ARRDecodeQueue::metadataForRawFileHeader(headerRecord()));
    metadata.set("Manufacturer", std::string("ARRI"));
    return metadata;
}

bool ARRMxfMediaURLReader::audioNeedsToBeExtracted() const {
    std::lock_guard lock(mutex_);
    return file_ && file_->sound_descriptor_key && !audioURLReader();
}

void ARRMxfMediaURLReader::enumerateReaderSupportedPixelFormatsWithBlock(const avm::AVMPixelFormatBlock& block) {
    if (!block) return;
    bool stop = false;
    block(ARRDecodedRGBFrame::nativelyDecodedPixelFormat(), stop);
}

std::int64_t ARRMxfMediaURLReader::bitDepthOfFirstTrackOfMediaType(avm::AVMMediaType mediaType) {
    return mediaType == avm::kAVMMediaTypeVideo ? 16 : avm::kAVMUnsetInteger;
}

std::optional<fs::path> ARRMxfMediaURLReader::fileURLForMediaType(avm::AVMMediaType mediaType) {
    if (mediaType != avm::kAVMMediaTypeAudio) return mediaFileURL();
    if (auto audio = audioURLReader()) return audio->mediaFileURL();
    std::lock_guard lock(mutex_);
    if (!file_ || !file_->sound_descriptor_key) return std::nullopt;
    return mediaFileURL();
}

void ARRMxfMediaURLReader::updateReaderForMediaType(avm::AVMMediaType mediaType, const fs::path& url) {
    if (mediaType == avm::kAVMMediaTypeAudio) setAudioURLReader(AVMMediaURLReader::audioFileReaderForURL(url, {}));
}

bool ARRMxfMediaURLReader::beginReading() {
    if (outputs().empty()) return false;
    const auto audio = audioURLReader();
    return audio ? audio->beginReading() : true;
}

void ARRMxfMediaURLReader::decodeRawFramesAtIndexes(const std::set<std::uint64_t>& indexes,
                                                    const avm::AVMOptions& decoderSettings,
                                                    FramesHandler completionHandler) {
    if (!completionHandler || indexes.empty()) return;
    mediorb::services::ImagesByIndex result;
    auto queue = ARRDecodeQueue::decodeQueue<ARRCpuDecodeQueue>();
    {
        std::lock_guard lock(mutex_);
        // A queue that could not be configured decodes nothing: the caller gets no frames.
        if (auto status = queue->configureSettingsBasedOnWrappedMXFStruct(
                file_, headerRecord(), decoderSettings, colorDecodingOptionsFromMXFFile(file_, decoderSettings));
            !status) {
            // The reason is the reader's, so the caller that gets no frames can say why.
            log::error("ARRI MXF frames not decoded: {}", status.error().message());
            setError(status.error());
            completionHandler({});
            return;
        }
    }
    for (std::uint64_t index : indexes) {
        if (index >= frameCount_) continue;
        auto bytes = rawFrameDataAtIndex(index);
        if (!bytes) continue;
        std::promise<avm::AVMImageRef> decoded;
        queue->asynchronuslyDecodeRawFrameData(std::move(*bytes), [&decoded](avm::AVMImageRef image) { decoded.set_value(image); });
        if (auto image = decoded.get_future().get()) result[index] = std::move(image);
    }
    completionHandler(std::move(result));
}

bool ARRMxfMediaURLReader::addVideoOutput(const avm::AVMReaderOutputPointer& output) {
    auto own = std::dynamic_pointer_cast<ARRMxfVideoMediaReaderOutput>(output);
    if (!own) return false;
    return AVMMediaURLReader::addOutput(output);
}

avm::AVMMediaTimeRange ARRMxfMediaURLReader::videoTimeRange(const avm::AVMOptions& options) {
    if (frameCount_ == 0) return avm::kAVMMediaTimeRangeInvalid;
    std::optional<avm::AVMFramesPerSeconds> fps;
    if (auto rate = options.doubleValue(cc::kAVMNumericFrameRateKey); rate && *rate > 0)
        fps = avm::AVMFrameRate::fpsForFloatingPointFrameRate(*rate);
    else
        fps = playbackRate(headerMetadata());
    if (!fps || !avm::AVMFramesPerSecondsIsValid(*fps) ||
        fps->frames > static_cast<std::uint64_t>(std::numeric_limits<avm::AVMTimeScale>::max()))
        return avm::kAVMMediaTimeRangeInvalid;
    const auto scale = static_cast<avm::AVMTimeScale>(fps->frames);
    // The track lasts as long as its buffers' stamps say: one nominal frame length each.
    return avm::AVMMediaTimeRangeMake(
        avm::AVMTimeMake(0, scale),
        avm::AVMTimeMake(static_cast<avm::AVMTimeValue>(fps->nominalSeconds * frameCount_), scale));
}

avm::AVMEssenceList ARRMxfMediaURLReader::videoEssences(const avm::AVMOptions& options) {
    if (frameCount_ == 0) return {};
    const ARRChosenDecode decode = chooseDecodeForOutputEssence(
        options, avm::AVMSize{static_cast<double>(kARRUnset), static_cast<double>(kARRUnset)},
        [this](const avm::AVMOptions& settings) {
            avm::AVMImageRef image;
            decodeRawFramesAtIndexes({0}, settings, [&image](mediorb::services::ImagesByIndex images) {
                if (!images.empty()) image = images.begin()->second;
            });
            return image;
        });
    auto essence = ARRVideoMediaEssence::mediaEssence();
    const auto format = ARRDecodedRGBFrame::nativelyDecodedPixelFormat();
    essence->setFormatId(format);
    essence->setMediaSource(0);
    essence->setPixelFormat(format);
    essence->setDimensions(decode.chosen);
    essence->setScaleFactor(decode.factor);
    essence->setNativeDimensions(decode.native);
    if (auto fps = playbackRate(headerMetadata())) essence->setFrameRate(*fps);
    return {essence};
}

std::vector<avm::AVMReaderOutputPointer> ARRMxfMediaURLReader::unattachedVideoOutputs(const avm::AVMOptions& options) {
    if (frameCount_ == 0) return {};
    const avm::AVMOptions proxy = proxySettingsForInputEssence(options);
    avm::AVMOptions outputOptions = options;
    outputOptions.set(kARRProxyOptionsKey, proxy);
    auto output = avm::AVMFoundationMediaReaderOutput::mediaReaderOutputWithMediaType<ARRMxfVideoMediaReaderOutput>(
        avm::kAVMMediaTypeVideo, outputOptions);
    if (!output) return {};
    output->configureForReader(std::static_pointer_cast<ARRMxfMediaURLReader>(
                                   std::static_pointer_cast<avm::AVMMediaURLReader>(shared_from_this())),
                               proxy);
    if (auto fps = playbackRate(headerMetadata())) output->setNativeFPS(*fps);
    return {output};
}

// ---- Output ----------------------------------------------------------------------------------

bool ARRMxfVideoMediaReaderOutput::configureOutput() {
    if (mediaType() != avm::kAVMMediaTypeVideo && mediaType() != avm::kAVMMediaTypeUnknown) return false;
    // An MXF output always decodes on the processors.
    decodeQueue_ = ARRDecodeQueue::decodeQueue<ARRCpuDecodeQueue>();
    return decodeQueue_ != nullptr;
}

void ARRMxfVideoMediaReaderOutput::configureForReader(const std::shared_ptr<ARRMxfMediaURLReader>& reader,
                                                      const avm::AVMOptions& proxyOptions) {
    mxfReader_ = reader;
    if (!reader || !decodeQueue_) return;
    const avm::AVMOptions colour = ARRMxfMediaURLReader::colorDecodingOptionsFromMXFFile(reader->mxfFile(), options());
    auto status = decodeQueue_->configureSettingsBasedOnWrappedMXFStruct(reader->mxfFile(), reader->headerRecord(),
                                                                        proxyOptions, options().merged(colour));
    std::lock_guard lock(configurationMutex_);
    if (status) {
        configurationError_.reset();
        return;
    }
    log::error("ARRI MXF output not configured: {}", status.error().message());
    configurationError_ = status.error();
}

std::optional<outside::foundation::Error> ARRMxfVideoMediaReaderOutput::configurationError() const {
    std::lock_guard lock(configurationMutex_);
    return configurationError_;
}

std::uint64_t ARRMxfVideoMediaReaderOutput::sourceFrameCount() const {
    const auto reader = mxfReader();
    return reader ? reader->frameCount() : 0;
}

avm::AVMMediaTimeRange ARRMxfVideoMediaReaderOutput::sourceRangeOfInterest() const {
    const auto reader = mxfReader();
    return reader ? reader->mediaRangeOfInterest() : avm::kAVMMediaTimeRangeInvalid;
}

avm::AVMImageRef ARRMxfVideoMediaReaderOutput::decodeFrameAtIndex(std::uint64_t index) {
    const auto reader = mxfReader();
    if (!reader || !decodeQueue_) return nullptr;
    if (const auto error = configurationError()) {
        // The reading fails with the reason, for the caller, as other decode failures do.
        reader->setError(*error);
        return nullptr;
    }
    auto bytes = reader->frameDataAtIndex(index);
    return bytes ? decodeQueue_->imageForRawFrameData(*bytes) : nullptr;
}

}  // namespace rawbench
