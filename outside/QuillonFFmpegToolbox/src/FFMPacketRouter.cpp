#include "outside/QuillonFFmpegToolbox/FFMPacketRouter.hpp"

#include <algorithm>
#include <cstring>
#include <string>

namespace outside::QuillonFFmpegToolbox {
namespace {

// FFmpeg's NUT writer ends every file with its index (the pointer back to the index's start
// code sits in the last twelve bytes, before the checksum), whether the file was seekable or a
// pipe; only a file cut short, or one written with its index turned off, lacks it. NUT has no
// other count to hold the pictures read against, and its reader ends a file cut inside a
// picture as a whole one, the last picture shortened to what is left.
constexpr std::uint64_t kNutIndexStartCode = 0x4E58DD672F23E64EULL;

bool isNutFile(const AVFormatContext* context) {
    return context->iformat && context->iformat->name && std::strcmp(context->iformat->name, "nut") == 0;
}

// Whether the file ends with a NUT index; the reading position is left where it was.
bool endsWithNutIndex(AVIOContext* io) {
    const std::int64_t size = avio_size(io);
    if (size < 20) return false;
    const std::int64_t position = avio_tell(io);
    bool found = false;
    if (avio_seek(io, size - 12, SEEK_SET) >= 0) {
        const std::uint64_t back = avio_rb64(io);
        if (back >= 12 && back <= static_cast<std::uint64_t>(size) &&
            avio_seek(io, size - static_cast<std::int64_t>(back), SEEK_SET) >= 0)
            found = avio_rb64(io) == kNutIndexStartCode;
    }
    avio_seek(io, position, SEEK_SET);
    return found;
}

}  // namespace

FFMCodecContextPtr openDecoderForStream(const AVStream* stream, int threads, int threadTypes) {
    if (!stream || !stream->codecpar) return nullptr;
    const AVCodec* codec = avcodec_find_decoder(stream->codecpar->codec_id);
    if (!codec) return nullptr;
    FFMCodecContextPtr context(avcodec_alloc_context3(codec));
    if (!context) return nullptr;
    if (avcodec_parameters_to_context(context.get(), stream->codecpar) < 0) return nullptr;
    context->pkt_timebase = stream->time_base;
    if (threads != 1) {
        context->thread_count = std::max(threads, 0);
        context->thread_type = threadTypes;
    }
    if (avcodec_open2(context.get(), codec, nullptr) < 0) return nullptr;
    return context;
}

FFMPacketRouter::FFMPacketRouter(FFMFormatContextRef context) : context_(std::move(context)) {}

void FFMPacketRouter::attachStream(int streamIndex) { waiting_.try_emplace(streamIndex); }

void FFMPacketRouter::detachStream(int streamIndex) {
    const auto found = waiting_.find(streamIndex);
    if (found == waiting_.end()) return;
    for (const auto& packet : found->second) {
        waitingPackets_ -= 1;
        waitingBytes_ -= static_cast<std::size_t>(std::max(packet->size, 0));
    }
    waiting_.erase(found);
}

FFMPacketPtr FFMPacketRouter::readPacket() {
    if (ended_ || !context_) return nullptr;
    FFMPacketPtr packet(av_packet_alloc());
    if (!packet) return nullptr;
    AVFormatContext* context = context_->context();
    for (;;) {
        const int status = av_read_frame(context, packet.get());
        if (status == AVERROR_EOF) {
            ended_ = true;
            checkEveryPictureWasRead();
            return nullptr;
        }
        if (status < 0) {
            // A read error is no end of the file: what was read is not the whole source.
            ended_ = true;
            failure_ = ffmError(status, "The file could not be read to its end");
            return nullptr;
        }
        // A packet the end of the file cut short (FFmpeg marks it; a damaged packet inside
        // the file is left to the decoder).
        if (failsFilesCutShort_ && (packet->flags & AV_PKT_FLAG_CORRUPT) && context->pb && context->pb->eof_reached) {
            ended_ = true;
            failure_ = ffmError(AVERROR_INVALIDDATA, "The file ends inside a packet: it is cut short");
            return nullptr;
        }
        packetsRead_[packet->stream_index] += 1;
        if (waiting_.count(packet->stream_index)) return packet;
        av_packet_unref(packet.get());
    }
}

void FFMPacketRouter::checkEveryPictureWasRead() {
    // Only a read from the start counts every packet; only video streams are counted in
    // packets by every index (sound may be indexed by samples and read by chunks).
    AVFormatContext* context = context_->context();
    if (!failsFilesCutShort_ || sought_ || !context->pb || !context->pb->eof_reached) return;
    if (isNutFile(context) && (context->pb->seekable & AVIO_SEEKABLE_NORMAL) && !endsWithNutIndex(context->pb)) {
        failure_ = ffmError(AVERROR_INVALIDDATA, "The file ends without the index its writer puts last: it is cut short");
        return;
    }
    for (unsigned index = 0; index < context->nb_streams; ++index) {
        const AVStream* stream = context->streams[index];
        if (stream->codecpar->codec_type != AVMEDIA_TYPE_VIDEO || stream->nb_frames <= 0) continue;
        const auto read = packetsRead_.find(static_cast<int>(index));
        const std::int64_t count = read == packetsRead_.end() ? 0 : read->second;
        if (count < stream->nb_frames) {
            failure_ = ffmError(AVERROR_INVALIDDATA, "The file ends after " + std::to_string(count) + " of the " +
                                                         std::to_string(stream->nb_frames) + " pictures its index lists: it is cut short");
            return;
        }
    }
}

foundation::Result<FFMPacketPtr> FFMPacketRouter::nextPacketForStream(int streamIndex) {
    auto queue = waiting_.find(streamIndex);
    if (queue == waiting_.end()) return FFMPacketPtr();
    if (!queue->second.empty()) {
        FFMPacketPtr packet = std::move(queue->second.front());
        queue->second.pop_front();
        waitingPackets_ -= 1;
        waitingBytes_ -= static_cast<std::size_t>(std::max(packet->size, 0));
        return packet;
    }
    while (FFMPacketPtr packet = readPacket()) {
        if (packet->stream_index == streamIndex) return packet;
        waitingPackets_ += 1;
        waitingBytes_ += static_cast<std::size_t>(std::max(packet->size, 0));
        waiting_[packet->stream_index].push_back(std::move(packet));
        if (waitingPackets_ > kMaximumWaitingPackets || waitingBytes_ > kMaximumWaitingBytes)
            return foundation::Error::make(kFFMErrorDomain, AVERROR(ENOBUFS),
                                           "Too many packets wait for streams that are not read");
    }
    if (failure_) return *failure_;
    return FFMPacketPtr();
}

FFMPacketPtr FFMPacketRouter::nextPacket() {
    // Waiting packets first, oldest stream position first is not known: take them in
    // stream order, which keeps each stream's own order.
    for (auto& [index, queue] : waiting_) {
        if (queue.empty()) continue;
        FFMPacketPtr packet = std::move(queue.front());
        queue.pop_front();
        waitingPackets_ -= 1;
        waitingBytes_ -= static_cast<std::size_t>(std::max(packet->size, 0));
        return packet;
    }
    return readPacket();
}

bool FFMPacketRouter::seekToTimestamp(std::int64_t timestamp) {
    for (auto& [index, queue] : waiting_) queue.clear();
    waitingPackets_ = 0;
    waitingBytes_ = 0;
    if (!context_) return false;
    const int status = avformat_seek_file(context_->context(), -1, INT64_MIN, timestamp, timestamp, AVSEEK_FLAG_BACKWARD);
    ended_ = false;
    sought_ = true;
    failure_.reset();
    return status >= 0;
}

}  // namespace outside::QuillonFFmpegToolbox
