/*
 * Imitates CineForm file detection, decoder set-up and thumbnail reading with values a test
 * supplies. URL requests go through recordAndAnswer, while the extension list and the pipeline are
 * single answers. The reader delivers its size and thumbnails through blocks that run on the
 * calling thread, so results are complete when the call returns.
 */
#pragma once
// Doubles of the CineForm services and of the CineForm reader's own operations.

#include "mediorb/services/CineFormServices.hpp"
#include "mediorb/services/testing/DoubleSupport.hpp"

namespace mediorb::services::testing {

// A base-layer reader with the CineForm reader's own operations. Thumbnails come from
// `thumbnails` in location order (null where it has fewer); the block's stop flag ends
// the walk, as the reader's does.
class FakeCINMediaURLReader final : public avm::AVMMediaURLReader, public CINMediaURLReader {
public:
    // Passed to the block as they are, so a reader left unset reports 0 x 0.
    std::int64_t nativeWidth = 0;
    std::int64_t nativeHeight = 0;
    AVMFramesPerSeconds frameRate = avm::kInvalidFramesPerSeconds;
    std::vector<ImageRef> thumbnails;
    RecordedCalls calls;

    void nativeWidthAndHeightWithBlock(const DimensionsBlock& block) const override {
        if (block) block(nativeWidth, nativeHeight);
    }
    AVMFramesPerSeconds videoFrameRate() const override { return frameRate; }
    // Fixed at zero and not derived from frameRate or the thumbnails.
    double duration() const override { return 0.0; }
    void imageThumbnailsAtLocations(const std::vector<double>& locations,
                                    const ThumbnailBlock& completionHandler) override {
        // Recorded ahead of the handler check, so a call with an empty handler still shows up. The
        // argument is the number of locations, not their values: three locations are recorded as
        // "3".
        calls.record("imageThumbnailsAtLocations", std::to_string(locations.size()));
        if (!completionHandler) return;
        for (std::size_t i = 0; i < locations.size(); ++i) {
            // Starts as false for each location, so the handler need only write to it when it
            // wants to end the walk.
            bool stop = false;
            // With 2 thumbnails and 3 locations, the third call gets null with the third location.
            // If the handler sets stop on the first call, the other two are not made.
            completionHandler(i < thumbnails.size() ? thumbnails[i] : nullptr, locations[i], stop);
            if (stop) break;
        }
    }
};

class FakeCineFormServices final : public CineFormServices {
public:
    std::vector<std::string> extensions{"avi", "mov", "mxf", "mp4"};
    AnswerByURL<bool> cineformFiles{false};
    AnswerByURL<std::optional<AVMOptions>> decoderDictionaries;
    AnswerByURL<MediaReaderRef> readers;
    AnswerByURL<AssetRef> assets;
    FilePipelineRef pipeline;  // answered for any asset
    AVMOptions lastOptions;
    RecordedCalls calls;

    std::vector<std::string> validCineFormExtensions() override {
        calls.record("validCineFormExtensions");
        return extensions;
    }
    bool isCineformFileAtURL(const URL& url) override {
        return recordAndAnswer(calls, "isCineformFileAtURL", url, cineformFiles);
    }
    std::optional<AVMOptions> cineformDecoderDictionaryForFileAtURL(const URL& url) override {
        return recordAndAnswer(calls, "cineformDecoderDictionaryForFileAtURL", url,
                               decoderDictionaries);
    }
    MediaReaderRef mediaFileReaderWithMediaVolumeAtURL(const URL& url,
                                                       const AVMOptions& options) override {
        return recordAndAnswer(calls, "mediaFileReaderWithMediaVolumeAtURL", url, options,
                               lastOptions, readers);
    }
    AssetRef assetForCineformFileAtURL(const URL& url) override {
        return recordAndAnswer(calls, "assetForCineformFileAtURL", url, assets);
    }
    FilePipelineRef pipelineForAsset(const AssetRef& asset) override {
        calls.record("pipelineForAsset");
        // A null asset gets null even when a pipeline is set, so a failed asset lookup carries
        // through to the pipeline step.
        return asset ? pipeline : nullptr;
    }
};

}  // namespace mediorb::services::testing
