#include "avidmxf/QDMAvidMXFMediaURLWriter.hpp"

#include <cmath>
#include <cstring>

#include "avid/AVDVideoMediaEssence.hpp"
#include "outside/Crossconst/OptionKeys.hpp"
#include "outside/QuillonAVMediaFoundation/AVMEncodedMediaBuffer.hpp"
#include "outside/QuillonFFmpegToolbox/FFMBase.hpp"
#include "outside/QuillonFFmpegToolbox/FFMPacketRouter.hpp"
#include "outside/foundation/Log.hpp"

namespace sidebench {

namespace cc = outside::Crossconst;
namespace log = outside::foundation::log;

namespace {

std::shared_ptr<rawbench::AVDVideoMediaEssence> avidEssenceOption(const avm::AVMOptions& options) {
    const avm::AVMOptionValue* value = options.find(cc::kAVMOutputEssenceKey);
    if (!value) return nullptr;
    if (auto e = value->objectValue<rawbench::AVDVideoMediaEssence>()) return e;
    return std::dynamic_pointer_cast<rawbench::AVDVideoMediaEssence>(value->objectValue<avm::AVMMediaEssence>());
}

}  // namespace

// --- Writer input ---

QDMAvidMXFVideoMediaWriterInput::PacketTiming QDMAvidMXFVideoMediaWriterInput::packetTimingForFrame(std::uint64_t framesWritten,
                                                                                                     const AVStream& stream) {
    // One frame lasts the inverse of the stream's rate; a stream without a rate counts
    // its frames in ticks of its time base.
    AVRational rate = stream.r_frame_rate.num > 0 && stream.r_frame_rate.den > 0 ? stream.r_frame_rate : stream.avg_frame_rate;
    const AVRational frame = rate.num > 0 && rate.den > 0 ? AVRational{rate.den, rate.num} : stream.time_base;
    PacketTiming timing;
    if (frame.num <= 0 || frame.den <= 0 || stream.time_base.num <= 0 || stream.time_base.den <= 0) return timing;
    timing.pts = av_rescale_q(static_cast<std::int64_t>(framesWritten), frame, stream.time_base);
    timing.duration = av_rescale_q(1, frame, stream.time_base);
    return timing;
}

std::shared_ptr<mediorb::services::QDMAvidMXFMediaURLWriter> QDMAvidMXFVideoMediaWriterInput::avidMediaWriter() const {
    return avidWriter();
}

std::shared_ptr<QDMAvidMXFMediaURLWriter> QDMAvidMXFVideoMediaWriterInput::avidWriter() const {
    std::lock_guard lock(mutex_);
    return writer_.lock();
}

void QDMAvidMXFVideoMediaWriterInput::setAvidMediaWriter(const std::shared_ptr<QDMAvidMXFMediaURLWriter>& writer) {
    std::lock_guard lock(mutex_);
    writer_ = writer;
}

std::uint64_t QDMAvidMXFVideoMediaWriterInput::framesEncoded() const {
    std::lock_guard lock(mutex_);
    return framesEncoded_;
}

std::uint64_t QDMAvidMXFVideoMediaWriterInput::framesWritten() const {
    std::lock_guard lock(mutex_);
    return framesWritten_;
}

bool QDMAvidMXFVideoMediaWriterInput::consumeMediaBuffer(const std::shared_ptr<avm::AVMMediaBuffer>& buffer,
                                                        std::int64_t) {
    return consumeMediaBuffer(buffer);
}

bool QDMAvidMXFVideoMediaWriterInput::consumeMediaBuffer(const std::shared_ptr<avm::AVMMediaBuffer>& buffer) {
    if (!buffer || isFinished()) return false;
    auto encoded = std::dynamic_pointer_cast<avm::AVMEncodedMediaBuffer>(buffer);
    if (!encoded) return false;
    std::lock_guard lock(mutex_);
    ++framesEncoded_;
    if (!writeFramePacket(encoded->encodedData())) return false;
    last_ = std::move(encoded);
    // Counted as every writer input counts what it took: the job compares the count with
    // the frames its sources should have given. Filler frames are not counted.
    return avm::AVMMediaWriterInput::consumeMediaBuffer(buffer);
}

bool QDMAvidMXFVideoMediaWriterInput::writeFramePacket(const std::vector<std::uint8_t>& data) {
    const auto writer = writer_.lock();
    AVStream* stream = writerStream();
    if (data.empty() || data.size() > static_cast<std::size_t>(INT32_MAX) || !writer || !stream) return false;
    if (!writer->isWriting()) {
        log::error("Write video frame error: the writer has not begun writing");
        return false;
    }
    ffm::FFMPacketPtr packet(av_packet_alloc());
    if (!packet || av_new_packet(packet.get(), static_cast<int>(data.size())) < 0) return false;
    std::memcpy(packet->data, data.data(), data.size());
    const PacketTiming timing = packetTimingForFrame(framesWritten_, *stream);
    packet->pts = packet->dts = timing.pts;
    packet->duration = timing.duration;
    packet->stream_index = stream->index;
    if (av_write_frame(writer->formatContext(), packet.get()) < 0) {
        log::error("Write video frame error");
        return false;
    }
    ++framesWritten_;
    return true;
}

outside::foundation::Status QDMAvidMXFVideoMediaWriterInput::finishInput() {
    {
        std::lock_guard lock(mutex_);
        const std::uint64_t seconds = additionalFramesNeeded();
        AVStream* stream = writerStream();
        if (stream && last_) {
            const AVRational rate = stream->r_frame_rate.num > 0 ? stream->r_frame_rate : stream->avg_frame_rate;
            const double perSecond = rate.num > 0 && rate.den > 0 ? av_q2d(rate) : 0.0;
            // The whole seconds asked, unless the writer knows the sources' length: then the
            // last picture runs to it.
            const auto asked = seconds > 0 && seconds < 86400 ? static_cast<std::uint64_t>(std::llround(static_cast<double>(seconds) * perSecond)) : 0;
            const std::uint64_t frames = fillerFramesToCoverKnownDuration(perSecond, framesWritten_, asked);
            for (std::uint64_t i = 0; i < frames; ++i)
                if (!writeFramePacket(last_->encodedData()))
                    return outside::foundation::Error::make("QDMAvidMXFVideoMediaWriterInput", 1, "The filler frames could not be written");
        }
        last_.reset();
    }
    return ffm::FFMMediaWriterInput::finishInput();
}

// --- Writer ---

std::shared_ptr<QDMAvidMXFMediaURLWriter> QDMAvidMXFMediaURLWriter::mediaWriterWithURL(const std::filesystem::path& url,
                                                                                      const avm::AVMOptions& options) {
    // Callers name the DNx codec by an old FFmpeg number. The stream's codec comes from the
    // video input's essence (DNxHD by FFmpeg's own symbol), so the number is not passed on:
    // FFmpeg's container check would refuse it.
    avm::AVMOptions settings = options;
    settings.remove(cc::kAVMVideoFormatKey);
    return avm::AVMFoundationMediaURLWriter::mediaWriterWithURL<QDMAvidMXFMediaURLWriter>(url, settings);
}

bool QDMAvidMXFMediaURLWriter::addInput(const std::shared_ptr<avm::AVMMediaWriterInput>& input) {
    if (!FFMMediaURLWriter::addInput(input)) return false;
    if (auto avid = std::dynamic_pointer_cast<QDMAvidMXFVideoMediaWriterInput>(input))
        avid->setAvidMediaWriter(std::static_pointer_cast<QDMAvidMXFMediaURLWriter>(shared_from_this()));
    return true;
}

std::vector<std::shared_ptr<avm::AVMMediaWriterInput>> QDMAvidMXFMediaURLWriter::unattachedWriterInputsForMediaType(
    avm::AVMMediaType mediaType, const avm::AVMOptions& options) {
    std::vector<std::shared_ptr<avm::AVMMediaWriterInput>> inputs;
    if (mediaType != avm::kAVMMediaTypeVideo) {
        if (auto input = avm::AVMMediaWriterInput::mediaWriterInputWithMediaType<ffm::FFMMediaWriterInput>(mediaType, options))
            inputs.push_back(input);
        return inputs;
    }
    avm::AVMOptions settings = options;
    if (const auto avid = avidEssenceOption(options)) {
        const std::int64_t format = avid->imageFormat();
        auto essence = ffm::FFMVideoMediaEssence::mediaEssence();
        // The stream describes the frames as encoded: the thin rasters keep their display
        // width in the pixel aspect ratio.
        const avm::AVMSize encoded = rawbench::AVDEncodeQueue::encodedDimensionsOfFormat(format);
        const avm::AVMSize shown = avid->dimensions();
        essence->setDimensions(encoded.width > 0 ? encoded : shown);
        if (encoded.width > 0 && shown.width > encoded.width && encoded.height == shown.height)
            essence->setSampleAspectRatio(av_d2q(shown.width / encoded.width, 100));
        essence->setFrameRate(avid->frameRate());
        essence->setCodecId(AV_CODEC_ID_DNXHD);
        essence->setFFPixelFormat(ffm::FFMBase::ffAVPixelFormatEquivalentForAVMPixelFormat(
            rawbench::AVDBase::pixelFormatOfAvidImageFormat(format)));
        settings.set(cc::kAVMOutputEssenceKey, essence);
    }
    settings.set(cc::kAVMFramesArePreEncoded, true);
    if (auto input = avm::AVMMediaWriterInput::mediaWriterInputWithMediaType<QDMAvidMXFVideoMediaWriterInput>(mediaType, settings))
        inputs.push_back(input);
    return inputs;
}

void QDMAvidMXFMediaURLWriter::setEncodeQueue(std::shared_ptr<mediorb::services::AVDEncodeQueue> encodeQueue) {
    std::lock_guard lock(mutex_);
    encodeQueue_ = std::move(encodeQueue);
}

std::shared_ptr<mediorb::services::AVDEncodeQueue> QDMAvidMXFMediaURLWriter::encodeQueue() const {
    std::lock_guard lock(mutex_);
    return encodeQueue_;
}

}  // namespace sidebench
