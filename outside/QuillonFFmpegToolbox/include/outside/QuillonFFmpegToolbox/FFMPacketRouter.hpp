#pragma once
// FFmpeg objects that free themselves, and reading one opened file for several streams at
// once: packets of the streams not being asked for wait in bounded queues until their
// reader asks. Not for use from two threads at once; its owner locks.

#include <cstddef>
#include <deque>
#include <map>
#include <memory>
#include <optional>

extern "C" {
#include <libavcodec/avcodec.h>
#include <libavformat/avformat.h>
}

#include "outside/QuillonFFmpegToolbox/FFMFormatContext.hpp"
#include "outside/foundation/Error.hpp"

namespace outside::QuillonFFmpegToolbox {

struct FFMCodecContextDeleter {
    void operator()(AVCodecContext* context) const { avcodec_free_context(&context); }
};
struct FFMPacketDeleter {
    void operator()(AVPacket* packet) const { av_packet_free(&packet); }
};
struct FFMFrameDeleter {
    void operator()(AVFrame* frame) const { av_frame_free(&frame); }
};
using FFMCodecContextPtr = std::unique_ptr<AVCodecContext, FFMCodecContextDeleter>;
using FFMPacketPtr = std::unique_ptr<AVPacket, FFMPacketDeleter>;
using FFMFramePtr = std::unique_ptr<AVFrame, FFMFrameDeleter>;

// An opened decoder for the stream (its parameters and time base), or null.
// `threads` other than 1 decodes on that many threads, 0 on FFmpeg's choice from the cores
// it sees; frames at once where the codec can, else slices. `threadTypes` FF_THREAD_SLICE
// alone keeps a frame's decode as quick to come out as on one thread (a player's seek).
FFMCodecContextPtr openDecoderForStream(const AVStream* stream, int threads = 1,
                                        int threadTypes = FF_THREAD_FRAME | FF_THREAD_SLICE);

class FFMPacketRouter {
public:
    // Past these, a caller that never takes one stream's packets has stalled the others.
    static constexpr std::size_t kMaximumWaitingPackets = 8192;
    static constexpr std::size_t kMaximumWaitingBytes = std::size_t{256} << 20;

    explicit FFMPacketRouter(FFMFormatContextRef context);
    const FFMFormatContextRef& formatContext() const { return context_; }

    // Packets of streams not attached are dropped as they are read.
    void attachStream(int streamIndex);
    void detachStream(int streamIndex);

    // The stream's next packet; null at the end of the file; an error when too many
    // packets of other streams wait, or when the file could not be read to its end.
    foundation::Result<FFMPacketPtr> nextPacketForStream(int streamIndex);
    // The next packet of any attached stream in file order; null at the end, and null
    // with readFailure() set when the file could not be read to its end.
    FFMPacketPtr nextPacket();
    // Why reading stopped before the end of the file: a read error or, when the owner asks
    // for it, a file cut short (its last packet cut by the end of the file, or, read from
    // the start and never sought, fewer pictures than its index lists or a NUT file without
    // the index that ends it). None while reading goes on and after a real end.
    const std::optional<foundation::Error>& readFailure() const { return failure_; }
    // Readers whose whole source is wanted (a conversion) ask for files cut short to fail;
    // a player plays what such a file holds.
    void setFailsFilesCutShort(bool fails) { failsFilesCutShort_ = fails; }
    // Drops every waiting packet and seeks the file (FFmpeg's timestamp in AV_TIME_BASE).
    bool seekToTimestamp(std::int64_t timestamp);

private:
    FFMPacketPtr readPacket();
    void checkEveryPictureWasRead();
    FFMFormatContextRef context_;
    std::map<int, std::deque<FFMPacketPtr>> waiting_;
    std::size_t waitingPackets_ = 0;
    std::size_t waitingBytes_ = 0;
    bool ended_ = false;
    bool sought_ = false;
    bool failsFilesCutShort_ = false;
    std::map<int, std::int64_t> packetsRead_;  // every stream's packets, attached or not
    std::optional<foundation::Error> failure_;
};

}  // namespace outside::QuillonFFmpegToolbox
