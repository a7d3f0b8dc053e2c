/*
 * Connects the abstract ARRI, Codex, RED, Avid, Blackmagic and Canon services to the readers of
 * this program. The ARRI and Codex provider classes here hold no state: each call is forwarded to
 * static functions of the decode queue, volume, reader or pipeline classes. What they add is the
 * choice of path, as a caller may name one frame while volumes and sequence readers work on the
 * whole folder. The registration function sets the MXF log, the audio reader factory, the essence
 * classes and the playback hooks first and the providers last, so a caller who obtains a provider
 * finds those in place.
 */
#include "services/RawbenchServices.hpp"

#include "arri/ARRAssetVolumeIOPipeline.hpp"
#include "arri/ARRMediaURLReader.hpp"
#include "arri/ARRMxfMediaURLReader.hpp"
#include "avid/AvidDnxProvider.hpp"
#include "braw/BMDRawServicesProvider.hpp"
#include "canon/CRMServicesProvider.hpp"
#include "codex/HDEMediaURLReader.hpp"
#include "mediorb/services/ArriRawServices.hpp"
#include "mediorb/services/CodexHdeServices.hpp"
#include "mxf/mxf.h"
#include "outside/QuillonFFmpegToolbox/FFMMediaURLReader.hpp"
#include "outside/foundation/Log.hpp"
#include "red/REDServicesProvider.hpp"

namespace rawbench {

namespace services = mediorb::services;
namespace fs = std::filesystem;
namespace avm = outside::QuillonAVMediaFoundation;

namespace {

// The MXF library explains why a file is no ARRI MXF clip; detection asks that of every
// MXF file it meets, so these lines go to the debug log, not to the terminal.
void mxfLogLine(const char* text, int /*level*/) {
    // A null text becomes an empty view, since building a string_view from a null pointer is
    // undefined. The loop then strips every trailing line end, so "abc\r\n" is logged as "abc".
    std::string_view line(text ? text : "");
    while (!line.empty() && (line.back() == '\n' || line.back() == '\r')) line.remove_suffix(1);
    outside::foundation::log::debug("mxf: {}", line);
}

// The service's decode queue over a CPU queue of ours.
class ServiceDecodeQueue : public services::ARRDecodeQueue {
public:
    // The service interface answers only yes or no, so the reason held in the queue's status is
    // dropped here.
    bool configureSettingsBasedOnRawFile(const services::URL& rawFile,
                                         const services::AVMOptions& decoderSettings) override {
        return queue_->configureSettingsBasedOnRawFile(rawFile, decoderSettings).ok();
    }
    // The handler is moved on to the CPU queue, so this adapter keeps no copy of it and never sees
    // the images.
    void asynchronuslyDecodeFrameURLs(const services::URLList& frameURLs, const services::AVMOptions& decoderSettings,
                                      FramesHandler completionHandler) override {
        queue_->asynchronuslyDecodeFrameURLs(frameURLs, decoderSettings, std::move(completionHandler));
    }

private:
    // The rawbench:: prefix is needed: inside this class the plain name ARRDecodeQueue means the
    // base class from services, which hides the one in rawbench.
    std::shared_ptr<ARRCpuDecodeQueue> queue_ = rawbench::ARRDecodeQueue::decodeQueue<ARRCpuDecodeQueue>();
};

// A frame file stands for its folder.
fs::path clipFolder(const fs::path& url) {
    // With an error_code a path that can't be examined counts as no regular file instead of
    // throwing. An existing clip/A.ari gives clip, while a folder or a missing file comes back
    // unchanged.
    std::error_code ec;
    return fs::is_regular_file(url, ec) ? url.parent_path() : url;
}

// An MXF clip is played as the file itself, anything else as its frame folder.
fs::path clipFolderUnlessMxf(const fs::path& url) {
    // Only the name decides here; the file isn't opened. Lower-casing makes A001.MXF match too,
    // and the cast to unsigned char is there because tolower is undefined for negative char
    // values.
    std::string extension = url.extension().string();
    for (char& c : extension) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
    return extension == ".mxf" ? url : clipFolder(url);
}

// Calls about a single frame (metadata, project rate, still image) get the path as given; calls
// that open a volume, asset or sequence reader have it turned into the folder first.
class ArriProvider : public services::ArriRawServices {
public:
    services::AVMOptions metadataForRawVolumeWithSampleFileURL(const services::URL& sampleFile) override {
        return rawbench::ARRDecodeQueue::metadataForRawVolumeWithSampleFileURL(sampleFile);
    }
    std::uint64_t projectFPSForRawVolumeWithSampleFileURL(const services::URL& sampleFile) override {
        return rawbench::ARRDecodeQueue::projectFPSForRawVolumeWithSampleFileURL(sampleFile);
    }
    services::AVMOptions defaultProxySettings() override { return rawbench::ARRDecodeQueue::defaultProxySettings(); }
    // Each call makes a new adapter, which asks the factory for its CPU queue while it is
    // constructed.
    std::shared_ptr<services::ARRDecodeQueue> decodeQueue() override { return std::make_shared<ServiceDecodeQueue>(); }
    services::ImageRef imageForSequenceFileAtURL(const services::URL& frameFile,
                                                 const services::AVMOptions& decoderSettings) override {
        return rawbench::ARRDecodeQueue::imageForSequenceFileAtURL<ARRCpuDecodeQueue>(frameFile, decoderSettings);
    }
    services::FrameVolumeRef volumeForURL(const services::URL& url) override {
        return ARRVolume::volumeForURL(clipFolder(url));
    }
    // The volume has already been opened, for example by volumeForURL, so there is no path left to
    // adjust.
    services::AssetRef assetForMediaVolume(const services::FrameVolumeRef& volume) override {
        return ARRAssetVolumeIOPipeline::assetForMediaVolume(volume);
    }
    services::AssetRef assetForMediaFileAtURL(const services::URL& url) override {
        return ARRAssetVolumeIOPipeline::assetForMediaFileAtURL(clipFolderUnlessMxf(url));
    }
    services::FilePipelineRef pipelineForAsset(const services::AssetRef& asset) override {
        return avm::AVMAssetFileIOPipeline::pipelineForAsset<ARRAssetVolumeIOPipeline>(asset);
    }
    bool isAnArriMXFMediaFile(const services::URL& url) override { return ARRMxfMediaURLReader::isAnArriMXFMediaFile(url); }
    // The caller's readerClass decides, not the extension: the MXF reader gets the path untouched,
    // and any other value falls through to the frame sequence reader on the folder.
    services::MediaReaderRef mediaFileReaderWithMediaVolumeAtURL(ReaderClass readerClass, const services::URL& url,
                                                                 const services::AVMOptions& options) override {
        if (readerClass == ReaderClass::ARRMxfMediaURLReader)
            return ARRMxfMediaURLReader::mediaFileReaderWithMediaVolumeAtURL(url, options);
        return ARRMediaURLReader::mediaFileReaderWithMediaVolumeAtURL(clipFolder(url), options);
    }
};

// Header and poster are read from the one ARX file named, but the reader needs the frame folder,
// so only that call goes through clipFolder.
class CodexProvider : public services::CodexHdeServices {
public:
    services::AVMOptions fileHeaderMetadataForARXFileAtURL(const services::URL& arxFile) override {
        return HDEDecodeQueue::fileHeaderMetadataForARXFileAtURL(arxFile);
    }
    services::ImageRef posterImageForRawARXFileAtURL(const services::URL& arxFile) override {
        return HDEDecodeQueue::posterImageForRawARXFileAtURL(arxFile);
    }
    std::vector<std::string> validImageFilesExtensions() override { return HDEVolume::validImageFilesExtensions(); }
    services::MediaReaderRef mediaFileReaderWithMediaVolumeAtURL(const services::URL& url,
                                                                 const services::AVMOptions& options) override {
        return HDEMediaURLReader::mediaFileReaderWithMediaVolumeAtURL(clipFolder(url), options);
    }
};

}  // namespace

void registerRawbenchServices() {
    // Set before the other steps, so that MXF work started after registration already logs through
    // mxfLogLine.
    mxf_log_init(MXF_LOG_WARNING, mxfLogLine);
    // The readers whose sound lies in a file of its own (the sound extracted from a RED or
    // Blackmagic RAW clip, the WAV beside a frame sequence) read it through FFmpeg: without
    // a reader for those files a program's transcodes of such clips have no sound.
    avm::AVMMediaURLReader::setAudioFileReaderFactory([](const fs::path& url, const avm::AVMOptions& options) {
        // This cast makes no check at run time, so the FFmpeg reader must really derive from
        // AVMMediaURLReader. The result shares ownership with the original pointer.
        return std::static_pointer_cast<avm::AVMMediaURLReader>(
            outside::QuillonFFmpegToolbox::FFMMediaURLReader::mediaFileReaderWithMediaVolumeAtURL(url, options));
    });
    ARRVideoMediaEssence::registerEssenceClasses();
    // The hooks are given by position: first the probe, then the opener. The opener spells out its
    // return type because it converts the reader's own pointer type to ARRMxfClipReaderRef.
    setARRMxfPlaybackHooks(ARRMxfPlaybackHooks{
        [](const std::filesystem::path& url) { return ARRMxfMediaURLReader::isAnArriMXFMediaFile(url); },
        [](const std::filesystem::path& url, const avm::AVMOptions& options) -> ARRMxfClipReaderRef {
            return ARRMxfMediaURLReader::mediaFileReaderWithMediaVolumeAtURL(url, options);
        }});
    services::ArriRawServices::registerProvider(std::make_shared<ArriProvider>());
    services::CodexHdeServices::registerProvider(std::make_shared<CodexProvider>());
    registerRedServices();
    registerAvidDnxServices();
    services::BlackmagicRawServices::registerProvider(makeBlackmagicRawServicesProvider());
    services::CanonRawServices::registerProvider(makeCanonRawServicesProvider());
}

}  // namespace rawbench
