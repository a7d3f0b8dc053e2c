#include "outside/AVFoundation/AVMFoundationAssetMediaURLWriter.hpp"

#include <algorithm>
#include <cctype>
#include <cmath>
#include <future>

extern "C" {
#include <libavutil/frame.h>
}

#include "outside/AVFoundation/AVAssetReader.hpp"
#include "outside/AVFoundation/AVFileTypes.hpp"
#include "outside/AVFoundation/AVVideoSettings.hpp"
#include "outside/AVFoundation/VTCompressionSession.hpp"
#include "outside/Crossconst/OptionKeys.hpp"
#include "outside/QuillonAVMediaFoundation/AVMFoundationAudioMediaEssence.hpp"
#include "outside/QuillonAVMediaFoundation/AVMFoundationMediaBuffer.hpp"
#include "outside/QuillonAVMediaFoundation/AVMFoundationVideoMediaEssence.hpp"
#include "outside/QuillonAVMediaFoundation/AVMFrameRate.hpp"
#include "outside/QuillonAVMediaFoundation/AVMTimeCode.hpp"
#include "outside/QuillonFFmpegToolbox/FFMMediaBuffer.hpp"
#include "outside/QuillonFFmpegToolbox/FFMMediaURLWriter.hpp"

namespace outside::AVFoundation {

namespace avm = QuillonAVMediaFoundation;
namespace ffm = QuillonFFmpegToolbox;

namespace {

std::shared_ptr<avm::AVMMediaEssence> outputEssenceOf(const avm::AVMOptions& options) {
    // Callers store the essence under its base class or under its own.
    if (auto essence = options.objectValue<avm::AVMMediaEssence>(Crossconst::kAVMOutputEssenceKey)) return essence;
    if (auto video = options.objectValue<avm::AVMFoundationVideoMediaEssence>(Crossconst::kAVMOutputEssenceKey)) return video;
    return options.objectValue<avm::AVMFoundationAudioMediaEssence>(Crossconst::kAVMOutputEssenceKey);
}

std::string fourCCText(std::uint32_t code) {
    std::string text(4, ' ');
    for (int i = 0; i < 4; ++i) text[static_cast<std::size_t>(i)] = static_cast<char>((code >> (24 - 8 * i)) & 0xff);
    return text;
}

bool isProResTag(const std::string& tag) {
    for (const char* kind : {AVVideoCodecAppleProRes422Proxy, AVVideoCodecAppleProRes422LT, AVVideoCodecAppleProRes422,
                             AVVideoCodecAppleProRes422HQ, AVVideoCodecAppleProRes4444, AVVideoCodecAppleProRes4444XQ})
        if (tag == kind) return true;
    return false;
}

// The encoder settings a caller gave beside the essence, as the asset writer reads them:
// bit rate and key-frame interval among the compression properties, colour entries among
// the colour properties.
void addEncoderSettings(const avm::AVMOptions& given, avm::AVMOptions& settings) {
    avm::AVMOptions compression;
    // Bit rates travel as unsigned numbers.
    if (const auto bits = given.unsignedValue(Crossconst::kAVMAverageBitRateKey); bits && *bits > 0 && *bits <= INT64_MAX)
        compression.set(AVVideoAverageBitRateKey, static_cast<std::int64_t>(*bits));
    else if (const auto signedBits = given.integerValue(Crossconst::kAVMAverageBitRateKey); signedBits && *signedBits > 0)
        compression.set(AVVideoAverageBitRateKey, *signedBits);
    if (const auto bits = given.unsignedValue(Crossconst::kAVMRestrictedVideoBitRateKey); bits && *bits > 0 && *bits <= INT64_MAX)
        compression.set(kVTCompressionPropertyKey_DataRateLimits, static_cast<std::int64_t>(*bits));
    else if (const auto signedBits = given.integerValue(Crossconst::kAVMRestrictedVideoBitRateKey); signedBits && *signedBits > 0)
        compression.set(kVTCompressionPropertyKey_DataRateLimits, *signedBits);
    if (const auto interval = given.integerValue(Crossconst::kAVMEncoderKeyFrameInterval); interval && *interval >= 1)
        compression.set(AVVideoMaxKeyFrameIntervalKey, *interval);
    if (const auto profile = given.stringValue(Crossconst::kAVMEncoderProfileKey)) compression.set(AVVideoProfileLevelKey, *profile);
    if (!compression.entries().empty()) settings.set(AVVideoCompressionPropertiesKey, compression);
    // Pictures with alpha: the encoder keeps the plane where its kind has one.
    if (given.boolValue(ffm::kFFMKeepAlphaKey, false)) settings.set(ffm::kFFMKeepAlphaKey, true);
    avm::AVMOptions colour;
    for (const char* key : {AVVideoColorPrimariesKey, AVVideoTransferFunctionKey, AVVideoYCbCrMatrixKey})
        if (const auto value = given.stringValue(key)) colour.set(key, *value);
    if (!colour.entries().empty()) settings.set(AVVideoColorPropertiesKey, colour);
}

AVFileType fileTypeForURL(const std::filesystem::path& url) {
    std::string extension = url.extension().string();
    std::transform(extension.begin(), extension.end(), extension.begin(),
                   [](unsigned char c) { return static_cast<char>(std::tolower(c)); });
    if (extension == ".mp4") return AVFileTypeMPEG4;
    if (extension == ".m4v") return AVFileTypeAppleM4V;
    if (extension == ".m4a") return AVFileTypeAppleM4A;
    if (extension == ".wav") return AVFileTypeWAVE;
    if (extension == ".aif" || extension == ".aiff") return AVFileTypeAIFF;
    if (extension == ".mov" || extension == ".qt") return AVFileTypeQuickTimeMovie;
    // Any other name is left to the container its extension names (none: no writer).
    return {};
}

}  // namespace

// ---- AVMFoundationAssetWriterInput ---------------------------------------------------------

std::optional<avm::AVMOptions> AVMFoundationAssetWriterInput::outputSettingsForEssence(const avm::AVMMediaEssence& essence) {
    if (const auto* video = dynamic_cast<const avm::AVMFoundationVideoMediaEssence*>(&essence)) {
        std::string codec = video->videoCodec();
        // ProRes is named by its family ("apcn", "ap4h") and its kind by the codec type.
        const std::string kind = fourCCText(video->videoCodecType());
        if (codec.empty() && video->videoCodecType() != 0) codec = kind;
        else if (isProResTag(codec) && isProResTag(kind)) codec = kind;
        const auto size = video->dimensions();
        if (codec.size() != 4 || !(size.width >= 1) || !(size.height >= 1)) return std::nullopt;
        avm::AVMOptions settings{{AVVideoCodecKey, codec},
                                 {AVVideoWidthKey, static_cast<std::int64_t>(size.width)},
                                 {AVVideoHeightKey, static_cast<std::int64_t>(size.height)}};
        if (avm::AVMFramesPerSecondsIsValid(video->frameRate()) && video->frameRate().realSeconds > 0)
            settings.set(AVVideoExpectedSourceFrameRateKey, avm::AVMFramesPerSecondsNumericRate(video->frameRate()));
        return settings;
    }
    if (const auto* audio = dynamic_cast<const avm::AVMFoundationAudioMediaEssence*>(&essence)) {
        const auto description = audio->audioStreamDescription();
        if (description.formatID == 0 || !(description.sampleRate > 0) || description.channelsPerFrame == 0)
            return std::nullopt;
        avm::AVMOptions settings{{AVFormatIDKey, fourCCText(description.formatID)},
                                 {AVSampleRateKey, description.sampleRate},
                                 {AVNumberOfChannelsKey, static_cast<std::int64_t>(description.channelsPerFrame)}};
        if (description.formatID == kAudioFormatLinearPCM) {
            settings.set(AVLinearPCMBitDepthKey,
                         static_cast<std::int64_t>(description.bitsPerChannel > 0 ? description.bitsPerChannel : 16));
            settings.set(AVLinearPCMIsFloatKey, (description.formatFlags & kAudioFormatFlagIsFloat) != 0);
            settings.set(AVLinearPCMIsBigEndianKey, (description.formatFlags & kAudioFormatFlagIsBigEndian) != 0);
        }
        return settings;
    }
    return std::nullopt;
}

bool AVMFoundationAssetWriterInput::configureInput() {
    const auto essence = outputEssenceOf(outputSettings());
    if (!essence) return false;
    const AVMediaType type = mediaType() == avm::kAVMMediaTypeVideo   ? AVMediaTypeVideo
                             : mediaType() == avm::kAVMMediaTypeAudio ? AVMediaTypeAudio
                                                                      : AVMediaType{};
    if (type != AVMediaTypeVideo && type != AVMediaTypeAudio) return false;
    auto settings = outputSettingsForEssence(*essence);
    if (!settings) return false;
    if (type == AVMediaTypeVideo) addEncoderSettings(outputSettings(), *settings);
    outputSettingsRate_ = settings->doubleValue(AVSampleRateKey, 48000.0);
    videoRate_ = settings->doubleValue(AVVideoExpectedSourceFrameRateKey, 25.0);
    input_ = AVAssetWriterInput::assetWriterInputWithMediaType(type, settings);
    return input_ != nullptr;
}

bool AVMFoundationAssetWriterInput::createAssociationWithAssetWriterInput(const std::shared_ptr<AVAssetWriterInput>& timecodeInput,
                                                                          const std::string& associationType,
                                                                          const avm::AVMOptions& options) {
    if (!input_ || !timecodeInput || timecodeInput->mediaType() != AVMediaTypeTimecode || associationType != AVTrackAssociationTypeTimecode ||
        mediaType() != avm::kAVMMediaTypeVideo)
        return false;
    const auto rate = static_cast<avm::AVMVideoFrameRate>(options.integerValue(Crossconst::kAVMTimecodeFrameRateKey, 0));
    const auto start = static_cast<avm::AVMBCDTimecode>(options.integerValue(Crossconst::kAVMTimecodeEncodedStartTime, -1));
    if (rate == avm::kAVMFrameRateUnknown || !avm::AVMTimeCode::isValidBCDTimecode(start)) return false;
    // The frame-rate code says whether the count drops frames; the text carries it to the muxer.
    auto text = avm::AVMTimeCode::textualTimecodeFromBCDTimecode(start, rate, true);
    if (!text) return false;
    // The muxer counts the track at the pictures' rate: a drop-frame start at a rate without
    // drop frame keeps its label, counted without dropping; a label the rate cannot count
    // gets no track.
    const auto counted = ffm::FFMStartTimecodeAtRate(*text, av_d2q(videoRate_, 1 << 20));
    if (!counted) return false;
    return input_->setStartTimecode(*counted, timecodeInput->naturalSize());
}

bool AVMFoundationAssetWriterInput::consumeMediaBuffer(const std::shared_ptr<avm::AVMMediaBuffer>& buffer) {
    if (!buffer || !input_) return false;
    const auto status = inputStatus();
    if (isFinished() || status == avm::AVMMediaWriterInputStatus::failed ||
        status == avm::AVMMediaWriterInputStatus::cancelled)
        return false;
    bool appended = false;
    if (const auto* platform = dynamic_cast<const avm::AVMFoundationMediaBuffer*>(buffer.get())) {
        if (mediaType() == avm::kAVMMediaTypeAudio)
            appended = appendPlatformSound(*platform);
        else
            appended = input_->appendSampleBuffer(platform->sampleBuffer());
    } else if (const auto* decoded = dynamic_cast<const ffm::FFMMediaBuffer*>(buffer.get())) {
        const AVFrame* frame = decoded->bufferFrame();
        if (frame && mediaType() == avm::kAVMMediaTypeVideo) {
            auto adaptor = AVAssetWriterInputPixelBufferAdaptor::assetWriterInputPixelBufferAdaptorWithAssetWriterInput(input_);
            // A decoded picture in a planar layout the encoder takes as it is (10-bit 4:2:2
            // and 4:4:4) is referenced in that layout, which the media layer names only
            // when asked: the encoder converts nothing.
            avm::AVMPixelFormatDefinition layout = 0;
            for (const auto& known : avm::allPixelFormatDescriptions())
                if (known.layout == avm::AVMPixelLayout::ffmpeg && known.ffmpegFormat == frame->format) layout = known.definition;
            auto picture = avm::AVMPixelBuffer::createReferencingFrame(frame, layout);
            appended = adaptor && picture && adaptor->appendPixelBuffer(picture, buffer->pts());
        } else if (frame && mediaType() == avm::kAVMMediaTypeAudio) {
            auto sample = CMSampleBuffer::sampleBufferWithAudio({}, frame->nb_samples, frame, nullptr,
                                                                CMSampleTimingInfo{buffer->duration(), buffer->pts(), avm::kAVMTimeInvalid});
            appended = sample && input_->appendSampleBuffer(sample);
        }
    }
    if (!appended) {
        // The writer's own error keeps its number, so a caller can tell a full disk.
        const auto why = input_->error();
        failWithError(foundation::Error::make("AVMFoundationAssetWriterInput", why ? why->code : 1,
                                              "The buffer could not be written", why ? why->message() : std::string()));
        return false;
    }
    return avm::AVMFoundationMediaWriterInput::consumeMediaBuffer(buffer);
}

bool AVMFoundationAssetWriterInput::appendPlatformSound(const avm::AVMFoundationMediaBuffer& buffer) {
    const auto& sample = buffer.sampleBuffer();
    if (!sample) return false;
    const auto bytes = sample->dataBytes();
    const std::int64_t frames = sample->numberOfSamples();
    // Interleaved integers of the depth the reader's output was asked for (its description
    // says it: 32 bits for a deep output), else of 16 bits.
    std::size_t bytesPerSample = 2;
    if (const auto* described = dynamic_cast<const CMSampleBuffer*>(sample.get()); described && described->formatDescription()) {
        const auto& stream = described->formatDescription()->streamDescription;
        if (stream && stream->formatID == kAudioFormatLinearPCM && !(stream->formatFlags & kAudioFormatFlagIsFloat) &&
            (stream->bitsPerChannel == 16 || stream->bitsPerChannel == 32))
            bytesPerSample = stream->bitsPerChannel / 8;
    }
    if (frames <= 0 || bytes.empty() || bytes.size() % (bytesPerSample * static_cast<std::size_t>(frames)) != 0) return false;
    const auto channels = bytes.size() / (bytesPerSample * static_cast<std::size_t>(frames));
    // The rate the buffer's own length gives; the output's when the buffer is not timed.
    double rate = outputSettingsRate_;
    const double seconds = avm::AVMTimeGetSeconds(sample->duration());
    if (sample->duration().isNumeric() && seconds > 0) rate = std::round(double(frames) / seconds);
    if (channels == 0 || channels > 64 || !(rate >= 1000 && rate <= 384000)) return false;
    AudioStreamBasicDescription pcm;
    pcm.sampleRate = rate;
    pcm.formatID = kAudioFormatLinearPCM;
    pcm.formatFlags = kAudioFormatFlagIsSignedInteger | kAudioFormatFlagIsPacked;
    pcm.channelsPerFrame = static_cast<std::uint32_t>(channels);
    pcm.bitsPerChannel = static_cast<std::uint32_t>(8 * bytesPerSample);
    pcm.bytesPerFrame = pcm.bytesPerPacket = static_cast<std::uint32_t>(channels * bytesPerSample);
    pcm.framesPerPacket = 1;
    auto description = std::make_shared<CMFormatDescription>();
    description->mediaType = kCMMediaType_Audio;
    description->mediaSubType = kAudioFormatLinearPCM;
    description->streamDescription = pcm;
    auto data = std::make_shared<const std::vector<std::uint8_t>>(bytes.begin(), bytes.end());
    auto described = std::make_shared<const CMSampleBuffer>(nullptr, std::move(data), sample->timingInfo(), frames,
                                                            std::move(description));
    return input_->appendSampleBuffer(CMSampleBufferRef(described));
}

bool AVMFoundationAssetWriterInput::consumeMediaBuffer(const std::shared_ptr<avm::AVMMediaBuffer>& buffer,
                                                       std::int64_t /*bufferConfigurationToken*/) {
    return consumeMediaBuffer(buffer);
}

foundation::Status AVMFoundationAssetWriterInput::finishInput() {
    // Sound longer than the picture: the transcode asks for filler in whole seconds (the
    // sound's excess, rounded), which the last picture fills at the input's rate.
    const std::uint64_t seconds = additionalFramesNeeded();
    if (input_ && mediaType() == avm::kAVMMediaTypeVideo && seconds > 0 && seconds < 86400 && videoRate_ > 0)
        input_->setAdditionalFramesNeeded(static_cast<std::uint64_t>(std::llround(static_cast<double>(seconds) * videoRate_)));
    // With the sources' length known, the encoder's input fills the picture out to it.
    if (input_ && mediaType() == avm::kAVMMediaTypeVideo) input_->setKnownDurationOfMediaSource(knownDurationOfMediaSource());
    if (input_) input_->markAsFinished();
    return {};
}

// ---- AVMFoundationAssetMediaURLWriter --------------------------------------------------------

std::shared_ptr<AVMFoundationAssetMediaURLWriter> AVMFoundationAssetMediaURLWriter::mediaWriterWithURL(
    const std::filesystem::path& url, const avm::AVMOptions& options) {
    return AVMFoundationMediaURLWriter::mediaWriterWithURL<AVMFoundationAssetMediaURLWriter>(url, options);
}

namespace {
foundation::Result<std::shared_ptr<AVAssetWriter>> assetWriterFor(const std::filesystem::path& url, const avm::AVMOptions& options) {
    const auto asked = options.stringValue(kAVMFoundationOutputFileTypeKey);
    return AVAssetWriter::assetWriterWithURL(url, asked ? AVFileType(*asked) : fileTypeForURL(url));
}
}  // namespace

std::optional<std::string> AVMFoundationAssetMediaURLWriter::refusalForURL(const std::filesystem::path& url,
                                                                            const avm::AVMOptions& options) {
    if (url.empty()) return "the output has no name";
    // The asset writer made here writes nothing: its file is made when writing begins.
    const auto writer = assetWriterFor(url, options);
    if (writer.ok()) return std::nullopt;
    const auto& error = writer.error();
    return error.failureReason.empty() ? error.description : error.failureReason;
}

bool AVMFoundationAssetMediaURLWriter::configureWriter() {
    if (!AVMFoundationMediaURLWriter::configureWriter()) return false;
    auto writer = assetWriterFor(mediaURL(), writerOptions());
    if (!writer.ok()) return false;
    assetWriter_ = *writer;
    return assetWriter_ != nullptr;
}

std::vector<std::shared_ptr<avm::AVMMediaWriterInput>> AVMFoundationAssetMediaURLWriter::unattachedWriterInputsForMediaType(
    avm::AVMMediaType mediaType, const avm::AVMOptions& options) {
    auto input = avm::AVMMediaWriterInput::mediaWriterInputWithMediaType<AVMFoundationAssetWriterInput>(mediaType, options);
    if (!input) return {};
    return {input};
}

bool AVMFoundationAssetMediaURLWriter::addInput(const std::shared_ptr<avm::AVMMediaWriterInput>& input) {
    auto asset = std::dynamic_pointer_cast<AVMFoundationAssetWriterInput>(input);
    if (!asset || !assetWriter_ || !assetWriter_->canAddInput(asset->assetWriterInput())) return false;
    if (!AVMFoundationMediaURLWriter::addInput(input)) return false;
    assetWriter_->addInput(asset->assetWriterInput());
    if (asset->outputSettings().boolValue(Crossconst::kAVMPrepareForInternetStreaming, false))
        assetWriter_->setShouldOptimizeForNetworkUse(true);
    return true;
}

foundation::Status AVMFoundationAssetMediaURLWriter::startWriting() {
    if (!assetWriter_ || !assetWriter_->startWriting())
        return assetWriter_ && assetWriter_->error()
                   ? foundation::Status(*assetWriter_->error())
                   : foundation::Status(foundation::Error::make("AVMFoundationAssetMediaURLWriter", 1, "Writing could not begin"));
    assetWriter_->startSessionAtSourceTime(avm::kAVMTimeZero);
    return {};
}

foundation::Status AVMFoundationAssetMediaURLWriter::finishWriting() {
    // Runs on the base writer's own thread once every input has finished; the asset
    // writer closes the file on a thread of its own.
    std::promise<void> closed;
    auto done = closed.get_future();
    assetWriter_->finishWritingWithCompletionHandler([&closed] { closed.set_value(); });
    done.wait();
    if (assetWriter_->status() != AVAssetWriterStatus::Completed)
        return assetWriter_->error().value_or(
            foundation::Error::make("AVMFoundationAssetMediaURLWriter", 2, "The file could not be finished"));
    return {};
}

void AVMFoundationAssetMediaURLWriter::abandonWriting() {
    if (assetWriter_) assetWriter_->cancelWriting();
}

}  // namespace outside::AVFoundation
