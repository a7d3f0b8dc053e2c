// Opens arbitrary bytes as a Blackmagic RAW clip through the clip layer and reads what a
// decode queue reads: sizes, metadata, audio samples and the frames.
#include <unistd.h>

#include <cstdint>
#include <cstdio>
#include <string>
#include <vector>

#include "outside/ClipRawDecode/ClipRaw.hpp"

namespace braw = outside::ClipRawDecode;

namespace {

// Chains the two stages: a finished read submits the decode job from inside the callback.
class Sink : public braw::Callback {
public:
    void readComplete(const braw::JobRef&, braw::Result result, const std::shared_ptr<braw::Frame>& frame) override {
        if (result != braw::kOK || !frame) return;
        // Scale and format are set on the frame before its decode job is created.
        frame->setResolutionScale(scale);
        frame->setResourceFormat(format);
        braw::JobRef job;
        if (frame->createJobDecodeAndProcessFrame(job) == braw::kOK && job) job->submit();
    }
    void processComplete(const braw::JobRef&, braw::Result, const std::shared_ptr<braw::ProcessedImage>& image) override {
        // Touches the far end of the decoded buffer; an empty one has no last byte.
        if (image && !image->resource.empty()) checksum += image->resource.back();
    }
    std::uint32_t scale = braw::kResolutionScaleFull, format = braw::kResourceFormatBGRAU8;
    unsigned checksum = 0;
};

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    // The process id keeps parallel runs apart, and later inputs overwrite the same file.
    static const std::string path = "/tmp/fuzz-braw-" + std::to_string(getpid()) + ".braw";
    FILE* out = std::fopen(path.c_str(), "wb");
    if (!out) return 0;
    std::fwrite(data, 1, size, out);
    std::fclose(out);
    auto factory = braw::CreateClipRawFactoryInstanceFromPath("/tmp");
    std::shared_ptr<braw::Codec> codec;
    std::shared_ptr<braw::Clip> clip;
    if (!factory || factory->createCodec(codec) != braw::kOK || codec->openClip(path, clip) != braw::kOK) return 0;
    Sink sink;
    // The settings follow from the size, so an input repeats exactly: 9 bytes give 16-bit planar
    // at full scale, 10 bytes give BGRA at half.
    sink.format = size % 2 ? braw::kResourceFormatRGBU16Planar : braw::kResourceFormatBGRAU8;
    sink.scale = size % 3 ? braw::kResolutionScaleHalf : braw::kResolutionScaleFull;
    codec->setCallback(&sink);
    for (const auto& item : clip->metadataItems()) clip->arrayOf(item.second);
    std::uint64_t frames = 0;
    clip->frameCount(frames);
    // Four frames bound the time, whatever count the header claims.
    for (std::uint64_t i = 0; i < frames && i < 4; ++i) {
        braw::JobRef job;
        if (clip->createJobReadFrame(i, job) == braw::kOK && job) job->submit();
    }
    // The jobs call into sink, which lives on this stack, so they are flushed before it goes away.
    codec->flushJobs();
    if (auto audio = clip->queryAudio()) {
        std::vector<std::uint8_t> buffer(4096);
        std::uint32_t read = 0, bytes = 0;
        for (std::uint64_t at = 0; at < 100000; at += read) {
            // A read of zero samples would never advance the loop. 1000 samples of 24-bit stereo
            // need 6000 bytes, more than the 4096 offered.
            if (audio->getAudioSamples(at, buffer.data(), 4096, 1000, read, bytes) != braw::kOK || read == 0) break;
        }
    }
    codec->setCallback(nullptr);
    return 0;
}
