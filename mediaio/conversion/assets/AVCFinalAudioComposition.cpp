/*
 * Mixes the audio tracks of several files into one audio file, and can also have an external
 * ffmpeg program extract a file's audio. For the mix, tracks are planned with their time ranges
 * and the writer's type and settings are chosen from the options or the first fitting track. A
 * block on the caller's queue then pulls float samples from the tracks, adds them up and appends
 * them to the writer, while the calling thread waits for the writer to finish. The queue therefore
 * has to run on another thread than the caller's. The tool path is process-wide state behind a
 * mutex.
 */
#include "conversion/assets/AVCFinalAudioComposition.hpp"

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cmath>
#include <cctype>
#include <cerrno>
#include <cstring>
#include <fcntl.h>
#include <memory>
#include <mutex>
#include <spawn.h>
#include <sys/wait.h>
#include <system_error>
#include <unistd.h>

// The environment handed on to the spawned tool.
extern char** environ;

extern "C" {
#include <libavcodec/avcodec.h>
#include <libavutil/audio_fifo.h>
#include <libavutil/channel_layout.h>
#include <libswresample/swresample.h>
}

#include "conversion/options/AVCAudioConversionOptions.hpp"
#include "outside/AVFoundation/AVAssetReader.hpp"
#include "outside/AVFoundation/AVAssetWriter.hpp"
#include "outside/AVFoundation/AVAudioSettings.hpp"
#include "outside/QuillonFFmpegToolbox/FFMFormatContext.hpp"
#include "outside/foundation/DispatchGroup.hpp"
#include "outside/foundation/Log.hpp"

namespace mediorb {

namespace av = outside::AVFoundation;
namespace avm = outside::QuillonAVMediaFoundation;
using outside::foundation::Error;

namespace {

// Frames per mixed block, about 85 ms at 48000 Hz. It is also the starting size of each track's
// queue, which grows when more is written.
constexpr int kBlockFrames = 4096;
constexpr const char* kDomain = "Final audio error";

Error finalAudioError(std::string description) { return Error::make(kDomain, 0, std::move(description)); }

// A zero duration passes this test; an invalid, negative or non-zero-epoch one makes the mix
// ignore the requested range.
bool rangeIsUsable(const av::CMTimeRange& range) {
    return range.start.isValid() && range.duration.isValid() && range.duration.epoch == 0 && range.duration.value >= 0;
}

double seconds(const av::CMTime& time) { return avm::AVMTimeGetSeconds(time); }

struct SwrDeleter {
    void operator()(SwrContext* context) const { swr_free(&context); }
};
struct FifoDeleter {
    void operator()(AVAudioFifo* fifo) const { av_audio_fifo_free(fifo); }
};

// One composition track: a reader of one audio track over a range, its samples converted to
// the mix form and kept in a small queue.
class CompositionTrack {
public:
    // Start and duration are seconds in the track's own time; rate and channels are those of the
    // mix. The queue may fail to allocate, which the other methods check for.
    CompositionTrack(av::AVAssetRef asset, av::AVAssetTrackRef track, double start, double duration, int rate, int channels)
        : asset_(std::move(asset)),
          track_(std::move(track)),
          start_(start),
          end_(start + duration),
          rate_(rate),
          channels_(channels),
          fifo_(av_audio_fifo_alloc(AV_SAMPLE_FMT_FLT, channels, kBlockFrames)) {}

    // False when the track cannot be read (it then stays silent).
    bool open() {
        auto reader = av::AVAssetReader::assetReaderWithAsset(asset_);
        if (!reader) return false;
        reader_ = *reader;
        // Asks for packed 32-bit float, the one form that take accepts.
        output_ = av::AVAssetReaderTrackOutput::assetReaderTrackOutputWithTrack(
            track_, AVMOptions{{av::AVFormatIDKey, static_cast<std::uint64_t>(av::kAudioFormatLinearPCM)},
                               {av::AVLinearPCMBitDepthKey, std::uint64_t{32}},
                               {av::AVLinearPCMIsFloatKey, true},
                               {av::AVLinearPCMIsNonInterleaved, false}});
        if (!output_ || !reader_->canAddOutput(output_)) return false;
        reader_->addOutput(output_);
        // A missing queue counts as a track that cannot be read, and reading is not started for
        // it.
        return fifo_ && reader_->startReading();
    }

    // Fills the queue with at least `frames` frames unless the track has ended.
    void fill(int frames) {
        // May overshoot: what a buffer brings beyond the wanted frames stays queued for the next
        // block. A buffer that take drops adds nothing, and the loop simply asks for another.
        while (!ended_ && fifo_ && av_audio_fifo_size(fifo_.get()) < frames) {
            // A reader that has left the Reading state gives no buffer, so a failure midway is
            // handled like the end of the track.
            auto sample = reader_ && reader_->status() == av::AVAssetReaderStatus::Reading ? output_->copyNextSampleBuffer() : nullptr;
            if (!sample) {
                // Drained before the track is marked as ended, so the resampler's last samples
                // still reach the queue.
                flush();
                ended_ = true;
                break;
            }
            take(*sample);
        }
    }

    // Adds up to `frames` queued frames into the mix; the number added.
    int addInto(std::vector<float>& mix, int frames) {
        if (!fifo_) return 0;
        // With 4096 frames wanted and 1000 queued, 1000 are added and the rest of the block is
        // left as it was.
        const int available = std::min(frames, av_audio_fifo_size(fifo_.get()));
        if (available <= 0) return 0;
        scratch_.resize(static_cast<std::size_t>(available) * static_cast<std::size_t>(channels_));
        void* planes[1] = {scratch_.data()};
        const int read = av_audio_fifo_read(fifo_.get(), planes, available);
        // The sum is neither scaled nor limited here: two samples of 0.75 become 1.5.
        for (std::size_t i = 0; i < static_cast<std::size_t>(std::max(read, 0)) * static_cast<std::size_t>(channels_); ++i)
            mix[i] += scratch_[i];
        return std::max(read, 0);
    }

    bool finished() const { return ended_ && (!fifo_ || av_audio_fifo_size(fifo_.get()) == 0); }
    // For a track that did not open: fill then leaves its reader and output alone, which may be
    // null.
    void markEnded() { ended_ = true; }

private:
    using AVMOptions = avm::AVMOptions;

    // Cuts one buffer to the wanted range and passes the rest to the resampler. A buffer without a
    // stream description or in another sample form is dropped.
    void take(const av::CMSampleBuffer& sample) {
        const auto& description = sample.formatDescription();
        if (!description || !description->streamDescription) return;
        const auto& stream = *description->streamDescription;
        const int inChannels = static_cast<int>(stream.channelsPerFrame);
        const int inRate = static_cast<int>(stream.sampleRate);
        // Only the 32-bit float interleaved samples the output was asked for are read.
        if (inChannels <= 0 || inRate <= 0 || inChannels > 64 || stream.bitsPerChannel != 32 ||
            (stream.formatFlags & av::kAudioFormatFlagIsFloat) == 0 || (stream.formatFlags & av::kAudioFormatFlagIsNonInterleaved) != 0)
            return;
        // Opened on the first usable buffer, since the input's rate and channel count are first
        // known there. If it fails, the track ends and stays silent.
        if (!resampler_ && !openResampler(inRate, inChannels)) {
            ended_ = true;
            return;
        }
        if (inChannels != inChannels_ || inRate != inRate_) return;  // a format change midway: the rest stays silent
        const auto bytes = sample.dataBuffer();
        // Whole frames only: 8192 bytes of stereo float are 1024 frames.
        const std::int64_t frames = static_cast<std::int64_t>(bytes.size() / (sizeof(float) * static_cast<std::size_t>(inChannels)));
        if (frames <= 0) return;
        // The part of the buffer inside the range, by the sample's own time.
        const double first = seconds(sample.timing().presentationTimeStamp);
        // A buffer without a usable timestamp is placed by the frames seen so far, so 48000 frames
        // at 48000 Hz put it at second 1.
        const double at = std::isfinite(first) ? first : static_cast<double>(framesSeen_) / inRate;
        // Counted before the trimming, as the fallback time above has to include frames that are
        // cut away.
        framesSeen_ += frames;
        std::int64_t skip = 0, keep = frames;
        // With a start of 2.0 s and a buffer at 1.99 s, 480 frames are skipped at 48000 Hz; the
        // minimum keeps the skip within the buffer.
        if (at < start_) skip = std::min<std::int64_t>(frames, std::llround((start_ - at) * inRate));
        const double endOfKept = at + static_cast<double>(frames) / inRate;
        // keep is an end index, not a length: with the end at 5.0 s, a 1024-frame buffer at 4.99 s
        // and 48000 Hz it is 480.
        if (endOfKept > end_) keep = std::max<std::int64_t>(0, std::llround((end_ - at) * inRate));
        if (keep <= skip) {
            // Only a buffer starting at or after the end finishes the track. One lying before the
            // start is passed over and reading goes on.
            if (at >= end_) ended_ = true;
            return;
        }
        const auto* data = reinterpret_cast<const std::uint8_t*>(bytes.data()) + skip * inChannels * static_cast<std::int64_t>(sizeof(float));
        convert(&data, static_cast<int>(keep - skip));
    }

    // Both layouts are the defaults for their channel counts, so the resampler also mixes channels
    // up or down, for example mono to stereo.
    bool openResampler(int inRate, int inChannels) {
        AVChannelLayout in{}, out{};
        av_channel_layout_default(&in, inChannels);
        av_channel_layout_default(&out, channels_);
        SwrContext* swr = nullptr;
        const bool made = swr_alloc_set_opts2(&swr, &out, AV_SAMPLE_FMT_FLT, rate_, &in, AV_SAMPLE_FMT_FLT, inRate, 0, nullptr) >= 0 &&
                          swr && swr_init(swr) >= 0;
        av_channel_layout_uninit(&in);
        av_channel_layout_uninit(&out);
        if (!made) {
            // The context is not yet owned by resampler_, so a failed setup frees it by hand.
            swr_free(&swr);
            return false;
        }
        resampler_.reset(swr);
        // Remembered so that take can recognise a later buffer this resampler was not set up for.
        inRate_ = inRate;
        inChannels_ = inChannels;
        return true;
    }

    // Null data with zero frames drains the resampler. The capacity is an upper bound; only the
    // frames really made go into the queue.
    void convert(const std::uint8_t** data, int frames) {
        const int capacity = swr_get_out_samples(resampler_.get(), frames);
        if (capacity <= 0) return;
        converted_.resize(static_cast<std::size_t>(capacity) * static_cast<std::size_t>(channels_));
        std::uint8_t* out[1] = {reinterpret_cast<std::uint8_t*>(converted_.data())};
        const int made = swr_convert(resampler_.get(), out, capacity, data, frames);
        if (made > 0) {
            void* planes[1] = {converted_.data()};
            // The queue is enlarged by FFmpeg when it lacks room, so a long buffer is not cut at
            // the block size.
            av_audio_fifo_write(fifo_.get(), planes, made);
        }
    }

    void flush() {
        // Without a resampler no usable buffer ever arrived, and there is nothing to drain.
        if (resampler_) convert(nullptr, 0);
    }

    av::AVAssetRef asset_;
    av::AVAssetTrackRef track_;
    double start_, end_;
    int rate_, channels_;
    av::AVAssetReaderRef reader_;
    av::AVAssetReaderTrackOutputRef output_;
    std::unique_ptr<SwrContext, SwrDeleter> resampler_;
    std::unique_ptr<AVAudioFifo, FifoDeleter> fifo_;
    int inRate_ = 0, inChannels_ = 0;
    std::int64_t framesSeen_ = 0;
    bool ended_ = false;
    std::vector<float> scratch_, converted_;
};

// One track and the part of it to read, in seconds; a duration of zero marks a track that will be
// silent.
struct PlannedTrack {
    av::AVAssetRef asset;  // a track holds its asset weakly
    av::AVAssetTrackRef track;
    double start = 0.0;
    double duration = 0.0;
};

// Everything the media-data block of the writer input works on, held by the block.
struct Mix {
    std::vector<std::unique_ptr<CompositionTrack>> tracks;
    std::shared_ptr<av::AVAssetWriter> writer;
    std::shared_ptr<av::AVAssetWriterInput> input;
    av::CMFormatDescriptionRef description;
    int rate = 0;
    int channels = 0;
    // Also the timestamp of the next block, in units of one frame at the mix rate.
    std::int64_t framesWritten = 0;
    // Set by the first caller of finish, so the writer is finished once.
    std::atomic<bool> finishing{false};
    // Set on the audio queue and read by the waiting thread after the writer is done.
    std::atomic<bool> appendRefused{false};

    // The next block of the mix; empty when every track has ended.
    std::vector<float> nextBlock(int& frames) {
        // The block is as long as its longest contribution: tracks giving 4096 and 1000 frames
        // make 4096, the second silent after frame 1000. The count stays 0 when no track has
        // anything left, which ends the mix.
        frames = 0;
        std::vector<float> block(static_cast<std::size_t>(kBlockFrames) * static_cast<std::size_t>(channels), 0.0f);
        for (auto& track : tracks) {
            track->fill(kBlockFrames);
            frames = std::max(frames, track->addInto(block, kBlockFrames));
        }
        block.resize(static_cast<std::size_t>(frames) * static_cast<std::size_t>(channels));
        return block;
    }
};

}  // namespace

// Blocks until the file is finished or has failed. The result names the output path in either
// case, so callers must look at its error.
AVCFinalAudioComposition::Result AVCFinalAudioComposition::combineAudioFileURLs(
    const std::vector<std::filesystem::path>& audioFileURLs, const std::filesystem::path& outputDirectory,
    const std::string& outputFileName, const std::optional<std::string>& preferredOutputExtension,
    const AVCMediaConversionOptionsPtr& options, outside::foundation::Executor& audioTaskQueue) {
    // The requested range, and its end in seconds.
    const av::CMTimeRange requested = options ? options->conversionTimeRange() : avm::kAVMMediaTimeRangeInvalid;
    const bool usable = rangeIsUsable(requested);
    const double requestedEnd = usable ? seconds(requested.start) + seconds(requested.duration) : 0.0;

    // The composition: every audio track of every file, from time 0.
    std::vector<PlannedTrack> planned;
    std::optional<av::AVFileType> derivedFileType;
    std::optional<avm::AVMOptions> derivedSettings;
    std::optional<std::string> derivedExtension;
    std::optional<av::AudioStreamBasicDescription> firstStream;
    // A file given that cannot be read ends the step: its sound would be missing from the
    // final audio without a word (a failed universal conversion leaves its name behind).
    std::optional<std::filesystem::path> unreadable;
    for (const auto& file : audioFileURLs) {
        auto asset = av::AVURLAsset::URLAssetWithURL(file);
        if (!asset) {
            if (!unreadable) unreadable = file;
            continue;
        }
        const double fileSeconds = seconds(asset->duration());
        for (const auto& track : asset->tracksWithMediaType(av::AVMediaTypeAudio)) {
            PlannedTrack entry{asset, track, 0.0, std::isfinite(fileSeconds) ? fileSeconds : 0.0};
            // The range applies only to a file that reaches its end. For 2 s plus 5 s, a 10 s file
            // is read from 2 to 7, while a 6 s file is taken whole from 0.
            if (usable && std::isfinite(fileSeconds) && fileSeconds >= requestedEnd)
                entry = PlannedTrack{asset, track, seconds(requested.start), seconds(requested.duration)};
            // An unplayable track stays in the plan with no duration, so it is logged and silent
            // later on.
            if (!track->isPlayable()) entry.duration = 0.0;
            planned.push_back(entry);
            const auto description = track->formatDescriptions().empty() ? nullptr : track->formatDescriptions().front();
            // The first track whose format maps to a file type supplies type, settings and
            // extension together. firstStream may come from an earlier track whose format has no
            // such type.
            if (!derivedFileType && description && description->streamDescription) {
                if (!firstStream) firstStream = description->streamDescription;
                if (auto type = AVCAudioConversionOptions::fileTypeForAudioSampleFormat(description->streamDescription->formatID)) {
                    derivedFileType = type;
                    derivedSettings = AVCAudioConversionOptions::assetWriterFormatOptionsFromCMAudioFormatDescriptionRef(description);
                    if (!derivedExtension)
                        derivedExtension = AVCMediaConversionOptions::fileExtensionForOutputFileType(*type, "wav");
                }
            }
        }
    }

    // The caller's extension wins, then the one derived from the tracks, then "wav".
    const std::string extension = preferredOutputExtension.value_or(derivedExtension.value_or("wav"));
    const auto outputURL = outputDirectory / (outputFileName + "." + extension);
    Result result{outputURL, std::nullopt};
    // Tested after the path is built so that the error result still carries it; the first
    // unreadable file is the one named.
    if (unreadable) {
        result.error = finalAudioError("The audio file " + unreadable->string() + " cannot be read");
        return result;
    }

    // The writer's file type and settings: the audio options', else the first track's own.
    std::optional<av::AVFileType> fileType = derivedFileType;
    std::optional<avm::AVMOptions> settings = derivedSettings;
    // Audio options replace both values, even when their format has no file type; the check below
    // then reports the error.
    if (auto audio = options ? options->audioConversionOptions() : nullptr) {
        fileType = AVCAudioConversionOptions::fileTypeForAudioSampleFormat(audio->convertedFormatId());
        settings = audio->assetWriterFormatOptions();
    }
    if (!fileType || !settings) {
        result.error = finalAudioError("No file type or settings for the final audio file");
        return result;
    }
    auto writer = av::AVAssetWriter::assetWriterWithURL(outputURL, *fileType);
    if (!writer) {
        result.error = writer.error();
        return result;
    }
    auto input = av::AVAssetWriterInput::assetWriterInputWithMediaType(av::AVMediaTypeAudio, settings);
    if (!input || !(*writer)->canAddInput(input)) {
        result.error = finalAudioError("The final audio file takes no input of these settings");
        return result;
    }
    (*writer)->addInput(input);

    auto mix = std::make_shared<Mix>();
    mix->writer = *writer;
    mix->input = input;
    // Settings without a rate or channel count fall back to the first described stream, and
    // without one to 48000 Hz and 2 channels.
    mix->rate = static_cast<int>(settings->doubleValue(av::AVSampleRateKey, firstStream ? firstStream->sampleRate : 48000.0));
    mix->channels = static_cast<int>(settings->integerValue(av::AVNumberOfChannelsKey, firstStream ? firstStream->channelsPerFrame : 2));
    // These values size the mix buffers and divide the timestamps, so they are bounded before use.
    if (mix->rate <= 0 || mix->rate > 768000 || mix->channels <= 0 || mix->channels > 64) {
        result.error = finalAudioError("The final audio file's sample rate or channel count cannot be written");
        return result;
    }
    // A track that cannot be opened does not stop the mix; it is kept as ended and adds nothing.
    for (const auto& entry : planned) {
        auto track = std::make_unique<CompositionTrack>(entry.asset, entry.track, entry.start, entry.duration, mix->rate, mix->channels);
        if (entry.duration <= 0.0 || !track->open()) {
            outside::foundation::log::error("Track insertion error");
            track->markEnded();
        }
        mix->tracks.push_back(std::move(track));
    }
    auto description = std::make_shared<av::CMFormatDescription>();
    description->mediaType = av::kCMMediaType_Audio;
    description->mediaSubType = av::kAudioFormatLinearPCM;
    // Describes the blocks as packed float PCM, where a packet is one frame: 8 bytes for stereo.
    av::AudioStreamBasicDescription stream;
    stream.sampleRate = mix->rate;
    stream.formatID = av::kAudioFormatLinearPCM;
    stream.formatFlags = av::kAudioFormatFlagIsFloat | av::kAudioFormatFlagIsPacked;
    stream.bytesPerFrame = stream.bytesPerPacket = static_cast<std::uint32_t>(sizeof(float)) * static_cast<std::uint32_t>(mix->channels);
    stream.framesPerPacket = 1;
    stream.channelsPerFrame = static_cast<std::uint32_t>(mix->channels);
    stream.bitsPerChannel = 32;
    description->streamDescription = stream;
    mix->description = description;

    if (!mix->writer->startWriting()) {
        result.error = mix->writer->error().value_or(finalAudioError("The final audio file cannot be written"));
        return result;
    }
    // The file starts at 0 even if the requested range does not, matching the block timestamps,
    // which count from 0.
    mix->writer->startSessionAtSourceTime(avm::kAVMTimeZero);

    auto group = std::make_shared<outside::foundation::DispatchGroup>();
    // Entered before the block is registered, so the wait below cannot pass before finish has had
    // its turn.
    group->enter();
    // Both the media block and the waiting loop may call this. The exchange lets the first call
    // through, which keeps the group's single enter matched by a single leave.
    auto finish = [mix, group] {
        if (mix->finishing.exchange(true)) return;
        mix->input->markAsFinished();
        mix->writer->finishWritingWithCompletionHandler([group] { group->leave(); });
    };
    input->requestMediaDataWhenReadyOnQueue(audioTaskQueue, [mix, finish] {
        while (mix->input->isReadyForMoreMediaData()) {
            int frames = 0;
            // Once the writer has stopped writing, no block is mixed; the zero frame count then
            // leads to finish like a normal end.
            auto block = mix->writer->status() == av::AVAssetWriterStatus::Writing ? mix->nextBlock(frames) : std::vector<float>{};
            if (frames == 0) {
                finish();
                break;
            }
            std::vector<std::uint8_t> bytes(block.size() * sizeof(float));
            std::memcpy(bytes.data(), block.data(), bytes.size());
            // A sample lasts 1/rate and the block starts at the frames written so far: at 48000 Hz
            // the second full block starts at 4096/48000, about 0.085 s.
            const av::CMSampleTimingInfo timing{avm::AVMTimeMake(1, mix->rate), avm::AVMTimeMake(mix->framesWritten, mix->rate),
                                                avm::kAVMTimeInvalid};
            auto sample = av::CMSampleBuffer::sampleBufferWithAudio(std::move(bytes), frames, nullptr, mix->description, timing);
            // Advanced before the append, so a refused block leaves a gap instead of moving the
            // later sound forward.
            mix->framesWritten += frames;
            if (!mix->input->appendSampleBuffer(sample)) {
                outside::foundation::log::error("Audio append failure");
                // The loop goes on after a refusal; the flag turns the finished file into an error
                // at the end.
                mix->appendRefused = true;
            }
        }
    });
    // The block stops being called once the writer stops taking media; a writer that failed
    // midway is finished here instead, so the wait always ends.
    while (!group->waitFor(std::chrono::milliseconds(200))) {
        const auto status = mix->writer->status();
        if (status == av::AVAssetWriterStatus::Failed || status == av::AVAssetWriterStatus::Cancelled)
            audioTaskQueue.async(finish);
    }
    // The writer's own error comes first, then an incomplete state, then refused samples, so the
    // most specific cause is reported.
    result.error = mix->writer->error();
    if (!result.error && mix->writer->status() != av::AVAssetWriterStatus::Completed)
        result.error = finalAudioError("The final audio file was not completed");
    // A file that lacks refused samples is not the mix that was asked for.
    if (!result.error && mix->appendRefused) result.error = finalAudioError("Audio append failure");
    return result;
}

void AVCFinalAudioComposition::formatTypeAndSettingsForTrack(
    const av::AVAssetTrackRef& track,
    const std::function<void(std::optional<av::AVFileType>, std::optional<avm::AVMOptions>)>& completionHandler) {
    // The handler is called once, before this method returns; both values are empty for a null
    // track or one without a stream description.
    if (!completionHandler) return;
    const auto description = track && !track->formatDescriptions().empty() ? track->formatDescriptions().front() : nullptr;
    if (!description || !description->streamDescription) {
        completionHandler(std::nullopt, std::nullopt);
        return;
    }
    completionHandler(AVCAudioConversionOptions::fileTypeForAudioSampleFormat(description->streamDescription->formatID),
                      AVCAudioConversionOptions::assetWriterFormatOptionsFromCMAudioFormatDescriptionRef(description));
}

// --- The ffmpeg tool ---

namespace {

// Guards toolPath; callers get a copy, so a later change does not affect a path already fetched.
std::mutex toolMutex;
std::optional<std::filesystem::path> toolPath;

// Starts the program with the arguments (no shell, no search path), its standard input and
// output on /dev/null, and waits for it; true when it exited with status 0.
bool runTool(const std::vector<std::string>& arguments) {
    // The first argument is the program path, so the list must not be empty. The pointers borrow
    // the strings of the arguments, which outlive the spawn.
    std::vector<char*> argv;
    for (const auto& argument : arguments) argv.push_back(const_cast<char*>(argument.c_str()));
    // The argument array has to end with a null pointer.
    argv.push_back(nullptr);
    posix_spawn_file_actions_t actions;
    if (posix_spawn_file_actions_init(&actions) != 0) return false;
    // Standard error is not redirected, so the tool's messages appear where this process writes
    // its own.
    posix_spawn_file_actions_addopen(&actions, STDIN_FILENO, "/dev/null", O_RDONLY, 0);
    posix_spawn_file_actions_addopen(&actions, STDOUT_FILENO, "/dev/null", O_WRONLY, 0);
    pid_t pid = -1;
    const int spawned = posix_spawn(&pid, argv[0], &actions, nullptr, argv.data(), environ);
    posix_spawn_file_actions_destroy(&actions);
    if (spawned != 0) return false;
    int status = 0;
    // A signal may interrupt the wait; it is then repeated, since giving up would leave the child
    // unreaped.
    while (::waitpid(pid, &status, 0) < 0)
        if (errno != EINTR) return false;
    // A tool killed by a signal has no exit status and counts as failed.
    return WIFEXITED(status) && WEXITSTATUS(status) == 0;
}

}  // namespace

std::optional<std::filesystem::path> AVCFinalAudioComposition::ffmpegToolPath() {
    std::lock_guard lock(toolMutex);
    return toolPath;
}

void AVCFinalAudioComposition::setFFmpegToolPath(std::optional<std::filesystem::path> path) {
    std::lock_guard lock(toolMutex);
    toolPath = std::move(path);
}

std::optional<std::filesystem::path> AVCFinalAudioComposition::extractAudioWithFFmpegTool(
    const std::filesystem::path& tool, const std::filesystem::path& source, const std::filesystem::path& extractionPath) {
    std::error_code error;
    // A relative path would depend on the current directory, so it is refused along with anything
    // that is not a regular file.
    if (!tool.is_absolute() || !std::filesystem::is_regular_file(tool, error)) return std::nullopt;
    // The codec of the first audio stream decides whether its samples can be copied.
    std::string codec;
    {
        // The inner scope closes the source again before the tool is started on it.
        auto opened = outside::QuillonFFmpegToolbox::FFMFormatContext::openURL(source);
        if (!opened) return std::nullopt;
        AVFormatContext* context = (*opened)->context();
        // Stops at the first audio stream, since codec is non-empty from then on.
        for (unsigned i = 0; i < context->nb_streams && codec.empty(); ++i) {
            const AVCodecParameters* parameters = context->streams[i]->codecpar;
            if (parameters->codec_type != AVMEDIA_TYPE_AUDIO) continue;
            const AVCodecDescriptor* descriptor = avcodec_descriptor_get(parameters->codec_id);
            // An unknown codec gives an empty name and is converted to pcm_s32le, as "aac" is;
            // "pcm_s16le" is copied.
            std::string name = descriptor && descriptor->name ? descriptor->name : "";
            for (auto& c : name) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
            // WAVE has no unsigned 32-bit samples; signed 32-bit keeps every decoded bit.
            codec = name.find("pcm") != std::string::npos ? "copy" : "pcm_s32le";
        }
        if (codec.empty()) return std::nullopt;
    }
    // Looks at the path itself and not at a link's target, so a dangling link is noticed and
    // removing it leaves its target alone.
    const auto status = std::filesystem::symlink_status(extractionPath, error);
    if (std::filesystem::exists(status)) {
        // A directory or device in the way is not replaced; the extraction gives up.
        if (!std::filesystem::is_regular_file(status) && !std::filesystem::is_symlink(status)) return std::nullopt;
        std::filesystem::remove(extractionPath, error);
    }
    // "file:" keeps a name that starts with "-" or holds ":" from being read as an option or
    // a protocol.
    const bool ran = runTool({tool.string(), "-nostdin", "-v", "error", "-i", "file:" + source.string(), "-vn", "-acodec", codec,
                              "-copyts", "-y", "file:" + extractionPath.string()});
    // An exit status of 0 is not enough: the tool must also have left a regular, non-empty file.
    const auto written = std::filesystem::symlink_status(extractionPath, error);
    const bool usable = ran && std::filesystem::is_regular_file(written) && std::filesystem::file_size(extractionPath, error) > 0;
    if (!usable) {
        // A partial or empty file is removed, so nothing at this path can be mistaken for
        // extracted audio.
        if (std::filesystem::is_regular_file(written)) std::filesystem::remove(extractionPath, error);
        if (!ran) outside::foundation::log::error("The ffmpeg tool could not extract the audio of {}", source.string());
        return std::nullopt;
    }
    return extractionPath;
}

}  // namespace mediorb
