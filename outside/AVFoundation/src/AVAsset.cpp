#include "outside/AVFoundation/AVAsset.hpp"

#include <algorithm>
#include <array>
#include <cmath>
#include <cstring>
#include <limits>
#include <map>
#include <mutex>
#include <string_view>
#include <tuple>

#include <sys/stat.h>

extern "C" {
#include <libavutil/display.h>
#include <libavutil/pixdesc.h>
}

#include "Decoding.hpp"
#include "QuickTimeBoxes.hpp"
#include "outside/QuillonFFmpegToolbox/FFMBase.hpp"
#include "outside/foundation/Executor.hpp"

namespace outside::AVFoundation {

using namespace QuillonAVMediaFoundation;
using QuillonFFmpegToolbox::FFMBase;

namespace {
constexpr std::string_view kQuickTimeFamily = "mov,mp4,m4a,3gp,3g2,mj2";

bool isClaimedFamily(std::string_view demuxer) {
    static constexpr std::array<std::string_view, 5> claimed{kQuickTimeFamily, "wav", "aiff", "mp3", "mpeg"};
    return std::find(claimed.begin(), claimed.end(), demuxer) != claimed.end();
}

std::uint32_t be32(const std::uint8_t* p) {
    return (std::uint32_t{p[0]} << 24) | (std::uint32_t{p[1]} << 16) | (std::uint32_t{p[2]} << 8) | p[3];
}

FourCharCode videoSubtypeForCodec(AVCodecID codec) {
    switch (codec) {
        case AV_CODEC_ID_H264: return makeFourCharCode('a', 'v', 'c', '1');
        case AV_CODEC_ID_HEVC: return makeFourCharCode('h', 'v', 'c', '1');
        case AV_CODEC_ID_PRORES: return makeFourCharCode('a', 'p', 'c', 'n');
        case AV_CODEC_ID_MJPEG: return makeFourCharCode('j', 'p', 'e', 'g');
        case AV_CODEC_ID_DVVIDEO: return makeFourCharCode('d', 'v', 'c', ' ');
        case AV_CODEC_ID_MPEG2VIDEO: return kCMVideoCodecType_MPEG2Video;
        case AV_CODEC_ID_MPEG1VIDEO: return makeFourCharCode('m', 'p', '1', 'v');
        case AV_CODEC_ID_MPEG4: return makeFourCharCode('m', 'p', '4', 'v');
        default: return 0;
    }
}

const char* videoFormatNameForCodec(AVCodecID codec) {
    switch (codec) {
        case AV_CODEC_ID_H264: return "H.264";
        case AV_CODEC_ID_HEVC: return "HEVC";
        case AV_CODEC_ID_PRORES: return "Apple ProRes";
        case AV_CODEC_ID_MJPEG: return "Photo - JPEG";
        case AV_CODEC_ID_DVVIDEO: return "DV";
        case AV_CODEC_ID_MPEG2VIDEO: return "MPEG-2 Video";
        case AV_CODEC_ID_MPEG1VIDEO: return "MPEG-1 Video";
        case AV_CODEC_ID_MPEG4: return "MPEG-4 Video";
        default: return nullptr;
    }
}

// The compressor name of a video sample entry: a Pascal string of at most 31 bytes at
// offset 50 of the entry.
std::optional<std::string> compressorName(const std::vector<std::uint8_t>& entry) {
    constexpr std::size_t offset = 50;
    if (entry.size() < offset + 32) return std::nullopt;
    const std::size_t length = std::min<std::size_t>(entry[offset], 31);
    std::string name(reinterpret_cast<const char*>(entry.data() + offset + 1), length);
    const auto end = name.find('\0');
    if (end != std::string::npos) name.resize(end);
    if (name.empty()) return std::nullopt;
    return name;
}

AudioStreamBasicDescription streamDescriptionOf(const AVCodecParameters& codec) {
    AudioStreamBasicDescription description;
    description.sampleRate = codec.sample_rate > 0 ? codec.sample_rate : 0;
    const std::int64_t format = FFMBase::audioFormatTypeForAVCodecID(codec.codec_id);
    description.formatID = format >= 0 ? static_cast<FourCharCode>(format) : codec.codec_tag;
    description.channelsPerFrame = codec.ch_layout.nb_channels > 0 ? static_cast<std::uint32_t>(codec.ch_layout.nb_channels) : 0;
    if (description.formatID == kAudioFormatLinearPCM) {
        const int bits = av_get_bits_per_sample(codec.codec_id);
        description.bitsPerChannel = bits > 0 ? static_cast<std::uint32_t>(bits) : 0;
        const AVCodecDescriptor* descriptor = avcodec_descriptor_get(codec.codec_id);
        const std::string_view name = descriptor && descriptor->name ? descriptor->name : "";
        if (name.find("pcm_f") == 0) description.formatFlags |= kAudioFormatFlagIsFloat;
        else if (name.find("pcm_s") == 0) description.formatFlags |= kAudioFormatFlagIsSignedInteger;
        if (name.size() >= 2 && name.substr(name.size() - 2) == "be") description.formatFlags |= kAudioFormatFlagIsBigEndian;
        description.formatFlags |= kAudioFormatFlagIsPacked;
        description.framesPerPacket = 1;
        description.bytesPerFrame = description.bitsPerChannel / 8 * description.channelsPerFrame;
        description.bytesPerPacket = description.bytesPerFrame;
    } else {
        description.framesPerPacket = codec.frame_size > 0 ? static_cast<std::uint32_t>(codec.frame_size) : 0;
        if (codec.codec_id == AV_CODEC_ID_ADPCM_IMA_QT) {
            description.framesPerPacket = 64;
            description.bytesPerPacket = 34 * description.channelsPerFrame;
        }
    }
    return description;
}

AudioChannelLayoutTag channelLayoutTagFor(std::uint32_t channels) {
    if (channels == 1) return kAudioChannelLayoutTag_Mono;
    if (channels == 2) return kAudioChannelLayoutTag_Stereo;
    return kAudioChannelLayoutTag_DiscreteInOrder | (channels & 0xFFFFu);
}

CGAffineTransform transformOfStream(const AVStream* stream) {
    std::size_t size = 0;
    const std::uint8_t* data = av_stream_get_side_data(stream, AV_PKT_DATA_DISPLAYMATRIX, &size);
    if (!data || size < 9 * sizeof(std::int32_t)) return CGAffineTransformIdentity;
    std::int32_t matrix[9];
    std::memcpy(matrix, data, sizeof matrix);
    auto fixed16 = [](std::int32_t v) { return static_cast<double>(v) / 65536.0; };
    return CGAffineTransform{fixed16(matrix[0]), fixed16(matrix[1]), fixed16(matrix[3]),
                             fixed16(matrix[4]), fixed16(matrix[6]), fixed16(matrix[7])};
}

bool isTimecodeStream(const AVCodecParameters& codec) {
    return codec.codec_type == AVMEDIA_TYPE_DATA &&
           (codec.codec_tag == MKTAG('t', 'm', 'c', 'd') || codec.codec_tag == MKTAG('t', 'c', '6', '4'));
}

FourCharCode tagAsFourCC(std::uint32_t tag) {
    // FFmpeg keeps tags little-endian (MKTAG); FourCCs read big-endian.
    return makeFourCharCode(static_cast<char>(tag & 0xFF), static_cast<char>((tag >> 8) & 0xFF),
                            static_cast<char>((tag >> 16) & 0xFF), static_cast<char>((tag >> 24) & 0xFF));
}
}  // namespace

struct AVAssetBuilder {
    static foundation::Result<std::shared_ptr<AVURLAsset>> build(const AVAssetSource& source) {
        auto opened = detail::openSource(source);
        if (!opened) {
            return detail::avError(AVErrorFileFormatNotRecognized, "The file could not be opened",
                                   opened.error().message());
        }
        const AVFormatContext* context = (*opened)->context();
        const std::string demuxer = (*opened)->formatName();
        if (!isClaimedFamily(demuxer)) {
            return detail::avError(AVErrorFileFormatNotRecognized, "The file is not of a kind this layer reads",
                                   "demuxer " + demuxer);
        }
        const bool quickTime = demuxer == kQuickTimeFamily;
        std::optional<detail::QuickTimeMovieBoxes> boxes;
        if (quickTime) boxes = detail::readQuickTimeMovieBoxes(source);

        std::shared_ptr<AVURLAsset> asset(new AVURLAsset());
        asset->source_ = source;
        asset->formatName_ = demuxer;
        for (const AVDictionaryEntry* entry = nullptr;
             (entry = av_dict_get(context->metadata, "", entry, AV_DICT_IGNORE_SUFFIX));) {
            asset->commonMetadata_.push_back({entry->key ? entry->key : "", entry->value ? entry->value : ""});
        }

        for (unsigned index = 0; index < context->nb_streams; ++index) {
            const AVStream* stream = context->streams[index];
            if (!stream || !stream->codecpar) continue;
            if (stream->disposition & AV_DISPOSITION_ATTACHED_PIC) continue;
            auto track = makeTrack(*stream, static_cast<int>(index), quickTime, demuxer, boxes, source);
            track->asset_ = asset;
            asset->tracks_.push_back(std::move(track));
        }
        asset->duration_ = assetDuration(*context, boxes);
        return asset;
    }

    static AVMTime assetDuration(const AVFormatContext& context, const std::optional<detail::QuickTimeMovieBoxes>& boxes) {
        if (boxes && boxes->timescale > 0 && boxes->timescale <= static_cast<std::uint32_t>(INT32_MAX) &&
            boxes->duration <= static_cast<std::uint64_t>(INT64_MAX))
            return AVMTimeMake(static_cast<std::int64_t>(boxes->duration), static_cast<AVMTimeScale>(boxes->timescale));
        // An audio file counts in its samples.
        for (unsigned i = 0; i < context.nb_streams; ++i) {
            const AVStream* stream = context.streams[i];
            if (stream->time_base.num == 1 && stream->duration > 0 && stream->duration != AV_NOPTS_VALUE &&
                stream->codecpar->codec_type == AVMEDIA_TYPE_AUDIO && context.nb_streams == 1)
                return AVMTimeMake(stream->duration, stream->time_base.den);
        }
        if (context.duration != AV_NOPTS_VALUE && context.duration >= 0) return AVMTimeMake(context.duration, AV_TIME_BASE);
        return kAVMTimeInvalid;
    }

    static AVAssetTrackRef makeTrack(const AVStream& stream, int index, bool quickTime, const std::string& demuxer,
                                     const std::optional<detail::QuickTimeMovieBoxes>& boxes, const AVAssetSource& source) {
        const AVCodecParameters& codec = *stream.codecpar;
        auto track = std::make_shared<AVAssetTrack>();
        track->streamIndex_ = index;
        track->codecId_ = codec.codec_id;
        track->source_ = source;
        track->trackID_ = quickTime && stream.id > 0 ? stream.id : index + 1;
        track->estimatedDataRate_ = codec.bit_rate > 0 ? static_cast<float>(codec.bit_rate) : 0.0f;
        if (stream.time_base.num > 0 && stream.time_base.den > 0 && stream.time_base.num == 1)
            track->naturalTimeScale_ = stream.time_base.den;
        const std::int64_t start = stream.start_time != AV_NOPTS_VALUE ? stream.start_time : 0;
        if (stream.duration != AV_NOPTS_VALUE && stream.duration >= 0) {
            track->timeRange_ = AVMMediaTimeRangeMake(detail::timeInTimeBase(start, stream.time_base),
                                                      detail::timeInTimeBase(stream.duration, stream.time_base));
        }

        auto description = std::make_shared<CMFormatDescription>();
        const std::vector<std::uint8_t>* entry = nullptr;
        if (boxes) {
            const auto found = boxes->tracks.find(track->trackID_);
            if (found != boxes->tracks.end() && !found->second.sampleEntries.empty())
                entry = &found->second.sampleEntries.front();
        }
        if (quickTime && entry) description->verbatimSampleDescription = *entry;

        if (codec.codec_type == AVMEDIA_TYPE_VIDEO) {
            track->mediaType_ = AVMediaTypeVideo;
            description->mediaType = kCMMediaType_Video;
            if (quickTime && codec.codec_tag != 0) description->mediaSubType = tagAsFourCC(codec.codec_tag);
            else description->mediaSubType = videoSubtypeForCodec(codec.codec_id);
            description->width = std::max(codec.width, 0);
            description->height = std::max(codec.height, 0);
            const AVRational sar = stream.sample_aspect_ratio.num > 0 ? stream.sample_aspect_ratio : codec.sample_aspect_ratio;
            if (sar.num > 0 && sar.den > 0) description->pixelAspectRatio = av_q2d(sar);
            if (codec.bits_per_raw_sample > 0) description->bitsPerComponent = codec.bits_per_raw_sample;
            else if (const AVPixFmtDescriptor* layout = av_pix_fmt_desc_get(static_cast<AVPixelFormat>(codec.format)))
                description->bitsPerComponent = layout->comp[0].depth;
            if (entry) description->formatName = compressorName(*entry);
            if (!description->formatName) {
                if (const char* name = videoFormatNameForCodec(codec.codec_id)) description->formatName = name;
            }
            if (stream.avg_frame_rate.num > 0 && stream.avg_frame_rate.den > 0)
                track->nominalFrameRate_ = static_cast<float>(av_q2d(stream.avg_frame_rate));
            track->naturalSize_ = description->presentationDimensions();
            track->preferredTransform_ = transformOfStream(&stream);
        } else if (codec.codec_type == AVMEDIA_TYPE_AUDIO) {
            track->mediaType_ = AVMediaTypeAudio;
            description->mediaType = kCMMediaType_Audio;
            const AudioStreamBasicDescription streamDescription = streamDescriptionOf(codec);
            description->mediaSubType = streamDescription.formatID;
            description->streamDescription = streamDescription;
            if (streamDescription.channelsPerFrame > 0)
                description->channelLayoutTag = channelLayoutTagFor(streamDescription.channelsPerFrame);
            const std::string name = audioFormatNameForStreamDescription(streamDescription);
            if (!name.empty()) description->formatName = name;
        } else if (isTimecodeStream(codec)) {
            track->mediaType_ = AVMediaTypeTimecode;
            description->mediaType = kCMMediaType_TimeCode;
            description->mediaSubType = tagAsFourCC(codec.codec_tag);
            // The sample entry body after its reserved bytes: reserved(4) flags(4)
            // timescale(4) frame duration(4) frames(1).
            if (codec.extradata && codec.extradata_size >= 17) {
                CMTimeCodeDescription timeCode;
                timeCode.flags = be32(codec.extradata + 4);
                timeCode.timeScale = static_cast<std::int32_t>(be32(codec.extradata + 8));
                timeCode.frameDuration = static_cast<std::int32_t>(be32(codec.extradata + 12));
                timeCode.frameQuanta = codec.extradata[16];
                if (timeCode.timeScale > 0 && timeCode.frameDuration > 0)
                    track->nominalFrameRate_ = static_cast<float>(static_cast<double>(timeCode.timeScale) / timeCode.frameDuration);
                description->timeCode = timeCode;
            }
        } else if (codec.codec_type == AVMEDIA_TYPE_SUBTITLE) {
            track->mediaType_ = AVMediaTypeSubtitle;
            description->mediaType = kCMMediaType_Text;
            description->mediaSubType = quickTime ? tagAsFourCC(codec.codec_tag) : 0;
        } else {
            track->mediaType_ = AVMediaTypeMetadata;
            description->mediaType = kCMMediaType_Metadata;
            description->mediaSubType = quickTime ? tagAsFourCC(codec.codec_tag) : 0;
        }
        (void)demuxer;
        track->formatDescriptions_.push_back(std::move(description));
        return track;
    }
};

bool AVAssetTrack::isPlayable() const {
    std::call_once(playableOnce_, [this] {
        if (mediaType_ != AVMediaTypeVideo && mediaType_ != AVMediaTypeAudio) return;
        if (!detail::codecIsOnReadableList(static_cast<AVCodecID>(codecId_))) return;
        playable_ = detail::firstPacketDecodes(source_, streamIndex_);
    });
    return playable_;
}

foundation::Result<AVAssetRef> AVAsset::makeAsset(const AVAssetSource& source) {
    auto built = AVAssetBuilder::build(source);
    if (!built) return built.error();
    return AVAssetRef(std::move(*built));
}

AVAssetRef AVAsset::assetWithURL(const std::filesystem::path& path) {
    return AVURLAsset::URLAssetWithURL(path);
}

AVAssetRef AVAsset::assetWithBytes(std::shared_ptr<const std::vector<std::uint8_t>> bytes) {
    if (!bytes) return nullptr;
    auto built = AVAssetBuilder::build(AVAssetSource{{}, std::move(bytes)});
    return built ? AVAssetRef(std::move(*built)) : nullptr;
}

namespace {
// The assets of files in use, by name and by what the file system says of the file: a job
// reads one file through several readers (pictures, sound), and each would open and probe
// it again, and check again that its tracks decode. An asset is fixed once made, so the
// same one serves them all while any holds it; a file changed since is a new key.
struct LiveAssets {
    using Key = std::tuple<std::string, dev_t, ino_t, off_t, std::int64_t, std::int64_t>;
    std::mutex mutex;
    std::map<Key, std::weak_ptr<AVURLAsset>> assets;
};

// Never destroyed: a load still running on a queue's thread as the process exits would
// otherwise find the map and its mutex gone. It holds weak references only.
LiveAssets& liveAssets() {
    static LiveAssets* const instance = new LiveAssets;
    return *instance;
}
}  // namespace

std::shared_ptr<AVURLAsset> AVURLAsset::URLAssetWithURL(const std::filesystem::path& path,
                                                        const QuillonAVMediaFoundation::AVMOptions&) {
    if (path.empty()) return nullptr;
    struct stat info {};
    std::optional<LiveAssets::Key> key;
    if (::stat(path.c_str(), &info) == 0 && S_ISREG(info.st_mode))
        key = LiveAssets::Key{path.string(), info.st_dev, info.st_ino, info.st_size,
                              static_cast<std::int64_t>(info.st_mtim.tv_sec) * 1000000000 + info.st_mtim.tv_nsec,
                              static_cast<std::int64_t>(info.st_ctim.tv_sec) * 1000000000 + info.st_ctim.tv_nsec};
    auto& live = liveAssets();
    if (key) {
        std::lock_guard lock(live.mutex);
        if (auto found = live.assets.find(*key); found != live.assets.end())
            if (auto asset = found->second.lock()) return asset;
    }
    auto built = AVAssetBuilder::build(AVAssetSource{path, nullptr});
    if (!built) return nullptr;
    std::shared_ptr<AVURLAsset> asset = std::move(*built);
    if (key) {
        std::lock_guard lock(live.mutex);
        for (auto it = live.assets.begin(); it != live.assets.end();) it = it->second.expired() ? live.assets.erase(it) : std::next(it);
        live.assets[*key] = asset;
    }
    return asset;
}

std::vector<AVAssetTrackRef> AVAsset::tracksWithMediaType(AVMediaType type) const {
    std::vector<AVAssetTrackRef> result;
    for (const auto& track : tracks_)
        if (track->mediaType() == type) result.push_back(track);
    return result;
}

AVAssetTrackRef AVAsset::trackWithTrackID(std::int32_t trackID) const {
    for (const auto& track : tracks_)
        if (track->trackID() == trackID) return track;
    return nullptr;
}

bool AVAsset::isPlayable() const {
    return std::any_of(tracks_.begin(), tracks_.end(), [](const auto& track) { return track->isPlayable(); });
}

AVKeyValueStatus AVAsset::statusOfValueForKey(const std::string& key) const {
    static constexpr std::array<std::string_view, 6> known{"tracks", "duration", "commonMetadata",
                                                           "playable", "metadata", "availableMetadataFormats"};
    return std::find(known.begin(), known.end(), key) != known.end() ? AVKeyValueStatus::Loaded
                                                                     : AVKeyValueStatus::Failed;
}

void AVAsset::loadValuesAsynchronouslyForKeys(const std::vector<std::string>&, std::function<void()> handler) const {
    if (!handler) return;
    foundation::globalQueue().async(std::move(handler));
}

}  // namespace outside::AVFoundation
