// Preparing one reader of one source for a list task: which essence its track holds (the
// input), which one its outputs are asked to deliver (the intermediate) and which one the
// writer writes (the output), and the outputs that deliver them. Also the delegate that
// reader outputs are given and the daemon's answers as a time-code source.

#include <algorithm>

extern "C" {
#include <libavutil/pixfmt.h>
}

#include "PeripheryState.hpp"
#include "conversion/ffmpeg/AVCExternalMediaConverter.hpp"
#include "conversion/options/AVCAudioConversionOptions.hpp"
#include "conversion/options/AVCMediaConversionOptions.hpp"
#include "conversion/options/AVCVideoConversionOptions.hpp"
#include "framewell/AppDelegate.hpp"
#include "mediorb/services/ArriRawServices.hpp"
#include "mediorb/services/CinemaDngServices.hpp"
#include "mediorb/services/RedServices.hpp"
#include "outside/AVFoundation/AVMFoundationMediaURLReader.hpp"
#include "outside/Crossconst/OptionKeys.hpp"
#include "outside/QuillonAVMediaFoundation/AVMFoundationMediaEssence.hpp"
#include "outside/QuillonAVMediaFoundation/AVMFoundationVideoMediaEssence.hpp"
#include "outside/QuillonAVMediaFoundation/AVMMediaFormat.hpp"
#include "outside/QuillonAVMediaFoundation/AVMPixelFormat.hpp"
#include "outside/QuillonAVMediaFoundation/AVMTimecodeSource.hpp"
#include "outside/QuillonAVMediaFoundation/AVMVideoMediaEssence.hpp"
#include "outside/QuillonFFmpegToolbox/FFMBase.hpp"
#include "outside/QuillonFFmpegToolbox/FFMMediaEssence.hpp"
#include "outside/QuillonFFmpegToolbox/FFMVideoMediaFrameTransformer.hpp"
#include "outside/foundation/KeyedArchive.hpp"
#include "outside/foundation/Log.hpp"

namespace framewell {

namespace fs = std::filesystem;
namespace avm = outside::QuillonAVMediaFoundation;
namespace avf = outside::AVFoundation;
namespace ffm = outside::QuillonFFmpegToolbox;
namespace keys = outside::Crossconst;
namespace svc = mediorb::services;
namespace log = outside::foundation::log;

namespace {

using periphery::kARGB32;
using periphery::kB64a;
using periphery::kYuvs;

using EssencePtr = AppDelegate::MediaEssencePtr;

// A null pointer and an essence that is not video both come back as null, so callers need one test
// for either case.
avm::AVMVideoMediaEssence* videoOf(const EssencePtr& essence) { return dynamic_cast<avm::AVMVideoMediaEssence*>(essence.get()); }

bool isFFmpegVideo(const EssencePtr& essence) { return dynamic_cast<ffm::FFMVideoMediaEssence*>(essence.get()) != nullptr; }

// An essence stored under the key of an output's options, whichever class it was stored as.
EssencePtr essenceUnder(const avm::AVMOptions& options, const char* key) {
    return mediorb::QAVTranscoder::essenceForKey(options, key);
}

constexpr auto setEssence = periphery::setEssenceOption;

// The daemon as the reader outputs' delegate and as a time-code source.
class ReaderOutputDelegate final : public avm::AVMMediaReaderOutputDelegate, public avm::AVMTimecodeSource {
public:
    // The daemon is held by reference only, so it has to outlive any use of this delegate through
    // the outputs it was given to.
    explicit ReaderOutputDelegate(const AppDelegate& daemon) : daemon_(daemon) {}

    // Platform video in, platform video out, of another size: FFmpeg scales it.
    std::shared_ptr<avm::AVMMediaTransformer> mediaTransformerForInputEssence(const EssencePtr& input, const EssencePtr& output,
                                                                              const avm::AVMOptions& options) override {
        const auto* in = dynamic_cast<avm::AVMFoundationVideoMediaEssence*>(input.get());
        const auto* out = dynamic_cast<avm::AVMFoundationVideoMediaEssence*>(output.get());
        // A null essence or an FFmpeg one fails its cast and ends here with no transformer, as do
        // equal sizes. With 3840x2160 in and 1920x1080 out, both platform video, the FFmpeg
        // transformer is built.
        if (!in || !out || avm::AVMMediaFormat::dimensionsAreEqual(in->dimensions(), out->dimensions())) return nullptr;
        return ffm::FFMVideoMediaFrameTransformer::videoTransformerWithInputEssence(input, output, options);
    }

    avm::AVMBCDTimecode currentEncodedTimecode() override {
        return static_cast<avm::AVMBCDTimecode>(daemon_.currentEncodedTimecode());
    }
    void nextMediaBuffer(std::function<void(const std::shared_ptr<avm::AVMMediaBuffer>&)>) override {}
    bool isFinished() override { return false; }

private:
    const AppDelegate& daemon_;
};

// The task's working options (those its pumps use) and writing them back into the task.
mediorb::AVCMediaConversionOptionsPtr optionsOfTask(AppDelegate& daemon, const ReportListTaskPtr& task) {
    // Null when the task has no transcoder yet. The essence negotiation reads that as a task
    // without a wanted output, while adding the outputs stops altogether.
    const auto transcoder = daemon.pumpTranscoderForTask(task);
    return transcoder ? transcoder->conversionOptions() : nullptr;
}

// The task keeps an archived form of its options, so changes to the working options reach it only
// when they are encoded again and set here as a whole.
void storeOptionsInTask(const ReportListTaskPtr& task, const mediorb::AVCMediaConversionOptionsPtr& options) {
    if (!task || !options) return;
    relaywick::Json archived = outside::foundation::archiveObject(mediorb::AVCMediaConversionOptions::kArchiveClassName);
    options->encodeWithCoder(archived);
    task->setConversionOptions(archived);
}

// Any type other than video is answered from the audio options. Null may mean no options, no
// section for that type, or a section without an output essence; callers cannot tell these apart.
EssencePtr outputEssenceOfType(const mediorb::AVCMediaConversionOptionsPtr& options, AppDelegate::MediaType type) {
    if (!options) return nullptr;
    if (type == avm::kAVMMediaTypeVideo) {
        const auto video = options->videoConversionOptions();
        return video ? video->outputEssence() : nullptr;
    }
    const auto audio = options->audioConversionOptions();
    return audio ? audio->outputEssence() : nullptr;
}

// A missing section is created first, even when the essence being stored is null. Clearing the
// output of an omitted track therefore leaves a section with no output essence.
void setOutputEssenceOfType(const mediorb::AVCMediaConversionOptionsPtr& options, AppDelegate::MediaType type,
                            const EssencePtr& essence) {
    if (!options) return;
    if (type == avm::kAVMMediaTypeVideo) {
        if (!options->videoConversionOptions())
            options->setVideoConversionOptions(mediorb::AVCVideoConversionOptions::videoConversionOptions());
        options->videoConversionOptions()->setOutputEssence(essence);
    } else {
        if (!options->audioConversionOptions())
            options->setAudioConversionOptions(mediorb::AVCAudioConversionOptions::audioConversionOptions());
        options->audioConversionOptions()->setOutputEssence(essence);
    }
}

// Only the presence of the key counts here; the transformer itself is passed on later, when the
// outputs are requested.
bool hasColorTransformer(const mediorb::AVCMediaConversionOptionsPtr& options) {
    const auto other = options ? options->otherConversionOptions() : nullptr;
    return other && other->find(keys::kAVMColorTransformerKey) != nullptr;
}

// A new platform video essence with the input's attributes where it sets none.
EssencePtr platformIntermediate(const EssencePtr& input, std::optional<std::int64_t> pixelFormat) {
    auto intermediate = avm::AVMFoundationVideoMediaEssence::mediaEssence();
    if (pixelFormat) intermediate->setPixelFormat(*pixelFormat);
    intermediate->updateUninitializedAttributesToMatchEssence(*input);
    return intermediate;
}

}  // namespace

std::shared_ptr<avm::AVMMediaReaderOutputDelegate> AppDelegate::readerOutputDelegate() {
    std::lock_guard lock(periphery_->mutex);
    // Created on first use under the mutex, so concurrent callers get one shared delegate instead
    // of each storing its own.
    if (!periphery_->readerOutputDelegate) periphery_->readerOutputDelegate = std::make_shared<ReaderOutputDelegate>(*this);
    return periphery_->readerOutputDelegate;
}

AppDelegate::MediaReaderPtr AppDelegate::mediaReaderForTask(const ReportListTaskPtr&, const HDFUtilityPtr&, bool) { return nullptr; }

// Works out input, intermediate and output for one media type. Bad arguments or another media type
// return without calling the block. Otherwise the block runs once: with three nulls when the
// reader shows no essence, with the input alone when no audio format is proposed, and else with
// input and output, where the intermediate may still be null for a video input that fits none of
// the cases.
void AppDelegate::validatedMediaEssenceSequenceForFileSource(const FileConversionSourcePtr& source, MediaType mediaType,
                                                             const MediaReaderPtr& reader, const ReportListTaskPtr& task,
                                                             const EssenceTripleBlock& completionBlock) {
    if (!source || !reader || !completionBlock) return;
    if (mediaType != avm::kAVMMediaTypeVideo && mediaType != avm::kAVMMediaTypeAudio) return;
    const bool video = mediaType == avm::kAVMMediaTypeVideo;
    const auto options = optionsOfTask(*this, task);
    const EssencePtr taskOutput = outputEssenceOfType(options, mediaType);

    // 1-2. The input: what the source knew, completed from the reader's first essence.
    const EssencePtr known = video ? source->videoMediaEssence() : source->audioMediaEssence();
    avm::AVMOptions enumeration;
    // The wanted output is mentioned only to a reader that scales by itself, and only when its
    // frame dimensions are valid; otherwise the enumeration gets empty options.
    if (video && taskOutput && reader->canAutoScaleVideo() && videoOf(taskOutput) &&
        avm::AVMMediaFormat::frameDimensionsAreValid(videoOf(taskOutput)->dimensions()))
        setEssence(enumeration, keys::kAVMOutputEssenceKey, taskOutput);
    EssencePtr input;
    // The input is tested straight after this call, so the enumeration has to run its callback
    // before it returns.
    reader->enumerateMediaEssenceListForMediaTypes(mediaType, enumeration,
                                                   [&](avm::AVMMediaType, const avm::AVMEssenceList& essences, bool& stop) {
                                                       // Set before the check for an empty list, so only
                                                       // the first list is looked at: if it is empty, no
                                                       // input is found.
                                                       stop = true;
                                                       if (essences.empty() || !essences.front()) return;
                                                       if (known) {
                                                           // What the source already knew wins and the reader
                                                           // only fills the gaps. Working on a copy keeps the
                                                           // essence stored in the source unchanged until the
                                                           // caller replaces it.
                                                           input = known->copy();
                                                           input->updateUninitializedAttributesToMatchEssence(*essences.front());
                                                       } else {
                                                           // Taken without a copy, so a pixel format set on the
                                                           // input further down changes the very object the
                                                           // reader handed over.
                                                           input = essences.front();
                                                       }
                                                   });
    if (!input) {
        completionBlock(nullptr, nullptr, nullptr);
        return;
    }
    // 3. The desired output.
    EssencePtr output = taskOutput ? taskOutput : input->copy();
    EssencePtr intermediate;

    if (video) {
        auto* in = videoOf(input);
        auto* out = videoOf(output);
        const bool lut = hasColorTransformer(options);
        // Also false when either side is not video, which is why the code that uses it tests the
        // output pointer again.
        const bool sameSize = in && out && avm::AVMMediaFormat::dimensionsAreEqual(in->dimensions(), out->dimensions());
        // The intermediate is captured by reference and looked up when called, so the call has to
        // follow its assignment; before that it is null and nothing is set.
        const auto takeOutputSize = [&] {
            if (!sameSize && out)
                if (auto* i = videoOf(intermediate)) i->setDimensions(out->dimensions());
        };
        const bool inFF = isFFmpegVideo(input), outFF = isFFmpegVideo(output);
        // Only a wanted output can ask for a depth. 16 bits gives kB64a, and any other value, such
        // as 8 or 10, gives kARGB32. No value means the intermediate keeps the input's format.
        const auto bitDepthFormat = [&]() -> std::optional<std::int64_t> {
            if (!taskOutput || !videoOf(taskOutput)) return std::nullopt;
            return videoOf(taskOutput)->pixelBitDepth() == 16 ? kB64a : kARGB32;
        };
        if (inFF && outFF) {
            intermediate = input->copy();
            // This essence takes FFmpeg's own pixel format constant, where the platform essences
            // below take kARGB32.
            if (lut) in->setPixelFormat(AV_PIX_FMT_ARGB);
            takeOutputSize();
        } else if (inFF) {
            // FFmpeg decodes and the platform writes. Format and size are set before the fill,
            // which touches only unset attributes: for a 3840x2160 input and a 1920x1080 output,
            // the intermediate is 1920x1080 and takes the rest from the input.
            auto platform = avm::AVMFoundationVideoMediaEssence::mediaEssence();
            if (lut) platform->setPixelFormat(kARGB32);
            if (!sameSize && out) platform->setDimensions(out->dimensions());
            platform->updateUninitializedAttributesToMatchEssence(*input);
            intermediate = platform;
        } else if (outFF) {
            // The output size is not applied in this case: a 3840x2160 input meant for a 1920x1080
            // output is still delivered at 3840x2160, so the size change is left to a later stage.
            // The format is always set, so the input's own one is never carried over.
            intermediate = platformIntermediate(input, lut ? kARGB32 : kYuvs);
        } else if (dynamic_cast<svc::ARRVideoMediaEssence*>(input.get())) {
            std::optional<std::int64_t> format = bitDepthFormat();
            // Comes after the depth choice so that it overrides it: a 16-bit output with a colour
            // transformer is delivered as kARGB32, not kB64a.
            if (lut) format = kARGB32;
            intermediate = platformIntermediate(input, format);
            takeOutputSize();
        } else if (dynamic_cast<svc::REDVideoMediaEssence*>(input.get()) || dynamic_cast<svc::ADBVideoMediaEssence*>(input.get())) {
            std::optional<std::int64_t> format;
            // A pixel format set on the task's platform output comes first, the bit depth is asked
            // only without one, and a colour transformer overrides both. The cast runs on the task
            // output, not on the copy of the input that may stand in for it.
            if (const auto* platformOut = dynamic_cast<avm::AVMFoundationVideoMediaEssence*>(taskOutput.get());
                platformOut && platformOut->pixelFormat() != avm::kAVMUnsetInteger)
                format = platformOut->pixelFormat();
            else
                format = bitDepthFormat();
            if (lut) format = kARGB32;
            intermediate = platformIntermediate(input, format);
            takeOutputSize();
        } else if (dynamic_cast<avm::AVMFoundationMediaEssence*>(input.get())) {
            // Set before the copy, so input and intermediate both have the format that goes with
            // the colour transformer.
            if (lut && in) in->setPixelFormat(kARGB32);
            intermediate = input->copy();
            takeOutputSize();
        }
        // Gaps are filled from the intermediate and not from the input, because the intermediate
        // is what the writer's side will receive. Attributes the output already has, such as its
        // own size, stay as they are.
        if (intermediate) output->updateUninitializedAttributesToMatchEssence(*intermediate);
    } else {
        auto* ffOutput = dynamic_cast<ffm::FFMAudioMediaEssence*>(output.get());
        const bool inFF = dynamic_cast<ffm::FFMAudioMediaEssence*>(input.get()) != nullptr;
        if (ffOutput && !inFF) {
            // These outputs are requested only to learn which format the reader would deliver and
            // are never added to it. The caller requests its own set later, with the intermediate
            // chosen here.
            const auto outputs = reader->unattachedReaderOutputForMediaType(avm::kAVMMediaTypeAudio, {});
            const EssencePtr proposed = outputs.empty() || !outputs.front()
                                            ? nullptr
                                            : essenceUnder(outputs.front()->options(), keys::kAVMOutputEssenceKey);
            if (!proposed) {
                // Without a proposed format the FFmpeg output cannot be completed. The null output
                // makes the caller skip this track.
                completionBlock(input, nullptr, nullptr);
                return;
            }
            // The gaps are filled first so that the validation works on the completed essence
            // rather than on one with unset values.
            output->updateUninitializedAttributesToMatchEssence(*proposed);
            ffm::FFMBase::ensureAudioMediaEssenceIsValid(*ffOutput);
            intermediate = proposed;
        } else if (ffOutput && inFF) {
            output->updateUninitializedAttributesToMatchEssence(*input);
            ffm::FFMBase::ensureAudioMediaEssenceIsValid(*ffOutput);
            // Input and intermediate are one object here: the reader is asked for the track in the
            // form it already has.
            intermediate = input;
        } else {
            // For an output that is not FFmpeg audio, the reader is asked to deliver the final
            // format directly, so intermediate and output are one object.
            intermediate = output;
        }
    }
    completionBlock(input, intermediate, output);
}

// Video is handled before audio because its result decides where the audio comes from: from this
// reader, or from files extracted beforehand and read by readers of their own. Both parts change
// the task's working options, which are archived into the task at the end. Missing arguments or
// options return before anything is changed.
void AppDelegate::addMediaReaderOutputsToMediaReader(const MediaReaderPtr& reader, const FileConversionSourcePtr& source,
                                                     const ReportListTaskPtr& task,
                                                     const ReadersCreatedBlock& additionalConfiguredReadersCreatedBlock) {
    if (!reader || !source || !task) return;
    const auto options = optionsOfTask(*this, task);
    if (!options) return;
    bool externalAudio = false;

    // ---- Video ----
    if (options->omitVideo()) {
        // Cleared both in the source and in the options, so that no essence from an earlier
        // preparation survives for an omitted track.
        source->setVideoMediaEssence(nullptr);
        setOutputEssenceOfType(options, avm::kAVMMediaTypeVideo, nullptr);
    } else {
        validatedMediaEssenceSequenceForFileSource(
            source, avm::kAVMMediaTypeVideo, reader, task,
            [&](const EssencePtr& input, const EssencePtr& intermediate, const EssencePtr& output) {
                if (!input || !output) return;
                // FFmpeg video going to a platform output takes its audio from extracted files.
                // The flag is set only here, so it stays false when video is omitted or no usable
                // essences were found, and the audio then comes from the reader.
                externalAudio = isFFmpegVideo(input) && dynamic_cast<avm::AVMFoundationVideoMediaEssence*>(output.get());
                source->setVideoMediaEssence(input);
                setOutputEssenceOfType(options, avm::kAVMMediaTypeVideo, output);
                avm::AVMOptions transformation;
                setEssence(transformation, keys::kAVMInputEssenceKey, input);
                // When no separate intermediate was chosen, the outputs are asked for the final
                // essence itself.
                const EssencePtr delivered = intermediate ? intermediate : output;
                setEssence(transformation, keys::kAVMOutputEssenceKey, delivered);
                const auto* in = videoOf(input);
                const auto* out = videoOf(delivered);
                // Resize type and crop anchor matter only when the delivered frame differs in size
                // from the source, so equal sizes leave both keys out. Without video options both
                // are 0.
                if (in && out && !avm::AVMMediaFormat::dimensionsAreEqual(in->dimensions(), out->dimensions())) {
                    const auto videoOptions = options->videoConversionOptions();
                    transformation.set(keys::kAVMImageResizeTypeKey, videoOptions ? videoOptions->resizeType() : std::int64_t{0});
                    transformation.set(keys::kAVMImageCropAnchorKey, videoOptions ? videoOptions->cropAnchor() : std::int64_t{0});
                }
                // Passed on under the same key, so the outputs find the transformer whose presence
                // already shaped the pixel formats during the negotiation.
                if (const auto other = options->otherConversionOptions())
                    if (const auto* transformer = other->find(keys::kAVMColorTransformerKey))
                        transformation.set(keys::kAVMColorTransformerKey, *transformer);
                for (const auto& added : reader->unattachedReaderOutputForMediaType(avm::kAVMMediaTypeVideo, transformation)) {
                    // An output the reader refuses is skipped and gets no delegate; the others are
                    // still tried.
                    if (!reader->addOutput(added)) continue;
                    added->setDelegate(readerOutputDelegate());
                    log::info("output added");
                }
            });
    }

    // ---- Audio ----
    if (options->omitAudio()) {
        source->setAudioMediaEssence(nullptr);
        setOutputEssenceOfType(options, avm::kAVMMediaTypeAudio, nullptr);
    } else if (externalAudio) {
        std::vector<MediaReaderPtr> readers;
        const auto detail = source->mediaFileDetail();
        const auto folder = task->conversionFolder();
        // Without file details or a conversion folder nothing is extracted. The list of readers
        // then stays empty, and the block below is still told so.
        if (detail && folder) {
            std::vector<fs::path> files;
            mediorb::AVCExternalMediaConverter::asynchronuslyExtractAndConvertToLPCMAudioChannelsInMediaFile(
                detail->filePath(), *folder, nullptr, nullptr,
                [&files](const std::vector<fs::path>& extracted, const std::optional<outside::foundation::Error>&) {
                    files = extracted;
                });
            for (const auto& file : files) {
                auto extractedReader = avf::AVMFoundationMediaURLReader::mediaFileReaderWithMediaVolumeAtURL(file);
                // A file that cannot be opened is left out, so there may be fewer readers than
                // extracted files.
                if (!extractedReader) continue;
                for (const auto& added :
                     extractedReader->unattachedReaderOutputForMediaType(avm::kAVMMediaTypeAudio, {{keys::kAVMPassThroughKey, false}}))
                    extractedReader->addOutput(added);
                readers.push_back(extractedReader);
            }
        }
        if (!readers.empty()) {
            // The first output of the first reader stands for all extracted files. Its essence
            // fills the gaps of a wanted audio output, whose own settings win, or becomes the
            // output when the task names none.
            const auto outputs = readers.front()->outputs();
            const EssencePtr first = outputs.empty() ? nullptr : essenceUnder(outputs.front()->options(), keys::kAVMOutputEssenceKey);
            if (first) {
                if (const auto existing = outputEssenceOfType(options, avm::kAVMMediaTypeAudio))
                    existing->updateUninitializedAttributesToMatchEssence(*first);
                else
                    setOutputEssenceOfType(options, avm::kAVMMediaTypeAudio, first);
            }
        }
        // Called with an empty list too, so the caller learns that extraction gave nothing. The
        // block is used only in this branch, since in the others the given reader carries all the
        // outputs.
        if (additionalConfiguredReadersCreatedBlock) additionalConfiguredReadersCreatedBlock(readers);
    } else {
        validatedMediaEssenceSequenceForFileSource(
            source, avm::kAVMMediaTypeAudio, reader, task,
            [&](const EssencePtr& input, const EssencePtr& intermediate, const EssencePtr& output) {
                if (!input || !output) return;
                source->setAudioMediaEssence(input);
                setOutputEssenceOfType(options, avm::kAVMMediaTypeAudio, output);
                avm::AVMOptions essences;
                setEssence(essences, keys::kAVMInputEssenceKey, input);
                if (intermediate) setEssence(essences, keys::kAVMOutputEssenceKey, intermediate);
                // No delegate is set on audio outputs: its transformer handles platform video
                // only.
                for (const auto& added : reader->unattachedReaderOutputForMediaType(avm::kAVMMediaTypeAudio, essences))
                    if (reader->addOutput(added)) log::info("output added");
            });
    }
    // Has to come last, since both the video and the audio part change the working options;
    // archived earlier, the task would miss the audio output.
    storeOptionsInTask(task, options);
}

// The short form for an essence that is already settled: it is passed as the input with no wanted
// output, size or colour options, and neither the source nor a task is touched. A null or
// non-video essence adds nothing.
void AppDelegate::addMediaReaderOutputsToMediaReader(const MediaReaderPtr& reader, const MediaEssencePtr& essenceForReaderOutput,
                                                     const ReadersCreatedBlock&) {
    if (!reader || !videoOf(essenceForReaderOutput)) return;
    avm::AVMOptions options;
    setEssence(options, keys::kAVMInputEssenceKey, essenceForReaderOutput);
    for (const auto& added : reader->unattachedReaderOutputForMediaType(avm::kAVMMediaTypeVideo, options)) {
        if (!reader->addOutput(added)) continue;
        added->setDelegate(readerOutputDelegate());
        log::info("output added");
    }
}

}  // namespace framewell
