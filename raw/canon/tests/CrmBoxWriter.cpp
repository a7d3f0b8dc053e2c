#include "CrmBoxWriter.hpp"

#include <cstdlib>
#include <fstream>
#include <stdexcept>

#include "testsupport/Files.hpp"

namespace rawbench::crmtest {

void put32(Bytes& out, std::uint32_t v) {
    for (int shift = 24; shift >= 0; shift -= 8) out.push_back(static_cast<std::uint8_t>(v >> shift));
}
void put16(Bytes& out, std::uint16_t v) {
    out.push_back(static_cast<std::uint8_t>(v >> 8));
    out.push_back(static_cast<std::uint8_t>(v));
}
void put64(Bytes& out, std::uint64_t v) {
    put32(out, static_cast<std::uint32_t>(v >> 32));
    put32(out, static_cast<std::uint32_t>(v));
}

Bytes cat(const std::vector<Bytes>& parts) {
    Bytes out;
    for (const auto& part : parts) out.insert(out.end(), part.begin(), part.end());
    return out;
}

static void putType(Bytes& out, const std::string& type) {
    for (std::size_t i = 0; i < 4; ++i) out.push_back(i < type.size() ? static_cast<std::uint8_t>(type[i]) : ' ');
}

Bytes box(const std::string& type, const Bytes& payload) {
    Bytes out;
    put32(out, static_cast<std::uint32_t>(payload.size() + 8));
    putType(out, type);
    out.insert(out.end(), payload.begin(), payload.end());
    return out;
}

Bytes ftyp(const std::string& brand) {
    Bytes payload;
    putType(payload, brand);
    put32(payload, 1);
    putType(payload, brand);
    return box("ftyp", payload);
}

Bytes hdlr(const std::string& handler) {
    Bytes payload(8, 0);  // version/flags, pre_defined
    putType(payload, handler);
    payload.resize(payload.size() + 13, 0);  // reserved and an empty name
    return box("hdlr", payload);
}

Bytes sampleEntry(const std::string& format, const Bytes& extra) {
    Bytes payload(6, 0);
    put16(payload, 1);
    payload.insert(payload.end(), extra.begin(), extra.end());
    return box(format, payload);
}

Bytes stsd(const std::vector<Bytes>& entries) {
    Bytes payload(4, 0);
    put32(payload, static_cast<std::uint32_t>(entries.size()));
    for (const auto& e : entries) payload.insert(payload.end(), e.begin(), e.end());
    return box("stsd", payload);
}

Bytes stsc(const std::vector<StscEntry>& entries) {
    Bytes payload(4, 0);
    put32(payload, static_cast<std::uint32_t>(entries.size()));
    for (const auto& e : entries) {
        put32(payload, e.firstChunk);
        put32(payload, e.samplesPerChunk);
        put32(payload, e.descriptionIndex);
    }
    return box("stsc", payload);
}

Bytes stsz(std::uint32_t constantSize, std::uint32_t sampleCount, const std::vector<std::uint32_t>& sizes) {
    Bytes payload(4, 0);
    put32(payload, constantSize);
    put32(payload, sampleCount);
    for (auto s : sizes) put32(payload, s);
    return box("stsz", payload);
}

Bytes co64(const std::vector<std::uint64_t>& offsets) {
    Bytes payload(4, 0);
    put32(payload, static_cast<std::uint32_t>(offsets.size()));
    for (auto o : offsets) put64(payload, o);
    return box("co64", payload);
}

Bytes stco(const std::vector<std::uint32_t>& offsets) {
    Bytes payload(4, 0);
    put32(payload, static_cast<std::uint32_t>(offsets.size()));
    for (auto o : offsets) put32(payload, o);
    return box("stco", payload);
}

Bytes trak(const std::string& handler, const std::vector<Bytes>& stblChildren) {
    const Bytes stbl = box("stbl", cat(stblChildren));
    const Bytes minf = box("minf", stbl);
    const Bytes mdia = box("mdia", cat({box("mdhd", Bytes(24, 0)), hdlr(handler), minf}));
    return box("trak", cat({box("tkhd", Bytes(84, 0)), mdia}));
}

namespace {

void putMatrix(Bytes& out) {
    for (const std::uint32_t v : {0x00010000u, 0u, 0u, 0u, 0x00010000u, 0u, 0u, 0u, 0x40000000u}) put32(out, v);
}

}  // namespace

Bytes mvhd(std::uint32_t timeScale, std::uint32_t duration, std::uint32_t nextTrackId) {
    Bytes p(12, 0);  // version, flags, creation and modification times
    put32(p, timeScale);
    put32(p, duration);
    put32(p, 0x00010000);  // rate 1.0
    put16(p, 0x0100);      // volume 1.0
    p.resize(p.size() + 10, 0);
    putMatrix(p);
    p.resize(p.size() + 24, 0);
    put32(p, nextTrackId);
    return box("mvhd", p);
}

Bytes tkhd(std::uint32_t trackId, std::uint32_t duration, std::uint16_t width, std::uint16_t height) {
    Bytes p;
    put32(p, 3);  // version 0, enabled and in the movie
    put32(p, 0);
    put32(p, 0);
    put32(p, trackId);
    put32(p, 0);
    put32(p, duration);
    p.resize(p.size() + 16, 0);  // reserved, layer, alternate group, volume, reserved
    putMatrix(p);
    put32(p, std::uint32_t{width} << 16);
    put32(p, std::uint32_t{height} << 16);
    return box("tkhd", p);
}

Bytes mdhd(std::uint32_t timeScale, std::uint32_t duration) {
    Bytes p(12, 0);
    put32(p, timeScale);
    put32(p, duration);
    put16(p, 0x55C4);  // "und"
    put16(p, 0);
    return box("mdhd", p);
}

Bytes stts(const std::vector<SttsEntry>& entries) {
    Bytes p(4, 0);
    put32(p, static_cast<std::uint32_t>(entries.size()));
    for (const auto& e : entries) {
        put32(p, e.count);
        put32(p, e.delta);
    }
    return box("stts", p);
}

Bytes trak(const std::string& handler, const std::vector<Bytes>& stblChildren, const TrackTiming& timing) {
    const Bytes stbl = box("stbl", cat(stblChildren));
    // A media information header, as players expect one in every track.
    const Bytes header = handler == "vide" ? box("vmhd", {0, 0, 0, 1, 0, 0, 0, 0, 0, 0, 0, 0}) : box("nmhd", Bytes(4, 0));
    const Bytes minf = box("minf", cat({header, stbl}));
    const Bytes mdia = box("mdia", cat({mdhd(timing.timeScale, timing.duration), hdlr(handler), minf}));
    return box("trak", cat({tkhd(timing.trackId, timing.duration, timing.width, timing.height), mdia}));
}

Bytes canonUuid(const Bytes& payload) {
    static const std::uint8_t kType[16] = {0x85, 0xc0, 0xb6, 0x87, 0x82, 0x0f, 0x11, 0xe0,
                                           0x81, 0x11, 0xf4, 0xce, 0x46, 0x2b, 0x6a, 0x48};
    Bytes body(kType, kType + 16);
    body.insert(body.end(), payload.begin(), payload.end());
    return box("uuid", body);
}

Bytes tags(const std::vector<Tag>& list) {
    Bytes out;
    for (const auto& t : list) {
        put32(out, t.id);
        put32(out, static_cast<std::uint32_t>(t.value.size()));
        out.insert(out.end(), t.value.begin(), t.value.end());
    }
    return out;
}

namespace {

// One sample per chunk, sizes listed.
std::vector<Bytes> sampleTable(const std::vector<Bytes>& samples, std::uint64_t firstOffset, bool offsets32,
                               const Bytes& description) {
    std::vector<std::uint32_t> sizes;
    std::vector<std::uint64_t> offsets;
    std::vector<std::uint32_t> offsets32List;
    std::uint64_t at = firstOffset;
    for (const auto& s : samples) {
        sizes.push_back(static_cast<std::uint32_t>(s.size()));
        offsets.push_back(at);
        offsets32List.push_back(static_cast<std::uint32_t>(at));
        at += s.size();
    }
    return {stsd({description}), stsc({{1, 1, 1}}), stsz(0, static_cast<std::uint32_t>(samples.size()), sizes),
            offsets32 ? stco(offsets32List) : co64(offsets)};
}

}  // namespace

Bytes movie(const MovieRecipe& recipe) {
    const Bytes head = recipe.writeFtyp ? ftyp(recipe.brand) : Bytes{};
    Bytes mdatPayload;
    for (const auto& f : recipe.frames) mdatPayload.insert(mdatPayload.end(), f.begin(), f.end());
    for (const auto& r : recipe.records) mdatPayload.insert(mdatPayload.end(), r.begin(), r.end());
    const Bytes mdat = box("mdat", mdatPayload);
    const std::uint64_t framesAt = head.size() + 8;
    std::uint64_t recordsAt = framesAt;
    for (const auto& f : recipe.frames) recordsAt += f.size();

    std::vector<SttsEntry> durations = recipe.frameDurations;
    if (durations.empty()) durations.push_back({static_cast<std::uint32_t>(recipe.frames.size()), 1});
    std::uint32_t duration = 0;
    for (const auto& d : durations) duration += d.count * d.delta;
    std::vector<SttsEntry> recordDurations = durations;
    if (recipe.records.size() != recipe.frames.size())
        recordDurations = {{static_cast<std::uint32_t>(recipe.records.size()), 1}};
    const auto timed = [&](std::vector<Bytes> table, const std::vector<SttsEntry>& entries) {
        table.insert(table.begin() + 1, stts(entries));
        return table;
    };
    std::vector<Bytes> moovChildren{mvhd(recipe.timeScale, duration, 4), canonUuid(recipe.metadataPayload)};
    const Bytes craw = sampleEntry("CRAW", recipe.crawExtra);
    const TrackTiming video{1, recipe.timeScale, duration, recipe.width, recipe.height};
    moovChildren.push_back(
        trak("vide", timed(sampleTable(recipe.frames, framesAt, recipe.chunkOffsets32, craw), durations), video));
    if (recipe.secondVideoTrack)
        moovChildren.push_back(trak("vide", timed(sampleTable(recipe.frames, framesAt, false, craw), durations), video));
    if (recipe.soundTrack)  // a table that would fail if it were read
        moovChildren.push_back(trak("soun", {stsd({sampleEntry("sowt")})}));
    moovChildren.push_back(trak("meta", timed(sampleTable(recipe.records, recordsAt, false, sampleEntry("CTMD")), recordDurations),
                                TrackTiming{3, recipe.timeScale, duration, 0, 0}));
    Bytes moovPayload = cat(moovChildren);
    moovPayload.resize(moovPayload.size() + recipe.moovStrayBytes, 0);
    return cat({head, mdat, box("moov", moovPayload)});
}

Bytes crawVisualFields(std::uint16_t width, std::uint16_t height, const std::string& compressor) {
    Bytes out(16, 0);
    put16(out, width);
    put16(out, height);
    put32(out, 0x00480000);
    put32(out, 0x00480000);
    put32(out, 0);
    put16(out, 1);
    Bytes name(32, 0);
    name[0] = static_cast<std::uint8_t>(compressor.size());
    for (std::size_t i = 0; i < compressor.size() && i < 31; ++i) name[i + 1] = static_cast<std::uint8_t>(compressor[i]);
    out.insert(out.end(), name.begin(), name.end());
    put16(out, 24);
    put16(out, 0xFFFF);
    return out;
}

RGB16 testPixel(std::uint32_t x, std::uint32_t y, std::uint32_t frame) {
    return {static_cast<std::uint16_t>(x * 1000 + frame * 7), static_cast<std::uint16_t>(y * 1000 + 0x1234),
            static_cast<std::uint16_t>(0xFFFF - x * 100 - y * 10)};
}

Bytes syntheticFrame(std::uint32_t width, std::uint32_t height, std::uint32_t frame) {
    Bytes out{'Q', 'C', 'R', 'F'};
    put32(out, width);
    put32(out, height);
    for (std::uint32_t y = 0; y < height; ++y)
        for (std::uint32_t x = 0; x < width; ++x) {
            const RGB16 p = testPixel(x, y, frame);
            put16(out, p.r);
            put16(out, p.g);
            put16(out, p.b);
        }
    return out;
}

Bytes be16(std::uint16_t v) {
    Bytes out;
    put16(out, v);
    return out;
}

Bytes be32(std::uint32_t v) {
    Bytes out;
    put32(out, v);
    return out;
}

MovieRecipe syntheticMovie(std::uint16_t width, std::uint16_t height, std::uint32_t frames, const std::vector<Tag>& metadata) {
    MovieRecipe recipe;
    for (std::uint32_t i = 0; i < frames; ++i) {
        recipe.frames.push_back(syntheticFrame(width, height, i));
        recipe.records.push_back(cat({Bytes(8, 0), tags({{0x10002, be32(0x01000000 + i)}})}));
    }
    recipe.metadataPayload = tags(metadata);
    recipe.crawExtra = crawVisualFields(width, height);
    recipe.width = width;
    recipe.height = height;
    return recipe;
}

Bytes tiffDirectory(const std::vector<TiffEntry>& entries, bool bigEndian) {
    Bytes out;
    const auto u16 = [&out, bigEndian](std::uint16_t v) {
        if (bigEndian) out.insert(out.end(), {static_cast<std::uint8_t>(v >> 8), static_cast<std::uint8_t>(v)});
        else out.insert(out.end(), {static_cast<std::uint8_t>(v), static_cast<std::uint8_t>(v >> 8)});
    };
    const auto u32 = [&u16, bigEndian](std::uint32_t v) {
        if (bigEndian) u16(static_cast<std::uint16_t>(v >> 16)), u16(static_cast<std::uint16_t>(v));
        else u16(static_cast<std::uint16_t>(v)), u16(static_cast<std::uint16_t>(v >> 16));
    };
    out.insert(out.end(), bigEndian ? std::initializer_list<std::uint8_t>{'M', 'M', 0, 42} : std::initializer_list<std::uint8_t>{'I', 'I', 42, 0});
    u32(8);
    u16(static_cast<std::uint16_t>(entries.size()));
    std::uint32_t valuesAt = static_cast<std::uint32_t>(8 + 2 + entries.size() * 12 + 4);
    Bytes values;
    for (const auto& entry : entries) {
        u16(entry.tag);
        u16(entry.type);
        if (entry.type == 2) {
            Bytes text(entry.text.begin(), entry.text.end());
            text.push_back(0);
            u32(static_cast<std::uint32_t>(text.size()));
            if (text.size() <= 4) {
                text.resize(4, 0);
                out.insert(out.end(), text.begin(), text.end());
            } else {
                u32(valuesAt + static_cast<std::uint32_t>(values.size()));
                values.insert(values.end(), text.begin(), text.end());
            }
        } else if (entry.type == 3) {
            u32(1);
            u16(static_cast<std::uint16_t>(entry.number));
            u16(0);
        } else {
            u32(1);
            u32(entry.number);
        }
    }
    u32(0);  // no next directory
    out.insert(out.end(), values.begin(), values.end());
    return out;
}

Bytes cameraMetadataBoxes(const std::vector<TiffEntry>& main, const std::vector<TiffEntry>& exif, bool bigEndian) {
    const std::string version = "CanonCRM0001";
    return cat({box("CNCV", Bytes(version.begin(), version.end())), box("CMT1", tiffDirectory(main, bigEndian)),
                box("CMT2", tiffDirectory(exif, bigEndian)), box("CMT3", tiffDirectory({}, bigEndian)),
                box("CMT4", tiffDirectory({}, bigEndian))});
}

void writeFile(const std::filesystem::path& path, const Bytes& bytes) { testsupport::writeBytes(path, bytes); }

}  // namespace rawbench::crmtest
