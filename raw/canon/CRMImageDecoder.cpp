#include "canon/CRMImageDecoder.hpp"

#include <strings.h>

#include "outside/Crossconst/OptionKeys.hpp"
#include "outside/QuillonAVMediaFoundation/AVMPixelFormat.hpp"

namespace rawbench {

namespace dev = outside::MovieRawDevelop;
namespace cc = outside::Crossconst;

namespace {

bool hasExtension(const std::filesystem::path& url, const char* extension) {
    const std::string ext = url.extension().string();
    return ext.size() > 1 && strcasecmp(ext.c_str() + 1, extension) == 0;
}

}  // namespace

CRMImageDecoder::CRMImageDecoder() : decoderSettings_(CRMImageDecoderSettings::defaultDecoderSettingsForCompressedCRM(8)) {
    for (auto& slot : crmHeader_) slot = std::make_unique<dev::tagCrmHeader>();
}

CRMImageDecoder::~CRMImageDecoder() { destroyUnderlyingDecoderItems(); }

std::unique_ptr<CRMImageDecoder> CRMImageDecoder::imageDecoderForCRMFileAtURL(const std::filesystem::path& url,
                                                                              const avm::AVMOptions& decoderSettings) {
    auto decoder = std::make_unique<CRMImageDecoder>();
    decoder->urlToDecode_ = url;
    const auto depth = decoderSettings.integerValue(cc::kAVMDesiredOutputBitDepthKey).value_or(8);
    decoder->decoderSettings_ =
        CRMImageDecoderSettings::defaultDecoderSettingsForCompressedCRM(static_cast<std::uint64_t>(depth < 0 ? 8 : depth));
    return decoder;
}

bool CRMImageDecoder::isCRMFile() const { return hasExtension(urlToDecode_, "crm"); }
bool CRMImageDecoder::isRMFFile() const { return hasExtension(urlToDecode_, "rmf"); }

bool CRMImageDecoder::createProcessContext() {
    const std::int32_t device = decoderSettings_->useDevice;
    std::uint32_t mask = 0;
    if (device == dev::kCrmDeviceGPU || device == dev::kCrmDeviceMultiGPU) {
        if (gpuSystemInfo_.deviceNum <= 0) return false;
        for (std::int32_t p = 0; p < gpuSystemInfo_.deviceNum; ++p) {
            if (gpuInfo_[static_cast<std::size_t>(p)].available != 1) continue;
            if (p > 7) return false;
            mask |= 1u << p;
            if (device == dev::kCrmDeviceGPU) break;
        }
        // One GPU asked and none usable: configured without a context; decodes then fail.
        if (device == dev::kCrmDeviceGPU && mask == 0) return true;
    } else if (device != dev::kCrmDeviceCPU) {
        return false;
    }
    return dev::CrmCreateProcessRef(formatId_, device, mask, processType_, 3, &processRef_) == dev::kCrmSuccess;
}

void CRMImageDecoder::configureImageDecoder() {
    if (configured_) return;
    const bool crm = isCRMFile();
    if (isRMFFile()) return;
    const std::int32_t device = decoderSettings_->useDevice;
    if (dev::CrmGetGpuSystemInfoWithDevice(device, &gpuSystemInfo_) != dev::kCrmSuccess) return;
    if (gpuSystemInfo_.deviceNum > 0) {
        gpuInfo_ = std::make_unique<dev::tagCrmGpuInfo[]>(static_cast<std::size_t>(gpuSystemInfo_.deviceNum));
        if (dev::CrmGetGpuInfoListWithDevice(device, gpuInfo_.get(), gpuSystemInfo_.deviceNum) != dev::kCrmSuccess)
            return;
    }
    if (!srcBuffer_) srcBuffer_ = static_cast<std::uint8_t*>(dev::CrmAllocate(device, kCRMBufferSize));
    if (!headerBuffer_) headerBuffer_ = static_cast<std::uint8_t*>(dev::CrmAllocate(device, kCRMBufferSize));
    if (!srcBuffer_ || !headerBuffer_) return;
    if (crm) {
        if (!crmRef_ && crm_movie_load(&crmRef_, urlToDecode_.c_str()) != CRM_RESULT_SUCCESS) return;
        canonMetadataBoxSize_ = crm_movie_read_canon_metadata_box(crmRef_, nullptr, 0);
        crawEntrySize_ = crm_movie_read_craw_entry(crmRef_, nullptr, 0);
        if (canonMetadataBoxSize_ <= 0 || crawEntrySize_ <= 0 || crm_movie_read_timed_meta(crmRef_, 0, nullptr, 0) <= 0)
            return;
        dev::CrmDeallocate(device, canonMetadataBox_);
        dev::CrmDeallocate(device, crawEntry_);
        canonMetadataBox_ = static_cast<std::uint8_t*>(dev::CrmAllocate(device, static_cast<std::size_t>(canonMetadataBoxSize_)));
        crawEntry_ = static_cast<std::uint8_t*>(dev::CrmAllocate(device, static_cast<std::size_t>(crawEntrySize_)));
        if (!canonMetadataBox_ || !crawEntry_) return;
        crm_movie_read_canon_metadata_box(crmRef_, canonMetadataBox_, canonMetadataBoxSize_);
        crm_movie_read_craw_entry(crmRef_, crawEntry_, crawEntrySize_);
        *crmHeader_[0] = {dev::kCrmHeaderMetadataBox, canonMetadataBox_, canonMetadataBoxSize_};
        *crmHeader_[1] = {dev::kCrmHeaderCrawEntry, crawEntry_, crawEntrySize_};
        *crmHeader_[2] = {dev::kCrmHeaderTimedMetadata, nullptr, 0};
        dev::tagCrmHeader* items[3] = {crmHeader_[0].get(), crmHeader_[1].get(), crmHeader_[2].get()};
        if (dev::CrmCreateHeaderPack(items, 3, headerBuffer_, kCRMBufferSize, &inHeaderSize_) != dev::kCrmSuccess) return;
        if (dev::CrmGetFormatId(headerBuffer_, inHeaderSize_, &formatId_) != dev::kCrmSuccess) return;
        offsetToImageData_ = 0;
        std::uint16_t width = 0, height = 0;
        if (dev::CrmGetImageInfo(formatId_, headerBuffer_, inHeaderSize_, 1, &width, 2) != dev::kCrmSuccess) return;
        if (dev::CrmGetImageInfo(formatId_, headerBuffer_, inHeaderSize_, 2, &height, 2) != dev::kCrmSuccess) return;
        captureWidth_ = width;
        captureHeight_ = height;
        processType_ = 3;
    } else {
        formatId_ = 0;
        processType_ = 0;
    }
    if (!processRef_ && !createProcessContext()) return;

    const CRMImageDecoderSettings& s = *decoderSettings_;
    devParam_ = std::make_unique<dev::tagCrmDevParamV13>(dev::tagCrmDevParamV13{
        80, 0x40001, formatId_, s.whiteBalanceSetting, s.clickWhiteBalancePointX, s.clickWhiteBalancePointY, s.tint,
        s.exposure, s.colorTemperature, s.sharpness, 1, s.gamma, {0, 0, 0, 0}, 0, s.colorSpace, s.isoSetting,
        s.isoSpeed});
    if (s.cropWidth == 0 || s.cropHeight == 0) {
        decoderSettings_->cropWidth = static_cast<std::uint32_t>(captureWidth_);
        decoderSettings_->cropHeight = static_cast<std::uint32_t>(captureHeight_);
    }
    resParam_ = std::make_unique<dev::tagCrmResParamV13>(dev::tagCrmResParamV13{
        64, 0x40002, formatId_, s.debayerSetting, s.downscale, s.cropX, s.cropY, s.cropWidth, s.cropHeight, 2,
        s.lensSqueeze, s.inDataType, s.inBufferType, s.outDataType, s.outBufferType, s.decodeLevel});
    configured_ = true;
}

void CRMImageDecoder::updateScaleFactor(std::uint64_t scaleFactor) {
    if (!configured_) return;
    const std::int32_t downscale = scaleFactor == 1 ? 1 : scaleFactor == 2 ? 2 : 3;
    scaleFactor_ = scaleFactor == 1 ? 1 : scaleFactor == 2 ? 2 : 4;
    decoderSettings_->downscale = downscale;
    resParam_->downscale = downscale;
}

avm::FourCharCode CRMImageDecoder::outputCVPixelFormat() const {
    const auto bits = decoderSettings_->bitsPerSample;
    switch (decoderSettings_->sampleSequence) {
    case 1:
        return bits == 8 ? avm::kAVMPixelFormat24RGB : bits == 16 ? avm::kAVMPixelFormatB48r : 0;
    case 2:
        return bits == 8 ? avm::kAVMPixelFormat24BGR : 0;
    case 17:
        return avm::kAVMPixelFormatR10k;
    case 18:
        return avm::kAVMPixelFormatB48r;
    case 19:
        return avm::kAVMPixelFormatB64a;
    case 20:
        return avm::kAVMPixelFormatV216;
    default:
        return 0;
    }
}

bool CRMImageDecoder::decodeImageAtIndex(std::uint64_t index, avm::AVMPixelBufferRef& pixelBuffer) {
    if (!configured_ || !crmRef_ || index >= crm_movie_get_frame_count(crmRef_)) return false;
    // With one GPU asked and none usable there is no context to decode with.
    if (!processRef_) return false;
    const CRMImageDecoderSettings& s = *decoderSettings_;
    std::int32_t width = 0, height = 0;
    if (dev::CrmGetOutImageSize(processRef_, resParam_.get(), &width, &height, 0, 0) != dev::kCrmSuccess) return false;
    if (width <= 0 || height <= 0 || s.bitsPerSample == 0 || s.bitsPerSample > 32) return false;
    const std::uint64_t rowBytes =
        static_cast<std::uint64_t>(width) * s.samplesPerPixel * 4 / (32 / s.bitsPerSample);
    const std::uint64_t outSize = static_cast<std::uint64_t>(height) * rowBytes;
    if (rowBytes == 0 || outSize > static_cast<std::uint64_t>(INT32_MAX)) return false;
    const avm::FourCharCode format = outputCVPixelFormat();
    if (format == 0 || !isCRMFile()) return false;
    auto* out = static_cast<std::uint8_t*>(dev::CrmAllocate(s.useDevice, outSize));
    if (!out) return false;
    bool ok = false;
    const std::int32_t compressed = crm_movie_read_compressed_frame(crmRef_, index, srcBuffer_, kCRMBufferSize);
    const std::int32_t recordSize = compressed > 0 ? crm_movie_read_timed_meta(crmRef_, index, nullptr, 0) : 0;
    if (recordSize > 0) {
        timedMetadata_ = static_cast<std::uint8_t*>(dev::CrmAllocate(s.useDevice, static_cast<std::size_t>(recordSize)));
        if (timedMetadata_ && crm_movie_read_timed_meta(crmRef_, index, timedMetadata_, recordSize) == recordSize) {
            *crmHeader_[2] = {dev::kCrmHeaderTimedMetadata, timedMetadata_, recordSize};
            dev::tagCrmHeader* items[3] = {crmHeader_[0].get(), crmHeader_[1].get(), crmHeader_[2].get()};
            std::int32_t outValue = 0;
            if (dev::CrmCreateHeaderPack(items, 3, headerBuffer_, kCRMBufferSize, &inHeaderSize_) == dev::kCrmSuccess &&
                dev::CrmGetImage(processRef_, out, static_cast<std::int32_t>(outSize), &outValue, s.bitsPerSample,
                                 s.samplesPerPixel, static_cast<std::int32_t>(rowBytes), s.sampleSequence, srcBuffer_,
                                 compressed, devParam_.get(), resParam_.get(),
                                 inHeaderSize_ > 0 ? headerBuffer_ : nullptr, inHeaderSize_) == dev::kCrmSuccess) {
                const std::uint8_t* planes[1] = {out};
                ok = avm::AVMImage::fillEssenceOfPixelBufferRef(pixelBuffer, planes, width, height, format);
            } else {
                // The developer says why on this thread; the callers of the queue are told.
                std::lock_guard lock(failureMutex_);
                lastDecodeFailure_ = dev::CrmLastErrorMessage();
                if (lastDecodeFailure_->empty()) lastDecodeFailure_ = "frame " + std::to_string(index) + " is damaged";
            }
        }
    }
    if (timedMetadata_) {
        *crmHeader_[2] = {dev::kCrmHeaderTimedMetadata, nullptr, 0};
        dev::CrmDeallocate(s.useDevice, timedMetadata_);
        timedMetadata_ = nullptr;
    }
    dev::CrmDeallocate(s.useDevice, out);
    if (ok) {
        std::lock_guard lock(failureMutex_);
        lastDecodeFailure_.reset();
    }
    return ok;
}

std::optional<std::string> CRMImageDecoder::lastDecodeFailure() const {
    std::lock_guard lock(failureMutex_);
    return lastDecodeFailure_;
}

avm::AVMImageRef CRMImageDecoder::imageAtIndex(std::uint64_t index) {
    avm::AVMPixelBufferRef pixels;
    if (!decodeImageAtIndex(index, pixels)) return nullptr;
    return avm::AVMImage::imageWithPixelBuffer(std::move(pixels));
}

void CRMImageDecoder::destroyUnderlyingDecoderItems() {
    const std::int32_t device = decoderSettings_ ? decoderSettings_->useDevice : dev::kCrmDeviceCPU;
    if (crmRef_) crm_movie_close(crmRef_);
    crmRef_ = nullptr;
    gpuInfo_.reset();
    for (std::uint8_t** p : {&srcBuffer_, &headerBuffer_, &canonMetadataBox_, &crawEntry_, &timedMetadata_}) {
        dev::CrmDeallocate(device, *p);
        *p = nullptr;
    }
    if (processRef_) dev::CrmReleaseProcessRef(processRef_);
    processRef_ = nullptr;
    devParam_.reset();
    resParam_.reset();
    for (auto& slot : crmHeader_) slot.reset();
    configured_ = false;
}

}  // namespace rawbench
