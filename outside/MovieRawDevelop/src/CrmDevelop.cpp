#include "outside/MovieRawDevelop/CrmDevelop.hpp"

#include <cstdlib>
#include <cstring>
#include <new>

#include "outside/foundation/Log.hpp"

namespace outside::MovieRawDevelop {

namespace {

thread_local std::string lastError;

std::int32_t fail(std::int32_t code, std::string message) {
    lastError = std::move(message);
    return code;
}

std::uint32_t be32(const std::uint8_t* p) {
    return (std::uint32_t{p[0]} << 24) | (std::uint32_t{p[1]} << 16) | (std::uint32_t{p[2]} << 8) | p[3];
}
std::uint16_t be16(const std::uint8_t* p) { return static_cast<std::uint16_t>((p[0] << 8) | p[1]); }

struct Item {
    const std::uint8_t* data = nullptr;
    std::uint32_t size = 0;
};

// Item `kind` of a packed header.
Item findItem(const std::uint8_t* header, std::int32_t headerSize, std::int32_t kind) {
    if (!header || headerSize <= 0) return {};
    const auto total = static_cast<std::uint32_t>(headerSize);
    std::uint32_t at = 0;
    while (total - at >= 8) {
        const std::uint32_t itemKind = be32(header + at);
        const std::uint32_t size = be32(header + at + 4);
        if (size > total - at - 8) return {};
        if (itemKind == static_cast<std::uint32_t>(kind)) return {header + at + 8, size};
        at += 8 + size;
    }
    return {};
}

// Tag `id` of a tag list.
Item findTag(Item list, std::uint32_t id) {
    std::uint32_t at = 0;
    while (list.data && list.size - at >= 8) {
        const std::uint32_t tag = be32(list.data + at);
        const std::uint32_t length = be32(list.data + at + 4);
        if (length > list.size - at - 8) return {};
        if (tag == id) return {list.data + at + 8, length};
        at += 8 + length;
    }
    return {};
}

Item tail(Item item, std::uint32_t skip) {
    if (!item.data || item.size < skip) return {};
    return {item.data + skip, item.size - skip};
}

bool isSynthetic(Item craw) {
    const std::size_t nameLength = std::strlen(kCrmSyntheticCompressorName);
    if (!craw.data || craw.size < 51 + nameLength) return false;
    return craw.data[50] == nameLength && std::memcmp(craw.data + 51, kCrmSyntheticCompressorName, nameLength) == 0;
}

struct ProcessContext {
    std::int32_t formatId = 0;
};

int divisorOf(std::int32_t downscale) { return downscale == 2 ? 2 : downscale == 3 ? 4 : 1; }

void putBE16(std::uint8_t* out, std::uint16_t v) {
    out[0] = static_cast<std::uint8_t>(v >> 8);
    out[1] = static_cast<std::uint8_t>(v);
}

}  // namespace

std::int32_t CrmInitializeSDK() { return kCrmSuccess; }

void* CrmAllocate(std::int32_t, std::size_t size) { return std::calloc(size ? size : 1, 1); }

void CrmDeallocate(std::int32_t, void* memory) { std::free(memory); }

std::int32_t CrmGetGpuSystemInfoWithDevice(std::int32_t, tagCrmGpuSystemInfo* info) {
    if (!info) return fail(kCrmErrorInvalidParameter, "no GPU information record");
    *info = tagCrmGpuSystemInfo{};
    return kCrmSuccess;
}

std::int32_t CrmGetGpuInfoListWithDevice(std::int32_t, tagCrmGpuInfo* list, std::int32_t count) {
    if (count > 0 && !list) return fail(kCrmErrorInvalidParameter, "no GPU list");
    for (std::int32_t i = 0; i < count; ++i) list[i] = tagCrmGpuInfo{};
    return kCrmSuccess;
}

std::int32_t CrmCreateHeaderPack(tagCrmHeader* const* items, std::int32_t count, std::uint8_t* out,
                                 std::int32_t capacity, std::int32_t* packedSize) {
    if (!items || !out || !packedSize || count < 0 || capacity < 0)
        return fail(kCrmErrorInvalidParameter, "bad header pack parameters");
    std::uint64_t at = 0;
    for (std::int32_t i = 0; i < count; ++i) {
        const tagCrmHeader* item = items[i];
        if (!item || item->size < 0 || (item->size > 0 && !item->data))
            return fail(kCrmErrorInvalidParameter, "bad header item");
        if (at + 8 + static_cast<std::uint64_t>(item->size) > static_cast<std::uint64_t>(capacity))
            return fail(kCrmErrorBufferTooSmall, "header items exceed the header buffer");
        const std::uint32_t words[2] = {static_cast<std::uint32_t>(item->kind), static_cast<std::uint32_t>(item->size)};
        for (int w = 0; w < 2; ++w)
            for (int b = 0; b < 4; ++b) out[at + static_cast<std::uint64_t>(4 * w + b)] = static_cast<std::uint8_t>(words[w] >> (24 - 8 * b));
        if (item->size > 0) std::memcpy(out + at + 8, item->data, static_cast<std::size_t>(item->size));
        at += 8 + static_cast<std::uint64_t>(item->size);
    }
    *packedSize = static_cast<std::int32_t>(at);
    return kCrmSuccess;
}

std::int32_t CrmGetFormatId(const std::uint8_t* header, std::int32_t headerSize, std::int32_t* formatId) {
    if (!formatId) return fail(kCrmErrorInvalidParameter, "no format id output");
    const Item craw = findItem(header, headerSize, kCrmHeaderCrawEntry);
    if (!craw.data) return fail(kCrmErrorNotFound, "the header holds no CRAW entry");
    *formatId = isSynthetic(craw) ? kCrmFormatSynthetic : kCrmFormatCameraCompressed;
    return kCrmSuccess;
}

std::int32_t CrmGetImageInfo(std::int32_t, const std::uint8_t* header, std::int32_t headerSize, std::int32_t infoId,
                             void* out, std::int32_t outSize) {
    if (!out || outSize <= 0) return fail(kCrmErrorInvalidParameter, "no information output");
    const auto id = static_cast<std::uint32_t>(infoId);
    Item value = findTag(tail(findItem(header, headerSize, kCrmHeaderMetadataBox), 24), id);
    if (!value.data) value = findTag(tail(findItem(header, headerSize, kCrmHeaderTimedMetadata), 8), id);
    const bool isString = (id >> 16) == 2 ? id == 0x20001 : (id >> 16) == 3 && id <= 0x30004;
    if (value.data && isString) {
        if (value.size >= static_cast<std::uint32_t>(outSize)) return fail(kCrmErrorBufferTooSmall, "string too long");
        std::memcpy(out, value.data, value.size);
        static_cast<char*>(out)[value.size] = '\0';
        return kCrmSuccess;
    }
    if (value.data) {
        if (value.size != static_cast<std::uint32_t>(outSize))
            return fail(kCrmErrorNotFound, "information item of another width");
        auto* bytes = static_cast<std::uint8_t*>(out);
        // Numbers are stored big-endian; fields of two numbers (ratios) are two of them.
        const std::uint32_t part = (id == 0x10007 || id == 0x50003 || id == 0x50005 || id == 0x60002) ? outSize / 2
                                                                                                     : outSize;
        for (std::uint32_t start = 0; start < value.size; start += part)
            for (std::uint32_t i = 0; i < part; ++i) bytes[start + i] = value.data[start + part - 1 - i];
        return kCrmSuccess;
    }
    if ((id == 1 || id == 2) && outSize == 2) {
        const Item craw = findItem(header, headerSize, kCrmHeaderCrawEntry);
        if (craw.data && craw.size >= 36) {
            const std::uint16_t v = be16(craw.data + (id == 1 ? 32 : 34));
            std::memcpy(out, &v, 2);
            return kCrmSuccess;
        }
    }
    return fail(kCrmErrorNotFound, "no such information item");
}

std::int32_t CrmCreateProcessRef(std::int32_t formatId, std::int32_t device, std::uint32_t, std::int32_t,
                                 std::int32_t, void** processRef) {
    if (!processRef) return fail(kCrmErrorInvalidParameter, "no process reference output");
    if (device != kCrmDeviceCPU) return fail(kCrmErrorInvalidParameter, "no GPU device here");
    auto* context = new (std::nothrow) ProcessContext{formatId};
    if (!context) return fail(kCrmErrorInvalidParameter, "out of memory");
    *processRef = context;
    return kCrmSuccess;
}

std::int32_t CrmReleaseProcessRef(void* processRef) {
    delete static_cast<ProcessContext*>(processRef);
    return kCrmSuccess;
}

std::int32_t CrmGetOutImageSize(void* processRef, const tagCrmResParamV13* resParam, std::int32_t* width,
                                std::int32_t* height, std::int32_t, std::int32_t) {
    if (!processRef || !resParam || !width || !height) return fail(kCrmErrorInvalidParameter, "bad size query");
    const int divisor = divisorOf(resParam->downscale);
    *width = static_cast<std::int32_t>(resParam->cropWidth / static_cast<std::uint32_t>(divisor));
    *height = static_cast<std::int32_t>(resParam->cropHeight / static_cast<std::uint32_t>(divisor));
    return kCrmSuccess;
}

std::int32_t CrmGetImage(void* processRef, std::uint8_t* out, std::int32_t outSize, std::int32_t* outValue,
                         std::uint32_t bitsPerSample, std::uint32_t samplesPerPixel, std::int32_t rowBytes,
                         std::int32_t sampleSequence, const std::uint8_t* src, std::int32_t srcSize,
                         const tagCrmDevParamV13*, const tagCrmResParamV13* resParam, const std::uint8_t*,
                         std::int32_t) {
    auto* context = static_cast<ProcessContext*>(processRef);
    if (!context || !out || !src || !resParam || srcSize < 0 || outSize < 0 || rowBytes <= 0)
        return fail(kCrmErrorInvalidParameter, "bad development parameters");
    if (context->formatId != kCrmFormatSynthetic) {
        foundation::log::error("Canon RAW: camera-compressed (CRX) frames cannot be decoded on this system");
        return fail(kCrmErrorCameraCompressedFrame, "camera-compressed (CRX) frames cannot be decoded on this system");
    }
    if (srcSize < 12 || std::memcmp(src, "QCRF", 4) != 0) return fail(kCrmErrorBadFrame, "not a synthetic frame");
    const std::uint64_t w = be32(src + 4);
    const std::uint64_t h = be32(src + 8);
    // Frame sides are 16-bit in the movie's sample entry; larger ones are damage.
    if (w == 0 || h == 0 || w > 0xFFFF || h > 0xFFFF || w * h * 6 > static_cast<std::uint64_t>(srcSize) - 12)
        return fail(kCrmErrorBadFrame, "synthetic frame shorter than its size");
    const std::uint64_t cx = resParam->cropX, cy = resParam->cropY;
    const std::uint64_t cw = resParam->cropWidth, ch = resParam->cropHeight;
    if (cw == 0 || ch == 0 || cx + cw > w || cy + ch > h) return fail(kCrmErrorBadFrame, "crop outside the frame");
    const std::uint64_t divisor = static_cast<std::uint64_t>(divisorOf(resParam->downscale));
    const std::uint64_t ow = cw / divisor, oh = ch / divisor;
    std::uint64_t pixelBytes = 0;
    if (sampleSequence == 1 && bitsPerSample == 8) pixelBytes = 3;
    else if (sampleSequence == 2 && bitsPerSample == 8) pixelBytes = 3;
    else if ((sampleSequence == 1 && bitsPerSample == 16) || sampleSequence == 18) pixelBytes = 6;
    else if (sampleSequence == 17) pixelBytes = 4;
    else if (sampleSequence == 19) pixelBytes = 8;
    if (pixelBytes == 0 || samplesPerPixel == 0)
        return fail(kCrmErrorUnsupportedOutput, "output sample sequence not developed here");
    if (static_cast<std::uint64_t>(rowBytes) < ow * pixelBytes ||
        static_cast<std::uint64_t>(rowBytes) * oh > static_cast<std::uint64_t>(outSize))
        return fail(kCrmErrorBufferTooSmall, "output buffer too small");
    const std::uint8_t* samples = src + 12;
    for (std::uint64_t y = 0; y < oh; ++y) {
        std::uint8_t* row = out + y * static_cast<std::uint64_t>(rowBytes);
        for (std::uint64_t x = 0; x < ow; ++x) {
            const std::uint8_t* p = samples + ((cy + y * divisor) * w + cx + x * divisor) * 6;
            const std::uint16_t r = be16(p), g = be16(p + 2), b = be16(p + 4);
            std::uint8_t* o = row + x * pixelBytes;
            switch (pixelBytes) {
            case 3:
                if (sampleSequence == 1) {
                    o[0] = static_cast<std::uint8_t>(r >> 8), o[1] = static_cast<std::uint8_t>(g >> 8), o[2] = static_cast<std::uint8_t>(b >> 8);
                } else {
                    o[0] = static_cast<std::uint8_t>(b >> 8), o[1] = static_cast<std::uint8_t>(g >> 8), o[2] = static_cast<std::uint8_t>(r >> 8);
                }
                break;
            case 6:
                putBE16(o, r), putBE16(o + 2, g), putBE16(o + 4, b);
                break;
            case 4: {
                const std::uint32_t word = (std::uint32_t{r} >> 6 << 22) | (std::uint32_t{g} >> 6 << 12) | (std::uint32_t{b} >> 6 << 2);
                o[0] = static_cast<std::uint8_t>(word >> 24), o[1] = static_cast<std::uint8_t>(word >> 16);
                o[2] = static_cast<std::uint8_t>(word >> 8), o[3] = static_cast<std::uint8_t>(word);
                break;
            }
            default:
                putBE16(o, 0xFFFF), putBE16(o + 2, r), putBE16(o + 4, g), putBE16(o + 6, b);
                break;
            }
        }
    }
    if (outValue) *outValue = 0;
    return kCrmSuccess;
}

std::string CrmLastErrorMessage() { return lastError; }

}  // namespace outside::MovieRawDevelop
