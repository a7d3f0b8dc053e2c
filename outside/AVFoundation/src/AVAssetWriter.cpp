#include "outside/AVFoundation/AVAssetWriter.hpp"

#include <cmath>
#include <cstring>

extern "C" {
#include <libavformat/avformat.h>
#include <libavutil/channel_layout.h>
#include <libavutil/frame.h>
}

#include "ColourDescription.hpp"
#include "Conversion.hpp"
#include "Decoding.hpp"
#include "outside/AVFoundation/AVAssetReader.hpp"
#include "outside/AVFoundation/AVFileTypes.hpp"
#include "outside/AVFoundation/AVVideoSettings.hpp"
#include "outside/AVFoundation/VTCompressionSession.hpp"
#include "outside/Crossconst/OptionKeys.hpp"
#include "outside/QuillonAVMediaFoundation/AVMPixelConverter.hpp"
#include "outside/QuillonFFmpegToolbox/FFMMediaBuffer.hpp"
#include "outside/QuillonFFmpegToolbox/FFMMediaEssence.hpp"
#include "outside/QuillonFFmpegToolbox/FFMMediaURLWriter.hpp"

namespace outside::AVFoundation {

using namespace QuillonAVMediaFoundation;
using namespace QuillonFFmpegToolbox;

namespace {
std::optional<std::uint32_t> fourCCValue(const AVMOptions& settings, const char* key) {
    const AVMOptionValue* value = settings.find(key);
    if (!value) return std::nullopt;
    if (const std::string* text = value->stringValue(); text && text->size() == 4)
        return makeFourCharCode((*text)[0], (*text)[1], (*text)[2], (*text)[3]);
    if (const auto number = value->unsignedValue(); number && *number <= UINT32_MAX) return static_cast<std::uint32_t>(*number);
    return std::nullopt;
}

std::shared_ptr<FFMVideoMediaEssence> videoEssenceFor(const AVMOptions& settings) {
    const auto codec = fourCCValue(settings, AVVideoCodecKey);
    const auto width = settings.integerValue(AVVideoWidthKey);
    const auto height = settings.integerValue(AVVideoHeightKey);
    if (!codec || !width || !height || *width <= 0 || *height <= 0 || *width > 16384 || *height > 16384) return nullptr;
    auto essence = FFMVideoMediaEssence::mediaEssence();
    auto is = [&](const char* name) { return *codec == makeFourCharCode(name[0], name[1], name[2], name[3]); };
    if (is(AVVideoCodecH264)) essence->setCodecId(AV_CODEC_ID_H264);
    else if (is(AVVideoCodecHEVC)) essence->setCodecId(AV_CODEC_ID_HEVC);
    else if (is(AVVideoCodecJPEG)) essence->setCodecId(AV_CODEC_ID_MJPEG);
    else if (is(AVVideoCodecAppleProRes422) || is(AVVideoCodecAppleProRes422HQ) || is(AVVideoCodecAppleProRes422LT) ||
             is(AVVideoCodecAppleProRes422Proxy)) {
        // The four 4:2:2 kinds differ only in the encoder's profile, which also gives the tag.
        essence->setCodecId(AV_CODEC_ID_PRORES);
        essence->setFFPixelFormat(AV_PIX_FMT_YUV422P10LE);
        essence->setProfile(is(AVVideoCodecAppleProRes422HQ)      ? FF_PROFILE_PRORES_HQ
                            : is(AVVideoCodecAppleProRes422LT)    ? FF_PROFILE_PRORES_LT
                            : is(AVVideoCodecAppleProRes422Proxy) ? FF_PROFILE_PRORES_PROXY
                                                                  : FF_PROFILE_PRORES_STANDARD);
    } else if (is(AVVideoCodecAppleProRes4444) || is(AVVideoCodecAppleProRes4444XQ)) {
        essence->setCodecId(AV_CODEC_ID_PRORES);
        essence->setFFPixelFormat(AV_PIX_FMT_YUV444P10LE);
        essence->setProfile(is(AVVideoCodecAppleProRes4444XQ) ? FF_PROFILE_PRORES_XQ : FF_PROFILE_PRORES_4444);
    } else {
        return nullptr;
    }
    essence->setDimensions(AVMSize{static_cast<double>(*width), static_cast<double>(*height)});
    const double rate = settings.doubleValue(AVVideoExpectedSourceFrameRateKey, 25.0);
    AVRational fps = av_d2q(rate >= 1 && rate <= 1000 ? rate : 25.0, 1001000);
    // A rate given as a float (a track's nominal rate) keeps its NTSC form: 24000/1001.
    const double ntsc = std::round(rate * 1.001);
    if (rate >= 1 && rate <= 1000 && std::abs(rate - ntsc * 1000.0 / 1001.0) < 1e-4 && std::abs(rate - std::round(rate)) > 1e-2)
        fps = AVRational{static_cast<int>(ntsc) * 1000, 1001};
    essence->setFrameRate(AVMFramesPerSecondsMake(static_cast<std::uint64_t>(fps.num), static_cast<std::uint64_t>(fps.den)));
    if (!avcodec_find_encoder(essence->codecId())) return nullptr;
    return essence;
}

std::shared_ptr<FFMAudioMediaEssence> audioEssenceFor(const AVMOptions& settings) {
    const auto format = fourCCValue(settings, AVFormatIDKey);
    if (!format) return nullptr;
    auto essence = FFMAudioMediaEssence::mediaEssence();
    if (*format == kAudioFormatLinearPCM) {
        const auto bits = settings.integerValue(AVLinearPCMBitDepthKey, 16);
        const bool isFloat = settings.boolValue(AVLinearPCMIsFloatKey, false);
        const bool big = settings.boolValue(AVLinearPCMIsBigEndianKey, false);
        AVCodecID codec = AV_CODEC_ID_NONE;
        if (isFloat && bits == 32) codec = big ? AV_CODEC_ID_PCM_F32BE : AV_CODEC_ID_PCM_F32LE;
        else if (!isFloat && bits == 16) codec = big ? AV_CODEC_ID_PCM_S16BE : AV_CODEC_ID_PCM_S16LE;
        else if (!isFloat && bits == 24) codec = big ? AV_CODEC_ID_PCM_S24BE : AV_CODEC_ID_PCM_S24LE;
        else if (!isFloat && bits == 32) codec = big ? AV_CODEC_ID_PCM_S32BE : AV_CODEC_ID_PCM_S32LE;
        else if (!isFloat && bits == 8) codec = AV_CODEC_ID_PCM_U8;
        if (codec == AV_CODEC_ID_NONE) return nullptr;
        essence->setCodecId(codec);
    } else if (*format == kAudioFormatMPEG4AAC) {
        essence->setCodecId(AV_CODEC_ID_AAC);
    } else if (*format == kAudioFormatAppleLossless) {
        essence->setCodecId(AV_CODEC_ID_ALAC);
    } else {
        return nullptr;
    }
    const double rate = settings.doubleValue(AVSampleRateKey, 48000.0);
    const auto channels = settings.integerValue(AVNumberOfChannelsKey, 2);
    if (!(rate >= 1000 && rate <= 384000) || channels < 1 || channels > 64) return nullptr;
    essence->setSampleRate(rate);
    essence->setChannels(static_cast<std::uint32_t>(channels));
    if (!avcodec_find_encoder(essence->codecId())) return nullptr;
    return essence;
}

// What the video settings ask of the encoder beyond its essence: bit rates, key-frame
// interval and profile from the compression properties, the colour description from the
// colour properties. False for a profile the codec does not have.
bool addEncoderSettings(const AVMOptions& settings, FFMVideoMediaEssence& essence, AVMOptions& options) {
    if (const AVMOptions* compression = settings.dictionaryValue(AVVideoCompressionPropertiesKey)) {
        if (const auto bits = compression->integerValue(AVVideoAverageBitRateKey); bits && *bits > 0)
            essence.setBitRate(static_cast<std::uint64_t>(*bits));
        if (const auto interval = compression->integerValue(AVVideoMaxKeyFrameIntervalKey); interval && *interval >= 1)
            options.set(kFFMKeyFrameIntervalKey, *interval);
        if (const auto most = compression->integerValue(kVTCompressionPropertyKey_DataRateLimits); most && *most > 0)
            options.set(kFFMMaxBitRateKey, *most);
        // ProRes and JPEG have no profiles of this kind: their kind is the codec itself.
        const bool profiled = essence.codecId() == AV_CODEC_ID_H264 || essence.codecId() == AV_CODEC_ID_HEVC;
        if (const auto name = compression->stringValue(AVVideoProfileLevelKey); name && profiled) {
            const auto codec = fourCCValue(settings, AVVideoCodecKey);
            const auto profile = codec ? encoderProfileForProfileLevel(*codec, *name) : std::nullopt;
            if (!profile) return false;
            options.set(kFFMEncoderProfileKey, *profile);
            // Main 10 is the 10-bit profile of HEVC.
            if (*profile == "main10") essence.setFFPixelFormat(AV_PIX_FMT_YUV420P10LE);
        }
    }
    if (settings.boolValue(kFFMKeepAlphaKey, false)) options.set(kFFMKeepAlphaKey, true);
    const AVMOptions* properties = settings.dictionaryValue(AVVideoColorPropertiesKey);
    if (!properties) return true;
    const detail::ColourDescription colour = detail::colourOfProperties(*properties);
    if (colour.primaries != AVCOL_PRI_UNSPECIFIED) options.set(kFFMColourPrimariesKey, static_cast<std::int64_t>(colour.primaries));
    if (colour.transfer != AVCOL_TRC_UNSPECIFIED) options.set(kFFMColourTransferKey, static_cast<std::int64_t>(colour.transfer));
    if (colour.matrix != AVCOL_SPC_UNSPECIFIED) options.set(kFFMColourMatrixKey, static_cast<std::int64_t>(colour.matrix));
    return true;
}

// Interleaved PCM bytes as an FFmpeg frame; null for a layout not handled here.
AVFrame* frameFromPCM(std::span<const std::uint8_t> bytes, const AudioStreamBasicDescription& description) {
    const std::uint32_t channels = description.channelsPerFrame;
    const std::uint32_t bits = description.bitsPerChannel;
    const bool isFloat = description.formatFlags & kAudioFormatFlagIsFloat;
    const bool big = description.formatFlags & kAudioFormatFlagIsBigEndian;
    if (description.formatID != kAudioFormatLinearPCM || channels == 0 || channels > 64 || description.sampleRate < 1 ||
        (description.formatFlags & kAudioFormatFlagIsNonInterleaved))
        return nullptr;
    AVSampleFormat format;
    if (isFloat && bits == 32) format = AV_SAMPLE_FMT_FLT;
    else if (!isFloat && bits == 16) format = AV_SAMPLE_FMT_S16;
    else if (!isFloat && (bits == 24 || bits == 32)) format = AV_SAMPLE_FMT_S32;
    else return nullptr;
    const std::size_t inBytes = bits / 8;
    const std::size_t samples = bytes.size() / (inBytes * channels);
    if (samples == 0 || samples > (1u << 24)) return nullptr;
    detail::FramePtr frame(av_frame_alloc());
    frame->format = format;
    frame->nb_samples = static_cast<int>(samples);
    frame->sample_rate = static_cast<int>(description.sampleRate);
    av_channel_layout_default(&frame->ch_layout, static_cast<int>(channels));
    if (av_frame_get_buffer(frame.get(), 0) < 0) return nullptr;
    std::uint8_t* out = frame->data[0];
    const std::size_t outBytes = static_cast<std::size_t>(av_get_bytes_per_sample(format));
    for (std::size_t i = 0; i < samples * channels; ++i) {
        std::uint8_t sample[4] = {0, 0, 0, 0};
        for (std::size_t b = 0; b < inBytes; ++b) sample[b] = bytes[i * inBytes + (big ? inBytes - 1 - b : b)];
        if (bits == 24) {  // into the top three bytes of a 32-bit sample
            sample[3] = sample[2];
            sample[2] = sample[1];
            sample[1] = sample[0];
            sample[0] = 0;
        }
        std::memcpy(out + i * outBytes, sample, outBytes);
    }
    return frame.release();
}
}  // namespace

// ---- AVAssetWriterInput ----------------------------------------------------------------

std::shared_ptr<AVAssetWriterInput> AVAssetWriterInput::assetWriterInputWithMediaType(AVMediaType mediaType,
                                                                                    const std::optional<AVMOptions>& outputSettings) {
    if (!outputSettings) return passThroughInputWithMediaType(mediaType);
    std::shared_ptr<FFMMediaEssence> essence;
    AVMMediaType type = kAVMMediaTypeUnknown;
    if (mediaType == AVMediaTypeVideo) {
        essence = videoEssenceFor(*outputSettings);
        type = kAVMMediaTypeVideo;
    } else if (mediaType == AVMediaTypeAudio) {
        essence = audioEssenceFor(*outputSettings);
        type = kAVMMediaTypeAudio;
    }
    if (!essence) return nullptr;
    // The essence is stored under its own class for the toolbox to find.
    AVMOptions options;
    if (auto video = std::dynamic_pointer_cast<FFMVideoMediaEssence>(essence)) {
        if (!addEncoderSettings(*outputSettings, *video, options)) return nullptr;
        options.set(Crossconst::kAVMOutputEssenceKey, video);
    } else options.set(Crossconst::kAVMOutputEssenceKey, std::dynamic_pointer_cast<FFMAudioMediaEssence>(essence));
    auto ffm = FFMMediaWriterInput::mediaWriterInputWithMediaType<FFMMediaWriterInput>(type, options);
    if (!ffm) return nullptr;
    std::shared_ptr<AVAssetWriterInput> input(new AVAssetWriterInput());
    input->mediaType_ = mediaType;
    input->settings_ = *outputSettings;
    input->input_ = std::move(ffm);
    return input;
}

bool AVAssetWriterInput::isReadyForMoreMediaData() const {
    auto writer = writer_.lock();
    std::lock_guard lock(mutex_);
    return writer && writer->status() == AVAssetWriterStatus::Writing && !finished_;
}

bool AVAssetWriterInput::appendFrame(const AVFrame* frame, const CMTime* time) {
    if (!frame || !isReadyForMoreMediaData()) return false;
    const AVRational base = frame->sample_rate > 0 ? AVRational{1, frame->sample_rate} : AVRational{1, 1};
    auto buffer = mediaType_ == AVMediaTypeVideo ? FFMMediaBuffer::videoMediaBufferWithFrame(frame, base)
                                                 : FFMMediaBuffer::audioMediaBufferWithFrame(frame, base, false);
    if (!buffer) return false;
    if (time && time->isNumeric() && mediaType_ == AVMediaTypeVideo) return input_->consumeMediaBufferAtPresentationTime(buffer, *time);
    return input_->consumeMediaBuffer(buffer);
}

bool AVAssetWriterInput::appendPicture(const CVPixelBufferRef& picture, const CMTime* time) {
    if (!picture) return false;
    detail::FramePtr frame(picture->makeFrameReference());
    if (!frame) {
        // A packed layout FFmpeg has no name for ('b64a') goes through 16-bit RGB first.
        const auto converter = AVMPixelConverter::pixelConverterWithInputPixelFormat(
            picture->pixelFormatDefinition(), pixelFormatDefinitionForFourCC(kAVMPixelFormatB48r));
        if (!converter) return false;
        auto converted = converter->pixelBufferFromPixelBuffer(*picture);
        if (!converted.ok() || !*converted) return false;
        frame.reset((*converted)->makeFrameReference());
        if (!frame) return false;
    }
    // The picture's own colour description travels with it to the encoder.
    detail::describeFrame(detail::colourOfAttachments(picture), *frame);
    return appendFrame(frame.get(), time);
}

std::optional<foundation::Error> AVAssetWriterInput::error() const { return input_ ? input_->error() : std::nullopt; }

bool AVAssetWriterInput::appendSampleBuffer(const AVMSampleBufferRef& sampleBuffer) {
    if (!sampleBuffer) return false;
    if (mediaType_ == AVMediaTypeVideo) {
        // The picture keeps its time (a variable-rate source's pictures stay with their sound).
        const CMTime time = sampleBuffer->presentationTimeStamp();
        return appendPicture(sampleBuffer->imageBuffer(), &time);
    }
    return appendPCM(sampleBuffer->dataBytes(), nullptr);
}

bool AVAssetWriterInput::appendSampleBuffer(const CMSampleBufferRef& sampleBuffer) {
    if (!sampleBuffer) return false;
    if (passThrough_) return appendCompressedSample(sampleBuffer);
    if (mediaType_ == AVMediaTypeVideo) {
        const CMTime time = sampleBuffer->presentationTimeStamp();
        return appendPicture(sampleBuffer->imageBuffer(), &time);
    }
    if (mediaType_ == AVMediaTypeTimecode) return appendTimecodeSample(sampleBuffer);
    if (sampleBuffer->decodedFrame()) return appendFrame(sampleBuffer->decodedFrame());
    const auto& description = sampleBuffer->formatDescription();
    return appendPCM(sampleBuffer->dataBuffer(),
                     description && description->streamDescription ? &*description->streamDescription : nullptr);
}

bool AVAssetWriterInput::appendPCM(std::span<const std::uint8_t> bytes, const AudioStreamBasicDescription* given) {
    // The bytes' own layout, else the one the input writes.
    AudioStreamBasicDescription description;
    if (given) {
        description = *given;
    } else {
        const auto layout = detail::pcmLayoutFromSettings(settings_);
        if (!layout) return false;
        description = detail::streamDescriptionForPCM(*layout, settings_.doubleValue(AVSampleRateKey, 48000.0),
                                                      static_cast<std::uint32_t>(settings_.integerValue(AVNumberOfChannelsKey, 2)));
    }
    detail::FramePtr frame(frameFromPCM(bytes, description));
    return appendFrame(frame.get());
}

void AVAssetWriterInput::setAdditionalFramesNeeded(std::uint64_t frames) {
    if (input_ && !passThrough_) input_->setAdditionalFramesNeeded(frames);
}

void AVAssetWriterInput::setKnownDurationOfMediaSource(const QuillonAVMediaFoundation::AVMTime& duration) {
    if (input_ && !passThrough_) input_->setKnownDurationOfMediaSource(duration);
}

void AVAssetWriterInput::markAsFinished() {
    {
        std::lock_guard lock(mutex_);
        if (finished_) return;
        finished_ = true;
    }
    if (input_) input_->markInputAsFinishedWithCompletionHandler(nullptr);
}

void AVAssetWriterInput::requestMediaDataWhenReadyOnQueue(foundation::Executor& queue, std::function<void()> block) {
    if (!block) return;
    std::weak_ptr<AVAssetWriter> writer = writer_;
    // One call of the block at a time, queued again while the input stays ready. The
    // queued call holds the step; the step itself only a weak reference, so the block and
    // what it holds go once the input stops asking.
    auto step = std::make_shared<std::function<void()>>();
    std::weak_ptr<std::function<void()>> weakStep = step;
    *step = [this, &queue, block = std::move(block), weakStep]() {
        if (!isReadyForMoreMediaData()) return;
        block();
        if (!isReadyForMoreMediaData()) return;
        if (auto again = weakStep.lock()) queue.async([again] { (*again)(); });
    };
    queue.async([step] { (*step)(); });
}

// ---- AVAssetWriterInputPixelBufferAdaptor ----------------------------------------------

std::shared_ptr<AVAssetWriterInputPixelBufferAdaptor> AVAssetWriterInputPixelBufferAdaptor::
    assetWriterInputPixelBufferAdaptorWithAssetWriterInput(std::shared_ptr<AVAssetWriterInput> input, const AVMOptions&) {
    if (!input || input->mediaType() != AVMediaTypeVideo) return nullptr;
    auto adaptor = std::make_shared<AVAssetWriterInputPixelBufferAdaptor>();
    adaptor->input_ = std::move(input);
    return adaptor;
}

bool AVAssetWriterInputPixelBufferAdaptor::appendPixelBuffer(const CVPixelBufferRef& pixelBuffer, CMTime presentationTime) {
    return input_ && input_->appendPicture(pixelBuffer, &presentationTime);
}

// ---- AVAssetWriter -----------------------------------------------------------------------

std::optional<std::string_view> containerFormatForFileType(AVFileType fileType) {
    // An M4V file is the MPEG-4 kind FFmpeg's iPod muxer writes: its brand is "M4V " where
    // the file has pictures and "M4A " where it has sound only.
    static constexpr std::pair<AVFileType, std::string_view> kContainers[] = {
        {AVFileTypeQuickTimeMovie, "mov"},   {AVFileTypeMPEG4, "mp4"}, {AVFileTypeAppleM4V, "ipod"},
        {AVFileTypeAppleM4A, "ipod"},        {AVFileTypeWAVE, "wav"},  {AVFileTypeAIFF, "aiff"},
        {AVFileTypeAIFC, "aiff"},            {AVFileTypeAMR, "amr"},   {AVFileTypeCoreAudioFormat, "caf"},
        {AVFileTypeMPEGLayer3, "mp3"},       {AVFileTypeSunAU, "au"},  {AVFileTypeAC3, "ac3"},
    };
    for (const auto& [type, container] : kContainers)
        if (type == fileType) return container;
    return std::nullopt;
}

foundation::Result<std::shared_ptr<AVAssetWriter>> AVAssetWriter::assetWriterWithURL(const std::filesystem::path& url,
                                                                                    AVFileType fileType) {
    AVMOptions options;
    if (!fileType.empty()) {
        const auto container = containerFormatForFileType(fileType);
        if (!container)
            return detail::avError(AVErrorOperationNotAllowed, "The file cannot be written",
                                   "no container for the file type " + std::string(fileType));
        options.set(kFFMContainerFormatKey, std::string(*container));
        // An ending that no container has would leave a file nothing opens by its name.
        if (url.has_extension() && !av_guess_format(nullptr, url.filename().c_str(), nullptr))
            return detail::avError(AVErrorOperationNotAllowed, "The file cannot be written",
                                   "no container has the ending " + url.extension().string());
    }
    auto writer = FFMMediaURLWriter::mediaWriterWithURL(url, options);
    if (!writer)
        return detail::avError(AVErrorOperationNotAllowed, "The file cannot be written",
                               FFMMediaURLWriter::refusalForURL(url, options).value_or("the container cannot be set up"));
    std::shared_ptr<AVAssetWriter> result(new AVAssetWriter());
    result->url_ = url;
    result->fileType_ = std::string(fileType);
    result->writer_ = std::move(writer);
    return result;
}

bool AVAssetWriter::canAddInput(const std::shared_ptr<AVAssetWriterInput>& input) const {
    std::lock_guard lock(mutex_);
    // A timecode input made without a hint writes nothing itself; it only describes a track.
    return input && input->input_ && status_ == AVAssetWriterStatus::Unknown && input->writer_.expired();
}

void AVAssetWriter::addInput(const std::shared_ptr<AVAssetWriterInput>& input) {
    if (!canAddInput(input) || !writer_->addInput(input->input_)) return;
    std::lock_guard lock(mutex_);
    input->writer_ = weak_from_this();
    inputs_.push_back(input);
}

bool AVAssetWriter::shouldOptimizeForNetworkUse() const {
    std::lock_guard lock(mutex_);
    return optimizeForNetworkUse_;
}

void AVAssetWriter::setShouldOptimizeForNetworkUse(bool optimize) {
    std::lock_guard lock(mutex_);
    if (status_ == AVAssetWriterStatus::Unknown) optimizeForNetworkUse_ = optimize;
}

bool AVAssetWriter::startWriting() {
    {
        std::lock_guard lock(mutex_);
        if (status_ != AVAssetWriterStatus::Unknown) return false;
        writer_->setFastStart(optimizeForNetworkUse_);
    }
    if (auto set = setStartTimecodesOnStreams(); !set) {
        std::lock_guard lock(mutex_);
        status_ = AVAssetWriterStatus::Failed;
        error_ = set.error();
        return false;
    }
    const bool began = writer_->beginWritingMedia();
    std::lock_guard lock(mutex_);
    status_ = began ? AVAssetWriterStatus::Writing : AVAssetWriterStatus::Failed;
    if (!began) error_ = writer_->error().value_or(detail::avError(AVErrorOperationNotAllowed, "Writing could not begin"));
    return began;
}

void AVAssetWriter::startSessionAtSourceTime(CMTime) {}

void AVAssetWriter::finishWritingWithCompletionHandler(std::function<void()> handler) {
    for (const auto& input : inputs_) input->markAsFinished();
    auto self = shared_from_this();
    writer_->finishMediaWritingWithCompletionHandler([self, handler = std::move(handler)](AVMMediaWriterStatus status) {
        {
            std::lock_guard lock(self->mutex_);
            if (self->status_ == AVAssetWriterStatus::Writing)
                self->status_ = status == AVMMediaWriterStatus::completed ? AVAssetWriterStatus::Completed : AVAssetWriterStatus::Failed;
            if (self->status_ == AVAssetWriterStatus::Completed) {
                if (auto flagged = self->writeTimecodeFlags(); !flagged) {
                    self->status_ = AVAssetWriterStatus::Failed;
                    self->error_ = flagged.error();
                } else if (auto sized = self->writeTimecodeDisplaySizes(); !sized) {
                    self->status_ = AVAssetWriterStatus::Failed;
                    self->error_ = sized.error();
                }
            }
            if (status != AVMMediaWriterStatus::completed && self->writer_->error()) self->error_ = self->writer_->error();
        }
        if (handler) handler();
    });
}

void AVAssetWriter::cancelWriting() {
    writer_->cancelWriting();
    std::lock_guard lock(mutex_);
    status_ = AVAssetWriterStatus::Cancelled;
}

AVAssetWriterStatus AVAssetWriter::status() const {
    std::lock_guard lock(mutex_);
    return status_;
}

std::optional<foundation::Error> AVAssetWriter::error() const {
    std::lock_guard lock(mutex_);
    return error_;
}

}  // namespace outside::AVFoundation
