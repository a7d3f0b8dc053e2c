/*
 * Keeps the finished file's name, extension and location for other code to set and read from
 * different threads. One mutex guards all three values, but each call locks it separately, so a
 * reader can see a new name beside an old extension. The base neither opens nor writes anything,
 * and its finalize step runs the handler on the calling thread before returning.
 */
#include "conversion/assets/AVCInternalMediaAssetConversionOutput.hpp"

namespace mediorb {

std::optional<std::string> AVCInternalMediaAssetConversionOutput::finalConvertedFileName() const {
    std::lock_guard lock(namesMutex_);
    return finalConvertedFileName_;
}
void AVCInternalMediaAssetConversionOutput::setFinalConvertedFileName(std::optional<std::string> name) {
    std::lock_guard lock(namesMutex_);
    finalConvertedFileName_ = std::move(name);
}
std::optional<std::string> AVCInternalMediaAssetConversionOutput::finalConvertedExtension() const {
    std::lock_guard lock(namesMutex_);
    return finalConvertedExtension_;
}
void AVCInternalMediaAssetConversionOutput::setFinalConvertedExtension(std::optional<std::string> extension) {
    std::lock_guard lock(namesMutex_);
    finalConvertedExtension_ = std::move(extension);
}
std::optional<std::filesystem::path> AVCInternalMediaAssetConversionOutput::finalConvertedURL() const {
    std::lock_guard lock(namesMutex_);
    return finalConvertedURL_;
}
void AVCInternalMediaAssetConversionOutput::setFinalConvertedURL(std::optional<std::filesystem::path> url) {
    std::lock_guard lock(namesMutex_);
    finalConvertedURL_ = std::move(url);
}

bool AVCInternalMediaAssetConversionOutput::openAllWriteMechanisims() { return false; }

void AVCInternalMediaAssetConversionOutput::finalizeOutputWithCompletionHandler(FinalizeHandler completionHandler) {
    // Error{} converts to a filled optional, so a handler that tests for an error takes the
    // failure path even though the error carries no details.
    if (completionHandler) completionHandler(Error{});
}

}  // namespace mediorb
