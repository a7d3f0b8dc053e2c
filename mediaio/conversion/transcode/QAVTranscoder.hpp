#pragma once
// The transcode engine: one object per job that turns ordered groups of source files into
// one output file. It is made from the groups, the conversion options and a processing
// folder; while a job starts it chooses a reader per source by the format utility that
// describes the source, settles the output essences and the writer, and builds, per
// reader output, the ordered list of transformers every buffer passes through.
//
// The options belong to the caller; the engine adds entries (a colour transformer) to
// their other-options dictionary, so that dictionary is made when the options have none.
// Every accessor may be called from any thread.

#include <atomic>
#include <cstdint>
#include <deque>
#include <filesystem>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <variant>
#include <vector>

#include "conversion/options/AVCMediaConversionOptions.hpp"
#include "conversion/transcode/FileConversionSource.hpp"
#include "formats/base/HDFUtility.hpp"
#include "outside/QuillonAVMediaFoundation/AVMGeometry.hpp"
#include "outside/QuillonAVMediaFoundation/AVMLocked.hpp"
#include "outside/QuillonAVMediaFoundation/AVMMediaBuffer.hpp"
#include "outside/QuillonAVMediaFoundation/AVMMediaURLReader.hpp"
#include "outside/QuillonAVMediaFoundation/AVMMediaWriter.hpp"
#include "outside/QuillonAVMediaFoundation/AVMMediaWriterInput.hpp"
#include "outside/QuillonAVMediaFoundation/AVMOptions.hpp"
#include "outside/QuillonAVMediaFoundation/AVMTime.hpp"
#include "outside/foundation/DispatchGroup.hpp"
#include "outside/foundation/Error.hpp"

namespace outside::QuillonAVMediaFoundation {
class AVMColorTransformer;
class AVMMediaTransformer;
class AVMFoundationMediaReaderOutput;
class AVMFoundationVideoMediaFrameTransformer;
}  // namespace outside::QuillonAVMediaFoundation
namespace outside::QuillonFFmpegToolbox {
class FFMVideoMediaFrameTransformer;
}  // namespace outside::QuillonFFmpegToolbox

namespace mediorb {
namespace services {
class AVDEncodeQueue;
}  // namespace services

class AVCVideoOverlayOptions;

class QAVTranscoder;
using QAVTranscoderPtr = std::shared_ptr<QAVTranscoder>;

class QAVTranscoder : public std::enable_shared_from_this<QAVTranscoder> {
public:
    using AVMOptions = outside::QuillonAVMediaFoundation::AVMOptions;
    using AVMSize = outside::QuillonAVMediaFoundation::AVMSize;
    using AVMTime = outside::QuillonAVMediaFoundation::AVMTime;
    using AVMFramesPerSeconds = outside::QuillonAVMediaFoundation::AVMFramesPerSeconds;
    using EssencePtr = FileConversionSource::EssencePtr;
    using FileConversionSourcePtr = std::shared_ptr<FileConversionSource>;
    // One group of sources, shared: the reader dictionaries change it in place.
    using SourceGroup = std::vector<FileConversionSourcePtr>;
    using SourceGroupPtr = std::shared_ptr<SourceGroup>;
    using ReaderPtr = std::shared_ptr<outside::QuillonAVMediaFoundation::AVMMediaReader>;
    using URLReaderPtr = std::shared_ptr<outside::QuillonAVMediaFoundation::AVMMediaURLReader>;
    using WriterPtr = std::shared_ptr<outside::QuillonAVMediaFoundation::AVMMediaWriter>;
    using ReaderOutputPtr = std::shared_ptr<outside::QuillonAVMediaFoundation::AVMFoundationMediaReaderOutput>;
    using BufferPtr = std::shared_ptr<outside::QuillonAVMediaFoundation::AVMMediaBuffer>;

    // The running timecode before any source set it.
    static constexpr std::int64_t kUnknownBCDTimecode = 9223372036854775807LL;
    // What the output's start timecode follows, under kStartTimecodeSourceKey of the other
    // options (the command line sets it): the first video source's own start
    // (kStartTimecodeOfSource), the time of day that source was made
    // (kStartTimecodeOfCreationDate), or the text under kCustomStartTimecodeKey
    // (kStartTimecodeCustom).
    static constexpr const char* kStartTimecodeSourceKey = "QAVStartTimecodeSource";
    static constexpr const char* kCustomStartTimecodeKey = "QAVCustomStartTimecode";
    static constexpr const char* kStartTimecodeOfSource = "source";
    static constexpr const char* kStartTimecodeOfCreationDate = "creationDate";
    static constexpr const char* kStartTimecodeCustom = "custom";
    // True under this key of the other options (the command line's -file_format sets it):
    // the converted file type was asked for, and the writer writes it whatever the output's
    // name ends in. Without it the name chooses the container.
    static constexpr const char* kFileTypeAskedKey = "QAVFileTypeAsked";
    // How long the engine waits for the colour library to build a transformer; a lookup
    // file that takes longer counts as one that yields none.
    static constexpr std::chrono::seconds kColorTransformerBuildLimit{120};

    // ---- Construction and reader selection ----

    // A new semaphore of value 1, the unknown running timecode, nothing else set.
    QAVTranscoder();
    QAVTranscoder(const QAVTranscoder&) = delete;
    QAVTranscoder& operator=(const QAVTranscoder&) = delete;

    // One group holding the one source.
    static QAVTranscoderPtr transcoderWithSource(FileConversionSourcePtr source, AVCMediaConversionOptionsPtr options,
                                                 std::filesystem::path processingFolder);
    // Each given group copied, in order, into a group of its own.
    static QAVTranscoderPtr transcoderWithGroupsOfSources(const std::vector<SourceGroup>& groups,
                                                          AVCMediaConversionOptionsPtr options,
                                                          std::filesystem::path processingFolder);

    bool receivedCancelInstruction() const { return receivedCancelInstruction_.load(); }
    void setReceivedCancelInstruction(bool cancel) { receivedCancelInstruction_.store(cancel); }
    AVCMediaConversionOptionsPtr conversionOptions() const { return conversionOptions_.get(); }
    // Makes the options' other-options dictionary when they have none.
    void setConversionOptions(AVCMediaConversionOptionsPtr options);
    std::optional<std::string> transcodedFile() const { return transcodedFile_.get(); }
    void setTranscodedFile(std::optional<std::string> file) { transcodedFile_.set(std::move(file)); }
    // Why the run failed, as a person can act on it (the file and the reason); the first
    // reason noted wins, since later steps fail because of it.
    std::optional<std::string> failureReason() const {
        std::lock_guard lock(failureMutex_);
        return failureReason_;
    }
    void noteFailureReason(std::string reason) {
        std::lock_guard lock(failureMutex_);
        if (!failureReason_) failureReason_ = std::move(reason);
    }
    std::filesystem::path processingFolder() const { return processingFolder_.get(); }
    void setProcessingFolder(std::filesystem::path folder) { processingFolder_.set(std::move(folder)); }
    // The groups, in output order; the groups themselves are shared, not copied.
    std::vector<SourceGroupPtr> sourceGroups() const { return sourceGroups_.get(); }
    void setSourceGroups(std::vector<SourceGroupPtr> groups) { sourceGroups_.set(std::move(groups)); }
    outside::foundation::DispatchSemaphore& writersRegistryMutex() { return writersRegistryMutex_; }
    std::int64_t runningBCDTimecode() const { return runningBCDTimecode_.load(); }
    void setRunningBCDTimecode(std::int64_t timecode) { runningBCDTimecode_.store(timecode); }
    std::string videoFileCurrentlyBeingRead() const { return videoFileCurrentlyBeingRead_.get(); }
    void setVideoFileCurrentlyBeingRead(std::string path) { videoFileCurrentlyBeingRead_.set(std::move(path)); }

    // Builds a colour transformer from the lookup file and stores it under
    // kAVMColorTransformerKey of the other options. False at once without a URL or a
    // file there; false when the file yields no transformer (the options stay as they were).
    // Blocks until the colour library has answered; must not run on its queue.
    bool loadColorCorrectionFile(const std::optional<std::filesystem::path>& url);

    // True when FFmpeg writes the output: the video output essence (video not omitted) or
    // else the audio output essence (audio not omitted) is an FFmpeg essence.
    bool conversionTaskIsUsingFFmpegOutput() const;

    // (utility or none, audio files of the item or none, stop flag)
    using MatchingUtilityBlock = std::function<void(const HDFUtilityPtr& utility,
                                                    const std::optional<std::vector<std::filesystem::path>>& audioURLs,
                                                    bool& stop)>;
    // Asks the format aggregate which utility describes the file and calls the block once,
    // on the calling thread, before returning: with the utility when the item it found is
    // video or audio (else none) and the audio files that belong to the item. Blocks on
    // the aggregate's answer; must not run on its "Format Queue".
    void enumerateMatchingHDUtilitiesForMediaFileAtURL(const std::filesystem::path& url,
                                                       const MatchingUtilityBlock& block);
    // The first format utility of the source's detail, else its first decoder utility,
    // else the one discovery finds; none when there is none.
    HDFUtilityPtr primaryUtilityForFileSource(const FileConversionSource& source);

    // The reader the utility's family reads the file with; none when that reader cannot
    // open it or the family has none. Files of no family go to the FFmpeg reader or the
    // platform reader by their known essences, else by a probe of their decoder inputs.
    ReaderPtr readerForMediaFileAtURL(const std::filesystem::path& url, const HDFUtilityPtr& utility,
                                      const std::vector<EssencePtr>& knownEssenceForMediaFile, const AVMOptions& options);
    // The reader of the source's file with its known video and audio essences.
    URLReaderPtr mediaReaderForFileConversionSource(const FileConversionSource& source, const HDFUtilityPtr& utility,
                                                    const AVMOptions& options);

    // ---- Output configuration ----

    // (input essence or none, output essence or none)
    using EssencePairBlock = std::function<void(const EssencePtr& input, const EssencePtr& output)>;
    // The essence the reader's video is read with (the source's own when it has one, else
    // the reader's first) and the one it delivers: the reader's, scaled to the fixed output
    // essence when the reader scales and that essence has a size, in the first pixel format
    // of the preferred list (kAVMOrdered16BitInputFormatList for sources of more than 8
    // bits, else kAVMOrdered8BitInputFormatList) the reader can deliver, when it takes
    // suggestions. The completion runs once, before return.
    void buildVideoMediaEssenceForMediaReader(const ReaderPtr& reader, const FileConversionSource& source,
                                              const EssencePtr& predeterminedOutputEssence, const AVMOptions& options,
                                              const EssencePairBlock& completionBlock);
    // The source's audio essence, else the reader's first (with as many channels as the
    // reader lists essences), and a copy of it as the output; none and none without audio.
    void buildAudioInputAndOutputEssenceForMediaReader(const ReaderPtr& reader, const FileConversionSource& source,
                                                       const AVMOptions& options, const EssencePairBlock& completionBlock);
    void buildAudioInputAndOutputEssenceForMediaReader(const ReaderPtr& reader, const FileConversionSource& source,
                                                       const EssencePairBlock& completionBlock) {
        buildAudioInputAndOutputEssenceForMediaReader(reader, source, AVMOptions{}, completionBlock);
    }
    // (largest width and height, highest rate, time base for that rate), each invalid when
    // no source tells; the universally scaled time base when the rates are mixed.
    using RepresentativePropertiesBlock =
        std::function<void(AVMSize dimensions, AVMFramesPerSeconds frameRate, AVMTime timeBase)>;
    void discoverRepresentativeVideoPropertiesFromListOfMediaSources(const std::vector<FileConversionSourcePtr>& sources,
                                                                     const RepresentativePropertiesBlock& block);
    // Settles the audio options' output essence from the one they ask for and the first
    // source with audio; nothing when audio is omitted or there is neither.
    void configureTranscodeAudioOutputEssence();
    // Fills what the output essences leave open from the sources (size, rate, time base,
    // audio) and completes them for their writers.
    void validateAllTranscodeOutputSourcesWithOptions(const AVMOptions& options);
    // The writer the output essences call for, of the explicit output file or of a file
    // named after the desired name in the processing folder; none when it cannot be made.
    // The writer writes to a staging name beside the output (a hidden name no file has);
    // only moveStagedOutputIntoPlace gives the file its name, so a run that fails, is
    // cancelled or is killed never leaves a partial file at the output name, and an
    // existing output is replaced only by the rename of a completed file. No writer is
    // made when outputFileRefusal refuses the explicit output file.
    WriterPtr mediaWriterWithDesiredFileName(const std::string& desiredFileName,
                                             const std::optional<std::string>& desiredExtension);
    // Why the output file may not be written, or nothing: a folder there, an item there
    // that may not be replaced (or that is no regular file), or one of the inputs itself
    // (same device and inode), which no option lets the output replace.
    static std::optional<std::string> outputFileRefusal(const std::filesystem::path& output, bool overwriteExisting,
                                                        const std::vector<std::filesystem::path>& inputs);
    // The files of the sources, in order.
    std::vector<std::filesystem::path> sourceFilePaths() const;
    // Turns the start-timecode request of the other options into a timecode track of the
    // video options, counted at the output essence's rate (so after the essence has its
    // rate). Nothing when a timecode track was asked for already, without video, or when
    // the start the request names is not known (a source without timecode).
    void resolveRequestedStartTimecode();
    // Renames the completed staged file to its output name: over the old file only where
    // overwriting was allowed and the output is still no input and no folder; otherwise
    // to the name only while it is free (the next "-N" name for a name the transcoder
    // chose). The placed path, or an error naming the file and the reason (the staged file
    // is then removed).
    // A staged file smaller than the size set here is no conversion and never takes its
    // output name (nothing is refused while it is 0).
    outside::foundation::Result<std::filesystem::path> moveStagedOutputIntoPlace(const std::filesystem::path& written);
    void setSmallestOutputSize(std::uint64_t bytes) { smallestOutputSize_.store(bytes); }

    // ---- Input timing and video transformers ----

    // (video total, audio total): each reader's range of interest when it has a valid one,
    // else its longest track of the type; an invalid time makes the total invalid.
    using InputTimesBlock = std::function<void(AVMTime videoTotal, AVMTime audioTotal)>;
    void enumerateMediaInputTimesRepresentedByListOfVideoReaders(const std::vector<ReaderPtr>& videoReaders,
                                                                 const std::vector<ReaderPtr>& audioReaders,
                                                                 const InputTimesBlock& block);
    // (pixel format: an FFmpeg number for FFmpeg buffers, else a pixel-format code; size).
    // Called once; with -1 and the zero size for a buffer without a picture.
    using DimensionsAndFormatBlock = std::function<void(std::int64_t pixelFormat, AVMSize size)>;
    static void findDimensionsAndPixelFormatForVideoMediaBuffer(const BufferPtr& buffer,
                                                                const DimensionsAndFormatBlock& completionHandler);

    // One element of a transformer list, applied in list order: FFmpeg scaling and
    // conversion, platform conversion (scale, crop, bars), another transformer that
    // transforms buffers (DNx encoding), a colour lookup or overlays, both in place.
    using VideoTransformer =
        std::variant<std::shared_ptr<outside::QuillonFFmpegToolbox::FFMVideoMediaFrameTransformer>,
                     std::shared_ptr<outside::QuillonAVMediaFoundation::AVMFoundationVideoMediaFrameTransformer>,
                     std::shared_ptr<outside::QuillonAVMediaFoundation::AVMMediaTransformer>,
                     std::shared_ptr<outside::QuillonAVMediaFoundation::AVMColorTransformer>,
                     std::shared_ptr<AVCVideoOverlayOptions>>;
    using TransformerList = std::vector<VideoTransformer>;
    // The list that turns every buffer of the output (its first buffer given) into what
    // the platform writer's video input encodes: working format, scaling, crop or bars,
    // colour lookup, overlays (a copy configured for this output) and a last conversion
    // to a format the encoder takes. transformationOptions holds the resize type and the
    // crop anchor.
    TransformerList videoTransformersThatProduceAVFoundationBuffersFromReaderOutput(
        const ReaderOutputPtr& readerOutput, const BufferPtr& bufferReadFromReaderOutput,
        const AVMOptions& transformationOptions);
    // Runs the list over the buffer and hands the result to the block once. Pictures that
    // are changed in place are first copied unless a transformer of the list already made
    // a new one, so a decoder's own frames are never written into.
    void transformMediaBuffer(const BufferPtr& buffer, const TransformerList& transformers,
                              const std::function<void(const BufferPtr&)>& block);

    // ---- Reader dictionaries ----

    // A source and the reader of its file.
    struct ReaderPair {
        FileConversionSourcePtr fileSource;
        URLReaderPtr reader;
    };
    // Audio to be merged into the output: the source, the essence it is read with and the
    // one it is converted to (each null when unknown), and the file its reader reads.
    struct AudioItem {
        FileConversionSourcePtr fileSource;
        EssencePtr inputEssence;
        EssencePtr outputEssence;
        std::filesystem::path url;
    };
    // What one group of sources supplies: the reader of its video (outputs attached), the
    // same or another reader that also delivers its audio (outputs attached), or else the
    // audio files to merge, in order.
    struct GroupReaders {
        std::optional<ReaderPair> videoReaderPair;
        std::optional<ReaderPair> audioReaderPair;
        std::vector<AudioItem> audioItemsToMerge;
    };
    // Opens a reader for every source, extracts audio its reader cannot deliver, removes
    // sources with neither video nor audio from their groups, adds a blank movie or a
    // silent WAVE file (made in the processing folder) to groups that need one to keep
    // the output continuous, and attaches the readers' outputs. One entry per group that
    // supplies anything, in group order; none when a video reader offers no outputs.
    std::optional<std::vector<GroupReaders>> fullyConfiguredMediaReaderDictionariesWithOptions(const AVMOptions& options);

    // ---- Audio the readers cannot deliver directly ----

    // Extracts every audio stream of the file into the folder and combines them into one
    // linear PCM WAVE file "<mergeFileName><seconds>.wav" there, every channel of every
    // stream kept in stream order; none when nothing was extracted or combined.
    std::optional<std::filesystem::path> extractAndMergeAudioForMediaFileAtURL(const std::filesystem::path& url,
                                                                              const std::filesystem::path& folder,
                                                                              const std::string& mergeFileName,
                                                                              std::int64_t bitRate,
                                                                              std::int64_t sampleRate);
    // For an ".au" file (any case) the file to read instead: its one extracted stream, or
    // all of them combined into "AUConvert<seconds>.wav"; the same URL otherwise and when
    // nothing can be extracted.
    std::filesystem::path nonAUAudioURLForAudioURL(const std::filesystem::path& url, const std::filesystem::path& folder);

    // ---- Transcode execution and output pumps ----

    // Run status codes, the numbers the daemon's tasks use as well.
    static constexpr std::int64_t kTranscodeStatusNotStarted = 1;
    static constexpr std::int64_t kTranscodeStatusProcessing = 2;
    static constexpr std::int64_t kTranscodeStatusCancelled = 3;
    static constexpr std::int64_t kTranscodeStatusError = 4;
    static constexpr std::int64_t kTranscodeStatusComplete = 5;

    using WriterInputPtr = std::shared_ptr<outside::QuillonAVMediaFoundation::AVMMediaWriterInput>;
    // (completion fraction 0 ... 1, status); called from the pumps' threads while a job runs.
    using TranscodeUpdateBlock = std::function<void(double fraction, std::int64_t status)>;
    // (status); called once per run, on the calling thread, as the run's last step.
    using TranscodeCompletionBlock = std::function<void(std::int64_t status)>;
    // Runs the whole job on the calling thread and returns when it has ended; either block
    // may be empty.
    void executeTranscodeTaskWithUpdateBlock(const TranscodeUpdateBlock& updateBlock,
                                             const TranscodeCompletionBlock& completionBlock);
    // Asks a running job to stop; any thread, any time.
    void cancelTranscode();
    // What the readers of a job are asked to deliver: the bits per sample the video output
    // needs and the pixel formats wanted from sources of up to 8 and of more bits, best
    // first (both empty when nothing calls for a choice). Loads the colour lookup file of
    // the video options, clearing it from them when it does not load.
    struct InputFormatPreferences {
        std::int64_t outputBitDepth = 8;
        std::vector<std::int64_t> ordered8BitInputFormats;
        std::vector<std::int64_t> ordered16BitInputFormats;
        // A letterbox size that does not divide a source's size evenly.
        bool resizeNeedsConversion = false;
    };
    InputFormatPreferences inputFormatPreferences();
    // The planar deep format the encoder of a platform video output takes as it is, for
    // pictures of sources of more than 8 bits: 10-bit 4:2:2 for the ProRes 422 kinds,
    // 10-bit 4:4:4 for ProRes 4444 and 4444 XQ. 0 for outputs of 8 bits (and FFmpeg
    // outputs), which keep the 8-bit and 16-bit packed formats.
    static std::int64_t sourceDepthPixelFormatForVideoOutput(const EssencePtr& outputEssence);
    // Asks the writer input for filler after the last frame, counted in whole seconds
    // (rounded): FFmpeg inputs turn them into frames at their own rate, other inputs take
    // the count as it is.
    static void askWriterInputForAdditionalSeconds(const WriterInputPtr& input, double seconds);
    // The essence stored under the key, whichever essence class it was stored as (readers
    // and writer inputs of each family store their own); none when there is none.
    static EssencePtr essenceForKey(const AVMOptions& options, const char* key);
    // The settings the video options give a video writer input: bit rates, fast start,
    // profile, colour, key-frame interval and the GPU flag; a profile the FFmpeg writer's
    // encoder names by its pixel layout (HEVC Main 10) changes the essence.
    static AVMOptions videoWriterInputSettings(const AVCVideoConversionOptions& videoOptions, const WriterPtr& writer,
                                               EssencePtr& essence);

    // One audio track of the output: the reader outputs that deliver it, in reader order
    // (the platform pump takes them from the front), the reader that made the entry and
    // the writer input that receives the track.
    struct AudioIOEntry {
        std::deque<ReaderOutputPtr> readerOutputList;
        ReaderPtr reader;
        WriterInputPtr writerInput;
    };
    // Keyed by audio track index 0, 1, ...
    using AudioIORegistry = std::map<std::int64_t, AudioIOEntry>;

    // A pump's completion fraction, 0 ... 1.
    using PumpProgressBlock = std::function<void(double fraction)>;
    // (error of a reader or writer input, or none; completion fraction).
    using FoundationPumpProgressBlock =
        std::function<void(const std::optional<outside::foundation::Error>& error, double fraction)>;
    // The file of each new video source.
    using FileChangeBlock = std::function<void(const std::string& path)>;

    // The pumps consume the video reader list (and the FFmpeg pump the audio list) from
    // the front; a null entry in a video list is a placeholder that is skipped.

    // Pulling into platform writer inputs; returns when every writer input has finished.
    void executeAVCovnversionForOrderedVideoReaders(std::vector<ReaderPtr>& orderedVideoReaders,
                                                    const std::vector<ReaderPtr>& orderedAudioReaders,
                                                    const WriterInputPtr& videoWriterInput,
                                                    AudioIORegistry* audioIORegistry,
                                                    const AVMOptions& videoTransformationOptions,
                                                    const FoundationPumpProgressBlock& percentCompleteBlock,
                                                    const FileChangeBlock& fileBeingProcessedDidChangeBlock);
    // Video encoded to DNx into an Avid MXF video input, reader after reader; no audio.
    // Finishes the video writer input before it returns. A reader that fails ends the
    // reading; one last progress call then carries its error.
    void executeAvidDNXConversionForOrderedVideoReaders(std::vector<ReaderPtr>& orderedVideoReaders,
                                                        const std::vector<ReaderPtr>& orderedAudioReaders,
                                                        const WriterInputPtr& videoWriterInput,
                                                        const WriterInputPtr& audioWriterInput,
                                                        const AVMOptions& videoTransformationOptions,
                                                        const FoundationPumpProgressBlock& percentCompleteBlock);
    // An optional pixel-format conversion, then the DNx encoder.
    TransformerList videoTransformersThatProduceAvidDNXBuffersFromReaderOutput(
        const ReaderOutputPtr& readerOutput, const BufferPtr& bufferReadFromReaderOutput,
        const std::shared_ptr<services::AVDEncodeQueue>& avidEncoder, const AVMOptions& overlayOptions);
    // Readers in (video, audio) pairs into FFmpeg writer inputs; finishes no input. A
    // reader that fails ends the reading after its pair; one last progress call then
    // carries its error.
    void executeFFmpegOutputConversionForOrderedVideoReaders(std::vector<ReaderPtr>& orderedVideoReaders,
                                                             std::vector<ReaderPtr>& orderedAudioReaders,
                                                             const WriterInputPtr& videoWriterInput,
                                                             const WriterInputPtr& audioWriterInput,
                                                             const AVMOptions& videoTransformationOptions,
                                                             const FoundationPumpProgressBlock& percentCompleteBlock);
    // None or one FFmpeg frame transformer to the job's video output essence.
    TransformerList videoTransformersThatProduceFFmpegBuffersFromReaderOutput(
        const ReaderOutputPtr& readerOutput, const BufferPtr& bufferReadFromReaderOutput,
        const AVMOptions& overlayOptions);

private:
    std::atomic<bool> receivedCancelInstruction_{false};
    outside::QuillonAVMediaFoundation::AVMLocked<AVCMediaConversionOptionsPtr> conversionOptions_;
    outside::QuillonAVMediaFoundation::AVMLocked<std::optional<std::string>> transcodedFile_;
    outside::QuillonAVMediaFoundation::AVMLocked<std::filesystem::path> processingFolder_;
    outside::QuillonAVMediaFoundation::AVMLocked<std::vector<SourceGroupPtr>> sourceGroups_;
    outside::foundation::DispatchSemaphore writersRegistryMutex_{1};
    std::atomic<std::int64_t> runningBCDTimecode_{kUnknownBCDTimecode};
    outside::QuillonAVMediaFoundation::AVMLocked<std::string> videoFileCurrentlyBeingRead_;
    // The output name a staged file is written for, and how it may take that name.
    struct StagedOutput {
        std::filesystem::path staged;
        std::filesystem::path output;
        bool explicitName = false;
        bool replace = false;
    };
    outside::QuillonAVMediaFoundation::AVMLocked<std::optional<StagedOutput>> stagedOutput_;
    std::atomic<std::uint64_t> smallestOutputSize_{0};
    mutable std::mutex failureMutex_;
    std::optional<std::string> failureReason_;
};

}  // namespace mediorb
