/*
 * Extracts audio streams from a media file into PCM files, in two ways. The toolbox way pairs a
 * decoder with a writer and input held in an Entry: makeEntry builds it, beginWritingMedia must
 * follow, decodeInto feeds it and finishEntry completes or removes the file. The bridge way, used
 * by the old extraction, writes converted bytes through an audio file that the bridge itself owns.
 * Both read packets to the end, drain the decoders, compare decoded samples with the declared
 * length, and only then decide which files stay. Failures are kept as sticky flags until that
 * point.
 */
#include "conversion/ffmpeg/AVCFFAudioToAVAudioFileBridge.hpp"

#include <algorithm>
#include <bit>
#include <cerrno>
#include <cstring>
#include <future>
#include <map>
#include <set>
#include <tuple>

extern "C" {
#include <libavutil/channel_layout.h>
#include <libavutil/error.h>
}

#include "conversion/ffmpeg/AVCFFAudioFrameSamples.hpp"
#include "conversion/ffmpeg/AVCFFAudioToAVAudioBridgeLogger.hpp"
#include "outside/Crossconst/OptionKeys.hpp"
#include "outside/QuillonFFmpegToolbox/FFMBase.hpp"
#include "outside/QuillonFFmpegToolbox/FFMFormatContext.hpp"
#include "outside/QuillonFFmpegToolbox/FFMMediaBuffer.hpp"
#include "outside/foundation/Log.hpp"

namespace mediorb {

namespace at = outside::AudioToolbox;
namespace avm = outside::QuillonAVMediaFoundation;
namespace ffm = outside::QuillonFFmpegToolbox;
namespace fnd = outside::foundation;
namespace cc = outside::Crossconst;

namespace {

// Looked up in the captured log; the whole sequential mode of the track extraction depends on this
// wording matching the logged message.
constexpr const char* kSequentialMultiplexMessage = "error getting stream index";

fnd::Error extractionError(std::string description) {
    return fnd::Error::make(kAVCAudioExtractionErrorDomain, 0, std::move(description));
}

// The first error wins and later ones are dropped, so callers report the most specific cause
// first. A null out pointer means that the caller does not want errors.
void setError(std::optional<fnd::Error>* out, fnd::Error error) {
    if (out && !out->has_value()) *out = std::move(error);
}

// Samples are kept little-endian in WAV files and big-endian in AIFF files, whatever the
// machine's own order is.
void appendWord(std::vector<std::uint8_t>& out, std::uint32_t word, bool bigEndian) {
    // The word 0x11223344 comes out as 11 22 33 44 in big-endian order and as 44 33 22 11 in
    // little-endian order.
    for (int i = 0; i < 4; ++i) out.push_back(static_cast<std::uint8_t>(word >> (8 * (bigEndian ? 3 - i : i))));
}
void appendHalf(std::vector<std::uint8_t>& out, std::uint16_t half, bool bigEndian) {
    for (int i = 0; i < 2; ++i) out.push_back(static_cast<std::uint8_t>(half >> (8 * (bigEndian ? 1 - i : i))));
}

bool outputIsBigEndian(const AVCFFAudioToAVAudioFileBridge& bridge) {
    return (bridge.outputASBD().formatFlags & avm::kAVMLinearPCMFormatFlagIsBigEndian) != 0;
}

// The frame's samples for the target bridge, or nullopt (logged) when the frame does not
// hold what it claims.
std::optional<AVCFFAudioFrameSamples> samplesForTarget(const AVFrame* frame, const AVCFFAudioToAVAudioFileBridge& target) {
    const unsigned channels = AVCFFAudioToAVAudioFileBridge::numberOfChannelsInAudioFrame(frame, target.inputDecoder());
    auto view = AVCFFAudioFrameSamples::viewOfFrame(frame, channels);
    if (!view) fnd::log::error("Write Error!!! (the decoded frame does not hold its samples)");
    return view;
}

// Every sample of the frame as 16-bit integers, interleaved.
void writeInterleavedS16(const AVFrame* frame, const std::vector<AVCFFAudioToAVAudioFileBridge*>& bridges) {
    // Interleaved output has a single target, so only the first bridge of the list is used.
    if (bridges.empty() || !bridges.front()) return;
    AVCFFAudioToAVAudioFileBridge& target = *bridges.front();
    const auto view = samplesForTarget(frame, target);
    if (!view) return;
    // The samples are copied without conversion, so a frame of any other width is refused whole.
    if (!view->isSixteenBit()) {
        fnd::log::error("Write Error!!! (the samples are not 16-bit)");
        return;
    }
    const bool bigEndian = outputIsBigEndian(target);
    std::vector<std::uint8_t> out;
    // A stereo frame of 1024 samples needs 1024 * 2 * 2 = 4096 bytes.
    out.reserve(static_cast<std::size_t>(view->samples()) * view->channels() * 2);
    // Walking samples outside and channels inside gives the order left 0, right 0, left 1, right
    // 1, even when the frame keeps each channel in its own plane.
    for (int s = 0; s < view->samples(); ++s)
        for (unsigned c = 0; c < view->channels(); ++c)
            appendHalf(out, static_cast<std::uint16_t>(view->int16Sample(c, s)), bigEndian);
    target.writeBytesToOutput(out);
}

// Every sample of the frame as 32-bit floats, interleaved: integers scaled by their
// range, floats as they are.
void writeInterleavedFloat(const AVFrame* frame, const std::vector<AVCFFAudioToAVAudioFileBridge*>& bridges) {
    if (bridges.empty() || !bridges.front()) return;
    AVCFFAudioToAVAudioFileBridge& target = *bridges.front();
    const auto view = samplesForTarget(frame, target);
    if (!view) return;
    // The words below are written little-endian without asking the target. That fits the WAV
    // configuration, which selects this writer and sets no big-endian flag.
    std::vector<std::uint8_t> out;
    out.reserve(static_cast<std::size_t>(view->samples()) * view->channels() * 4);
    for (int s = 0; s < view->samples(); ++s)
        for (unsigned c = 0; c < view->channels(); ++c)
            appendWord(out, std::bit_cast<std::uint32_t>(view->floatSample(c, s)), false);
    target.writeBytesToOutput(out);
}

// The essence of what an extraction writes: signed 32-bit PCM at the input's rate.
std::shared_ptr<ffm::FFMAudioMediaEssence> pcmS32Essence(double sampleRate, std::uint32_t channels) {
    auto essence = ffm::FFMAudioMediaEssence::mediaEssence();
    essence->setSampleFormat(AV_SAMPLE_FMT_S32);
    essence->setSampleRate(sampleRate);
    // Zero channels are raised to one, here and in the layout below, so the essence describes at
    // least mono.
    essence->setChannels(std::max<std::uint32_t>(channels, 1));
    essence->setBitsPerChannel(32);
    AVChannelLayout layout{};
    av_channel_layout_default(&layout, static_cast<int>(std::max<std::uint32_t>(channels, 1)));
    // The mask is meaningful only for a layout in native order. A channel count without a standard
    // layout gets another order, and 0 is stored instead.
    essence->setChannelLayout(layout.order == AV_CHANNEL_ORDER_NATIVE ? layout.u.mask : 0);
    av_channel_layout_uninit(&layout);
    // The bounds keep the cast within a signed 32-bit value and the denominator at 1 or more. A
    // rate of 48000 gives a time base of 1/48000; a rate outside the bounds leaves the time base
    // as it was.
    if (sampleRate >= 1.0 && sampleRate < 2147483647.0)
        essence->setTimeBase(avm::AVMTimeMake(1, static_cast<avm::AVMTimeScale>(sampleRate)));
    essence->setCodecId(AV_CODEC_ID_PCM_S32LE);
    return essence;
}

// One output of an extraction.
struct Entry {
    std::shared_ptr<ffm::FFMMediaURLWriter> writer;
    std::shared_ptr<ffm::FFMMediaWriterInput> input;
    std::shared_ptr<ffm::FFMAudioMediaEssence> outputEssence;
    // Once set it is not cleared: frames are no longer handed on, and finishEntry cancels the file
    // instead of completing it.
    bool errored = false;
    // The sample layout of the first frame: the writer input converts from it, so a frame
    // of another layout is not handed on.
    std::optional<std::tuple<int, int, int>> layout;
};

struct Opened {
    ffm::FFMFormatContextRef source;
    std::map<int, ffm::FFMCodecContextPtr> decoders;  // by stream index
};

// The default way to make an input, used when the caller passes no factory.
std::shared_ptr<ffm::FFMMediaWriterInput> toolboxInput(const avm::AVMOptions& options) {
    return avm::AVMMediaWriterInput::mediaWriterInputWithMediaType<ffm::FFMMediaWriterInput>(avm::kAVMMediaTypeAudio, options);
}

// The writer and input of one output "<base>-<name suffix>.wav" for the stream; the output
// essence falls back to mono once when the writer refuses the stream's channels (never
// when mono is asked for at once).
std::optional<Entry> makeEntry(const AVStream* stream, const AVCodecContext* decoder, const std::filesystem::path& directory,
                               const std::string& name, bool mono, const AVCAudioWriterInputFactory& factory) {
    avm::AVMOptions urlOptions;
    urlOptions.set(cc::kAVMPreferredExtensionKey, "wav");
    urlOptions.set(cc::kAVMAudioFormatKey, static_cast<std::int64_t>(AV_CODEC_ID_PCM_S32LE));
    avm::AVMOptions writerOptions;
    writerOptions.set(cc::kAVMAudioFormatKey, static_cast<std::int64_t>(AV_CODEC_ID_PCM_S32LE));
    auto inputEssence = ffm::FFMAudioMediaEssence::mediaEssenceFromStream(stream);
    if (!inputEssence) return std::nullopt;
    const int channels = decoder->ch_layout.nb_channels;
    // The decoder's rate comes first, since it describes the frames that will arrive; the stream's
    // own rate is used only if the decoder has none.
    auto outputEssence = pcmS32Essence(decoder->sample_rate > 0 ? decoder->sample_rate : inputEssence->sampleRate(),
                                       mono || channels < 1 ? 1u : static_cast<std::uint32_t>(channels));
    // A request for mono gets one attempt. Otherwise a six-channel stream is tried with six
    // channels and then with one, whether the writer could not be made or its input was refused.
    for (int attempt = 0; attempt < (mono ? 1 : 2); ++attempt) {
        if (attempt == 1) {
            outputEssence->setChannels(1);
            outputEssence->setChannelLayout(AV_CH_LAYOUT_MONO);
        }
        const auto url = ffm::FFMMediaURLWriter::mediaURLToBeWrittenAtDirectory(
            directory, AVCFFAudioToAVAudioFileBridge::fileNameComponent(name), urlOptions);
        auto writer = ffm::FFMMediaURLWriter::mediaWriterWithURL(url, writerOptions);
        if (!writer) continue;
        avm::AVMOptions inputOptions;
        inputOptions.set(cc::kAVMInputEssenceKey, inputEssence);
        inputOptions.set(cc::kAVMOutputEssenceKey, outputEssence);
        // The factory gets the same options as the default input, so it must read both essences
        // from them.
        auto input = factory ? factory(inputOptions) : toolboxInput(inputOptions);
        // The entry is returned with its input attached but not yet writing; the caller has to
        // call beginWritingMedia before any frame is handed on.
        if (input && writer->addInput(input)) return Entry{writer, input, outputEssence, false, std::nullopt};
    }
    return std::nullopt;
}

// Hands every frame the decoder gives for the packet (null: drains it) to the entry's input.
// Counts the samples into `decoded` (per stream, whatever their output).
int decodeInto(const AVPacket* packet, AVCodecContext* decoder, const AVStream* stream, Entry& entry, std::int64_t& decoded) {
    return ffm::FFMBase::enumerateDecodedMediaFramesFromPacket(packet, decoder, [&](AVFrame* frame) {
        decoded += frame->nb_samples;
        // The count above comes first, so the stream's total stays complete even after its output
        // has failed.
        if (entry.errored) return;
        const std::tuple<int, int, int> layout{frame->format, frame->ch_layout.nb_channels, frame->sample_rate};
        // The first frame fixes the format, channel count and rate. A later frame that goes from
        // 48000 to 44100, for example, ends this output.
        if (!entry.layout) entry.layout = layout;
        if (*entry.layout != layout) {
            fnd::log::error("The audio of stream {} changes its sample layout; its output is abandoned", stream->index);
            entry.errored = true;
            return;
        }
        auto buffer = ffm::FFMMediaBuffer::audioMediaBufferWithFrame(frame, stream->time_base, true);
        if (!buffer) {
            fnd::log::error("Buffer creation error");
            return;
        }
        // A refused buffer would leave a hole in the audio, so the output is given up.
        if (!entry.input->consumeMediaBuffer(buffer)) entry.errored = true;
    });
}

// Finishes the entry; true when its file is complete. An entry that failed, or whose
// input or writer did not complete, is removed so that no partial file stays behind.
bool finishEntry(Entry& entry) {
    if (entry.errored) {
        // The writer removes the file it made (and only that one).
        entry.writer->cancelWriting();
        return false;
    }
    // The promise turns the completion handler into a wait. It lives on this stack frame, so the
    // function must not go on before the handler has run. The input is finished before the writer,
    // so that the writer closes a file whose input has ended.
    std::promise<avm::AVMMediaStatus> inputDone;
    entry.input->markInputAsFinishedWithCompletionHandler([&](avm::AVMMediaStatus status) { inputDone.set_value(status); });
    const avm::AVMMediaStatus inputStatus = inputDone.get_future().get();
    std::promise<avm::AVMMediaStatus> writerDone;
    entry.writer->finishMediaWritingWithCompletionHandler([&](avm::AVMMediaStatus status) { writerDone.set_value(status); });
    const avm::AVMMediaStatus writerStatus = writerDone.get_future().get();
    // One completed side is not enough: the file counts only if the input and the writer both
    // report completion.
    if (inputStatus == avm::AVMMediaStatus::completed && writerStatus == avm::AVMMediaStatus::completed) return true;
    // Writing began, so the file is the writer's own.
    std::error_code ignored;
    // The error code overload keeps a failed removal from throwing; the entry is reported as
    // incomplete either way.
    std::filesystem::remove(entry.writer->mediaURL(), ignored);
    return false;
}

// Marks each entry as failed first, so that finishEntry cancels it rather than completing a file
// with only part of the audio.
void abandonEntries(std::map<std::int64_t, Entry>& entries) {
    for (auto& [number, entry] : entries) {
        entry.errored = true;
        finishEntry(entry);
    }
}

// Only the last extension is cut off: "take.1.mov" gives "take.1".
std::string baseNameOf(const std::filesystem::path& url) { return url.stem().string(); }

// What a number means is up to the caller: the toolbox extractions pass the stream index from 0,
// the old extraction a count of audio streams from 1.
bool omitted(const std::vector<std::int64_t>& list, std::int64_t number) {
    return std::find(list.begin(), list.end(), number) != list.end();
}

// Reading stopped for a reason other than the end of the file: the source is damaged or
// truncated.
bool readFailed(int status) { return status < 0 && status != AVERROR_EOF; }

}  // namespace

// ---- the bridge object -------------------------------------------------------------------

AVCFFAudioToAVAudioFileBridge::AVCFFAudioToAVAudioFileBridge() = default;

AVCFFAudioToAVAudioFileBridge::~AVCFFAudioToAVAudioFileBridge() = default;

// Makes the output file under the first free name and stores that name in outputURL_, so callers
// must read the path after this call. If "movie-1.wav" exists, "movie-1-1.wav" is tried next and
// then "movie-1-2.wav".
fnd::Status AVCFFAudioToAVAudioFileBridge::createOutputAudioFile() {
    if (outputURL_.empty()) return extractionError("The bridge has no output file");
    const std::filesystem::path folder = outputURL_.parent_path();
    const std::string stem = outputURL_.stem().string();
    const std::string extension = outputURL_.extension().string();
    std::filesystem::path candidate = outputURL_;
    for (int n = 1;; ++n) {
        auto created = at::AudioFile::createWithURL(candidate, outputFileType_, outputASBD_);
        if (created) {
            outputAudioFile_ = std::move(created.value());
            outputURL_ = candidate;
            return {};
        }
        // Only a name that is already taken leads to another try; a missing folder, for example,
        // fails at once. The limit ends the search after 10000 names.
        if (created.error().code != static_cast<std::int64_t>(at::AudioFileError::fileExists) || n >= 10000)
            return created.error();
        candidate = folder / (stem + "-" + std::to_string(n) + extension);
    }
}

// Appends at the byte offset kept in bytesWritten_. The offset moves by the count that the file
// reports, and a failed write leaves it in place. Failures are logged and not returned to the
// caller.
void AVCFFAudioToAVAudioFileBridge::writeBytesToOutput(std::span<const std::uint8_t> bytes) {
    if (!outputAudioFile_) {
        fnd::log::error("Write Error!!!");
        return;
    }
    auto written = outputAudioFile_->writeBytes(bytesWritten_, bytes);
    if (!written) {
        fnd::log::error("Write Error!!! ({})", written.error().message());
        return;
    }
    bytesWritten_ += *written;
}

// Gives up the file and drops it, after which writes are only logged as errors and a second call
// does nothing.
void AVCFFAudioToAVAudioFileBridge::abandonOutput() {
    if (outputAudioFile_) outputAudioFile_->abandon();
    outputAudioFile_.reset();
}

// Sets the flags, file type, extension and block, but not the rate or the sizes, which
// interleavedLPCMFFAudioStreamToAVFileBridgeForAVStream fills in afterwards.
void AVCFFAudioToAVAudioFileBridge::configureBridgeForAIFFOutputWithInputAudioStream(AVStream* stream, AVCodecContext* decoder) {
    setInputStream(stream);
    setInputDecoder(decoder);
    const int bytes = decoder ? av_get_bytes_per_sample(decoder->sample_fmt) : 0;
    std::uint32_t flags = avm::kAVMLinearPCMFormatFlagIsPacked;
    // Samples wider than one byte are marked as signed; an unknown format has a width of 0 and
    // stays without the flag.
    if (bytes > 1) flags |= avm::kAVMLinearPCMFormatFlagIsSignedInteger;
    flags |= avm::kAVMLinearPCMFormatFlagIsBigEndian;
    outputASBD_.formatFlags = flags;
    outputFileType_ = at::kAudioFileAIFFType;
    fileExtension_ = "aiff";
    // Clearing comes first, so a bridge that is configured again does not keep a block for its
    // former stream. It stays empty for formats other than 16-bit unless the codec test below
    // matches.
    conversionBlock_ = nullptr;
    if (!decoder) return;
    if (decoder->codec_id == AV_CODEC_ID_ADPCM_IMA_QT) conversionBlock_ = conversionBlockS16PlanarIMA4_To_UncompressedS16();
    else if (decoder->sample_fmt == AV_SAMPLE_FMT_S16P) conversionBlock_ = conversionBlockS16Planar_To_S16();
    else if (decoder->sample_fmt == AV_SAMPLE_FMT_S16) conversionBlock_ = conversionBlockS16toS16();
}

// The counterpart for float output. With no big-endian flag the description agrees with the byte
// order that writeInterleavedFloat uses.
void AVCFFAudioToAVAudioFileBridge::configureBridgeForWAVOutputWithInputAudioStream(AVStream* stream, AVCodecContext* decoder) {
    setInputStream(stream);
    setInputDecoder(decoder);
    outputASBD_.formatFlags = avm::kAVMLinearPCMFormatFlagIsFloat | avm::kAVMLinearPCMFormatFlagIsPacked;
    outputFileType_ = at::kAudioFileWAVEType;
    fileExtension_ = "wav";
    conversionBlock_ = nullptr;
    if (!decoder) return;
    // 16-bit input is accepted here as well, for callers that want float WAV from it. A format
    // that is not listed, such as double, leaves the bridge without a block.
    switch (decoder->sample_fmt) {
    case AV_SAMPLE_FMT_U8:
    case AV_SAMPLE_FMT_S16:
    case AV_SAMPLE_FMT_S32:
    case AV_SAMPLE_FMT_FLT:
    case AV_SAMPLE_FMT_U8P: conversionBlock_ = conversionBlock32BitSignedIntTo32BitFloat(); break;
    case AV_SAMPLE_FMT_S32P:
    case AV_SAMPLE_FMT_FLTP: conversionBlock_ = conversionBlock32BitPaddedFloatPlanarTo32BitUnpaddedFloatInterleaved(); break;
    default: break;
    }
}

// The result tells whether a block was there to run, not whether the bytes reached the file; write
// failures appear only in the log.
bool AVCFFAudioToAVAudioFileBridge::convertAndWriteDecodedFrameDataToOutput(const AVFrame* frame) {
    if (!conversionBlock_) return false;
    conversionBlock_(frame, {this});
    return true;
}

// A failure to close is logged and the file is dropped regardless. outputURL_ stays set, so the
// path can still be read afterwards.
void AVCFFAudioToAVAudioFileBridge::closeOutputToNewWrites() {
    if (!outputAudioFile_) return;
    if (auto closed = outputAudioFile_->close(); !closed) fnd::log::error("Write Error!!! ({})", closed.error().message());
    outputAudioFile_.reset();
}

// Asks the frame first, then the decoder, and as a last resort counts the planes in use, up to the
// eight entries of the data array. An interleaved frame has one plane and would count as one
// channel by that last rule. A null frame gives 0.
unsigned AVCFFAudioToAVAudioFileBridge::numberOfChannelsInAudioFrame(const AVFrame* frame, const AVCodecContext* decoder) {
    if (!frame) return 0;
    if (frame->ch_layout.nb_channels > 0) return static_cast<unsigned>(frame->ch_layout.nb_channels);
    if (decoder && decoder->ch_layout.nb_channels > 0) return static_cast<unsigned>(decoder->ch_layout.nb_channels);
    unsigned planes = 0;
    while (planes < 8 && frame->data[planes]) ++planes;
    return planes;
}

// The QuickTime IMA decoder gives planar 16-bit samples; they are written like any other.
AVCAudioConversionBlock AVCFFAudioToAVAudioFileBridge::conversionBlockS16PlanarIMA4_To_UncompressedS16() { return writeInterleavedS16; }
AVCAudioConversionBlock AVCFFAudioToAVAudioFileBridge::conversionBlockS16Planar_To_S16() { return writeInterleavedS16; }
AVCAudioConversionBlock AVCFFAudioToAVAudioFileBridge::conversionBlockS16toS16() { return writeInterleavedS16; }
// Both float blocks read the frame by its own sample format, so float samples are never
// taken for integers, whichever block a stream was given.
AVCAudioConversionBlock AVCFFAudioToAVAudioFileBridge::conversionBlock32BitSignedIntTo32BitFloat() { return writeInterleavedFloat; }
AVCAudioConversionBlock AVCFFAudioToAVAudioFileBridge::conversionBlock32BitPaddedFloatPlanarTo32BitUnpaddedFloatInterleaved() {
    return writeInterleavedFloat;
}

// Makes a bridge whose file is already created, or returns null if the arguments, the sample
// format or the file creation rule it out. A caller that gets a bridge can send it frames at once
// and must end with closeOutputToNewWrites or abandonOutput.
std::shared_ptr<AVCFFAudioToAVAudioFileBridge> AVCFFAudioToAVAudioFileBridge::interleavedLPCMFFAudioStreamToAVFileBridgeForAVStream(
    AVStream* stream, AVCodecContext* decoder, const std::filesystem::path& directory, const std::string& baseName) {
    if (!stream || !decoder) return nullptr;
    auto bridge = std::make_shared<AVCFFAudioToAVAudioFileBridge>();
    const int bytes = av_get_bytes_per_sample(decoder->sample_fmt);
    // Width decides the container: 32-bit integers and floats go to WAV, 16-bit samples to AIFF.
    if (bytes > 2) bridge->configureBridgeForWAVOutputWithInputAudioStream(stream, decoder);
    else bridge->configureBridgeForAIFFOutputWithInputAudioStream(stream, decoder);
    // Without a block nothing could be written: no file is made for it.
    if (!bridge->conversionBlock_ || bytes <= 0) return nullptr;
    // WAV files hold 32-bit floats whatever the decoder's width; AIFF files its 16 bits.
    const auto sampleBytes = static_cast<std::uint32_t>(bridge->outputFileType_ == at::kAudioFileWAVEType ? 4 : bytes);
    // A negative count is raised to 0 before the cast, which would otherwise turn it into a huge
    // number.
    const auto channels = static_cast<std::uint32_t>(std::max(decoder->ch_layout.nb_channels, 0));
    avm::AVMAudioStreamBasicDescription& d = bridge->outputASBD_;
    d.sampleRate = decoder->sample_rate;
    d.formatID = avm::kAVMAudioFormatLinearPCM;
    // Packets hold one frame, so both sizes agree: stereo 16-bit AIFF takes 2 * 2 = 4 bytes,
    // stereo float WAV 4 * 2 = 8. The format flags were set by the configure call above and must
    // not be overwritten here.
    d.bytesPerPacket = sampleBytes * channels;
    d.framesPerPacket = 1;
    d.bytesPerFrame = sampleBytes * channels;
    d.channelsPerFrame = channels;
    d.bitsPerChannel = sampleBytes * 8;
    const std::string name = fileNameComponent(baseName + "-" + std::to_string(stream->index) + "." + bridge->fileExtension_);
    bridge->outputURL_ = directory / name;
    if (auto created = bridge->createOutputAudioFile(); !created) {
        fnd::log::error("{}", created.error().message());
        return nullptr;
    }
    return bridge;
}

// Tells whether a stream gave fewer samples than it declares. It answers false when it cannot
// judge: an unknown duration, an unusable rate or time base, or a codec other than linear PCM.
bool AVCFFAudioToAVAudioFileBridge::decodedSamplesFallShortOfStream(const AVStream* stream, std::int64_t decodedSamples) {
    if (!stream || !stream->codecpar || stream->duration == AV_NOPTS_VALUE || stream->duration <= 0) return false;
    const int rate = stream->codecpar->sample_rate;
    if (rate <= 0 || stream->time_base.num <= 0 || stream->time_base.den <= 0) return false;
    // Compressed audio can decode to a slightly different count than its duration suggests, so
    // only PCM is held to the exact number.
    if (ffm::FFMBase::audioFormatTypeForAVCodecID(stream->codecpar->codec_id) != static_cast<std::int64_t>(avm::kAVMAudioFormatLinearPCM))
        return false;
    // The duration is converted to samples: 2000 units of 1/1000 second at 48000 make 96000. A
    // count of 95999 falls short, 96000 does not.
    return decodedSamples < av_rescale_q(stream->duration, stream->time_base, AVRational{1, rate});
}

// EAGAIN only says that the decoder wants more input before it can give a frame, so it does not
// count as damage.
bool AVCFFAudioToAVAudioFileBridge::decodingStatusMarksOutputErrored(int status) { return status < 0 && status != AVERROR(EAGAIN); }

// Makes the text usable as one path component, so a base name cannot lead out of the output
// folder: "a/b" becomes "a_b", ".." becomes "_.." and an empty text becomes "_".
std::string AVCFFAudioToAVAudioFileBridge::fileNameComponent(const std::string& text) {
    std::string name = text;
    for (char& c : name)
        if (c == '/' || c == '\0') c = '_';
    if (name.empty() || name == "." || name == "..") name = "_" + name;
    return name;
}

// ---- extraction through the toolbox writer -----------------------------------------------

void AVCFFAudioToAVAudioFileBridge::extractAudioTracksFromMultiMediaFileAtURL(const std::filesystem::path& url,
                                                                              const std::filesystem::path& directory,
                                                                              const std::vector<std::int64_t>& audioTrackNumbersToOmit,
                                                                              const AVCExtractedAudioCompletion& completionBlock) {
    extractAudioTracksFromMultiMediaFileAtURL(url, directory, audioTrackNumbersToOmit, completionBlock, nullptr, nullptr);
}

// Runs entirely on the caller's thread. Outputs are set up first, then fed packet by packet,
// drained, checked for length and finished, and the completion block is called only after that. A
// failed open or read sets the error and ends without calling it.
void AVCFFAudioToAVAudioFileBridge::extractAudioTracksFromMultiMediaFileAtURL(
    const std::filesystem::path& url, const std::filesystem::path& directory, const std::vector<std::int64_t>& audioTrackNumbersToOmit,
    const AVCExtractedAudioCompletion& completionBlock, const AVCAudioWriterInputFactory& inputFactory,
    std::optional<fnd::Error>* extractionErrorOut) {
    const std::string base = baseNameOf(url);
    // Everything the demuxer logs from opening on is read by the multiplex check below.
    AVCFFAudioToAVAudioBridgeLogger::Capture log;
    ffm::FFMBase::registerCodecs();
    auto opened = ffm::FFMFormatContext::openURL(url);
    if (!opened) {
        setError(extractionErrorOut, opened.error());
        return;
    }
    AVFormatContext* context = opened.value()->context();
    if (context->nb_streams == 0) {
        setError(extractionErrorOut, extractionError("The file has no streams: " + url.string()));
        return;
    }

    std::map<int, ffm::FFMCodecContextPtr> decoders;
    std::map<std::int64_t, Entry> entries;
    // The numbers of the outputs in the order they were made, which is ascending. In sequential
    // mode position indexes this list.
    std::vector<std::int64_t> created;
    for (unsigned i = 0; i < context->nb_streams; ++i) {
        AVStream* stream = context->streams[i];
        if (stream->codecpar->codec_type != AVMEDIA_TYPE_AUDIO || omitted(audioTrackNumbersToOmit, i)) continue;
        auto decoder = ffm::openDecoderForStream(stream);
        if (!decoder) continue;
        auto entry = makeEntry(stream, decoder.get(), directory, base + "-" + std::to_string(i), false, inputFactory);
        // The decoder moves into the map only after makeEntry has read from it, and it is stored
        // even if no output could be made.
        decoders.emplace(static_cast<int>(i), std::move(decoder));
        if (!entry) continue;
        entries.emplace(i, std::move(*entry));
        created.push_back(i);
    }
    // No usable audio stream is not treated as an error: the function returns without one and
    // without calling the block.
    if (entries.empty()) return;
    for (auto& [number, entry] : entries)
        if (!entry.writer->beginWritingMedia()) entry.errored = true;

    // Holds the numbers of outputs added while reading. They have no stream or decoder of their
    // own, so draining and the length check pass over them.
    std::set<std::int64_t> partitions;
    // The value -1 marks a stream of which a packet was dropped undecoded; once set it stays.
    std::map<int, std::int64_t> samples;  // decoded per stream
    bool checked = false;
    bool sequential = false;
    // Empty until the demuxer's message is seen; until then packets go to the output of their own
    // stream.
    std::optional<std::size_t> position;
    ffm::FFMPacketPtr packet(av_packet_alloc());
    int status = 0;
    while ((status = av_read_frame(context, packet.get())) >= 0) {
        const int index = packet->stream_index;
        auto found = entries.find(index);
        if (found == entries.end() || found->second.errored) {
            // Before sequential mode is on, a skipped packet clears the log, so the check below
            // sees only newer messages. In sequential mode the log is kept, so that a message
            // logged during a skipped packet still resets the position at the next one.
            if (!sequential) log.clear();
            av_packet_unref(packet.get());
            continue;
        }
        if (!checked) {
            // The mode is decided once, at the first packet that has a working output, and holds
            // for the rest of the file.
            checked = true;
            sequential = log.contains(kSequentialMultiplexMessage);
        }
        Entry* target = &found->second;
        if (!sequential) {
            log.clear();
        } else {
            // Each time the demuxer loses track of the stream, the packets that follow are
            // dealt out in turn to the first, second, third ... output.
            if (log.contains(kSequentialMultiplexMessage)) position = 0;
            // Cleared right after the test, so that one message restarts the dealing only once.
            log.clear();
            // With two outputs, the third packet after a message finds position 2 equal to the
            // size, and a third output is made for it.
            if (position && *position >= created.size()) {
                if (entries.size() >= kMaximumExtractionOutputs) {
                    fnd::log::error("Too many audio outputs; a packet of stream {} is dropped", index);
                    samples[index] = -1;
                    av_packet_unref(packet.get());
                    continue;
                }
                // The last number is the largest one in use, so adding one gives a key that
                // entries does not hold yet.
                const std::int64_t number = created.back() + 1;
                auto added = makeEntry(context->streams[index], decoders[index].get(), directory,
                                       base + "-" + std::to_string(number), false, inputFactory);
                if (added) {
                    if (!added->writer->beginWritingMedia()) added->errored = true;
                    // Inserting into a std::map leaves references to its other elements valid. The
                    // found iterator and the target pointer rely on that, so another container
                    // could not simply take its place.
                    entries.emplace(number, std::move(*added));
                    created.push_back(number);
                    partitions.insert(number);
                }
            }
            if (position && *position < created.size()) {
                target = &entries.at(created[*position]);
                *position += 1;
            }
            if (target->errored) {
                samples[index] = -1;  // not all of the stream is decoded: its length is not judged
                av_packet_unref(packet.get());
                continue;
            }
        }
        std::int64_t counted = 0;
        // The decoder belongs to the packet's stream even when the output is another one, and the
        // samples are counted for that stream.
        const int decoded = decodeInto(packet.get(), decoders[index].get(), context->streams[index], *target, counted);
        if (samples[index] >= 0) samples[index] += counted;
        if (decodingStatusMarksOutputErrored(decoded)) target->errored = true;
        av_packet_unref(packet.get());
    }
    // A source that cannot be read to its end leaves no output: all entries are cancelled,
    // including those that had no trouble themselves.
    if (readFailed(status)) {
        abandonEntries(entries);
        setError(extractionErrorOut, ffm::ffmError(status, "The file could not be read to its end: " + url.string()));
        return;
    }

    // The decoders keep their last samples until they are drained.
    for (auto& [number, entry] : entries) {
        // Added outputs share the decoder of another stream, so that decoder's last frames go to
        // the stream's own entry instead.
        if (partitions.count(number) || entry.errored) continue;
        const auto decoder = decoders.find(static_cast<int>(number));
        if (decoder == decoders.end()) continue;
        std::int64_t counted = 0;
        const int drained = decodeInto(nullptr, decoder->second.get(), context->streams[number], entry, counted);
        if (samples[decoder->first] >= 0) samples[decoder->first] += counted;
        if (decodingStatusMarksOutputErrored(drained)) entry.errored = true;
    }
    // A stream that stops short of the length its container declares comes from a cut file:
    // none of its outputs is kept.
    bool truncated = false;
    for (auto& [number, entry] : entries) {
        // The -1 is tested first below, which keeps samples[-1] from being created by the lookup.
        const int stream = partitions.count(number) ? -1 : static_cast<int>(number);
        if (stream < 0 || entry.errored || samples[stream] < 0 ||
            !decodedSamplesFallShortOfStream(context->streams[stream], samples[stream]))
            continue;
        truncated = true;
        entry.errored = true;
        // Added outputs are not linked to a single stream, so one short stream takes all of them
        // with it.
        for (const std::int64_t partition : partitions) entries.at(partition).errored = true;
    }
    // Reported before the general message below, because setError keeps the first error it is
    // given.
    if (truncated) setError(extractionErrorOut, extractionError("The file ends before its audio does: " + url.string()));
    for (const auto& [number, entry] : entries)
        if (entry.errored) setError(extractionErrorOut, extractionError("The audio does not decode to its end: " + url.string()));

    // All files are finished before the first one is announced, so the block does not see a file
    // that is still being written. Without a block the files simply stay in the folder.
    std::vector<std::pair<std::filesystem::path, std::shared_ptr<ffm::FFMAudioMediaEssence>>> results;
    for (auto& [number, entry] : entries)
        if (finishEntry(entry)) results.emplace_back(entry.writer->mediaURL(), entry.outputEssence);
    if (completionBlock)
        for (const auto& [file, essence] : results) completionBlock(file, essence);
}

std::vector<std::filesystem::path> AVCFFAudioToAVAudioFileBridge::extractedAudioURLsFromMultiMediaFileAtURL(
    const std::filesystem::path& url, const std::filesystem::path& directory, const std::vector<std::int64_t>& audioTrackNumbersToOmit,
    std::optional<fnd::Error>* extractionErrorOut) {
    std::vector<std::filesystem::path> urls;
    // The block runs before this call returns, so it may capture the local list by reference, and
    // the list is complete afterwards.
    extractAudioTracksFromMultiMediaFileAtURL(
        url, directory, audioTrackNumbersToOmit,
        [&](const std::filesystem::path& file, const std::shared_ptr<ffm::FFMAudioMediaEssence>&) { urls.push_back(file); }, nullptr,
        extractionErrorOut);
    return urls;
}

std::vector<std::filesystem::path> AVCFFAudioToAVAudioFileBridge::extractedAudioURLsFromMultiMediaFileAtURL(
    const std::filesystem::path& url, const std::filesystem::path& directory, std::optional<fnd::Error>* extractionErrorOut) {
    return extractedAudioURLsFromMultiMediaFileAtURL(url, directory, {}, extractionErrorOut);
}

// Splits each audio stream by time into several mono files named by stream index and part number.
// All parts of a stream share one decoder, and an error in one part discards the stream's other
// parts too.
std::vector<std::filesystem::path> AVCFFAudioToAVAudioFileBridge::demuxedAndExtractedAudioURLsFromSequentiallyMultiplexedAudioStreamsInMediaFile(
    const std::filesystem::path& url, std::int64_t numberOfOutputFiles, const std::filesystem::path& directory,
    const std::vector<std::int64_t>& audioTrackNumbersToOmit, std::optional<fnd::Error>* extractionErrorOut) {
    // Requests of zero or less become one file, and large ones are held to the maximum.
    const std::int64_t parts = std::clamp<std::int64_t>(numberOfOutputFiles, 1, kMaximumSplitOutputFiles);
    const std::string base = baseNameOf(url);
    ffm::FFMBase::registerCodecs();
    auto opened = ffm::FFMFormatContext::openURL(url);
    if (!opened) {
        setError(extractionErrorOut, opened.error());
        return {};
    }
    AVFormatContext* context = opened.value()->context();
    struct Split {
        ffm::FFMCodecContextPtr decoder;
        std::map<std::int64_t, Entry> entries;  // by part
        // Measured in the stream's own time base; 0 means that the stream is not split.
        std::int64_t partitionLength = 0;
        std::int64_t samples = 0;
        bool errored = false;
    };
    std::map<int, Split> streams;
    for (unsigned i = 0; i < context->nb_streams; ++i) {
        AVStream* stream = context->streams[i];
        if (stream->codecpar->codec_type != AVMEDIA_TYPE_AUDIO || omitted(audioTrackNumbersToOmit, i)) continue;
        Split split;
        split.decoder = ffm::openDecoderForStream(stream);
        if (!split.decoder) continue;
        // A part whose output cannot be made is left out and the other parts keep their numbers,
        // which is why they are kept in a map.
        for (std::int64_t k = 0; k < parts; ++k) {
            auto entry = makeEntry(stream, split.decoder.get(), directory,
                                   base + "-" + std::to_string(i) + "-" + std::to_string(k), true, nullptr);
            if (entry) split.entries.emplace(k, std::move(*entry));
        }
        // A duration of 90000 in three parts gives a length of 30000. A duration of 2 in three
        // parts gives 0, and so does an unknown one.
        split.partitionLength = stream->duration != AV_NOPTS_VALUE && stream->duration > 0 ? stream->duration / parts : 0;
        streams.emplace(static_cast<int>(i), std::move(split));
    }
    for (auto& [index, split] : streams)
        for (auto& [k, entry] : split.entries)
            if (!entry.writer->beginWritingMedia()) entry.errored = true;

    ffm::FFMPacketPtr packet(av_packet_alloc());
    int status = 0;
    while ((status = av_read_frame(context, packet.get())) >= 0) {
        auto found = streams.find(packet->stream_index);
        if (found != streams.end() && !found->second.errored) {
            Split& split = found->second;
            // A stream too short to split (or of unknown length) stays in its first file.
            std::int64_t part = 0;
            // With a length of 30000, a timestamp of 45000 falls in part 1. A packet without a
            // timestamp gets -1, which matches no entry, so it is logged and not decoded.
            if (split.partitionLength > 0) part = packet->pts == AV_NOPTS_VALUE ? -1 : packet->pts / split.partitionLength;
            auto target = split.entries.find(part);
            if (target == split.entries.end() || target->second.errored) {
                fnd::log::info("Problem");
            } else {
                // The count runs over all parts, so it can be compared with the length of the
                // whole stream at the end.
                const int decoded = decodeInto(packet.get(), split.decoder.get(), context->streams[found->first], target->second,
                                               split.samples);
                if (decodingStatusMarksOutputErrored(decoded) || target->second.errored) split.errored = true;
            }
        }
        av_packet_unref(packet.get());
    }
    std::vector<std::filesystem::path> urls;
    const bool failed = readFailed(status);
    for (auto& [index, split] : streams) {
        if (!failed && !split.errored) {
            auto last = split.entries.find(parts - 1);
            if (last != split.entries.end()) {
                const int drained = decodeInto(nullptr, split.decoder.get(), context->streams[index], last->second, split.samples);
                if (decodingStatusMarksOutputErrored(drained) || last->second.errored) split.errored = true;
            }
            if (decodedSamplesFallShortOfStream(context->streams[index], split.samples)) split.errored = true;
        }
        for (auto& [k, entry] : split.entries) {
            // The flag is copied to each part before finishing, so a failed stream has even its
            // completed parts cancelled.
            if (failed || split.errored) entry.errored = true;
            if (finishEntry(entry)) urls.push_back(entry.writer->mediaURL());
        }
    }
    // The read error goes first, so it is kept ahead of any decoding error reported below.
    if (failed) setError(extractionErrorOut, ffm::ffmError(status, "The file could not be read to its end: " + url.string()));
    for (const auto& [index, split] : streams)
        if (split.errored) setError(extractionErrorOut, extractionError("The audio does not decode to its end: " + url.string()));
    return urls;
}

// Extracts through bridge objects instead of the toolbox writer, so 16-bit streams become AIFF and
// wider ones float WAV. Unlike the newer functions it makes the output folder itself, and it
// returns no value rather than an empty list when nothing was extracted.
std::optional<std::vector<std::filesystem::path>> AVCFFAudioToAVAudioFileBridge::old_extractedAudioURLsFromMultiMediaFileAtURL(
    const std::filesystem::path& url, const std::filesystem::path& directory, const std::vector<std::int64_t>& audioTrackNumbersToOmit,
    std::optional<fnd::Error>* extractionErrorOut) {
    std::error_code error;
    std::filesystem::create_directories(directory, error);
    // The result of the creation is not consulted: what counts is that the folder is there now,
    // which also covers one that existed before.
    if (!std::filesystem::is_directory(directory, error)) {
        setError(extractionErrorOut, extractionError("The output folder cannot be made: " + directory.string()));
        return std::nullopt;
    }
    ffm::FFMBase::registerCodecs();
    auto opened = ffm::FFMFormatContext::openURL(url);
    if (!opened) {
        setError(extractionErrorOut, opened.error());
        return std::nullopt;
    }
    AVFormatContext* context = opened.value()->context();
    const std::string base = baseNameOf(url);
    struct Output {
        ffm::FFMCodecContextPtr decoder;
        std::shared_ptr<AVCFFAudioToAVAudioFileBridge> bridge;
        std::int64_t samples = 0;
        bool damaged = false;
    };
    std::map<int, Output> outputs;
    std::int64_t audioNumber = 0;
    for (unsigned i = 0; i < context->nb_streams; ++i) {
        AVStream* stream = context->streams[i];
        if (stream->codecpar->codec_type != AVMEDIA_TYPE_AUDIO) continue;
        // The count goes up before the test and also for omitted streams, so the first audio
        // stream is 1. With audio in streams 0 and 1, omitting 1 drops stream 0 here, but stream 1
        // in extractAudioTracksFromMultiMediaFileAtURL.
        if (omitted(audioTrackNumbersToOmit, ++audioNumber)) continue;
        Output output;
        output.decoder = ffm::openDecoderForStream(stream);
        if (!output.decoder) continue;
        output.bridge = interleavedLPCMFFAudioStreamToAVFileBridgeForAVStream(stream, output.decoder.get(), directory, base);
        if (output.bridge) outputs.emplace(static_cast<int>(i), std::move(output));
    }
    if (outputs.empty()) return std::nullopt;
    // Decodes one packet into the bridge's file; null drains the decoder. A decoding error
    // abandons the file at once and resets the bridge, so callers must test the bridge before each
    // call.
    const auto write = [](Output& output, const AVPacket* packet) {
        const int status = ffm::FFMBase::enumerateDecodedMediaFramesFromPacket(
            packet, output.decoder.get(), [&](AVFrame* frame) {
                output.samples += frame->nb_samples;
                output.bridge->convertAndWriteDecodedFrameDataToOutput(frame);
            });
        if (decodingStatusMarksOutputErrored(status)) {
            output.bridge->abandonOutput();
            output.bridge.reset();
            output.damaged = true;
        }
    };
    ffm::FFMPacketPtr packet(av_packet_alloc());
    int status = 0;
    while ((status = av_read_frame(context, packet.get())) >= 0) {
        auto found = outputs.find(packet->stream_index);
        if (found != outputs.end() && found->second.bridge) write(found->second, packet.get());
        av_packet_unref(packet.get());
    }
    bool failed = readFailed(status);
    bool truncated = false;
    std::vector<std::filesystem::path> urls;
    for (auto& [index, output] : outputs) {
        // Draining comes before the length check, since the last frames may still be in the
        // decoder. It can also reset the bridge, which is why the bridge is tested again below.
        if (output.bridge && !failed) write(output, nullptr);
        if (output.damaged) setError(extractionErrorOut, extractionError("The audio does not decode to its end: " + url.string()));
        if (!output.bridge) continue;
        if (failed || decodedSamplesFallShortOfStream(context->streams[index], output.samples)) {
            truncated = !failed;
            output.bridge->abandonOutput();
            continue;
        }
        output.bridge->closeOutputToNewWrites();
        // Closing reports problems only to the log, so the path is listed only if the file is
        // really there.
        if (std::filesystem::exists(output.bridge->outputURL(), error)) urls.push_back(output.bridge->outputURL());
    }
    if (failed) setError(extractionErrorOut, ffm::ffmError(status, "The file could not be read to its end: " + url.string()));
    if (truncated) setError(extractionErrorOut, extractionError("The file ends before its audio does: " + url.string()));
    if (failed || truncated || urls.empty()) return std::nullopt;
    return urls;
}

}  // namespace mediorb
