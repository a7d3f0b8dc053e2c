/*
 * Connects the CineForm and Avid MXF service interfaces to the concrete readers, pipelines,
 * writers and transformers of this library. Two provider classes without state forward their calls
 * to static functions of those classes, and add a check of their own in just two places: before a
 * decoder dictionary is built and before a transformer is made. registerSidebenchServices
 * registers the Avid essence classes and then installs one shared instance of each provider.
 */
#include "services/SidebenchServices.hpp"

#include "avidmxf/QDMAvidMXFMediaTransformer.hpp"
#include "avidmxf/QDMAvidMXFMediaURLWriter.hpp"
#include "cineform/CINAssetFileIOPipeline.hpp"
#include "cineform/CINBase.hpp"
#include "cineform/CINMediaURLReader.hpp"
#include "mediorb/services/AvidMxfServices.hpp"
#include "mediorb/services/CineFormServices.hpp"
#include "outside/QuillonFFmpegToolbox/FFMFormatContext.hpp"

namespace sidebench {

namespace services = mediorb::services;

namespace {

class CineFormProvider : public services::CineFormServices {
public:
    std::vector<std::string> validCineFormExtensions() override { return CINBase::validCineFormExtensions(); }
    bool isCineformFileAtURL(const services::URL& url) override { return CINBase::isCineformFileAtURL(url); }
    std::optional<services::AVMOptions> cineformDecoderDictionaryForFileAtURL(const services::URL& url) override {
        // A file that does not open gives nullopt here, so the caller can tell it from a
        // dictionary that was built but is empty.
        if (!CINBase::openInputWithoutProbing(url)) return std::nullopt;
        return CINBase::cineformDecoderDictionaryForFileAtURL(url);
    }
    services::MediaReaderRef mediaFileReaderWithMediaVolumeAtURL(const services::URL& url,
                                                                 const services::AVMOptions& options) override {
        return CINMediaURLReader::mediaFileReaderWithMediaVolumeAtURL(url, options);
    }
    services::AssetRef assetForCineformFileAtURL(const services::URL& url) override {
        return CINAssetFileIOPipeline::assetForCineformFileAtURL(url);
    }
    services::FilePipelineRef pipelineForAsset(const services::AssetRef& asset) override {
        return CINAssetFileIOPipeline::pipelineForAsset(asset);
    }
};

class AvidMxfProvider : public services::AvidMxfServices {
public:
    services::MediaWriterRef mediaWriterWithURL(const services::URL& url, const services::AVMOptions& options) override {
        return QDMAvidMXFMediaURLWriter::mediaWriterWithURL(url, options);
    }
    services::MediaTransformerRef videoTransformerWithInputEssence(const services::MediaEssenceRef& input,
                                                                   const services::MediaEssenceRef& output,
                                                                   const services::AVMOptions& options) override {
        // Null tells the caller that no transformation is needed. The comparison takes both
        // essences by reference, so it runs only when both are present; with either one null the
        // transformer is made anyway.
        if (input && output && !QDMAvidMXFVideoMediaTransformer::transformationNeededWhenGoingFromEssence(*input, *output))
            return nullptr;
        return QDMAvidMXFVideoMediaTransformer::videoTransformerWithInputEssence(input, output, options);
    }
};

}  // namespace

void registerSidebenchServices() {
    rawbench::AVDVideoMediaEssence::registerEssenceClasses();
    services::CineFormServices::registerProvider(std::make_shared<CineFormProvider>());
    services::AvidMxfServices::registerProvider(std::make_shared<AvidMxfProvider>());
}

}  // namespace sidebench
