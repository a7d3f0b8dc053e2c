// The two further list engines: the streamlined one, which describes every group of
// sources as a group dictionary and fills a group's missing medium with blank media before
// writing, and the buffered-frames one, which writes pictures only through the daemon's
// pull-mode pump. Both share the preparation and the writing phase below; the readers,
// essences and writers are the transcode engine's.

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <atomic>
#include <future>
#include <variant>

#include <fmt/format.h>

#include "PeripheryState.hpp"
#include "conversion/ffmpeg/AVCFFAudioToAVAudioFileBridge.hpp"
#include "conversion/options/AVCAudioConversionOptions.hpp"
#include "conversion/options/AVCMediaConversionOptions.hpp"
#include "conversion/options/AVCVideoConversionOptions.hpp"
#include "conversion/options/AVCVideoOverlayOptions.hpp"
#include "conversion/transcode/QAVFileConversionSource.hpp"
#include "formats/engines/HDFAppleAVUtility.hpp"
#include "framewell/AppDelegate.hpp"
#include "mediorb/services/AvidMxfServices.hpp"
#include "mediorb/services/RedServices.hpp"
#include "conversion/options/AVCTimecodeTrackOverlay.hpp"
#include "outside/AVFoundation/AVAssetWriter.hpp"
#include "outside/AVFoundation/AVMFoundationAssetMediaURLWriter.hpp"
#include "outside/AVFoundation/AVMFoundationMediaURLReader.hpp"
#include "outside/Crossconst/OptionKeys.hpp"
#include "outside/QuillonAVMediaFoundation/AVMAudioConversions.hpp"
#include "outside/QuillonAVMediaFoundation/AVMAudioMediaEssence.hpp"
#include "outside/QuillonAVMediaFoundation/AVMFoundationMediaEssence.hpp"
#include "outside/QuillonAVMediaFoundation/AVMFoundationVideoMediaEssence.hpp"
#include "outside/QuillonAVMediaFoundation/AVMFrameRateConverter.hpp"
#include "outside/QuillonAVMediaFoundation/AVMPixelConverter.hpp"
#include "outside/QuillonAVMediaFoundation/AVMVideoMediaEssence.hpp"
#include "outside/QuillonFFmpegToolbox/FFMMediaEssence.hpp"
#include "outside/QuillonFFmpegToolbox/FFMMediaURLReader.hpp"
#include "outside/QuillonFFmpegToolbox/FFMMediaURLWriter.hpp"
#include "outside/foundation/Date.hpp"
#include "outside/foundation/KeyedArchive.hpp"
#include "outside/foundation/Log.hpp"

namespace framewell {

namespace fs = std::filesystem;
namespace avm = outside::QuillonAVMediaFoundation;
namespace avf = outside::AVFoundation;
namespace ffm = outside::QuillonFFmpegToolbox;
namespace keys = outside::Crossconst;
namespace fnd = outside::foundation;
namespace log = outside::foundation::log;
using relaywick::RCSConversionStatus;

inline constexpr const char* kFWEngineErrorDomain = "Framewell.Engines";

struct AppDelegate::EngineRun {
    ReportListTaskPtr task;
    TranscoderPtr transcoder;
    mediorb::AVCMediaConversionOptionsPtr options;
    fs::path conversionFolder;
    bool bufferedFrames = false;
    bool omitVideo = false;
    bool omitAudio = false;
    mediorb::QAVTranscoder::EssencePtr videoOutputEssence;
    std::int64_t outputBitDepth = 8;
    std::vector<std::int64_t> list8;
    std::vector<std::int64_t> list16;
    PumpOptions videoTransformationOptions;
    PumpOptions readerOptions;
};

namespace {

std::string secondsName(const char* prefix, const char* extension) {
    return fmt::format("{}{:f}.{}", prefix, fnd::Date::now().timeIntervalSinceReferenceDate(), extension);
}

avm::AVMOptionList optionList(const std::vector<std::int64_t>& values) {
    avm::AVMOptionList list;
    for (auto value : values) list.emplace_back(value);
    return list;
}

std::int64_t statusValue(RCSConversionStatus status) { return static_cast<std::int64_t>(status); }

bool isFoundationOrAvidVideo(const mediorb::QAVTranscoder::EssencePtr& essence) {
    return std::dynamic_pointer_cast<avm::AVMFoundationMediaEssence>(essence) != nullptr ||
           (essence && essence->archiveClassName() == "AVDVideoMediaEssence");
}

// A source of a blank file, read by the platform reader.
// The timecode track the task's overlay asks for, tied to the platform writer's picture
// input: it starts at the overlay's start timecode (the source's, as the parent gives it)
// and counts at the overlay's rate, whose code says whether frames are dropped. Unlike the
// list engine, these engines leave a rate of 0 as it is, so no track is made for it.
void addTimecodeTrack(const std::shared_ptr<avm::AVMMediaWriterInput>& videoInput,
                      const mediorb::AVCVideoConversionOptionsPtr& videoOptions,
                      const mediorb::QAVTranscoder::EssencePtr& videoOutputEssence, const std::string& taskId) {
    const auto overlays = videoOptions ? videoOptions->overlayOptions() : nullptr;
    const auto overlay = overlays ? overlays->avTimecodeTrackOverlay() : nullptr;
    auto* platform = dynamic_cast<avf::AVMFoundationAssetWriterInput*>(videoInput.get());
    if (!overlay || !platform) return;
    auto timecode = avf::AVAssetWriterInput::assetWriterInputWithMediaType(avf::AVMediaTypeTimecode, std::nullopt);
    if (!timecode) return;
    const auto* essence = dynamic_cast<const avm::AVMVideoMediaEssence*>(videoOutputEssence.get());
    if (overlay->visible() && essence)
        timecode->setNaturalSize({essence->dimensions().width, static_cast<double>(overlay->textSize())});
    avm::AVMOptions options;
    options.set(keys::kAVMTimecodeFrameRateKey, static_cast<std::int64_t>(overlay->timecodeFrameRate()));
    options.set(keys::kAVMTimecodeEncodedStartTime, static_cast<std::int64_t>(overlay->bcdStartTimecode()));
    if (platform->createAssociationWithAssetWriterInput(timecode, avf::AVTrackAssociationTypeTimecode, options))
        log::info("Added an av timecode reference");
    else
        log::warning("Framewell: the list task {} gets no timecode track (rate code {}, start {:#x})", taskId,
                     overlay->timecodeFrameRate(), overlay->bcdStartTimecode());
}

AppDelegate::StreamlinedSourceEntry blankEntry(const fs::path& file, bool video) {
    const auto utility = mediorb::HDFAppleAVUtility::sharedInstance();
    auto detail = mediorb::HDFMediaFileDetail::mediaFileDetailForFileAtPath(file.string(), {utility}, {utility}, nullptr);
    AppDelegate::StreamlinedSourceEntry entry;
    entry.fileSource = mediorb::QAVFileConversionSource::fileConversionSourceWithMediaFileDetail(detail, nullptr, nullptr);
    AppDelegate::MediaReaderPtr reader = avf::AVMFoundationMediaURLReader::mediaFileReaderWithMediaVolumeAtURL(file);
    (video ? entry.videoReader : entry.audioReader) = reader;
    return entry;
}

avm::AVMMediaTimeRange firstTrackRange(const AppDelegate::MediaReaderPtr& reader, avm::AVMMediaType type) {
    return reader ? reader->timeRangeOfFirstTrackWithMediaType(type, {}) : avm::kAVMMediaTimeRangeZero;
}

}  // namespace

// ---- Preparation ----

std::unique_ptr<AppDelegate::EngineRun> AppDelegate::prepareAlternativeEngineRun(const ReportListTaskPtr& task,
                                                                                 bool bufferedFrames) {
    auto run = std::make_unique<EngineRun>();
    run->task = task;
    run->bufferedFrames = bufferedFrames;
    const auto endEarly = [&](const char* why) -> std::unique_ptr<EngineRun> {
        log::error("Framewell: the list task {} ends before writing: {}", task->taskId().value_or(""), why);
        conversionTasksEndedForTask(task, std::nullopt, std::nullopt);
        return nullptr;
    };

    // Folders. The shared temporary folder is not emptied here: a list task of the intake
    // may be converting in it. Each run works in a fresh folder of its own inside it.
    if (!applicationTempFolder()) setApplicationTempFolder(task->conversionFolder().value_or(defaultTempFolderPath()));
    const fs::path temporaryFolder = *applicationTempFolder();
    std::error_code ec;
    fs::create_directories(temporaryFolder, ec);
    fs::path folder = temporaryFolder / fmt::format("Conversion-{:f}", fnd::Date::now().timeIntervalSinceReferenceDate());
    for (int n = 2; fs::exists(fs::symlink_status(folder, ec)); ++n)
        folder = temporaryFolder / fmt::format("Conversion-{:f}-{}", fnd::Date::now().timeIntervalSinceReferenceDate(), n);
    if (!createCleanFolderAtPath(folder.string())) return endEarly("no conversion folder could be made");
    task->setConversionFolder(folder.string());
    run->conversionFolder = folder;

    std::optional<relaywick::ErrorObject> failure;
    run->transcoder = makeTranscoderForTask(task, folder.string(), nullptr, failure);
    if (!run->transcoder) {
        task->setConversionError(failure);
        task->setConversionStatus(statusValue(RCSConversionStatus::failed));
        return endEarly("its sources or options cannot be read");
    }
    registerPumpTranscoder(task, run->transcoder);
    run->options = run->transcoder->conversionOptions();
    auto& options = *run->options;
    if (bufferedFrames) {
        // Pictures only; the task keeps the changed options.
        options.setOmitAudio(true);
        relaywick::Json archived = fnd::archiveObject(mediorb::AVCMediaConversionOptions::kArchiveClassName);
        options.encodeWithCoder(archived);
        task->setConversionOptions(archived);
    }
    run->omitVideo = options.omitVideo();
    run->omitAudio = options.omitAudio();
    const auto videoOptions = options.videoConversionOptions();
    if (!run->omitVideo && videoOptions) run->videoOutputEssence = videoOptions->outputEssence();

    // Output bit depth and pixel-format lists: the transcode engine's own rule, so a deep
    // source reaches a deep encoder (each ProRes kind) in the format it takes as it is. The
    // rule also loads the colour-correction file into the options, or clears a file that
    // does not load.
    const auto preferences = run->transcoder->inputFormatPreferences();
    run->outputBitDepth = preferences.outputBitDepth;
    run->list8 = preferences.ordered8BitInputFormats;
    run->list16 = preferences.ordered16BitInputFormats;

    if (!run->omitVideo && videoOptions) {
        run->videoTransformationOptions.set(keys::kAVMImageResizeTypeKey, videoOptions->resizeType());
        if (videoOptions->resizeType() == 3)
            run->videoTransformationOptions.set(keys::kAVMImageCropAnchorKey, videoOptions->cropAnchor());
    }

    // Reader options.
    auto& reader = run->readerOptions;
    reader.set(keys::kAVMOrdered8BitInputFormatList, optionList(run->list8));
    reader.set(keys::kAVMOrdered16BitInputFormatList, optionList(run->list16));
    reader.set(keys::kAVMTempDirectory, folder.string());
    reader.set(keys::kAVMDesiredOutputBitDepthKey, run->outputBitDepth);
    if (run->transcoder->conversionTaskIsUsingFFmpegOutput())
        reader.set(keys::kAVMOmitLPCMAudioBitDepthsKey, avm::AVMOptionList{24});
    if (videoOptions && videoOptions->gpuAcceleration()) reader.set(keys::kAVMUseGPUAccelerationKey, true);
    const auto other = options.otherConversionOptions();
    std::vector<std::string_view> copied{mediorb::services::kRedRocketDeviceNumberKey};
    if (bufferedFrames) copied.emplace_back(keys::kAVMShareOfProcessingResources);
    if (other)
        for (const auto key : copied)
            if (const auto* value = other->find(key)) reader.set(std::string(key), *value);
    if (bufferedFrames) reader.set(keys::kAVMBufferSupplyParadigmKey, std::int64_t{0});
    return run;
}

// ---- Streamlined engine: group dictionaries and gap filling ----

std::vector<AppDelegate::StreamlinedGroupDictionary> AppDelegate::streamlinedGroupDictionaries(
    mediorb::QAVTranscoder& transcoder, const PumpOptions& readerOptions, bool omitVideo, bool omitAudio) {
    const auto conversion = transcoder.conversionOptions();
    const auto videoOptions = conversion ? conversion->videoConversionOptions() : nullptr;
    const auto videoOutputEssence = !omitVideo && videoOptions ? videoOptions->outputEssence() : nullptr;
    std::vector<StreamlinedGroupDictionary> groups;
    for (const auto& group : transcoder.sourceGroups()) {
        StreamlinedGroupDictionary dictionary;
        avm::AVMMediaTimeRange videoRange = avm::kAVMMediaTimeRangeInvalid;
        avm::AVMMediaTimeRange audioRange = avm::kAVMMediaTimeRangeInvalid;
        for (const auto& source : group ? *group : mediorb::QAVTranscoder::SourceGroup{}) {
            if (!source) continue;
            PumpOptions options = readerOptions;
            if (omitAudio) options.set(keys::kAVMOmitAudioKey, true);
            if (isFoundationOrAvidVideo(videoOutputEssence)) options.set(keys::kAVMBufferSupplyParadigmKey, std::int64_t{1});
            const MediaReaderPtr reader =
                transcoder.mediaReaderForFileConversionSource(*source, transcoder.primaryUtilityForFileSource(*source), options);
            if (!reader) continue;
            const auto videoURL = omitVideo ? std::nullopt : reader->fileURLForMediaType(avm::kAVMMediaTypeVideo);
            const auto audioURL = omitAudio ? std::nullopt : reader->fileURLForMediaType(avm::kAVMMediaTypeAudio);
            StreamlinedSourceEntry entry;
            entry.fileSource = source;
            if (videoURL) entry.videoReader = reader;
            if (audioURL) {
                if (!videoURL || *videoURL == *audioURL) {
                    entry.audioReader = reader;
                } else {
                    entry.audioReader = ffm::FFMMediaURLReader::mediaFileReaderWithMediaVolumeAtURL(
                        *audioURL, {{keys::kAVMBufferSupplyParadigmKey, std::int64_t{1}}});
                }
            }
            if (entry.videoReader) videoRange = entry.videoReader->timeRangeOfFirstTrackWithMediaType(avm::kAVMMediaTypeVideo, readerOptions);
            if (entry.audioReader) {
                const auto range = entry.audioReader->timeRangeOfFirstTrackWithMediaType(avm::kAVMMediaTypeAudio, readerOptions);
                if (range.isValid() && (!audioRange.isValid() || audioRange.duration < range.duration)) audioRange = range;
            }
            const auto detail = source->mediaFileDetail();
            dictionary.entries.emplace_back(detail ? detail->filePath() : std::string(), std::move(entry));
        }
        if (videoRange.isValid()) dictionary.videoTimeRange = videoRange;
        if (audioRange.isValid()) dictionary.audioTimeRange = audioRange;
        groups.push_back(std::move(dictionary));
    }
    return groups;
}

void AppDelegate::fillGapsOfStreamlinedGroups(std::vector<StreamlinedGroupDictionary>& groups, const fs::path& conversionFolder,
                                              bool omitVideo, bool omitAudio) {
    const auto videoRanges = std::count_if(groups.begin(), groups.end(), [](const auto& g) { return g.videoTimeRange.has_value(); });
    const auto audioRanges = std::count_if(groups.begin(), groups.end(), [](const auto& g) { return g.audioTimeRange.has_value(); });
    for (auto& group : groups) {
        if (audioRanges > 0 && !omitAudio && group.videoTimeRange && !group.audioTimeRange) {
            auto written = avm::AVMAudioConversions::writeBlankLPCMAudioFileToURL(conversionFolder / secondsName("audio-", "wav"),
                                                                                 *group.videoTimeRange, 48000, 2, 24);
            if (written) {
                auto entry = blankEntry(*written, false);
                group.audioTimeRange = firstTrackRange(entry.audioReader, avm::kAVMMediaTypeAudio);
                group.entries.emplace_back(written->string(), std::move(entry));
            } else {
                log::error("Framewell: the silent audio file could not be written: {}", written.error().message());
            }
        }
        if (videoRanges > 0 && !omitVideo && group.audioTimeRange && !group.videoTimeRange) {
            const auto range = avm::AVMMediaTimeRangeMake(avm::AVMTimeConvertScale(group.audioTimeRange->start, 30000),
                                                          avm::AVMTimeConvertScale(group.audioTimeRange->duration, 30000));
            auto written = avm::AVMPixelConverter::writeBlankQuickTimeVideoFileToURL(
                conversionFolder / secondsName("video-", "mov"), range, avf::AVVideoCodecH264, {1920, 1080});
            if (written) {
                auto entry = blankEntry(*written, true);
                group.videoTimeRange = firstTrackRange(entry.videoReader, avm::kAVMMediaTypeVideo);
                group.entries.emplace_back(written->string(), std::move(entry));
            } else {
                log::error("Framewell: the blank video file could not be written: {}", written.error().message());
            }
        }
    }
}

void AppDelegate::streamlinedAudio_new_executeConversionListTask(const ReportListTaskPtr& task) {
    if (!task) return;
    auto run = prepareAlternativeEngineRun(task, false);
    if (!run) return;
    auto groups = streamlinedGroupDictionaries(*run->transcoder, run->readerOptions, run->omitVideo, run->omitAudio);
    fillGapsOfStreamlinedGroups(groups, run->conversionFolder, run->omitVideo, run->omitAudio);
    if (groups.empty() || task->conversionStatus() == statusValue(RCSConversionStatus::failed)) {
        conversionTasksEndedForTask(task, std::nullopt, std::nullopt);
        return;
    }
    // Pictures and sound in group order, each group's sources in their order; each reader
    // gets the outputs that deliver what the output asks for. Sound that an FFmpeg reader
    // delivers cannot go to the platform's writer as it is, and the FFmpeg writer takes one
    // sound track: such sound becomes the file to be extracted and merged (for FFmpeg's
    // writer combined into one track), with the essences it is read with.
    std::vector<MediaReaderPtr> videoReaders;
    std::vector<EngineAudioItem> audioItems;
    auto& transcoder = *run->transcoder;
    const bool ffmpegOutput = transcoder.conversionTaskIsUsingFFmpegOutput();
    for (const auto& group : groups) {
        for (const auto& [path, entry] : group.entries) {
            if (entry.videoReader && !run->omitVideo) {
                transcoder.buildVideoMediaEssenceForMediaReader(
                    entry.videoReader, *entry.fileSource, run->videoOutputEssence, run->readerOptions,
                    [&](const mediorb::QAVTranscoder::EssencePtr& input, const mediorb::QAVTranscoder::EssencePtr& output) {
                        if (!input && !output) return;
                        entry.fileSource->setVideoMediaEssence(output ? output : input);
                        PumpOptions outputOptions = run->readerOptions;
                        if (input) outputOptions.set(keys::kAVMInputEssenceKey, input);
                        if (output) outputOptions.set(keys::kAVMOutputEssenceKey, output);
                        for (const auto& o : entry.videoReader->unattachedReaderOutputForMediaType(avm::kAVMMediaTypeVideo, outputOptions))
                            entry.videoReader->addOutput(o);
                    });
                videoReaders.push_back(entry.videoReader);
            }
            if (!entry.audioReader || run->omitAudio) continue;
            const bool toExtract =
                ffmpegOutput ? entry.audioReader->mediaEssencesOfType(avm::kAVMMediaTypeAudio, {}).size() > 1
                             : std::dynamic_pointer_cast<ffm::FFMMediaURLReader>(entry.audioReader) != nullptr;
            const auto audioURL = entry.audioReader->fileURLForMediaType(avm::kAVMMediaTypeAudio);
            if (toExtract && audioURL) {
                mediorb::QAVTranscoder::AudioItem file{entry.fileSource, nullptr, nullptr, *audioURL};
                transcoder.buildAudioInputAndOutputEssenceForMediaReader(
                    entry.audioReader, *entry.fileSource, run->readerOptions,
                    [&file](const mediorb::QAVTranscoder::EssencePtr& input, const mediorb::QAVTranscoder::EssencePtr& output) {
                        file.inputEssence = input;
                        file.outputEssence = output;
                    });
                audioItems.emplace_back(std::vector<mediorb::QAVTranscoder::AudioItem>{std::move(file)});
                continue;
            }
            transcoder.buildAudioInputAndOutputEssenceForMediaReader(
                entry.audioReader, *entry.fileSource, run->readerOptions,
                [&](const mediorb::QAVTranscoder::EssencePtr& input, const mediorb::QAVTranscoder::EssencePtr& output) {
                    if (input || output) entry.fileSource->setAudioMediaEssence(output ? output : input);
                    PumpOptions essences;
                    if (input) essences.set(keys::kAVMInputEssenceKey, input);
                    if (output) essences.set(keys::kAVMOutputEssenceKey, output);
                    for (const auto& o : entry.audioReader->unattachedReaderOutputForMediaType(avm::kAVMMediaTypeAudio, essences))
                        entry.audioReader->addOutput(o);
                });
            audioItems.emplace_back(entry.audioReader);
        }
    }
    writeAlternativeEngineOutput(*run, std::move(videoReaders), std::move(audioItems));
}

// ---- Buffered-frames engine ----

void AppDelegate::bufferedFrames_executeConversionListTask(const ReportListTaskPtr& task) {
    if (!task) return;
    auto run = prepareAlternativeEngineRun(task, true);
    if (!run) return;
    const auto dictionaries = run->transcoder->fullyConfiguredMediaReaderDictionariesWithOptions(run->readerOptions);
    if (!dictionaries || dictionaries->empty() || task->conversionStatus() == statusValue(RCSConversionStatus::failed)) {
        conversionTasksEndedForTask(task, std::nullopt, std::nullopt);
        return;
    }
    std::vector<MediaReaderPtr> videoReaders;
    for (const auto& group : *dictionaries)
        if (group.videoReaderPair && group.videoReaderPair->reader) videoReaders.push_back(group.videoReaderPair->reader);
    writeAlternativeEngineOutput(*run, std::move(videoReaders), {});
}

// ---- Writing phase and end ----

AppDelegate::MediaReaderPtr AppDelegate::mergedAudioReaderForFiles(const std::vector<mediorb::QAVTranscoder::AudioItem>& files,
                                                                   EngineRun& run,
                                                                   const mediorb::QAVTranscoder::EssencePtr& audioOutputEssence) {
    const auto audioOptions = run.options->audioConversionOptions();
    std::vector<fs::path> toMerge;
    for (const auto& file : files) {
        const auto essence = file.outputEssence ? file.outputEssence : file.inputEssence;
        if (!std::dynamic_pointer_cast<ffm::FFMAudioMediaEssence>(essence)) {
            toMerge.push_back(file.url);
            continue;
        }
        std::vector<std::int64_t> omitted;
        if (audioOptions) {
            const auto registry = audioOptions->audioTrackOmissionRegistry();
            if (const auto found = registry.find(file.url.string()); found != registry.end()) omitted = found->second;
        }
        std::optional<fnd::Error> error;
        auto extracted = mediorb::AVCFFAudioToAVAudioFileBridge::extractedAudioURLsFromMultiMediaFileAtURL(
            file.url, run.conversionFolder, omitted, &error);
        if (error) log::error("Framewell: the sound of {} could not be extracted: {}", file.url.string(), error->message());
        toMerge.insert(toMerge.end(), extracted.begin(), extracted.end());
    }
    if (toMerge.empty()) return nullptr;

    const auto* essence = dynamic_cast<const avm::AVMAudioMediaEssence*>(audioOutputEssence.get());
    const std::int64_t bitRate = essence ? static_cast<std::int64_t>(essence->bitRate()) : 0;
    const int sampleRate = essence ? static_cast<int>(essence->sampleRate()) : 0;
    const auto lpcm = avm::makeFourCharCode('l', 'p', 'c', 'm');
    const auto mergeFile = run.conversionFolder / secondsName("audio-", "mov");
    const bool monoTracks = audioOptions && audioOptions->outputIndependentMonoTracks();
    const bool combine = !monoTracks || std::dynamic_pointer_cast<ffm::FFMVideoMediaEssence>(run.videoOutputEssence) != nullptr;
    const auto merged =
        combine ? avm::AVMAudioConversions::combineAudioFileURLs(toMerge, mergeFile, lpcm, bitRate, sampleRate,
                                                                essence ? static_cast<int>(essence->channels()) : 0)
                : avm::AVMAudioConversions::createMergedAudioFileWithDiscreteTrackCorrespondingToAudioFileUrls(
                      toMerge, mergeFile, lpcm, bitRate, sampleRate);
    if (!merged) {
        log::error("Framewell: the sound files could not be merged: {}", merged.error().message());
        return nullptr;
    }
    MediaReaderPtr reader = avf::AVMFoundationMediaURLReader::mediaFileReaderWithMediaVolumeAtURL(*merged);
    if (!reader) return nullptr;
    const auto noSource = mediorb::QAVFileConversionSource::fileConversionSourceWithMediaFileDetail(nullptr, nullptr, nullptr);
    run.transcoder->buildAudioInputAndOutputEssenceForMediaReader(
        reader, *noSource, [&](const mediorb::QAVTranscoder::EssencePtr& input, const mediorb::QAVTranscoder::EssencePtr& output) {
            PumpOptions essences;
            if (input) essences.set(keys::kAVMInputEssenceKey, input);
            if (output) essences.set(keys::kAVMOutputEssenceKey, output);
            for (const auto& o : reader->unattachedReaderOutputForMediaType(avm::kAVMMediaTypeAudio, essences)) reader->addOutput(o);
        });
    return reader;
}


void AppDelegate::writeAlternativeEngineOutput(EngineRun& run, std::vector<MediaReaderPtr> videoReaders,
                                               std::vector<EngineAudioItem> audioItems) {
    const auto& task = run.task;
    auto& transcoder = *run.transcoder;
    const auto conversion = run.options;
    const auto videoOptions = conversion->videoConversionOptions();
    const auto audioOptions = conversion->audioConversionOptions();
    const auto other = conversion->otherConversionOptions();
    const auto fail = [&](const std::string& why) {
        log::error("Framewell: the list task {} failed: {}", task->taskId().value_or(""), why);
        task->setConversionError(relaywick::ErrorObject::from(fnd::Error::make(kFWEngineErrorDomain, 1, why)));
    };

    transcoder.validateAllTranscodeOutputSourcesWithOptions(
        PumpOptions{{keys::kAVMOrdered8BitInputFormatList, optionList(run.list8)},
                    {keys::kAVMOrdered16BitInputFormatList, optionList(run.list16)}});
    const auto writer = transcoder.mediaWriterWithDesiredFileName(
        "outFile", other ? other->stringValue(keys::kAVMPreferredExtensionKey) : std::nullopt);
    const auto audioOutputEssence = (!run.omitAudio && audioOptions) ? audioOptions->outputEssence() : nullptr;

    // Sound: the readers in order, and every sound track by its index, each track's
    // outputs in reader order.
    std::vector<MediaReaderPtr> audioReaders;
    mediorb::QAVTranscoder::AudioIORegistry audioRegistry;
    const auto registerOutput = [&](std::int64_t index, const PumpReaderOutputPtr& output, const MediaReaderPtr& reader) {
        auto [entry, made] = audioRegistry.try_emplace(index, mediorb::QAVTranscoder::AudioIOEntry{{}, reader, nullptr});
        entry->second.readerOutputList.push_back(output);
    };
    for (const auto& item : run.omitAudio ? std::vector<EngineAudioItem>{} : audioItems) {
        if (const auto* reader = std::get_if<MediaReaderPtr>(&item)) {
            if (!*reader) continue;
            audioReaders.push_back(*reader);
            std::int64_t index = 0;
            for (const auto& output : (*reader)->outputs())
                if (output && output->mediaType() == avm::kAVMMediaTypeAudio) registerOutput(index++, output, *reader);
            continue;
        }
        if (auto merged = mergedAudioReaderForFiles(std::get<std::vector<mediorb::QAVTranscoder::AudioItem>>(item), run,
                                                    audioOutputEssence)) {
            std::int64_t index = 0;
            for (const auto& output : merged->outputs())
                if (output && output->mediaType() == avm::kAVMMediaTypeAudio) registerOutput(index++, output, merged);
            audioReaders.push_back(std::move(merged));
        }
    }

    // Writer inputs: one for the pictures, one per sound track (the FFmpeg pump feeds a
    // single sound input; the Avid DNx pump writes pictures only).
    WriterInputPtr videoInput, audioInput;
    const auto makeInput = [&](avm::AVMMediaType type, const mediorb::QAVTranscoder::EssencePtr& essence) -> WriterInputPtr {
        if (!writer || !essence) return nullptr;
        PumpOptions settings;
        auto written = essence;
        // Every setting of the video options reaches the engines' encoder, as the
        // transcoder's: restricted bit rate, profile, colour, key frames and the GPU flag too.
        if (type == avm::kAVMMediaTypeVideo && videoOptions)
            settings = mediorb::QAVTranscoder::videoWriterInputSettings(*videoOptions, writer, written);
        periphery::setEssenceOption(settings, keys::kAVMOutputEssenceKey, written);
        auto inputs = writer->unattachedWriterInputsForMediaType(type, settings);
        if (inputs.empty() || !writer->addInput(inputs.front())) return nullptr;
        return inputs.front();
    };
    if (!run.omitVideo && !videoReaders.empty()) videoInput = makeInput(avm::kAVMMediaTypeVideo, run.videoOutputEssence);
    if (videoInput) addTimecodeTrack(videoInput, videoOptions, run.videoOutputEssence, task->taskId().value_or(""));
    const bool avidOutput = dynamic_cast<mediorb::services::QDMAvidMXFVideoMediaWriterInput*>(videoInput.get()) != nullptr;
    const bool ffmpegWriter = std::dynamic_pointer_cast<ffm::FFMMediaWriterInput>(videoInput) != nullptr ||
                              (!videoInput && std::dynamic_pointer_cast<ffm::FFMMediaURLWriter>(writer) != nullptr);
    if (!audioReaders.empty() && audioOutputEssence) {
        if (avidOutput) {
            log::info("Framewell: the Avid DNx output of the list task {} is written without its sound", task->taskId().value_or(""));
        } else if (ffmpegWriter) {
            audioInput = makeInput(avm::kAVMMediaTypeAudio, audioOutputEssence);
        } else {
            for (auto& [index, entry] : audioRegistry)
                if ((entry.writerInput = makeInput(avm::kAVMMediaTypeAudio, audioOutputEssence)) && !audioInput)
                    audioInput = entry.writerInput;
        }
    }
    if (!audioInput) conversion->setOmitAudio(true);

    // Pictures at the output's rate.
    if (videoInput) {
        const auto target = mediorb::QAVTranscoder::essenceForKey(videoInput->outputSettings(), keys::kAVMOutputEssenceKey);
        if (const auto* targetVideo = dynamic_cast<const avm::AVMVideoMediaEssence*>(target.get()))
            for (const auto& reader : videoReaders)
                for (const auto& output : reader->outputs()) {
                    const auto essence = output ? mediorb::QAVTranscoder::essenceForKey(output->options(), keys::kAVMOutputEssenceKey) : nullptr;
                    if (const auto* video = dynamic_cast<const avm::AVMVideoMediaEssence*>(essence.get()))
                        output->setFrameRateConverter(avm::AVMFrameRateManager::frameRateConverterWithInputFrameRate(
                            video->frameRate(), targetVideo->frameRate()));
                }
    }

    // Playback time ranges: the n-th range trims the n-th picture and sound reader. A range
    // that reaches past a reader's end is cut there; one that starts beyond it trims nothing.
    if (const auto* ranges = other ? other->listValue(keys::kAVMPlaybackTimeRangeOrderedDictionariesKey) : nullptr) {
        for (std::size_t index = 0; index < ranges->size(); ++index) {
            const auto* entry = (*ranges)[index].dictionaryValue();
            if (!entry || !entry->contains("inTime") || !entry->contains("duration") || !entry->contains("scale")) continue;
            const auto scale = static_cast<avm::AVMTimeScale>(entry->integerValue("scale", 0));
            const auto start = avm::AVMTimeMake(static_cast<avm::AVMTimeValue>(entry->unsignedValue("inTime", 0)), scale);
            const auto length = avm::AVMTimeMake(static_cast<avm::AVMTimeValue>(entry->unsignedValue("duration", 0)), scale);
            if (!start.isValid() || !length.isValid()) continue;
            for (auto [readers, type] : {std::pair{&videoReaders, avm::kAVMMediaTypeVideo}, std::pair{&audioReaders, avm::kAVMMediaTypeAudio}}) {
                if (index >= readers->size() || !(*readers)[index]) continue;
                const auto& reader = (*readers)[index];
                const auto duration = reader->durationOfLongestTrackOfMediaType(type);
                if (!duration.isNumeric() || duration.timescale <= 0) continue;
                const auto from = avm::AVMTimeConvertScale(start, duration.timescale);
                auto span = avm::AVMTimeConvertScale(length, duration.timescale);
                if (!(from < duration)) continue;
                if (avm::AVMTimeAdd(from, span) > duration) span = avm::AVMTimeSubtract(duration, from);
                reader->setMediaRangeOfInterest(avm::AVMMediaTimeRangeMake(from, span));
            }
        }
    }

    const bool report = !task->ignoreReportingProgress();
    // A cancel ends this run only when it reached the run's own transcoder.
    const auto cancelled = [&transcoder] { return transcoder.receivedCancelInstruction(); };
    bool began = false;
    if (!writer) fail("no writer could be made for the output");
    else if (!(videoInput || audioInput)) fail("the output has nothing to write");
    else if (!(began = writer->beginWritingMedia())) fail("the writer could not begin writing");

    if (began) {
        // The buffered-frames engine always pulls through the daemon's own pump and says
        // nothing while it converts; the streamlined one takes the transcode engine's pump
        // that fits its writer inputs.
        const PumpProgressBlock progress = [&](double fraction) { updateCompletionPercentageForTask(task, fraction); };
        // A source that failed mid-file fails the task rather than leaving a short file.
        const auto pumpProgress = [&](const std::optional<outside::foundation::Error>& error, double fraction) {
            if (error) fail(error->description);
            else progress(fraction);
        };
        if (run.bufferedFrames) {
            executeAVCovnversionForOrderedVideoReaders(videoReaders, audioReaders, videoInput, audioInput, task,
                                                       run.videoTransformationOptions, [](double) {});
        } else if (avidOutput) {
            transcoder.executeAvidDNXConversionForOrderedVideoReaders(videoReaders, audioReaders, videoInput, nullptr,
                                                                      run.videoTransformationOptions, pumpProgress);
        } else if (ffmpegWriter) {
            transcoder.executeFFmpegOutputConversionForOrderedVideoReaders(videoReaders, audioReaders, videoInput, audioInput,
                                                                          run.videoTransformationOptions, pumpProgress);
            for (const auto& input : writer->inputs()) {
                std::promise<void> finished;
                input->markInputAsFinishedWithCompletionHandler([&finished](avm::AVMMediaWriterInputStatus) { finished.set_value(); });
                finished.get_future().wait();
            }
        } else {
            std::atomic<bool> pumpFailed{false};
            transcoder.executeAVCovnversionForOrderedVideoReaders(
                videoReaders, audioReaders, videoInput, &audioRegistry, run.videoTransformationOptions,
                [&](const std::optional<fnd::Error>& error, double fraction) {
                    if (error) pumpFailed.store(true);
                    else progress(fraction);
                },
                [this](const std::string& path) { setVideoFileCurrentlyBeingRead(path); });
            if (pumpFailed.load() && !cancelled()) fail("a reader or writer input failed");
        }
        for (const auto& input : writer->inputs())
            if (input->inputStatus() == avm::AVMMediaWriterInputStatus::failed) fail("a writer input failed");
        // The file is whole only once the writer has finished it, so it is finished here
        // after either pump (unless the run was cancelled or failed).
        if (!cancelled() && !task->conversionError()) {
            std::promise<avm::AVMMediaWriterStatus> closed;
            writer->finishMediaWritingWithCompletionHandler([&closed](avm::AVMMediaWriterStatus status) { closed.set_value(status); });
            if (closed.get_future().get() != avm::AVMMediaWriterStatus::completed) fail("the writer could not finish the file");
        }
    }
    // The completed file takes its output name only now; until then it has a staged name.
    std::optional<std::string> placedFile;
    if (const auto* urlWriter = dynamic_cast<avm::AVMFoundationMediaURLWriter*>(writer.get());
        urlWriter && began && !cancelled() && !task->conversionError()) {
        if (const auto placed = transcoder.moveStagedOutputIntoPlace(urlWriter->mediaURL())) placedFile = placed->string();
        else fail(placed.error().message());
    }
    if (writer && (cancelled() || task->conversionError())) writer->cancelWriting();

    std::optional<std::string> outputFile;
    if (const auto* urlWriter = dynamic_cast<avm::AVMFoundationMediaURLWriter*>(writer.get()); urlWriter && began)
        outputFile = placedFile.value_or(urlWriter->mediaURL().string());
    if (!cancelled() && !task->conversionError()) {
        if (report) updateCompletionPercentageForTask(task, 1.0);
        task->setConversionStatus(statusValue(RCSConversionStatus::complete));
    } else if (cancelled()) {
        task->setConversionStatus(statusValue(RCSConversionStatus::canceled));
    } else {
        task->setConversionStatus(statusValue(RCSConversionStatus::failed));
    }
    if (report) conversionTasksEndedForTask(task, outputFile, std::nullopt);
    log::info("Done");
}

}  // namespace framewell
