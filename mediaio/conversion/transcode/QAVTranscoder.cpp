/*
 * Sets up transcoding jobs and picks the reader that will decode each source file. The factories
 * build a transcoder from source groups, options and a working folder, and a colour lookup file
 * can then be added to the options it holds. For reading, a format utility is first found for the
 * source, from what its file detail already knows or by discovery on disk. The utility's class
 * then selects a reader family, and files without one go to FFmpeg or the platform reader. Two of
 * the steps start asynchronous library calls and block the calling thread until the answer arrives
 * or, for colour files, a time limit passes.
 */
#include "conversion/transcode/QAVTranscoder.hpp"

#include <exception>
#include <system_error>
#include <utility>

#include "conversion/options/AVCAudioConversionOptions.hpp"
#include "conversion/options/AVCVideoConversionOptions.hpp"
#include "conversion/transcode/AVCMediaURLSource.hpp"
#include "formats/aggregate/HDFFormatAggregate.hpp"
#include "formats/base/HDFormat.hpp"
#include "formats/gopro/HDFGoProCineFormUtility.hpp"
#include "formats/panasonic/HDFPanasonicP2Utility.hpp"
#include "formats/raw/arri/HDFARRIRawUtility.hpp"
#include "formats/raw/braw/HDFBlackmagicRAWUtility.hpp"
#include "formats/raw/canon/HDFCanonCRMUtility.hpp"
#include "formats/raw/codex/HDFCodexARXUtility.hpp"
#include "formats/raw/mxf/HDFArriMXFUtility.hpp"
#include "formats/raw/red/HDFRedUtility.hpp"
#include "formats/sequences/HDFAdobeCinemaDNGUtility.hpp"
#include "formats/sequences/HDFBlackMagicURSAUtility.hpp"
#include "formats/sequences/HDFDPXUtility.hpp"
#include "formats/sequences/HDFDecoderInput.hpp"
#include "formats/sequences/HDFGenericCinemaDNGUtility.hpp"
#include "formats/sequences/HDFRawImageSequenceUtility.hpp"
#include "mediorb/services/ArriRawServices.hpp"
#include "mediorb/services/BlackmagicRawServices.hpp"
#include "mediorb/services/CanonRawServices.hpp"
#include "mediorb/services/CineFormServices.hpp"
#include "mediorb/services/CinemaDngServices.hpp"
#include "mediorb/services/CodexHdeServices.hpp"
#include "mediorb/services/RedServices.hpp"
#include "outside/AVFoundation/AVMFoundationMediaURLReader.hpp"
#include "outside/AVFoundation/CoreMediaTypes.hpp"
#include "outside/Crossconst/OptionKeys.hpp"
#include "outside/QuillonAVMediaFoundation/AVMAudioMediaEssence.hpp"
#include "outside/QuillonAVMediaFoundation/AVMColorTransformer.hpp"
#include "outside/QuillonAVMediaFoundation/AVMFrameSequenceMediaURLReader.hpp"
#include "outside/QuillonAVMediaFoundation/AVMVideoMediaEssence.hpp"
#include "outside/QuillonFFmpegToolbox/FFMDPXMediaURLReader.hpp"
#include "outside/QuillonFFmpegToolbox/FFMMediaEssence.hpp"
#include "outside/QuillonFFmpegToolbox/FFMMediaURLReader.hpp"

namespace mediorb {

namespace avm = outside::QuillonAVMediaFoundation;
namespace ffm = outside::QuillonFFmpegToolbox;
namespace avf = outside::AVFoundation;
namespace keys = outside::Crossconst;

namespace {

// Matches T and anything derived from it, so where classes are related the order of the tests
// decides which branch wins. A null utility matches nothing, which lets callers pass one without
// checking.
template <class T>
bool isKindOf(const HDFUtilityPtr& utility) {
    return dynamic_cast<const T*>(utility.get()) != nullptr;
}

// A reader of one of the media road's service families, seen as the reader it is.
QAVTranscoder::ReaderPtr asReader(services::MediaReaderRef reader) { return reader; }

}  // namespace

QAVTranscoder::QAVTranscoder() = default;

// Wraps the single source in a group of one and hands over to the group factory, so both entry
// points share the same setup. The source is not checked for null here.
QAVTranscoderPtr QAVTranscoder::transcoderWithSource(FileConversionSourcePtr source,
                                                     AVCMediaConversionOptionsPtr options,
                                                     std::filesystem::path processingFolder) {
    std::vector<SourceGroup> groups;
    groups.push_back(SourceGroup{std::move(source)});
    return transcoderWithGroupsOfSources(groups, std::move(options), std::move(processingFolder));
}

// Each group is copied into an object of its own, so later changes to the caller's vector do not
// alter the groups of the transcoder. The options go through the setter rather than straight into
// the field, because the setter also fills in the container for extra options.
QAVTranscoderPtr QAVTranscoder::transcoderWithGroupsOfSources(const std::vector<SourceGroup>& groups,
                                                              AVCMediaConversionOptionsPtr options,
                                                              std::filesystem::path processingFolder) {
    auto transcoder = std::make_shared<QAVTranscoder>();
    std::vector<SourceGroupPtr> copies;
    copies.reserve(groups.size());
    for (const auto& group : groups) copies.push_back(std::make_shared<SourceGroup>(group));
    transcoder->setSourceGroups(std::move(copies));
    transcoder->setConversionOptions(std::move(options));
    transcoder->setProcessingFolder(std::move(processingFolder));
    return transcoder;
}

// Creates the container for extra options before the object is stored, so whoever reads the stored
// options finds one there. This changes the caller's own object, since the pointer is shared. Null
// is accepted and stored as it is.
void QAVTranscoder::setConversionOptions(AVCMediaConversionOptionsPtr options) {
    if (options && !options->otherConversionOptions()) options->setOtherConversionOptions(std::make_shared<AVMOptions>());
    conversionOptions_.set(std::move(options));
}

// Returns true only once a transformer has been built and stored in the options. Every failure
// returns false and leaves a transformer set earlier in place. The options must be set first,
// because the result has nowhere else to go.
bool QAVTranscoder::loadColorCorrectionFile(const std::optional<std::filesystem::path>& url) {
    if (!url || url->empty()) return false;
    std::error_code error;
    // The overload with an error code is used so that an unreadable path gives false instead of an
    // exception.
    if (!std::filesystem::exists(*url, error)) return false;
    const auto options = conversionOptions();
    if (!options) return false;

    // The colour library answers on its own queue. The answer is kept in a state of its
    // own and stored into the options here, on the caller's thread, once it has arrived:
    // a late answer after the wait has given up then touches nothing but that state.
    struct Answer {
        std::mutex mutex;
        std::shared_ptr<avm::AVMColorTransformer> transformer;
    };
    auto answer = std::make_shared<Answer>();
    auto group = std::make_shared<outside::foundation::DispatchGroup>();
    // Entered before the build starts; otherwise a wait could find the group empty and return
    // before the answer exists.
    group->enter();
    try {
        avm::AVMColorTransformer::asynchronuslyBuildColorTransformerFromColorLUTFileAtURL(
            *url, [answer, group](std::shared_ptr<avm::AVMColorTransformer> transformer, outside::foundation::Error) {
                {
                    std::lock_guard lock(answer->mutex);
                    answer->transformer = std::move(transformer);
                }
                // Leaving comes after the store, so a waiter that wakes up finds the transformer
                // already in place.
                group->leave();
            });
    } catch (const std::exception&) {
        // When the call throws, the group is left here, so the wait below ends at once instead of
        // running to its limit. The transformer is then still null and the method returns false.
        group->leave();
    }
    if (!group->waitFor(kColorTransformerBuildLimit)) return false;
    std::shared_ptr<avm::AVMColorTransformer> transformer;
    {
        std::lock_guard lock(answer->mutex);
        transformer = answer->transformer;
    }
    // The callback ignores its error argument, so a null transformer is the sole sign that the
    // build failed.
    if (!transformer) return false;
    auto other = options->otherConversionOptions();
    if (!other) {
        other = std::make_shared<AVMOptions>();
        options->setOtherConversionOptions(other);
    }
    other->set(keys::kAVMColorTransformerKey, transformer);
    return true;
}

// The essence of an omitted stream does not count. With video omitted, an FFmpeg video essence and
// an audio essence of another kind give false; the same pair with video kept gives true.
bool QAVTranscoder::conversionTaskIsUsingFFmpegOutput() const {
    const auto options = conversionOptions();
    if (!options) return false;
    if (!options->omitVideo()) {
        if (auto video = options->videoConversionOptions())
            if (std::dynamic_pointer_cast<ffm::FFMVideoMediaEssence>(video->outputEssence())) return true;
    }
    if (!options->omitAudio()) {
        if (auto audio = options->audioConversionOptions())
            if (std::dynamic_pointer_cast<ffm::FFMAudioMediaEssence>(audio->outputEssence())) return true;
    }
    return false;
}

// Turns the asynchronous discovery into a blocking call and then runs the block once, on the
// caller's thread. The block is called even when nothing matched, with a null utility, so it has
// to test for that. An absent audio list means no separate sound files were looked up or found for
// the format.
void QAVTranscoder::enumerateMatchingHDUtilitiesForMediaFileAtURL(const std::filesystem::path& url,
                                                                  const MatchingUtilityBlock& block) {
    auto aggregate = HDFFormatAggregate::sharedInstance();
    const auto utilities = aggregate->orderedUtilitiesByFormatDiscoverySpeed();

    struct Found {
        std::mutex mutex;
        HDFUtilityPtr utility;
        std::optional<std::vector<std::filesystem::path>> audioURLs;
    };
    // Shared with the callback, which fills it under the lock. The group can be captured by
    // address because the wait has no limit and keeps this frame alive until the callback has left
    // the group.
    auto found = std::make_shared<Found>();
    outside::foundation::DispatchGroup group;
    group.enter();
    const std::filesystem::path askedURL = url;
    aggregate->discoverFormatUtilityForItemAtURL(
        url, utilities,
        [found, askedURL, group = &group](HDFUtilityPtr utility, const std::filesystem::path& itemURL, std::uint64_t nodeType) {
            std::optional<std::vector<std::filesystem::path>> audioURLs;
            if (utility) {
                // Sound is looked up from the URL that was asked for, and only when the item is
                // video. The raw sequence case further down uses the item URL reported by
                // discovery instead.
                if (auto p2 = std::dynamic_pointer_cast<HDFPanasonicP2Utility>(utility)) {
                    if (HDFormat::nodeTypeConstitutesVideoEssence(nodeType))
                        audioURLs = p2->audioURLsForP2VideoFileURL(askedURL);
                } else if (isKindOf<HDFAdobeCinemaDNGUtility>(utility)) {
                    // CinemaDNG clips carry their sound beside the frames; the reader finds it.
                } else if (isKindOf<HDFRawImageSequenceUtility>(utility)) {
                    auto volume = services::ArriRawServices::current()->volumeForURL(itemURL);
                    if (volume && volume->audioFileURL()) audioURLs = std::vector<std::filesystem::path>{*volume->audioFileURL()};
                }
            }
            const bool essence = HDFormat::nodeTypeConstitutesVideoEssence(nodeType) ||
                                 HDFormat::nodeTypeConstitutesAudioEssence(nodeType);
            {
                std::lock_guard lock(found->mutex);
                // A utility is kept only for an item that is itself video or audio. A recognised
                // item of another type, such as a container node, is reported as no match.
                found->utility = essence ? std::move(utility) : nullptr;
                found->audioURLs = std::move(audioURLs);
            }
            group->leave();
        });
    group.wait();
    if (!block) return;
    HDFUtilityPtr utility;
    std::optional<std::vector<std::filesystem::path>> audioURLs;
    {
        std::lock_guard lock(found->mutex);
        utility = found->utility;
        audioURLs = found->audioURLs;
    }
    // There is at most one match to report, so the value the block leaves in this flag is not read
    // afterwards.
    bool stop = false;
    block(utility, audioURLs, stop);
}

// Goes from cheap to costly: utilities already attached to the file detail, then those of its
// decoders, and only then a discovery that blocks. With utilities A and B attached and decoder C,
// the answer is A and the disk is not touched. Null means there is no detail, no path or no match.
HDFUtilityPtr QAVTranscoder::primaryUtilityForFileSource(const FileConversionSource& source) {
    const auto detail = source.mediaFileDetail();
    if (!detail) return nullptr;
    const auto hdUtilities = detail->hdUtilities();
    if (!hdUtilities.empty()) return hdUtilities.front();
    const auto decoders = detail->decoderUtilities();
    if (!decoders.empty()) return decoders.front();
    if (detail->filePath().empty()) return nullptr;
    HDFUtilityPtr primary;
    enumerateMatchingHDUtilitiesForMediaFileAtURL(
        detail->filePath(), [&primary](const HDFUtilityPtr& utility, const auto&, bool& stop) {
            if (!primary) primary = utility;
            stop = true;
        });
    return primary;
}

// The utility's class is tested first, and the known essences matter only when no family claims
// the file. A null utility fails each test and so takes the same fallback. Callers must be ready
// for a null reader.
QAVTranscoder::ReaderPtr QAVTranscoder::readerForMediaFileAtURL(const std::filesystem::path& url,
                                                                 const HDFUtilityPtr& utility,
                                                                 const std::vector<EssencePtr>& knownEssenceForMediaFile,
                                                                 const AVMOptions& options) {
    using ArriReader = services::ArriRawServices::ReaderClass;
    using RedReader = services::RedServices::ReaderClass;
    if (isKindOf<HDFARRIRawUtility>(utility))
        return asReader(services::ArriRawServices::current()->mediaFileReaderWithMediaVolumeAtURL(
            ArriReader::ARRMediaURLReader, url, options));
    if (isKindOf<HDFArriMXFUtility>(utility))
        return asReader(services::ArriRawServices::current()->mediaFileReaderWithMediaVolumeAtURL(
            ArriReader::ARRMxfMediaURLReader, url, options));
    if (isKindOf<HDFRedUtility>(utility)) {
        auto red = services::RedServices::current();
        // The presence of the key is what counts here, not its value. If the Rocket reader cannot
        // be had, control falls through to the ordinary RED reader, so the request for the device
        // is a preference and not a condition.
        if (options.contains(services::kRedRocketDeviceNumberKey)) {
            if (auto rocket = red->mediaFileReaderWithMediaVolumeAtURL(RedReader::REDRocketMediaURLReader, url, options))
                return rocket;
        }
        return asReader(red->mediaFileReaderWithMediaVolumeAtURL(RedReader::REDMediaURLReader, url, options));
    }
    if (isKindOf<HDFCanonCRMUtility>(utility))
        return asReader(services::CanonRawServices::current()->mediaFileReaderWithMediaVolumeAtURL(url, options));
    if (isKindOf<HDFBlackmagicRAWUtility>(utility))
        return asReader(services::BlackmagicRawServices::current()->mediaFileReaderWithMediaVolumeAtURL(url, options));
    if (isKindOf<HDFCodexARXUtility>(utility))
        return asReader(services::CodexHdeServices::current()->mediaFileReaderWithMediaVolumeAtURL(url, options));
    // URSA cards are CinemaDNG clips this engine does not read: they must be tested before
    // the CinemaDNG classes they derive from.
    if (isKindOf<HDFBlackMagicURSAUtility>(utility)) return nullptr;
    if (isKindOf<HDFAdobeCinemaDNGUtility>(utility))
        return asReader(services::CinemaDngServices::current()->mediaFileReaderWithMediaVolumeAtURL(url, options));
    if (isKindOf<HDFDPXUtility>(utility)) return ffm::FFMDPXMediaURLReader::mediaFileReaderWithMediaVolumeAtURL(url, options);
    if (isKindOf<HDFGenericCinemaDNGUtility>(utility) || isKindOf<HDFRawImageSequenceUtility>(utility))
        return avm::AVMMediaURLReader::mediaFileReaderWithMediaVolumeAtURL<avm::AVMFrameSequenceMediaURLReader>(url, options);
    if (isKindOf<HDFGoProCineFormUtility>(utility))
        return asReader(services::CineFormServices::current()->mediaFileReaderWithMediaVolumeAtURL(url, options));

    // No family of its own: FFmpeg or the platform reader.
    std::shared_ptr<avm::AVMMediaEssence> videoEssence, audioEssence;
    // Keeps the first video and the first audio essence and ignores later ones. Null entries fail
    // both casts and are skipped.
    for (const auto& essence : knownEssenceForMediaFile) {
        if (!videoEssence && dynamic_cast<avm::AVMVideoMediaEssence*>(essence.get())) {
            videoEssence = essence;
        } else if (!audioEssence && dynamic_cast<avm::AVMAudioMediaEssence*>(essence.get())) {
            audioEssence = essence;
        }
    }
    bool useFFmpeg = false;
    if (videoEssence) {
        // Video decides alone when it is known. An FFmpeg audio essence beside a video essence of
        // another kind therefore still leads to the platform reader.
        useFFmpeg = dynamic_cast<ffm::FFMVideoMediaEssence*>(videoEssence.get()) != nullptr;
    } else if (audioEssence) {
        useFFmpeg = dynamic_cast<ffm::FFMAudioMediaEssence*>(audioEssence.get()) != nullptr;
    } else {
        std::size_t avPlayable = 0, ffPlayable = 0;
        bool videoSeen = false, audioSeen = false, avfCannotTakePixels = false;
        // Without a known essence the tracks themselves have to be examined, so this costs more
        // than the branches above. Passing known essences avoids it.
        const auto probe = AVCMediaURLSource::mediaSourceWithURL(url, 0);
        for (const auto& input : probe->allTrackDecoderInputs()) {
            if (!input) continue;
            if (input->avPlayable()) ++avPlayable;
            if (input->ffPlayable()) ++ffPlayable;
            // A label from either framework is enough, so a track that just one of them recognises
            // is still counted as video. The audio test below works the same way.
            if (input->avMediaType() == avf::AVMediaTypeVideo || input->ffMediaType() == 0) {
                videoSeen = true;
                if (auto* videoInput = dynamic_cast<const HDFDecoderVideoInput*>(input.get()))
                    if (!videoInput->pixelFormatCanBeHandledAsInputAVFoundation()) avfCannotTakePixels = true;
            }
            if (input->avMediaType() == avf::AVMediaTypeAudio || input->ffMediaType() == 1) audioSeen = true;
        }
        // FFmpeg wins if the platform cannot take a video track's pixels, if FFmpeg plays more
        // tracks, or if there is sound without video. With three tracks, of which the platform
        // plays two and FFmpeg three, 3 > 2 picks FFmpeg. At two each with video present, the tie
        // goes to the platform, as does a file with no tracks.
        useFFmpeg = avfCannotTakePixels || ffPlayable > avPlayable || (audioSeen && !videoSeen);
    }
    if (useFFmpeg) return ffm::FFMMediaURLReader::mediaFileReaderWithMediaVolumeAtURL(url, options);
    return avf::AVMFoundationMediaURLReader::mediaFileReaderWithMediaVolumeAtURL(url, options);
}

// Passes on only the essences the source really has; with neither, the reader choice falls back on
// examining the tracks if no family claims the file. The result is null when there is no file
// detail, no reader, or a reader that is not a URL reader.
QAVTranscoder::URLReaderPtr QAVTranscoder::mediaReaderForFileConversionSource(const FileConversionSource& source,
                                                                              const HDFUtilityPtr& utility,
                                                                              const AVMOptions& options) {
    const auto detail = source.mediaFileDetail();
    if (!detail) return nullptr;
    std::vector<EssencePtr> known;
    if (auto video = source.videoMediaEssence()) known.push_back(std::move(video));
    if (auto audio = source.audioMediaEssence()) known.push_back(std::move(audio));
    return std::dynamic_pointer_cast<avm::AVMMediaURLReader>(
        readerForMediaFileAtURL(detail->filePath(), utility, known, options));
}

}  // namespace mediorb
