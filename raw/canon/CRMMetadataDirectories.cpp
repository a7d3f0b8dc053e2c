#include "canon/CRMMetadataDirectories.hpp"

#include <algorithm>
#include <cstring>

namespace rawbench {

namespace {

// The uuid box header: size, "uuid", the 16-byte extended type; its child boxes follow.
constexpr std::size_t kChildrenStart = 24;
// A directory with more entries than this is no camera's.
constexpr std::uint16_t kMaximumEntries = 1024;

std::uint32_t be32(const std::uint8_t* p) {
    return std::uint32_t{p[0]} << 24 | std::uint32_t{p[1]} << 16 | std::uint32_t{p[2]} << 8 | p[3];
}

// One TIFF stream, bounds checked: every read answers nothing past its end.
class TiffStream {
public:
    TiffStream(const std::uint8_t* data, std::size_t size) : data_(data), size_(size) {
        if (size_ < 8) return;
        if (std::memcmp(data_, "II\x2A\0", 4) == 0) little_ = true, valid_ = true;
        else if (std::memcmp(data_, "MM\0\x2A", 4) == 0) little_ = false, valid_ = true;
    }
    bool valid() const { return valid_; }
    std::optional<std::uint32_t> firstDirectory() const { return valid_ ? u32(4) : std::nullopt; }

    std::optional<std::uint16_t> u16(std::size_t at) const {
        if (at > size_ || size_ - at < 2) return std::nullopt;
        const std::uint8_t* p = data_ + at;
        return static_cast<std::uint16_t>(little_ ? p[0] | p[1] << 8 : p[0] << 8 | p[1]);
    }
    std::optional<std::uint32_t> u32(std::size_t at) const {
        if (at > size_ || size_ - at < 4) return std::nullopt;
        const std::uint8_t* p = data_ + at;
        return little_ ? std::uint32_t{p[0]} | std::uint32_t{p[1]} << 8 | std::uint32_t{p[2]} << 16 | std::uint32_t{p[3]} << 24
                       : be32(p);
    }

    struct Entry {
        std::uint16_t type = 0;
        std::uint32_t count = 0;
        std::size_t valueAt = 0;  // where the value is: in the entry, or at its offset
    };
    // The entry of the first directory with the tag.
    std::optional<Entry> find(std::uint16_t tag) const {
        const auto directory = firstDirectory();
        if (!directory) return std::nullopt;
        const auto count = u16(*directory);
        if (!count || *count > kMaximumEntries) return std::nullopt;
        for (std::uint16_t i = 0; i < *count; ++i) {
            const std::size_t at = std::size_t{*directory} + 2 + std::size_t{i} * 12;
            const auto id = u16(at), type = u16(at + 2);
            const auto values = u32(at + 4);
            if (!id || !type || !values) return std::nullopt;
            if (*id != tag) continue;
            const std::size_t width = *type == 3 ? 2 : *type == 4 ? 4 : 1;
            Entry entry{*type, *values, at + 8};
            if (std::uint64_t{*values} * width > 4) {
                const auto offset = u32(at + 8);
                if (!offset) return std::nullopt;
                entry.valueAt = *offset;
            }
            if (entry.valueAt > size_ || std::uint64_t{*values} * width > size_ - entry.valueAt) return std::nullopt;
            return entry;
        }
        return std::nullopt;
    }
    std::optional<std::string> text(std::uint16_t tag) const {
        const auto entry = find(tag);
        if (!entry || entry->type != 2) return std::nullopt;
        std::string value(reinterpret_cast<const char*>(data_ + entry->valueAt), entry->count);
        value.erase(std::find(value.begin(), value.end(), '\0'), value.end());
        while (!value.empty() && value.back() == ' ') value.pop_back();
        if (value.empty()) return std::nullopt;
        return value;
    }
    std::optional<std::uint64_t> number(std::uint16_t tag) const {
        const auto entry = find(tag);
        if (!entry || entry->count == 0) return std::nullopt;
        if (entry->type == 3) return u16(entry->valueAt);
        if (entry->type == 4) return u32(entry->valueAt);
        return std::nullopt;
    }

private:
    const std::uint8_t* data_;
    std::size_t size_;
    bool little_ = true;
    bool valid_ = false;
};

}  // namespace

CRMDirectoryItems directoryItemsOfCanonMetadataBox(const std::uint8_t* box, std::size_t size) {
    CRMDirectoryItems items;
    if (!box || size < kChildrenStart) return items;
    for (std::size_t at = kChildrenStart; size - at >= 8;) {
        const std::uint32_t length = be32(box + at);
        if (length < 8 || length > size - at) break;
        const TiffStream tiff(box + at + 8, length - 8);
        if (std::memcmp(box + at + 4, "CMT1", 4) == 0 && tiff.valid()) {
            items.make = tiff.text(0x010F);
            items.model = tiff.text(0x0110);
        } else if (std::memcmp(box + at + 4, "CMT2", 4) == 0 && tiff.valid()) {
            items.lensModel = tiff.text(0xA434);
            // ISOSpeedRatings holds at most 65535; a higher speed is in ISOSpeed.
            items.iso = tiff.number(0x8827);
            if (items.iso == 65535u || !items.iso) {
                if (const auto speed = tiff.number(0x8833); speed && *speed) items.iso = speed;
            }
            if (items.iso == 0u) items.iso.reset();
        }
        at += length;
    }
    return items;
}

}  // namespace rawbench
