/*
 * Answers questions about media files through the AVFoundation layer: node types, track lists,
 * metadata, start timecode, poster pictures and essences. Methods that take a URL open the file
 * anew and keep no result in the object, so calls do not depend on each other's order. The start
 * timecode is read back from the metadata dictionary, which gets its frame number from the first
 * usable sample of the timecode track. Node types and TIFF posters are answered before the method
 * returns; the audio check, the format descriptions and the single poster may be answered later,
 * from a callback.
 */
#include "formats/engines/HDFAppleAVUtility.hpp"

#include <cmath>
#include <future>
#include <limits>
#include <mutex>
#include <utility>

#include "formats/engines/HDFEngineValues.hpp"
#include "outside/AVFoundation/AVAssetImageGenerator.hpp"
#include "outside/AVFoundation/AVAssetReader.hpp"
#include "outside/Crossconst/MakerValues.hpp"
#include "outside/Crossconst/MetadataKeys.hpp"
#include "outside/QuillonAVMediaFoundation/AVMAudioMediaEssence.hpp"
#include "outside/QuillonAVMediaFoundation/AVMFoundationMediaEssence.hpp"
#include "outside/QuillonAVMediaFoundation/AVMFrameRate.hpp"
#include "outside/QuillonAVMediaFoundation/AVMImage.hpp"
#include "outside/QuillonAVMediaFoundation/AVMVideoMediaEssence.hpp"
#include "outside/foundation/Executor.hpp"
#include "outside/foundation/Log.hpp"

namespace mediorb {

namespace fs = std::filesystem;
namespace cc = outside::Crossconst;
namespace avm = outside::QuillonAVMediaFoundation;
namespace avf = outside::AVFoundation;
namespace log = outside::foundation::log;

namespace {

// Video is reported with both bits or not at all. Sound in a movie adds no bit here; the audio
// type is given to files without a video track.
constexpr std::uint64_t kPlayableVideo = HDFNodeTypeVideo | HDFNodeTypeVideoEssence;
// The largest signed 64-bit value, used as the poster width limit when the caller names none.
constexpr std::uint64_t kNoLimit = 9223372036854775807ULL;

// An empty path gives a null asset, which the callers take as "nothing to read".
avf::AVAssetRef assetFor(const fs::path& url) {
    if (url.empty()) return nullptr;
    return avf::AVURLAsset::URLAssetWithURL(url);
}

// A track can carry several descriptions; codec, size and playability are judged by the first one.
avf::CMFormatDescriptionRef firstDescription(const avf::AVAssetTrackRef& track) {
    if (!track || track->formatDescriptions().empty()) return nullptr;
    return track->formatDescriptions().front();
}

// The mark of playable video in this class: a video track without the verbatim description is
// reported as not playable, with MPEG-2 excepted in discoverFormatNodeTypeOfItemAtURL.
bool hasVerbatimSampleDescription(const avf::AVAssetTrackRef& track) {
    const auto description = firstDescription(track);
    return description && description->verbatimSampleDescription.has_value();
}

// Accepts a null asset, so the result of assetFor can be passed in unchecked; a null track then
// covers both a missing asset and a missing track.
avf::AVAssetTrackRef firstTrack(const avf::AVAssetRef& asset, avf::AVMediaType type) {
    if (!asset) return nullptr;
    const auto tracks = asset->tracksWithMediaType(type);
    return tracks.empty() ? nullptr : tracks.front();
}

// Waits for the asset's values; every key this layer knows is read with the asset.
bool tracksLoaded(const avf::AVAssetRef& asset) {
    // The promise lives on this stack frame and is captured by reference, which works because the
    // function waits for the callback. The callback has to come exactly once: without it the wait
    // does not end, and a second set_value would throw.
    std::promise<void> loaded;
    asset->loadValuesAsynchronouslyForKeys({"tracks", "duration"}, [&loaded] { loaded.set_value(); });
    loaded.get_future().wait();
    // The state of "tracks" alone decides; a duration that could not be loaded does not make the
    // file unreadable.
    return asset->statusOfValueForKey("tracks") == avf::AVKeyValueStatus::Loaded;
}

// A timescale of 0 marks a time that is not known and gives 0.0 instead of a division by zero.
// Otherwise value 900 at timescale 600 is 1.5 seconds.
double secondsOf(avf::CMTime time) {
    return time.timescale != 0 ? static_cast<double>(time.value) / static_cast<double>(time.timescale) : 0.0;
}

// The picture of a generated frame at the width, as the image the TIFF is written from.
avm::AVMImageRef posterImageFrom(const avf::CGImageRef& picture, std::uint64_t maximumImageWidth) {
    if (!picture) return nullptr;
    const auto image = avm::AVMImage::imageWithPixelBuffer(picture);
    if (!image) return nullptr;
    // Converting a negative double to an unsigned integer is undefined, so the width is first
    // raised to at least 0.
    const auto width = static_cast<std::uint64_t>(std::max(0.0, image->dimensions().width));
    const auto scaled = avm::AVMImage::scaledCIImage(image, width, maximumImageWidth);
    return scaled ? avm::AVMImage::nsImageEquivalentForCIImage(scaled) : nullptr;
}

}  // namespace

HDFAppleAVUtility::HDFAppleAVUtility() {
    setIdentity("Apple", "Apple QuickTime", HDFPlaybackEngineAVFoundation, 0, HDFMediaFileFormatFile);
}

std::shared_ptr<HDFAppleAVUtility> HDFAppleAVUtility::sharedInstance() {
    return sharedInstanceOf<HDFAppleAVUtility>();
}

// The pixel format canReadTrack asks for when it tries a video track; audio is tried without
// settings.
avm::AVMOptions HDFAppleAVUtility::defaultVideoReaderOutputSettings() {
    return avm::AVMOptions{{avf::kCVPixelBufferPixelFormatTypeKey, static_cast<unsigned>(avm::kAVMPixelFormat32ARGB)},
                           {avf::kCVPixelBufferIOSurfacePropertiesKey, avm::AVMOptions{}}};
}

// ---- Tracks and node types ---------------------------------------------------------

bool HDFAppleAVUtility::canReadTrack(const avf::AVAssetTrackRef& track, avf::AVMediaType mediaType) const {
    // Finds out by trying: it sets up a reader for the track and starts it. A refusal at any step
    // means the track cannot be read, and no sample is fetched.
    if (!track) return false;
    auto reader = avf::AVAssetReader::assetReaderWithAsset(track->asset());
    if (!reader || !reader.value()) return false;
    const auto& made = reader.value();
    // Left empty for audio, which asks AVFoundation for the samples in their stored form.
    std::optional<avm::AVMOptions> settings;
    if (mediaType == avf::AVMediaTypeVideo) settings = defaultVideoReaderOutputSettings();
    const auto output = avf::AVAssetReaderTrackOutput::assetReaderTrackOutputWithTrack(track, settings);
    if (!output || !made->canAddOutput(output)) return false;
    made->addOutput(output);
    const bool started = made->startReading();
    // The successful start is the whole answer, so the reader is stopped at once instead of
    // decoding on.
    made->cancelReading();
    return started;
}

// Judges by what the asset reports at once, without waiting for it to load and without the MPEG-2
// exception of discoverFormatNodeTypeOfItemAtURL. As soon as there is a video track it alone
// decides: if that track is not playable the answer is 0, even when the file has readable audio.
std::uint64_t HDFAppleAVUtility::nodeTypeOfFileAtURL(const fs::path& url) const {
    const auto asset = assetFor(url);
    if (!asset) return 0;
    if (const auto video = firstTrack(asset, avf::AVMediaTypeVideo))
        return hasVerbatimSampleDescription(video) ? kPlayableVideo : 0;
    const auto audio = firstTrack(asset, avf::AVMediaTypeAudio);
    return audio && canReadTrack(audio, avf::AVMediaTypeAudio) ? std::uint64_t{HDFNodeTypeAudio} : 0;
}

void HDFAppleAVUtility::discoverFormatNodeTypeOfItemAtURL(const fs::path& url, LevelHandler completionHandler) const {
    std::uint64_t nodeType = 0;
    const auto asset = assetFor(url);
    const auto video = firstTrack(asset, avf::AVMediaTypeVideo);
    const auto audio = firstTrack(asset, avf::AVMediaTypeAudio);
    // Both tracks are null when there is no asset, so tracksLoaded is not reached with a null
    // pointer. A file whose tracks fail to load keeps the node type 0.
    if ((video || audio) && tracksLoaded(asset)) {
        if (video) {
            const auto description = firstDescription(video);
            // MPEG-2 video counts as playable even when its track has no verbatim sample
            // description.
            const bool mpeg2 = description && description->mediaSubType == avf::kCMVideoCodecType_MPEG2Video;
            nodeType = mpeg2 || hasVerbatimSampleDescription(video) ? kPlayableVideo : 0;
        } else {
            nodeType = canReadTrack(audio, avf::AVMediaTypeAudio) ? std::uint64_t{HDFNodeTypeAudio} : 0;
        }
    }
    // One call for every outcome, including an empty path, and made before the method returns.
    if (completionHandler) completionHandler(nodeType);
}

void HDFAppleAVUtility::determineMediaPlaybackLevelOfItemAtURL(const fs::path& url,
                                                              LevelHandler completionHandler) const {
    // For plain files the playback level is the node type itself; no card-clip bits are added.
    discoverFormatNodeTypeOfItemAtURL(url, std::move(completionHandler));
}

// Asks for the track's presence only. Whether it can be decoded is answered by the node type
// methods.
bool HDFAppleAVUtility::fileAtURLHasVideoTrack(const fs::path& url) const {
    return firstTrack(assetFor(url), avf::AVMediaTypeVideo) != nullptr;
}

bool HDFAppleAVUtility::fileAtURLHasAudioTrack(const fs::path& url) const {
    return firstTrack(assetFor(url), avf::AVMediaTypeAudio) != nullptr;
}

// Passes for whatever file the AVFoundation layer finds a video track in; the container is not
// looked at. An exception on the way, for example from turning the string into a path, counts as
// "no".
bool HDFAppleAVUtility::pathSeemsToBeQuickTimeCompliant(const std::string& path) const {
    try {
        return fileAtURLHasVideoTrack(fs::path(path));
    } catch (...) {
        return false;
    }
}

void HDFAppleAVUtility::determineIfFileAtURLHasAudio(const fs::path& url,
                                                     std::function<void(bool)> completionHandler) const {
    const auto asset = assetFor(url);
    const auto audio = firstTrack(asset, avf::AVMediaTypeAudio);
    // Without an audio track the answer is false and comes before the method returns. Otherwise it
    // comes from the loading callback, so callers must be ready for both.
    if (!audio) {
        if (completionHandler) completionHandler(false);
        return;
    }
    // Shared instances live as long as the process; an instance a shared pointer owns is
    // kept alive until the answer.
    std::shared_ptr<const HDFUtility> keepAlive = weak_from_this().lock();
    // canReadTrack belongs to this class while keepAlive has the base type, hence the separate
    // pointer. If no shared pointer owns the instance, keepAlive is empty and the instance itself
    // has to outlive the callback.
    const HDFAppleAVUtility* self = this;
    asset->loadValuesAsynchronouslyForKeys(
        {"tracks", "duration"}, [keepAlive, self, asset, audio, handler = std::move(completionHandler)] {
            // A failed load is answered with false and the reader is not tried. The asset and the
            // track are captured by value, so they still exist when the callback runs.
            const bool readable = asset->statusOfValueForKey("tracks") == avf::AVKeyValueStatus::Loaded &&
                                  self->canReadTrack(audio, avf::AVMediaTypeAudio);
            if (handler) handler(readable);
        });
}

std::optional<std::vector<MetadataDictionary>> HDFAppleAVUtility::trackDecodingInformationForMediaVolumeAtURL(
    const fs::path& url) const {
    const auto asset = assetFor(url);
    // No asset gives nullopt, while an asset without tracks gives an empty list.
    if (!asset) return std::nullopt;
    std::vector<MetadataDictionary> tracks;
    std::uint64_t position = 0;
    for (const auto& track : asset->tracks()) {
        MetadataDictionary info;
        const bool isVideo = track->hasMediaType(avf::AVMediaTypeVideo);
        const bool isAudio = track->hasMediaType(avf::AVMediaTypeAudio);
        const auto range = track->timeRange();
        // Numbers start at 0 and follow the asset's order. Tracks that are neither audio nor
        // video, such as timecode, take a number too.
        info["trackNumber"] = MetadataValue::unsignedInteger(position++);
        // The range is stored as four integers: start value, start timescale, duration value,
        // duration timescale. This keeps the exact fractions, which seconds in a double would
        // round.
        info["timeRange"] = MetadataValue::list({MetadataValue::signedInteger(range.start.value),
                                                 MetadataValue::signedInteger(range.start.timescale),
                                                 MetadataValue::signedInteger(range.duration.value),
                                                 MetadataValue::signedInteger(range.duration.timescale)});
        info["timeScale"] = MetadataValue::signedInteger(track->naturalTimeScale());
        info["audio"] = MetadataValue::boolean(isAudio);
        info["video"] = MetadataValue::boolean(isVideo);
        // Starts from the track's own answer and can only be lowered below, when the descriptions
        // needed for reading are missing.
        bool playable = track->isPlayable();
        const auto description = firstDescription(track);
        if (isVideo) {
            info["frameRate"] = MetadataValue::real(track->nominalFrameRate());
            info["dimensions"] = MetadataValue::size(track->naturalSize().width, track->naturalSize().height);
            if (description) info["codec"] = MetadataValue::unsignedInteger(description->mediaSubType);
            if (!description || !description->verbatimSampleDescription) playable = false;
        } else if (isAudio) {
            // The channel count comes from the layout tag and the other values from the stream
            // description. If either is missing, none of the audio keys is written and the track
            // is marked not playable.
            if (description && description->channelLayoutTag && description->streamDescription) {
                const auto& stream = *description->streamDescription;
                info["codec"] = MetadataValue::unsignedInteger(description->mediaSubType);
                info["channels"] = MetadataValue::unsignedInteger(
                    avf::AudioChannelLayoutTag_GetNumberOfChannels(*description->channelLayoutTag));
                info["sampleRate"] = MetadataValue::real(stream.sampleRate);
                info["bitsPerChannel"] = MetadataValue::signedInteger(stream.bitsPerChannel);
                info["bytesPerPacket"] = MetadataValue::signedInteger(stream.bytesPerPacket);
                info["bytesPerFrame"] = MetadataValue::signedInteger(stream.bytesPerFrame);
                info["channelsPerFrame"] = MetadataValue::signedInteger(stream.channelsPerFrame);
            } else {
                playable = false;
            }
        }
        info["playable"] = MetadataValue::boolean(playable);
        if (!track->formatDescriptions().empty()) {
            MetadataList subtypes;
            // Lists the subtype of each description as four-character text, whereas "codec" holds
            // the number of the first one alone.
            for (const auto& each : track->formatDescriptions())
                subtypes.push_back(MetadataValue::text(avf::fourCharCodeString(each->mediaSubType)));
            info["formatDescriptions"] = MetadataValue::list(std::move(subtypes));
        }
        tracks.push_back(std::move(info));
    }
    return tracks;
}

// ---- Metadata ----------------------------------------------------------------------

MetadataDictionary HDFAppleAVUtility::metadataDictionaryForFileAtURL(const fs::path& url,
                                                                     const std::vector<std::string>& keysToLoad) const {
    // The base dictionary comes first, so the entries set below replace base entries with the same
    // key. Without an asset the base dictionary is returned unchanged.
    MetadataDictionary metadata = HDFPlaybackEngineUtility::metadataDictionaryForFileAtURL(url, keysToLoad);
    const auto asset = assetFor(url);
    if (!asset) return metadata;
    metadata[cc::kHDFMediaMetadataMediaFormat] = MetadataValue::text("QuickTime");
    metadata[cc::kHDFMediaMetadataManufacturer] = MetadataValue::text("Apple");
    metadata[cc::kHDFMediaConstantQuillonCorporation] = MetadataValue::text(cc::QLBMediaCorporationApple);
    engines::storeFileContainerForPath(metadata, url);

    const avf::CMTime duration = asset->duration();
    // A timescale of 0 means the duration is unknown; then neither the duration nor the total
    // frame count is written.
    const bool knownDuration = duration.timescale != 0;
    if (knownDuration) metadata[cc::kHDFMediaMetadataDuration] = MetadataValue::real(secondsOf(duration));

    avm::AVMVideoFrameRate frameRate = 0;
    if (const auto video = firstTrack(asset, avf::AVMediaTypeVideo)) {
        const double fps = video->nominalFrameRate();
        if (fps > 0.0) {
            // The rate is passed as a fraction over 1000, cut to a whole number: 29.97003 frames
            // per second become 29970/1000.
            frameRate = avm::AVMFrameRate::progressiveVideoFrameRateFromFramesPerSeconds(
                avm::AVMFramesPerSecondsMake(static_cast<std::uint64_t>(fps * 1000.0), 1000));
        }
        // A rate of 0 means none was found or recognised. It then also suppresses the total frame
        // count and the whole timecode part below.
        if (frameRate != 0) metadata[cc::kHDFMediaMetadataFrameRate] = MetadataValue::unsignedInteger(frameRate);
        metadata[cc::kHDFMediaMetadataVideoBitRate] = MetadataValue::real(video->estimatedDataRate());
        if (knownDuration && frameRate != 0) {
            // Frames at the code's true rate (30000/1001 for 29.97): a whole-number rate
            // would count more frames than an NTSC track holds.
            const double rate = avm::AVMFrameRate::numericFrameRateForVideoFrameRate(frameRate);
            // The small addition keeps rounding from losing a frame: 10.01 s at 30000/1001 is
            // exactly 300 frames, but a product of 299.9999999 would be cut to 299.
            const double frames = std::floor(secondsOf(duration) * rate + 1e-6);
            // 1.8e19 lies just below 2^64. Converting a double outside the unsigned range is
            // undefined, and a NaN fails both comparisons, so in these cases the key is left out.
            if (frames >= 0 && frames < 1.8e19)
                metadata[cc::kHDFMediaMetadataTotalFrames] = MetadataValue::unsignedInteger(static_cast<std::uint64_t>(frames));
        }
        if (const auto description = firstDescription(video)) {
            const auto size = description->presentationDimensions();
            metadata[cc::kHDFMediaMetadataDimensions] = MetadataValue::size(size.width, size.height);
            metadata[cc::kHDFMediaMetadataVideoCodecId] = MetadataValue::signedInteger(description->mediaSubType);
            if (description->formatName)
                metadata[cc::kHDFMediaMetadataVideoFormatName] = MetadataValue::text(*description->formatName);
        }
    }

    // Each audio track gets a dictionary of its own, filed under its position 0, 1, 2 and so on
    // among the audio tracks, not under its number in the whole file.
    const auto audioTracks = asset->tracksWithMediaType(avf::AVMediaTypeAudio);
    if (!audioTracks.empty()) {
        MetadataDictionary audioInfo;
        std::int64_t ordinal = 0;
        for (const auto& track : audioTracks) {
            MetadataDictionary audio;
            audio[cc::kHDFMediaMetadataAudioBitRate] = MetadataValue::real(track->estimatedDataRate());
            const auto range = track->timeRange();
            // The duration is narrowed to single precision before it is stored, so it can differ
            // in the last digits from the one computed for the file.
            if (range.duration.timescale != 0)
                audio[cc::kHDFMediaMetadataAudioDuration] = MetadataValue::real(static_cast<float>(secondsOf(range.duration)));
            if (const auto description = firstDescription(track); description && description->streamDescription) {
                const auto& stream = *description->streamDescription;
                audio[cc::kHDFMediaMetadataAudioBitDepth] = MetadataValue::unsignedInteger(stream.bitsPerChannel);
                audio[cc::kHDFMediaMetadataAudioSampleRate] =
                    MetadataValue::signedInteger(static_cast<std::int64_t>(stream.sampleRate));
                const std::string name =
                    engines::audioFormatNameBeforeFirstComma(avf::audioFormatNameForStreamDescription(stream));
                if (!name.empty()) audio[cc::kHDFMediaMetadataAudioFormatName] = MetadataValue::text(name);
                if (description->channelLayoutTag)
                    audio[cc::kHDFMediaMetadataNumberOfAudioChannels] = MetadataValue::unsignedInteger(
                        avf::AudioChannelLayoutTag_GetNumberOfChannels(*description->channelLayoutTag));
            }
            audioInfo[MetadataKey(ordinal++)] = MetadataValue::dictionary(std::move(audio));
        }
        metadata[cc::kHDFMediaMetadataAudioInfoDictionary] = MetadataValue::dictionary(std::move(audioInfo));
        // The entry for the whole file is the bit rate of the first audio track, not a sum over
        // all of them.
        metadata[cc::kHDFMediaMetadataAudioBitRate] = MetadataValue::real(audioTracks.front()->estimatedDataRate());
    }

    // Timecode needs the video frame rate from above: a file with a timecode track but no known
    // video rate gets no timecode entries.
    if (const auto timecode = firstTrack(asset, avf::AVMediaTypeTimecode); timecode && frameRate != 0) {
        const std::uint64_t frame = frameNumberForFirstFrameInTimecodeTrack(timecode, 1);
        // The track's frame number counts drop-frame labels when the track says so; read at
        // the plain rate it would name another time than the one the camera wrote.
        const bool dropFrame = timecodeAssetTrackIsDropFrame(timecode) && avm::AVMFrameRate::isNTSC(frameRate) &&
                               avm::AVMFrameRate::nominalFrameRate(frameRate) % 30 == 0;
        // The drop-frame bit needs the track's flag, an NTSC rate and a nominal rate divisible by
        // 30, so 29.97 and 59.94 qualify and 23.976 (nominal 24) does not. It matters from the
        // first minute on: at 29.97, frame 1800 is labelled 00:01:00;02 with drop-frame counting
        // and 00:01:00:00 without.
        const avm::AVMVideoFrameRate timecodeRate =
            dropFrame ? avm::AVMFrameRate::turnOnBitIndicator(avm::kAVMFrameRateDropFrameIndicator, frameRate)
                      : frameRate;
        // The track is the only place a QuickTime or MPEG-4 file says how its timecode
        // counts; readers of the metadata (the player's time display) take it from here.
        metadata[cc::kHDFMediaMetadataDropFrame] = MetadataValue::boolean(dropFrame);
        const auto bcd = avm::AVMTimeCode::bcdTimecodeFromVideoFrameNumber(frame, timecodeRate);
        // The text and the frame number are both derived from the same BCD value and the same
        // rate, so they name the same moment. If the text cannot be made, the number is not stored
        // either.
        if (const auto text = avm::AVMTimeCode::textualTimecodeFromBCDTimecode(bcd, timecodeRate)) {
            metadata[cc::kHDFMediaMetadataTextualStartTimecode] = MetadataValue::text(*text);
            if (const auto number = avm::AVMTimeCode::timecodeFrameNumberForBCDTimecode(bcd, timecodeRate))
                metadata[cc::kHDFMediaMetadataStartTCFrameNumber] = MetadataValue::unsignedInteger(*number);
        }
    }
    return metadata;
}

void HDFAppleAVUtility::discoverAVMetadataForItemAtURL(const fs::path& url,
                                                       FormatDescriptionsHandler completionHandler) const {
    // The handler gets the format descriptions of the first video track, or nullopt when there is
    // no such track or the load fails. Loading "commonMetadata" serves as the gate; its content is
    // not handed on.
    const auto asset = assetFor(url);
    const auto video = firstTrack(asset, avf::AVMediaTypeVideo);
    if (!video) {
        if (completionHandler) completionHandler(std::nullopt);
        return;
    }
    // The asset and the track are captured by value, since the callback may run after this method
    // has returned.
    asset->loadValuesAsynchronouslyForKeys({"commonMetadata"}, [asset, video, handler = std::move(completionHandler)] {
        if (!handler) return;
        if (asset->statusOfValueForKey("commonMetadata") == avf::AVKeyValueStatus::Loaded) {
            handler(video->formatDescriptions());
        } else {
            handler(std::nullopt);
        }
    });
}

// Builds the whole metadata dictionary and converts its timecode text back to BCD at the stored
// frame rate. This costs as much as a full metadata read. When the text or the rate is missing,
// unknown or of another type, the base class answers.
std::uint64_t HDFAppleAVUtility::bcdStartTimecodeForVideoFileAtURL(const fs::path& url) const {
    const auto metadata = metadataDictionaryForFileAtURL(url, {});
    const MetadataValue* text = metadataEntry(metadata, cc::kHDFMediaMetadataTextualStartTimecode);
    const MetadataValue* rate = metadataEntry(metadata, cc::kHDFMediaMetadataFrameRate);
    if (text && rate && !text->isUnknown() && !rate->isUnknown() && text->textValue() && rate->unsignedValue())
        return avm::AVMTimeCode::bcdTimecodeFromTextualTimecode(*text->textValue(), *rate->unsignedValue());
    return HDFPlaybackEngineUtility::bcdStartTimecodeForVideoFileAtURL(url);
}

// ---- Timecode tracks ---------------------------------------------------------------

std::uint32_t HDFAppleAVUtility::timecodeFlagsForTimecodeTrack(const avf::AVAssetTrackRef& track) {
    if (!track) return 0;
    for (const auto& description : track->formatDescriptions()) {
        if (description->mediaType == avf::kCMMediaType_TimeCode)
            return description->timeCode ? description->timeCode->flags : 0;
    }
    return 0;
}

// Unlike timecodeFlagsForTimecodeTrack, this looks through all descriptions, and one with the
// drop-frame flag is enough.
bool HDFAppleAVUtility::timecodeAssetTrackIsDropFrame(const avf::AVAssetTrackRef& track) {
    if (!track) return false;
    for (const auto& description : track->formatDescriptions()) {
        if (description->mediaType == avf::kCMMediaType_TimeCode && description->timeCode &&
            (description->timeCode->flags & avf::kCMTimeCodeFlag_DropFrame))
            return true;
    }
    return false;
}

// A timecode sample is a big-endian frame counter, 8 or 4 bytes long depending on the subtype. For
// example, the bytes 00 01 51 80 are frame 86400, which at 24 frames per second is 01:00:00:00.
// Other subtypes and samples that are too short give an empty time.
avm::CVSMPTETime HDFAppleAVUtility::timecodeForSampleBytes(std::span<const std::uint8_t> bytes,
                                                           const avf::CMFormatDescription& description) {
    std::int64_t frameNumber = 0;
    if (description.mediaSubType == avf::kCMTimeCodeFormatType_TimeCode64) {
        if (bytes.size() < 8) return {};
        std::uint64_t value = 0;
        for (std::size_t i = 0; i < 8; ++i) value = (value << 8) | bytes[i];
        frameNumber = static_cast<std::int64_t>(value);
    } else if (description.mediaSubType == avf::kCMTimeCodeFormatType_TimeCode32) {
        if (bytes.size() < 4) return {};
        std::uint32_t value = 0;
        for (std::size_t i = 0; i < 4; ++i) value = (value << 8) | bytes[i];
        // The cast through the signed 32-bit type keeps the sign: FF FF FF FE becomes -2, not
        // 4294967294.
        frameNumber = static_cast<std::int32_t>(value);
    } else {
        return {};
    }
    // The counting base and the flags come from the sample's own description; without timecode
    // details both are passed on as 0.
    const std::uint32_t quanta = description.timeCode ? description.timeCode->frameQuanta : 0;
    const std::uint32_t flags = description.timeCode ? description.timeCode->flags : 0;
    return avm::timecodeForFrameNumberUsingFrameQuanta(frameNumber, quanta, flags);
}

avm::CVSMPTETime HDFAppleAVUtility::outputTimecodeDescriptionForSampleBuffer(const avf::CMSampleBufferRef& sampleBuffer,
                                                                             std::int64_t) {
    if (!sampleBuffer || !sampleBuffer->formatDescription()) return {};
    const auto bytes = sampleBuffer->dataBuffer();
    // A sample without data is logged and answered with an empty time, so the caller can go on to
    // the next sample.
    if (bytes.empty()) {
        log::info("Could not get data from block buffer");
        return {};
    }
    return timecodeForSampleBytes(bytes, *sampleBuffer->formatDescription());
}

// Reads samples from the timecode track until one gives a usable time, then turns that time into a
// frame number. Every failure on the way gives 0, the same answer as for a track that starts at
// 00:00:00:00, so callers cannot tell the two apart.
std::uint64_t HDFAppleAVUtility::frameNumberForFirstFrameInTimecodeTrack(const avf::AVAssetTrackRef& track,
                                                                         std::int64_t videoFieldCount) const {
    if (!track) return 0;
    const auto asset = track->asset();
    if (!asset) return 0;
    auto made = avf::AVAssetReader::assetReaderWithAsset(asset);
    if (!made || !made.value()) return 0;
    const auto reader = made.value();
    const auto output = avf::AVAssetReaderTrackOutput::assetReaderTrackOutputWithTrack(track);
    double fps = track->nominalFrameRate();
    // A timecode track may report no useful rate of its own; the first video track of the same
    // asset then supplies it.
    if (fps < 1.0) {
        if (const auto video = firstTrack(asset, avf::AVMediaTypeVideo)) fps = video->nominalFrameRate();
    }
    // Written as a negated comparison so that a NaN rate is refused as well; a rate of exactly 1.0
    // is refused too.
    if (!(fps > 1.0) || !output || !reader->canAddOutput(output)) return 0;
    reader->addOutput(output);
    if (!reader->startReading()) return 0;
    // Timecode counts whole frames per second, so the rate is rounded to the nearest integer:
    // 29.97 gives 30 and 23.976 gives 24.
    const auto quanta = static_cast<std::uint32_t>(std::lround(fps));
    const std::uint32_t flags = timecodeFlagsForTimecodeTrack(track);
    std::int64_t frameNumber = avm::kAVMTimecodeFrameNumberNotFound;
    // The sample limit bounds the search in a long track whose samples hold no usable time.
    for (std::size_t read = 0; read < kTimecodeSampleLimit && reader->status() == avf::AVAssetReaderStatus::Reading; ++read) {
        const auto sample = output->copyNextSampleBuffer();
        if (!sample) {
            // No sample while still reading would repeat for ever; the end or a failure ends the search.
            break;
        }
        const avm::CVSMPTETime time = outputTimecodeDescriptionForSampleBuffer(sample, videoFieldCount);
        // Either flag is enough for the time to count. A sample with neither, or one whose time
        // has no frame number, is passed over and the next one is read.
        if (time.flags & (avm::kCVSMPTETimeValid | avm::kCVSMPTETimeRunning)) {
            frameNumber = avm::frameNumberForTimecodeUsingFrameQuanta(time, quanta, flags);
            if (frameNumber != avm::kAVMTimecodeFrameNumberNotFound) break;
        }
    }
    // Reached after every successful start, whether or not a time was found, so the reader is not
    // left running.
    reader->cancelReading();
    // The result is unsigned, so a negative frame number is answered with 0 instead of wrapping to
    // a huge one.
    if (frameNumber == avm::kAVMTimecodeFrameNumberNotFound || frameNumber < 0) return 0;
    return static_cast<std::uint64_t>(frameNumber);
}

// ---- Posters -----------------------------------------------------------------------

std::vector<avf::CMTime> HDFAppleAVUtility::posterTimesForLocations(const std::vector<double>& imageLocationPercentages,
                                                                    avf::CMTime duration) {
    std::vector<avf::CMTime> times;
    times.reserve(imageLocationPercentages.size());
    for (const double fraction : imageLocationPercentages) {
        // Both factors are narrowed to single precision first, so in files with very large
        // duration values the position is rounded to about seven significant digits.
        const double value = static_cast<double>(static_cast<float>(fraction)) * static_cast<double>(static_cast<float>(duration.value));
        // 9.2e18 lies just below 2^63. Infinite, NaN or larger products cannot be converted to the
        // integer type, so they become 0, the start of the file.
        const auto whole = std::isfinite(value) && std::fabs(value) < 9.2e18 ? static_cast<std::int64_t>(value) : 0;
        times.push_back(avm::AVMTimeMake(whole, duration.timescale));
    }
    return times;
}

void HDFAppleAVUtility::asynchronuslyCreatePosterImageTiffDataForVideoFileAtURL(
    const fs::path& url, const std::vector<double>& imageLocationPercentages, std::uint64_t maximumImageWidth,
    TiffDataHandler completionHandler) const {
    std::vector<std::vector<std::uint8_t>> images;
    const auto asset = assetFor(url);
    // The check for an empty list is needed for the wait below: with no times requested, no
    // delivery would raise the count and the promise would not be fulfilled.
    if (asset && !imageLocationPercentages.empty()) {
        const auto times = posterTimesForLocations(imageLocationPercentages, asset->duration());
        auto generator = avf::AVAssetImageGenerator::assetImageGeneratorWithAsset(asset);
        if (generator) {
            generator->appliesPreferredTrackTransform = true;
            struct Deliveries {
                std::mutex mutex;
                std::size_t count = 0;
                std::vector<std::vector<std::uint8_t>> images;
                std::promise<void> all;
            };
            // Shared between this method and the callbacks, because the last callback still holds
            // the mutex after it has fulfilled the promise and this method may already be going
            // on.
            auto deliveries = std::make_shared<Deliveries>();
            const std::size_t expected = times.size();
            generator->generateCGImagesAsynchronouslyForTimes(
                times, [deliveries, expected, maximumImageWidth](avf::CMTime, avf::CGImageRef picture, avf::CMTime,
                                                                 avf::AVAssetImageGeneratorResult result,
                                                                 const std::optional<outside::foundation::Error>&) {
                    // The scaling and TIFF conversion are done before the lock is taken, so one
                    // slow picture does not hold up deliveries from other threads.
                    std::optional<avm::AVMImageData> tiff;
                    if (result == avf::AVAssetImageGeneratorResult::Succeeded) {
                        if (const auto image = posterImageFrom(picture, maximumImageWidth)) tiff = image->tiffRepresentation();
                    }
                    std::lock_guard lock(deliveries->mutex);
                    // Pictures that could not be made are left out and the others are stored as
                    // they arrive. The list can therefore be shorter than the list of locations,
                    // and its positions do not correspond to them.
                    if (tiff) deliveries->images.push_back(std::move(*tiff));
                    // Failed pictures count as well; otherwise a single failure would keep the
                    // count below the expected number and the wait would not end.
                    if (++deliveries->count == expected) deliveries->all.set_value();
                });
            // Blocks the calling thread until all deliveries are in, which also keeps the local
            // generator alive for as long as it is needed.
            deliveries->all.get_future().wait();
            std::lock_guard lock(deliveries->mutex);
            images = std::move(deliveries->images);
        }
    }
    if (completionHandler) completionHandler(std::move(images));
}

void HDFAppleAVUtility::asynchronuslyCreatePosterImageForVideoFileAtURL(const fs::path& url,
                                                                        ImageHandler completionHandler) const {
    asynchronuslyCreatePosterImageForVideoFileAtURL(url, kNoLimit, std::move(completionHandler));
}

void HDFAppleAVUtility::asynchronuslyCreatePosterImageForVideoFileAtURL(const fs::path& url,
                                                                        std::uint64_t maximumImageWidth,
                                                                        ImageHandler completionHandler) const {
    // Without a handler nobody could receive the picture, so no asset is opened.
    if (!completionHandler) return;
    // An image object with no content stands for a picture that could not be made.
    const auto emptyImage = [] { return std::make_shared<avm::AVMImage>(avm::AVMImage::Key{}, nullptr); };
    const auto asset = assetFor(url);
    std::shared_ptr<avf::AVAssetImageGenerator> generator =
        asset ? avf::AVAssetImageGenerator::assetImageGeneratorWithAsset(asset) : nullptr;
    // When there is no asset or generator, the handler is called directly, before the method
    // returns; otherwise the answer comes from the generator's callback.
    if (!generator) return completionHandler(emptyImage());
    generator->appliesPreferredTrackTransform = true;
    // The generator lives until its answer is handed on; it is let go on another queue,
    // since its destructor waits for its own queue.
    auto holder = std::make_shared<std::shared_ptr<avf::AVAssetImageGenerator>>(generator);
    // Asks for one picture, at time 0. The asset's timescale is used when it is positive; 600, the
    // customary QuickTime timescale, replaces one that is 0 or negative.
    generator->generateCGImagesAsynchronouslyForTimes(
        {avm::AVMTimeMake(0, asset->duration().timescale > 0 ? asset->duration().timescale : 600)},
        [holder, emptyImage, maximumImageWidth, handler = std::move(completionHandler)](
            avf::CMTime, avf::CGImageRef picture, avf::CMTime, avf::AVAssetImageGeneratorResult result,
            const std::optional<outside::foundation::Error>&) {
            avm::AVMImageRef image;
            if (result == avf::AVAssetImageGeneratorResult::Succeeded) image = posterImageFrom(picture, maximumImageWidth);
            // The handler does not get a null pointer: a failed generation and a picture that
            // could not be scaled both arrive as the empty image.
            handler(image ? image : emptyImage());
            // The callback's captures are const, so the generator sits behind a second pointer
            // that can still be cleared from here. The handler runs first, and the release follows
            // on the global queue.
            outside::foundation::globalQueue().async([holder] { holder->reset(); });
        });
}

// ---- Essences ----------------------------------------------------------------------

std::shared_ptr<avm::AVMVideoMediaEssence> HDFAppleAVUtility::videoMediaEssenceForMediaFileAtURL(const fs::path& url) const {
    if (url.empty()) return nullptr;
    // The essences come back as a list of the base type. The first one that really is a video
    // essence is returned; if there is none, the answer is null, as it is for an empty path.
    for (const auto& essence : avm::AVMFoundationMediaEssence::mediaEssenceFromMediaFileURL(url, avm::kAVMMediaTypeVideo)) {
        if (auto video = std::dynamic_pointer_cast<avm::AVMVideoMediaEssence>(essence)) return video;
    }
    return nullptr;
}

std::shared_ptr<avm::AVMAudioMediaEssence> HDFAppleAVUtility::audioMediaEssenceForMediaFileAtURL(const fs::path& url) const {
    if (url.empty()) return nullptr;
    // Works like the video method, with the audio media type and the audio class: later audio
    // essences in the same file are not looked at.
    for (const auto& essence : avm::AVMFoundationMediaEssence::mediaEssenceFromMediaFileURL(url, avm::kAVMMediaTypeAudio)) {
        if (auto audio = std::dynamic_pointer_cast<avm::AVMAudioMediaEssence>(essence)) return audio;
    }
    return nullptr;
}

}  // namespace mediorb
