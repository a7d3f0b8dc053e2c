/*
 * Serves image volumes, an asset and a pipeline from what a test set up. For each granted request
 * it builds a new volume and copies the arguments into it, so a test reads them off the volume and
 * not off the services. The calls chain from volume to asset to pipeline, and a null passed into
 * either later step gives null back.
 */
#pragma once
// Doubles of the image-volume services and of an image volume.

#include "mediorb/services/ImageVolumeServices.hpp"
#include "mediorb/services/testing/DoubleSupport.hpp"

namespace mediorb::services::testing {

class FakeAVPImageVolume final : public AVPImageVolume {
public:
    URL folder;
    URLList frames;
    std::optional<URLList> audioFiles;
    std::optional<URL> xmlFile;
    std::optional<std::string> volumeId;
    AVMSize size;
    // Not part of a volume request, so a new volume has rate 0 until setVideoFrameRate is called.
    AVMVideoFrameRate frameRate = 0;

    AVMSize nativeSize() const override { return size; }
    void setNativeSize(AVMSize s) override { size = s; }
    AVMVideoFrameRate videoFrameRate() const override { return frameRate; }
    void setVideoFrameRate(AVMVideoFrameRate rate) override { frameRate = rate; }
};

// Makes a FakeAVPImageVolume holding what it was given when `makesVolumes` is set and
// there is at least one frame; null otherwise.
class FakeImageVolumeServices final : public ImageVolumeServices {
public:
    bool makesVolumes = true;
    AssetRef asset;
    FilePipelineRef pipeline;  // answered for any asset
    RecordedCalls calls;

    std::shared_ptr<AVPImageVolume> imageVolumeAtURL(
        const URL& folder, const URLList& frames, const std::optional<URLList>& audioFiles,
        const std::optional<URL>& xmlFile, const std::optional<std::string>& volumeId) override {
        calls.record("imageVolumeAtURL", folder.string());
        // The call is logged before this check, so refused requests appear in `calls` too.
        if (!makesVolumes || frames.empty()) return nullptr;
        auto volume = std::make_shared<FakeAVPImageVolume>();
        volume->folder = folder;
        volume->frames = frames;
        volume->audioFiles = audioFiles;
        volume->xmlFile = xmlFile;
        volume->volumeId = volumeId;
        return volume;
    }
    AssetRef assetForImageVolume(const std::shared_ptr<AVPImageVolume>& volume) override {
        calls.record("assetForImageVolume");
        return volume ? asset : nullptr;
    }
    FilePipelineRef pipelineForAsset(const AssetRef& asset) override {
        calls.record("pipelineForAsset");
        return asset ? pipeline : nullptr;
    }
};

}  // namespace mediorb::services::testing
