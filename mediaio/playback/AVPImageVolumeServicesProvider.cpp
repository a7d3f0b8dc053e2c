/*
 * Connects the image-volume services interface to the playback engine's volume and pipeline
 * classes. A volume made here is one object with two base types, so the services can hold it as
 * theirs and the playback code can cast it back. registerPlaybackServices installs the provider;
 * the path then runs from a volume to an asset built from it and on to a pipeline over that asset,
 * which gets the volume through its options.
 */
#include "playback/AVPImageVolumeServicesProvider.hpp"

#include "mediorb/services/ImageVolumeServices.hpp"
#include "playback/AVPConstants.hpp"
#include "playback/AVPImageVolumeIOPipeline.hpp"

namespace mediorb {

namespace avm = outside::QuillonAVMediaFoundation;

namespace {

// An image volume that is also the services' volume, so one object travels both ways.
class ServicedImageVolume final : public AVPImageVolume, public services::AVPImageVolume {
public:
    // Both bases have these four methods, so the overrides name the playback base and the two
    // views share one stored value.
    avm::AVMSize nativeSize() const override { return mediorb::AVPImageVolume::nativeSize(); }
    void setNativeSize(avm::AVMSize size) override { mediorb::AVPImageVolume::setNativeSize(size); }
    avm::AVMVideoFrameRate videoFrameRate() const override { return mediorb::AVPImageVolume::videoFrameRate(); }
    void setVideoFrameRate(avm::AVMVideoFrameRate frameRate) override {
        mediorb::AVPImageVolume::setVideoFrameRate(frameRate);
    }
};

// A cast across the two bases of ServicedImageVolume. It gives null for a null volume and for a
// services volume whose class is not also a playback volume.
std::shared_ptr<AVPImageVolume> playbackVolumeOf(const std::shared_ptr<services::AVPImageVolume>& volume) {
    return std::dynamic_pointer_cast<AVPImageVolume>(volume);
}

// The image-volume pipeline, taking the volume from the options the way the services hand
// it over (as their own volume) and passing it on to the track readers as theirs.
class ServicedImageVolumeIOPipeline final : public AVPImageVolumeIOPipeline {
public:
    std::shared_ptr<avm::AVMAssetTrackIOPipeline> trackPipelineForAssetTrack(const std::shared_ptr<avm::AVMAssetTrack>& track,
                                                                             const std::filesystem::path& url,
                                                                             const avm::AVMOptions& options) override {
        avm::AVMOptions readerOptions = options;
        // The option is looked up as the services' type and stored again as the playback type,
        // because the track reader asks for the playback engine's AVPImageVolume. Without a usable
        // volume the options pass on unchanged.
        if (auto volume = playbackVolumeOf(options.objectValue<services::AVPImageVolume>(kAVPImageVolumeObjectKey))) {
            readerOptions.set(kAVPImageVolumeObjectKey, avm::AVMOptionObject::make(volume));
            setImageVolume(volume);
        }
        return AVPImageVolumeIOPipeline::trackPipelineForAssetTrack(track, url, readerOptions);
    }
};

class PlaybackImageVolumeServices final : public services::ImageVolumeServices {
public:
    std::shared_ptr<services::AVPImageVolume> imageVolumeAtURL(const services::URL& folder,
                                                               const services::URLList& videoFrameURLs,
                                                               const std::optional<services::URLList>& audioFileURLs,
                                                               const std::optional<services::URL>& xmlFile,
                                                               const std::optional<std::string>& volumeId) override {
        return AVPImageVolume::imageVolumeAtURL<ServicedImageVolume>(folder, videoFrameURLs, audioFileURLs, xmlFile, volumeId);
    }
    services::AssetRef assetForImageVolume(const std::shared_ptr<services::AVPImageVolume>& volume) override {
        // A volume that fails the cast arrives as null, which assetForImageVolume answers with
        // nullptr.
        return AVPImageVolumeIOPipeline::assetForImageVolume(playbackVolumeOf(volume));
    }
    services::FilePipelineRef pipelineForAsset(const services::AssetRef& asset) override {
        return avm::AVMAssetFileIOPipeline::pipelineForAsset<ServicedImageVolumeIOPipeline>(asset);
    }
};

}  // namespace

void registerPlaybackServices() {
    services::ImageVolumeServices::registerProvider(std::make_shared<PlaybackImageVolumeServices>());
}

}  // namespace mediorb
