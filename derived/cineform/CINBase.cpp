/*
 * Answers questions about CineForm files by opening them with libavformat and, for the decoder
 * dictionary, by asking the CFHD decoder about one sample. A light open reads just what the
 * container gives on opening and is enough to recognise a file; the dictionary needs a full open
 * and a scan over packets. Pixel format lookups go through one table, which also decides which of
 * the decoder's output formats enter the dictionary. Nothing is kept between calls, and failures
 * come back as null, false, 0 or an empty or partial dictionary.
 */
#include "cineform/CINBase.hpp"

#include <memory>
#include <string>

extern "C" {
#include <libavformat/avformat.h>
}

#include "cineform/CFHDDecoder.hpp"
#include "outside/Crossconst/OptionKeys.hpp"
#include "outside/QuillonAVMediaFoundation/AVMPixelConverter.hpp"
#include "outside/QuillonFFmpegToolbox/FFMBase.hpp"
#include "outside/QuillonFFmpegToolbox/FFMFormatContext.hpp"
#include "outside/QuillonFFmpegToolbox/FFMPacketRouter.hpp"

namespace sidebench {

namespace cc = outside::Crossconst;
namespace ffm = outside::QuillonFFmpegToolbox;

namespace {

// Counts packets of all streams together, so a file whose sound or CineForm packets come late, or
// not at all, does not get read to its end.
constexpr int kProbePackets = 4096;
constexpr std::uint32_t kFormat2vuy = avm::makeFourCharCode('2', 'v', 'u', 'y');

}  // namespace

// The map is built anew for each call, so a caller may keep or change its copy. Some codes share a
// definition (NV12 with YV12, RG48 with b48r), so a definition does not lead back to a single
// code.
std::map<std::uint32_t, avm::AVMPixelFormatDefinition> CINBase::cfhdPixelFormatToAVMPixelFormatMapping() {
    using avm::makeFourCharCode;
    return {
        {makeFourCharCode('B', 'G', 'R', 'A'), 0x00A041D242475241ULL},
        {makeFourCharCode('2', 'v', 'u', 'y'), 0x012041C132767579ULL},
        {makeFourCharCode('b', '6', '4', 'a'), 0x00C081D262363461ULL},
        {makeFourCharCode('R', 'G', '4', '8'), 0x00B0814262343872ULL},
        {makeFourCharCode('R', 'G', '6', '4'), 0x00A0411272613634ULL},
        {makeFourCharCode('b', '4', '8', 'r'), 0x00B0814262343872ULL},
        {makeFourCharCode('v', '2', '1', '0'), 0x0140514176323130ULL},
        {makeFourCharCode('N', 'V', '1', '2'), 0x0120034179343230ULL},
        {makeFourCharCode('Y', 'V', '1', '2'), 0x0120034179343230ULL},
        {makeFourCharCode('R', '4', '0', '8'), 0x000000807634303EULL},
        {makeFourCharCode('V', '4', '0', '8'), 0x000000807634303EULL},
    };
}

// avformat_close_input wants the address of a pointer, which it sets to null; here that is the
// local parameter, as the unique_ptr has already given up its own.
void CINInputCloser::operator()(AVFormatContext* context) const { avformat_close_input(&context); }

CINInputPtr CINBase::openInputWithoutProbing(const std::filesystem::path& url) {
    ffm::FFMBase::registerCodecs();
    if (url.empty()) return nullptr;
    // The file protocol only: a path is never taken for another protocol.
    AVDictionary* settings = nullptr;
    // The whitelist also binds what a demuxer opens in turn, for example a file that refers to
    // other media.
    av_dict_set(&settings, "protocol_whitelist", "file", 0);
    AVFormatContext* raw = nullptr;
    // With the prefix, a relative name such as "a:b.mov" is read as a file name and not as
    // protocol "a".
    const std::string name = "file:" + url.string();
    const int opened = avformat_open_input(&raw, name.c_str(), nullptr, &settings);
    // FFmpeg leaves the entries it did not use in the dictionary, so it is freed whether or not
    // the open worked. A failed open leaves no context to close.
    av_dict_free(&settings);
    return opened < 0 ? nullptr : CINInputPtr(raw);
}

bool CINBase::isCineformFileAtURL(const std::filesystem::path& url) {
    const CINInputPtr context = openInputWithoutProbing(url);
    if (!context) return false;
    for (unsigned i = 0; i < context->nb_streams; ++i) {
        const AVCodecParameters* parameters = context->streams[i]->codecpar;
        if (parameters->codec_type == AVMEDIA_TYPE_VIDEO && parameters->codec_id == AV_CODEC_ID_CFHD) return true;
    }
    return false;
}

avm::AVMPixelFormatDefinition CINBase::avmPixelFormatEquivalentForCFHDPixelFormat(std::uint32_t code) {
    const auto mapping = cfhdPixelFormatToAVMPixelFormatMapping();
    const auto found = mapping.find(code);
    return found == mapping.end() ? 0 : found->second;
}

// An unknown code becomes definition 0 on the way. The converter reports failure as a negative
// number, which must be caught before the cast to unsigned.
std::uint32_t CINBase::avFoundationPixelEquivalentForCFHDPixelFormat(std::uint32_t code) {
    const std::int64_t coreVideo =
        avm::AVMPixelConverter::coreVideoPixelFormatForPixelFormat(avmPixelFormatEquivalentForCFHDPixelFormat(code));
    return coreVideo < 0 ? 0xFFFFFFFFu : static_cast<std::uint32_t>(coreVideo);
}

std::vector<std::string> CINBase::validCineFormExtensions() { return {"avi", "mov", "mxf", "mp4"}; }

// Each early return hands back what has been gathered so far, so a caller may get a dictionary
// that holds the audio key and nothing about the picture.
avm::AVMOptions CINBase::cineformDecoderDictionaryForFileAtURL(const std::filesystem::path& url) {
    avm::AVMOptions dictionary;
    const auto mapping = cfhdPixelFormatToAVMPixelFormatMapping();
    // Nothing is written until both the decodable formats and a size are known, so the dimensions
    // never appear without the native format and the pixel mapping.
    auto describeVideo = [&](const AVPacket* packet) {
        CFHD_DecoderRef decoder = nullptr;
        if (CFHD_OpenDecoder(&decoder, nullptr) != kCFHDSuccess) return;
        // Closes the decoder on each of the early returns below.
        const std::unique_ptr<CFHDDecoderInstance, int (*)(CFHD_DecoderRef)> owned(decoder, &CFHD_CloseDecoder);
        const auto size = static_cast<std::size_t>(packet->size);
        CFHD_PixelFormat offered[255] = {};
        int count = 0;
        if (CFHD_GetOutputFormats(decoder, packet->data, size, offered, 255, &count) != kCFHDSuccess) return;
        avm::AVMOptions decodable;
        for (int i = 0; i < count; ++i)
            if (const auto found = mapping.find(offered[i]); found != mapping.end())
                decodable.set(std::to_string(found->first), found->second);
        if (decodable.empty()) return;
        std::uint32_t width = 0;
        std::uint32_t height = 0;
        std::uint32_t native = 0;
        CFHD_GetSampleInfo(decoder, packet->data, size, kCFHDSampleInfoWidth, &width, 4);
        CFHD_GetSampleInfo(decoder, packet->data, size, kCFHDSampleInfoHeight, &height, 4);
        CFHD_GetSampleInfo(decoder, packet->data, size, kCFHDSampleInfoPixelFormat, &native, 4);
        // When the sample info gives no size, preparing a full-size decode does. That call needs
        // an output format, so 2vuy stands in when the native one is unknown, and the format it
        // settles on is then recorded as native.
        if (width == 0 || height == 0) {
            int w = 0;
            int h = 0;
            CFHD_PixelFormat format = 0;
            if (CFHD_PrepareToDecode(decoder, 0, 0, native ? native : kFormat2vuy, 1, kCFHDDecodingFlagResolution,
                                     packet->data, size, &w, &h, &format) == kCFHDSuccess) {
                width = static_cast<std::uint32_t>(w);
                height = static_cast<std::uint32_t>(h);
                native = format;
            }
        }
        if (width == 0 || height == 0) return;
        dictionary.set(cc::kAVMNativeVideoDimensionsValue,
                       avm::AVMSize{static_cast<double>(width), static_cast<double>(height)});
        dictionary.set(kCINNativeCFHDPixelFormatTypeKey, static_cast<std::int64_t>(native));
        if (const auto found = mapping.find(native); found != mapping.end())
            dictionary.set(cc::kAVMFormatTypeKey, found->second);
        dictionary.set(kCINDecodablePixelMappingKey, decodable);
    };
    // The first packet of the first CineForm stream (which need not be the first video
    // stream) and whether the file holds sound; at most kProbePackets packets are read.
    auto opened = ffm::FFMFormatContext::openURL(url);
    if (!opened.ok()) return dictionary;
    AVFormatContext* context = (*opened)->context();
    int cineform = -1;
    bool audio = false;
    for (unsigned i = 0; i < context->nb_streams; ++i) {
        const AVCodecParameters* parameters = context->streams[i]->codecpar;
        if (cineform < 0 && parameters->codec_type == AVMEDIA_TYPE_VIDEO && parameters->codec_id == AV_CODEC_ID_CFHD)
            cineform = static_cast<int>(i);
        if (parameters->codec_type == AVMEDIA_TYPE_AUDIO) audio = true;
    }
    if (cineform < 0) return dictionary;
    ffm::FFMPacketPtr packet(av_packet_alloc());
    bool audioRead = false;
    bool described = false;
    for (int n = 0; packet && n < kProbePackets && av_read_frame(context, packet.get()) >= 0; ++n) {
        const AVMediaType type = context->streams[packet->stream_index]->codecpar->codec_type;
        if (type == AVMEDIA_TYPE_AUDIO && !audioRead) {
            // The key's presence is the message, not its value: the reader's factory tests it with
            // contains().
            dictionary.set(cc::kAVMAudioFormatKey, 0);
            audioRead = true;
        }
        if (!described && packet->stream_index == cineform && packet->size > 0) {
            describeVideo(packet.get());
            // Set even when the sample could not be described, so just one sample is tried.
            described = true;
        }
        av_packet_unref(packet.get());
        // Without a sound stream the scan ends at the first CineForm sample; with one it goes on
        // until a sound packet has been seen too.
        if (described && (audioRead || !audio)) break;
    }
    return dictionary;
}

}  // namespace sidebench
