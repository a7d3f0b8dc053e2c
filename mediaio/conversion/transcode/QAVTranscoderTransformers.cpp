// What the transcoder's output pumps share: the input times of the ordered readers, the
// geometry of a decoded picture, and the ordered transformer list every picture of a
// reader output passes through on its way to the platform writer.

#include <algorithm>
#include <cmath>
#include <memory>

extern "C" {
#include <libavutil/frame.h>
}

#include "conversion/options/AVCVideoConversionOptions.hpp"
#include "conversion/options/AVCVideoOverlayOptions.hpp"
#include "conversion/transcode/QAVTranscoder.hpp"
#include "outside/AVFoundation/AVAssetWriter.hpp"
#include "outside/Crossconst/OptionKeys.hpp"
#include "outside/QuillonAVMediaFoundation/AVMColorTransformer.hpp"
#include "outside/QuillonAVMediaFoundation/AVMFoundationMediaBuffer.hpp"
#include "outside/QuillonAVMediaFoundation/AVMFoundationMediaReaderOutput.hpp"
#include "outside/QuillonAVMediaFoundation/AVMFoundationVideoMediaEssence.hpp"
#include "outside/QuillonAVMediaFoundation/AVMFoundationVideoMediaFrameTransformer.hpp"
#include "outside/QuillonAVMediaFoundation/AVMMediaFormat.hpp"
#include "outside/QuillonAVMediaFoundation/AVMPixelFormat.hpp"
#include "outside/QuillonAVMediaFoundation/AVMSampleBuffer.hpp"
#include "outside/QuillonFFmpegToolbox/FFMBase.hpp"
#include "outside/QuillonFFmpegToolbox/FFMMediaBuffer.hpp"
#include "outside/QuillonFFmpegToolbox/FFMMediaEssence.hpp"
#include "outside/QuillonFFmpegToolbox/FFMVideoMediaFrameTransformer.hpp"
#include "outside/foundation/Log.hpp"

namespace mediorb {

namespace avm = outside::QuillonAVMediaFoundation;
namespace ffm = outside::QuillonFFmpegToolbox;
namespace avf = outside::AVFoundation;
namespace keys = outside::Crossconst;
namespace log = outside::foundation::log;

namespace {

constexpr std::int64_t k32ARGB = avm::kAVMPixelFormat32ARGB;
constexpr std::int64_t k2vuy = avm::kAVMPixelFormat2vuy;
constexpr std::int64_t kY416 = avm::kAVMPixelFormatY416;
constexpr std::int64_t kB64a = avm::kAVMPixelFormatB64a;
constexpr std::int64_t kBGRA = avm::kAVMPixelFormat32BGRA;
constexpr std::int64_t k420v = avm::kAVMPixelFormat420v;
constexpr std::int64_t k420f = avm::makeFourCharCode('4', '2', '0', 'f');

bool rangeIsValid(const avm::AVMMediaTimeRange& range) {
    return range.start.isValid() && range.duration.isValid() && range.duration.epoch == 0 && range.duration.value >= 0;
}

avm::AVMTime inputTime(const QAVTranscoder::ReaderPtr& reader, avm::AVMMediaType mediaType) {
    if (!reader) return avm::kAVMTimeInvalid;
    const auto range = reader->mediaRangeOfInterest();
    if (rangeIsValid(range)) return range.duration;
    return reader->durationOfLongestTrackOfMediaType(mediaType);
}

// The formats the platform encoders take, by codec.
std::vector<std::int64_t> acceptedFormats(const QAVTranscoder::EssencePtr& outputEssence) {
    std::string codec;
    if (auto* platform = dynamic_cast<avm::AVMFoundationVideoMediaEssence*>(outputEssence.get())) codec = platform->videoCodec();
    if (codec == avf::AVVideoCodecH264 || codec == avf::AVVideoCodecJPEG || codec == "hvc1")
        return {k2vuy, k32ARGB, kBGRA, k420v, k420f};
    std::vector<std::int64_t> formats{kY416, k2vuy, k32ARGB, kBGRA, k420v, k420f};
    if (const auto deep = QAVTranscoder::sourceDepthPixelFormatForVideoOutput(outputEssence)) formats.push_back(deep);
    return formats;
}

// A copy of the picture in a new buffer with the same timing.
// A platform buffer of the picture, timed as the source buffer.
QAVTranscoder::BufferPtr platformBufferWithPicture(const avm::AVMFoundationMediaBuffer& source, avm::AVMPixelBufferRef picture) {
    if (!picture) return nullptr;
    auto sample = avm::AVMSampleBuffer::sampleBufferWithPixelBuffer(picture, source.sampleBuffer()->timingInfo());
    auto result = avm::AVMFoundationMediaBuffer::mediaBufferWithIndependentPixelBuffer(picture, sample);
    if (!result) return nullptr;
    result->setPts(source.originalPts());
    result->setDuration(source.duration());
    result->setPtsOffset(source.ptsOffset());
    return result;
}

QAVTranscoder::BufferPtr copiedPicture(avm::AVMFoundationMediaBuffer& buffer) {
    auto picture = buffer.imageBuffer();
    return platformBufferWithPicture(buffer, picture ? picture->copy() : nullptr);
}

// The scaler converts FFmpeg frames; a platform picture goes through it over a frame that
// references the picture's memory and comes out as a platform picture again, so the steps
// after it (colour, overlays, the platform writer) still get a picture. Null when the
// picture does not fit the scaler's input or its result has no platform format.
QAVTranscoder::BufferPtr scaledPlatformPicture(ffm::FFMVideoMediaFrameTransformer& scaler,
                                               const QAVTranscoder::BufferPtr& buffer) {
    const auto* platform = dynamic_cast<const avm::AVMFoundationMediaBuffer*>(buffer.get());
    if (!platform || !platform->sampleBuffer() || !platform->imageBuffer()) return nullptr;
    const auto freeFrame = [](AVFrame* frame) { av_frame_free(&frame); };
    std::unique_ptr<AVFrame, decltype(freeFrame)> source(platform->imageBuffer()->makeFrameReference(), freeFrame);
    if (!source) return nullptr;
    std::unique_ptr<AVFrame, decltype(freeFrame)> scaled(scaler.transformedFrame(source.get()), freeFrame);
    if (!scaled) return nullptr;
    return platformBufferWithPicture(*platform, avm::AVMPixelBuffer::createReferencingFrame(scaled.get()));
}

}  // namespace

void QAVTranscoder::enumerateMediaInputTimesRepresentedByListOfVideoReaders(const std::vector<ReaderPtr>& videoReaders,
                                                                            const std::vector<ReaderPtr>& audioReaders,
                                                                            const InputTimesBlock& block) {
    AVMTime video = avm::kAVMTimeZero;
    AVMTime audio = avm::kAVMTimeZero;
    for (const auto& reader : videoReaders) video = avm::AVMTimeAdd(video, inputTime(reader, avm::kAVMMediaTypeVideo));
    for (const auto& reader : audioReaders) audio = avm::AVMTimeAdd(audio, inputTime(reader, avm::kAVMMediaTypeAudio));
    if (block) block(video, audio);
}

void QAVTranscoder::findDimensionsAndPixelFormatForVideoMediaBuffer(const BufferPtr& buffer,
                                                                   const DimensionsAndFormatBlock& completionHandler) {
    std::int64_t format = -1;
    AVMSize size{0, 0};
    if (auto* ff = dynamic_cast<ffm::FFMMediaBuffer*>(buffer.get())) {
        if (const AVFrame* frame = ff->bufferFrame()) {
            format = frame->format;
            size = {static_cast<double>(frame->width), static_cast<double>(frame->height)};
        }
    } else if (auto* platform = dynamic_cast<avm::AVMFoundationMediaBuffer*>(buffer.get())) {
        if (auto picture = platform->imageBuffer()) {
            format = picture->pixelFormatType();
            size = {static_cast<double>(picture->width()), static_cast<double>(picture->height())};
        }
    }
    if (completionHandler) completionHandler(format, size);
}

QAVTranscoder::TransformerList QAVTranscoder::videoTransformersThatProduceAVFoundationBuffersFromReaderOutput(
    const ReaderOutputPtr& readerOutput, const BufferPtr& bufferReadFromReaderOutput, const AVMOptions& transformationOptions) {
    TransformerList list;
    std::int64_t inputFormat = -1;
    AVMSize inputSize{0, 0};
    findDimensionsAndPixelFormatForVideoMediaBuffer(bufferReadFromReaderOutput, [&](std::int64_t format, AVMSize size) {
        inputFormat = format;
        inputSize = size;
    });
    AVMSize currentSize = inputSize;
    std::int64_t currentFormat = inputFormat;

    const auto options = conversionOptions();
    const auto other = options ? options->otherConversionOptions() : nullptr;
    const auto videoOptions = options ? options->videoConversionOptions() : nullptr;
    const EssencePtr outputEssence = videoOptions ? videoOptions->outputEssence() : nullptr;
    auto* outputVideo = dynamic_cast<avm::AVMVideoMediaEssence*>(outputEssence.get());
    const AVMSize outputSize = outputVideo ? outputVideo->dimensions() : avm::kInvalidFrameDimensions;
    const std::int64_t outputBits = outputVideo ? avm::AVMMediaFormat::bitsPerCVPixelFormatSample(outputVideo->pixelFormat()) : 0;
    const bool ffmpegBuffer = dynamic_cast<ffm::FFMMediaBuffer*>(bufferReadFromReaderOutput.get()) != nullptr;
    const std::int64_t inputBits = ffmpegBuffer ? ffm::FFMBase::bitDepthOfPixelFormat(static_cast<AVPixelFormat>(inputFormat))
                                                : avm::AVMMediaFormat::bitsPerCVPixelFormatSample(inputFormat);
    const auto colour = other ? other->objectValue<avm::AVMColorTransformer>(keys::kAVMColorTransformerKey) : nullptr;
    const auto resizeType = transformationOptions.integerValue(keys::kAVMImageResizeTypeKey, 0);
    const bool sameOrScaled = avm::AVMMediaFormat::dimensionsAreEqual(inputSize, outputSize) ||
                              avm::AVMMediaFormat::dimensionsAreToScale(inputSize, outputSize);
    const bool cropNeeded = resizeType == 3 && !sameOrScaled;
    const bool letterboxNeeded = resizeType == 2 && !sameOrScaled;
    const bool oddSize = static_cast<std::int64_t>(inputSize.width) % 2 != 0 || static_cast<std::int64_t>(inputSize.height) % 2 != 0;
    const auto overlays = videoOptions ? videoOptions->overlayOptions() : nullptr;
    const bool overlaysExist = overlays && overlays->overlaysExist();
    const auto accepted = acceptedFormats(outputEssence);

    std::int64_t target = k2vuy;
    if (colour) {
        target = (inputBits > 8 && colour->colorBitDepthOfTransformationTable() > 8) ? kY416 : k32ARGB;
    } else if (inputBits >= 9 && outputBits > 8) {
        target = kY416;
    } else if (letterboxNeeded || overlaysExist) {
        const auto quality = other ? other->doubleValue(keys::kAVMVideoQualityLevel) : std::nullopt;
        if (quality && *quality == keys::kAVMVideoQualityLevelMax) {
            target = inputFormat == k32ARGB ? inputFormat : kY416;
        } else {
            target = k32ARGB;
        }
    }

    // A platform conversion from the current picture to the format (and size).
    const auto makeConversion = [&](std::int64_t format, std::optional<AVMSize> size, const AVMOptions& conversionOptions) {
        auto from = avm::AVMFoundationVideoMediaEssence::mediaEssence();
        from->setDimensions(currentSize);
        from->setPixelFormat(currentFormat);
        auto to = std::static_pointer_cast<avm::AVMFoundationVideoMediaEssence>(from->copy());
        to->setPixelFormat(format);
        if (size) to->setDimensions(*size);
        auto conversion = avm::AVMFoundationVideoMediaFrameTransformer::videoTransformerWithInputEssence(from, to, nullptr,
                                                                                                         conversionOptions);
        if (!conversion) return false;
        list.emplace_back(conversion);
        currentFormat = format;
        currentSize = to->dimensions();
        return true;
    };
    // The height a picture the output's width wide keeps its shape at, within the output.
    const auto letterboxHeight = [&]() {
        const double scaled = currentSize.width > 0 ? currentSize.height * outputSize.width / currentSize.width : 0;
        return static_cast<double>(avm::AVMMediaFormat::scaledDimensionComponent(static_cast<std::int64_t>(std::lround(scaled)),
                                                                                  static_cast<std::int64_t>(outputSize.height)));
    };

    EssencePtr readerEssence;
    if (readerOutput) readerEssence = readerOutput->options().objectValue<avm::AVMMediaEssence>(keys::kAVMOutputEssenceKey);
    if (!readerEssence && inputFormat >= 0) {
        // An output that does not name its essence is described by its first picture.
        auto described = ffmpegBuffer ? std::shared_ptr<avm::AVMMediaEssence>(ffm::FFMVideoMediaEssence::mediaEssence())
                                      : std::shared_ptr<avm::AVMMediaEssence>(avm::AVMFoundationVideoMediaEssence::mediaEssence());
        auto* video = dynamic_cast<avm::AVMVideoMediaEssence*>(described.get());
        video->setDimensions(inputSize);
        video->setPixelFormat(inputFormat);
        readerEssence = described;
    }

    // A decoded picture that needs no step of its own and is already in a layout the
    // encoder takes, at the output's size, goes to the writer as it is: through 'y416' a
    // 4:2:2 picture would be widened to 4:4:4 and narrowed again at the encoder.
    avm::FourCharCode ownFormat = 0;
    for (const auto& description : avm::allPixelFormatDescriptions())
        if (ffmpegBuffer && inputFormat >= 0 && description.ffmpegFormat == static_cast<AVPixelFormat>(inputFormat)) {
            ownFormat = description.fourCC;
            break;
        }
    const bool plain = !colour && !cropNeeded && !letterboxNeeded && !overlaysExist;
    if (plain && ownFormat != 0 && avm::AVMMediaFormat::dimensionsAreEqual(inputSize, outputSize) &&
        std::find(accepted.begin(), accepted.end(), static_cast<std::int64_t>(ownFormat)) != accepted.end())
        return list;

    if (ffmpegBuffer) {
        EssencePtr wanted = outputEssence ? outputEssence->copy() : nullptr;
        if (auto* video = dynamic_cast<avm::AVMVideoMediaEssence*>(wanted.get())) {
            if (cropNeeded) {
                if (auto* in = dynamic_cast<avm::AVMVideoMediaEssence*>(readerEssence.get())) video->setDimensions(in->dimensions());
            } else if (letterboxNeeded) {
                video->setDimensions({outputSize.width, letterboxHeight()});
            }
            video->setPixelFormat(target);
        }
        if (auto scaler = ffm::FFMVideoMediaFrameTransformer::videoTransformerWithInputEssence(readerEssence, wanted,
                                                                                                transformationOptions)) {
            list.emplace_back(scaler);
            currentSize = {static_cast<double>(scaler->resizeWidth()), static_cast<double>(scaler->resizeHeight())};
            currentFormat = target;
        }
    } else if ((letterboxNeeded || colour || oddSize) && outputVideo) {
        EssencePtr wanted = outputEssence->copy();
        auto* video = dynamic_cast<avm::AVMVideoMediaEssence*>(wanted.get());
        if (currentFormat != target) video->setPixelFormat(target);
        std::optional<AVMSize> wantedSize;
        if (letterboxNeeded) {
            wantedSize = AVMSize{outputSize.width, letterboxHeight()};
        } else if (!colour || cropNeeded) {
            if (oddSize) {
                const auto evenWidth = static_cast<std::int64_t>(currentSize.width) / 2 * 2;
                const auto evenHeight = static_cast<std::int64_t>(currentSize.height) / 2 * 2;
                wantedSize = AVMSize{static_cast<double>(evenWidth),
                                     static_cast<double>(avm::AVMMediaFormat::scaledDimensionComponent(
                                         static_cast<std::int64_t>(currentSize.height), evenHeight))};
            }
        } else {
            wantedSize = outputSize;
        }
        if (wantedSize) {
            video->setDimensions(*wantedSize);
            EssencePtr ffmpegInput;
            auto* platformInput = dynamic_cast<avm::AVMFoundationVideoMediaEssence*>(readerEssence.get());
            if (platformInput && platformInput->pixelFormat() == k2vuy) {
                // FFmpeg reads 4:2:2 pictures in the deep packed form.
                auto from = avm::AVMFoundationVideoMediaEssence::mediaEssence();
                from->setDimensions(platformInput->dimensions());
                from->setPixelFormat(k2vuy);
                auto to = std::static_pointer_cast<avm::AVMFoundationVideoMediaEssence>(from->copy());
                to->setPixelFormat(kY416);
                if (auto conversion =
                        avm::AVMFoundationVideoMediaFrameTransformer::videoTransformerWithInputEssence(from, to, nullptr, {})) {
                    list.emplace_back(conversion);
                    currentFormat = kY416;
                    ffmpegInput = to;
                }
                log::info("422 to ffmpeg");
            }
            if (!ffmpegInput) {
                if (platformInput) {
                    ffmpegInput = readerEssence;
                } else if (auto* in = dynamic_cast<avm::AVMVideoMediaEssence*>(readerEssence.get())) {
                    auto described = avm::AVMFoundationVideoMediaEssence::mediaEssence();
                    described->setDimensions(in->dimensions());
                    described->setPixelFormat(in->pixelFormat());
                    described->setFrameRate(in->frameRate());
                    described->setMediaSource(readerEssence->mediaSource());
                    described->setFormatId(readerEssence->formatId());
                    if (auto* ff = dynamic_cast<ffm::FFMMediaEssence*>(readerEssence.get())) {
                        described->setTimeBase(ff->timeBase());
                        described->setBitRate(ff->bitRate());
                    }
                    ffmpegInput = described;
                }
            }
            if (auto scaler = ffm::FFMVideoMediaFrameTransformer::videoTransformerWithInputEssence(ffmpegInput, wanted,
                                                                                                    transformationOptions)) {
                list.emplace_back(scaler);
                currentFormat = target;
                currentSize = *wantedSize;
            }
        }
    }

    // A timecode track alone is written beside the pictures, never blended into them.
    if (colour || cropNeeded || letterboxNeeded || overlaysExist) {
        if (currentFormat != target) {
            // Deep pictures stay deep on the way to the steps ('y416' is what they take).
            const bool deep = currentFormat == kB64a || currentFormat == avm::kAVMPixelFormatYuv422P10 ||
                              currentFormat == avm::kAVMPixelFormatYuv444P10;
            makeConversion(deep ? kY416 : (overlays ? k32ARGB : k2vuy), std::nullopt, {});
        }
        if (cropNeeded) makeConversion(target, outputSize, transformationOptions);
        if (colour) list.emplace_back(colour);
        if (letterboxNeeded) makeConversion(target, outputSize, transformationOptions);
        if (overlaysExist) {
            bool conversionNeeded = true;
            AVCVideoOverlayOptions::enumerateValidPixelFormats([&](avm::FourCharCode format, bool valid, bool& stop) {
                if (valid && static_cast<std::int64_t>(format) == currentFormat) {
                    conversionNeeded = false;
                    stop = true;
                }
            });
            if (conversionNeeded)
                makeConversion(AVCVideoOverlayOptions::preferredOutputPixelFormatForPixelFormat(avm::kAVMPixelFormat32ARGB),
                               std::nullopt, {});
            auto configured = overlays->copy();
            if (configured->timecodeOverlayNeeded()) {
                if (runningBCDTimecode() == kUnknownBCDTimecode && options)
                    setRunningBCDTimecode(static_cast<std::int64_t>(configured->initialBCDTimecode()));
                if (other && other->boolValue(keys::kAVMMaintainComponentTimecodesKey, false)) {
                    const auto& lookup = configured->sourceStartTimecodeLookup();
                    if (auto found = lookup.find(videoFileCurrentlyBeingRead()); found != lookup.end()) {
                        setRunningBCDTimecode(static_cast<std::int64_t>(found->second));
                        configured->updateInitialBCDTimecode(found->second);
                    }
                } else {
                    configured->updateInitialBCDTimecode(static_cast<std::uint64_t>(runningBCDTimecode()));
                }
            }
            if (outputSize.width != currentSize.width) log::info("dimensions are not the same");
            configured->configureOverlayOptionsBasedOnPixelBufferWithFormat(static_cast<avm::FourCharCode>(currentFormat),
                                                                           currentSize, outputSize);
            list.emplace_back(configured);
        }
    }

    if (std::find(accepted.begin(), accepted.end(), currentFormat) == accepted.end())
        makeConversion(accepted.front(), std::nullopt, {});
    return list;
}

void QAVTranscoder::transformMediaBuffer(const BufferPtr& buffer, const TransformerList& transformers,
                                         const std::function<void(const BufferPtr&)>& block) {
    BufferPtr current = buffer;
    bool pictureIsOurs = false;
    // The picture to change in place: a copy, unless a transformer already made a new one.
    const auto writablePicture = [&]() -> avm::AVMPixelBufferRef {
        auto* platform = dynamic_cast<avm::AVMFoundationMediaBuffer*>(current.get());
        if (!platform || !platform->sampleBuffer() || !platform->imageBuffer()) return nullptr;
        if (!pictureIsOurs) {
            auto copy = copiedPicture(*platform);
            if (!copy) return nullptr;
            current = copy;
            pictureIsOurs = true;
        }
        return dynamic_cast<avm::AVMFoundationMediaBuffer&>(*current).imageBuffer();
    };
    for (const auto& element : transformers) {
        if (const auto* scaler = std::get_if<std::shared_ptr<ffm::FFMVideoMediaFrameTransformer>>(&element)) {
            if (*scaler) {
                if (auto result = (*scaler)->transformedMediaBufferFromSourceBuffer(current)) {
                    current = result;
                    pictureIsOurs = false;  // an FFmpeg frame: not a platform picture
                } else if (auto picture = scaledPlatformPicture(**scaler, current)) {
                    current = picture;
                    pictureIsOurs = true;  // a new picture of our own
                }
            }
        } else if (const auto* conversion =
                       std::get_if<std::shared_ptr<avm::AVMFoundationVideoMediaFrameTransformer>>(&element)) {
            if (*conversion)
                if (auto result = (*conversion)->transformedMediaBufferFromSourceBuffer(current)) {
                    current = result;
                    pictureIsOurs = true;
                }
        } else if (const auto* other = std::get_if<std::shared_ptr<avm::AVMMediaTransformer>>(&element)) {
            if (auto* transforming = dynamic_cast<avm::AVMVideoTransformationProtocol*>(other->get()))
                if (auto result = transforming->transformedMediaBufferFromSourceBuffer(current)) {
                    current = result;
                    pictureIsOurs = false;
                }
        } else if (const auto* colour = std::get_if<std::shared_ptr<avm::AVMColorTransformer>>(&element)) {
            if (!*colour) continue;
            if (auto picture = writablePicture()) {
                // A picture the table cannot read passes unchanged.
                if (!(*colour)->transformColorsInPixelBuffer(*picture, picture->pixelFormatType()))
                    log::debug("colour lookup skipped a picture");
            }
        } else if (const auto* overlays = std::get_if<std::shared_ptr<AVCVideoOverlayOptions>>(&element)) {
            if (!*overlays) continue;
            if (auto picture = writablePicture()) {
                (*overlays)->blendAllOverlaysIntoPixelBuffer(*picture, picture->pixelFormatType());
                setRunningBCDTimecode(static_cast<std::int64_t>((*overlays)->currentBCDTimecode()));
            }
        }
    }
    if (block) block(current);
}

}  // namespace mediorb
