// The transcoder's output configuration: the essences every reader is read with and
// delivers, the properties the output video leaves open, the one output audio essence,
// and the writer with its file.

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cctype>
#include <cerrno>
#include <cstdio>
#include <limits>
#include <random>
#include <system_error>
#include <utility>

#include <fmt/format.h>

#include "conversion/options/AVCAudioConversionOptions.hpp"
#include "conversion/options/AVCVideoConversionOptions.hpp"
#include "conversion/transcode/QAVTranscoder.hpp"
#include "conversion/transcode/TranscodeFailureReasons.hpp"
#include "conversion/transcode/TranscodeArgumentText.hpp"
#include "mediorb/services/AvidDnxServices.hpp"
#include "mediorb/services/AvidMxfServices.hpp"
#include "outside/AVFoundation/AVFileTypes.hpp"
#include "outside/AVFoundation/AVMFoundationAssetMediaURLWriter.hpp"
#include "outside/Crossconst/OptionKeys.hpp"
#include "outside/QuillonAVMediaFoundation/AVMAudioConversions.hpp"
#include "outside/QuillonAVMediaFoundation/AVMAudioMediaEssence.hpp"
#include "outside/QuillonAVMediaFoundation/AVMFoundationAudioMediaEssence.hpp"
#include "outside/QuillonAVMediaFoundation/AVMFoundationVideoMediaEssence.hpp"
#include "outside/QuillonAVMediaFoundation/AVMFrameRate.hpp"
#include "outside/QuillonAVMediaFoundation/AVMVideoMediaEssence.hpp"
#include "outside/QuillonFFmpegToolbox/FFMBase.hpp"
#include "outside/foundation/FileSystem.hpp"
#include "outside/QuillonFFmpegToolbox/FFMMediaEssence.hpp"
#include "outside/QuillonFFmpegToolbox/FFMMediaURLWriter.hpp"
#include "outside/foundation/Log.hpp"

namespace mediorb {

namespace avm = outside::QuillonAVMediaFoundation;
namespace ffm = outside::QuillonFFmpegToolbox;
namespace avf = outside::AVFoundation;
namespace keys = outside::Crossconst;
namespace log = outside::foundation::log;

namespace {

constexpr std::uint64_t kNotSet = 9223372036854775807ULL;

std::vector<std::int64_t> pixelFormatList(const avm::AVMOptions& options, const char* key) {
    std::vector<std::int64_t> formats;
    if (const auto* list = options.listValue(key))
        for (const auto& value : *list)
            if (auto format = value.integerValue()) formats.push_back(*format);
    return formats;
}

avm::AVMVideoMediaEssence* asVideo(const QAVTranscoder::EssencePtr& essence) {
    return dynamic_cast<avm::AVMVideoMediaEssence*>(essence.get());
}
avm::AVMAudioMediaEssence* asAudio(const QAVTranscoder::EssencePtr& essence) {
    return dynamic_cast<avm::AVMAudioMediaEssence*>(essence.get());
}

// Sets the channel count of an audio essence, keeping the byte counts of packed linear
// PCM in step with it.
void setAudioChannels(avm::AVMAudioMediaEssence& audio, std::uint32_t channels) {
    if (auto* ff = dynamic_cast<ffm::FFMAudioMediaEssence*>(&audio)) {
        ff->setChannels(channels);
        return;
    }
    auto description = audio.audioStreamDescription();
    description.channelsPerFrame = channels;
    if (description.formatID == avm::kAVMAudioFormatLinearPCM && description.bitsPerChannel > 0 &&
        !(description.formatFlags & avm::kAVMLinearPCMFormatFlagIsNonInterleaved)) {
        description.bytesPerFrame = channels * ((description.bitsPerChannel + 7) / 8);
        description.bytesPerPacket = description.bytesPerFrame * std::max<std::uint32_t>(description.framesPerPacket, 1);
    }
    audio.setAudioStreamDescription(description);
}

void setAudioSampleRate(avm::AVMAudioMediaEssence& audio, double sampleRate) {
    if (auto* ff = dynamic_cast<ffm::FFMAudioMediaEssence*>(&audio)) {
        ff->setSampleRate(sampleRate);
        return;
    }
    auto description = audio.audioStreamDescription();
    description.sampleRate = sampleRate;
    audio.setAudioStreamDescription(description);
}

void setTimeBase(const QAVTranscoder::EssencePtr& essence, const avm::AVMTime& timeBase) {
    if (auto* platform = dynamic_cast<avm::AVMFoundationVideoMediaEssence*>(essence.get())) {
        platform->setTimeBase(timeBase);
    } else if (auto* ff = dynamic_cast<ffm::FFMMediaEssence*>(essence.get())) {
        ff->setTimeBase(timeBase);
    }
}

// A hidden name beside the output that nothing has yet, keeping the output's extension
// (the writer picks its container by it), else ending in the asked file type's own (its tag
// would otherwise read as an ending no container has). The writer creates the file
// exclusively, so a name taken meanwhile fails the writer rather than replacing anything.
std::optional<std::filesystem::path> stagingNameFor(const std::filesystem::path& output,
                                                    const std::optional<std::string>& fileType) {
    static std::atomic<std::uint64_t> counter{0};
    std::random_device entropy;
    const std::string stem = output.stem().string();
    std::string extension = output.extension().string();
    if (extension.empty() && fileType)
        if (const auto own = AVCMediaConversionOptions::fileExtensionForOutputFileType(*fileType, std::nullopt)) extension = "." + *own;
    for (int attempt = 0; attempt < 64; ++attempt) {
        const std::uint64_t tag = (static_cast<std::uint64_t>(entropy()) << 32) ^ entropy() ^ (counter++ << 16);
        auto candidate = output.parent_path() / fmt::format(".{}.partial-{:012x}{}", stem, tag & 0xffffffffffffULL, extension);
        struct stat info {};
        if (::lstat(candidate.c_str(), &info) != 0 && errno == ENOENT) return candidate;
    }
    return std::nullopt;
}

// Renames from to to only while to is free; errno EEXIST when it is taken. File systems
// without the no-replace rename get a hard link and an unlink, which is as safe.
bool takeNameWhileFree(const std::filesystem::path& from, const std::filesystem::path& to) {
    if (::renameat2(AT_FDCWD, from.c_str(), AT_FDCWD, to.c_str(), RENAME_NOREPLACE) == 0) return true;
    if (errno != EINVAL && errno != ENOSYS) return false;
    if (::link(from.c_str(), to.c_str()) != 0) return false;
    ::unlink(from.c_str());
    return true;
}

bool sameFileAs(const struct stat& a, const struct stat& b) { return a.st_dev == b.st_dev && a.st_ino == b.st_ino; }

// The codec id of an FFmpeg essence; none for other essences.
std::optional<std::uint64_t> codecIdOf(const QAVTranscoder::EssencePtr& essence) {
    if (auto* ff = dynamic_cast<ffm::FFMMediaEssence*>(essence.get())) return static_cast<std::uint64_t>(ff->codecId());
    return std::nullopt;
}

// The FFmpeg codec of the sound format a platform essence asks for; none for a format the
// FFmpeg writer has no encoder table entry for (it then keeps the source's codec).
AVCodecID ffmpegCodecOfRequestedSound(const QAVTranscoder::EssencePtr& requested) {
    const auto* platform = dynamic_cast<const avm::AVMFoundationAudioMediaEssence*>(requested.get());
    if (!platform) return AV_CODEC_ID_NONE;
    const auto description = platform->audioStreamDescription();
    switch (description.formatID) {
        case avm::kAVMAudioFormatMPEG4AAC:
            return AV_CODEC_ID_AAC;
        case avm::kAVMAudioFormatAppleLossless:
            return AV_CODEC_ID_ALAC;
        case avm::kAVMAudioFormatLinearPCM:
            if (description.formatFlags & avm::kAVMLinearPCMFormatFlagIsFloat)
                return description.bitsPerChannel == 64 ? AV_CODEC_ID_PCM_F64LE : AV_CODEC_ID_PCM_F32LE;
            switch (description.bitsPerChannel) {
                case 8: return AV_CODEC_ID_PCM_U8;
                case 16: return AV_CODEC_ID_PCM_S16LE;
                case 24: return AV_CODEC_ID_PCM_S24LE;
                case 32: return AV_CODEC_ID_PCM_S32LE;
                default: return AV_CODEC_ID_NONE;
            }
        default:
            return AV_CODEC_ID_NONE;
    }
}

std::string lowercasedExtension(const std::filesystem::path& path) {
    std::string extension = path.extension().string();
    std::transform(extension.begin(), extension.end(), extension.begin(),
                   [](unsigned char c) { return static_cast<char>(std::tolower(c)); });
    return extension;
}

// The file type the conversion asked to be written whatever the output's name ends in (the
// command line's -file_format); none where the name chooses. An MPEG-4 file named ".m4v"
// or ".m4a" is written as the kind those names go by.
std::optional<std::string> askedFileType(const AVCMediaConversionOptions& conversion) {
    const auto other = conversion.otherConversionOptions();
    auto type = conversion.convertedFileType();
    if (!other || !type || type->empty() || !other->boolValue(QAVTranscoder::kFileTypeAskedKey, false)) return std::nullopt;
    if (*type == avf::AVFileTypeMPEG4) {
        const std::string extension = lowercasedExtension(conversion.explicitOutputFile().value_or(std::string()));
        if (extension == ".m4v") return std::string(avf::AVFileTypeAppleM4V);
        if (extension == ".m4a") return std::string(avf::AVFileTypeAppleM4A);
    }
    return type;
}

// What an output of this name or asked file type cannot hold, if anything: both writers
// make an MPEG-4 file of an asked MPEG-4 type or of a ".mp4" or ".m4v" name, and MPEG-4
// holds neither ProRes nor DNx pictures nor linear PCM sound. The writer would only fail at
// its start, with nothing the user is told; this is said before a file is made.
std::optional<std::string> whatTheOutputCannotHold(const std::filesystem::path& output, const std::optional<std::string>& fileType,
                                                   const QAVTranscoder::EssencePtr& video, const QAVTranscoder::EssencePtr& audio) {
    const std::string extension = lowercasedExtension(output);
    const bool isMPEG4 = fileType ? (*fileType == avf::AVFileTypeMPEG4 || *fileType == avf::AVFileTypeAppleM4V ||
                                     *fileType == avf::AVFileTypeAppleM4A)
                                  : (extension == ".mp4" || extension == ".m4v");
    if (!isMPEG4) return std::nullopt;
    const AVOutputFormat* mpeg4 = av_guess_format("mp4", nullptr, nullptr);
    const auto refused = [mpeg4](AVCodecID codec) {
        return mpeg4 && codec != AV_CODEC_ID_NONE && avformat_query_codec(mpeg4, codec, FF_COMPLIANCE_NORMAL) == 0;
    };
    std::string pictures;
    if (auto* platform = dynamic_cast<avm::AVMFoundationVideoMediaEssence*>(video.get())) {
        const std::string codec = platform->videoCodec();
        if (codec.rfind("apc", 0) == 0 || codec.rfind("ap4", 0) == 0) pictures = "ProRes";
    } else if (auto* ff = dynamic_cast<ffm::FFMVideoMediaEssence*>(video.get()); ff && refused(ff->codecId())) {
        const AVCodecDescriptor* descriptor = avcodec_descriptor_get(ff->codecId());
        pictures = descriptor && descriptor->long_name ? descriptor->long_name : avcodec_get_name(ff->codecId());
    }
    if (!pictures.empty())
        return fmt::format("An MPEG-4 file cannot hold {} pictures: {} needs H.264, H.265 or Motion JPEG pictures, or a "
                           "QuickTime (.mov) name",
                           pictures, output.filename().string());
    std::string sound;
    if (auto* platform = dynamic_cast<avm::AVMFoundationAudioMediaEssence*>(audio.get())) {
        if (platform->audioStreamDescription().formatID == avm::kAVMAudioFormatLinearPCM) sound = "linear PCM";
    } else if (auto* ff = dynamic_cast<ffm::FFMAudioMediaEssence*>(audio.get()); ff && refused(ff->codecId())) {
        sound = ff->codecId() >= AV_CODEC_ID_FIRST_AUDIO && ff->codecId() < AV_CODEC_ID_ADPCM_IMA_QT
                    ? std::string("linear PCM")
                    : std::string(avcodec_get_name(ff->codecId()));
    }
    if (sound.empty()) return std::nullopt;
    return fmt::format("An MPEG-4 file cannot hold {} sound: {} needs AAC or Apple Lossless sound, a QuickTime (.mov) "
                       "name, or no sound",
                       sound, output.filename().string());
}

}  // namespace

void QAVTranscoder::buildVideoMediaEssenceForMediaReader(const ReaderPtr& reader, const FileConversionSource& source,
                                                         const EssencePtr& predeterminedOutputEssence,
                                                         const AVMOptions& options,
                                                         const EssencePairBlock& completionBlock) {
    const auto preferred16 = pixelFormatList(options, keys::kAVMOrdered16BitInputFormatList);
    const auto preferred8 = pixelFormatList(options, keys::kAVMOrdered8BitInputFormatList);
    EssencePtr input = source.videoMediaEssence();
    EssencePtr output;
    if (reader) {
        AVMOptions listing;
        if (predeterminedOutputEssence) listing.set(keys::kAVMOutputEssenceKey, predeterminedOutputEssence);
        const bool sourceHadEssence = input != nullptr;
        reader->enumerateMediaEssenceListForMediaTypes(
            avm::kAVMMediaTypeVideo, listing, [&](avm::AVMMediaType, const avm::AVMEssenceList& list, bool& stop) {
                if (list.empty()) return;
                if (!sourceHadEssence) input = list.front();
                stop = true;
            });

        AVMOptions scaling;
        const auto* predetermined = asVideo(predeterminedOutputEssence);
        if (reader->canAutoScaleVideo() && predetermined &&
            avm::AVMFrameDimensionsAreValid(predetermined->dimensions()))
            scaling.set(keys::kAVMOutputEssenceKey, predeterminedOutputEssence);
        reader->enumerateMediaEssenceListForMediaTypes(
            avm::kAVMMediaTypeVideo, scaling, [&](avm::AVMMediaType, const avm::AVMEssenceList& list, bool&) {
                if (!list.empty()) output = list.front();
            });

        if (auto* video = asVideo(output); video && reader->acceptsSuggestionsForOutputFormats()) {
            const auto depth = reader->bitDepthOfFirstTrackOfMediaType(avm::kAVMMediaTypeVideo);
            const bool deep = depth >= 9 && depth != avm::kAVMUnsetInteger;
            const auto& candidates = deep ? preferred16 : preferred8;
            std::vector<bool> supported(candidates.size(), false);
            reader->enumerateReaderSupportedPixelFormatsWithBlock([&](std::int64_t format, bool&) {
                for (std::size_t i = 0; i < candidates.size(); ++i)
                    if (candidates[i] == format) supported[i] = true;
            });
            for (std::size_t i = 0; i < candidates.size(); ++i) {
                if (!supported[i]) continue;
                if (candidates[i] != avm::kAVMUnsetInteger) video->setPixelFormat(candidates[i]);
                break;
            }
        }
    }
    if (completionBlock) completionBlock(input, output);
}

void QAVTranscoder::buildAudioInputAndOutputEssenceForMediaReader(const ReaderPtr& reader,
                                                                  const FileConversionSource& source,
                                                                  const AVMOptions& options,
                                                                  const EssencePairBlock& completionBlock) {
    EssencePtr input = source.audioMediaEssence();
    if (reader) {
        const bool sourceHadEssence = input != nullptr;
        reader->enumerateMediaEssenceListForMediaTypes(
            avm::kAVMMediaTypeAudio, options, [&](avm::AVMMediaType, const avm::AVMEssenceList& list, bool& stop) {
                if (list.empty()) return;
                stop = true;
                if (sourceHadEssence) return;
                input = list.front();
                // A reader that lists one essence per channel (mono tracks) reads them as one.
                if (auto* audio = asAudio(input); audio && audio->channels() < list.size())
                    setAudioChannels(*audio, static_cast<std::uint32_t>(list.size()));
            });
    }
    if (!completionBlock) return;
    if (!input) {
        completionBlock(nullptr, nullptr);
        return;
    }
    completionBlock(input, input->copy());
}

void QAVTranscoder::discoverRepresentativeVideoPropertiesFromListOfMediaSources(
    const std::vector<FileConversionSourcePtr>& sources, const RepresentativePropertiesBlock& block) {
    AVMSize size = avm::kInvalidFrameDimensions;
    AVMFramesPerSeconds rate = avm::kInvalidFramesPerSeconds;
    AVMTime timeBase = avm::kAVMTimeInvalid;
    bool mixed = false;
    for (const auto& source : sources) {
        if (!source) continue;
        auto essence = source->videoMediaEssence();
        auto* video = asVideo(essence);
        if (!video) continue;
        const auto dimensions = video->dimensions();
        if (avm::AVMFrameDimensionsAreValid(dimensions)) {
            if (avm::AVMFrameDimensionsAreValid(size)) {
                size.width = std::max(size.width, dimensions.width);
                size.height = std::max(size.height, dimensions.height);
            } else {
                size = dimensions;
            }
        }
        if (!avm::AVMFramesPerSecondsIsValid(video->frameRate())) continue;
        const auto normalised = avm::AVMFrameRate::scaleFramesPerSecondsToThousandsOfSecondsPerFrame(video->frameRate());
        video->setFrameRate(normalised);
        if (avm::AVMFramesPerSecondsIsValid(rate)) {
            if (normalised.frames != rate.frames || normalised.nominalSeconds != rate.nominalSeconds) mixed = true;
            if (avm::AVMFrameRate::numericFrameRateForFPS(normalised) > avm::AVMFrameRate::numericFrameRateForFPS(rate))
                rate = normalised;
        } else {
            rate = normalised;
        }
    }
    if (avm::AVMFramesPerSecondsIsValid(rate)) {
        // A time base of one tick a frame needs the rate's numbers to fit a media time.
        const bool fits = rate.frames <= static_cast<std::uint64_t>(std::numeric_limits<std::int32_t>::max()) &&
                          rate.nominalSeconds <= static_cast<std::uint64_t>(std::numeric_limits<std::int64_t>::max());
        timeBase = (mixed || !fits) ? avm::AVMFrameRate::universallyScaledTimeBaseForFramesPerSeconds(rate)
                                    : avm::AVMTimeMake(static_cast<std::int64_t>(rate.nominalSeconds),
                                                       static_cast<std::int32_t>(rate.frames));
    }
    if (block) block(size, rate, timeBase);
}

void QAVTranscoder::configureTranscodeAudioOutputEssence() {
    const auto options = conversionOptions();
    if (!options || options->omitAudio()) return;
    auto audioOptions = options->audioConversionOptions();
    const auto videoOptions = options->videoConversionOptions();
    const bool videoByFFmpeg =
        videoOptions && std::dynamic_pointer_cast<ffm::FFMVideoMediaEssence>(videoOptions->outputEssence()) != nullptr;
    EssencePtr requested = audioOptions ? audioOptions->outputEssence() : nullptr;
    if (!asAudio(requested)) requested.reset();

    EssencePtr chosen;
    const auto groups = sourceGroups();
    if (requested) {
        if (!groups.empty() && groups.front()) {
            for (const auto& source : *groups.front()) {
                auto essence = source ? source->audioMediaEssence() : nullptr;
                if (!asAudio(essence)) continue;
                requested->updateUninitializedAttributesToMatchEssence(*essence);
                break;
            }
        }
        chosen = requested;
    } else {
        for (const auto& group : groups) {
            if (!group) continue;
            for (const auto& source : *group) {
                auto essence = source ? source->audioMediaEssence() : nullptr;
                if (!asAudio(essence)) continue;
                // A copy: the source keeps the essence it is read with.
                chosen = essence->copy();
                break;
            }
            if (chosen) break;
        }
        if (chosen && audioOptions) {
            auto* audio = asAudio(chosen);
            if (audioOptions->convertedNumberOfChannels() != kNotSet &&
                audioOptions->convertedNumberOfChannels() <= std::numeric_limits<std::uint32_t>::max())
                setAudioChannels(*audio, static_cast<std::uint32_t>(audioOptions->convertedNumberOfChannels()));
            if (audioOptions->convertedSampleRate() != kNotSet)
                setAudioSampleRate(*audio, static_cast<double>(audioOptions->convertedSampleRate()));
        }
    }
    if (!chosen) return;

    if (options->omitVideo()) {
        if (auto* ff = dynamic_cast<ffm::FFMAudioMediaEssence*>(chosen.get())) {
            const auto format = ffm::FFMBase::audioFormatTypeForAVCodecID(ff->codecId());
            if (format != -1 && format != static_cast<std::int64_t>(avm::kAVMAudioFormatLinearPCM) && format >= 0 &&
                format <= std::numeric_limits<std::uint32_t>::max()) {
                if (auto description = avm::AVMAudioConversions::audioFormatDictionaryForAudioFormat(
                        static_cast<std::uint32_t>(format))) {
                    if (const auto* rates = description->listValue(keys::kAVMAudioSampleRatesList); rates && !rates->empty()) {
                        const bool listed = std::any_of(rates->begin(), rates->end(), [&](const avm::AVMOptionValue& rate) {
                            return rate.doubleValue() == ff->sampleRate();
                        });
                        if (!listed) ff->setSampleRate(rates->back().doubleValue().value_or(ff->sampleRate()));
                    }
                    if (auto range = description->ratioValue(keys::kAVMAudioChannelRangeValue);
                        range && range->denominator < ff->channels())
                        ff->setChannels(static_cast<std::uint32_t>(range->denominator));
                }
            }
        }
    }

    if (videoByFFmpeg && !dynamic_cast<ffm::FFMAudioMediaEssence*>(chosen.get())) {
        // The FFmpeg writer takes FFmpeg essences only. The new one takes what the
        // options ask for, then what the chosen essence knows, so that the source's rate
        // and channels are not lost.
        auto replacement = ffm::FFMAudioMediaEssence::mediaEssence();
        // A platform essence names its format by a four-character code, which an FFmpeg
        // essence does not read: the asked format would be lost for the source's.
        replacement->setCodecId(ffmpegCodecOfRequestedSound(requested));
        if (requested) replacement->updateUninitializedAttributesToMatchEssence(*requested);
        replacement->updateUninitializedAttributesToMatchEssence(*chosen);
        chosen = replacement;
    }
    if (requested && !requested->isEqual(*chosen)) chosen->updateUninitializedAttributesToMatchEssence(*requested);
    if (auto* ff = dynamic_cast<ffm::FFMAudioMediaEssence*>(chosen.get())) {
        ffm::FFMBase::ensureAudioMediaEssenceIsValid(*ff);
    } else if (auto* platform = dynamic_cast<avm::AVMFoundationAudioMediaEssence*>(chosen.get())) {
        auto description = platform->audioStreamDescription();
        const auto channels = description.channelsPerFrame;
        if (audioOptions && audioOptions->outputIndependentMonoTracks() && channels >= 2) {
            description.channelsPerFrame = 1;
            description.bytesPerFrame /= channels;
            description.bytesPerPacket /= channels;
            auto mono = avm::AVMFoundationAudioMediaEssence::audioMediaEssenceWithStreamDescription(description);
            mono->setBitRate(platform->bitRate());
            mono->setTimeRange(platform->timeRange());
            chosen = mono;
        }
    }
    if (!audioOptions) {
        options->setAudioConversionOptions(AVCAudioConversionOptions::audioConversionOptions());
        audioOptions = options->audioConversionOptions();
    }
    audioOptions->setOutputEssence(chosen);
}

void QAVTranscoder::validateAllTranscodeOutputSourcesWithOptions(const AVMOptions& options) {
    const auto conversion = conversionOptions();
    if (!conversion) return;
    std::vector<FileConversionSourcePtr> all;
    for (const auto& group : sourceGroups())
        if (group) all.insert(all.end(), group->begin(), group->end());

    const auto videoOptions = conversion->videoConversionOptions();
    EssencePtr videoEssence = videoOptions ? videoOptions->outputEssence() : nullptr;
    auto* video = asVideo(videoEssence);
    if (!conversion->omitVideo()) {
        const bool lacksDimensions = !video || !avm::AVMFrameDimensionsAreValid(video->dimensions());
        const bool lacksRate = !video || !avm::AVMFramesPerSecondsIsValid(video->frameRate());
        discoverRepresentativeVideoPropertiesFromListOfMediaSources(
            all, [&](AVMSize size, AVMFramesPerSeconds rate, AVMTime timeBase) {
                if (!video) return;
                if (lacksDimensions && avm::AVMFrameDimensionsAreValid(size)) video->setDimensions(size);
                if (lacksRate && avm::AVMFramesPerSecondsIsValid(rate)) {
                    video->setFrameRate(rate);
                    setTimeBase(videoEssence, timeBase);
                }
            });
    }
    if (!conversion->omitAudio()) configureTranscodeAudioOutputEssence();
    if (auto* ff = dynamic_cast<ffm::FFMVideoMediaEssence*>(videoEssence.get())) {
        ffm::FFMBase::populateOutputVideoEssence(*ff, ff->codecId());
    } else if (auto* platform = dynamic_cast<avm::AVMFoundationVideoMediaEssence*>(videoEssence.get())) {
        auto preferred = pixelFormatList(options, keys::kAVMOrdered16BitInputFormatList);
        const auto eightBit = pixelFormatList(options, keys::kAVMOrdered8BitInputFormatList);
        preferred.insert(preferred.end(), eightBit.begin(), eightBit.end());
        platform->populateUninitializedAttributesWithOrderedListOfPreferredPixelFormats(preferred);
    }
}

QAVTranscoder::WriterPtr QAVTranscoder::mediaWriterWithDesiredFileName(const std::string& desiredFileName,
                                                                        const std::optional<std::string>& desiredExtension) {
    const auto conversion = conversionOptions();
    if (!conversion) return nullptr;
    const auto videoOptions = conversion->videoConversionOptions();
    const auto audioOptions = conversion->audioConversionOptions();
    const EssencePtr videoEssence =
        (!conversion->omitVideo() && videoOptions) ? videoOptions->outputEssence() : nullptr;
    const EssencePtr audioEssence =
        (!conversion->omitAudio() && audioOptions) ? audioOptions->outputEssence() : nullptr;
    const auto folder = processingFolder();
    // Sound is written only where a source has some.
    bool sourcesHaveSound = false;
    for (const auto& group : sourceGroups()) {
        if (!group) continue;
        for (const auto& source : *group) sourcesHaveSound = sourcesHaveSound || (source && asAudio(source->audioMediaEssence()));
    }

    const auto fileType = askedFileType(*conversion);
    // A writer that cannot be made says why to the caller, under the name the user gave. The
    // name is quoted and the reason (which may repeat the name's ending) loses its control
    // bytes, so that neither can forge a line of the log or the status file.
    const auto noWriter = [&](std::optional<std::string> reason) -> WriterPtr {
        const auto staging = stagedOutput_.get();
        std::string why = reason.value_or("the writer gave no reason");
        std::replace_if(why.begin(), why.end(), [](unsigned char c) { return c < 0x20 || c == 0x7f; }, '?');
        const std::string message = "No writer could be made for the output " +
                                    transcode_arguments::quoted(staging ? staging->output.string() : desiredFileName) + ": " + why;
        log::error("{}", message);
        noteFailureReason(message);
        return nullptr;
    };
    // The explicit output file, when there is one, replaces the chosen name. Nothing at
    // the output name is touched here: the writer gets a staging name beside it.
    const auto settleURL = [&](std::filesystem::path chosen) -> std::optional<std::filesystem::path> {
        StagedOutput staging{{}, std::move(chosen), false, false};
        if (const auto explicitFile = conversion->explicitOutputFile(); explicitFile && !explicitFile->empty()) {
            staging.output = *explicitFile;
            staging.explicitName = true;
            const bool overwrite = conversion->overwriteExistingOutputFiles();
            if (const auto refusal = outputFileRefusal(staging.output, overwrite, sourceFilePaths())) {
                log::error("{}", *refusal);
                noteFailureReason(*refusal);
                return std::nullopt;
            }
            std::error_code error;
            staging.replace = overwrite && std::filesystem::exists(std::filesystem::symlink_status(staging.output, error));
        }
        if (const auto refusal =
                whatTheOutputCannotHold(staging.output, fileType, videoEssence, sourcesHaveSound ? audioEssence : nullptr)) {
            log::error("{}", *refusal);
            noteFailureReason(*refusal);
            return std::nullopt;
        }
        auto staged = stagingNameFor(staging.output, fileType);
        if (!staged) {
            log::error("No free staging name beside the output file {}", staging.output.string());
            return std::nullopt;
        }
        staging.staged = *staged;
        stagedOutput_.set(staging);
        return staged;
    };

    auto* video = asVideo(videoEssence);
    if (video && dynamic_cast<ffm::FFMVideoMediaEssence*>(video) == nullptr &&
        dynamic_cast<services::AVDVideoMediaEssence*>(videoEssence.get()) != nullptr) {
        // Avid MXF with its DNx encode queue.
        const auto imageFormat = dynamic_cast<services::AVDVideoMediaEssence&>(*videoEssence).imageFormat();
        auto dnx = ffm::FFMVideoMediaEssence::mediaEssence();
        dnx->setCodecId(AV_CODEC_ID_DNXHD);
        dnx->setDimensions(video->dimensions());
        dnx->setFrameRate(video->frameRate());
        AVMOptions chooser{{keys::kAVMPreferredExtensionKey, "mxf"},
                           {keys::kAVMVideoFormatKey, static_cast<std::uint64_t>(AV_CODEC_ID_DNXHD)}};
        if (auto codec = codecIdOf(audioOptions ? audioOptions->outputEssence() : nullptr))
            chooser.set(keys::kAVMAudioFormatKey, *codec);
        auto url = settleURL(ffm::FFMMediaURLWriter::mediaURLToBeWrittenAtDirectory(folder, desiredFileName, chooser));
        if (!url) return nullptr;
        log::info("Output file:{}", url->string());
        auto writer = services::AvidMxfServices::current()->mediaWriterWithURL(
            *url, AVMOptions{{keys::kAVMVideoFormatKey, static_cast<std::uint64_t>(AV_CODEC_ID_DNXHD)}});
        if (!writer) return nullptr;
        if (auto* avid = dynamic_cast<services::QDMAvidMXFMediaURLWriter*>(writer.get()))
            avid->setEncodeQueue(services::AvidDnxServices::current()->encodeQueueWithImageFormat(imageFormat));
        return writer;
    }

    const bool ffmpegVideo = dynamic_cast<ffm::FFMVideoMediaEssence*>(videoEssence.get()) != nullptr;
    const bool ffmpegAudioOnly = !video && dynamic_cast<ffm::FFMAudioMediaEssence*>(audioEssence.get()) != nullptr;
    if (ffmpegVideo || ffmpegAudioOnly) {
        AVMOptions writerOptions;
        if (videoOptions && videoOptions->optimizeForNetworkUse()) writerOptions.set(keys::kAVMPrepareForInternetStreaming, true);
        if (ffmpegVideo) {
            if (desiredExtension) writerOptions.set(keys::kAVMPreferredExtensionKey, *desiredExtension);
            writerOptions.set(keys::kAVMVideoFormatKey, *codecIdOf(videoEssence));
        }
        // The sound codec is asked of the container only where sound will be written.
        if (auto codec = codecIdOf(audioEssence); codec && (sourcesHaveSound || ffmpegAudioOnly)) {
            writerOptions.set(keys::kAVMAudioFormatKey, *codec);
            if (!ffmpegVideo && desiredExtension) writerOptions.set(keys::kAVMPreferredExtensionKey, *desiredExtension);
        }
        auto url = settleURL(ffm::FFMMediaURLWriter::mediaURLToBeWrittenAtDirectory(folder, desiredFileName, writerOptions));
        if (!url) return nullptr;
        log::info("Output file:{}", url->string());
        if (fileType) {
            const auto container = avf::containerFormatForFileType(*fileType);
            if (!container) return noWriter("no container is written for the file type " + *fileType);
            writerOptions.set(ffm::kFFMContainerFormatKey, std::string(*container));
        }
        if (auto writer = ffm::FFMMediaURLWriter::mediaWriterWithURL(*url, writerOptions)) return writer;
        return noWriter(ffm::FFMMediaURLWriter::refusalForURL(*url, writerOptions));
    }

    AVMOptions chooser;
    if (desiredExtension) chooser.set(keys::kAVMPreferredExtensionKey, *desiredExtension);
    // The asset writer never replaces a file: an existing name moves on to "-1", "-2", ...
    auto url = settleURL(ffm::FFMMediaURLWriter::mediaURLToBeWrittenAtDirectory(folder, desiredFileName, chooser));
    if (!url) return nullptr;
    AVMOptions writerOptions;
    if (videoOptions && videoOptions->optimizeForNetworkUse()) writerOptions.set(keys::kAVMPrepareForInternetStreaming, true);
    if (fileType) writerOptions.set(avf::kAVMFoundationOutputFileTypeKey, *fileType);
    // The platform writer: an asset writer that encodes what its inputs receive.
    if (auto writer = avf::AVMFoundationAssetMediaURLWriter::mediaWriterWithURL(*url, writerOptions)) return writer;
    return noWriter(avf::AVMFoundationAssetMediaURLWriter::refusalForURL(*url, writerOptions));
}

std::vector<std::filesystem::path> QAVTranscoder::sourceFilePaths() const {
    std::vector<std::filesystem::path> paths;
    for (const auto& group : sourceGroups()) {
        if (!group) continue;
        for (const auto& source : *group)
            if (const auto detail = source ? source->mediaFileDetail() : nullptr; detail && !detail->filePath().empty())
                paths.emplace_back(detail->filePath());
    }
    return paths;
}

std::optional<std::string> QAVTranscoder::outputFileRefusal(const std::filesystem::path& output, bool overwriteExisting,
                                                            const std::vector<std::filesystem::path>& inputs) {
    // A folder that cannot take the file (a file where the folder should be, a read-only
    // disk) is said before anything is written, in words the person can act on.
    const auto unwritableFolder = [&](int number) -> std::optional<std::string> {
        const outside::foundation::Error error{outside::foundation::kPOSIXErrorDomain, number, "", ""};
        if (!transcode_failures::outputWriteCause(error)) return std::nullopt;
        return fmt::format("The output file {} cannot be written: the output folder cannot be written ({})",
                           transcode_arguments::quoted(output.string()), std::generic_category().message(number));
    };
    struct stat there {};
    if (::lstat(output.c_str(), &there) != 0) {
        const int number = errno;
        if (auto refusal = unwritableFolder(number)) return refusal;
        if (number == ENOENT) {
            const auto folder = output.parent_path().empty() ? std::filesystem::path(".") : output.parent_path();
            if (::access(folder.c_str(), W_OK | X_OK) != 0)
                if (auto refusal = unwritableFolder(errno)) return refusal;
            return std::nullopt;
        }
        return fmt::format("The output file {} cannot be looked at: {}", output.string(), std::generic_category().message(number));
    }
    if (S_ISDIR(there.st_mode)) return fmt::format("The output {} is a folder; name a file", output.string());
    // An input reached through a link is the same file as the link's target; the link
    // itself is what a rename would replace, so both are compared.
    struct stat target {};
    const bool hasTarget = ::stat(output.c_str(), &target) == 0;
    for (const auto& input : inputs) {
        struct stat source {};
        if (::stat(input.c_str(), &source) != 0) continue;
        if (sameFileAs(source, there) || (hasTarget && sameFileAs(source, target)))
            return fmt::format("The output file {} is the input {}; choose another name", output.string(), input.string());
    }
    if (!overwriteExisting)
        return fmt::format("The output file {} exists; choose another name or -overwrite_existing", output.string());
    if (!S_ISREG(there.st_mode) && !S_ISLNK(there.st_mode))
        return fmt::format("The output {} exists and is no regular file; it is not replaced", output.string());
    return std::nullopt;
}

outside::foundation::Result<std::filesystem::path> QAVTranscoder::moveStagedOutputIntoPlace(const std::filesystem::path& written) {
    const auto staging = stagedOutput_.get();
    if (!staging || staging->staged != written) return written;  // a writer this transcoder did not stage
    const auto fail = [&](std::string reason) -> outside::foundation::Result<std::filesystem::path> {
        std::error_code ignored;
        std::filesystem::remove(staging->staged, ignored);
        log::error("{}", reason);
        noteFailureReason(reason);
        return outside::foundation::Error::make("QAVTranscoder", 1, std::move(reason));
    };
    // Judged before the rename: a file too small to be a conversion must neither take the
    // output name nor replace what is there.
    if (const auto smallest = smallestOutputSize_.load(); smallest > 0) {
        std::error_code error;
        const auto size = std::filesystem::file_size(staging->staged, error);
        if (error || size < smallest)
            return fail(fmt::format("The output file {} came out at {} bytes, too small to be a conversion; it is not kept",
                                    staging->output.string(), error ? 0 : size));
    }
    if (staging->replace) {
        // Looked at again: the item there may have changed while the conversion ran.
        if (const auto refusal = outputFileRefusal(staging->output, true, sourceFilePaths())) return fail(*refusal);
        if (::rename(staging->staged.c_str(), staging->output.c_str()) != 0)
            return fail(fmt::format("The output file {} could not be replaced: {}", staging->output.string(),
                                    std::generic_category().message(errno)));
        return staging->output;
    }
    std::filesystem::path target = staging->output;
    const std::string stem = target.stem().string();
    const std::string extension = target.extension().string();
    for (int n = 1; n < 100000; ++n) {
        if (takeNameWhileFree(staging->staged, target)) return target;
        if (errno != EEXIST)
            return fail(fmt::format("The output file {} could not be made: {}", target.string(), std::generic_category().message(errno)));
        if (staging->explicitName)
            return fail(fmt::format("The output file {} appeared while converting; choose another name or -overwrite_existing",
                                    target.string()));
        target = target.parent_path() / (stem + "-" + std::to_string(n) + extension);
    }
    return fail(fmt::format("No free output name beside {}", staging->output.string()));
}

}  // namespace mediorb
