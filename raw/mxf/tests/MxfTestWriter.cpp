#include "MxfTestWriter.hpp"

#include <cerrno>
#include <cstring>
#include <fstream>
#include <stdexcept>

namespace rawbench::testing {

namespace {

using Bytes = std::vector<std::uint8_t>;

MxfLabel label(std::initializer_list<int> bytes) {
    MxfLabel l{};
    std::size_t i = 0;
    for (int b : bytes)
        l.at(i++) = static_cast<std::uint8_t>(b);
    return l;
}

// Partition packs: byte 13 = kind (2 header, 3 body, 4 footer), byte 14 = status.
MxfLabel partitionKey(int kind, int status) {
    return label({0x06, 0x0E, 0x2B, 0x34, 0x02, 0x05, 0x01, 0x01, 0x0D, 0x01, 0x02, 0x01, 0x01, kind, status, 0x00});
}
MxfLabel setKey(int last) {
    return label({0x06, 0x0E, 0x2B, 0x34, 0x02, 0x53, 0x01, 0x01, 0x0D, 0x01, 0x01, 0x01, 0x01, 0x01, last, 0x00});
}

const MxfLabel primerKey = label({0x06, 0x0E, 0x2B, 0x34, 0x02, 0x05, 0x01, 0x01, 0x0D, 0x01, 0x02, 0x01, 0x01, 0x05, 0x01, 0x00});
const MxfLabel indexKey = label({0x06, 0x0E, 0x2B, 0x34, 0x02, 0x53, 0x01, 0x01, 0x0D, 0x01, 0x02, 0x01, 0x01, 0x10, 0x01, 0x00});
const MxfLabel ripKey = label({0x06, 0x0E, 0x2B, 0x34, 0x02, 0x05, 0x01, 0x01, 0x0D, 0x01, 0x02, 0x01, 0x01, 0x11, 0x01, 0x00});
const MxfLabel fillKey = label({0x06, 0x0E, 0x2B, 0x34, 0x01, 0x01, 0x01, 0x02, 0x03, 0x01, 0x02, 0x10, 0x01, 0x00, 0x00, 0x00});
const MxfLabel systemPackKey = label({0x06, 0x0E, 0x2B, 0x34, 0x02, 0x05, 0x01, 0x01, 0x0D, 0x01, 0x03, 0x01, 0x04, 0x01, 0x01, 0x00});
const MxfLabel pictureMetadataKey = label({0x06, 0x0E, 0x2B, 0x34, 0x02, 0x43, 0x01, 0x01, 0x0D, 0x01, 0x03, 0x01, 0x04, 0x01, 0x03, 0x01});
const MxfLabel lensUnitKey = label({0x06, 0x0E, 0x2B, 0x34, 0x02, 0x53, 0x01, 0x01, 0x0C, 0x02, 0x01, 0x01, 0x01, 0x01, 0x00, 0x00});
const MxfLabel cameraUnitKey = label({0x06, 0x0E, 0x2B, 0x34, 0x02, 0x53, 0x01, 0x01, 0x0C, 0x02, 0x01, 0x01, 0x02, 0x01, 0x00, 0x00});
const MxfLabel arriPictureElement = label({0x06, 0x0E, 0x2B, 0x34, 0x01, 0x02, 0x01, 0x0D, 0x0F, 0x01, 0x03, 0x01, 0x01, 0x01, 0x01, 0x00});
const MxfLabel arriContainer = label({0x06, 0x0E, 0x2B, 0x34, 0x04, 0x01, 0x01, 0x0D, 0x0F, 0x01, 0x02, 0x01, 0x01, 0x01, 0x01, 0x00});
const MxfLabel arriDescriptorKey = label({0x06, 0x0E, 0x2B, 0x34, 0x02, 0x53, 0x01, 0x0D, 0x0F, 0x01, 0x01, 0x01, 0x01, 0x01, 0x01, 0x00});
const MxfLabel colourSetKey = label({0x06, 0x0E, 0x2B, 0x34, 0x02, 0x13, 0x01, 0x0D, 0x0F, 0x01, 0x04, 0x02, 0x01, 0x01, 0x01, 0x00});
const MxfLabel aesContainer = label({0x06, 0x0E, 0x2B, 0x34, 0x04, 0x01, 0x01, 0x01, 0x0D, 0x01, 0x03, 0x01, 0x02, 0x06, 0x03, 0x00});
const MxfLabel multipleContainer = label({0x06, 0x0E, 0x2B, 0x34, 0x04, 0x01, 0x01, 0x03, 0x0D, 0x01, 0x03, 0x01, 0x02, 0x7F, 0x01, 0x00});
const MxfLabel op1a = label({0x06, 0x0E, 0x2B, 0x34, 0x04, 0x01, 0x01, 0x01, 0x0D, 0x01, 0x02, 0x01, 0x01, 0x01, 0x09, 0x00});
const MxfLabel ddPicture = label({0x06, 0x0E, 0x2B, 0x34, 0x04, 0x01, 0x01, 0x01, 0x01, 0x03, 0x02, 0x02, 0x01, 0x00, 0x00, 0x00});
const MxfLabel ddSound = label({0x06, 0x0E, 0x2B, 0x34, 0x04, 0x01, 0x01, 0x01, 0x01, 0x03, 0x02, 0x02, 0x02, 0x00, 0x00, 0x00});
const MxfLabel ddTimecode = label({0x06, 0x0E, 0x2B, 0x34, 0x04, 0x01, 0x01, 0x01, 0x01, 0x03, 0x02, 0x01, 0x01, 0x00, 0x00, 0x00});

MxfLabel aesElement(unsigned channels, unsigned channel) {
    return label({0x06, 0x0E, 0x2B, 0x34, 0x01, 0x02, 0x01, 0x01, 0x0D, 0x01, 0x03, 0x01, 0x16,
                  static_cast<int>(channels), 0x03, static_cast<int>(channel + 1)});
}

// Local tags and their labels; every tag the header metadata uses is entered in the primer.
struct TagLabel {
    std::uint16_t tag;
    MxfLabel label;
};
MxfLabel item(std::initializer_list<int> tail, int version = 0x01) {
    Bytes b = {0x06, 0x0E, 0x2B, 0x34, 0x01, 0x01, 0x01, static_cast<std::uint8_t>(version)};
    for (int t : tail)
        b.push_back(static_cast<std::uint8_t>(t));
    b.resize(16, 0);
    MxfLabel l{};
    std::copy(b.begin(), b.end(), l.begin());
    return l;
}
const std::vector<TagLabel>& standardTags() {
    static const std::vector<TagLabel> tags = {
        {0x3C0A, item({0x01, 0x01, 0x15, 0x02})},             // instance UID
        {0x0102, item({0x05, 0x20, 0x07, 0x01, 0x08}, 2)},     // generation UID
        {0x3B02, item({0x07, 0x02, 0x01, 0x10, 0x02, 0x04}, 2)},
        {0x3B05, item({0x03, 0x01, 0x02, 0x01, 0x05}, 2)},
        {0x3B06, item({0x06, 0x01, 0x01, 0x04, 0x06, 0x04}, 2)},
        {0x3B03, item({0x06, 0x01, 0x01, 0x04, 0x02, 0x01}, 2)},
        {0x3B09, item({0x01, 0x02, 0x02, 0x03}, 5)},
        {0x3B0A, item({0x01, 0x02, 0x02, 0x10, 0x02, 0x01}, 5)},
        {0x3B0B, item({0x01, 0x02, 0x02, 0x10, 0x02, 0x02}, 5)},
        {0x3C09, item({0x05, 0x20, 0x07, 0x01, 0x01}, 2)},
        {0x3C01, item({0x05, 0x20, 0x07, 0x01, 0x02, 0x01}, 2)},
        {0x3C02, item({0x05, 0x20, 0x07, 0x01, 0x03, 0x01}, 2)},
        {0x3C04, item({0x05, 0x20, 0x07, 0x01, 0x05, 0x01}, 2)},
        {0x3C05, item({0x05, 0x20, 0x07, 0x01, 0x07}, 2)},
        {0x3C06, item({0x07, 0x02, 0x01, 0x10, 0x02, 0x03}, 2)},
        {0x1901, item({0x06, 0x01, 0x01, 0x04, 0x05, 0x01}, 2)},
        {0x1902, item({0x06, 0x01, 0x01, 0x04, 0x05, 0x02}, 2)},
        {0x2701, item({0x06, 0x01, 0x01, 0x06, 0x01}, 2)},
        {0x3F06, item({0x01, 0x03, 0x04, 0x05}, 4)},
        {0x3F07, item({0x01, 0x03, 0x04, 0x04}, 4)},
        {0x4401, item({0x01, 0x01, 0x15, 0x10})},
        {0x4403, item({0x06, 0x01, 0x01, 0x04, 0x06, 0x05}, 2)},
        {0x4701, item({0x06, 0x01, 0x01, 0x04, 0x02, 0x03}, 2)},
        {0x4801, item({0x01, 0x07, 0x01, 0x01}, 2)},
        {0x4804, item({0x01, 0x04, 0x01, 0x03}, 2)},
        {0x4B01, item({0x05, 0x30, 0x04, 0x05}, 2)},
        {0x4B02, item({0x07, 0x02, 0x01, 0x03, 0x01, 0x03}, 2)},
        {0x4803, item({0x06, 0x01, 0x01, 0x04, 0x02, 0x04}, 2)},
        {0x0201, item({0x04, 0x07, 0x01}, 2)},
        {0x0202, item({0x07, 0x02, 0x02, 0x01, 0x01, 0x03}, 2)},
        {0x1001, item({0x06, 0x01, 0x01, 0x04, 0x06, 0x09}, 2)},
        {0x1201, item({0x07, 0x02, 0x01, 0x03, 0x01, 0x04}, 2)},
        {0x1101, item({0x06, 0x01, 0x01, 0x03, 0x01}, 2)},
        {0x1102, item({0x06, 0x01, 0x01, 0x03, 0x02}, 2)},
        {0x1501, item({0x07, 0x02, 0x01, 0x03, 0x01, 0x05}, 2)},
        {0x1502, item({0x04, 0x04, 0x01, 0x01, 0x02, 0x06}, 2)},
        {0x1503, item({0x04, 0x04, 0x01, 0x01, 0x05})},
        {0x3F01, item({0x06, 0x01, 0x01, 0x04, 0x06, 0x0B}, 4)},
        {0x3006, item({0x06, 0x01, 0x01, 0x03, 0x05}, 5)},
        {0x3001, item({0x04, 0x06, 0x01, 0x01})},
        {0x3002, item({0x04, 0x06, 0x01, 0x02})},
        {0x3004, item({0x06, 0x01, 0x01, 0x04, 0x01, 0x02}, 2)},
        {0x320C, item({0x04, 0x01, 0x03, 0x01, 0x04})},
        {0x3203, item({0x04, 0x01, 0x05, 0x02, 0x02})},
        {0x3202, item({0x04, 0x01, 0x05, 0x02, 0x01})},
        {0x320E, item({0x04, 0x01, 0x01, 0x01, 0x01})},
        {0x3213, item({0x04, 0x18, 0x01, 0x02}, 2)},
        {0x320F, item({0x05, 0x20, 0x01, 0x02}, 2)},
        {0x3D03, item({0x04, 0x02, 0x03, 0x01, 0x01, 0x01}, 5)},
        {0x3D07, item({0x04, 0x02, 0x01, 0x01, 0x04}, 5)},
        {0x3D01, item({0x04, 0x02, 0x03, 0x03, 0x04}, 4)},
        {0x3D0A, item({0x04, 0x02, 0x03, 0x02, 0x01}, 5)},
        {0x3D09, item({0x04, 0x02, 0x03, 0x03, 0x05}, 5)},
    };
    return tags;
}

class Writer {
public:
    Bytes out;
    void u8(std::uint64_t v) { out.push_back(static_cast<std::uint8_t>(v)); }
    void be16(std::uint64_t v) { u8(v >> 8); u8(v); }
    void be32(std::uint64_t v) { be16(v >> 16); be16(v); }
    void be64(std::uint64_t v) { be32(v >> 32); be32(v); }
    void bytes(const Bytes& b) { out.insert(out.end(), b.begin(), b.end()); }
    void bytes(const MxfLabel& b) { out.insert(out.end(), b.begin(), b.end()); }
    void ber4(std::uint64_t len) { u8(0x83); u8(len >> 16); u8(len >> 8); u8(len); }
    void klv(const MxfLabel& key, const Bytes& value) {
        bytes(key);
        ber4(value.size());
        bytes(value);
    }
    // A fill item that ends the file at the next multiple of `grid` from `origin`.
    void fillTo(std::uint64_t origin, std::uint64_t grid) {
        std::uint64_t used = out.size() - origin;
        std::uint64_t end = (used + 20 + grid - 1) / grid * grid;
        bytes(fillKey);
        ber4(end - used - 20);
        out.resize(origin + end, 0);
    }
    std::uint64_t size() const { return out.size(); }
};

// A local set with 2-byte tags and 2-byte lengths.
class LocalSet {
public:
    Bytes value;
    LocalSet& raw(std::uint16_t tag, const Bytes& v) {
        value.push_back(static_cast<std::uint8_t>(tag >> 8));
        value.push_back(static_cast<std::uint8_t>(tag));
        value.push_back(static_cast<std::uint8_t>(v.size() >> 8));
        value.push_back(static_cast<std::uint8_t>(v.size()));
        value.insert(value.end(), v.begin(), v.end());
        return *this;
    }
    LocalSet& uid(std::uint16_t tag, const MxfLabel& v) { return raw(tag, Bytes(v.begin(), v.end())); }
    LocalSet& u8(std::uint16_t tag, std::uint8_t v) { return raw(tag, {v}); }
    LocalSet& u16(std::uint16_t tag, std::uint16_t v) { return raw(tag, be(v, 2)); }
    LocalSet& u32(std::uint16_t tag, std::uint32_t v) { return raw(tag, be(v, 4)); }
    LocalSet& u64(std::uint16_t tag, std::uint64_t v) { return raw(tag, be(v, 8)); }
    LocalSet& rational(std::uint16_t tag, std::uint32_t n, std::uint32_t d) {
        Bytes b;
        appendBe(b, n, 4);
        appendBe(b, d, 4);
        return raw(tag, b);
    }
    LocalSet& batch(std::uint16_t tag, const std::vector<MxfLabel>& items) {
        Bytes b;
        appendBe(b, items.size(), 4);
        appendBe(b, 16, 4);
        for (const auto& i : items)
            for (auto x : i)
                b.push_back(x);
        return raw(tag, b);
    }
    LocalSet& text(std::uint16_t tag, const std::string& s) {
        Bytes b;
        for (char c : s) {
            b.push_back(0);
            b.push_back(static_cast<std::uint8_t>(c));
        }
        return raw(tag, b);
    }
    LocalSet& timestamp(std::uint16_t tag) { return raw(tag, {0x07, 0xEA, 12, 26, 18, 0, 0, 0}); }
    static void appendBe(Bytes& b, std::uint64_t v, int n) {
        for (int i = n - 1; i >= 0; --i)
            b.push_back(static_cast<std::uint8_t>(v >> (8 * i)));
    }
    static Bytes be(std::uint64_t v, int n) {
        Bytes b;
        appendBe(b, v, n);
        return b;
    }
};

MxfLabel instance(int kind, int n) {
    return label({0xA5, 0x3C, 0x11, 0x7E, 0x52, 0x01, 0x4D, 0x2A, 0x9B, 0x10, 0x00, 0x00, 0x00, 0x00, kind, n});
}

std::array<std::uint8_t, 32> umidFor(const std::array<std::uint8_t, 32>& given, int type) {
    std::array<std::uint8_t, 32> u = given;
    bool zero = true;
    for (auto b : u)
        zero = zero && b == 0;
    if (zero || type != 0) {
        static const std::uint8_t head[16] = {0x06, 0x0A, 0x2B, 0x34, 0x01, 0x01, 0x01, 0x05,
                                              0x01, 0x01, 0x0D, 0x20, 0x13, 0x00, 0x00, 0x00};
        std::copy(std::begin(head), std::end(head), u.begin());
        if (zero)
            for (int i = 16; i < 32; ++i)
                u.at(static_cast<std::size_t>(i)) = static_cast<std::uint8_t>(0x40 + i);
        u[31] = static_cast<std::uint8_t>(u[31] ^ type);
    }
    return u;
}

Bytes umidBytes(const std::array<std::uint8_t, 32>& u) { return Bytes(u.begin(), u.end()); }

}  // namespace

namespace mxflabels {
const MxfLabel arriHeaderItem = label({0x06, 0x0E, 0x2B, 0x34, 0x01, 0x01, 0x01, 0x0D, 0x0F, 0x01, 0x04, 0x01, 0x01, 0x01, 0x01, 0x00});
const MxfLabel arriLut3d = label({0x06, 0x0E, 0x2B, 0x34, 0x02, 0x04, 0x01, 0x0D, 0x0F, 0x01, 0x05, 0x02, 0x03, 0x01, 0x01, 0x00});
const MxfLabel arriVideoParamsV2 = label({0x06, 0x0E, 0x2B, 0x34, 0x02, 0x04, 0x01, 0x0D, 0x0F, 0x01, 0x05, 0x02, 0x04, 0x01, 0x01, 0x00});
const MxfLabel arriLutDesignData = label({0x06, 0x0E, 0x2B, 0x34, 0x02, 0x04, 0x01, 0x0D, 0x0F, 0x01, 0x05, 0x02, 0x02, 0x01, 0x01, 0x00});
const MxfLabel arriLookInformation = label({0x06, 0x0E, 0x2B, 0x34, 0x02, 0x04, 0x01, 0x0D, 0x0F, 0x01, 0x05, 0x02, 0x07, 0x01, 0x01, 0x00});
}  // namespace mxflabels

std::uint32_t mxfCameraSamples(std::uint32_t num, std::uint32_t den, std::uint32_t frame) {
    if (den == 0)
        return 0;
    std::uint64_t milli = std::uint64_t(num) * 1000 / den;
    switch (milli) {
    case 23976: return 2002;
    case 24000: return 2000;
    case 25000: return 1920;
    case 29970: { static const std::uint32_t s[5] = {1602, 1601, 1602, 1601, 1602}; return s[frame % 5]; }
    case 30000: return 1600;
    case 48000: return 1000;
    case 50000: return 960;
    case 59940: { static const std::uint32_t s[5] = {801, 801, 800, 801, 801}; return s[frame % 5]; }
    case 60000: return 800;
    default: return 0;
    }
}

std::vector<std::uint8_t> writeMxfClip(const MxfClipRecipe& recipe, MxfClipLayout* layoutOut) {
    const std::uint32_t kag = 512;
    const unsigned channels = recipe.audioChannels;
    const std::uint64_t pictureBytes = std::uint64_t(recipe.width) * recipe.height * 3 / 2;
    auto samplesOf = [&](std::uint32_t f) {
        return recipe.samplesPerFrame ? recipe.samplesPerFrame(f) : mxfCameraSamples(recipe.editRateNum, recipe.editRateDen, f);
    };
    std::uint32_t maxSamples = 0;
    for (std::uint32_t f = 0; f < std::max<std::uint32_t>(recipe.frames, 5) + 1; ++f)
        maxSamples = std::max(maxSamples, samplesOf(f));
    if (channels && maxSamples == 0)
        throw std::invalid_argument("no audio cadence for this edit rate");

    MxfClipLayout layout;
    layout.kag = kag;
    layout.pictureBytes = pictureBytes;
    // Content package: system item in the first KAG, picture element, then one slot per channel.
    layout.pictureDelta = kag;
    std::uint64_t pictureElement = 16 + 4 + std::uint64_t(recipe.imageStartOffset) + pictureBytes;
    std::uint64_t slot = (layout.pictureDelta + pictureElement + 20 + kag - 1) / kag * kag;
    const std::uint64_t audioSlot = (20 + std::uint64_t(maxSamples) * 3 + 20 + kag - 1) / kag * kag;
    for (unsigned c = 0; c < channels; ++c) {
        layout.audioDelta.push_back(static_cast<std::uint32_t>(slot));
        slot += audioSlot;
    }
    layout.editUnitByteCount = slot;
    layout.pictureDataOffset = 20 + recipe.imageStartOffset;

    const auto umid = umidFor(recipe.umid, 0);
    const auto sourceUmid = umidFor(recipe.umid, 0x5A);
    const MxfLabel gen1 = instance(0x70, 1), gen2 = instance(0x70, 2);
    const MxfLabel id1 = instance(0x71, 1), id2 = instance(0x71, 2);
    const std::uint64_t duration = recipe.truncated ? 0 : recipe.frames;
    const std::uint16_t roundedBase = static_cast<std::uint16_t>((recipe.editRateNum + recipe.editRateDen / 2) / recipe.editRateDen);

    // ---- header metadata ---------------------------------------------------
    Writer hm;
    std::vector<TagLabel> primer = standardTags();
    std::vector<MxfColourItem> colour = recipe.colourItems;
    if (colour.empty()) {
        MxfColourItem header;
        header.label = mxflabels::arriHeaderItem;
        header.tag = 0xFF01;
        header.value.resize(4096);
        for (std::size_t i = 0; i < header.value.size(); ++i)
            header.value[i] = static_cast<std::uint8_t>(i * 7 + 3);
        colour.push_back(header);
    }
    for (const auto& c : colour)
        primer.push_back({c.tag, c.label});
    for (const auto* items : {&recipe.lensItems, &recipe.cameraItems})
        for (const auto& c : *items)
            if (c.label != MxfLabel{})
                primer.push_back({c.tag, c.label});
    {
        Bytes p;
        LocalSet::appendBe(p, primer.size(), 4);
        LocalSet::appendBe(p, 18, 4);
        for (const auto& t : primer) {
            p.push_back(static_cast<std::uint8_t>(t.tag >> 8));
            p.push_back(static_cast<std::uint8_t>(t.tag));
            p.insert(p.end(), t.label.begin(), t.label.end());
        }
        hm.klv(primerKey, p);
    }
    std::vector<MxfLabel> containers = {arriContainer};
    if (channels)
        containers.push_back(aesContainer);
    containers.push_back(multipleContainer);
    hm.klv(setKey(0x2F), LocalSet()
                             .uid(0x3C0A, instance(0x01, 1))
                             .uid(0x0102, gen2)
                             .timestamp(0x3B02)
                             .u16(0x3B05, 0x0103)
                             .uid(0x3B03, instance(0x02, 1))
                             .uid(0x3B09, op1a)
                             .batch(0x3B0A, containers)
                             .batch(0x3B06, {id1, id2})
                             .batch(0x3B0B, {})
                             .value);
    for (int g = 1; g <= 2; ++g) {
        hm.klv(setKey(0x30), LocalSet()
                                 .uid(0x3C0A, g == 1 ? id1 : id2)
                                 .uid(0x3C09, g == 1 ? gen1 : gen2)
                                 .text(0x3C01, "Test Camera Works")
                                 .text(0x3C02, g == 1 ? "Camera" : "Clip Tool")
                                 .text(0x3C04, g == 1 ? "1.0" : "2.0")
                                 .uid(0x3C05, instance(0x72, g))
                                 .timestamp(0x3C06)
                                 .value);
    }
    std::vector<MxfLabel> materialTracks = {instance(0x10, 1), instance(0x10, 2)};
    std::vector<MxfLabel> sourceTracks = {instance(0x20, 2)};
    for (unsigned c = 0; c < channels; ++c) {
        materialTracks.push_back(instance(0x10, static_cast<int>(3 + c)));
        sourceTracks.push_back(instance(0x20, static_cast<int>(3 + c)));
    }
    hm.klv(setKey(0x18), LocalSet()
                             .uid(0x3C0A, instance(0x02, 1))
                             .batch(0x1901, {instance(0x03, 1), instance(0x03, 2)})
                             .batch(0x1902, {instance(0x04, 1)})
                             .value);
    hm.klv(setKey(0x23), LocalSet()
                             .uid(0x3C0A, instance(0x04, 1))
                             .raw(0x2701, umidBytes(sourceUmid))
                             .u32(0x3F06, 2)
                             .u32(0x3F07, 1)
                             .value);
    hm.klv(setKey(0x36), LocalSet()
                             .uid(0x3C0A, instance(0x03, 1))
                             .raw(0x4401, umidBytes(umid))
                             .timestamp(0x4405)
                             .timestamp(0x4404)
                             .batch(0x4403, materialTracks)
                             .value);
    // Material tracks: timecode, picture, one per audio channel.
    auto track = [&](const MxfLabel& id, std::uint32_t trackId, std::uint32_t number, const MxfLabel& sequence) {
        hm.klv(setKey(0x3B), LocalSet()
                                 .uid(0x3C0A, id)
                                 .u32(0x4801, trackId)
                                 .u32(0x4804, number)
                                 .rational(0x4B01, recipe.editRateNum, recipe.editRateDen)
                                 .u64(0x4B02, 0)
                                 .uid(0x4803, sequence)
                                 .value);
    };
    auto sequence = [&](const MxfLabel& id, const MxfLabel& dd, const MxfLabel& component) {
        hm.klv(setKey(0x0F), LocalSet().uid(0x3C0A, id).uid(0x0201, dd).u64(0x0202, duration).batch(0x1001, {component}).value);
    };
    auto sourceClip = [&](const MxfLabel& id, const MxfLabel& dd, const std::array<std::uint8_t, 32>& package,
                          std::uint32_t sourceTrack) {
        hm.klv(setKey(0x11), LocalSet()
                                 .uid(0x3C0A, id)
                                 .uid(0x0201, dd)
                                 .u64(0x0202, duration)
                                 .u64(0x1201, 0)
                                 .raw(0x1101, umidBytes(package))
                                 .u32(0x1102, sourceTrack)
                                 .value);
    };
    track(materialTracks[0], 1, 0, instance(0x11, 1));
    sequence(instance(0x11, 1), ddTimecode, instance(0x12, 1));
    hm.klv(setKey(0x14), LocalSet()
                             .uid(0x3C0A, instance(0x12, 1))
                             .uid(0x0201, ddTimecode)
                             .u64(0x0202, duration)
                             .u16(0x1502, roundedBase)
                             .u64(0x1501, recipe.startTimecode)
                             .u8(0x1503, recipe.dropFrame ? 1 : 0)
                             .value);
    track(materialTracks[1], 2, 0, instance(0x11, 2));
    sequence(instance(0x11, 2), ddPicture, instance(0x12, 2));
    sourceClip(instance(0x12, 2), ddPicture, sourceUmid, 2);
    for (unsigned c = 0; c < channels; ++c) {
        int n = static_cast<int>(3 + c);
        track(materialTracks[2 + c], 3 + c, 0, instance(0x11, n));
        sequence(instance(0x11, n), ddSound, instance(0x12, n));
        sourceClip(instance(0x12, n), ddSound, sourceUmid, 3 + c);
    }
    // Source package and its tracks, numbered after their essence element keys.
    hm.klv(setKey(0x37), LocalSet()
                             .uid(0x3C0A, instance(0x03, 2))
                             .raw(0x4401, umidBytes(sourceUmid))
                             .timestamp(0x4405)
                             .timestamp(0x4404)
                             .batch(0x4403, sourceTracks)
                             .uid(0x4701, instance(0x30, 1))
                             .value);
    auto elementNumber = [](const MxfLabel& key) {
        return (std::uint32_t(key[12]) << 24) | (std::uint32_t(key[13]) << 16) | (std::uint32_t(key[14]) << 8) | key[15];
    };
    track(sourceTracks[0], 2, elementNumber(arriPictureElement), instance(0x21, 2));
    sequence(instance(0x21, 2), ddPicture, instance(0x22, 2));
    hm.klv(setKey(0x11), LocalSet()
                             .uid(0x3C0A, instance(0x22, 2))
                             .uid(0x0201, ddPicture)
                             .u64(0x0202, duration)
                             .u64(0x1201, 0)
                             .raw(0x1101, Bytes(32, 0))
                             .u32(0x1102, 0)
                             .value);
    for (unsigned c = 0; c < channels; ++c) {
        int n = static_cast<int>(3 + c);
        track(sourceTracks[1 + c], 3 + c, elementNumber(aesElement(channels, c)), instance(0x21, n));
        sequence(instance(0x21, n), ddSound, instance(0x22, n));
        hm.klv(setKey(0x11), LocalSet()
                                 .uid(0x3C0A, instance(0x22, n))
                                 .uid(0x0201, ddSound)
                                 .u64(0x0202, duration)
                                 .u64(0x1201, 0)
                                 .raw(0x1101, Bytes(32, 0))
                                 .u32(0x1102, 0)
                                 .value);
    }
    std::vector<MxfLabel> subDescriptors = {instance(0x31, 2)};
    for (unsigned c = 0; c < channels; ++c)
        subDescriptors.push_back(instance(0x32, static_cast<int>(c)));
    hm.klv(setKey(0x44), LocalSet()
                             .uid(0x3C0A, instance(0x30, 1))
                             .rational(0x3001, recipe.editRateNum, recipe.editRateDen)
                             .u64(0x3002, duration)
                             .uid(0x3004, multipleContainer)
                             .batch(0x3F01, subDescriptors)
                             .value);
    // Two generations of the picture descriptor: the first (unreferenced) one
    // has another size, so only generation selection finds the right one.
    for (int g = 1; g <= 2; ++g) {
        hm.klv(arriDescriptorKey, LocalSet()
                                      .uid(0x3C0A, instance(0x31, g))
                                      .uid(0x0102, g == 1 ? gen1 : gen2)
                                      .u32(0x3006, 2)
                                      .rational(0x3001, recipe.editRateNum, recipe.editRateDen)
                                      .u64(0x3002, duration)
                                      .uid(0x3004, arriContainer)
                                      .u8(0x320C, 0)
                                      .u32(0x3203, g == 1 ? recipe.width + 32 : recipe.width)
                                      .u32(0x3202, g == 1 ? recipe.height + 16 : recipe.height)
                                      .rational(0x320E, 16, 9)
                                      .u32(0x3213, recipe.imageStartOffset)
                                      .u8(0x320F, g)  // alpha transparency, told apart by generation
                                      .value);
    }
    for (unsigned c = 0; c < channels; ++c) {
        hm.klv(setKey(0x47), LocalSet()
                                 .uid(0x3C0A, instance(0x32, static_cast<int>(c)))
                                 .uid(0x0102, gen2)
                                 .u32(0x3006, 3 + c)
                                 .rational(0x3001, 48000, 1)
                                 .u64(0x3002, duration)
                                 .uid(0x3004, aesContainer)
                                 .rational(0x3D03, 48000, 1)
                                 .u32(0x3D07, 1)
                                 .u32(0x3D01, 24)
                                 .u16(0x3D0A, 3)
                                 .u32(0x3D09, 48000 * 3)
                                 .value);
    }
    // The colour-processing set, items with BER lengths; an older generation first.
    for (int g = 1; g <= 2; ++g) {
        Bytes v;
        auto berItem = [&](std::uint16_t tag, const Bytes& value) {
            v.push_back(static_cast<std::uint8_t>(tag >> 8));
            v.push_back(static_cast<std::uint8_t>(tag));
            v.push_back(0x83);
            v.push_back(static_cast<std::uint8_t>(value.size() >> 16));
            v.push_back(static_cast<std::uint8_t>(value.size() >> 8));
            v.push_back(static_cast<std::uint8_t>(value.size()));
            v.insert(v.end(), value.begin(), value.end());
        };
        const MxfLabel inst = instance(0x40, g);
        const MxfLabel gen = g == 1 ? gen1 : gen2;
        berItem(0x3C0A, Bytes(inst.begin(), inst.end()));
        berItem(0x0102, Bytes(gen.begin(), gen.end()));
        for (const auto& c : colour) {
            Bytes value = c.value;
            if (g == 1)
                for (auto& b : value)
                    b = static_cast<std::uint8_t>(~b);
            berItem(c.tag, value);
        }
        hm.klv(colourSetKey, v);
    }
    hm.fillTo(0, kag);

    // ---- body partition and index segment --------------------------------------
    const std::uint64_t headerStart = recipe.runIn;
    Bytes indexSegment;
    {
        LocalSet seg;
        seg.uid(0x3C0A, instance(0x50, 1))
            .rational(0x3F0B, recipe.editRateNum, recipe.editRateDen)
            .u64(0x3F0C, 0)
            .u64(0x3F0D, duration)
            .u32(0x3F05, static_cast<std::uint32_t>(layout.editUnitByteCount))
            .u32(0x3F06, 2)
            .u32(0x3F07, 1)
            .u8(0x3F08, 0);
        Bytes d;
        LocalSet::appendBe(d, 2 + channels, 4);
        LocalSet::appendBe(d, 6, 4);
        auto entry = [&](std::uint32_t delta) {
            d.push_back(0);
            d.push_back(0);
            LocalSet::appendBe(d, delta, 4);
        };
        entry(0);
        entry(layout.pictureDelta);
        for (auto a : layout.audioDelta)
            entry(a);
        seg.raw(0x3F09, d);
        Writer w;
        w.klv(indexKey, seg.value);
        w.fillTo(0, kag);
        indexSegment = w.out;
    }
    layout.headerPartition = headerStart;
    layout.headerByteCount = hm.size();
    layout.bodyPartition = headerStart + kag + hm.size();
    layout.indexByteCount = indexSegment.size();
    layout.firstContentPackage = layout.bodyPartition + kag + indexSegment.size();
    const std::uint64_t essenceEnd = layout.firstContentPackage + std::uint64_t(recipe.frames) * layout.editUnitByteCount;
    layout.footerPartition = recipe.truncated ? 0 : essenceEnd;

    auto partition = [&](Writer& w, int kind, int status, std::uint64_t self, std::uint64_t previous,
                         std::uint64_t headerBytes, std::uint64_t indexBytes, std::uint32_t indexSid,
                         std::uint32_t bodySid) {
        std::uint64_t origin = w.size();
        Bytes v;
        auto put = [&](std::uint64_t x, int n) { LocalSet::appendBe(v, x, n); };
        put(1, 2);
        put(3, 2);
        put(kag, 4);
        put(self - headerStart, 8);
        put(previous, 8);
        put(layout.footerPartition ? layout.footerPartition - headerStart : 0, 8);
        put(headerBytes, 8);
        put(indexBytes, 8);
        put(indexSid, 4);
        put(0, 8);
        put(bodySid, 4);
        v.insert(v.end(), op1a.begin(), op1a.end());
        put(containers.size(), 4);
        put(16, 4);
        for (const auto& c : containers)
            v.insert(v.end(), c.begin(), c.end());
        w.klv(partitionKey(kind, status), v);
        w.fillTo(origin, kag);
    };

    Writer file;
    file.out.resize(recipe.runIn, 0);
    for (std::uint32_t i = 0; i < recipe.runIn; ++i)
        file.out[i] = static_cast<std::uint8_t>(0x20 + i % 64);
    partition(file, 0x02, recipe.truncated ? 0x01 : 0x04, headerStart, 0, hm.size(), 0, 0, 0);
    file.bytes(hm.out);
    partition(file, 0x03, recipe.truncated ? 0x01 : 0x04, layout.bodyPartition, 0, 0, indexSegment.size(), 2, 1);
    file.bytes(indexSegment);

    for (std::uint32_t f = 0; f < recipe.frames + (recipe.truncated ? 1 : 0); ++f) {
        const std::uint64_t cp = file.size();
        // System item: system metadata pack with the continuity count, then the
        // picture metadata set holding the lens unit set with the dynamic block.
        Bytes sys(57, 0);
        sys[0] = 0x5C;
        sys[1] = static_cast<std::uint8_t>(roundedBase);
        sys[2] = 0x00;
        sys[5] = static_cast<std::uint8_t>(f >> 8);
        sys[6] = static_cast<std::uint8_t>(f);
        file.klv(systemPackKey, sys);
        Bytes dyn = recipe.dynamicMetadata ? recipe.dynamicMetadata(f) : Bytes(256);
        if (!recipe.dynamicMetadata)
            for (std::size_t i = 0; i < dyn.size(); ++i)
                dyn[i] = static_cast<std::uint8_t>(f + i);
        LocalSet lens;
        if (recipe.lensItems.empty())
            lens.u16(0x8000, 0x0400);
        for (const auto& c : recipe.lensItems)
            lens.raw(c.tag, c.value);
        lens.raw(0x8200, dyn);
        Bytes pms;
        const auto element = [&pms](const MxfLabel& key, const Bytes& value) {
            Writer klv;
            klv.klv(key, value);
            pms.push_back(0x88);
            pms.push_back(static_cast<std::uint8_t>(klv.size() >> 8));
            pms.push_back(static_cast<std::uint8_t>(klv.size()));
            pms.insert(pms.end(), klv.out.begin(), klv.out.end());
        };
        element(lensUnitKey, lens.value);
        if (!recipe.cameraItems.empty()) {
            LocalSet camera;
            for (const auto& c : recipe.cameraItems)
                camera.raw(c.tag, c.value);
            element(cameraUnitKey, camera.value);
        }
        file.klv(pictureMetadataKey, pms);
        // The readers take the system item from the package's first KAG.
        if (file.size() - cp + 20 > kag)
            throw std::invalid_argument("the system item does not fit the first KAG");
        file.fillTo(cp, kag);
        // Picture element.
        file.bytes(arriPictureElement);
        file.ber4(recipe.imageStartOffset + pictureBytes);
        file.out.resize(file.size() + recipe.imageStartOffset, 0);
        std::size_t at = file.size();
        file.out.resize(at + pictureBytes);
        if (recipe.picture)
            recipe.picture(f, file.out.data() + at, pictureBytes);
        else
            for (std::size_t i = 0; i < pictureBytes; ++i)
                file.out[at + i] = static_cast<std::uint8_t>((f * 31 + i) & 0xFF);
        if (recipe.truncated && f == recipe.frames) {
            file.out.resize(at + pictureBytes / 2);
            break;
        }
        file.fillTo(cp, kag);
        const std::uint32_t samples = channels ? samplesOf(f) : 0;
        layout.samples.push_back(samples);
        for (unsigned c = 0; c < channels; ++c) {
            std::uint64_t element = cp + layout.audioDelta[c];
            file.bytes(aesElement(channels, c));
            file.ber4(std::uint64_t(samples) * 3);
            for (std::uint32_t s = 0; s < samples; ++s) {
                std::uint32_t v = (f * 4801u + s * 3u + c * 1000u) & 0xFFFFFF;
                file.u8(v);
                file.u8(v >> 8);
                file.u8(v >> 16);
            }
            file.fillTo(element, audioSlot);
        }
    }
    if (!recipe.truncated) {
        partition(file, 0x04, 0x04, layout.footerPartition, layout.bodyPartition - headerStart, 0, 0, 0, 0);
        Bytes rip;
        auto put = [&](std::uint64_t x, int n) { LocalSet::appendBe(rip, x, n); };
        put(0, 4);
        put(0, 8);
        put(1, 4);
        put(layout.bodyPartition - headerStart, 8);
        put(0, 4);
        put(layout.footerPartition - headerStart, 8);
        put(16 + 4 + rip.size() + 4, 4);
        file.klv(ripKey, rip);
    }
    layout.fileSize = file.size();
    if (layoutOut)
        *layoutOut = layout;
    return file.out;
}

std::int64_t MxfMemorySource::read(void* dst, std::uint64_t offset, std::uint64_t size, void* user) {
    auto* source = static_cast<MxfMemorySource*>(user);
    ++source->reads;
    if (offset + size > source->failFrom) {
        errno = EIO;
        return -1;
    }
    if (offset >= source->bytes.size())
        return 0;
    std::uint64_t n = std::min<std::uint64_t>(size, source->bytes.size() - offset);
    std::memcpy(dst, source->bytes.data() + offset, n);
    return static_cast<std::int64_t>(n);
}

MxfClipLayout writeMxfClipFile(const MxfClipRecipe& recipe, const std::filesystem::path& path) {
    MxfClipLayout layout;
    Bytes bytes = writeMxfClip(recipe, &layout);
    std::ofstream out(path, std::ios::binary | std::ios::trunc);
    out.write(reinterpret_cast<const char*>(bytes.data()), static_cast<std::streamsize>(bytes.size()));
    if (!out)
        throw std::runtime_error("could not write " + path.string());
    return layout;
}

}  // namespace rawbench::testing
