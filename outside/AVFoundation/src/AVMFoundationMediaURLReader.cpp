#include "outside/AVFoundation/AVMFoundationMediaURLReader.hpp"

#include <algorithm>
#include <utility>

#include "Conversion.hpp"
#include "outside/Crossconst/OptionKeys.hpp"
#include "outside/QuillonAVMediaFoundation/AVMFoundationMediaBuffer.hpp"
#include "outside/QuillonAVMediaFoundation/AVMAudioMediaEssence.hpp"
#include "outside/QuillonAVMediaFoundation/AVMFoundationMediaEssence.hpp"
#include "outside/QuillonAVMediaFoundation/AVMPixelFormat.hpp"
#include "outside/QuillonAVMediaFoundation/AVMVideoMediaEssence.hpp"

namespace outside::AVFoundation {

namespace avm = QuillonAVMediaFoundation;
namespace keys = Crossconst;

namespace {

AVMediaType platformMediaType(avm::AVMMediaType mediaType) {
    if (mediaType == avm::kAVMMediaTypeVideo) return AVMediaTypeVideo;
    if (mediaType == avm::kAVMMediaTypeAudio) return AVMediaTypeAudio;
    return AVMediaTypeMetadata;
}

// The formats pictures are offered in, most preferred first: what the encoders of the
// writers take, then the deep formats.
constexpr FourCharCode kOfferedPixelFormats[] = {
    avm::kAVMPixelFormat2vuy, avm::kAVMPixelFormatY416,   avm::kAVMPixelFormat32ARGB, avm::kAVMPixelFormat32BGRA,
    avm::kAVMPixelFormat420v, avm::kAVMPixelFormatB64a,   avm::kAVMPixelFormatV210,   avm::kAVMPixelFormatV216,
    avm::kAVMPixelFormatYuv422P10, avm::kAVMPixelFormatYuv444P10,
};

FourCharCode requestedPixelFormat(const avm::AVMOptions& options) {
    auto essence = options.objectValue<avm::AVMMediaEssence>(keys::kAVMOutputEssenceKey);
    if (auto* video = dynamic_cast<avm::AVMVideoMediaEssence*>(essence.get())) {
        const auto format = video->pixelFormat();
        if (format > 0 && format <= 0xFFFFFFFFLL && detail::pictureFormatIsSupported(static_cast<FourCharCode>(format)))
            return static_cast<FourCharCode>(format);
    }
    return avm::kAVMPixelFormat2vuy;
}

// The integer depth sound is read at for an output that asks for more than 16 bits a
// sample (24-bit linear PCM): 32, whose top bytes carry every bit of a 24- or 32-bit
// source. 16 (the depth every other output takes) otherwise.
int requestedSoundDepth(const avm::AVMOptions& options) {
    auto essence = options.objectValue<avm::AVMMediaEssence>(keys::kAVMOutputEssenceKey);
    if (const auto* audio = dynamic_cast<const avm::AVMAudioMediaEssence*>(essence.get()))
        if (audio->audioStreamDescription().formatID == avm::kAVMAudioFormatLinearPCM && audio->bitsPerChannel() > 16) return 32;
    return 16;
}

}  // namespace

std::shared_ptr<AVMFoundationMediaURLReader> AVMFoundationMediaURLReader::mediaFileReaderWithMediaVolumeAtURL(
    const std::filesystem::path& url, const avm::AVMOptions& options) {
    return avm::AVMMediaURLReader::mediaFileReaderWithMediaVolumeAtURL<AVMFoundationMediaURLReader>(url, options);
}

bool AVMFoundationMediaURLReader::openMediaVolume() {
    std::error_code error;
    if (!std::filesystem::is_regular_file(mediaFileURL(), error)) return false;
    asset_ = AVAsset::assetWithURL(mediaFileURL());
    if (!asset_) return false;
    const bool omitAudio = readerOptions().boolValue(keys::kAVMOmitAudioKey, false);
    if (!playableTracks(avm::kAVMMediaTypeVideo).empty()) return true;
    if (!omitAudio && !playableTracks(avm::kAVMMediaTypeAudio).empty()) return true;
    asset_.reset();
    return false;
}

std::vector<AVAssetTrackRef> AVMFoundationMediaURLReader::playableTracks(avm::AVMMediaType mediaType) const {
    std::vector<AVAssetTrackRef> tracks;
    if (!asset_) return tracks;
    if (mediaType == avm::kAVMMediaTypeAudio && readerOptions().boolValue(keys::kAVMOmitAudioKey, false)) return tracks;
    for (const auto& track : asset_->tracksWithMediaType(platformMediaType(mediaType)))
        if (track && track->isPlayable()) tracks.push_back(track);
    return tracks;
}

avm::AVMMediaTimeRange AVMFoundationMediaURLReader::timeRangeOfFirstTrackWithMediaType(avm::AVMMediaType mediaType,
                                                                                       const avm::AVMOptions&) {
    const auto tracks = playableTracks(mediaType);
    return tracks.empty() ? avm::kAVMMediaTimeRangeInvalid : tracks.front()->timeRange();
}

avm::AVMTime AVMFoundationMediaURLReader::durationOfLongestTrackOfMediaType(avm::AVMMediaType mediaType) {
    avm::AVMTime longest = avm::kAVMTimeInvalid;
    for (const auto& track : playableTracks(mediaType)) {
        const auto duration = track->timeRange().duration;
        if (!duration.isNumeric()) continue;
        if (!longest.isNumeric() || duration > longest) longest = duration;
    }
    return longest;
}

std::int64_t AVMFoundationMediaURLReader::bitDepthOfFirstTrackOfMediaType(avm::AVMMediaType mediaType) {
    const auto essences = mediaEssencesOfType(mediaType, {});
    if (essences.empty()) return avm::kAVMUnsetInteger;
    if (auto* video = dynamic_cast<avm::AVMVideoMediaEssence*>(essences.front().get())) {
        const auto format = video->pixelFormat();
        if (format > 0 && format <= 0xFFFFFFFFLL) {
            if (const auto* description = avm::pixelFormatDescriptionForFourCC(static_cast<FourCharCode>(format)))
                return description->bitDepth;
        }
        // A decoded layout the media layer has no code for (10-bit ProRes is yuv422p10) has
        // its depth on the track: the essence alone would say 8.
        if (format == avm::kAVMUnsetInteger || format < 0) {
            const auto tracks = playableTracks(mediaType);
            if (!tracks.empty() && !tracks.front()->formatDescriptions().empty() && tracks.front()->formatDescriptions().front())
                if (const auto bits = tracks.front()->formatDescriptions().front()->bitsPerComponent; bits > 0) return bits;
        }
        return video->pixelBitDepth();
    }
    if (auto* audio = dynamic_cast<avm::AVMAudioMediaEssence*>(essences.front().get()))
        if (audio->bitsPerChannel() > 0) return audio->bitsPerChannel();
    return avm::kAVMUnsetInteger;
}

void AVMFoundationMediaURLReader::enumerateReaderSupportedPixelFormatsWithBlock(const avm::AVMPixelFormatBlock& block) {
    if (!block) return;
    bool stop = false;
    for (FourCharCode format : kOfferedPixelFormats) {
        if (!detail::pictureFormatIsSupported(format)) continue;
        block(static_cast<std::int64_t>(format), stop);
        if (stop) return;
    }
}

avm::AVMEssenceList AVMFoundationMediaURLReader::mediaEssencesOfType(avm::AVMMediaType mediaType,
                                                                     const avm::AVMOptions&) {
    avm::AVMEssenceList essences;
    const auto playable = playableTracks(mediaType);
    if (playable.empty()) return essences;
    // The platform layer lists the streams in file order; only playable tracks count.
    const auto all = asset_->tracksWithMediaType(platformMediaType(mediaType));
    avm::AVMEssenceList described;
    {
        std::lock_guard lock(describedMutex_);
        if (described_.empty()) {
            // Sound and pictures in one probe, each type in file order.
            described_[avm::kAVMMediaTypeVideo];
            described_[avm::kAVMMediaTypeAudio];
            for (auto& essence : avm::AVMFoundationMediaEssence::mediaEssenceFromMediaFileURL(
                     mediaFileURL(), avm::kAVMMediaTypeVideo | avm::kAVMMediaTypeAudio))
                if (essence) described_[essence->mediaType()].push_back(std::move(essence));
        }
        const auto found = described_.find(mediaType);
        if (found != described_.end()) described = found->second;
    }
    for (std::size_t i = 0; i < all.size() && i < described.size(); ++i)
        if (std::find(playable.begin(), playable.end(), all[i]) != playable.end() && described[i])
            essences.push_back(described[i]->copy());
    return essences;
}

std::vector<avm::AVMReaderOutputPointer> AVMFoundationMediaURLReader::unattachedReaderOutputForMediaType(
    avm::AVMMediaType mediaType, const avm::AVMOptions& options) {
    std::vector<avm::AVMReaderOutputPointer> outputs;
    const auto self = std::static_pointer_cast<AVMFoundationMediaURLReader>(shared_from_this());
    std::lock_guard lock(outputsMutex_);
    for (const auto& track : playableTracks(mediaType)) {
        if (std::find(tracksWithOutputs_.begin(), tracksWithOutputs_.end(), track) != tracksWithOutputs_.end()) continue;
        auto output = avm::AVMFoundationMediaReaderOutput::mediaReaderOutputWithMediaType<AVMFoundationAssetReaderOutput>(
            mediaType, options);
        if (!output) continue;
        output->reader_ = self;
        output->track_ = track;
        if (mediaType == avm::kAVMMediaTypeVideo) output->pixelFormat_ = requestedPixelFormat(options);
        else output->soundDepth_ = requestedSoundDepth(options);
        tracksWithOutputs_.push_back(track);
        outputs.push_back(output);
    }
    return outputs;
}

std::shared_ptr<avm::AVMMediaBuffer> AVMFoundationAssetReaderOutput::nextMediaBuffer() {
    if (readingHasEnded()) return nullptr;
    auto reader = reader_.lock();
    std::lock_guard lock(mutex_);
    const auto end = [this]() -> std::shared_ptr<avm::AVMMediaBuffer> {
        setReadingHasEnded(true);
        assetReader_.reset();
        trackOutput_.reset();
        repeated_.reset();
        repeatsLeft_ = 0;
        return nullptr;
    };
    if (!reader || reader->status() == avm::AVMMediaReaderStatus::cancelled ||
        reader->status() == avm::AVMMediaReaderStatus::failed)
        return end();
    if (!started_) {
        started_ = true;
        auto made = AVAssetReader::assetReaderWithAsset(reader->asset());
        if (!made) return end();
        assetReader_ = *made;
        avm::AVMOptions settings;
        if (mediaType() == avm::kAVMMediaTypeVideo)
            settings.set(kCVPixelBufferPixelFormatTypeKey, static_cast<std::uint64_t>(pixelFormat_));
        else {
            settings.set(AVFormatIDKey, static_cast<std::uint64_t>(makeFourCharCode('l', 'p', 'c', 'm')));
            settings.set(AVLinearPCMBitDepthKey, static_cast<std::int64_t>(soundDepth_));
        }
        trackOutput_ = AVAssetReaderTrackOutput::assetReaderTrackOutputWithTrack(track_, settings);
        if (!assetReader_->canAddOutput(trackOutput_)) return end();
        assetReader_->addOutput(trackOutput_);
        if (!assetReader_->startReading()) return end();
    }
    if (!trackOutput_) return end();
    const auto range = reader->mediaRangeOfInterest();
    const bool ranged = range.isValid();
    const auto rangeEnd = ranged ? avm::AVMMediaTimeRangeGetEnd(range) : avm::kAVMTimeInvalid;
    const auto bufferOf = [&](const CMSampleBufferRef& sample) -> std::shared_ptr<avm::AVMMediaBuffer> {
        auto buffer = avm::AVMFoundationMediaBuffer::mediaBufferWithSampleBuffer(std::const_pointer_cast<CMSampleBuffer>(sample),
                                                                                 mediaType());
        if (!buffer) return end();
        buffer->setPts(sample->presentationTimeStamp());
        buffer->setDuration(sample->duration());
        if (ranged) buffer->setPtsOffset(range.start);
        return buffer;
    };
    if (repeatsLeft_ > 0) {
        if (--repeatsLeft_ == 0) return bufferOf(std::exchange(repeated_, nullptr));
        return bufferOf(repeated_);
    }
    while (auto sample = trackOutput_->copyNextSampleBuffer()) {
        const auto pts = sample->presentationTimeStamp();
        if (ranged && pts.isNumeric()) {
            if (rangeEnd.isNumeric() && pts >= rangeEnd) return end();
            const auto duration = sample->duration();
            const auto sampleEnd = duration.isNumeric() ? avm::AVMTimeAdd(pts, duration) : pts;
            if (sampleEnd <= range.start && !(pts == range.start)) continue;
        }
        if (mediaType() == avm::kAVMMediaTypeVideo) {
            // A job at another rate than the source's drops pictures (0 uses) or shows one
            // more than once, in the cadence of its frame-rate converter.
            const std::uint64_t uses = usageRateForNewlyReadFrame();
            if (uses == 0) continue;
            if (uses > 1) {
                repeated_ = sample;
                repeatsLeft_ = uses - 1;
            }
        }
        return bufferOf(sample);
    }
    return end();
}

}  // namespace outside::AVFoundation
