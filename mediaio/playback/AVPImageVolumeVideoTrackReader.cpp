/*
 * Decodes the frame files of an image sequence on several serial queues and hands the frames to
 * the delegate in playback order. A read request claims the next index on the read queue and
 * passes the file to a decode queue; handOutDecodedFrame then holds back early frames until their
 * turn. Moving the read head starts a new generation, so results of older decodes are dropped. The
 * nextDecoded methods share the read head but decode on the caller's thread and return frames
 * directly. Configuration must come first, since it supplies the volume and the queues.
 */
#include "playback/AVPImageVolumeVideoTrackReader.hpp"

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <string>
#include <thread>

#include "outside/Crossconst/OptionKeys.hpp"
#include "outside/QuillonAVMediaFoundation/AVMFramesPerSeconds.hpp"
#include "outside/foundation/SerialQueue.hpp"
#include "playback/AVPConstants.hpp"

namespace mediorb {

namespace avm = outside::QuillonAVMediaFoundation;
using outside::foundation::SerialQueue;

AVPImageVolumeVideoTrackReader::AVPImageVolumeVideoTrackReader() = default;

AVPImageVolumeVideoTrackReader::~AVPImageVolumeVideoTrackReader() {
    // The last reference can go on a decode queue's own worker, which cannot join itself;
    // that queue is left to end with the process.
    for (auto& queue : decodeQueues_)
        if (queue && queue->isCurrent()) (void)queue.release();
}

// Gives the divisor for a requested scale: 0.6 falls in the second band and gives 2, 0.3 gives 4
// and 0.1 gives 8. Between the bands the picture comes out smaller than requested, but not below
// an eighth.
std::uint64_t AVPImageVolumeVideoTrackReader::scaleFactorForRequestedScale(float scale) {
    if (scale >= 1.0f) return 1;
    if (scale >= 0.5f) return 2;
    if (scale >= 0.25f) return 4;
    return 8;  // also for a value that is not a number
}

void AVPImageVolumeVideoTrackReader::configureReaderWithVolumeAtURL(const std::filesystem::path& url,
                                                                    const avm::AVMOptions& options,
                                                                    const std::function<void()>& completionHandler) {
    auto volume = options.objectValue<AVPImageVolume>(kAVPImageVolumeObjectKey);
    if (volume) {
        imageVolume_.set(volume);
        // The base gets no handler; the caller's runs at the end of this method, when size, queues
        // and scale are in place.
        AVMAssetTrackReader::configureReaderWithVolumeAtURL(url, options, nullptr);
        const auto urls = volume->rawFrameURLs();
        if (!urls.empty()) dimensions_.set(AVPImageVolume::sizeOfImageAtURL(urls.front()));
        // The queues are made on the first configuration with a volume and kept after that.
        // hardware_concurrency may return 0, hence the minimum of one.
        if (decodeQueues_.empty()) {
            const unsigned n = std::max(1u, std::thread::hardware_concurrency());
            for (unsigned i = 0; i < n; ++i)
                decodeQueues_.push_back(std::make_unique<SerialQueue>("imageVolumeQueue:" + std::to_string(i)));
        }
        colorTransformer_.set(options.objectValue<avm::AVMColorTransformer>(outside::Crossconst::kAVMColorTransformerKey));
        if (const avm::AVMOptionValue* value = options.find(outside::Crossconst::kAVMScaleFactorKey)) {
            const auto scale = value->doubleValue();
            // An option that holds no number is passed on as NaN. For a width of 1920, a scale of
            // 0.5 gives factor 2 and a scaled width of 960.
            const std::uint64_t factor =
                scaleFactorForRequestedScale(scale ? static_cast<float>(*scale) : std::nanf(""));
            scaleFactor_.store(factor);
            scaledWidth_.store(static_cast<std::uint64_t>(std::max(0.0, dimensions_.get().width) /
                                                          static_cast<double>(factor)));
        }
    }
    if (completionHandler) completionHandler();
}

std::vector<std::filesystem::path> AVPImageVolumeVideoTrackReader::frameURLs() const {
    const auto volume = imageVolume_.get();
    return volume ? volume->rawFrameURLs() : std::vector<std::filesystem::path>{};
}

std::shared_ptr<avm::AVMVideoMediaFrame> AVPImageVolumeVideoTrackReader::videoFrameFromFrameURL(
    const std::filesystem::path& url, std::uint64_t index) const {
    const std::uint64_t format = configurationOptions().unsignedValue(outside::Crossconst::kAVMFormatTypeKey, 0);
    const auto image = avm::AVMImage::imageFromFileAtURL(url, static_cast<double>(scaleFactor_.load()),
                                                         static_cast<avm::FourCharCode>(format & 0xFFFFFFFFu));
    if (!image || !image->isValid()) return nullptr;
    const avm::AVMSecondsPerClockTicks timeBase = avm::AVMTimeBaseMake(avm::kAVMFpsGlobal.realSeconds, avm::kAVMFpsGlobal.frames);
    return avm::AVMVideoMediaFrame::videoMediaFrameWithImage(image, avm::AVMTimeRangeMake(index, 1, timeBase));
}

void AVPImageVolumeVideoTrackReader::readNextDataSegment() {
    std::weak_ptr<avm::AVMAssetTrackReader> weak = weak_from_this();
    readQueue().async([weak] {
        const auto self = std::static_pointer_cast<AVPImageVolumeVideoTrackReader>(weak.lock());
        if (!self || self->readOperationsHalted()) return;
        // A read asked for while the read head moves belongs to the old position.
        if (self->repositioningReadHead()) return;
        const auto urls = self->frameURLs();
        const std::uint64_t index = self->nextIndexToDecode_.fetch_add(1);
        if (index >= urls.size() || self->decodeQueues_.empty()) return;
        std::uint64_t generation = 0;
        {
            std::lock_guard guard(self->handOutMutex_);
            generation = self->generation_;
        }
        // With 8 queues, frames 0 to 7 take one each and frame 8 returns to the first.
        // Neighbouring frames can thus decode in parallel, and a later one can finish before an
        // earlier one.
        SerialQueue& queue = *self->decodeQueues_[index % self->decodeQueues_.size()];
        queue.async([weak, index, generation, url = urls[index]] {
            const auto reader = std::static_pointer_cast<AVPImageVolumeVideoTrackReader>(weak.lock());
            if (!reader || reader->readOperationsHalted()) return;
            // The picture's temporaries go with this scope, frame by frame.
            auto frame = reader->videoFrameFromFrameURL(url, index);
            reader->handOutDecodedFrame(index, generation, std::move(frame));
        });
    });
}

// Delivers frames in index order. If 5 is next and 6 arrives first, 6 waits in finishedEarly_;
// when 5 arrives, the loop hands out 5 and then 6. An unreadable frame is stored as null, so the
// loop can step past its index. The lock stays held during enqueueFrame, or two decode queues
// could deliver out of order.
void AVPImageVolumeVideoTrackReader::handOutDecodedFrame(std::uint64_t index, std::uint64_t generation,
                                                         std::shared_ptr<avm::AVMVideoMediaFrame> frame) {
    std::lock_guard guard(handOutMutex_);
    if (generation != generation_ || index < nextToHandOut_) return;  // the read head has moved on
    finishedEarly_[index] = std::move(frame);
    const auto delegate = frameManagementDelegate();
    for (auto it = finishedEarly_.find(nextToHandOut_); it != finishedEarly_.end();
         it = finishedEarly_.find(nextToHandOut_)) {
        auto ready = std::move(it->second);
        finishedEarly_.erase(it);
        ++nextToHandOut_;
        // A frame that could not be read leaves a gap instead of holding up those after it.
        if (ready && delegate) delegate->enqueueFrame(ready);
    }
}

void AVPImageVolumeVideoTrackReader::readHeadRepositioned(std::uint64_t index) {
    AVPImageVolumeTrackReader::readHeadRepositioned(index);
    nextIndexToDecode_.store(index);
    std::lock_guard guard(handOutMutex_);
    // Decodes that carry the old generation are dropped even when the new position would accept
    // their index. The hand-out must restart at the same index as the decoding, or it would wait
    // for a frame that is not coming.
    ++generation_;
    nextToHandOut_ = index;
    finishedEarly_.clear();
}

// No value means the end of the sequence; an empty list means that the file at this index could
// not be decoded, and the next call goes on with the one after it.
std::optional<std::vector<avm::AVMMediaFrameRef>> AVPImageVolumeVideoTrackReader::nextDecodedFrames() {
    const auto urls = frameURLs();
    const std::uint64_t index = nextIndexToDecode_.fetch_add(1);
    if (index >= urls.size()) return std::nullopt;
    std::vector<avm::AVMMediaFrameRef> frames;
    if (auto frame = videoFrameFromFrameURL(urls[index], index)) frames.push_back(std::move(frame));
    return frames;
}

std::vector<avm::AVMMediaFrameRef> AVPImageVolumeVideoTrackReader::nextDecodedAndTransformedFrames() {
    return nextDecodedFrames().value_or(std::vector<avm::AVMMediaFrameRef>{});
}

// Skips count frames and returns the one after them: from index 10, a count of 5 decodes 15 and
// leaves the head at 16. When the target lies at or past the end, the list is empty and the head
// ends up beyond the last index.
std::vector<avm::AVMMediaFrameRef> AVPImageVolumeVideoTrackReader::nextDecodedAndTransformedFramesAfterByPassingNumberOfFrames(
    std::uint64_t count) {
    const auto urls = frameURLs();
    const std::uint64_t total = urls.size();
    const std::uint64_t head = nextIndexToDecode_.load();
    // Counts near the top of the range must not wrap around to a small target.
    if (count > total || head + count > total) {
        nextIndexToDecode_.store(std::max(head, total) + 1);
        return {};
    }
    const std::uint64_t target = head + count;
    nextIndexToDecode_.store(target + 1);
    if (target == total) return {};
    std::vector<avm::AVMMediaFrameRef> frames;
    if (auto frame = videoFrameFromFrameURL(urls[target], target)) frames.push_back(std::move(frame));
    return frames;
}

// Rounds down, so 1921 by 1080 with a factor of 2 gives 960 by 540.
avm::AVMSize AVPImageVolumeVideoTrackReader::decodedDimensions() {
    const avm::AVMSize size = dimensions_.get();
    if (!avm::AVMFrameDimensionsAreValid(size)) return avm::AVMSize{0, 0};
    const double factor = static_cast<double>(scaleFactor_.load());
    return avm::AVMSize{std::floor(size.width / factor), std::floor(size.height / factor)};
}

void AVPImageVolumeVideoTrackReader::haltReadOperations() {
    // The read queue first, so that no more decodes are queued; then what is decoding.
    AVPImageVolumeTrackReader::haltReadOperations();
    // An empty block run with sync returns after the work queued before it, so this waits for
    // pending decodes. The queue this runs on is left out, since it would wait for itself.
    for (const auto& queue : decodeQueues_)
        if (queue && !queue->isCurrent()) queue->sync([] {});
}

avm::AVMImageRef AVPImageVolumeVideoTrackReader::imageByScalingProportionallyToSize(avm::AVMSize size,
                                                                                 const avm::AVMImageRef& sourceImage) {
    if (!sourceImage || !sourceImage->isValid()) return nullptr;
    return avm::AVMImage::imageByScalingProportionallyToSize(size, sourceImage);
}

avm::AVMImageRef MyCreateCGImageFromFile(const std::filesystem::path& path) {
    std::error_code error;
    if (!std::filesystem::is_regular_file(path, error)) {
        std::fputs("Image source is NULL.", stderr);
        return nullptr;
    }
    auto image = avm::AVMImage::imageFromFileAtURL(path);
    if (!image || !image->isValid()) {
        std::fputs("Image not created from image source.", stderr);
        return nullptr;
    }
    return image;
}

avm::AVMImageRef MyCreateThumbnailImageFromURL(const std::filesystem::path& url, std::int32_t maxPixelSize) {
    std::error_code error;
    if (!std::filesystem::is_regular_file(url, error)) {
        std::fputs("Image source is NULL.", stderr);
        return nullptr;
    }
    auto image = avm::AVMImage::imageFromFileAtURL(url);
    if (!image || !image->isValid() || maxPixelSize <= 0) {
        std::fputs("Thumbnail image not created from image source.", stderr);
        return nullptr;
    }
    const avm::AVMSize size = image->dimensions();
    const double longer = std::max(size.width, size.height);
    // Small pictures come back unchanged. Otherwise 4000 by 3000 with a limit of 200 gives f =
    // 0.05 and 200 by 150; the minimum of 1 keeps a very narrow picture from rounding to a side of
    // 0.
    if (longer <= maxPixelSize) return image;
    const double f = maxPixelSize / longer;
    auto thumbnail = avm::AVMImage::lanczos3ResizedImageFromImage(
        image, avm::AVMSize{std::max(1.0, std::round(size.width * f)), std::max(1.0, std::round(size.height * f))});
    if (!thumbnail) std::fputs("Thumbnail image not created from image source.", stderr);
    return thumbnail;
}

}  // namespace mediorb
