/*
 * Refuses media conversion and audio extraction without opening a source or writing to a
 * destination. Converter factories answer null and the extraction calls answer nullopt, while the
 * asynchronous extraction reports through its handler. unavailable() supplies this provider
 * through sharedUnavailable.
 */
#include "mediorb/services/ConversionServices.hpp"

namespace mediorb::services {
namespace {

class UnavailableConversionServices final : public ConversionServices {
public:
    std::shared_ptr<AVCMediaAssetConverter2> mediaAssetConverterForMultiMediaVolumeAtURL(
        const URL&, const URL&, const std::shared_ptr<AVCMediaConversionOptions>&,
        const std::shared_ptr<HDFUtility>&, const std::optional<URLList>&, const URL&) override {
        return nullptr;
    }
    std::shared_ptr<AVCMediaAssetConverter> mediaAssetConverterForMultiMediaFileAtURL(
        const URL&, const std::optional<URLList>&, const URL&) override {
        return nullptr;
    }
    std::optional<URLList> extractedAudioURLsFromMultiMediaFileAtURL(
        const URL&, const URL&, const std::vector<std::int64_t>&) override {
        // nullopt rather than an empty list, so a caller can tell a failed extraction from one
        // that produced no files.
        return std::nullopt;
    }
    std::optional<URLList>
    demuxedAndExtractedAudioURLsFromSequentiallyMultiplexedAudioStreamsInMediaFile(
        const URL&, std::uint64_t, const URL&, const std::vector<std::int64_t>&) override {
        return std::nullopt;
    }
    // A file whose audio cannot be decoded yields no channel files, and no error.
    void asynchronuslyExtractAndConvertToLPCMAudioChannelsInMediaFile(
        const std::string&, const URL&, const std::optional<AVMOptions>&,
        LPCMCompletionHandler completionHandler) override {
        // The handler runs once, on the calling thread, before the method returns, so a lock the
        // caller holds is still held inside it. An empty handler is skipped.
        if (completionHandler) completionHandler({}, std::nullopt);
    }
};

}  // namespace

std::shared_ptr<ConversionServices> ConversionServices::unavailable() {
    return sharedUnavailable<UnavailableConversionServices>();
}

}  // namespace mediorb::services
