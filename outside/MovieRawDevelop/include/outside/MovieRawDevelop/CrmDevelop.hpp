#pragma once
// The development calls the Canon RAW image decoder makes: allocation per device, GPU
// queries, header packing, format identification, image information, processing
// contexts and frame development.
//
// What is read of a movie's header:
// - Header item 1 is the Canon metadata box as the movie holds it (8-byte box header,
//   16-byte extended type), item 2 the "CRAW" sample entry, item 0x10001 the frame's
//   timed-metadata record.
// - The CRAW entry is a visual sample entry: width and height are the 16-bit fields at
//   bytes 32 and 34 of the entry, as in every ISO visual sample entry.
// - Information items are looked up in a tag list: 32-bit big-endian id, 32-bit
//   big-endian length, value (numbers big-endian, strings without a terminator), read
//   from the metadata box after its extended type and from the timed-metadata record
//   after its first 8 bytes (the record's own head). An item is found only when its
//   length equals the width asked; strings take any length below the output size.
//   Without a width (id 1) or height (id 2) item, the CRAW entry's fields answer.
// - A CRAW entry whose compressor-name field (byte 50, a Pascal string) reads
//   "QuillonSynthetic" marks the synthetic format kCrmFormatSynthetic; every other
//   entry is camera-compressed (kCrmFormatCameraCompressed).
// - A synthetic frame is "QCRF", 32-bit big-endian width and height, then
//   width x height x 3 16-bit big-endian samples R, G, B, rows top to bottom.
//   Camera-compressed frames cannot be developed here: CrmGetImage answers
//   kCrmErrorCameraCompressedFrame and logs why.

#include <cstddef>
#include <cstdint>
#include <string>

namespace outside::MovieRawDevelop {

inline constexpr std::int32_t kCrmSuccess = 0;
inline constexpr std::int32_t kCrmErrorInvalidParameter = 0x80000021;
inline constexpr std::int32_t kCrmErrorNotFound = 0x80000061;
inline constexpr std::int32_t kCrmErrorBufferTooSmall = 0x80000062;
inline constexpr std::int32_t kCrmErrorCameraCompressedFrame = 0x80000071;
inline constexpr std::int32_t kCrmErrorBadFrame = 0x80000072;
inline constexpr std::int32_t kCrmErrorUnsupportedOutput = 0x80000073;

inline constexpr std::int32_t kCrmFormatSynthetic = 0x5153594E;          // 'QSYN'
inline constexpr std::int32_t kCrmFormatCameraCompressed = 0x43525820;   // 'CRX '
inline constexpr const char* kCrmSyntheticCompressorName = "QuillonSynthetic";

inline constexpr std::int32_t kCrmDeviceCPU = 1;
inline constexpr std::int32_t kCrmDeviceGPU = 2;
inline constexpr std::int32_t kCrmDeviceMultiGPU = 4;

inline constexpr std::int32_t kCrmHeaderMetadataBox = 1;
inline constexpr std::int32_t kCrmHeaderCrawEntry = 2;
inline constexpr std::int32_t kCrmHeaderTimedMetadata = 0x10001;

struct tagCrmGpuSystemInfo {
    std::int32_t deviceNum = 0;
    std::uint8_t driverVersion[2] = {0, 0};
    std::uint8_t runtimeVersion[2] = {0, 0};
};

struct tagCrmGpuInfo {
    char name[256] = {};
    std::uint32_t available = 0;
    std::uint32_t version = 0;
};

struct tagCrmHeader {
    std::int32_t kind = 0;
    std::uint8_t* data = nullptr;
    std::int32_t size = 0;
};

struct tagCrmDevParamV13 {
    std::int32_t structSize;
    std::int32_t version;
    std::int32_t formatId;
    std::int32_t whiteBalanceSetting;
    std::uint32_t clickWhiteBalancePointX;
    std::uint32_t clickWhiteBalancePointY;
    float tint;
    float exposure;
    std::uint32_t colorTemperature;
    std::uint32_t sharpness;
    std::int32_t reserved1;
    std::int32_t gamma;
    std::int32_t whiteBalanceGains[4];
    std::int32_t reserved0;
    std::int32_t colorSpace;
    std::int32_t isoSetting;
    std::uint32_t isoSpeed;
};

struct tagCrmResParamV13 {
    std::int32_t structSize;
    std::int32_t version;
    std::int32_t formatId;
    std::int32_t debayerSetting;
    std::int32_t downscale;  // 1 full, 2 half, 3 quarter
    std::uint32_t cropX;
    std::uint32_t cropY;
    std::uint32_t cropWidth;
    std::uint32_t cropHeight;
    std::int32_t reserved2;
    std::int32_t lensSqueeze;
    std::int32_t inDataType;
    std::int32_t inBufferType;
    std::int32_t outDataType;
    std::int32_t outBufferType;
    std::int32_t decodeLevel;
};

std::int32_t CrmInitializeSDK();
void* CrmAllocate(std::int32_t device, std::size_t size);
void CrmDeallocate(std::int32_t device, void* memory);
// No GPU device is offered here: deviceNum is 0.
std::int32_t CrmGetGpuSystemInfoWithDevice(std::int32_t device, tagCrmGpuSystemInfo* info);
std::int32_t CrmGetGpuInfoListWithDevice(std::int32_t device, tagCrmGpuInfo* list, std::int32_t count);
// Packs the items (32-bit kind, 32-bit size, bytes each) into out; *packedSize receives
// the bytes written.
std::int32_t CrmCreateHeaderPack(tagCrmHeader* const* items, std::int32_t count, std::uint8_t* out,
                                 std::int32_t capacity, std::int32_t* packedSize);
std::int32_t CrmGetFormatId(const std::uint8_t* header, std::int32_t headerSize, std::int32_t* formatId);
// Reads information item infoId into out (outSize bytes).
std::int32_t CrmGetImageInfo(std::int32_t formatId, const std::uint8_t* header, std::int32_t headerSize,
                             std::int32_t infoId, void* out, std::int32_t outSize);
std::int32_t CrmCreateProcessRef(std::int32_t formatId, std::int32_t device, std::uint32_t deviceMask,
                                 std::int32_t processType, std::int32_t threads, void** processRef);
std::int32_t CrmReleaseProcessRef(void* processRef);
std::int32_t CrmGetOutImageSize(void* processRef, const tagCrmResParamV13* resParam, std::int32_t* width,
                                std::int32_t* height, std::int32_t reserved1, std::int32_t reserved2);
std::int32_t CrmGetImage(void* processRef, std::uint8_t* out, std::int32_t outSize, std::int32_t* outValue,
                         std::uint32_t bitsPerSample, std::uint32_t samplesPerPixel, std::int32_t rowBytes,
                         std::int32_t sampleSequence, const std::uint8_t* src, std::int32_t srcSize,
                         const tagCrmDevParamV13* devParam, const tagCrmResParamV13* resParam,
                         const std::uint8_t* header, std::int32_t headerSize);
// What the last failing call of this thread said.
std::string CrmLastErrorMessage();

}  // namespace outside::MovieRawDevelop
