/*
 * Reads a media file through FFmpeg and delivers decoded buffers, either pulled one at a time from
 * an output or pushed to a block by a background thread. openMediaVolume creates the format
 * context and the packet router; addOutput then ties an output to one stream, with a decoder of
 * its own. Packets go from the router into the output's decode, which drops frames outside the
 * range of interest and queues the rest in ready_. readMutex_ covers this path in both modes,
 * while pushMutex_ covers the flag that tells whether a push is running. The first read seeks to
 * the start of the range.
 */
#include "outside/QuillonFFmpegToolbox/FFMMediaURLReader.hpp"

#include <algorithm>
#include <cmath>
#include <set>
#include <thread>

#include "outside/Crossconst/OptionKeys.hpp"
#include "outside/QuillonFFmpegToolbox/FFMBase.hpp"
#include "outside/QuillonFFmpegToolbox/FFMMediaEssence.hpp"

namespace outside::QuillonFFmpegToolbox {

using namespace QuillonAVMediaFoundation;

namespace {
AVMediaType ffmpegTypeOf(AVMMediaType type) {
    if (type == kAVMMediaTypeVideo) return AVMEDIA_TYPE_VIDEO;
    if (type == kAVMMediaTypeAudio) return AVMEDIA_TYPE_AUDIO;
    return AVMEDIA_TYPE_UNKNOWN;
}

// A cover picture is stored as a video stream in FFmpeg, so it is sorted out by its disposition.
// Otherwise a song with album art would seem to have a video track.
AVMMediaType mediaTypeOf(const AVStream* stream) {
    if (!stream || !stream->codecpar) return kAVMMediaTypeUnknown;
    if (stream->codecpar->codec_type == AVMEDIA_TYPE_AUDIO) return kAVMMediaTypeAudio;
    if (stream->codecpar->codec_type == AVMEDIA_TYPE_VIDEO && !(stream->disposition & AV_DISPOSITION_ATTACHED_PIC))
        return kAVMMediaTypeVideo;
    return kAVMMediaTypeUnknown;
}

// Bounds the search in readInitialSamplesFromMediaFileAtURL when a file never yields one of the
// wanted types.
constexpr int kMaximumInitialPackets = 4096;
}  // namespace

// ---- FFMMediaReaderOutput ------------------------------------------------------------

bool FFMMediaReaderOutput::configureOutput() {
    return mediaType() == kAVMMediaTypeVideo || mediaType() == kAVMMediaTypeAudio;
}

// Null while no stream has been chosen and after the reader is gone. The stream belongs to the
// reader's format context, so the pointer must not outlive the reader.
AVStream* FFMMediaReaderOutput::readerStream() const {
    auto reader = reader_.lock();
    if (!reader || !reader->context_ || streamNumber_ < 0) return nullptr;
    return reader->context_->context()->streams[streamNumber_];
}

// Expects the caller to hold readMutex_. A null packet flushes the decoder, after which the output
// counts as drained. One packet may yield no frame at all or several, which is why the results go
// into ready_ instead of being returned.
bool FFMMediaReaderOutput::decode(const AVPacket* packet) {
    if (!decoder_) return false;
    const bool video = mediaType() == kAVMMediaTypeVideo;
    const int status = FFMBase::enumerateDecodedMediaFramesFromPacket(packet, decoder_.get(), [&](AVFrame* frame) {
        auto buffer = video ? FFMMediaBuffer::videoMediaBufferWithFrame(frame, timeBase_)
                            : FFMMediaBuffer::audioMediaBufferWithFrame(frame, timeBase_, false);
        // Frames outside the range leave before the frame-rate converter is asked, so they do not
        // count in its cadence.
        if (!buffer || !keepBuffer(buffer)) return;
        // A job at another rate than the source's drops pictures (0 uses) or shows one
        // more than once, in the cadence of its frame-rate converter.
        const std::uint64_t uses = video ? usageRateForNewlyReadFrame() : 1;
        // Counts from 1 because the original buffer is queued after the loop: 3 uses give two
        // repeats and the original, 1 use gives the original alone. Each repeat is a buffer of its
        // own.
        for (std::uint64_t again = 1; again < uses; ++again)
            if (auto repeat = FFMMediaBuffer::videoMediaBufferWithFrame(frame, timeBase_); repeat && keepBuffer(repeat))
                ready_.push_back(std::move(repeat));
        if (uses > 0) ready_.push_back(std::move(buffer));
    });
    if (!packet) drained_ = true;
    // A damaged packet is skipped the way FFmpeg's own tools skip it.
    return status >= 0 || status == AVERROR_INVALIDDATA;
}

// Decides whether a decoded buffer belongs to the range of interest. Without a valid range or a
// usable timestamp there is nothing to compare, and the buffer is kept.
bool FFMMediaReaderOutput::keepBuffer(const FFMMediaBufferRef& buffer) {
    auto reader = reader_.lock();
    if (!reader) return true;
    const AVMMediaTimeRange range = reader->mediaRangeOfInterest();
    if (!range.isValid() || !buffer->originalPts().isNumeric()) return true;
    const AVMTime start = buffer->originalPts();
    const AVMTime end = buffer->duration().isNumeric() ? AVMTimeAdd(start, buffer->duration()) : start;
    // The end is exclusive: with a range from 2 s to 5 s, a frame at exactly 5 s is dropped and
    // ends this stream.
    if (AVMTimeCompare(start, AVMMediaTimeRangeGetEnd(range)) >= 0) {
        drained_ = true;  // nothing later of this stream is wanted
        return false;
    }
    // Drops what is over before the range begins. With a start of 2 s, a frame from 1.90 to 1.95
    // goes, while one from 1.98 to 2.02 overlaps and stays. The second test keeps a frame without
    // a duration that lies exactly on the start.
    if (AVMTimeCompare(end, range.start) <= 0 && AVMTimeCompare(start, range.start) < 0) return false;
    buffer->setPtsOffset(range.start);
    return true;
}

// Returns the next buffer, decoding only as many packets as that takes. Null means that the reader
// is gone or that this output has ended; after a failure the cause is found on the reader.
std::shared_ptr<AVMMediaBuffer> FFMMediaReaderOutput::nextMediaBuffer() {
    auto reader = reader_.lock();
    if (!reader || readingHasEnded()) return nullptr;
    // Outputs on different threads take turns here, since they share one router and one file
    // position.
    std::lock_guard lock(reader->readMutex_);
    reader->startReadingLocked();
    while (ready_.empty() && !drained_) {
        if (reader->status() == AVMMediaReaderStatus::cancelled || reader->status() == AVMMediaReaderStatus::failed) break;
        auto packet = reader->router_->nextPacketForStream(streamNumber_);
        if (!packet) {
            reader->setError(packet.error());
            break;
        }
        // A null packet in a successful result is passed on as well: decode takes it as the flush,
        // sets drained_ and so ends the loop.
        if (!decode(packet->get())) {
            reader->setError(foundation::Error::make(kFFMErrorDomain, AVERROR_INVALIDDATA, "A frame could not be decoded"));
            break;
        }
    }
    // Buffers queued before an error or the end are still handed out; reading counts as ended only
    // when the queue is empty.
    if (ready_.empty()) {
        setReadingHasEnded(true);
        return nullptr;
    }
    auto buffer = std::move(ready_.front());
    ready_.pop_front();
    return buffer;
}

// ---- FFMMediaURLReader ---------------------------------------------------------------

std::shared_ptr<FFMMediaURLReader> FFMMediaURLReader::mediaFileReaderWithMediaVolumeAtURL(const std::filesystem::path& url,
                                                                                         const AVMOptions& options) {
    return AVMMediaURLReader::mediaFileReaderWithMediaVolumeAtURL<FFMMediaURLReader>(url, options);
}

// Accepts only files with at least one video or audio stream. The members are set after these
// checks, so a refused file leaves them untouched.
bool FFMMediaURLReader::openMediaVolume() {
    auto opened = FFMFormatContext::openURL(mediaFileURL());
    if (!opened) return false;
    const AVFormatContext* context = (*opened)->context();
    if (!FFMBase::firstVideoStreamInContext(context) && !FFMBase::firstAudioStreamInContext(context)) return false;
    context_ = std::move(*opened);
    router_ = std::make_unique<FFMPacketRouter>(context_);
    // A file cut short fails this reader with the reason: a conversion must not take it
    // for a shorter source that is whole.
    router_->setFailsFilesCutShort(true);
    return true;
}

// Calls the block with the first packet of each wanted type. It opens the file again in its own
// context, so the position of a running reader does not move. The packet is released after the
// call, so a block that wants to keep the data must take its own reference or copy.
foundation::Status FFMMediaURLReader::readInitialSamplesFromMediaFileAtURL(
    const std::filesystem::path& url, const std::vector<AVMediaType>& mediaTypes, int totalMediaTypes,
    const std::function<void(AVMediaType, const AVPacket*, bool&)>& block) {
    auto opened = FFMFormatContext::openURL(url);
    if (!opened) return opened.error();
    AVFormatContext* context = (*opened)->context();
    std::set<AVMediaType> met;
    FFMPacketPtr packet(av_packet_alloc());
    if (!packet) return ffmError(AVERROR(ENOMEM), "No memory for a packet");
    bool stop = false;
    // Asking for audio and video (2 types) in a file with video only calls the block once and then
    // reads on to the end or to 4096 packets. This still returns success, so the caller has to
    // note which types arrived.
    for (int read = 0; read < kMaximumInitialPackets && !stop && static_cast<int>(met.size()) < totalMediaTypes; ++read) {
        if (av_read_frame(context, packet.get()) < 0) break;
        const AVStream* stream = context->streams[packet->stream_index];
        const AVMediaType type = stream->codecpar->codec_type;
        if (std::find(mediaTypes.begin(), mediaTypes.end(), type) != mediaTypes.end() && !met.count(type)) {
            met.insert(type);
            if (block) block(type, packet.get(), stop);
        }
        av_packet_unref(packet.get());
    }
    return {};
}

std::vector<int> FFMMediaURLReader::streamsOfType(AVMMediaType mediaType) const {
    std::vector<int> streams;
    if (!context_) return streams;
    const AVFormatContext* context = context_->context();
    for (unsigned i = 0; i < context->nb_streams; ++i)
        if (mediaTypeOf(context->streams[i]) == mediaType) streams.push_back(static_cast<int>(i));
    return streams;
}

// An output made this way has no stream yet; addOutput picks one for it.
AVMReaderOutputFactory FFMMediaURLReader::readerOutputClassForMediaType(AVMMediaType) const {
    return [](AVMMediaType type, const AVMOptions& options) -> AVMReaderOutputPointer {
        return AVMFoundationMediaReaderOutput::mediaReaderOutputWithMediaType<FFMMediaReaderOutput>(type, options);
    };
}

// Needs an open file and a valid stream index. The essence of the stream travels in a copy of the
// options, so the caller's options do not change.
std::shared_ptr<FFMMediaReaderOutput> FFMMediaURLReader::makeOutput(int stream, const AVMOptions& options) {
    const AVStream* avStream = context_->context()->streams[stream];
    const AVMMediaType type = mediaTypeOf(avStream);
    AVMOptions withEssence = options;
    if (type == kAVMMediaTypeVideo) withEssence.set(Crossconst::kAVMOutputEssenceKey, FFMVideoMediaEssence::mediaEssenceFromStream(avStream));
    else withEssence.set(Crossconst::kAVMOutputEssenceKey, FFMAudioMediaEssence::mediaEssenceFromStream(avStream));
    auto output = AVMFoundationMediaReaderOutput::mediaReaderOutputWithMediaType<FFMMediaReaderOutput>(type, withEssence);
    // Fixes the stream now, so addOutput will not choose another one.
    if (output) output->streamNumber_ = stream;
    return output;
}

// Only outputs already added count as attached. Two calls without an addOutput in between return
// separate outputs for the same streams.
std::vector<AVMReaderOutputPointer> FFMMediaURLReader::unattachedReaderOutputForMediaType(AVMMediaType mediaType,
                                                                                          const AVMOptions& options) {
    std::set<int> attached;
    for (const auto& output : outputs())
        if (auto* ours = dynamic_cast<FFMMediaReaderOutput*>(output.get())) attached.insert(ours->streamNumber_);
    std::vector<AVMReaderOutputPointer> result;
    for (int stream : streamsOfType(mediaType)) {
        if (attached.count(stream)) continue;
        if (auto output = makeOutput(stream, options)) result.push_back(std::move(output));
    }
    return result;
}

bool FFMMediaURLReader::addOutput(const AVMReaderOutputPointer& output) {
    auto* ours = dynamic_cast<FFMMediaReaderOutput*>(output.get());
    // Refuses outputs of another class and outputs that already belong to a living reader.
    if (!ours || !context_ || !ours->reader_.expired()) return false;
    if (ours->streamNumber_ < 0) {
        // An output made by the factory takes the first stream of its type not yet taken.
        std::set<int> attached;
        for (const auto& existing : outputs())
            if (auto* o = dynamic_cast<FFMMediaReaderOutput*>(existing.get())) attached.insert(o->streamNumber_);
        for (int stream : streamsOfType(ours->mediaType())) {
            if (!attached.count(stream)) {
                ours->streamNumber_ = stream;
                break;
            }
        }
        if (ours->streamNumber_ < 0) return false;
    }
    const AVStream* stream = context_->context()->streams[ours->streamNumber_];
    ours->decoder_ = openDecoderForStream(stream);
    if (!ours->decoder_) return false;
    ours->timeBase_ = stream->time_base;
    if (!AVMMediaURLReader::addOutput(output)) return false;
    // Set only once the base class has accepted the output. The link is weak because the reader
    // holds its outputs, and two strong links would keep both alive for good. shared_from_this
    // requires that the reader itself is owned by a shared_ptr.
    ours->reader_ = std::static_pointer_cast<FFMMediaURLReader>(shared_from_this());
    std::lock_guard lock(readMutex_);
    router_->attachStream(ours->streamNumber_);
    return true;
}

AVMMediaTimeRange FFMMediaURLReader::timeRangeOfFirstTrackWithMediaType(AVMMediaType mediaType, const AVMOptions&) {
    if (!context_) return kAVMMediaTimeRangeInvalid;
    return FFMBase::timeRangeOfFirstTrackWithMediaType(ffmpegTypeOf(mediaType), context_->context());
}

// Stays invalid if no stream of the type states a duration. A stream of 300 ticks with time base
// 1001/30000 gives 300300/30000, which is 10.01 s.
AVMTime FFMMediaURLReader::durationOfLongestTrackOfMediaType(AVMMediaType mediaType) {
    AVMTime longest = kAVMTimeInvalid;
    for (int index : streamsOfType(mediaType)) {
        const AVStream* stream = context_->context()->streams[index];
        if (stream->duration == AV_NOPTS_VALUE || stream->duration < 0 || stream->time_base.den <= 0) continue;
        // Tested by division beforehand, because the product below could overflow and signed
        // overflow is undefined.
        if (stream->time_base.num <= 0 || stream->duration > INT64_MAX / stream->time_base.num) continue;
        const AVMTime length = AVMTimeMake(stream->duration * stream->time_base.num, stream->time_base.den);
        if (!longest.isValid() || AVMTimeCompare(length, longest) > 0) longest = length;
    }
    return longest;
}

std::int64_t FFMMediaURLReader::bitDepthOfFirstTrackOfMediaType(AVMMediaType mediaType) {
    if (!context_) return kAVMUnsetInteger;
    const std::int64_t depth = FFMBase::bitDepthOfFirstTrackOfMediaType(ffmpegTypeOf(mediaType), context_->context());
    // INT64_MAX is the helper's sign for "no depth found" and is translated into the unset value
    // of this interface.
    return depth == INT64_MAX ? kAVMUnsetInteger : depth;
}

AVMEssenceList FFMMediaURLReader::mediaEssencesOfType(AVMMediaType mediaType, const AVMOptions&) {
    AVMEssenceList essences;
    for (int index : streamsOfType(mediaType)) {
        const AVStream* stream = context_->context()->streams[index];
        if (mediaType == kAVMMediaTypeVideo) essences.push_back(FFMVideoMediaEssence::mediaEssenceFromStream(stream));
        else essences.push_back(FFMAudioMediaEssence::mediaEssenceFromStream(stream));
    }
    return essences;
}

// Starts a detached thread that decodes for all outputs and calls the block for each buffer, then
// once with null at the end. Returns false without a block, outputs or an open file, or while
// another push is running.
bool FFMMediaURLReader::beginPushReadingWithMediaBufferSupplyBlock(AVMMediaBufferSupplyBlock block) {
    if (!block || outputs().empty() || !context_) return false;
    {
        // Test and set happen under one lock, so of two simultaneous callers only one can start a
        // push.
        std::lock_guard lock(pushMutex_);
        if (pushing_) return false;
        pushing_ = true;
    }
    if (status() == AVMMediaReaderStatus::unknown) setStatus(AVMMediaReaderStatus::reading);
    // The thread is detached, so this reference is what keeps the reader alive until the push is
    // over.
    auto self = std::static_pointer_cast<FFMMediaURLReader>(shared_from_this());
    std::thread([self, block = std::move(block)] {
        std::vector<std::shared_ptr<FFMMediaReaderOutput>> outputs;
        for (const auto& output : self->outputs())
            if (auto ours = std::dynamic_pointer_cast<FFMMediaReaderOutput>(output)) outputs.push_back(std::move(ours));
        // The block runs on the push thread while readMutex_ is held, so a slow block delays all
        // reading from this file.
        auto handOut = [&](FFMMediaReaderOutput& output) {
            while (!output.ready_.empty()) {
                auto buffer = std::move(output.ready_.front());
                output.ready_.pop_front();
                block(buffer);
            }
        };
        auto stopped = [&] {
            const auto status = self->status();
            return status == AVMMediaReaderStatus::cancelled || status == AVMMediaReaderStatus::failed;
        };
        {
            std::unique_lock lock(self->readMutex_);
            self->startReadingLocked();
            auto allEnded = [&] {
                // Once every output has passed the end of the range, the rest of the file is not
                // read.
                return std::all_of(outputs.begin(), outputs.end(), [](const auto& o) { return o->drained_; });
            };
            while (!stopped() && !allEnded()) {
                FFMPacketPtr packet = self->router_->nextPacket();
                if (!packet) {
                    // A null packet can mean the end of the file or a read failure; only the
                    // router can tell which.
                    if (const auto& failure = self->router_->readFailure()) self->setError(*failure);
                    break;
                }
                for (auto& output : outputs) {
                    if (output->streamNumber_ != packet->stream_index || output->drained_) continue;
                    if (!output->decode(packet.get())) {
                        self->setError(foundation::Error::make(kFFMErrorDomain, AVERROR_INVALIDDATA, "A frame could not be decoded"));
                        break;
                    }
                    handOut(*output);
                }
            }
            // Decoders hold frames back to reorder them, so each one still open is flushed with a
            // null packet. After a cancel or failure these last frames are not delivered.
            for (auto& output : outputs) {
                if (stopped()) break;
                if (!output->drained_) output->decode(nullptr);
                handOut(*output);
                output->setReadingHasEnded(true);
            }
        }
        // Only a reader that is still reading becomes completed; a cancelled or failed status must
        // not be covered up.
        if (self->status() == AVMMediaReaderStatus::reading) self->setStatus(AVMMediaReaderStatus::completed);
        block(nullptr);
        {
            // Cleared only after the final null call, so whoever waits for the end can rely on the
            // block not being called again by this push.
            std::lock_guard lock(self->pushMutex_);
            self->pushing_ = false;
        }
        self->pushFinished_.notify_all();
    }).detach();
    return true;
}

// Must be called with readMutex_ held and before the first packet is taken. The flag is set before
// the early returns, so the seek is tried at most once.
void FFMMediaURLReader::startReadingLocked() {
    if (readingStarted_) return;
    readingStarted_ = true;
    const AVMMediaTimeRange range = mediaRangeOfInterest();
    if (!range.isValid() || AVMTimeCompare(range.start, kAVMTimeZero) <= 0) return;
    const double seconds = AVMTimeGetSeconds(range.start);
    // AV_TIME_BASE counts microseconds: a start of 2.5 s becomes 2500000. Frames that still come
    // out ahead of the start are dropped by keepBuffer.
    if (std::isfinite(seconds)) router_->seekToTimestamp(static_cast<std::int64_t>(seconds * AV_TIME_BASE));
}

// Returns true at once if no push is running and false if the time runs out first. The condition
// also guards against wake-ups without a cause.
bool FFMMediaURLReader::waitUntilPushReadingHasFinished(std::chrono::milliseconds timeout) {
    std::unique_lock lock(pushMutex_);
    return pushFinished_.wait_for(lock, timeout, [this] { return !pushing_; });
}

// Must not be called from the supply block: the push thread would wait for a flag that only it can
// clear.
void FFMMediaURLReader::waitUntilPushReadingHasFinished() {
    std::unique_lock lock(pushMutex_);
    pushFinished_.wait(lock, [this] { return !pushing_; });
}

}  // namespace outside::QuillonFFmpegToolbox
