#pragma once
// Reading one Blackmagic RAW clip: video decoded on demand through a Blackmagic RAW
// decode queue (bit depth and scale from the options), sound extracted once at creation
// into a WAV file in the caller's temporary folder ("ExtractedBrawAudio-<seconds since
// 2001>.wav", never deleted by the reader) and read by the base's audio reader.

#include <memory>
#include <optional>

#include "braw/BMDRawDecodeQueue.hpp"
#include "canon/ClipVideoReaderOutput.hpp"
#include "outside/QuillonAVMediaFoundation/AVMMediaURLReader.hpp"

namespace rawbench {

class BMDRawVideoMediaReaderOutput;

class BMDRawMediaURLReader : public avm::AVMSeperatedAudioVideoMediaURLReader {
public:
    // nullptr when the clip cannot be opened.
    static std::shared_ptr<BMDRawMediaURLReader> mediaFileReaderWithMediaVolumeAtURL(const std::filesystem::path& url,
                                                                                     const avm::AVMOptions& options = {});
    // The WAV file extracted at creation, if any.
    const std::optional<std::filesystem::path>& audioFileURL() const { return audioFileURL_; }
    std::shared_ptr<BMDRawVideoMediaReaderOutput> videoOutput() const;

    bool canAutoScaleVideo() const override { return true; }
    std::int64_t bitDepthOfFirstTrackOfMediaType(avm::AVMMediaType mediaType) override;
    void enumerateReaderSupportedPixelFormatsWithBlock(const avm::AVMPixelFormatBlock& block) override;
    avm::AVMReaderOutputFactory readerOutputClassForMediaType(avm::AVMMediaType mediaType) const override;
    std::vector<avm::AVMReaderOutputPointer> readerOutputsForAVMediaType(avm::AVMMediaType mediaType,
                                                                        const avm::AVMOptions& options);

protected:
    bool openMediaVolume() override;
    bool addVideoOutput(const avm::AVMReaderOutputPointer& output) override;
    avm::AVMMediaTimeRange videoTimeRange(const avm::AVMOptions& options) override;
    std::vector<avm::AVMReaderOutputPointer> unattachedVideoOutputs(const avm::AVMOptions& options) override;
    avm::AVMEssenceList videoEssences(const avm::AVMOptions& options) override;

private:
    std::optional<std::filesystem::path> audioFileURL_;
    mutable std::mutex mutex_;
    std::shared_ptr<BMDRawVideoMediaReaderOutput> videoOutput_;
};

class BMDRawVideoMediaReaderOutput : public QueueVideoReaderOutput<BMDRawDecodeQueue, BMDRawVideoMediaReaderOutput> {
public:
    // The queue already applies the scale and format of the options.
    void updateRawReaderScaleFactor(std::optional<double>) {}
    void updateRAWOutputFormat(avm::FourCharCode) {}

protected:
    // A copy of the queue's image: the queue replaces it at its next decode.
    bool decodeFrame(std::uint64_t index, avm::AVMPixelBufferRef& pixels) override;
};

}  // namespace rawbench
