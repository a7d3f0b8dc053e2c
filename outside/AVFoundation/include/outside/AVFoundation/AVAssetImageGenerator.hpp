#pragma once
// Still pictures of an asset's first playable video track at given times, as 32-bit ARGB
// pixel buffers: the frame shown at the time (the last frame starting at or before it),
// in square pixels, turned by the track's preferred transform when asked, and no larger
// than maximumSize when one is set.

#include <atomic>
#include <chrono>
#include <functional>
#include <memory>
#include <optional>
#include <vector>

#include "outside/AVFoundation/AVAsset.hpp"
#include "outside/foundation/Error.hpp"

namespace outside::foundation {
class SerialQueue;
}

namespace outside::AVFoundation {

enum class AVAssetImageGeneratorResult { Succeeded = 0, Failed = 1, Cancelled = 2 };

class AVAssetImageGenerator {
public:
    using CompletionHandler = std::function<void(CMTime requestedTime, CGImageRef image, CMTime actualTime,
                                                 AVAssetImageGeneratorResult result,
                                                 const std::optional<foundation::Error>& error)>;

    static std::shared_ptr<AVAssetImageGenerator> assetImageGeneratorWithAsset(AVAssetRef asset);
    // Cancels what is still queued (its handlers run with Cancelled) and waits for the
    // picture being made.
    ~AVAssetImageGenerator();
    AVAssetImageGenerator(const AVAssetImageGenerator&) = delete;
    AVAssetImageGenerator& operator=(const AVAssetImageGenerator&) = delete;

    bool appliesPreferredTrackTransform = false;
    // 0 x 0: no limit. Otherwise the picture is scaled down, keeping its proportions, to fit.
    CGSize maximumSize{0.0, 0.0};

    // The picture at the time; `actualTime` receives the time of the frame used.
    foundation::Result<CGImageRef> copyCGImageAtTime(CMTime requestedTime, CMTime* actualTime = nullptr) const;
    // Makes the pictures one after another on the generator's own queue and calls the
    // handler once for every time, in the order given.
    void generateCGImagesAsynchronouslyForTimes(const std::vector<CMTime>& requestedTimes, CompletionHandler handler);
    // Handlers of times not yet done run with Cancelled.
    void cancelAllCGImageGeneration();

private:
    struct Work;
    AVAssetImageGenerator() = default;
    std::shared_ptr<Work> work_;
    std::unique_ptr<foundation::SerialQueue> queue_;
};

}  // namespace outside::AVFoundation
