/*
 * Collects the facts of a camera movie without reading a packet or decoding a frame. parseClip
 * tests a file's first bytes with looksLikeQuickTime and on a match the path reaches
 * readCameraMovie, which opens it with FFmpeg's mov demuxer, picks one video and one sound stream
 * and copies their description. The sound stays in the file: only the place of its runs is kept,
 * for later reads straight from disk. Failures return nullopt with the reason in the caller's
 * string.
 */
#include "CameraMovie.hpp"

#include <cstring>

extern "C" {
#include <libavformat/avformat.h>
#include <libavutil/avutil.h>
}

namespace outside::ClipRawDecode::detail {

namespace {

struct InputCloser {
    void operator()(AVFormatContext* context) const { avformat_close_input(&context); }
};
using Input = std::unique_ptr<AVFormatContext, InputCloser>;

// The first character of a tag sits in its lowest byte, so the bytes are taken from the bottom up:
// 0x71787262 gives brxq.
std::string fourCCText(std::uint32_t tag) {
    std::string text;
    for (int i = 0; i < 4; ++i) text.push_back(static_cast<char>((tag >> (8 * i)) & 0xFF));
    return text;
}

// Blackmagic RAW sample entries are all named "br" and two more letters.
bool isRawCodecTag(std::uint32_t tag) { return (tag & 0xFFFF) == (std::uint32_t{'r'} << 8 | 'b'); }

// Signed integer PCM, the only sound a WAV of format 1 carries as it is.
bool pcmLayout(AVCodecID id, std::uint32_t& depth, bool& bigEndian) {
    switch (id) {
    case AV_CODEC_ID_PCM_S16LE: depth = 16, bigEndian = false; return true;
    case AV_CODEC_ID_PCM_S16BE: depth = 16, bigEndian = true; return true;
    case AV_CODEC_ID_PCM_S24LE: depth = 24, bigEndian = false; return true;
    case AV_CODEC_ID_PCM_S24BE: depth = 24, bigEndian = true; return true;
    case AV_CODEC_ID_PCM_S32LE: depth = 32, bigEndian = false; return true;
    case AV_CODEC_ID_PCM_S32BE: depth = 32, bigEndian = true; return true;
    default: return false;
    }
}

std::string tagOf(AVDictionary* dictionary, const char* key) {
    const AVDictionaryEntry* entry = av_dict_get(dictionary, key, nullptr, 0);
    return entry && entry->value ? entry->value : "";
}

}  // namespace

// A box starts with a 4-byte size followed by its 4-byte name, hence the comparison at offset 4
// and the need for 8 bytes.
bool looksLikeQuickTime(const std::uint8_t* head, std::size_t size) {
    if (size < 8) return false;
    for (const char* box : {"ftyp", "wide", "mdat", "moov", "free", "skip"})
        if (std::memcmp(head + 4, box, 4) == 0) return true;
    return false;
}

std::optional<CameraMovie> readCameraMovie(const std::filesystem::path& path, std::string& error) {
    const AVInputFormat* mov = av_find_input_format("mov");
    AVFormatContext* raw = nullptr;
    // On failure avformat_open_input frees the context itself, so raw is handed to Input only
    // after success.
    if (!mov || avformat_open_input(&raw, path.c_str(), mov, nullptr) < 0) {
        error = "damaged clip: the QuickTime movie cannot be read";
        return std::nullopt;
    }
    Input input(raw);
    // The movie's boxes carry every fact read here; no packet needs to be read.
    CameraMovie movie;
    const AVStream* video = nullptr;
    const AVStream* sound = nullptr;
    for (unsigned i = 0; i < input->nb_streams; ++i) {
        const AVStream* stream = input->streams[i];
        const AVCodecParameters* par = stream->codecpar;
        if (par->codec_type == AVMEDIA_TYPE_VIDEO && !video && isRawCodecTag(par->codec_tag)) video = stream;
        else if (par->codec_type == AVMEDIA_TYPE_AUDIO && !sound) sound = stream;
        if (movie.timecode.empty()) movie.timecode = tagOf(stream->metadata, "timecode");
    }
    if (!video) {
        error = "not a Blackmagic RAW clip: the movie has no Blackmagic RAW video track";
        return std::nullopt;
    }
    movie.width = static_cast<std::uint32_t>(video->codecpar->width);
    movie.height = static_cast<std::uint32_t>(video->codecpar->height);
    // A negative size became a huge unsigned number in the casts above, so the upper limit refuses
    // it too.
    if (movie.width == 0 || movie.height == 0 || movie.width > 32768 || movie.height > 32768) {
        error = "damaged clip: frame size out of range";
        return std::nullopt;
    }
    movie.frameCount = video->nb_frames > 0 ? static_cast<std::uint64_t>(video->nb_frames) : 0;
    // The average rate is preferred; if neither rate is positive, frameRate stays 0.
    AVRational rate = video->avg_frame_rate.num > 0 && video->avg_frame_rate.den > 0 ? video->avg_frame_rate
                                                                                     : video->r_frame_rate;
    if (rate.num > 0 && rate.den > 0) movie.frameRate = static_cast<float>(av_q2d(rate));
    movie.tags.emplace_back("codec", fourCCText(video->codecpar->codec_tag));
    const AVDictionaryEntry* entry = nullptr;
    // An empty key with AV_DICT_IGNORE_SUFFIX matches every entry, so passing the previous entry
    // back walks the whole dictionary.
    while ((entry = av_dict_get(input->metadata, "", entry, AV_DICT_IGNORE_SUFFIX)))
        if (entry->key && entry->value) movie.tags.emplace_back(entry->key, entry->value);

    std::uint32_t depth = 0;
    bool bigEndian = false;
    // Sound in another format does not fail the open: channels stays 0, which queryAudio reports
    // as no audio.
    if (sound && pcmLayout(sound->codecpar->codec_id, depth, bigEndian) && sound->codecpar->sample_rate > 0 &&
        sound->codecpar->ch_layout.nb_channels > 0 && sound->codecpar->ch_layout.nb_channels <= 64) {
        movie.channels = static_cast<std::uint32_t>(sound->codecpar->ch_layout.nb_channels);
        movie.bitDepth = depth;
        movie.bigEndian = bigEndian;
        movie.sampleRate = static_cast<std::uint32_t>(sound->codecpar->sample_rate);
        const std::uint64_t frameBytes = std::uint64_t{movie.channels} * depth / 8;
        // The demuxer's index of the sound track holds where each stored run of
        // samples lies and how long it is, straight from the sample table.
        const int entries = avformat_index_get_entries_count(sound);
        for (int i = 0; i < entries; ++i) {
            const AVIndexEntry* e = avformat_index_get_entry(const_cast<AVStream*>(sound), i);
            if (!e || e->pos < 0 || e->size <= 0) continue;
            // Only whole sample frames count: 2 channels of 24 bits make frameBytes 6, so a run of
            // 4096 bytes holds 682.
            const std::uint64_t samples = static_cast<std::uint64_t>(e->size) / frameBytes;
            if (samples == 0) continue;
            // firstSample is the total before this run, so the runs ascend without gaps;
            // readMovieSamples relies on that.
            movie.audioChunks.push_back({static_cast<std::uint64_t>(e->pos), movie.sampleCount, samples});
            movie.sampleCount += samples;
        }
        if (movie.audioChunks.empty()) movie.channels = 0;
    }
    return movie;
}

}  // namespace outside::ClipRawDecode::detail
