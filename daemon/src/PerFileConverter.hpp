#pragma once
// The converters of per-file tasks, as the daemon's reports know them. The conversion
// library's generation-2 converter is wrapped so that its progress reaches the daemon as
// the progress of the very object the daemon registered, whichever converter class the
// source's format utility chose.

#include <filesystem>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include "conversion/assets/AVCMediaAssetConverter2.hpp"
#include "framewell/AppDelegateReports.hpp"

namespace framewell::detail {

class PerFileConverter final : public mediorb::services::AVCMediaAssetConverter2 {
public:
    explicit PerFileConverter(std::shared_ptr<mediorb::AVCMediaAssetConverter2> converter);
    ~PerFileConverter() override;
    PerFileConverter(const PerFileConverter&) = delete;
    PerFileConverter& operator=(const PerFileConverter&) = delete;

    bool canDecodeVideo() const override;
    bool canDecodeAudio() const override;
    mediorb::services::URL temporaryDirectory() const override;
    void setDelegate(std::weak_ptr<mediorb::services::AVCMediaConverterDelegate> delegate) override;
    void asynchronuslyConvertMediaAssetWithCompletionHandler(CompletionHandler completionHandler) override;
    void asynchronuslyConvertMediaAssetWithUniversalAudioFiles(const std::vector<std::string>& audioFilePaths,
                                                               CompletionHandler completionHandler) override;

    // The wrapped converter, or none once released.
    std::shared_ptr<mediorb::AVCMediaAssetConverter2> converter() const;
    // Lets the wrapped converter go once its run has ended: the wrapper stays registered
    // with its task for as long as the process runs, the converter's queues and their
    // threads do not. Later runs end at once with an error.
    void releaseConverter();

private:
    class Progress;
    mutable std::mutex mutex_;
    std::shared_ptr<mediorb::AVCMediaAssetConverter2> converter_;
    mediorb::services::URL temporaryDirectory_;
    // Held here: the wrapped converter keeps its delegate weakly.
    std::shared_ptr<Progress> progress_;
};

// The converter for the source: the class is chosen by the kind of the format utility
// found for it; none when the source cannot be converted (no options, no decodable
// track, a format without a converter of its own).
ReportConverterPtr perFileConverterForMultiMediaVolumeAtURL(
    const std::filesystem::path& url, const std::filesystem::path& outputFileURL,
    const mediorb::AVCMediaConversionOptionsPtr& conversionOptions, const mediorb::HDFUtilityPtr& volumeUtility,
    const std::optional<std::vector<std::filesystem::path>>& additionalAudioFiles,
    const std::filesystem::path& temporaryDirectory);

// What an end report names when no converter could be made: it decodes nothing and
// never runs (its handlers are told so at once).
ReportConverter& absentConverter();

}  // namespace framewell::detail
