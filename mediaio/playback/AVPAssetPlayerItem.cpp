#include "playback/AVPAssetPlayerItem.hpp"

#include <algorithm>
#include <cmath>

#include "outside/QuillonAVMediaFoundation/AVMImage.hpp"
#include "outside/QuillonAVMediaFoundation/AVMPixelFormat.hpp"
#include "outside/QuillonFFmpegToolbox/FFMFormatContext.hpp"

extern "C" {
#include <libavformat/avformat.h>
}

namespace mediorb {

namespace avf = outside::AVFoundation;
namespace avm = outside::QuillonAVMediaFoundation;

avm::AVMFramesPerSeconds AVPFramesPerSecondsForNominalFrameRate(float rate) {
    if (!std::isfinite(rate) || rate <= 0.0f || rate > 1.0e6f) return avm::kInvalidFramesPerSeconds;
    const auto m = static_cast<std::uint64_t>(std::round(rate)) * 1000;
    if (m == 0) return avm::kInvalidFramesPerSeconds;
    const auto truncated = static_cast<std::uint64_t>(static_cast<double>(rate) * 1000.0);
    const std::uint64_t q = m == truncated ? 1000 : 1001;
    return avm::AVMFramesPerSecondsMakeWithRealAndNominal(m, 1000, q);
}

namespace {

// What the file's index lists of a track's samples (QuickTime and MPEG-4 list every
// sample), read without touching the samples: their times, and which of them are key
// frames by their place in the index. The index lists samples in decoding order; a key
// frame starts a closed group, so its place in decoding order is also its place in
// presentation order. Samples an edit leaves out are not shown and are not counted.
struct IndexedSamples {
    std::vector<avm::AVMTime> times;
    std::vector<std::uint64_t> keyFrames;
};

IndexedSamples indexedSamples(const avf::AVAsset& asset, const avf::AVAssetTrack& track) {
    if (asset.source().path.empty()) return {};
    auto opened = outside::QuillonFFmpegToolbox::FFMFormatContext::openURL(asset.source().path);
    if (!opened) return {};
    const AVFormatContext* context = (*opened)->context();
    const int index = track.streamIndex();
    if (index < 0 || static_cast<unsigned>(index) >= context->nb_streams) return {};
    AVStream* stream = context->streams[index];
    const AVRational base = stream->time_base;
    if (base.num <= 0 || base.den <= 0) return {};
    IndexedSamples samples;
    const int count = avformat_index_get_entries_count(stream);
    samples.times.reserve(static_cast<std::size_t>(std::max(count, 0)));
    for (int i = 0; i < count; ++i) {
        const AVIndexEntry* entry = avformat_index_get_entry(stream, i);
        if (!entry || (entry->flags & AVINDEX_DISCARD_FRAME) != 0) continue;
        const avm::AVMTime time = avm::AVMTimeMake(entry->timestamp * base.num, base.den);
        if (!time.isNumeric()) continue;
        if ((entry->flags & AVINDEX_KEYFRAME) != 0) samples.keyFrames.push_back(samples.times.size());
        samples.times.push_back(time);
    }
    return samples;
}

// The presentation times of every stored sample, read through the platform layer (the
// whole file is read; for files without an index).
std::vector<avm::AVMTime> storedSampleTimes(const avf::AVAssetRef& asset, const avf::AVAssetTrackRef& track) {
    auto scan = avf::AVAssetReader::assetReaderWithAsset(asset);
    if (!scan) return {};
    auto stored = avf::AVAssetReaderTrackOutput::assetReaderTrackOutputWithTrack(track);
    if (!stored || !(*scan)->canAddOutput(stored)) return {};
    (*scan)->addOutput(stored);
    if (!(*scan)->startReading()) return {};
    std::vector<avm::AVMTime> times;
    while (auto sample = stored->copyNextSampleBuffer()) {
        const avm::AVMTime time = sample->timing().presentationTimeStamp;
        if (time.isNumeric()) times.push_back(time);
    }
    (*scan)->cancelReading();
    return times;
}

}  // namespace

std::shared_ptr<AVPAssetPlayerItem> AVPAssetPlayerItem::playerItemWithURL(const std::filesystem::path& url, float scale) {
    return playerItemWithAsset(avf::AVURLAsset::URLAssetWithURL(url), scale);
}

std::shared_ptr<AVPAssetPlayerItem> AVPAssetPlayerItem::playerItemWithAsset(avf::AVAssetRef asset, float scale) {
    if (!asset) return nullptr;
    avf::AVAssetTrackRef track;
    for (const auto& candidate : asset->tracksWithMediaType(avf::AVMediaTypeVideo)) {
        if (candidate->isPlayable()) {
            track = candidate;
            break;
        }
    }
    if (!track) return nullptr;

    auto [times, keyFrames] = indexedSamples(*asset, *track);
    if (times.empty()) {
        times = storedSampleTimes(asset, track);
        keyFrames.clear();
    }
    if (times.empty()) return nullptr;
    std::sort(times.begin(), times.end());
    const std::size_t listed = times.size();
    times.erase(std::unique(times.begin(), times.end()), times.end());
    // Samples sharing a time leave the places of the key frames uncertain: not used.
    if (times.size() != listed) keyFrames.clear();
    const avm::AVMTime first = times.front();
    const avm::AVMTimeScale timescale = track->naturalTimeScale() > 0 ? track->naturalTimeScale() : first.timescale;
    for (auto& time : times) time = avm::AVMTimeConvertScale(avm::AVMTimeSubtract(time, first), timescale);

    std::shared_ptr<AVPAssetPlayerItem> item(new AVPAssetPlayerItem());
    item->asset_ = std::move(asset);
    item->track_ = std::move(track);
    item->times_ = std::move(times);
    item->keyFrames_ = std::move(keyFrames);
    const avm::AVMSize natural = item->track_->naturalSize();
    const bool scaled = std::isfinite(scale) && scale > 0.0f && scale != 1.0f;
    item->scale_ = scaled ? scale : 1.0f;
    item->renderSize_ = scaled ? avm::AVMSize{std::max(1.0, std::round(natural.width * scale)),
                                              std::max(1.0, std::round(natural.height * scale))}
                               : natural;
    std::lock_guard guard(item->mutex_);
    if (!item->restartReaderLocked()) return nullptr;
    return item;
}

std::shared_ptr<AVPAssetPlayerItem> AVPAssetPlayerItem::audioPlayerItemWithAsset(avf::AVAssetRef asset) {
    if (!asset) return nullptr;
    std::shared_ptr<AVPAssetPlayerItem> item(new AVPAssetPlayerItem());
    item->asset_ = std::move(asset);
    return item;
}

bool AVPAssetPlayerItem::restartReaderLocked(std::uint64_t index) {
    if (!track_) return false;
    if (reader_) reader_->cancelReading();
    reader_.reset();
    output_.reset();
    if (index >= times_.size()) index = 0;
    nextDecodedIndex_ = index;
    auto reader = avf::AVAssetReader::assetReaderWithAsset(asset_);
    if (!reader) {
        failLocked(reader.error().message());
        return false;
    }
    if (index > 0) (*reader)->setStartTime(times_[index]);
    avm::AVMOptions settings;
    settings.set(avf::kCVPixelBufferPixelFormatTypeKey, static_cast<std::uint64_t>(avm::kAVMPixelFormat32ARGB));
    auto output = avf::AVAssetReaderTrackOutput::assetReaderTrackOutputWithTrack(track_, settings);
    if (!output || !(*reader)->canAddOutput(output)) return false;
    (*reader)->addOutput(output);
    if (!(*reader)->startReading()) {
        const auto error = (*reader)->error();
        failLocked(error ? error->message() : "The file's pictures could not be read");
        return false;
    }
    reader_ = std::move(*reader);
    output_ = std::move(output);
    ++decodeCounts_.readerStarts;
    return true;
}

bool AVPAssetPlayerItem::needsNewReaderLocked(std::uint64_t index) const {
    if (!output_ || index < nextDecodedIndex_) return true;
    if (keyFrames_.empty()) return index > nextDecodedIndex_ + kDecodeAheadLimit;
    // A key frame after the reader's next picture and at or before the one asked for: the
    // new reader enters there. The next picture itself being a key frame changes nothing.
    const auto after = std::upper_bound(keyFrames_.begin(), keyFrames_.end(), nextDecodedIndex_);
    return after != keyFrames_.end() && *after <= index;
}

AVPAssetPlayerItem::DecodeCounts AVPAssetPlayerItem::decodeCounts() const {
    std::lock_guard guard(mutex_);
    return decodeCounts_;
}

avm::AVMTime AVPAssetPlayerItem::presentationTimeOfFrameAtIndex(std::uint64_t index) const {
    return index < times_.size() ? times_[index] : avm::kAVMTimeInvalid;
}

std::optional<std::uint64_t> AVPAssetPlayerItem::frameIndexForTime(const avm::AVMTime& time) const {
    if (!time.isValid() || time.isIndefinite() || times_.empty()) return std::nullopt;
    if (time.isNegativeInfinity()) return 0;
    if (time.isPositiveInfinity()) return times_.size() - 1;
    const auto after = std::upper_bound(times_.begin(), times_.end(), time);
    if (after == times_.begin()) return 0;
    return static_cast<std::uint64_t>(after - times_.begin()) - 1;
}

std::optional<AVPAssetPlayerItem::Frame> AVPAssetPlayerItem::copyFrameAtIndex(std::uint64_t index) {
    if (index >= times_.size()) return std::nullopt;
    std::lock_guard guard(mutex_);
    for (const auto& recent : recentFrames_)
        if (recent.index == index) return recent;
    // Back, or past a key frame: a new reader that enters at the key frame before the
    // picture and hands out the picture first.
    if (needsNewReaderLocked(index) && !restartReaderLocked(index)) return std::nullopt;
    std::optional<Frame> wanted;
    while (nextDecodedIndex_ <= index) {
        auto sample = output_->copyNextSampleBuffer();
        if (!sample || !sample->imageBuffer()) {
            // A reader that merely ran out early (fewer pictures than the index) leaves the
            // item playable; one that failed fails it.
            if (!reader_ || reader_->status() != avf::AVAssetReaderStatus::Failed) return std::nullopt;
            const auto error = reader_->error();
            return failLocked(error ? error->message()
                                    : "The picture of frame " + std::to_string(nextDecodedIndex_) + " could not be decoded");
        }
        ++decodeCounts_.picturesTaken;
        // The picture's own time says which it is (a reader that could not seek starts
        // before the index).
        std::uint64_t decoded = nextDecodedIndex_;
        if (const auto at = frameIndexForTime(sample->timing().presentationTimeStamp); at && *at >= decoded) decoded = *at;
        nextDecodedIndex_ = decoded + 1;
        if (decoded < index) continue;
        avm::AVMPixelBufferRef picture = sample->imageBuffer();
        if (scale_ != 1.0f) {
            auto resized = avm::AVMImage::lanczos3ResizedImageFromPixelBuffer(picture, renderSize_);
            if (!resized || !resized->pixelBuffer()) return std::nullopt;
            picture = resized->pixelBuffer();
        }
        wanted = Frame{decoded, times_[decoded], std::move(picture)};
    }
    if (!wanted) return std::nullopt;
    recentFrames_.push_back(*wanted);
    if (recentFrames_.size() > kRecentFrames) recentFrames_.pop_front();
    return wanted;
}

std::nullopt_t AVPAssetPlayerItem::failLocked(std::string reason) {
    if (status_ != Status::Failed) {
        status_ = Status::Failed;
        failureReason_ = std::move(reason);
    }
    return std::nullopt;
}

AVPAssetPlayerItem::Status AVPAssetPlayerItem::status() const {
    std::lock_guard guard(mutex_);
    return status_;
}

std::string AVPAssetPlayerItem::failureReason() const {
    std::lock_guard guard(mutex_);
    return failureReason_;
}

std::vector<AVPAssetPlayerItem::AudioMixInputParameters> AVPAssetPlayerItem::audioMix() const {
    std::lock_guard guard(mutex_);
    return audioMix_;
}

void AVPAssetPlayerItem::setAudioMix(std::vector<AudioMixInputParameters> mix) {
    std::lock_guard guard(mutex_);
    audioMix_ = std::move(mix);
}

}  // namespace mediorb
