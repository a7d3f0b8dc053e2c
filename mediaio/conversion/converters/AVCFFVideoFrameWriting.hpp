#pragma once
// Encoding one video frame and writing what the encoder gives into an FFmpeg output,
// shared by the FFmpeg writer input and the FFmpeg frame encoder. The counters belong to
// the caller; these calls run on one thread at a time per output.
//
// Packets are stamped at the output stream's real frame rate, one frame after the other
// from 0: frame n is handed to the encoder at time n, so an encoder that keeps frames in
// order gives packet n the time n (framesWritten), and one that reorders frames keeps its
// presentation order. Each packet lasts one frame.

#include <atomic>
#include <cstdint>

struct AVCodecContext;
struct AVFormatContext;
struct AVFrame;
struct AVStream;

namespace mediorb {

struct AVCFFVideoFrameWriting {
    // The owner's counters of frames handed to the encoder and packets written.
    std::atomic<std::uint64_t>& framesEncoded;
    std::atomic<std::uint64_t>& framesWritten;
    std::atomic<std::uint64_t> framesToDisk{0};
    std::atomic<std::uint64_t> framesSinceLastEncode{0};
    std::atomic<std::uint64_t> ptsOfFirstQueuedPacket{0};
    std::atomic<std::uint64_t> dtsOfFirstQueuedPacket{0};
    std::atomic<std::uint64_t> ptsOfFirstValidFrame{0};
    std::atomic<std::uint64_t> dtsOfFirstValidFrame{0};
    std::atomic<bool> validPtsSeen{false};
    std::atomic<bool> validDtsSeen{false};

    AVCFFVideoFrameWriting(std::atomic<std::uint64_t>& encoded, std::atomic<std::uint64_t>& written)
        : framesEncoded(encoded), framesWritten(written) {}

    // True when the encoder gave at least one packet and all were written. False when it
    // kept the frame back (the held-back counters say so), refused it, or a write failed.
    // A null frame is refused: handing the encoder nothing would end its stream. So is a
    // frame of another pixel format or size than the encoder's.
    bool encodeAndWrite(AVFormatContext* output, AVStream* stream, AVCodecContext* encoder, const AVFrame* frame,
                        std::uint64_t presentationTimeStamp, std::uint64_t decodedTimeStamp);
    // Ends the encoder's stream and writes every packet it still holds. False when a packet
    // could not be written or the encoder failed (the other packets are still written).
    bool flush(AVFormatContext* output, AVStream* stream, AVCodecContext* encoder);
};

// What the FFmpeg writer input and frame encoder tell of their frame writing.
class AVCFFVideoFrameWritingCounters {
public:
    std::uint64_t framesToDisk() const { return writing_.framesToDisk.load(); }
    void setFramesToDisk(std::uint64_t value) { writing_.framesToDisk.store(value); }
    std::uint64_t framesSinceLastEncode() const { return writing_.framesSinceLastEncode.load(); }
    std::uint64_t ptsOfFirstQueuedPacket() const { return writing_.ptsOfFirstQueuedPacket.load(); }
    std::uint64_t dtsOfFirstQueuedPacket() const { return writing_.dtsOfFirstQueuedPacket.load(); }
    std::uint64_t ptsOfFirstValidFrame() const { return writing_.ptsOfFirstValidFrame.load(); }
    std::uint64_t dtsOfFirstValidFrame() const { return writing_.dtsOfFirstValidFrame.load(); }

protected:
    AVCFFVideoFrameWritingCounters(std::atomic<std::uint64_t>& encoded, std::atomic<std::uint64_t>& written)
        : writing_(encoded, written) {}
    AVCFFVideoFrameWriting writing_;
};

}  // namespace mediorb
