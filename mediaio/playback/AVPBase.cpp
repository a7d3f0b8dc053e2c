/*
 * Turns a format utility into a reader by testing its dynamic type against one family after
 * another and returning at the first match. Vendor families ask the current instance of their
 * service, and image sequences go to a sequence reader. A file that matches nothing is settled by
 * ffmpegReadsFile, which chooses between FFmpeg and AVFoundation. Only that last step looks at the
 * known essences, and it builds a probe source only when they include neither video nor audio.
 */
#include "playback/AVPBase.hpp"

#include <cstddef>

#include "conversion/transcode/AVCMediaURLSource.hpp"
#include "formats/gopro/HDFGoProCineFormUtility.hpp"
#include "formats/raw/arri/HDFARRIRawUtility.hpp"
#include "formats/raw/mxf/HDFArriMXFUtility.hpp"
#include "formats/raw/red/HDFRedUtility.hpp"
#include "formats/sequences/HDFAdobeCinemaDNGUtility.hpp"
#include "formats/sequences/HDFDPXUtility.hpp"
#include "formats/sequences/HDFDecoderInput.hpp"
#include "formats/sequences/HDFGenericCinemaDNGUtility.hpp"
#include "formats/sequences/HDFRawImageSequenceUtility.hpp"
#include "mediorb/services/ArriRawServices.hpp"
#include "mediorb/services/CineFormServices.hpp"
#include "mediorb/services/CinemaDngServices.hpp"
#include "mediorb/services/RedServices.hpp"
#include "outside/AVFoundation/AVMFoundationMediaURLReader.hpp"
#include "outside/QuillonAVMediaFoundation/AVMAudioMediaEssence.hpp"
#include "outside/QuillonAVMediaFoundation/AVMFrameSequenceMediaURLReader.hpp"
#include "outside/QuillonAVMediaFoundation/AVMVideoMediaEssence.hpp"
#include "outside/QuillonFFmpegToolbox/FFMDPXMediaURLReader.hpp"
#include "outside/QuillonFFmpegToolbox/FFMMediaEssence.hpp"
#include "outside/QuillonFFmpegToolbox/FFMMediaURLReader.hpp"

namespace mediorb {

namespace avm = outside::QuillonAVMediaFoundation;
namespace ffm = outside::QuillonFFmpegToolbox;
namespace avf = outside::AVFoundation;

namespace {

// A dynamic_cast of a null pointer gives null, so a missing utility matches no family and falls
// through to the last choice.
template <class T>
bool isKindOf(const HDFUtilityPtr& utility) {
    return dynamic_cast<const T*>(utility.get()) != nullptr;
}

// True when FFmpeg should read a file of no family: by its known essences, else by a
// probe of its track decoder inputs.
bool ffmpegReadsFile(const std::filesystem::path& url, const std::vector<AVPBase::EssencePtr>& known) {
    AVPBase::EssencePtr videoEssence, audioEssence;
    // Keeps the first video essence and the first audio essence; null entries fail both casts and
    // are passed over.
    for (const auto& essence : known) {
        if (!videoEssence && dynamic_cast<const avm::AVMVideoMediaEssence*>(essence.get())) {
            videoEssence = essence;
        } else if (!audioEssence && dynamic_cast<const avm::AVMAudioMediaEssence*>(essence.get())) {
            audioEssence = essence;
        }
    }
    // Video decides alone: with a platform video essence the answer is false even if the audio
    // essence is an FFmpeg one.
    if (videoEssence) return dynamic_cast<const ffm::FFMVideoMediaEssence*>(videoEssence.get()) != nullptr;
    if (audioEssence) return dynamic_cast<const ffm::FFMAudioMediaEssence*>(audioEssence.get()) != nullptr;
    std::size_t avPlayable = 0, ffPlayable = 0;
    if (const auto probe = AVCMediaURLSource::mediaSourceWithURL(url, 0)) {
        for (const auto& input : probe->allTrackDecoderInputs()) {
            if (!input) continue;
            // One input may count on both sides, so the totals compare what each reader can play
            // rather than split the inputs between them.
            if (input->avPlayable()) ++avPlayable;
            if (input->ffPlayable()) ++ffPlayable;
        }
    }
    // A tie goes to the platform reader, as does a probe that could not be made (0 against 0).
    // With two inputs, both playable by FFmpeg and one by the platform, 1 < 2 picks FFmpeg.
    return avPlayable < ffPlayable;
}

}  // namespace

AVPBase::URLReaderPtr AVPBase::readerForMediaFileAtURL(const std::filesystem::path& url, const HDFUtilityPtr& utility,
                                                       const std::vector<EssencePtr>& knownEssenceForMediaFile,
                                                       const avm::AVMOptions& options) {
    using ArriReader = services::ArriRawServices::ReaderClass;
    using RedReader = services::RedServices::ReaderClass;
    if (url.empty()) return nullptr;
    if (isKindOf<HDFARRIRawUtility>(utility))
        return services::ArriRawServices::current()->mediaFileReaderWithMediaVolumeAtURL(ArriReader::ARRMediaURLReader,
                                                                                          url, options);
    if (isKindOf<HDFArriMXFUtility>(utility))
        return services::ArriRawServices::current()->mediaFileReaderWithMediaVolumeAtURL(
            ArriReader::ARRMxfMediaURLReader, url, options);
    if (isKindOf<HDFRedUtility>(utility)) {
        const auto red = services::RedServices::current();
        // The Rocket reader is tried only when the options name a device. If it gives no reader,
        // the ordinary RED reader is asked with the same options, so a missing device does not
        // make the file unreadable.
        if (options.contains(services::kRedRocketDeviceNumberKey)) {
            if (auto rocket = red->mediaFileReaderWithMediaVolumeAtURL(RedReader::REDRocketMediaURLReader, url, options))
                return rocket;
        }
        return red->mediaFileReaderWithMediaVolumeAtURL(RedReader::REDMediaURLReader, url, options);
    }
    if (isKindOf<HDFAdobeCinemaDNGUtility>(utility))
        return services::CinemaDngServices::current()->mediaFileReaderWithMediaVolumeAtURL(url, options);
    if (isKindOf<HDFDPXUtility>(utility)) return ffm::FFMDPXMediaURLReader::mediaFileReaderWithMediaVolumeAtURL(url, options);
    // These two families share the plain frame sequence reader; the Adobe DNG and DPX families
    // were already taken above by readers of their own.
    if (isKindOf<HDFGenericCinemaDNGUtility>(utility) || isKindOf<HDFRawImageSequenceUtility>(utility))
        return avm::AVMMediaURLReader::mediaFileReaderWithMediaVolumeAtURL<avm::AVMFrameSequenceMediaURLReader>(url,
                                                                                                             options);
    if (isKindOf<HDFGoProCineFormUtility>(utility))
        return services::CineFormServices::current()->mediaFileReaderWithMediaVolumeAtURL(url, options);
    if (ffmpegReadsFile(url, knownEssenceForMediaFile))
        return ffm::FFMMediaURLReader::mediaFileReaderWithMediaVolumeAtURL(url, options);
    return avf::AVMFoundationMediaURLReader::mediaFileReaderWithMediaVolumeAtURL(url, options);
}

}  // namespace mediorb
