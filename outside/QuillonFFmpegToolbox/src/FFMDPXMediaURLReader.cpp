/*
 * Presents one DPX file, or a directory of them, as a single video track. openMediaVolume gathers
 * and sorts the paths, takes the essence and frame rate from the first file, and has to succeed
 * before the track can be described or read. Outputs pull frames in order through nextMediaBuffer,
 * which calls decodeFrame on the reader they were added to. A frame's place in the sorted list is
 * its timestamp, counted in ticks of the inverse of rate_, so the list and the rate together
 * define the timeline.
 */
#include "outside/QuillonFFmpegToolbox/FFMDPXMediaURLReader.hpp"

#include <algorithm>
#include <cctype>

#include "outside/Crossconst/OptionKeys.hpp"
#include "outside/QuillonFFmpegToolbox/FFMBase.hpp"
#include "outside/QuillonFFmpegToolbox/FFMFormatContext.hpp"
#include "outside/QuillonFFmpegToolbox/FFMPacketRouter.hpp"

namespace outside::QuillonFFmpegToolbox {

using namespace QuillonAVMediaFoundation;

namespace {
bool isDPX(const std::filesystem::path& path) {
    std::string extension = path.extension().string();
    // The lambda takes unsigned char because std::tolower is undefined for negative values, which
    // a plain char may hold for non-ASCII bytes.
    std::transform(extension.begin(), extension.end(), extension.begin(), [](unsigned char c) { return static_cast<char>(std::tolower(c)); });
    return extension == ".dpx";
}
}  // namespace

std::shared_ptr<FFMDPXMediaURLReader> FFMDPXMediaURLReader::mediaFileReaderWithMediaVolumeAtURL(const std::filesystem::path& url,
                                                                                               const AVMOptions& options) {
    return AVMMediaURLReader::mediaFileReaderWithMediaVolumeAtURL<FFMDPXMediaURLReader>(url, options);
}

bool FFMDPXMediaURLReader::openMediaVolume() {
    std::error_code error;
    // symlink_status does not follow links, so a path that is itself a link is neither a file nor
    // a directory here and the open fails with no frames.
    const auto status = std::filesystem::symlink_status(mediaFileURL(), error);
    if (error) return false;
    if (std::filesystem::is_regular_file(status)) {
        if (isDPX(mediaFileURL())) frames_.push_back(mediaFileURL());
    } else if (std::filesystem::is_directory(status)) {
        for (std::filesystem::directory_iterator it(mediaFileURL(), error), end; !error && it != end; it.increment(error)) {
            if (frames_.size() >= kMaximumFrames) break;
            const auto name = it->path().filename().string();
            // Names with a leading dot are passed over: a sidecar such as "._shot.dpx" has the
            // right extension but no picture in it.
            if (name.empty() || name.front() == '.' || !isDPX(it->path())) continue;
            if (it->is_regular_file(error)) frames_.push_back(it->path());
        }
        // Directory iteration has no defined order, so the sort creates the frame order. It
        // compares text, not numbers: "f10.dpx" comes before "f2.dpx", and frame numbers need
        // equal zero padding.
        std::sort(frames_.begin(), frames_.end());
    }
    if (frames_.empty()) return false;

    auto first = FFMFormatContext::openURL(frames_.front());
    if (!first) return false;
    const AVStream* stream = FFMBase::firstVideoStreamInContext((*first)->context());
    // The extension says nothing certain about the content, so the codec found in the first file
    // is checked too. Later files are not examined until they are decoded.
    if (!stream || stream->codecpar->codec_id != AV_CODEC_ID_DPX) return false;
    essence_ = FFMVideoMediaEssence::mediaEssenceFromStream(stream);
    if (!essence_) return false;
    // A rate in the options wins if it lies from 1 to 1000, and becomes a fraction, 12.5 turning
    // into 25/2. Next comes the file's own rate; if neither is usable, rate_ keeps the value it
    // had.
    if (const auto fps = readerOptions().doubleValue(Crossconst::kAVMNumericPlaybackFrameRateKey); fps && *fps >= 1 && *fps <= 1000) {
        rate_ = av_d2q(*fps, 1001000);
    } else if (const AVRational own = FFMBase::playbackFrameRateOfStream(stream); FFMRationalIsValid(own) && own.num > 0 && own.num < 1000 * own.den) {
        rate_ = own;
    }
    essence_->setFrameRate(FFMBase::frameRateFromAVFrameRate(rate_));
    // The essence gets the same inverse rate that decodeFrame uses for its stamps, 1/24 for 24
    // frames a second. Change one and the other has to follow.
    essence_->setTimeBase(FFMBase::timeFromRational(av_inv_q(rate_)));
    // A trial decode makes the open fail at once on a first frame that has a readable header but
    // no decodable picture. The result is dropped, so reading decodes frame 0 again.
    if (!decodeFrame(0)) return false;
    return true;
}

// Opens a fresh context and decoder for the one file and keeps nothing between calls, so indexes
// can be asked for in any order. Null means an index past the end, or a file that does not open or
// decode.
FFMMediaBufferRef FFMDPXMediaURLReader::decodeFrame(std::size_t index) const {
    if (index >= frames_.size()) return nullptr;
    auto opened = FFMFormatContext::openURL(frames_[index]);
    if (!opened) return nullptr;
    const AVStream* stream = FFMBase::firstVideoStreamInContext((*opened)->context());
    auto decoder = openDecoderForStream(stream);
    if (!decoder) return nullptr;
    FFMPacketPtr packet(av_packet_alloc());
    FFMMediaBufferRef buffer;
    const AVRational timeBase = av_inv_q(rate_);
    auto take = [&](AVFrame* frame) {
        if (buffer) return;
        // The file's own stamps are replaced by the list index. Both fields are set because the
        // media buffer prefers best_effort_timestamp over pts. Index 48 at 24 frames a second
        // lands at 48/24, or 2 seconds.
        frame->pts = frame->best_effort_timestamp = static_cast<std::int64_t>(index);
        frame->pkt_duration = 1;
        buffer = FFMMediaBuffer::videoMediaBufferWithFrame(frame, timeBase);
    };
    while (!buffer && av_read_frame((*opened)->context(), packet.get()) >= 0) {
        if (packet->stream_index == stream->index) FFMBase::enumerateDecodedMediaFramesFromPacket(packet.get(), decoder.get(), take);
        av_packet_unref(packet.get());
    }
    // A null packet drains the decoder, which may hold its picture back until it is told that the
    // input has ended.
    if (!buffer) FFMBase::enumerateDecodedMediaFramesFromPacket(nullptr, decoder.get(), take);
    return buffer;
}

std::shared_ptr<AVMMediaBuffer> FFMDPXMediaReaderOutput::nextMediaBuffer() {
    auto reader = reader_.lock();
    if (!reader || readingHasEnded() || reader->status() == AVMMediaReaderStatus::cancelled) return nullptr;
    if (nextIndex_ >= reader->frames_.size()) {
        setReadingHasEnded(true);
        return nullptr;
    }
    auto buffer = reader->decodeFrame(nextIndex_);
    // A frame that fails to decode ends the reading like the end of the list does, but leaves an
    // error on the reader, which is how a caller tells the two apart. The index advances only
    // after success.
    if (!buffer) {
        reader->setError(ffmError(AVERROR_INVALIDDATA, "A frame does not decode: " + reader->frames_[nextIndex_].string()));
        setReadingHasEnded(true);
        return nullptr;
    }
    ++nextIndex_;
    return buffer;
}

AVMReaderOutputFactory FFMDPXMediaURLReader::readerOutputClassForMediaType(AVMMediaType) const {
    return [](AVMMediaType type, const AVMOptions& options) -> AVMReaderOutputPointer {
        return AVMFoundationMediaReaderOutput::mediaReaderOutputWithMediaType<FFMDPXMediaReaderOutput>(type, options);
    };
}

bool FFMDPXMediaURLReader::addOutput(const AVMReaderOutputPointer& output) {
    auto* ours = dynamic_cast<FFMDPXMediaReaderOutput*>(output.get());
    // An output still tied to a living reader is refused. The base call stands last so that it
    // registers only outputs that passed the other tests.
    if (!ours || !ours->reader_.expired() || !AVMMediaURLReader::addOutput(output)) return false;
    // The link back is weak, since the reader already holds its outputs and a strong one would
    // form a cycle. An output that outlives its reader returns null from nextMediaBuffer.
    ours->reader_ = std::static_pointer_cast<FFMDPXMediaURLReader>(shared_from_this());
    return true;
}

AVMEssenceList FFMDPXMediaURLReader::mediaEssencesOfType(AVMMediaType mediaType, const AVMOptions&) {
    if (mediaType != kAVMMediaTypeVideo || !essence_) return {};
    return {essence_->copy()};
}

// Offers one video output, and only while none is attached. It copies essence_ into the options,
// so openMediaVolume must have succeeded before a video request.
std::vector<AVMReaderOutputPointer> FFMDPXMediaURLReader::unattachedReaderOutputForMediaType(AVMMediaType mediaType,
                                                                                             const AVMOptions& options) {
    if (mediaType != kAVMMediaTypeVideo || !outputs().empty()) return {};
    AVMOptions withEssence = options;
    withEssence.set(Crossconst::kAVMOutputEssenceKey, std::static_pointer_cast<FFMVideoMediaEssence>(essence_->copy()));
    auto output = AVMFoundationMediaReaderOutput::mediaReaderOutputWithMediaType<FFMDPXMediaReaderOutput>(mediaType, withEssence);
    if (!output) return {};
    return {output};
}

AVMMediaTimeRange FFMDPXMediaURLReader::timeRangeOfFirstTrackWithMediaType(AVMMediaType mediaType, const AVMOptions&) {
    if (mediaType != kAVMMediaTypeVideo || frames_.empty()) return kAVMMediaTimeRangeInvalid;
    const AVMTime frame = FFMBase::timeFromRational(av_inv_q(rate_));
    // The multiplier is a 32-bit integer, so longer lists get no range. With 240 frames at 1/24
    // the duration is 240/24, or 10 seconds.
    if (frames_.size() > static_cast<std::size_t>(INT32_MAX)) return kAVMMediaTimeRangeInvalid;
    return AVMMediaTimeRangeMake(AVMTimeMake(0, frame.timescale), AVMTimeMultiply(frame, static_cast<std::int32_t>(frames_.size())));
}

std::int64_t FFMDPXMediaURLReader::bitDepthOfFirstTrackOfMediaType(AVMMediaType mediaType) {
    if (mediaType != kAVMMediaTypeVideo || !essence_) return kAVMUnsetInteger;
    return essence_->pixelBitDepth();
}

}  // namespace outside::QuillonFFmpegToolbox
