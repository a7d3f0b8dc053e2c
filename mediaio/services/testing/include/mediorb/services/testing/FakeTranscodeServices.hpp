/*
 * Plays a transcode without encoding anything. The services double hands out `nextTranscoder` and
 * the per-URL media sources, and notes arguments of the latest request. The transcoder carries its
 * state in two atomic flags: cancelTranscode sets one for the run to read, and the run sets the
 * other for transcodedFile to read.
 */
#pragma once
// Doubles of the transcode services, a transcoder and a media source.

#include <atomic>

#include "mediorb/services/TranscodeServices.hpp"
#include "mediorb/services/testing/DoubleSupport.hpp"

namespace mediorb::services::testing {

// Runs on the calling thread: reports each of `progress` with status 2, and on a
// complete end 1.0 (status 2), then the completion once with `finalStatus`, or with 3 when
// cancelTranscode came first.
class FakeQAVTranscoder final : public QAVTranscoder {
public:
    std::vector<double> progress{0.25, 0.75};
    // A value other than the complete status ends the run without the closing 1.0 update and
    // leaves transcodedFile empty.
    std::int64_t finalStatus = kTranscodeStatusComplete;
    std::optional<std::string> outputFile;
    RecordedCalls calls;

    void executeTranscodeTaskWithUpdateBlock(UpdateBlock updateBlock,
                                             CompletionBlock completionBlock) override;
    std::optional<std::string> transcodedFile() const override;
    void cancelTranscode() override;

private:
    // Nothing clears this flag, so a cancelled transcoder ends cancelled on later runs as well.
    std::atomic<bool> cancelled_{false};
    std::atomic<bool> finished_{false};
};

class FakeAVCMediaURLSource final : public AVCMediaURLSource {
public:
    std::vector<std::shared_ptr<HDFDecoderInput>> inputs;
    std::vector<std::shared_ptr<HDFDecoderInput>> allTrackDecoderInputs() const override {
        return inputs;
    }
};

class FakeTranscodeServices final : public TranscodeServices {
public:
    // Filled from the start, so a test that sets nothing still gets a transcoder that completes.
    std::shared_ptr<QAVTranscoder> nextTranscoder = std::make_shared<FakeQAVTranscoder>();
    std::size_t lastGroupCount = 0;
    std::shared_ptr<AVCMediaConversionOptions> lastConversionOptions;
    AnswerByURL<std::shared_ptr<AVCMediaURLSource>> mediaSources;
    std::uint64_t lastPlaybackCapability = 0;
    RecordedCalls calls;

    std::shared_ptr<QAVTranscoder> transcoderWithGroupsOfSources(
        const std::vector<SourceGroup>& groupsOfSources,
        const std::shared_ptr<AVCMediaConversionOptions>& conversionOptions,
        const URL& processingFolder) override {
        calls.record("transcoderWithGroupsOfSources", processingFolder.string());
        // Only the number of groups is kept, not the sources in them.
        lastGroupCount = groupsOfSources.size();
        lastConversionOptions = conversionOptions;
        return nextTranscoder;
    }
    std::shared_ptr<AVCMediaURLSource> mediaSourceWithURL(
        const URL& url, std::uint64_t knownPlaybackCapability) override {
        lastPlaybackCapability = knownPlaybackCapability;
        return recordAndAnswer(calls, "mediaSourceWithURL", url, mediaSources);
    }
};

}  // namespace mediorb::services::testing
