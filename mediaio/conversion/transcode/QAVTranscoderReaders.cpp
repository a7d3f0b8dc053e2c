// The readers of every source group, and the audio the readers cannot deliver directly:
// streams that have to be extracted and merged into one file, and ".au" files read
// through their extracted audio.

#include <algorithm>
#include <cctype>
#include <cstdio>

#include "conversion/ffmpeg/AVCFFAudioToAVAudioFileBridge.hpp"
#include "conversion/options/AVCAudioConversionOptions.hpp"
#include "conversion/options/AVCVideoConversionOptions.hpp"
#include "conversion/transcode/QAVFileConversionSource.hpp"
#include "conversion/transcode/QAVTranscoder.hpp"
#include "formats/base/HDFMediaFileDetail.hpp"
#include "formats/engines/HDFAppleAVUtility.hpp"
#include "mediorb/services/AvidDnxServices.hpp"
#include "outside/AVFoundation/AVMFoundationMediaURLReader.hpp"
#include "outside/Crossconst/OptionKeys.hpp"
#include "outside/QuillonAVMediaFoundation/AVMAudioConversions.hpp"
#include "outside/QuillonAVMediaFoundation/AVMAudioStreamDescription.hpp"
#include "outside/QuillonAVMediaFoundation/AVMFoundationMediaEssence.hpp"
#include "outside/QuillonAVMediaFoundation/AVMPixelConverter.hpp"
#include "outside/QuillonFFmpegToolbox/FFMMediaEssence.hpp"
#include "outside/QuillonFFmpegToolbox/FFMMediaURLReader.hpp"
#include "outside/foundation/Date.hpp"
#include "outside/foundation/Log.hpp"

namespace mediorb {

namespace avm = outside::QuillonAVMediaFoundation;
namespace avf = outside::AVFoundation;
namespace ffm = outside::QuillonFFmpegToolbox;
namespace keys = outside::Crossconst;
namespace log = outside::foundation::log;

namespace {

// "<prefix><seconds since the reference date, %f><extension>"
std::string temporaryName(const std::string& prefix, const char* extension = ".wav") {
    // %f prints six decimals, so the prefix "AUConvert" at 700000000.25 seconds gives
    // "AUConvert700000000.250000.wav". Names with the same prefix and extension differ only if the
    // clock has moved by about a microsecond between calls.
    char seconds[64];
    std::snprintf(seconds, sizeof seconds, "%f", outside::foundation::Date::now().timeIntervalSinceReferenceDate());
    return prefix + seconds + extension;
}

// Merges the inputs into one linear PCM file and returns the path the writer reports, which is the
// one to use rather than the requested output. A failed write is logged; a result that is not a
// regular file gives nullopt without a log line.
std::optional<std::filesystem::path> combined(const std::vector<std::filesystem::path>& inputs,
                                              const std::filesystem::path& output, std::int64_t bitRate, int sampleRate) {
    // Every channel of every input is kept (a channel count of 0), so streams of more than
    // one channel lose none.
    auto written = avm::AVMAudioConversions::combineAudioFileURLs(inputs, output, avm::kAVMAudioFormatLinearPCM, bitRate,
                                                                  sampleRate, 0);
    if (!written) {
        log::error("Audio files could not be combined: {}", written.error().message());
        return std::nullopt;
    }
    // Passing an error code makes a file system error read as "not a regular file" instead of
    // throwing.
    std::error_code error;
    if (!std::filesystem::is_regular_file(*written, error)) return std::nullopt;
    return *written;
}

}  // namespace

// Extracts the sound into files in the folder, then passes them all through combined, even when
// there is just one. Gives nullopt when nothing was extracted, the sample rate is out of range or
// the merge fails, and the caller then treats the source as having no sound.
std::optional<std::filesystem::path> QAVTranscoder::extractAndMergeAudioForMediaFileAtURL(const std::filesystem::path& url,
                                                                                         const std::filesystem::path& folder,
                                                                                         const std::string& mergeFileName,
                                                                                         std::int64_t bitRate,
                                                                                         std::int64_t sampleRate) {
    const auto extracted = AVCFFAudioToAVAudioFileBridge::extractedAudioURLsFromMultiMediaFileAtURL(url, folder, {}, nullptr);
    if (extracted.empty()) return std::nullopt;
    // The bounds keep the later cast to int from changing the value; 0 is accepted and passed on.
    if (sampleRate < 0 || sampleRate > 1000000) return std::nullopt;
    // Only the last component of the name is used, so the file stays in the folder.
    const auto name = std::filesystem::path(mergeFileName).filename().string();
    return combined(extracted, folder / temporaryName(name), bitRate, static_cast<int>(sampleRate));
}

// Never fails: when there is nothing to convert or a step goes wrong, the url passed in comes
// back. A caller can therefore compare the result with its argument to learn whether the file was
// replaced.
std::filesystem::path QAVTranscoder::nonAUAudioURLForAudioURL(const std::filesystem::path& url,
                                                              const std::filesystem::path& folder) {
    // The extension is compared in lower case, so ".AU" counts as well. The cast to unsigned char
    // matters because tolower is undefined for negative char values.
    std::string extension = url.extension().string();
    std::transform(extension.begin(), extension.end(), extension.begin(),
                   [](unsigned char c) { return static_cast<char>(std::tolower(c)); });
    if (extension != ".au") return url;
    const auto extracted = AVCFFAudioToAVAudioFileBridge::extractedAudioURLsFromMultiMediaFileAtURL(url, folder, nullptr);
    if (extracted.empty()) return url;
    // A single extracted file is used as it is; only two or more go through a merge.
    if (extracted.size() == 1) return extracted.front();
    return combined(extracted, folder / temporaryName("AUConvert"), 0, 0).value_or(url);
}

namespace {

// What phase 1 learns of one group.
struct GroupAnalysis {
    // Points to the group itself, not a copy, so filler sources added in phase 3 also appear in
    // the transcoder's group.
    QAVTranscoder::SourceGroupPtr groupFileSources;
    // A source with both picture and sound counts once here and once in audioSources, so the two
    // counts can add up to more than the number of sources.
    int videoSources = 0;
    int audioSources = 0;
    // Both ranges start invalid, which usableRange rejects, so no filler is made from a range that
    // was never set. Each later source with that kind of media overwrites the value, so the last
    // one in the group decides.
    avm::AVMMediaTimeRange videoTimeRange = avm::kAVMMediaTimeRangeInvalid;
    avm::AVMMediaTimeRange audioTimeRange = avm::kAVMMediaTimeRangeInvalid;
    // A pair goes into just one of the three lists, and each list keeps the order of the sources
    // in the group.
    std::vector<QAVTranscoder::ReaderPair> audioOnly;
    std::vector<QAVTranscoder::ReaderPair> videoOnly;
    std::vector<QAVTranscoder::ReaderPair> multiMedia;
};

// A valid start and duration, epoch 0, a duration not below 0.
bool usableRange(const avm::AVMMediaTimeRange& range) { return range.isValid(); }

// A source for a generated filler file, read by the platform reader.
QAVTranscoder::ReaderPair fillerPair(const std::filesystem::path& written) {
    const auto utility = HDFAppleAVUtility::sharedInstance();
    auto detail = HDFMediaFileDetail::mediaFileDetailForFileAtPath(written.string(), {utility}, {utility}, nullptr);
    QAVTranscoder::ReaderPair pair;
    pair.fileSource = QAVFileConversionSource::fileConversionSourceWithMediaFileDetail(detail, nullptr, nullptr);
    // The reader can be null. Callers add the source to the group either way but use the pair only
    // when it has a reader.
    pair.reader = avf::AVMFoundationMediaURLReader::mediaFileReaderWithMediaVolumeAtURL(written);
    return pair;
}

void attachAll(const QAVTranscoder::URLReaderPtr& reader, const std::vector<avm::AVMReaderOutputPointer>& outputs) {
    for (const auto& output : outputs) reader->addOutput(output);
}

}  // namespace

// Works in three phases because fillers and the single-reader choice depend on totals over all
// groups, known only once every source has been classified. It also changes the source groups:
// sources without usable media are removed and generated fillers are added. Returns nullopt
// without conversion options or when a video reader offers no output for its essence; an empty
// list means there was nothing to read.
std::optional<std::vector<QAVTranscoder::GroupReaders>> QAVTranscoder::fullyConfiguredMediaReaderDictionariesWithOptions(
    const AVMOptions& options) {
    const auto conversion = conversionOptions();
    if (!conversion) return std::nullopt;
    const auto videoOptions = conversion->videoConversionOptions();
    const auto audioOptions = conversion->audioConversionOptions();
    const bool omitVideo = conversion->omitVideo();
    const bool omitAudio = conversion->omitAudio();
    const EssencePtr videoOutputEssence = videoOptions ? videoOptions->outputEssence() : nullptr;
    const auto folder = processingFolder();

    // ---- Phase 1: a reader per source, classified by what it delivers ----
    std::vector<GroupAnalysis> analyses;
    int totalVideoSources = 0;
    int totalAudioSources = 0;
    for (const auto& group : sourceGroups()) {
        if (!group) continue;
        GroupAnalysis analysis;
        analysis.groupFileSources = group;
        // Sources to drop are collected first and erased after the loop, since erasing from the
        // group while iterating over it would invalidate the iterators.
        std::vector<FileConversionSourcePtr> withoutMedia;
        for (const auto& source : *group) {
            if (!source) continue;
            // A fresh copy for each source, so the keys set below stay out of the caller's
            // options, which are used again in phase 3.
            AVMOptions readerOptions = options;
            if (omitAudio) readerOptions.set(keys::kAVMOmitAudioKey, true);
            // A buffer supply paradigm given by the caller wins. Otherwise it is set to 1 for the
            // two essence types tested, and for other essences, or none, the key stays unset.
            if (const auto* paradigm = options.find(keys::kAVMBufferSupplyParadigmKey)) {
                readerOptions.set(keys::kAVMBufferSupplyParadigmKey, *paradigm);
            } else if (std::dynamic_pointer_cast<avm::AVMFoundationMediaEssence>(videoOutputEssence) ||
                       dynamic_cast<services::AVDVideoMediaEssence*>(videoOutputEssence.get())) {
                readerOptions.set(keys::kAVMBufferSupplyParadigmKey, std::int64_t{1});
            }
            auto reader = mediaReaderForFileConversionSource(*source, primaryUtilityForFileSource(*source), readerOptions);
            if (!reader) continue;  // counts for nothing and stays in its group

            std::optional<std::filesystem::path> videoURL;
            // An omitted medium is not even asked for, so with omitVideo a movie with sound is
            // classed as audio only, and a silent one as having no media.
            if (!omitVideo) videoURL = reader->fileURLForMediaType(avm::kAVMMediaTypeVideo);
            std::optional<std::filesystem::path> audioURL;
            if (!omitAudio) audioURL = reader->fileURLForMediaType(avm::kAVMMediaTypeAudio);
            if (audioURL) {
                std::optional<std::filesystem::path> carried = audioURL;
                if (reader->audioNeedsToBeExtracted()) {
                    carried = extractAndMergeAudioForMediaFileAtURL(*audioURL, folder, "ExtractedAudio", 96000, 48000);
                    // Points the reader at the merged file, so the audio URL and the outputs asked
                    // for later come from it and not from the original.
                    if (carried) reader->updateReaderForMediaType(avm::kAVMMediaTypeAudio, *carried);
                }
                if (carried) {
                    // Applies to extracted and directly readable sound alike. A file that is not
                    // ".au" comes back unchanged and the reader is left as it is.
                    const auto replacement = nonAUAudioURLForAudioURL(*carried, folder);
                    if (replacement != *carried) reader->updateReaderForMediaType(avm::kAVMMediaTypeAudio, replacement);
                    // Asked again because the reader may have been redirected above.
                    audioURL = reader->fileURLForMediaType(avm::kAVMMediaTypeAudio);
                } else {
                    // Sound that had to be extracted and could not be is no sound: the reader
                    // would still name the file it cannot read the sound of.
                    audioURL = std::nullopt;
                }
            }

            const ReaderPair pair{source, reader};
            // The test comes after the extraction, so a movie whose sound could not be extracted
            // is classed as video only and still delivers its picture.
            if (videoURL && audioURL) {
                analysis.multiMedia.push_back(pair);
                analysis.videoTimeRange = reader->timeRangeOfFirstTrackWithMediaType(avm::kAVMMediaTypeVideo, options);
                analysis.audioTimeRange = reader->timeRangeOfFirstTrackWithMediaType(avm::kAVMMediaTypeAudio, options);
            } else if (videoURL) {
                analysis.videoOnly.push_back(pair);
                analysis.videoTimeRange = reader->timeRangeOfFirstTrackWithMediaType(avm::kAVMMediaTypeVideo, options);
            } else if (audioURL) {
                analysis.audioOnly.push_back(pair);
                analysis.audioTimeRange = reader->timeRangeOfFirstTrackWithMediaType(avm::kAVMMediaTypeAudio, options);
            } else {
                // Has a reader but delivers neither medium, so it leaves the group, unlike a
                // source for which no reader could be made.
                withoutMedia.push_back(source);
            }
            if (videoURL) ++analysis.videoSources;
            if (audioURL) ++analysis.audioSources;
        }
        // Sources are matched by pointer, not by content. This must happen before phase 2, which
        // looks at the size of the group.
        std::erase_if(*group, [&](const FileConversionSourcePtr& source) {
            return std::find(withoutMedia.begin(), withoutMedia.end(), source) != withoutMedia.end();
        });
        totalVideoSources += analysis.videoSources;
        totalAudioSources += analysis.audioSources;
        analyses.push_back(std::move(analysis));
    }

    // ---- Phase 2: whether one reader delivers both picture and sound ----
    const auto other = conversion->otherConversionOptions();
    // True only for a job with one picture and one sound source. One movie with sound gives totals
    // of 1 and 1 and a group of 1, so it qualifies; a movie and a separate sound file in the same
    // group also total 1 and 1, but the group size of 2 rules them out. Missing audio or other
    // options do not stand in the way.
    bool singleReaderAudio = totalVideoSources == 1 && totalAudioSources == 1 &&
                             (analyses.empty() || analyses.front().groupFileSources->size() < 2) &&
                             !std::dynamic_pointer_cast<ffm::FFMVideoMediaEssence>(videoOutputEssence) &&
                             !(other && other->boolValue(keys::kAVMForceExternalAudioFilesKey, false)) &&
                             !(audioOptions && audioOptions->outputIndependentMonoTracks());

    // ---- Phase 3: one entry per group, outputs attached ----
    bool failed = false;
    std::vector<GroupReaders> result;
    for (auto& analysis : analyses) {
        GroupReaders entry;
        std::optional<ReaderPair> videoPair;
        if (analysis.videoSources > 0) {
            // A group has one picture source: the first that also carries sound, else the first
            // with picture alone.
            if (!analysis.multiMedia.empty()) videoPair = analysis.multiMedia.front();
            else if (!analysis.videoOnly.empty()) videoPair = analysis.videoOnly.front();
        } else if (!omitVideo && totalVideoSources > 0 && totalAudioSources >= 2 && usableRange(analysis.audioTimeRange)) {
            // A group without picture gets a blank movie as long as its sound when another group
            // has picture and the job has at least two sound sources. For a movie with sound in
            // one group and a 10 second sound file in the next, the totals are 1 and 2, and a
            // duration of 441000/44100 becomes 300000/30000.
            const avm::AVMMediaTimeRange range{avm::AVMTimeConvertScale(analysis.audioTimeRange.start, 30000),
                                               avm::AVMTimeConvertScale(analysis.audioTimeRange.duration, 30000)};
            auto written = avm::AVMPixelConverter::writeBlankQuickTimeVideoFileToURL(
                folder / temporaryName("video-", ".mov"), range, "avc1", avm::AVMSize{1920, 1080});
            if (written) {
                auto pair = fillerPair(written.value());
                analysis.groupFileSources->push_back(pair.fileSource);
                if (pair.reader) videoPair = std::move(pair);
            } else {
                // Not fatal: the group goes on with its sound alone.
                log::error("The blank movie could not be written: {}", written.error().message());
            }
        }

        std::vector<ReaderPair> audioPairs;
        if (analysis.audioSources > 0) {
            // Sound is taken from every source of the group, those with picture first. For the
            // order a.wav, b.mov, c.wav the list is b, a, c, and the merge items follow that
            // order.
            audioPairs = analysis.multiMedia;
            audioPairs.insert(audioPairs.end(), analysis.audioOnly.begin(), analysis.audioOnly.end());
        } else if (!omitAudio && totalAudioSources == 0 && totalVideoSources >= 2 && usableRange(analysis.videoTimeRange)) {
            // Silence is made only when the whole job has no sound and at least two picture
            // sources. Two silent clips in separate groups each get a file as long as their
            // picture; one silent clip alone gets none, nor does a silent clip beside one with
            // sound.
            auto written = avm::AVMAudioConversions::writeBlankLPCMAudioFileToURL(
                folder / temporaryName("audio-"), analysis.videoTimeRange, 48000, 2, 24);
            if (written) {
                auto pair = fillerPair(written.value());
                analysis.groupFileSources->push_back(pair.fileSource);
                if (pair.reader) audioPairs.push_back(std::move(pair));
                else log::error("Audio reader not created");
            } else {
                log::error("The silent audio file could not be written: {}", written.error().message());
            }
        }

        if (videoPair) {
            const ReaderPair pair = *videoPair;
            // The callback captures the pair and the failure flag by reference, and the flag is
            // read after the loop, so it has to run before this call returns.
            buildVideoMediaEssenceForMediaReader(
                pair.reader, *pair.fileSource, omitVideo ? nullptr : videoOutputEssence, options,
                [&](const EssencePtr& input, const EssencePtr& output) {
                    // With no essence on either side nothing is attached, and this does not count
                    // as a failure.
                    if (!input && !output) return;
                    // The source records what it will be after conversion, falling back to the
                    // input essence when there is no output essence.
                    pair.fileSource->setVideoMediaEssence(output ? output : input);
                    AVMOptions outputOptions = options;
                    if (input) outputOptions.set(keys::kAVMInputEssenceKey, input);
                    if (output) outputOptions.set(keys::kAVMOutputEssenceKey, output);
                    const auto outputs = pair.reader->unattachedReaderOutputForMediaType(avm::kAVMMediaTypeVideo, outputOptions);
                    // There is an essence but the reader offers no output for it. The flag makes
                    // the whole call return nullopt, though the remaining groups are still worked
                    // through first.
                    if (outputs.empty()) failed = true;
                    attachAll(pair.reader, outputs);
                });
            entry.videoReaderPair = pair;
        }

        if (!audioPairs.empty()) {
            // Picture read through the FFmpeg reader sends the sound down the merge path instead.
            // The flag belongs to the whole job, so once cleared it stays off for later groups
            // too.
            if (singleReaderAudio && videoPair && std::dynamic_pointer_cast<ffm::FFMMediaURLReader>(videoPair->reader))
                singleReaderAudio = false;
            for (const auto& pair : audioPairs) {
                // Starts empty, so the audio outputs are asked for with the essences alone,
                // whereas the video outputs also get the caller's options.
                AVMOptions essences;
                EssencePtr inputEssence, outputEssence;
                buildAudioInputAndOutputEssenceForMediaReader(
                    pair.reader, *pair.fileSource, options, [&](const EssencePtr& input, const EssencePtr& output) {
                        if (output || input) pair.fileSource->setAudioMediaEssence(output ? output : input);
                        inputEssence = input;
                        outputEssence = output;
                        if (input) essences.set(keys::kAVMInputEssenceKey, input);
                        if (output) essences.set(keys::kAVMOutputEssenceKey, output);
                    });
                // The reader delivers the sound itself, so its outputs are attached now and no
                // merge item is made.
                if (singleReaderAudio) {
                    attachAll(pair.reader, pair.reader->unattachedReaderOutputForMediaType(avm::kAVMMediaTypeAudio, essences));
                    entry.audioReaderPair = pair;
                    break;
                }
                // Otherwise the sound is only noted for a later merge and no output is attached.
                // The path is the reader's current one, so it names the extracted or converted
                // file where phase 1 put one in place. Silent fillers end up here too, as they
                // need a sound total of 0 and a single reader needs 1.
                entry.audioItemsToMerge.push_back(AudioItem{pair.fileSource, inputEssence, outputEssence,
                                                            pair.reader->fileURLForMediaType(avm::kAVMMediaTypeAudio)
                                                                .value_or(std::filesystem::path{})});
            }
        }

        // Groups that yield nothing are left out, so the result can be shorter than the list of
        // groups and its indexes need not match.
        if (entry.videoReaderPair || entry.audioReaderPair || !entry.audioItemsToMerge.empty())
            result.push_back(std::move(entry));
    }
    if (failed) return std::nullopt;
    return result;
}

}  // namespace mediorb
