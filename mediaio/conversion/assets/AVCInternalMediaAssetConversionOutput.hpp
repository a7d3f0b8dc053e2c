#pragma once
// The output side of a generation-2 asset converter: where the finished file goes. The
// base writes nothing: it cannot open and finishes with an (empty) error.

#include <filesystem>
#include <functional>
#include <mutex>
#include <optional>
#include <string>

#include "conversion/assets/AVCInternalMediaAssetConverterExtremity.hpp"
#include "outside/foundation/Error.hpp"

namespace mediorb {

class AVCInternalMediaAssetConversionOutput : public AVCInternalMediaAssetConverterExtremity {
public:
    using Error = outside::foundation::Error;
    // Called once when the output is finished; no error means the file is in place.
    using FinalizeHandler = std::function<void(const std::optional<Error>& error)>;

    AVCInternalMediaAssetConversionOutput() = default;

    // The output file's name without extension and its extension, kept for callers.
    std::optional<std::string> finalConvertedFileName() const;
    void setFinalConvertedFileName(std::optional<std::string> name);
    std::optional<std::string> finalConvertedExtension() const;
    void setFinalConvertedExtension(std::optional<std::string> extension);
    // Where the finished file goes.
    std::optional<std::filesystem::path> finalConvertedURL() const;
    void setFinalConvertedURL(std::optional<std::filesystem::path> url);

    virtual bool openAllWriteMechanisims();
    virtual void finalizeOutputWithCompletionHandler(FinalizeHandler completionHandler);

private:
    mutable std::mutex namesMutex_;
    std::optional<std::string> finalConvertedFileName_;
    std::optional<std::string> finalConvertedExtension_;
    std::optional<std::filesystem::path> finalConvertedURL_;
};

}  // namespace mediorb
