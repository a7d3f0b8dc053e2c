#pragma once
// One Canon RAW movie opened for decoding (through its image decoder), and the class
// operations that probe a movie without decoding it: can it load, frame count, frame
// rates, native size, metadata and the pixel formats and sample sequences on offer.
// Everything runs on the caller's thread; one queue is used by one thread at a time.

#include <cstdint>
#include <filesystem>
#include <functional>
#include <memory>

#include "canon/CRMImageDecoder.hpp"
#include "outside/foundation/Error.hpp"
#include "outside/QuillonAVMediaFoundation/AVMGeometry.hpp"

namespace rawbench {

class CRMDecodeQueue {
public:
    explicit CRMDecodeQueue(std::filesystem::path url) : crmURL_(std::move(url)) {}

    // Loads the movie to prove it reads, then makes and configures the decoder; the queue
    // is returned also when configuration fails (its decodes then answer nothing).
    static std::shared_ptr<CRMDecodeQueue> decodeQueueForCRMFileAtURL(const std::filesystem::path& url,
                                                                      const avm::AVMOptions& configurationOptions = {});
    static bool canLoadCRMFileAtURL(const std::filesystem::path& url);
    static std::uint64_t totalFramesInCRMFileAtURL(const std::filesystem::path& url);
    // Empty when the movie does not load.
    static avm::AVMOptions metadataForCRMFileAtURL(const std::filesystem::path& url);
    static avm::AVMOptions metadataForMovieRef(CRM_MOVIE_REF* ref);
    static double recordedFrameRateForCRMFileAtURL(const std::filesystem::path& url);
    static double playbackFrameRateForCRMFileAtURL(const std::filesystem::path& url);
    static avm::AVMSize nativeDimensionsForCRMFileAtURL(const std::filesystem::path& url);
    static avm::FourCharCode nativePixelFormatAtBitDepth(std::uint64_t bitDepth);
    static void enumerateNativePixelFormats(const std::function<void(avm::FourCharCode, bool&)>& block);
    static std::uint64_t samplesPerPixelForSampleSequence(std::int32_t sampleSequence);
    static void enumerateSampleSequencesThatCanOutputImagesWithBitDepth(
        std::uint64_t bitDepth, const std::function<void(std::int32_t, bool&)>& block);
    static std::uint64_t bitDepthOfSampleSequence(std::int32_t) { return 8; }

    avm::AVMImageRef decodedFrameAtIndex(std::uint64_t index);
    bool decodeFrameAtIndex(std::uint64_t index, avm::AVMPixelBufferRef& pixelBuffer);
    void updateDecoderScaleFactor(std::uint64_t scaleFactor);
    // Why the last decode gave no picture, when the decoder said why.
    std::optional<outside::foundation::Error> lastDecodeError() const;

    const std::filesystem::path& crmURL() const { return crmURL_; }
    CRMImageDecoder* imageDecoder() const { return imageDecoder_.get(); }

private:
    std::filesystem::path crmURL_;
    std::unique_ptr<CRMImageDecoder> imageDecoder_;
};

}  // namespace rawbench
