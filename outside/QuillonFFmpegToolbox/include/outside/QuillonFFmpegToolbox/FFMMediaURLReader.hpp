#pragma once
// Reading a media file through FFmpeg: one output per stream, decoded buffers in
// presentation order (FFmpeg frames by reference), and push reading on the reader's own
// thread that hands every buffer of every attached output in file order, then nullptr once.
// A reader's frame count and time stamps are FFmpeg's own: they agree with
// `ffprobe -count_frames`. With a range of interest, reading starts at the key frame before
// it, hands only the buffers that overlap it, and shifts them by its start (setPtsOffset).

#include <chrono>
#include <condition_variable>
#include <deque>
#include <filesystem>
#include <functional>
#include <memory>
#include <mutex>
#include <vector>

#include "outside/QuillonAVMediaFoundation/AVMMediaURLReader.hpp"
#include "outside/QuillonFFmpegToolbox/FFMFormatContext.hpp"
#include "outside/QuillonFFmpegToolbox/FFMMediaBuffer.hpp"
#include "outside/QuillonFFmpegToolbox/FFMPacketRouter.hpp"

namespace outside::QuillonFFmpegToolbox {

class FFMMediaURLReader;

// The output of one stream of an FFmpeg reader.
class FFMMediaReaderOutput : public QuillonAVMediaFoundation::AVMFoundationMediaReaderOutput {
public:
    // The stream of the reader's file; null until the output is attached.
    AVStream* readerStream() const;
    int streamNumber() const { return streamNumber_; }
    // The next decoded buffer (an FFMMediaBuffer), null at the end, on a decoding error,
    // when the reader is gone or cancelled.
    std::shared_ptr<QuillonAVMediaFoundation::AVMMediaBuffer> nextMediaBuffer() override;

protected:
    bool configureOutput() override;

private:
    friend class FFMMediaURLReader;
    // Decodes the packet (null drains) into ready buffers; false on a decoding error.
    bool decode(const AVPacket* packet);
    // Whether the buffer overlaps the reader's range of interest; past its end the output ends.
    bool keepBuffer(const FFMMediaBufferRef& buffer);
    std::weak_ptr<FFMMediaURLReader> reader_;
    int streamNumber_ = -1;
    AVRational timeBase_{0, 1};
    FFMCodecContextPtr decoder_;
    std::deque<FFMMediaBufferRef> ready_;
    bool drained_ = false;
};

class FFMMediaURLReader : public QuillonAVMediaFoundation::AVMMediaURLReader {
public:
    // Null when FFmpeg cannot open the file or it has neither video nor audio.
    static std::shared_ptr<FFMMediaURLReader> mediaFileReaderWithMediaVolumeAtURL(
        const std::filesystem::path& url, const QuillonAVMediaFoundation::AVMOptions& options = {});

    // Calls the block with the first packet of each of the FFmpeg media types asked for, in
    // file order, until `totalMediaTypes` types were met, the block sets its stop flag or
    // the file ends (at most 4096 packets are read). An error when the file does not open.
    static foundation::Status readInitialSamplesFromMediaFileAtURL(
        const std::filesystem::path& url, const std::vector<AVMediaType>& mediaTypes, int totalMediaTypes,
        const std::function<void(AVMediaType, const AVPacket*, bool& stop)>& block);

    const FFMFormatContextRef& formatContext() const { return context_; }

    bool addOutput(const QuillonAVMediaFoundation::AVMReaderOutputPointer& output) override;
    QuillonAVMediaFoundation::AVMReaderOutputFactory readerOutputClassForMediaType(
        QuillonAVMediaFoundation::AVMMediaType mediaType) const override;
    QuillonAVMediaFoundation::AVMMediaTimeRange timeRangeOfFirstTrackWithMediaType(
        QuillonAVMediaFoundation::AVMMediaType mediaType, const QuillonAVMediaFoundation::AVMOptions& options) override;
    QuillonAVMediaFoundation::AVMTime durationOfLongestTrackOfMediaType(QuillonAVMediaFoundation::AVMMediaType mediaType) override;
    std::int64_t bitDepthOfFirstTrackOfMediaType(QuillonAVMediaFoundation::AVMMediaType mediaType) override;
    // FFMVideoMediaEssence for every video stream, FFMAudioMediaEssence for every audio one.
    QuillonAVMediaFoundation::AVMEssenceList mediaEssencesOfType(QuillonAVMediaFoundation::AVMMediaType mediaType,
                                                                  const QuillonAVMediaFoundation::AVMOptions& options) override;
    // One output per stream of the type not yet attached, its essence under
    // kAVMOutputEssenceKey of its options.
    std::vector<QuillonAVMediaFoundation::AVMReaderOutputPointer> unattachedReaderOutputForMediaType(
        QuillonAVMediaFoundation::AVMMediaType mediaType, const QuillonAVMediaFoundation::AVMOptions& options) override;
    bool isBuilt() const override { return context_ != nullptr; }

    // Returns at once. On a thread of its own the reader reads the file once, front to back,
    // decodes the packets of every attached output and hands each buffer to the block as it
    // comes (each output's buffers in presentation order), then nullptr once. False when a
    // push already runs, there is no block or no output.
    bool beginPushReadingWithMediaBufferSupplyBlock(QuillonAVMediaFoundation::AVMMediaBufferSupplyBlock block) override;
    // Blocks until a push started here has delivered its final nullptr.
    void waitUntilPushReadingHasFinished();
    // The same for at most the timeout; false when the push is still running then.
    bool waitUntilPushReadingHasFinished(std::chrono::milliseconds timeout);

protected:
    bool openMediaVolume() override;

private:
    friend class FFMMediaReaderOutput;
    std::vector<int> streamsOfType(QuillonAVMediaFoundation::AVMMediaType mediaType) const;
    // Before the first packet is read: moves to the range of interest. Under readMutex_.
    void startReadingLocked();
    bool readingStarted_ = false;
    std::shared_ptr<FFMMediaReaderOutput> makeOutput(int stream, const QuillonAVMediaFoundation::AVMOptions& options);

    FFMFormatContextRef context_;
    std::mutex readMutex_;  // the router and every output's decoder
    std::unique_ptr<FFMPacketRouter> router_;
    std::mutex pushMutex_;
    std::condition_variable pushFinished_;
    bool pushing_ = false;
};

}  // namespace outside::QuillonFFmpegToolbox
