// The parts of the generation-2 converter that reach into its input and output sides: the
// factory, the choice of input side and the run.
//
// Until the input and output sides are linked in, a converter gets no input side, the factory
// gives none and a run ends with an error: nothing is ever reported as converted that was not.

#include "conversion/assets/AVCMediaAssetConverter2.hpp"

#include "outside/foundation/Log.hpp"

namespace mediorb {

namespace {

outside::foundation::Error pipelineConfigError() {
    return outside::foundation::Error::make("Pipeline config error", 0, "Pipeline config error",
                                            "the converter has no input or no output side");
}

}  // namespace

bool AVCMediaAssetConverter2::inputSideIsAVFoundationInput() const { return false; }

std::vector<AVCInternalMediaAssetTrack> AVCMediaAssetConverter2::videoTracksOfInputSide() const { return {}; }

std::shared_ptr<AVCMediaAssetConverter2> AVCMediaAssetConverter2::mediaAssetConverterForMultiMediaVolumeAtURL(
    const std::filesystem::path& url, const std::filesystem::path&, const AVCMediaConversionOptionsPtr&, const HDFUtilityPtr&,
    const std::optional<std::vector<std::filesystem::path>>&, const std::filesystem::path&) {
    outside::foundation::log::error("No converter for {}: no input side can read it", url.string());
    return nullptr;
}

bool AVCMediaAssetConverter2::converterConfiguredForAVorFFDecoding(const std::shared_ptr<AVCMediaAssetConverter2>&) {
    return false;
}

bool AVCMediaAssetConverter2::needsIndependentAudioConversion() const { return false; }

std::optional<outside::foundation::Error> AVCMediaAssetConverter2::runConversionWithFinalAudio(
    const std::optional<std::filesystem::path>&) {
    return pipelineConfigError();
}

void AVCMediaAssetConverter2::asynchronuslyConvertMediaAssetWithCompletionHandler(CompletionHandler completionHandler) {
    const auto error = runConversionWithFinalAudio(std::nullopt);
    if (completionHandler) completionHandler(error);
}

void AVCMediaAssetConverter2::asynchronuslyConvertMediaAssetWithUniversalAudioFiles(const std::vector<std::filesystem::path>&,
                                                                                    CompletionHandler completionHandler) {
    const auto error = runConversionWithFinalAudio(std::nullopt);
    if (completionHandler) completionHandler(error);
}

}  // namespace mediorb
