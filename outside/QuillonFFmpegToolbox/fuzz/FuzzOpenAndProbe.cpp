// Open-and-probe from memory: any bytes handed to the demuxers through our custom
// AVIOContext, then every stream and context query the format detection asks, then the
// asset of the AVFoundation layer over the same bytes.

#include <cstddef>
#include <cstdint>
#include <span>

extern "C" {
#include <libavutil/log.h>
}

#include "outside/QuillonFFmpegToolbox/FFMBase.hpp"
#include "outside/QuillonFFmpegToolbox/FFMFormatContext.hpp"

#ifdef FFM_FUZZ_WITH_AVFOUNDATION
#include "outside/AVFoundation/AVAsset.hpp"
#endif

using namespace outside::QuillonFFmpegToolbox;

// Runs once before the first input and silences FFmpeg's log, which malformed data would otherwise
// fill.
extern "C" int LLVMFuzzerInitialize(int*, char***) {
    av_log_set_level(AV_LOG_QUIET);
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    // A view, not a copy; the bytes belong to the fuzzer and last only for this call.
    const std::span<const std::uint8_t> bytes(data, size);
    // Bytes that no demuxer accepts are an ordinary outcome and just skip the queries.
    if (auto opened = FFMFormatContext::openMemory(bytes)) {
        const AVFormatContext* context = (*opened)->context();
        // Volatile, so the results count as used and the queries are not optimised away.
        volatile double sink = FFMBase::contextDurationInSeconds(context);
        if (const AVStream* video = FFMBase::firstVideoStreamInContext(context)) {
            sink = sink + FFMBase::dimensionsOfStream(video).width + FFMBase::streamDurationInSeconds(video);
            const AVRational rate = FFMBase::playbackFrameRateOfStream(video);
            sink = sink + rate.num;
            // The format is a plain int in the stream's parameters and may be -1 for unknown.
            sink = sink + FFMBase::bitDepthOfPixelFormat(static_cast<AVPixelFormat>(video->codecpar->format));
        }
        if (const AVStream* audio = FFMBase::firstAudioStreamInContext(context)) {
            sink = sink + static_cast<double>(FFMBase::audioFormatTypeForAVCodecID(audio->codecpar->codec_id));
        }
        // The callback ignores the names; only the search through the metadata matters here.
        FFMBase::companyAndCameraNamesFromHeaderMetadataInFormatContext(
            context, "company_name", "product_name", [](const auto&, const auto&) {});
        (void)sink;
    }
#ifdef FFM_FUZZ_WITH_AVFOUNDATION
    // Outside the block above, so it also runs on bytes openMemory() refused.
    outside::AVFoundation::fuzzAssetFromBytes(bytes);
#endif
    return 0;
}
