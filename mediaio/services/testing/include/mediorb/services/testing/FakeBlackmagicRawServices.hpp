/*
 * Replays answers a test has set for clips and for decoding their frames, and records the
 * requests. The services look up each answer by URL, including the decode queue to hand out, and
 * that queue then serves frames by index. Fill in the answers first, then run the code under test,
 * then read the calls and last options.
 */
#pragma once
// Doubles of the Blackmagic RAW services and of a BRAW decode queue.

#include "mediorb/services/BlackmagicRawServices.hpp"
#include "mediorb/services/testing/DoubleSupport.hpp"

namespace mediorb::services::testing {

class FakeBMDRawDecodeQueue final : public BMDRawDecodeQueue {
public:
    // Until a test sets them, the size is invalid and the frame count unknown, so code that needs
    // either sees a clip it cannot measure.
    AVMSize dimensions = avm::kInvalidFrameDimensions;
    std::uint64_t frames = kUnknownCount;
    ImagesByIndex decodableFrames;
    unsigned scaleFactor = 1;
    RecordedCalls calls;

    AVMSize decodedVideoDimensions() const override { return dimensions; }
    // Any factor is stored, 0 included, and the dimensions stay as they are: with 4096 x 2160 set,
    // a factor of 2 still leaves decodedVideoDimensions at 4096 x 2160.
    void setScaleFactor(unsigned factor) override {
        calls.record("setScaleFactor", std::to_string(factor));
        scaleFactor = factor;
    }
    std::uint64_t totalClipFrames() const override { return frames; }
    // The lookup does not consult `frames`: with frames at 3, an image stored under index 5 is
    // still found.
    ImageRef decodedFrameAtIndex(std::uint64_t index) override {
        return recordAndFindFrame(calls, "decodedFrameAtIndex", decodableFrames, index);
    }
};

class FakeBlackmagicRawServices final : public BlackmagicRawServices {
public:
    AnswerByURL<bool> loadableClips{false};
    AnswerByURL<bool> clipsWithAudio{false};
    AnswerByURL<AVMOptions> clipMetadata;
    AnswerByURL<std::optional<URL>> sidecars;
    AnswerByURL<std::shared_ptr<BMDRawDecodeQueue>> decodeQueues;
    AnswerByURL<MediaReaderRef> readers;
    // Shared by the decode queue and reader requests, so it holds the options of whichever came
    // last. Read it between the two calls to check both.
    AVMOptions lastOptions;
    RecordedCalls calls;

    bool canLoadClipFileAtURL(const URL& url) override {
        return recordAndAnswer(calls, "canLoadClipFileAtURL", url, loadableClips);
    }
    bool clipFileAtURLHasAudio(const URL& url) override {
        return recordAndAnswer(calls, "clipFileAtURLHasAudio", url, clipsWithAudio);
    }
    AVMOptions clipMetadataForRAWFileAtURL(const URL& url) override {
        return recordAndAnswer(calls, "clipMetadataForRAWFileAtURL", url, clipMetadata);
    }
    std::optional<URL> sidecarURLForRAWFileAtURL(const URL& url) override {
        return recordAndAnswer(calls, "sidecarURLForRAWFileAtURL", url, sidecars);
    }
    std::shared_ptr<BMDRawDecodeQueue> decodeQueueForRawFileAtURL(
        const URL& url, const AVMOptions& options) override {
        return recordAndAnswer(calls, "decodeQueueForRawFileAtURL", url, options, lastOptions,
                               decodeQueues);
    }
    MediaReaderRef mediaFileReaderWithMediaVolumeAtURL(const URL& url,
                                                       const AVMOptions& options) override {
        return recordAndAnswer(calls, "mediaFileReaderWithMediaVolumeAtURL", url, options,
                               lastOptions, readers);
    }
};

}  // namespace mediorb::services::testing
