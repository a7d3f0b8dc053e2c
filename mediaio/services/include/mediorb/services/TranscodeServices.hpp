#pragma once
// What the daemon and the player use of the transcode jobs: the transcode engine made
// from groups of sources, and the media source that lists a file's decoder inputs.
// Provided by Mediorb's transcode engine.

#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "mediorb/services/ServiceRegistry.hpp"
#include "mediorb/services/ServiceTypes.hpp"

namespace mediorb {
class AVCMediaConversionOptions;
class QAVFileConversionSource;
class HDFDecoderInput;
}  // namespace mediorb

namespace mediorb::services {

// Transcode status numbers, the same as the daemon's conversion status codes.
inline constexpr std::int64_t kTranscodeStatusNotStarted = 1;
inline constexpr std::int64_t kTranscodeStatusProcessing = 2;
inline constexpr std::int64_t kTranscodeStatusCancelled = 3;
inline constexpr std::int64_t kTranscodeStatusError = 4;
inline constexpr std::int64_t kTranscodeStatusComplete = 5;

class QAVTranscoder {
public:
    using UpdateBlock = std::function<void(double fraction, std::int64_t status)>;
    using CompletionBlock = std::function<void(std::int64_t status)>;

    virtual ~QAVTranscoder() = default;

    // Runs the whole transcode on the calling thread: updates during the run and 1.0 at
    // a successful end, then the completion once with 3, 4 (also for a failed set-up) or 5.
    virtual void executeTranscodeTaskWithUpdateBlock(UpdateBlock updateBlock,
                                                     CompletionBlock completionBlock) = 0;
    // The path of the written output, once there is one.
    virtual std::optional<std::string> transcodedFile() const = 0;
    // A running transcode stops and ends as cancelled.
    virtual void cancelTranscode() = 0;
};

class AVCMediaURLSource {
public:
    virtual ~AVCMediaURLSource() = default;
    // Each distinct decoder input of the media tracks, once.
    virtual std::vector<std::shared_ptr<HDFDecoderInput>> allTrackDecoderInputs() const = 0;
};

class TranscodeServices : public ServiceFamily<TranscodeServices> {
public:
    using SourceGroup = std::vector<std::shared_ptr<QAVFileConversionSource>>;

    // QAVTranscoder: always a transcoder; a set-up that cannot work ends its run with 4.
    virtual std::shared_ptr<QAVTranscoder> transcoderWithGroupsOfSources(
        const std::vector<SourceGroup>& groupsOfSources,
        const std::shared_ptr<AVCMediaConversionOptions>& conversionOptions,
        const URL& processingFolder) = 0;
    // AVCMediaURLSource; capability bits, 0 when none are known. Null when the file
    // cannot be read.
    virtual std::shared_ptr<AVCMediaURLSource> mediaSourceWithURL(
        const URL& url, std::uint64_t knownPlaybackCapability) = 0;

    static std::shared_ptr<TranscodeServices> unavailable();
};

}  // namespace mediorb::services
