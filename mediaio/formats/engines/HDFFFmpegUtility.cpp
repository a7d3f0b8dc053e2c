/*
 * Answers questions about media files through FFmpeg: which streams they have, their metadata,
 * external audio files that belong to them, and poster pictures. Apart from the single poster
 * image, each query opens the file anew, reads what it needs from the format context and keeps
 * nothing for the next call. Metadata is layered: base class values first, then stream values,
 * then container and stream tags where a key is still without a value. TIFF posters are decoded
 * here on the calling thread by seeking, while the single poster image goes through the asset
 * pipeline and its callbacks.
 */
#include "formats/engines/HDFFFmpegUtility.hpp"

#include <algorithm>
#include <cmath>
#include <limits>
#include <mutex>
#include <system_error>
#include <utility>

extern "C" {
#include <libavcodec/avcodec.h>
#include <libavformat/avformat.h>
#include <libavutil/dict.h>
#include <libavutil/imgutils.h>
#include <libavutil/mathematics.h>
#include <libavutil/pixdesc.h>
#include <libswscale/swscale.h>
}

#include <unicode/uchar.h>
#include <unicode/unistr.h>

#include "formats/engines/HDFEngineValues.hpp"
#include "outside/AVFoundation/CoreMediaTypes.hpp"
#include "outside/Crossconst/MetadataKeys.hpp"
#include "outside/QuillonAVMediaFoundation/AVMFrameRate.hpp"
#include "outside/QuillonAVMediaFoundation/AVMImage.hpp"
#include "outside/QuillonAVMediaFoundation/AVMMediaFormat.hpp"
#include "outside/QuillonAVMediaFoundation/AVMTimeCode.hpp"
#include "outside/QuillonAVMediaFoundation/AVMVideoMediaFrame.hpp"
#include "outside/QuillonFFmpegToolbox/FFMAssetFileIOPipeline.hpp"
#include "outside/QuillonFFmpegToolbox/FFMBase.hpp"
#include "outside/QuillonFFmpegToolbox/FFMFormatContext.hpp"
#include "outside/QuillonFFmpegToolbox/FFMPacketRouter.hpp"
#include "outside/foundation/Log.hpp"

namespace mediorb {

namespace fs = std::filesystem;
namespace cc = outside::Crossconst;
namespace avm = outside::QuillonAVMediaFoundation;
namespace ffm = outside::QuillonFFmpegToolbox;
namespace log = outside::foundation::log;

namespace {

// Stream durations beyond this many time-base units are taken as unknown.
constexpr std::int64_t kLargestConvertedDuration = 2147483647;
// The largest signed 64-bit value. It serves as the duration stored when a stream's own cannot be
// used, and as the width limit when the caller of the single poster gives none.
constexpr std::uint64_t kNotKnown = 9223372036854775807ULL;
// What the engine answers for a file it plays as video: the video and video-essence bits.
constexpr std::uint64_t kPlayableVideo = HDFNodeTypeVideo | HDFNodeTypeVideoEssence;

// Gives null for an empty path or a file that does not open, so callers test the result once. The
// context and its streams are raw pointers reached through this reference, which is why each
// caller keeps it in a local for as long as it uses them.
ffm::FFMFormatContextRef openFile(const fs::path& url) {
    if (url.empty()) return nullptr;
    auto opened = ffm::FFMFormatContext::openURL(url);
    if (!opened) return nullptr;
    return std::move(opened).value();
}

// Any answer other than AVMEDIA_TYPE_UNKNOWN also proves that the stream and its codecpar are not
// null. The metadata and poster loops rely on this and use the stream without a further check once
// the type has matched.
AVMediaType mediaTypeOf(const AVStream* stream) {
    return stream && stream->codecpar ? stream->codecpar->codec_type : AVMEDIA_TYPE_UNKNOWN;
}

// The decoder of the stream, opened; logs why when it cannot be.
ffm::FFMCodecContextPtr openDecoderLogging(const AVStream* stream) {
    // The stream must be non-null and have a codecpar, since both are read without a check.
    const AVCodec* codec = avcodec_find_decoder(stream->codecpar->codec_id);
    if (!codec) {
        log::info("NULL codec");
        return nullptr;
    }
    ffm::FFMCodecContextPtr context(avcodec_alloc_context3(codec));
    // The order matters: the parameters fill the context first, then the comma expression sets the
    // packet time base, and only then is the codec opened. The decoder needs that time base to
    // interpret packet timestamps. When any step fails, the smart pointer releases the context on
    // return.
    if (!context || avcodec_parameters_to_context(context.get(), stream->codecpar) < 0 ||
        (context->pkt_timebase = stream->time_base, avcodec_open2(context.get(), codec, nullptr) < 0)) {
        log::info("Failed ot open the codec context");
        return nullptr;
    }
    return context;
}

// The frame-rate code of a stream's playback rate; 0 when it has none.
avm::AVMVideoFrameRate frameRateCodeOfStream(const AVStream* stream) {
    const AVRational rate = ffm::FFMBase::playbackFrameRateOfStream(stream);
    // The numerator must be positive because both parts are cast to unsigned next; a negative one
    // would turn into a huge rate. Code 0 means no rate to the callers, which then leave out the
    // frame count.
    if (!ffm::FFMRationalIsValid(rate) || rate.num <= 0) return 0;
    return avm::AVMFrameRate::progressiveVideoFrameRateFromFramesPerSeconds(
        avm::AVMFramesPerSecondsMake(static_cast<std::uint64_t>(rate.num), static_cast<std::uint64_t>(rate.den)));
}

// Whole frames in duration units of the time base at the code's true rate (30000/1001 for
// 29.97, never the rounded 30), counted exactly so the count is what the stream holds.
std::optional<std::uint64_t> totalFramesAtRate(std::int64_t duration, AVRational timeBase,
                                               avm::AVMVideoFrameRate code) {
    // Example: a duration of 3003000 in a 1/30000 time base is 100.1 seconds. At 29.97 the nominal
    // rate 30 becomes 30000/1001, and 3003000 x 30000 / (30000 x 1001) gives 3000 frames; the
    // rounded 30 would give 3003.
    const std::uint64_t nominal = avm::AVMFrameRate::nominalFrameRate(code);
    // A nominal rate of 0 means there is nothing to count with. The time base checks keep the
    // divisor of the rescale positive and its multiplier from being negative, as av_rescale_rnd
    // requires.
    if (nominal == 0 || timeBase.den <= 0 || timeBase.num < 0) return std::nullopt;
    const std::int64_t rateNum = static_cast<std::int64_t>(avm::AVMFrameRate::isNTSC(code) ? nominal * 1000 : nominal);
    const std::int64_t rateDen = avm::AVMFrameRate::isNTSC(code) ? 1001 : 1;
    // duration x num x rate / (den x rate den), with FFmpeg's 128-bit intermediate.
    const std::int64_t frames = av_rescale_rnd(duration, static_cast<std::int64_t>(timeBase.num) * rateNum,
                                               static_cast<std::int64_t>(timeBase.den) * rateDen, AV_ROUND_DOWN);
    // av_rescale_rnd answers with a negative number when the result does not fit 64 bits. A
    // negative duration ends here too, so the cast below only sees real counts.
    if (frames < 0) return std::nullopt;
    return static_cast<std::uint64_t>(frames);
}

// A single still image (FFmpeg's image demuxers) has no rate of its own: the 25 FFmpeg
// reports for it is the demuxer's default, and its one-frame duration follows from that.
bool isStillImage(const AVFormatContext* context) {
    // A missing context or format name counts as not a still, so the normal rate and duration
    // rules then apply.
    if (!context || !context->iformat || !context->iformat->name) return false;
    const std::string_view name = context->iformat->name;
    // Matches the image2 demuxer by its full name and the single-format ones by their ending, for
    // example "png_pipe". The size test keeps substr from starting before the beginning of a short
    // name.
    return name == "image2" || (name.size() > 5 && name.substr(name.size() - 5) == "_pipe");
}

// Compares by Unicode case folding rather than byte by byte, so "Ton_Ä" equals "ton_ä" and
// "STRASSE" equals "straße". The result does not depend on the locale.
bool namesEqualIgnoringCase(const std::string& a, const std::string& b) {
    return icu::UnicodeString::fromUTF8(a).caseCompare(icu::UnicodeString::fromUTF8(b), U_FOLD_CASE_DEFAULT) == 0;
}

// Every "track_name" tag of the data streams, in stream order.
std::vector<std::string> dataStreamTrackNames(const AVFormatContext* context) {
    std::vector<std::string> names;
    if (!context) return names;
    for (unsigned i = 0; i < context->nb_streams; ++i) {
        const AVStream* stream = context->streams[i];
        if (!stream || mediaTypeOf(stream) != AVMEDIA_TYPE_DATA || !stream->metadata) continue;
        const AVDictionaryEntry* entry = nullptr;
        // An empty key with AV_DICT_IGNORE_SUFFIX matches every entry, and handing the previous
        // entry back in moves on to the next. This is how FFmpeg dictionaries are walked; passing
        // null each time would return the first entry forever.
        while ((entry = av_dict_get(stream->metadata, "", entry, AV_DICT_IGNORE_SUFFIX))) {
            if (entry->key && entry->value && std::string_view(entry->key) == "track_name")
                names.emplace_back(entry->value);
        }
    }
    return names;
}

// Looks at the last path component only. A file inside a hidden folder is not hidden by this test;
// the folder walk handles that by not entering such folders.
bool isHidden(const fs::path& path) {
    const std::string name = path.filename().string();
    return !name.empty() && name.front() == '.';
}

// AVFrame and scaler holders of the poster run.
struct SwsDeleter {
    void operator()(SwsContext* context) const { sws_freeContext(context); }
};
using SwsPtr = std::unique_ptr<SwsContext, SwsDeleter>;

}  // namespace

HDFFFmpegUtility::HDFFFmpegUtility() {
    setIdentity("FFmpeg Utility", "Video", HDFPlaybackEngineFFmpeg, 0, 0);
}

std::shared_ptr<HDFFFmpegUtility> HDFFFmpegUtility::sharedInstance() {
    return sharedInstanceOf<HDFFFmpegUtility>();
}

// ---- Presence and node types --------------------------------------------------------

bool HDFFFmpegUtility::fileAtURLHasVideoTrack(const fs::path& url) const {
    const auto file = openFile(url);
    // Only looks for a stream of the right type; no decoder is opened, so true does not promise
    // that the video can be decoded.
    return file && ffm::FFMBase::firstVideoStreamInContext(file->context()) != nullptr;
}

bool HDFFFmpegUtility::fileAtURLHasAudioTrack(const fs::path& url) const {
    // Also the filter for external audio candidates, where it is called once per file whose name
    // matches. Each call opens that file, so the name comparison comes first to keep the number of
    // opens small.
    const auto file = openFile(url);
    return file && ffm::FFMBase::firstAudioStreamInContext(file->context()) != nullptr;
}

void HDFFFmpegUtility::discoverFormatNodeTypeOfItemAtURL(const fs::path& url, LevelHandler completionHandler) const {
    // Video wins over audio: a file with both is reported as video. A file that does not open, or
    // that has neither, leaves 0, and the handler is still called once, before this method
    // returns.
    std::uint64_t nodeType = 0;
    if (const auto file = openFile(url)) {
        if (ffm::FFMBase::firstVideoStreamInContext(file->context())) {
            nodeType = kPlayableVideo;
        } else if (ffm::FFMBase::firstAudioStreamInContext(file->context())) {
            nodeType = HDFNodeTypeAudio;
        }
    }
    if (completionHandler) completionHandler(nodeType);
}

void HDFFFmpegUtility::determineMediaPlaybackLevelOfItemAtURL(const fs::path& url,
                                                             LevelHandler completionHandler) const {
    // Node type and playback level are the same value in this engine, so a change to one method's
    // answer changes the other's.
    discoverFormatNodeTypeOfItemAtURL(url, std::move(completionHandler));
}

void HDFFFmpegUtility::determineIfFileAtURLHasAudio(const fs::path& url,
                                                    std::function<void(bool)> completionHandler) const {
    // The file is probed on the calling thread, and the handler runs there before the return. A
    // file that cannot be opened is reported as having no audio.
    const bool hasAudio = fileAtURLHasAudioTrack(url);
    if (completionHandler) completionHandler(hasAudio);
}

// ---- Track information -------------------------------------------------------------

std::optional<std::vector<MetadataDictionary>> HDFFFmpegUtility::trackDecodingInformationForMediaVolumeAtURL(
    const fs::path& url) const {
    // Reads the stream parameters only and opens no decoder. Nullopt means that the file did not
    // open, while an empty list means that it opened but had no usable stream.
    const auto file = openFile(url);
    if (!file) return std::nullopt;
    const AVFormatContext* context = file->context();
    std::vector<MetadataDictionary> tracks;
    for (unsigned i = 0; i < context->nb_streams; ++i) {
        const AVStream* stream = context->streams[i];
        if (!stream || !stream->codecpar) continue;
        const AVCodecParameters* parameters = stream->codecpar;
        const AVMediaType type = parameters->codec_type;
        MetadataDictionary track;
        // The number is the index in FFmpeg's stream list. Streams skipped above still use up
        // their index, so the numbers can have gaps and need not match positions in the returned
        // list.
        track["trackNumber"] = MetadataValue::signedInteger(static_cast<std::int32_t>(i));
        track["playable"] = MetadataValue::boolean(true);
        track["codec"] = MetadataValue::unsignedInteger(static_cast<std::uint64_t>(parameters->codec_id));
        // Widened through a signed 64-bit value first, so the unknown type, -1 in FFmpeg, is
        // stored as 18446744073709551615. The pixel and sample formats below, which also use -1
        // for none, follow the same rule.
        track["mediaType"] = MetadataValue::unsignedInteger(static_cast<std::uint64_t>(static_cast<std::int64_t>(type)));
        track["timeBase"] = MetadataValue::size(stream->time_base.num, stream->time_base.den);
        // The duration is in units of the stored time base, not in seconds. A stream without a
        // known duration carries AV_NOPTS_VALUE, which reads as 9223372036854775808 after this
        // cast.
        track["duration"] = MetadataValue::unsignedInteger(static_cast<std::uint64_t>(stream->duration));
        track["audio"] = MetadataValue::boolean(type == AVMEDIA_TYPE_AUDIO);
        track["video"] = MetadataValue::boolean(type == AVMEDIA_TYPE_VIDEO);
        if (type == AVMEDIA_TYPE_VIDEO) {
            const auto size = ffm::FFMBase::dimensionsOfStream(stream);
            track["dimensions"] = MetadataValue::size(size.width, size.height);
            track["pixFmt"] = MetadataValue::unsignedInteger(static_cast<std::uint64_t>(static_cast<std::int64_t>(parameters->format)));
        } else if (type == AVMEDIA_TYPE_AUDIO) {
            track["sampleRate"] = MetadataValue::signedInteger(parameters->sample_rate);
            track["sampleFormat"] = MetadataValue::unsignedInteger(static_cast<std::uint64_t>(static_cast<std::int64_t>(parameters->format)));
        }
        tracks.push_back(std::move(track));
    }
    return tracks;
}

// ---- Metadata ----------------------------------------------------------------------

std::uint64_t HDFFFmpegUtility::videoFrameRateForFileAtURL(const fs::path& url) const {
    const auto file = openFile(url);
    if (!file) return 0;
    // Stills answer 0 before the stream is looked at, in line with the metadata, which stores no
    // frame rate for them.
    if (isStillImage(file->context())) return 0;
    const AVStream* video = ffm::FFMBase::firstVideoStreamInContext(file->context());
    return video ? frameRateCodeOfStream(video) : 0;
}

MetadataDictionary HDFFFmpegUtility::metadataDictionaryForFileAtURL(const fs::path& url,
                                                                    const std::vector<std::string>& keysToLoad) const {
    // An empty key list means all keys. The list only steers the base class; the values added
    // below are stored whether or not their keys were asked for.
    MetadataDictionary metadata =
        HDFPlaybackEngineUtility::metadataDictionaryForFileAtURL(url, keysToLoad.empty() ? allMetadataKeys() : keysToLoad);
    // Depends on the path alone and is done before opening, so a file FFmpeg cannot read still
    // gets its container.
    engines::storeFileContainerForPath(metadata, url);
    const auto file = openFile(url);
    if (!file) return metadata;
    const AVFormatContext* context = file->context();

    if (const AVStream* video = ffm::FFMBase::firstVideoStreamInContext(context)) {
        // The decoder is opened for the values read from its context: bit rate, pixel format and
        // color space. When it does not open, this whole block is left out, dimensions and
        // duration included, and only the media format below is stored.
        if (auto decoder = openDecoderLogging(video)) {
            const auto size = ffm::FFMBase::dimensionsOfStream(video);
            metadata[cc::kHDFMediaMetadataDimensions] = MetadataValue::size(size.width, size.height);
            metadata[cc::kHDFMediaMetadataVideoBitRate] = MetadataValue::signedInteger(decoder->bit_rate);
            if (const char* name = avcodec_get_name(video->codecpar->codec_id))
                metadata[cc::kHDFMediaMetadataVideoFormatName] = MetadataValue::text(name);
            if (const AVPixFmtDescriptor* descriptor = av_pix_fmt_desc_get(decoder->pix_fmt); descriptor && descriptor->name)
                metadata[cc::kHDFMediaMetadataVideoPixelFormat] = MetadataValue::text(descriptor->name);
            if (const char* space = av_color_space_name(decoder->colorspace))
                metadata[cc::kHDFMediaMetadataVideoColorSpaceName] = MetadataValue::text(space);
            const bool still = isStillImage(context);
            const avm::AVMVideoFrameRate code = still ? 0 : frameRateCodeOfStream(video);
            // For a moving picture the code is stored even when it is 0, so the key's presence
            // alone does not prove a known rate.
            if (!still) metadata[cc::kHDFMediaMetadataFrameRate] = MetadataValue::unsignedInteger(code);
            const std::int64_t duration = video->duration;
            const AVRational base = video->time_base;
            if (still) {
                // Rate and duration stay unknown.
            } else if (duration >= 0 && duration <= kLargestConvertedDuration && base.den > 0 && base.num >= 0) {
                // Both factors are at most 2147483647, so the product stays below 2 to the power
                // of 62 and cannot overflow. Example: duration 90000 with time base 1/30000 gives
                // 90000 / 30000 = 3.0 seconds.
                const std::uint64_t product = static_cast<std::uint64_t>(duration) * static_cast<std::uint64_t>(base.num);
                metadata[cc::kHDFMediaMetadataDuration] =
                    MetadataValue::real(static_cast<double>(product) / static_cast<double>(base.den));
                if (code != 0) {
                    if (const auto frames = totalFramesAtRate(duration, base, code))
                        metadata[cc::kHDFMediaMetadataTotalFrames] = MetadataValue::unsignedInteger(*frames);
                }
            } else {
                // Reached for a negative duration, which includes AV_NOPTS_VALUE, for one above
                // the limit and for an unusable time base. The total frame count is then left out
                // rather than marked unknown.
                metadata[cc::kHDFMediaMetadataDuration] = MetadataValue::unsignedInteger(kNotKnown);
            }
        }
        metadata[cc::kHDFMediaMetadataMediaFormat] = MetadataValue::text("Video");
    }

    bool searchExternalAudio = false;
    MetadataDictionary audioInfo;
    // Counts audio streams only, so the keys of the info dictionary are consecutive whatever lies
    // between them: with video, audio, data, audio, the two audio streams get keys 0 and 1.
    std::int64_t audioOrdinal = 0;
    for (unsigned i = 0; i < context->nb_streams; ++i) {
        const AVStream* stream = context->streams[i];
        const AVMediaType type = mediaTypeOf(stream);
        if (type == AVMEDIA_TYPE_DATA && stream->metadata) {
            // The folder walk for external audio can be long, so it is only started when a data
            // stream with tags exists; the names to search for come from such tags.
            searchExternalAudio = true;
        } else if (type == AVMEDIA_TYPE_AUDIO) {
            const AVCodecParameters* parameters = stream->codecpar;
            const auto description = ffm::FFMBase::audioStreamDescriptionFromAVStream(stream);
            MetadataDictionary audio;
            audio[cc::kHDFMediaMetadataAudioBitRate] = MetadataValue::signedInteger(parameters->bit_rate);
            // Streams without a duration hold a negative value here, and the key is then left out,
            // unlike the video duration, which is stored as unknown.
            if (stream->duration >= 0 && stream->time_base.den > 0) {
                audio[cc::kHDFMediaMetadataAudioDuration] = MetadataValue::real(static_cast<float>(
                    static_cast<double>(stream->time_base.num) * static_cast<double>(stream->duration) /
                    static_cast<double>(stream->time_base.den)));
            }
            audio[cc::kHDFMediaMetadataAudioBitDepth] = MetadataValue::unsignedInteger(description.bitsPerChannel);
            audio[cc::kHDFMediaMetadataAudioSampleRate] = MetadataValue::signedInteger(parameters->sample_rate);
            std::string formatName = engines::audioFormatNameBeforeFirstComma(
                outside::AVFoundation::audioFormatNameForStreamDescription(description));
            // When the system has no name for the stream description, FFmpeg's codec name takes
            // its place.
            if (formatName.empty()) {
                if (const char* name = avcodec_get_name(parameters->codec_id)) formatName = name;
            }
            if (!formatName.empty()) audio[cc::kHDFMediaMetadataAudioFormatName] = MetadataValue::text(formatName);
            audio[cc::kHDFMediaMetadataNumberOfAudioChannels] =
                MetadataValue::signedInteger(parameters->ch_layout.nb_channels);
            audioInfo[MetadataKey(audioOrdinal++)] = MetadataValue::dictionary(std::move(audio));
        }
    }
    if (!audioInfo.empty()) metadata[cc::kHDFMediaMetadataAudioInfoDictionary] = MetadataValue::dictionary(std::move(audioInfo));

    if (searchExternalAudio) {
        const auto external = associatedExternalAudioURLsForAVFormatContext(context, url);
        if (!external.empty()) {
            MetadataList urls;
            for (const auto& found : external) urls.push_back(MetadataValue::url(found));
            metadata[cc::kHDFMediaMetadataExternalAudioURLs] = MetadataValue::list(std::move(urls));
        }
    }

    // Tags only fill gaps: a value that is already present stays unless it is null or marked
    // unknown. A tag can therefore replace an unknown duration, but not one that was worked out
    // from the stream.
    for (auto& [key, value] : metadataFromDataTracksInFormatContext(context)) {
        const MetadataValue* existing = metadataEntry(metadata, key);
        if (!existing || existing->isNull() || existing->isUnknown()) metadata.insert_or_assign(key, std::move(value));
    }
    return metadata;
}

MetadataDictionary HDFFFmpegUtility::metadataFromDataTracksInFormatContext(const AVFormatContext* context) {
    MetadataDictionary tags;
    if (!context) return tags;
    // Adds one dictionary's entries to the result. It is run on the container first and then on
    // each stream in order, whatever the stream's type, and that order decides which of several
    // equal tags is kept.
    const auto take = [&tags](const AVDictionary* dictionary) {
        if (!dictionary) return;
        const AVDictionaryEntry* entry = nullptr;
        while ((entry = av_dict_get(dictionary, "", entry, AV_DICT_IGNORE_SUFFIX))) {
            if (!entry->key || !entry->value) continue;
            const std::string_view key(entry->key);
            const std::string_view value(entry->value);
            // Entries whose key or value is not well-formed UTF-8 are dropped whole, so no broken
            // text reaches the metadata.
            if (!engines::isValidUTF8(key) || !engines::isValidUTF8(value)) continue;
            if (key == "timecode") {
                // A timecode is stored twice, as BCD and as its text. Both entries are overwritten
                // by a later one, so the last stream with a timecode wins over earlier streams and
                // over the container.
                tags.insert_or_assign(cc::kHDFMediaMetadataEncodedStartTimecode,
                                      MetadataValue::unsignedInteger(avm::AVMTimeCode::bcdTimecodeFromTextualTimecode(value)));
                tags.insert_or_assign(cc::kHDFMediaMetadataTextualStartTimecode, MetadataValue::text(std::string(value)));
                continue;
            }
            std::string spaced(key);
            std::replace(spaced.begin(), spaced.end(), '_', ' ');
            // try_emplace keeps the first value, so for other tags the container wins over the
            // streams and an earlier stream over a later one. The comparison is made after the
            // replacement: "creation_time" and "creation time" are the same key.
            tags.try_emplace(MetadataKey(std::move(spaced)), MetadataValue::text(std::string(value)));
        }
    };
    take(context->metadata);
    for (unsigned i = 0; i < context->nb_streams; ++i) {
        if (context->streams[i]) take(context->streams[i]->metadata);
    }
    return tags;
}

// ---- External audio ----------------------------------------------------------------

namespace {

// Finds files in the source's folder and the folders below it whose name without extension equals
// one of the track names, ignoring case. With the name "Mix_01", both "mix_01.wav" and
// "audio/MIX_01.aif" match. Whether a match holds audio is left to the callers.
std::vector<fs::path> externalAudioCandidates(const std::vector<std::string>& trackNames, const fs::path& source,
                                              bool skipSource, std::size_t walkLimit) {
    std::vector<fs::path> candidates;
    if (trackNames.empty() || source.empty()) return candidates;
    // A bare file name has an empty parent path, which the directory iterator cannot open; "."
    // stands for the current folder instead.
    const fs::path folder = source.parent_path().empty() ? fs::path(".") : source.parent_path();
    std::error_code ec;
    const fs::path canonicalSource = fs::weakly_canonical(source, ec);
    fs::recursive_directory_iterator walk(folder, fs::directory_options::skip_permission_denied, ec);
    std::size_t visited = 0;
    // An error while opening or advancing the iterator ends the walk, and the matches found so far
    // are still returned. The non-throwing overloads are used throughout the loop, so a file that
    // vanishes midway does not raise an exception from them.
    for (; !ec && walk != fs::recursive_directory_iterator(); walk.increment(ec)) {
        // Every entry counts towards the limit, hidden files and folders included. This bounds the
        // time spent when the source lies at the top of a very large tree.
        if (++visited > walkLimit) break;
        const fs::path item = walk->path();
        if (isHidden(item)) {
            // Without this the walk would skip the hidden folder itself but still go through its
            // contents.
            if (walk->is_directory(ec)) walk.disable_recursion_pending();
            continue;
        }
        if (walk->is_directory(ec)) continue;
        if (skipSource) {
            std::error_code same;
            // The plain comparison is the cheap one. The canonical one also catches the source
            // when it is reached by another spelling, such as a relative path or a symbolic link.
            if (item == source || fs::weakly_canonical(item, same) == canonicalSource) continue;
        }
        const std::string stem = item.stem().string();
        for (const auto& name : trackNames) {
            if (namesEqualIgnoringCase(stem, name)) {
                candidates.push_back(item);
                // One match is enough; going on could add the same file twice when two track names
                // differ only in case.
                break;
            }
        }
    }
    // The folder order of the file system is no order; a sorted answer is the same on every machine.
    std::sort(candidates.begin(), candidates.end());
    return candidates;
}

}  // namespace

std::vector<fs::path> HDFFFmpegUtility::associatedExternalAudioURLsForAVFormatContext(const AVFormatContext* context,
                                                                                      const fs::path& sourceMediaFile) const {
    std::vector<fs::path> found;
    for (auto& candidate :
         externalAudioCandidates(dataStreamTrackNames(context), sourceMediaFile, true, kExternalAudioWalkLimit)) {
        // The name match comes from the candidate search; this keeps only the files that open and
        // have an audio stream. The source itself was already left out there, so a file with its
        // own audio is not listed as external to itself.
        if (fileAtURLHasAudioTrack(candidate)) found.push_back(std::move(candidate));
    }
    return found;
}

std::vector<fs::path> HDFFFmpegUtility::associatedExternalAudioURLsForVideoFileAtURL(const fs::path& url) const {
    std::vector<std::string> names;
    // The file is needed only for its track names and is let go before the candidates are opened.
    // If it does not open, the names stay empty and the search returns at once without walking the
    // folder.
    if (const auto file = openFile(url)) names = dataStreamTrackNames(file->context());
    std::vector<fs::path> found;
    // Unlike the variant that takes a format context, this one does not leave out the source: it
    // is listed too when its own name matches a track name and it has audio.
    for (auto& candidate : externalAudioCandidates(names, url, false, kExternalAudioWalkLimit)) {
        if (fileAtURLHasAudioTrack(candidate)) found.push_back(std::move(candidate));
    }
    return found;
}

// ---- Posters -----------------------------------------------------------------------

std::vector<std::vector<std::uint8_t>> HDFFFmpegUtility::posterImageTiffDataForVideoFileAtURL(
    const fs::path& url, const std::vector<double>& imageLocationPercentages, std::uint64_t maximumImageWidth,
    const PosterSeekObserver& seekObserver) const {
    // The result holds only pictures that were really made. It can be shorter than the list of
    // fractions, so a position in it does not tell which fraction a picture belongs to.
    std::vector<std::vector<std::uint8_t>> images;
    const auto file = openFile(url);
    if (!file) {
        log::info("Could not open");
        return images;
    }
    AVFormatContext* context = file->context();

    // The last video stream whose decoder opens.
    AVStream* stream = nullptr;
    ffm::FFMCodecContextPtr decoder;
    // The loop does not stop at the first hit. Each later success replaces the decoder and the
    // stream together, so the two always belong to each other.
    for (unsigned i = 0; i < context->nb_streams; ++i) {
        AVStream* candidate = context->streams[i];
        if (mediaTypeOf(candidate) != AVMEDIA_TYPE_VIDEO) continue;
        if (auto opened = openDecoderLogging(candidate)) {
            decoder = std::move(opened);
            stream = candidate;
        }
    }
    if (!stream) {
        log::info("No video stream found");
        return images;
    }
    const auto source = ffm::FFMBase::dimensionsOfStream(stream);
    const int sourceWidth = static_cast<int>(source.width);
    const int sourceHeight = static_cast<int>(source.height);
    // Stops before any buffer is sized when the pixel format is unknown or the dimensions are not
    // usable.
    if (stream->codecpar->format == AV_PIX_FMT_NONE ||
        !avm::AVMMediaFormat::frameDimensionsAreValid(avm::AVMSize{static_cast<double>(sourceWidth),
                                                                   static_cast<double>(sourceHeight)})) {
        return images;
    }
    const avm::AVMSize output = avm::AVMImage::dimensionsFittingMaximumWidth(
        avm::AVMSize{static_cast<double>(sourceWidth), static_cast<double>(sourceHeight)}, maximumImageWidth);
    const int outWidth = static_cast<int>(output.width);
    const int outHeight = static_cast<int>(output.height);
    // The buffer has the output size with no row padding (alignment 1). It is shared by all
    // pictures of the run, and each is turned into TIFF data before the next one overwrites it.
    const int bufferSize = av_image_get_buffer_size(AV_PIX_FMT_UYVY422, outWidth, outHeight, 1);
    if (bufferSize <= 0) return images;
    std::vector<std::uint8_t> buffer(static_cast<std::size_t>(bufferSize));
    ffm::FFMFramePtr decoded(av_frame_alloc());
    ffm::FFMPacketPtr packet(av_packet_alloc());
    if (!decoded || !packet) return images;
    SwsContext* scaler = nullptr;  // remade when a picture's format or size differs
    SwsPtr scalerOwner;

    const double seconds = ffm::FFMBase::contextDurationInSeconds(context);
    std::optional<std::int64_t> lastTarget;
    bool readingEnded = false;

    // Scales one decoded frame into the shared buffer and appends its TIFF data. Every failure
    // just returns and adds nothing, so one bad picture does not end the run.
    const auto convert = [&](const AVFrame* picture) {
        scaler = sws_getCachedContext(scaler, picture->width, picture->height, static_cast<AVPixelFormat>(picture->format),
                                      outWidth, outHeight, AV_PIX_FMT_UYVY422, SWS_BICUBIC, nullptr, nullptr, nullptr);
        // sws_getCachedContext either returns the context it was given or frees it and makes a new
        // one. The owner must therefore let go of its old pointer without freeing it; resetting
        // directly would free a replaced context a second time.
        scalerOwner.release();
        scalerOwner.reset(scaler);
        if (!scaler) return;
        std::uint8_t* planes[4] = {};
        int lineSizes[4] = {};
        if (av_image_fill_arrays(planes, lineSizes, buffer.data(), AV_PIX_FMT_UYVY422, outWidth, outHeight, 1) < 0) return;
        const int rows = sws_scale(scaler, picture->data, picture->linesize, 0, picture->height, planes, lineSizes);
        if (rows <= 0) return;
        const auto image = avm::AVMImage::imageWithWidth(outWidth, outHeight, avm::kAVMPixelFormat2vuy, buffer.data());
        if (!image) return;
        const auto shown = avm::AVMImage::nsImageEquivalentForCIImage(image);
        auto tiff = shown ? shown->tiffRepresentation() : std::nullopt;
        if (tiff) {
            images.push_back(std::move(*tiff));
        } else {
            log::info("Failed to make image");
        }
    };

    for (const double fraction : imageLocationPercentages) {
        // Once reading has ended, the remaining fractions are not tried, even if they point to
        // earlier places in the file.
        if (readingEnded) break;
        const double micro = fraction * seconds * 1000000.0;
        // Example: fraction 0.5 of 10 seconds is 5000000 microseconds, which in a 1/600 time base
        // becomes timestamp 3000. The limit lies just under the largest 64-bit integer, since
        // casting a larger or non-finite double is undefined; such values, as from an unusable
        // duration, go to the start instead.
        const std::int64_t target = std::isfinite(micro) && std::fabs(micro) < 9.2e18 ? static_cast<std::int64_t>(micro) : 0;
        const std::int64_t timestamp = av_rescale_q(target, AVRational{1, 1000000}, stream->time_base);
        // Without the flag a seek looks for a keyframe at or after the timestamp, with it for one
        // at or before. It is set only when the target lies before the last one reached: for 0.5
        // then 0.2 of 10 seconds, the second target 2000000 is below 5000000.
        const int flags = lastTarget && target < *lastTarget ? AVSEEK_FLAG_BACKWARD : 0;
        // A fraction that cannot be reached is passed over and lastTarget stays as it was, so the
        // next direction is judged against the last seek that worked.
        if (av_seek_frame(context, stream->index, timestamp, flags) < 0) continue;
        if (seekObserver) seekObserver(timestamp, flags);
        lastTarget = target;
        // The decoder still holds reference frames and delayed pictures from the old position.
        // Without the flush they could come out as the picture for this fraction.
        avcodec_flush_buffers(decoder.get());

        bool gotPicture = false;
        // Feeds packets until the decoder gives its first picture after the seek. That is the
        // picture at the point where the demuxer landed, not necessarily the one at the exact
        // target.
        while (!gotPicture) {
            // Any negative result, a read error as well as the end of the file, ends the whole
            // run.
            const int read = av_read_frame(context, packet.get());
            if (read < 0) {
                // The end of the file: what the decoder still holds is the last picture.
                readingEnded = true;
                if (avcodec_send_packet(decoder.get(), nullptr) >= 0 &&
                    avcodec_receive_frame(decoder.get(), decoded.get()) >= 0) {
                    convert(decoded.get());
                    av_frame_unref(decoded.get());
                }
                break;
            }
            if (packet->stream_index != stream->index) {
                // The packet is reused for each read, so its data has to be released before going
                // on, also for streams that are not wanted.
                av_packet_unref(packet.get());
                continue;
            }
            if (avcodec_send_packet(decoder.get(), packet.get()) < 0) log::info("Error");
            av_packet_unref(packet.get());
            // A negative result commonly means that the decoder wants more packets before it can
            // give a picture, as with reordered frames, so the loop simply reads on.
            if (avcodec_receive_frame(decoder.get(), decoded.get()) >= 0) {
                gotPicture = true;
                convert(decoded.get());
                av_frame_unref(decoded.get());
            }
        }
    }
    return images;
}

void HDFFFmpegUtility::asynchronuslyCreatePosterImageTiffDataForVideoFileAtURL(
    const fs::path& url, const std::vector<double>& imageLocationPercentages, std::uint64_t maximumImageWidth,
    TiffDataHandler completionHandler) const {
    // The caller waits for the pictures either way; making them on its own thread spares a
    // global-queue worker that calls this from waiting on another worker.
    auto images = posterImageTiffDataForVideoFileAtURL(url, imageLocationPercentages, maximumImageWidth);
    if (completionHandler) completionHandler(std::move(images));
}

void HDFFFmpegUtility::asynchronuslyCreatePosterImageForVideoFileAtURL(const fs::path& url,
                                                                       ImageHandler completionHandler) const {
    // With the largest signed 64-bit value as the limit, no real picture is wider than allowed.
    asynchronuslyCreatePosterImageForVideoFileAtURL(url, kNotKnown, std::move(completionHandler));
}

void HDFFFmpegUtility::asynchronuslyCreatePosterImageForVideoFileAtURL(const fs::path& url,
                                                                       std::uint64_t maximumImageWidth,
                                                                       ImageHandler completionHandler) const {
    if (!completionHandler) return;
    // Every path below ends in exactly one call of the handler.
    auto once = std::make_shared<std::once_flag>();
    // The lambda is copied into the nested callbacks below, but all copies share one flag, so the
    // handler runs once even if several paths answer. The flag lives as long as the last copy
    // does.
    auto answer = [once, handler = std::move(completionHandler)](Image image) {
        std::call_once(*once, [&] { handler(std::move(image)); });
    };
    // An empty path is answered with a null image, like each later step that fails, so the caller
    // always gets told.
    const auto asset = url.empty() ? nullptr : ffm::FFMAssetFileIOPipeline::pictureAssetForMediaFileAtURL(url);
    if (!asset) return answer(nullptr);
    std::shared_ptr<avm::AVMAssetTrack> track;
    for (const auto& candidate : asset->tracks()) {
        if (candidate && candidate->mediaType() == avm::kAVMMediaTypeVideo) {
            track = candidate;
            break;
        }
    }
    if (!track) return answer(nullptr);
    auto pipeline = ffm::FFMAssetFileIOPipeline::pipelineForAsset(asset);
    if (!pipeline) return answer(nullptr);
    pipeline->asynchronuslyBuildTrackPipelinesForAssetTracks(
        {track}, url, {},
        [pipeline, track, answer, maximumImageWidth](std::vector<std::shared_ptr<avm::AVMAssetTrackIOPipeline>> built) {
            // Takes the reader of the first video pipeline that has one; entries that are not
            // FFmpeg pipelines or have no track are passed over.
            std::shared_ptr<ffm::FFMAssetTrackReader> reader;
            for (const auto& trackPipeline : built) {
                const auto ffmpegPipeline = std::dynamic_pointer_cast<ffm::FFMAssetTrackIOPipeline>(trackPipeline);
                if (!ffmpegPipeline || !ffmpegPipeline->assetTrack() ||
                    ffmpegPipeline->assetTrack()->mediaType() != avm::kAVMMediaTypeVideo)
                    continue;
                reader = ffmpegPipeline->ffmpegTrackReader();
                if (reader) break;
            }
            if (!reader) return answer(nullptr);
            // The inner callback holds the pipeline too, although it does not use it, which keeps
            // the pipeline alive until the frames have been delivered.
            reader->asynchronuslyReadAndDecodeNextDataFramesForAssetTrack(
                track, [pipeline, answer, maximumImageWidth](std::vector<std::shared_ptr<avm::AVMMediaFrame>> frames) {
                    const auto frame =
                        frames.empty() ? nullptr : std::dynamic_pointer_cast<avm::AVMVideoMediaFrame>(frames.front());
                    // Only the first frame is used. An empty list, a frame that is not video and a
                    // frame without a picture all end in a null image.
                    const auto picture = frame ? frame->coreVideoCapableImage() : nullptr;
                    if (!picture) return answer(nullptr);
                    // The width is a floating-point value; clamping at 0 keeps a negative one from
                    // being cast to unsigned, which is undefined.
                    const auto width = static_cast<std::uint64_t>(std::max(0.0, picture->dimensions().width));
                    const auto scaled = avm::AVMImage::scaledCIImage(picture, width, maximumImageWidth);
                    auto shown = scaled ? avm::AVMImage::nsImageEquivalentForCIImage(scaled) : nullptr;
                    // When scaling or the conversion after it fails, the unscaled picture is used,
                    // so the result can then be wider than the limit.
                    if (!shown) shown = picture->nsImageEquivalent();
                    answer(shown);
                });
        });
}

}  // namespace mediorb
