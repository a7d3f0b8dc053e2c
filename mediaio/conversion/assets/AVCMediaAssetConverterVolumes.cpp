// The camera-volume factories of the first-generation asset converter: ARRI raw frame
// folders, CinemaDNG folders, raw image sequences and RED clips, each read through its
// vendor pipeline (the converter never has an asset reader for them).

#include "conversion/assets/AVCMediaAssetConverter.hpp"
#include "conversion/assets/AVCRawMediaAssetConverterSupport.hpp"
#include "formats/raw/arri/HDFARRIRawUtility.hpp"
#include "formats/raw/red/HDFRedUtility.hpp"
#include "formats/sequences/HDFAdobeCinemaDNGUtility.hpp"
#include "formats/sequences/HDFBlackMagicURSAUtility.hpp"
#include "formats/sequences/HDFRawImageSequenceUtility.hpp"
#include "mediorb/services/ArriRawServices.hpp"
#include "mediorb/services/CinemaDngServices.hpp"

namespace mediorb {

namespace {

// The frame-rate code a raw image sequence without a rate of its own is given.
constexpr outside::QuillonAVMediaFoundation::AVMVideoFrameRate kDefaultImageSequenceFrameRate = 262174;

}  // namespace

// The concrete class of the utility picks the factory. The tests run from top to bottom and the
// first match wins, so where one tested class derives from another, the derived one has to be
// tested first. A null utility fails every cast and ends at the general file factory.
std::shared_ptr<AVCMediaAssetConverter> AVCMediaAssetConverter::mediaAssetConverterForMultiMediaVolumeAtURL(
    const URL& url, const HDFUtilityPtr& volumeUtility, const std::optional<std::vector<URL>>& additionalAudioFiles,
    const URL& temporaryDirectory) {
    const HDFUtility* utility = volumeUtility.get();
    if (dynamic_cast<const HDFARRIRawUtility*>(utility))
        return arriRawMediaAssetConverterForMultiMediaFileAtURL(url, additionalAudioFiles, temporaryDirectory);
    if (dynamic_cast<const HDFAdobeCinemaDNGUtility*>(utility))
        return cinemanDNGMediaAssetConverterForMultiMediaFileAtURL(url, additionalAudioFiles, temporaryDirectory);
    // Volumes of this class have no converter here: null is returned at once instead of falling
    // through to the general file factory.
    if (dynamic_cast<const HDFBlackMagicURSAUtility*>(utility)) return nullptr;
    // Only this factory is also given the utility, because it has to ask it for the list of
    // frames.
    if (dynamic_cast<const HDFRawImageSequenceUtility*>(utility))
        return imageSequenceMediaAssetConverterForMultiMediaFileAtURL(url, additionalAudioFiles, temporaryDirectory, volumeUtility);
    if (dynamic_cast<const HDFRedUtility*>(utility))
        return redRawMediaAssetConverterForMultiMediaFileAtURL(url, additionalAudioFiles, temporaryDirectory);
    return mediaAssetConverterForMultiMediaFileAtURL(url, additionalAudioFiles, temporaryDirectory);
}

// Needs a converter, a volume and an asset; if one of them is missing the result is null and the
// caller never sees a half-configured converter.
std::shared_ptr<AVCMediaAssetConverter> AVCMediaAssetConverter::arriRawMediaAssetConverterForMultiMediaFileAtURL(
    const URL& url, const std::optional<std::vector<URL>>& additionalAudioFiles, const URL& temporaryDirectory) {
    auto converter = converterForMultiMediaFileAtURL(url, additionalAudioFiles, temporaryDirectory);
    const auto arri = services::ArriRawServices::current();
    auto volume = arri->volumeForURL(url);
    if (!converter || !volume) return nullptr;
    auto asset = arri->assetForMediaFileAtURL(url);
    converter->setNonNativeMediaFileAsset(asset);
    if (!asset) return nullptr;
    converter->setArriRawVolume(volume);
    // The flag is raised for ARRI as well as for RED clips, so it does not tell the two apart on
    // its own; the ARRI volume set above does.
    converter->setRedR3DConversion(true);
    return converter;
}

// Here the asset is made from the volume, not from the URL as in the ARRI factory, so the volume
// has to be found first.
std::shared_ptr<AVCMediaAssetConverter> AVCMediaAssetConverter::cinemanDNGMediaAssetConverterForMultiMediaFileAtURL(
    const URL& url, const std::optional<std::vector<URL>>& additionalAudioFiles, const URL& temporaryDirectory) {
    auto converter = converterForMultiMediaFileAtURL(url, additionalAudioFiles, temporaryDirectory);
    const auto dng = services::CinemaDngServices::current();
    auto volume = dng->volumeForURL(url);
    if (!converter || !volume) return nullptr;
    converter->setNonNativeMediaFileAsset(dng->assetForMediaVolume(volume));
    // Clearing the ARRI volume and the flag leaves the CinemaDNG volume as the one camera source
    // set by this factory.
    converter->setArriRawVolume(nullptr);
    converter->setRedR3DConversion(false);
    converter->setCinemaDNGVolume(volume);
    return converter;
}

// The frames are listed first and handed to the image service, which builds one volume over them;
// the asset is then made from that volume.
std::shared_ptr<AVCMediaAssetConverter> AVCMediaAssetConverter::imageSequenceMediaAssetConverterForMultiMediaFileAtURL(
    const URL& url, const std::optional<std::vector<URL>>& additionalAudioURLs, const URL& temporaryDirectory,
    const HDFUtilityPtr& volumeUtility) {
    auto converter = converterForMultiMediaFileAtURL(url, additionalAudioURLs, temporaryDirectory);
    const auto frames = raw_asset_converters::orderedImageSequenceFrameURLs(url, volumeUtility);
    const auto images = services::ImageVolumeServices::current();
    auto volume = images->imageVolumeAtURL(url, frames, std::nullopt, std::nullopt, std::nullopt);
    if (!converter || !volume) return nullptr;
    // A rate of 0 counts as no rate, while a volume that reports another rate keeps it. This has
    // to come before the asset is made, since the asset is built from the volume as it stands
    // then.
    if (volume->videoFrameRate() == 0) volume->setVideoFrameRate(kDefaultImageSequenceFrameRate);
    converter->setNonNativeMediaFileAsset(images->assetForImageVolume(volume));
    converter->setArriRawVolume(nullptr);
    converter->setRedR3DConversion(false);
    converter->setCinemaDNGVolume(nullptr);
    converter->setImageVolume(volume);
    return converter;
}

// A RED clip has no volume object: its asset comes straight from the clip's URL, and a clip
// without an asset gives null.
std::shared_ptr<AVCMediaAssetConverter> AVCMediaAssetConverter::redRawMediaAssetConverterForMultiMediaFileAtURL(
    const URL& url, const std::optional<std::vector<URL>>& additionalAudioFiles, const URL& temporaryDirectory) {
    auto converter = converterForMultiMediaFileAtURL(url, additionalAudioFiles, temporaryDirectory);
    if (!converter) return nullptr;
    auto asset = services::RedServices::current()->assetForR3DFileAtURL(url);
    converter->setNonNativeMediaFileAsset(asset);
    converter->setRedR3DConversion(true);
    return asset ? converter : nullptr;
}

}  // namespace mediorb
