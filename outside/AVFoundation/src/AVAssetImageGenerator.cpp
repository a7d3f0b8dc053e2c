/*
 * Decodes single still pictures from an asset's video track, either on the calling thread or as
 * numbered jobs on a serial queue. Both ways end in pictureAt, which opens the source anew, seeks
 * to a key frame, decodes forward to the requested time, then scales, converts to ARGB and turns
 * the picture. Queued jobs share a Work block holding the asset and two atomic counters, which is
 * how a cancel reaches requests that have not begun.
 */
#include "outside/AVFoundation/AVAssetImageGenerator.hpp"

#include <algorithm>
#include <cmath>
#include <cstring>

extern "C" {
#include <libswscale/swscale.h>
}

#include "Decoding.hpp"
#include "outside/foundation/SerialQueue.hpp"

namespace outside::AVFoundation {

using namespace QuillonAVMediaFoundation;

// Held by shared pointer from the generator and from each queued job, so the asset and counters
// last as long as the longest holder. The counters are atomic because callers change them while
// jobs read them.
struct AVAssetImageGenerator::Work {
    AVAssetRef asset;
    std::atomic<std::uint64_t> cancelledBefore{0};  // requests numbered below this are cancelled
    std::atomic<std::uint64_t> nextRequest{0};
};

namespace {
// Clockwise quarter turns of a transform, 0 to 3.
int quarterTurns(const CGAffineTransform& transform) {
    // With a = 0 and b = 1 the angle is 90 degrees, one turn. With b = -1 it is -90, so turns is
    // -1 and the double modulo below brings it to 3.
    const double degrees = std::atan2(transform.b, transform.a) * 180.0 / M_PI;
    const long turns = std::lround(degrees / 90.0);
    return static_cast<int>(((turns % 4) + 4) % 4);
}

// With no turn the source buffer itself comes back, not a copy; otherwise a new buffer, or null
// when it cannot be created. Odd turns swap width and height.
CVPixelBufferRef rotateARGB(const CVPixelBufferRef& source, int turns) {
    if (turns == 0) return source;
    const int w = source->width();
    const int h = source->height();
    const int outW = (turns % 2) ? h : w;
    const int outH = (turns % 2) ? w : h;
    auto rotated = AVMPixelBuffer::createWithFourCC(outW, outH, kAVMPixelFormat32ARGB);
    if (!rotated) return nullptr;
    for (int y = 0; y < h; ++y) {
        const std::uint8_t* row = source->baseAddress() + static_cast<std::size_t>(y) * source->bytesPerRow();
        for (int x = 0; x < w; ++x) {
            int ox = x, oy = y;
            // For one turn the top left pixel (0, 0) lands at (h - 1, 0), the top right corner of
            // the output.
            if (turns == 1) { ox = h - 1 - y; oy = x; }
            else if (turns == 2) { ox = w - 1 - x; oy = h - 1 - y; }
            else if (turns == 3) { ox = y; oy = w - 1 - x; }
            // Source and output rows are located by their own bytesPerRow, as the two strides may
            // differ. Each pixel is four bytes and moves whole.
            std::memcpy(rotated->baseAddress() + static_cast<std::size_t>(oy) * rotated->bytesPerRow() + ox * 4, row + x * 4, 4);
        }
    }
    return rotated;
}

// Runs start to finish on a source and decoder of its own, so no read position carries over
// between calls. A failure at any step returns an error and leaves actual untouched.
foundation::Result<CGImageRef> pictureAt(const AVAsset& asset, CMTime requested, CMTime* actual,
                                         bool applyTransform, CGSize maximumSize) {
    AVAssetTrackRef track;
    for (const auto& candidate : asset.tracksWithMediaType(AVMediaTypeVideo)) {
        if (candidate->isPlayable()) {
            track = candidate;
            break;
        }
    }
    if (!track) return detail::avError(AVErrorDecodeFailed, "The asset has no video track that can be decoded");
    if (!requested.isNumeric()) return detail::avError(AVErrorOperationNotAllowed, "The time is not a number");
    auto opened = detail::openSource(asset.source());
    if (!opened) return detail::avError(AVErrorFileFormatNotRecognized, "The file could not be opened again");
    AVFormatContext* context = (*opened)->context();
    const int index = track->streamIndex();
    if (index < 0 || static_cast<unsigned>(index) >= context->nb_streams)
        return detail::avError(AVErrorOperationNotAllowed, "The track is not in the file");
    AVStream* stream = context->streams[index];
    auto decoder = detail::openDecoder(stream);
    if (!decoder) return detail::avError(AVErrorDecodeFailed, "The decoder of the track does not open");

    const double seconds = std::max(0.0, AVMTimeGetSeconds(requested));
    const AVRational base = stream->time_base;
    // Stream timestamps need not begin at zero, so the start is added here and taken off again
    // when the actual time is reported.
    const std::int64_t start = stream->start_time != AV_NOPTS_VALUE ? stream->start_time : 0;
    // With a time base of 1/600, a start of 100 and a request of 2.5 seconds, the target is 100 +
    // 1500 = 1600.
    const std::int64_t target = start + static_cast<std::int64_t>(std::llround(seconds * base.den / std::max(base.num, 1)));
    // Back to the key frame at or before the time; from the start when seeking fails.
    if (avformat_seek_file(context, index, INT64_MIN, target, target, AVSEEK_FLAG_BACKWARD) < 0)
        avformat_seek_file(context, index, INT64_MIN, start, start, AVSEEK_FLAG_BACKWARD);
    avcodec_flush_buffers(decoder.get());

    detail::PacketPtr packet(av_packet_alloc());
    detail::FramePtr frame(av_frame_alloc());
    detail::FramePtr chosen(av_frame_alloc());
    if (!packet || !frame || !chosen) return detail::avError(AVErrorDecodeFailed, "No memory for decoding");
    bool haveChosen = false;
    bool passed = false;
    // Keeps the latest frame not past the target. With frames at 0, 40 and 80 and a target of 50,
    // chosen becomes 0, then 40, and 80 ends the search. A frame without a timestamp cannot end it
    // and replaces the chosen one.
    auto takeFrames = [&] {
        while (!passed && avcodec_receive_frame(decoder.get(), frame.get()) == 0) {
            const std::int64_t pts = frame->best_effort_timestamp != AV_NOPTS_VALUE ? frame->best_effort_timestamp : frame->pts;
            if (haveChosen && pts != AV_NOPTS_VALUE && pts > target) {
                passed = true;
            } else {
                // av_frame_move_ref overwrites its destination without releasing it, so the
                // earlier choice is let go first.
                av_frame_unref(chosen.get());
                av_frame_move_ref(chosen.get(), frame.get());
                haveChosen = true;
                // The very first frame may already lie after the target; it is kept as the nearest
                // there is.
                if (pts != AV_NOPTS_VALUE && pts > target) passed = true;
            }
            av_frame_unref(frame.get());
        }
    };
    while (!passed && av_read_frame(context, packet.get()) >= 0) {
        if (packet->stream_index == index) {
            // EAGAIN means the decoder takes no input until its frames are read, so they are
            // drained and the same packet is sent again.
            if (avcodec_send_packet(decoder.get(), packet.get()) == AVERROR(EAGAIN)) {
                takeFrames();
                avcodec_send_packet(decoder.get(), packet.get());
            }
            takeFrames();
        }
        av_packet_unref(packet.get());
    }
    if (!passed) {
        // A null packet makes the decoder give up the frames it still holds back, which matters
        // for times near the end of the track.
        avcodec_send_packet(decoder.get(), nullptr);
        takeFrames();
    }
    if (!haveChosen) return detail::avError(AVErrorDecodeFailed, "No frame could be decoded at the time");

    // Square pixels, then the limit, in the orientation the picture is shown in.
    const int turns = applyTransform ? quarterTurns(track->preferredTransform()) : 0;
    double width = chosen->width;
    double height = chosen->height;
    const AVRational sar = chosen->sample_aspect_ratio.num > 0 ? chosen->sample_aspect_ratio : stream->sample_aspect_ratio;
    if (sar.num > 0 && sar.den > 0) width *= av_q2d(sar);
    // A 720x576 frame with 16:15 pixels is 768 wide. Turned once it shows as 576x768, so a 384x384
    // limit gives a scale of 0.5.
    double shownWidth = (turns % 2) ? height : width;
    double shownHeight = (turns % 2) ? width : height;
    double scale = 1.0;
    // A limit of zero leaves that side free, and the scale never exceeds 1, so pictures are not
    // enlarged.
    if (maximumSize.width > 0 && shownWidth > maximumSize.width) scale = std::min(scale, maximumSize.width / shownWidth);
    if (maximumSize.height > 0 && shownHeight > maximumSize.height) scale = std::min(scale, maximumSize.height / shownHeight);
    // Sizes are still in the decoded orientation, since turning comes after scaling: 384x288 in
    // that example, shown as 288x384.
    const int outWidth = std::max(1, static_cast<int>(std::lround(width * scale)));
    const int outHeight = std::max(1, static_cast<int>(std::lround(height * scale)));

    auto picture = AVMPixelBuffer::createWithFourCC(outWidth, outHeight, kAVMPixelFormat32ARGB);
    if (!picture) return detail::avError(AVErrorDecodeFailed, "The picture size is not usable");
    SwsContext* scaler = sws_getContext(chosen->width, chosen->height, static_cast<AVPixelFormat>(chosen->format), outWidth,
                                        outHeight, AV_PIX_FMT_ARGB, SWS_BICUBIC, nullptr, nullptr, nullptr);
    if (!scaler) return detail::avError(AVErrorDecodeFailed, "The frame's pixel format cannot be converted");
    std::uint8_t* planes[4] = {picture->baseAddress(), nullptr, nullptr, nullptr};
    int strides[4] = {static_cast<int>(picture->bytesPerRow()), 0, 0, 0};
    const int rows = sws_scale(scaler, chosen->data, chosen->linesize, 0, chosen->height, planes, strides);
    // Freed before the row count is checked, so the error return does not leak it.
    sws_freeContext(scaler);
    if (rows != outHeight) return detail::avError(AVErrorDecodeFailed, "The frame could not be converted");
    auto shown = rotateARGB(picture, turns);
    if (!shown) return detail::avError(AVErrorDecodeFailed, "The picture could not be turned");

    if (actual) {
        const std::int64_t pts = chosen->best_effort_timestamp != AV_NOPTS_VALUE ? chosen->best_effort_timestamp : chosen->pts;
        *actual = pts != AV_NOPTS_VALUE && base.num > 0
                      ? AVMTimeMakeWithSeconds(static_cast<double>(pts - start) * av_q2d(base), requested.timescale > 0 ? requested.timescale : 600)
                      : kAVMTimeInvalid;
    }
    return shown;
}
}  // namespace

std::shared_ptr<AVAssetImageGenerator> AVAssetImageGenerator::assetImageGeneratorWithAsset(AVAssetRef asset) {
    if (!asset) return nullptr;
    std::shared_ptr<AVAssetImageGenerator> generator(new AVAssetImageGenerator());
    generator->work_ = std::make_shared<Work>();
    generator->work_->asset = std::move(asset);
    generator->queue_ = std::make_unique<foundation::SerialQueue>("image generator queue");
    return generator;
}

// Cancelling comes before the queue is released, so a job that starts from then on reports
// Cancelled instead of decoding.
AVAssetImageGenerator::~AVAssetImageGenerator() {
    cancelAllCGImageGeneration();
    queue_.reset();
}

// Works on the calling thread, outside the queue, and cancelling does not affect it.
foundation::Result<CGImageRef> AVAssetImageGenerator::copyCGImageAtTime(CMTime requestedTime, CMTime* actualTime) const {
    return pictureAt(*work_->asset, requestedTime, actualTime, appliesPreferredTrackTransform, maximumSize);
}

void AVAssetImageGenerator::generateCGImagesAsynchronouslyForTimes(const std::vector<CMTime>& requestedTimes,
                                                                   CompletionHandler handler) {
    if (!handler) return;
    // The settings are copied now, so changing them later does not alter requests already queued.
    const bool transform = appliesPreferredTrackTransform;
    const CGSize limit = maximumSize;
    for (const CMTime& time : requestedTimes) {
        const std::uint64_t number = work_->nextRequest.fetch_add(1);
        queue_->async([work = work_, time, number, transform, limit, handler] {
            // Checked once, before decoding; a picture already under way is finished and
            // delivered. Each job calls the handler exactly once, on one of three paths.
            if (number < work->cancelledBefore.load()) {
                handler(time, nullptr, kAVMTimeInvalid, AVAssetImageGeneratorResult::Cancelled, std::nullopt);
                return;
            }
            CMTime actual = kAVMTimeInvalid;
            auto picture = pictureAt(*work->asset, time, &actual, transform, limit);
            if (picture) handler(time, *picture, actual, AVAssetImageGeneratorResult::Succeeded, std::nullopt);
            else handler(time, nullptr, kAVMTimeInvalid, AVAssetImageGeneratorResult::Failed, picture.error());
        });
    }
}

// After requests 0, 1 and 2 the next number is 3, so all three fall below the mark, while a later
// request numbered 3 runs normally.
void AVAssetImageGenerator::cancelAllCGImageGeneration() {
    if (work_) work_->cancelledBefore.store(work_->nextRequest.load());
}

}  // namespace outside::AVFoundation
