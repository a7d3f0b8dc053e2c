#pragma once
// AVCHD cards for the tests, made in a temporary folder: transport streams remuxed by
// FFmpeg from a generated H.264 movie, with the registration descriptor "HDMV" that
// cameras write into the program map (FFmpeg's muxer writes none), and the camera
// metadata message (MDPM) with its timecode entry in a null packet, where a byte search
// finds it and a demuxer skips it. Every card can be written with its names in upper
// case or all in lower case.

#include <algorithm>
#include <cctype>
#include <cstdint>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

extern "C" {
#include <libavformat/avformat.h>
}

#include "formats/avchd/HDFMDPMTimecode.hpp"
#include "formats/base/tests/FormatTestFolder.hpp"
#include "formats/mxf/tests/MxfFixtures.hpp"  // Bytes, readAll, writeAll
#include "mediorb/testmedia/MediaGenerator.hpp"

namespace mediorb::formats_tests {


// The relative path as the card's file system shows it.
inline std::string cardName(std::string relative, bool lowerCase) {
    if (lowerCase) {
        std::transform(relative.begin(), relative.end(), relative.begin(),
                       [](unsigned char c) { return static_cast<char>(std::tolower(c)); });
    }
    return relative;
}

// MPEG-2 systems CRC-32 (polynomial 0x04C11DB7, no reflection).
inline std::uint32_t mpegCRC32(const std::uint8_t* data, std::size_t size) {
    std::uint32_t crc = 0xFFFFFFFF;
    for (std::size_t i = 0; i < size; ++i) {
        crc ^= static_cast<std::uint32_t>(data[i]) << 24;
        for (int bit = 0; bit < 8; ++bit) crc = (crc & 0x80000000u) ? (crc << 1) ^ 0x04C11DB7u : (crc << 1);
    }
    return crc;
}

// Offset of the payload of the 188-byte packet at i, or 0 when it has none.
inline std::size_t payloadOffset(const Bytes& ts, std::size_t i) {
    const int adaptation = (ts[i + 3] >> 4) & 3;
    if (!(adaptation & 1)) return 0;
    std::size_t offset = i + 4;
    if (adaptation & 2) offset += 1 + ts[i + 4];
    return offset < i + 188 ? offset : 0;
}

// Adds the ES registration descriptor 05 04 "HDMV" to the first video stream of every
// program map section, and recomputes the section's CRC. Answers how many were patched.
inline int addHDMVRegistration(Bytes& ts) {
    int pmtPid = -1;
    int patched = 0;
    for (std::size_t i = 0; i + 188 <= ts.size(); i += 188) {
        if (ts[i] != 0x47 || !(ts[i + 1] & 0x40)) continue;
        const int pid = ((ts[i + 1] & 0x1F) << 8) | ts[i + 2];
        const std::size_t payload = payloadOffset(ts, i);
        if (payload == 0) continue;
        const std::size_t section = payload + 1 + ts[payload];
        const std::size_t packetEnd = i + 188;
        if (section + 12 > packetEnd) continue;
        const std::size_t length = ((ts[section + 1] & 0x0F) << 8) | ts[section + 2];
        if (pid == 0 && ts[section] == 0x00 && pmtPid < 0) {
            for (std::size_t p = section + 8; p + 4 <= section + 3 + length - 4; p += 4) {
                if (((ts[p] << 8) | ts[p + 1]) != 0) {
                    pmtPid = ((ts[p + 2] & 0x1F) << 8) | ts[p + 3];
                    break;
                }
            }
        } else if (pid == pmtPid && ts[section] == 0x02) {
            const std::size_t end = section + 3 + length;  // the CRC's end
            if (end + 6 > packetEnd) continue;
            const std::size_t programInfo = ((ts[section + 10] & 0x0F) << 8) | ts[section + 11];
            for (std::size_t e = section + 12 + programInfo; e + 5 <= end - 4;) {
                const std::uint8_t type = ts[e];
                const std::size_t esInfo = ((ts[e + 3] & 0x0F) << 8) | ts[e + 4];
                if (type == 0x1B || type == 0x02 || type == 0x10) {
                    const Bytes descriptor{0x05, 0x04, 'H', 'D', 'M', 'V'};
                    ts.insert(ts.begin() + static_cast<std::ptrdiff_t>(e + 5), descriptor.begin(), descriptor.end());
                    ts.erase(ts.begin() + static_cast<std::ptrdiff_t>(packetEnd), ts.begin() + static_cast<std::ptrdiff_t>(packetEnd + 6));
                    const std::size_t newEsInfo = esInfo + 6;
                    ts[e + 3] = static_cast<std::uint8_t>((ts[e + 3] & 0xF0) | (newEsInfo >> 8));
                    ts[e + 4] = static_cast<std::uint8_t>(newEsInfo & 0xFF);
                    const std::size_t newLength = length + 6;
                    ts[section + 1] = static_cast<std::uint8_t>((ts[section + 1] & 0xF0) | (newLength >> 8));
                    ts[section + 2] = static_cast<std::uint8_t>(newLength & 0xFF);
                    const std::size_t crcAt = section + 3 + newLength - 4;
                    const std::uint32_t crc = mpegCRC32(ts.data() + section, crcAt - section);
                    for (int k = 0; k < 4; ++k) ts[crcAt + k] = static_cast<std::uint8_t>(crc >> (24 - 8 * k));
                    ++patched;
                    break;
                }
                e += 5 + esInfo;
            }
        }
    }
    return patched;
}

// A camera metadata message as a maker lays it out, with the timecode entry bytes
// (frames, seconds, minutes, hours).
enum class MDPMLayout { Sony, Canon, CanonFMDPM, Panasonic, PanasonicWithPreHeader, Generic };

inline Bytes mdpmMessage(MDPMLayout layout, const Bytes& entry) {
    Bytes message;
    switch (layout) {
    case MDPMLayout::Sony: message = HDFMDPMTimecodeReader::sonyMTSTimecodeHeader(); break;
    case MDPMLayout::Canon: message = HDFMDPMTimecodeReader::canonMTSTimecodeHeader(); break;
    case MDPMLayout::CanonFMDPM:
        message = {0x00, 0x00, 0x01, 0x06, 0x05, 0x40, 0x17, 0xEE, 0x8C, 0x60, 0xF8, 0x4D, 0x11, 0xD9,
                   0x8C, 0xD6, 0x08, 0x00, 0x20, 0x0C, 0x9A, 0x66, 0x4D, 0x44, 0x50, 0x4D, 0x05, 0x13};
        break;
    case MDPMLayout::PanasonicWithPreHeader:
        message = HDFMDPMTimecodeReader::panasonicTwoFrameOverageTimecodePreHeader();
        [[fallthrough]];
    case MDPMLayout::Panasonic: {
        const Bytes& header = HDFMDPMTimecodeReader::panasonicMTSTimecodeHeader();
        message.insert(message.end(), header.begin(), header.end());
        break;
    }
    case MDPMLayout::Generic:
        // Another payload size, entry count and first tag than any maker's header.
        message = {0x00, 0x00, 0x00, 0x01, 0x06, 0x05, 0x33};
        message.insert(message.end(), HDFMDPMTimecodeReader::secondMTSTimecodeBytePattern().begin(),
                       HDFMDPMTimecodeReader::secondMTSTimecodeBytePattern().end());
        message.insert(message.end(), {0x07, 0x13});
        break;
    }
    message.insert(message.end(), entry.begin(), entry.end());
    return message;
}

// A transport-stream null packet (PID 0x1FFF) carrying the bytes.
inline Bytes nullPacket(const Bytes& payload) {
    Bytes packet{0x47, 0x1F, 0xFF, 0x10};
    packet.insert(packet.end(), payload.begin(), payload.end());
    packet.resize(188, 0xFF);
    return packet;
}

// Remuxes a generated H.264 movie into an MPEG transport stream.
inline bool remuxToTransportStream(const std::filesystem::path& movie, const std::filesystem::path& stream) {
    AVFormatContext* in = nullptr;
    if (avformat_open_input(&in, movie.c_str(), nullptr, nullptr) < 0) return false;
    bool ok = avformat_find_stream_info(in, nullptr) >= 0;
    AVFormatContext* out = nullptr;
    ok = ok && avformat_alloc_output_context2(&out, nullptr, "mpegts", stream.c_str()) >= 0;
    for (unsigned s = 0; ok && s < in->nb_streams; ++s) {
        AVStream* copy = avformat_new_stream(out, nullptr);
        ok = copy && avcodec_parameters_copy(copy->codecpar, in->streams[s]->codecpar) >= 0;
        if (ok) {
            copy->codecpar->codec_tag = 0;
            copy->time_base = in->streams[s]->time_base;
        }
    }
    ok = ok && avio_open(&out->pb, stream.c_str(), AVIO_FLAG_WRITE) >= 0;
    ok = ok && avformat_write_header(out, nullptr) >= 0;
    AVPacket* packet = av_packet_alloc();
    while (ok && av_read_frame(in, packet) >= 0) {
        const unsigned s = static_cast<unsigned>(packet->stream_index);
        av_packet_rescale_ts(packet, in->streams[s]->time_base, out->streams[s]->time_base);
        packet->pos = -1;
        ok = av_interleaved_write_frame(out, packet) >= 0;
        av_packet_unref(packet);
    }
    av_packet_free(&packet);
    if (ok) ok = av_write_trailer(out) >= 0;
    if (out) {
        avio_closep(&out->pb);
        avformat_free_context(out);
    }
    avformat_close_input(&in);
    return ok;
}

// One AVCHD stream file: "HDMV" registered unless told otherwise, with the MDPM message
// (if any) in a null packet after the stream.
inline bool writeAVCHDStream(const std::filesystem::path& path, const Bytes& mdpm, bool registerHDMV = true) {
    std::filesystem::create_directories(path.parent_path());
    const auto movie = path.parent_path() / (".source-" + path.filename().string() + ".mp4");
    testmedia::Mp4Options options;
    options.audio.clear();
    options.video.frameCount = 30;  // fewer packets than this are not probed as a transport stream
    if (!testmedia::writeMp4Movie(movie, options)) return false;
    const auto streamFile = path.parent_path() / (".stream-" + path.filename().string() + ".ts");
    const bool remuxed = remuxToTransportStream(movie, streamFile);
    std::filesystem::remove(movie);
    if (!remuxed) return false;
    Bytes ts = readAll(streamFile);
    std::filesystem::remove(streamFile);
    if (registerHDMV && addHDMVRegistration(ts) == 0) return false;
    if (!mdpm.empty()) {
        const Bytes packet = nullPacket(mdpm);
        ts.insert(ts.end(), packet.begin(), packet.end());
    }
    writeAll(path, ts);
    return true;
}

// What marks a card as Sony's.
enum class AVFInfo { Intact, MissingINT, FileNamedAVFInfo, None };

struct AVCHDCardOptions {
    bool privateLayout = true;   // PRIVATE/AVCHD/BDMV (Canon, Panasonic) or AVCHD/BDMV (Sony)
    AVFInfo avfInfo = AVFInfo::None;
    bool avfInfoOneLevelHigher = false;  // beside PRIVATE rather than inside it
    bool canonMarker = false;
    int clips = 1;
    Bytes mdpm;                  // the message of every clip
    bool lowerCase = false;
};

struct AVCHDCard {
    std::filesystem::path root;
    std::vector<std::filesystem::path> streams;
    std::vector<std::filesystem::path> clipInfos;
};

inline AVCHDCard makeAvchd(const std::filesystem::path& root, const AVCHDCardOptions& options) {
    AVCHDCard card{root, {}, {}};
    const auto file = [&](const std::string& relative) { return root / cardName(relative, options.lowerCase); };
    const std::string bdmv = options.privateLayout ? "PRIVATE/AVCHD/BDMV/" : "AVCHD/BDMV/";
    for (int i = 0; i < options.clips; ++i) {
        char name[16];
        std::snprintf(name, sizeof name, "%05d", i);
        const auto stream = file(bdmv + "STREAM/" + name + ".MTS");
        if (!writeAVCHDStream(stream, options.mdpm)) ADD_FAILURE() << "could not write " << stream;
        card.streams.push_back(stream);
        const auto clipInfo = file(bdmv + "CLIPINF/" + name + ".CPI");
        writeAll(clipInfo, Bytes{'H', 'D', 'M', 'V'});
        card.clipInfos.push_back(clipInfo);
    }
    writeAll(file(bdmv + "INDEX.BDM"), Bytes{'I', 'N', 'D', 'X'});
    const std::string avfFolder = options.privateLayout && !options.avfInfoOneLevelHigher ? "PRIVATE/AVF_INFO" : "AVF_INFO";
    switch (options.avfInfo) {
    case AVFInfo::Intact:
    case AVFInfo::MissingINT:
        writeAll(file(avfFolder + "/AVIN0001.BNP"), Bytes{1});
        writeAll(file(avfFolder + "/AVIN0001.INP"), Bytes{1});
        if (options.avfInfo == AVFInfo::Intact) writeAll(file(avfFolder + "/AVIN0001.INT"), Bytes{1});
        break;
    case AVFInfo::FileNamedAVFInfo: writeAll(file(avfFolder), Bytes{1}); break;
    case AVFInfo::None: break;
    }
    if (options.canonMarker) std::filesystem::create_directories(file("PRIVATE/AVCHD/CANON"));
    return card;
}

}  // namespace mediorb::formats_tests
