/*
 * Decodes the audio streams of a media file and splits each frame into one mono output per
 * channel. extractAudioChannels does the work: it makes a bridge and a file per channel, sends
 * packets through their stream's decoder, drains the decoders, then closes or abandons the files.
 * A conversion block gets the frame with the stream's list of bridges, where position k stands for
 * channel k, so that list must keep its order. The two asynchronous entry points run this
 * extraction on a queue and report through a handler. The mutex guards only the stored bridge
 * list.
 */
#include "conversion/ffmpeg/AVCFFAudioToAVAudioChannelFilesBridge.hpp"

#include <bit>
#include <map>

extern "C" {
#include <libavutil/error.h>
}

#include "conversion/ffmpeg/AVCFFAudioFrameSamples.hpp"
#include "outside/QuillonFFmpegToolbox/FFMBase.hpp"
#include "outside/QuillonFFmpegToolbox/FFMFormatContext.hpp"
#include "outside/foundation/Log.hpp"

namespace mediorb {

namespace at = outside::AudioToolbox;
namespace avm = outside::QuillonAVMediaFoundation;
namespace ffm = outside::QuillonFFmpegToolbox;
namespace fnd = outside::foundation;

namespace {

using Bridges = std::vector<AVCFFAudioToAVAudioFileBridge*>;

// The frame's samples, interleaved by the frame's own channel count: a channel whose file
// could not be made keeps its place, so every other channel still lands in its own file.
std::optional<AVCFFAudioFrameSamples> channelSamples(const AVFrame* frame, const Bridges& bridges) {
    // The first bridge speaks for the whole list: its decoder supplies the channel count when the
    // frame carries none, so without it the frame is skipped.
    if (bridges.empty() || !bridges.front()) return std::nullopt;
    const unsigned channels = AVCFFAudioToAVAudioFileBridge::numberOfChannelsInAudioFrame(frame, bridges.front()->inputDecoder());
    auto view = AVCFFAudioFrameSamples::viewOfFrame(frame, channels);
    if (!view) fnd::log::error("Write Error!!! (the decoded frame does not hold its samples)");
    return view;
}

// Appends the low count bytes of value. For 0x1234 and a count of 2, big-endian order shifts by 8
// and then 0 and gives 12 34; little-endian order gives 34 12.
void appendBytes(std::vector<std::uint8_t>& out, std::uint32_t value, int count, bool bigEndian) {
    for (int i = 0; i < count; ++i) out.push_back(static_cast<std::uint8_t>(value >> (8 * (bigEndian ? count - 1 - i : i))));
}

// The first bridge's byte order is applied to all channels. The list must not be empty here, which
// channelSamples has checked for both callers.
bool bigEndianOutput(const Bridges& bridges) {
    return (bridges.front()->outputASBD().formatFlags & avm::kAVMLinearPCMFormatFlagIsBigEndian) != 0;
}

// Hands each bridge that has a file the bytes made for its channel of the frame.
template <class MakeBytes>
void writeChannels(const AVCFFAudioFrameSamples& view, const Bridges& bridges, MakeBytes&& makeBytes) {
    // The smaller count bounds both the frame and the list: six channels with two bridges write
    // only the first two.
    const unsigned count = std::min<unsigned>(view.channels(), static_cast<unsigned>(bridges.size()));
    std::vector<std::uint8_t> out;
    for (unsigned k = 0; k < count; ++k) {
        // Skipping advances k as well, so the next bridge still gets its own channel.
        if (!bridges[k] || !bridges[k]->outputAudioFile()) continue;
        out.clear();
        for (int s = 0; s < view.samples(); ++s) makeBytes(out, k, s);
        bridges[k]->writeBytesToOutput(out);
    }
}

// Channel k of the frame as 32-bit floats into bridge k; 16-bit integers are divided by
// s16Divisor, other integers scaled by their range, floats copied.
void writeFloatChannels(const AVFrame* frame, const Bridges& bridges, float s16Divisor) {
    const auto view = channelSamples(frame, bridges);
    if (!view) return;
    const bool bigEndian = bigEndianOutput(bridges);
    writeChannels(*view, bridges, [&](std::vector<std::uint8_t>& out, unsigned k, int s) {
        // The float's bit pattern is what gets stored, not a rounded integer: 1.0 is 0x3F800000
        // and becomes 00 00 80 3F in little-endian order.
        appendBytes(out, std::bit_cast<std::uint32_t>(view->floatSample(k, s, s16Divisor)), 4, bigEndian);
    });
}

// Channel k of 16-bit frames as 16-bit integers into bridge k.
void writeS16Channels(const AVFrame* frame, const Bridges& bridges) {
    const auto view = channelSamples(frame, bridges);
    if (!view) return;
    // Samples are copied here, not converted, so a frame of another width is refused whole rather
    // than written at the wrong size.
    if (!view->isSixteenBit()) {
        fnd::log::error("Write Error!!! (the samples are not 16-bit)");
        return;
    }
    const bool bigEndian = bigEndianOutput(bridges);
    writeChannels(*view, bridges, [&](std::vector<std::uint8_t>& out, unsigned k, int s) {
        // The cast keeps the bits of a negative sample: -2 becomes 0xFFFE, written as FE FF in
        // little-endian order.
        appendBytes(out, static_cast<std::uint16_t>(view->int16Sample(k, s)), 2, bigEndian);
    });
}

}  // namespace

// Returns a copy made under the lock, so the caller can walk its list while another thread
// replaces the stored one; the bridges themselves stay shared.
std::vector<std::shared_ptr<AVCFFAudioToAVAudioFileBridge>> AVCFFAudioToAVAudioChannelFilesBridge::outputFileBridges() const {
    std::lock_guard lock(mutex_);
    return outputFileBridges_;
}

void AVCFFAudioToAVAudioChannelFilesBridge::setOutputFileBridges(std::vector<std::shared_ptr<AVCFFAudioToAVAudioFileBridge>> bridges) {
    std::lock_guard lock(mutex_);
    outputFileBridges_ = std::move(bridges);
}

// With this divisor 32767 becomes exactly 1.0, while -32768 lands slightly below -1.0, at about
// -1.00003.
AVCAudioConversionBlock AVCFFAudioToAVAudioChannelFilesBridge::conversionBlockS16PacketTo32BitFloatChannelFiles() {
    return [](const AVFrame* frame, const Bridges& bridges) { writeFloatChannels(frame, bridges, 32767.0f); };
}
// The divisor matters only if a 16-bit frame turns up, because the view reads each frame by its
// own format.
AVCAudioConversionBlock AVCFFAudioToAVAudioChannelFilesBridge::conversionBlock32BitSignedIntPacketTo32BitFloatInterleavedChannelFiles() {
    return [](const AVFrame* frame, const Bridges& bridges) { writeFloatChannels(frame, bridges, 32767.0f); };
}
AVCAudioConversionBlock
AVCFFAudioToAVAudioChannelFilesBridge::conversionBlock32BitPaddedFloatPlanarPacketTo32BitUnpaddedFloatInterleavedChannelFiles() {
    return [](const AVFrame* frame, const Bridges& bridges) { writeFloatChannels(frame, bridges, 32767.0f); };
}
// Planar and interleaved input share one writer, since the view finds a sample by channel and
// index. Each sample takes 2 bytes, so the target bridge needs a 16-bit integer output
// description, not the float one set up below.
AVCAudioConversionBlock AVCFFAudioToAVAudioChannelFilesBridge::conversionBlockS16PacketToS16ChannelFiles() { return writeS16Channels; }
AVCAudioConversionBlock AVCFFAudioToAVAudioChannelFilesBridge::conversionBlockS16PlanarPacketToS16ChannelFiles() { return writeS16Channels; }

std::vector<std::shared_ptr<AVCFFAudioToAVAudioFileBridge>> AVCFFAudioToAVAudioChannelFilesBridge::channelBridgeBridgesForAudioStream(
    AVStream* stream, AVCodecContext* decoder, const AVFormatContext*) {
    std::vector<std::shared_ptr<AVCFFAudioToAVAudioFileBridge>> bridges;
    if (!stream || !decoder) return bridges;
    // Stays empty for a format the switch does not list, such as AV_SAMPLE_FMT_DBL. The bridges
    // are made all the same, so whoever uses them has to test the block first.
    AVCAudioConversionBlock block;
    switch (decoder->sample_fmt) {
    case AV_SAMPLE_FMT_S32:
    case AV_SAMPLE_FMT_FLT:
    case AV_SAMPLE_FMT_U8:
    case AV_SAMPLE_FMT_U8P: block = conversionBlock32BitSignedIntPacketTo32BitFloatInterleavedChannelFiles(); break;
    case AV_SAMPLE_FMT_S32P:
    case AV_SAMPLE_FMT_FLTP: block = conversionBlock32BitPaddedFloatPlanarPacketTo32BitUnpaddedFloatInterleavedChannelFiles(); break;
    // Planar 16-bit samples become float channel files like interleaved ones.
    case AV_SAMPLE_FMT_S16:
    case AV_SAMPLE_FMT_S16P: block = conversionBlockS16PacketTo32BitFloatChannelFiles(); break;
    default: break;
    }
    const int channels = decoder->ch_layout.nb_channels;
    for (int k = 0; k < channels; ++k) {
        auto bridge = std::make_shared<AVCFFAudioToAVAudioFileBridge>();
        bridge->setInputStream(stream);
        bridge->setInputDecoder(decoder);
        bridge->setOutputFileType(at::kAudioFileWAVEType);
        bridge->setFileExtension("wav");
        // This is a reference into the bridge, so the fields take effect directly. One channel of
        // 32 bits makes 4 bytes per frame and per packet, and leaving out the big-endian flag
        // gives the little-endian order that WAV expects.
        avm::AVMAudioStreamBasicDescription& d = bridge->outputASBD();
        d.sampleRate = decoder->sample_rate;
        d.formatID = avm::kAVMAudioFormatLinearPCM;
        d.formatFlags = avm::kAVMLinearPCMFormatFlagIsFloat | avm::kAVMLinearPCMFormatFlagIsPacked;
        d.bitsPerChannel = 32;
        d.channelsPerFrame = 1;
        d.framesPerPacket = 1;
        d.bytesPerPacket = 4;
        d.bytesPerFrame = 4;
        bridge->setConversionBlock(block);
        bridges.push_back(std::move(bridge));
    }
    return bridges;
}

// Reads the context to its end but does not close it. The context must not be null, while error
// may be. The returned paths follow ascending stream index, because the streams sit in an ordered
// map, although the numbers in the names were given out from the highest index down.
std::vector<std::filesystem::path> AVCFFAudioToAVAudioChannelFilesBridge::extractAudioChannels(AVFormatContext* context,
                                                                                                const std::string& baseName,
                                                                                                const std::filesystem::path& directory,
                                                                                                std::optional<fnd::Error>* error) {
    struct Stream {
        ffm::FFMCodecContextPtr decoder;
        std::vector<std::shared_ptr<AVCFFAudioToAVAudioFileBridge>> bridges;  // every channel, in order
        // Borrowed pointers to the objects in bridges, index for index. They stay valid when the
        // entry is moved into the map, because only the shared pointers move.
        Bridges targets;
        bool anyFile = false;
        std::int64_t samples = 0;  // decoded
        bool damaged = false;      // a packet did not decode
    };
    ffm::FFMBase::registerCodecs();
    std::map<int, Stream> streams;
    std::int64_t running = 0;
    // With stereo audio in streams 1 and 2, stream 2 takes the numbers 0 and 1 and stream 1 takes
    // 2 and 3.
    for (int i = static_cast<int>(context->nb_streams) - 1; i >= 0; --i) {
        AVStream* stream = context->streams[i];
        if (stream->codecpar->codec_type != AVMEDIA_TYPE_AUDIO) continue;
        Stream entry;
        entry.decoder = ffm::openDecoderForStream(stream);
        if (!entry.decoder) continue;
        entry.bridges = channelBridgeBridgesForAudioStream(stream, entry.decoder.get(), context);
        for (std::size_t k = 0; k < entry.bridges.size(); ++k) {
            auto& bridge = entry.bridges[k];
            const std::string name = baseName + "-" + std::to_string(running + static_cast<std::int64_t>(k));
            bridge->setOutputURL(directory / fileNameComponent(name + "-" + std::to_string(i) + "." + bridge->fileExtension()));
            // One channel's failure is logged and the others go on. Its bridge still joins targets
            // below, which keeps list positions equal to channel numbers.
            if (auto created = bridge->createOutputAudioFile(); !created) fnd::log::error("{}", created.error().message());
            else entry.anyFile = true;
            entry.targets.push_back(bridge.get());
        }
        // Channels whose file failed use up their numbers too, so the names of later streams do
        // not depend on such failures.
        running += static_cast<std::int64_t>(entry.bridges.size());
        streams.emplace(i, std::move(entry));
    }

    // Decodes one packet into the stream's channel files; a null packet drains the decoder. It
    // reads the first bridge, so callers test anyFile beforehand, which can be true only if there
    // is a bridge.
    const auto write = [](Stream& stream, const AVPacket* packet) {
        const auto& block = stream.bridges.front()->conversionBlock();
        const int status = ffm::FFMBase::enumerateDecodedMediaFramesFromPacket(packet, stream.decoder.get(), [&](AVFrame* frame) {
            // nb_samples counts per channel, so the total can be compared with the stream's
            // duration whatever the channel count.
            stream.samples += frame->nb_samples;
            if (block) block(frame, stream.targets);
        });
        // A packet that does not decode would leave a gap that shifts the rest of the channel
        // in time: the stream's files are not kept.
        if (AVCFFAudioToAVAudioFileBridge::decodingStatusMarksOutputErrored(status)) stream.damaged = true;
    };
    ffm::FFMPacketPtr packet(av_packet_alloc());
    int status = 0;
    while ((status = av_read_frame(context, packet.get())) >= 0) {
        auto found = streams.find(packet->stream_index);
        // The order of the tests matters: anyFile proves that the list has a first bridge before
        // front() is called.
        if (found != streams.end() && found->second.anyFile && !found->second.damaged && found->second.bridges.front()->conversionBlock())
            write(found->second, packet.get());
        av_packet_unref(packet.get());
    }
    const bool failed = status < 0 && status != AVERROR_EOF;
    std::vector<std::filesystem::path> urls;
    bool truncated = false;
    for (auto& [index, stream] : streams) {
        const bool written = stream.anyFile && stream.bridges.front()->conversionBlock();
        // The decoder may still hold frames. They must be drained before the length check below,
        // or a complete stream could look cut.
        if (!failed && written && !stream.damaged) write(stream, nullptr);
        // A PCM stream that stops short of its declared length comes from a cut file.
        const bool cut = written && (stream.damaged || decodedSamplesFallShortOfStream(context->streams[index], stream.samples));
        // Only a stream that fell short loses its files; those of the other streams are still
        // returned, together with the error.
        truncated = truncated || cut;
        for (auto& bridge : stream.bridges) {
            if (!bridge->outputAudioFile()) continue;
            if (failed || cut) {
                bridge->abandonOutput();
                continue;
            }
            // Closing drops the file object but keeps the output path, which createOutputAudioFile
            // may have changed to a free name, so the path is read from the bridge.
            bridge->closeOutputToNewWrites();
            urls.push_back(bridge->outputURL());
        }
    }
    if (failed && error) *error = ffm::ffmError(status, "The file could not be read to its end");
    else if (truncated && error) *error = fnd::Error::make(kAVCAudioExtractionErrorDomain, 0, "The file ends before its audio does, or its audio does not decode");
    return urls;
}

void AVCFFAudioToAVAudioChannelFilesBridge::asynchronuslyExtractAudioChannelsFromAVFormatContext(AVFormatContext* formatContext,
                                                                                                 const std::filesystem::path& directory,
                                                                                                 fnd::Executor& dispatchQueue,
                                                                                                 AVCAudioChannelFilesCompletion completionHandler) {
    // The path and the handler are held by the task, because the caller's references may be gone
    // when it runs. The context is held as a bare pointer and must outlive the task.
    dispatchQueue.async([formatContext, directory, completionHandler = std::move(completionHandler)] {
        std::optional<fnd::Error> error;
        auto urls = formatContext ? extractAudioChannels(formatContext, "audioFile", directory, &error)
                                  : std::vector<std::filesystem::path>{};
        if (!formatContext) error = fnd::Error::make(kAVCAudioExtractionErrorDomain, 0, "No media to extract from");
        if (completionHandler) completionHandler(std::move(urls), std::move(error));
    });
}

void AVCFFAudioToAVAudioChannelFilesBridge::asynchronuslyExtractAudioChannelsFromMultipMediaFileAtURL(
    const std::filesystem::path& url, const std::filesystem::path& directory, fnd::Executor& dispatchQueue,
    AVCAudioChannelFilesCompletion completionHandler) {
    dispatchQueue.async([url, directory, completionHandler = std::move(completionHandler)] {
        std::optional<fnd::Error> error;
        std::vector<std::filesystem::path> urls;
        // The opened object lives until the task ends and keeps the raw context usable during the
        // extraction.
        auto opened = ffm::FFMFormatContext::openURL(url);
        if (opened) urls = extractAudioChannels(opened.value()->context(), url.stem().string(), directory, &error);
        else error = opened.error();
        if (completionHandler) completionHandler(std::move(urls), std::move(error));
    });
}

}  // namespace mediorb
