/*
 * Converts a folder of ARRIRAW frames into one QuickTime movie and adds the volume's sound file
 * afterwards, if it has one. startConversion configures the decoders, opens the writer and gives
 * each decoder a first frame; from then on every decoded frame brings its decoder the next one.
 * Results may arrive in any order, so they wait in a registry keyed by frame index until
 * appendFrom can write them in sequence. Handing out, storing and appending run on one serial
 * queue, while mutex_ guards the state that callers on other threads read.
 */
#include "arri/ARRRawConverter.hpp"

#include <future>
#include <thread>

#include "outside/AVFoundation/AVAssetExportSession.hpp"
#include "outside/foundation/Log.hpp"

namespace rawbench {

namespace fs = std::filesystem;
namespace avf = outside::AVFoundation;

// The object must be owned by a shared_ptr before any work starts, because the queued tasks keep
// it alive through shared_from_this.
ARRRawConverter::ARRRawConverter()
    : conversionQueue_(std::make_unique<foundation::SerialQueue>("conversion queue")),
      frameAppendQueue_(std::make_unique<foundation::SerialQueue>("append queue")) {
    loadDefaultKeysIntoStatusRegistry();
}

ARRRawConverter::~ARRRawConverter() = default;

// Without an output file startConversion returns error 1, so setOutputURL has to be called first.
std::shared_ptr<ARRRawConverter> ARRRawConverter::rawConverterForVolumeAtURL(const fs::path& url) {
    return rawConverterForVolumeAtURL(url, std::nullopt);
}

std::shared_ptr<ARRRawConverter> ARRRawConverter::rawConverterForVolumeAtURL(const fs::path& url,
                                                                           const std::optional<fs::path>& outputURL) {
    return rawConverterForVolumeAtURL(url, outputURL, nullptr);
}

std::shared_ptr<ARRRawConverter> ARRRawConverter::rawConverterForVolumeAtURL(const fs::path& url,
                                                                           const std::optional<fs::path>& outputURL,
                                                                           std::function<void()> conversionCompletedBlock) {
    // ProRes 4444 and the b64a format are the defaults for callers who name neither codec nor
    // pixel format.
    auto converter = rawConverterForVolumeAtURL(url, outputURL, avf::AVVideoCodecAppleProRes4444, kB64aPixelFormat);
    converter->setConversionEndedBlock(std::move(conversionCompletedBlock));
    return converter;
}

std::shared_ptr<ARRRawConverter> ARRRawConverter::rawConverterForVolumeAtURL(const fs::path& url,
                                                                           const std::optional<fs::path>& outputFile,
                                                                           const std::string& outputCodec,
                                                                           std::uint32_t argbPixelFormat) {
    auto converter = std::make_shared<ARRRawConverter>();
    converter->setRawDirectory(url);
    converter->setVideoCodec(outputCodec);
    converter->setArgbPixelFormat(argbPixelFormat);
    converter->setOutputURL(outputFile);
    return converter;
}

// Blocks until the decoders are configured, then returns once the first decodes are queued; the
// end is reported through the ended block. An error return comes before any frame is handed out
// and does not call that block. The frame counters are not reset here, so one converter serves one
// conversion.
foundation::Status ARRRawConverter::startConversion(std::uint64_t decoderCount, std::uint64_t proxyFactor) {
    const auto directory = rawDirectory();
    const auto output = outputURL();
    if (!directory || !output)
        return foundation::Error{"ARRRawConverter", 1, "Nothing to convert", "the folder or the movie is not named"};
    auto volume = ARRRawVolume::rawVolumeFromDirectoryURL(*directory);
    if (!volume || volume->frameURLs().empty())
        return foundation::Error{"ARRRawConverter", 2, "The folder holds no ARRIRAW frame", directory->string()};

    // Decoders first: their configured size is the movie's size.
    ARRRawDecoder::DecoderList decoders;
    // Keeps the decoder count within 1 to 16: a request for 0 gives 1 decoder, and 40 gives 16.
    const std::uint64_t count = std::clamp<std::uint64_t>(decoderCount, 1, 16);
    auto self = shared_from_this();
    for (std::uint64_t i = 0; i < count; ++i) decoders.push_back(ARRRawDecoder::decoderWithDelegate(self));
    std::promise<void> configured;
    // All decoders take their settings from the first frame, so the movie has one frame size for
    // the whole sequence.
    ARRRawDecoder::configureDecoderSettingsForDecoders(
        decoders, volume->frameURLs().front(),
        ARRRawDecoder::proxyOptionsDictionaryWithProxyFactor(proxyFactor, kARRRawDecoderNotGiven, kARRRawDecoderNotGiven,
                                                             kARRRawDecoderNotGiven),
        [&configured] { configured.set_value(); });
    // The handler refers to the local promise, so this wait also keeps the promise in scope until
    // the handler has signalled.
    configured.get_future().wait();
    if (!decoders.front()->configured() || decoders.front()->decodedWidth() <= 0)
        return foundation::Error{"ARRRawConverter", 3, "The first frame does not decode",
                                 volume->frameURLs().front().string()};

    auto writer = avf::AVAssetWriter::assetWriterWithURL(*output, avf::AVFileTypeQuickTimeMovie);
    if (!writer.ok()) return writer.error();
    // Width and height are the decoded ones, after the proxy factor is applied, not those of the
    // raw image.
    const avm::AVMOptions settings{{avf::AVVideoCodecKey, videoCodec()},
                                   {avf::AVVideoWidthKey, static_cast<std::int64_t>(decoders.front()->decodedWidth())},
                                   {avf::AVVideoHeightKey, static_cast<std::int64_t>(decoders.front()->decodedHeight())},
                                   {avf::AVVideoExpectedSourceFrameRateKey, static_cast<double>(kTimescale) / kFrameDuration}};
    auto input = avf::AVAssetWriterInput::assetWriterInputWithMediaType(avf::AVMediaTypeVideo, settings);
    if (!input || !(*writer)->canAddInput(input))
        return foundation::Error{"ARRRawConverter", 4, "The movie cannot take the frames", videoCodec()};
    (*writer)->addInput(input);
    auto adaptor = avf::AVAssetWriterInputPixelBufferAdaptor::assetWriterInputPixelBufferAdaptorWithAssetWriterInput(input);
    if (!(*writer)->startWriting()) {
        // The writer's own error is preferred; the general one covers a writer that reports none.
        auto error = (*writer)->error();
        return error ? *error : foundation::Error{"ARRRawConverter", 5, "The movie cannot be written", output->string()};
    }
    (*writer)->startSessionAtSourceTime(avm::AVMTimeMake(0, kTimescale));

    // Volume, writer and adaptor must be in place before the first decode is queued: handOutFrame
    // finds no frame without the volume, and appendFrom writes nothing without the adaptor.
    setRawVolume(volume);
    setAssetWriter(*writer, input, adaptor);
    {
        std::lock_guard lock(mutex_);
        asynchronusDecoders_ = decoders;
        configured_ = true;
    }
    // Starts one frame per decoder, which bounds the decodes in flight to the number of decoders.
    for (const auto& decoder : decoders) decodeNextRawImageFileWithDecoder(decoder);
    return {};
}

// Zero until startConversion has set the volume.
std::uint64_t ARRRawConverter::frameCount() const {
    std::lock_guard lock(mutex_);
    return rawVolume_ ? rawVolume_->frameURLs().size() : 0;
}

// Takes the next index under the lock, so two decoders cannot get the same frame. The index
// advances even past the last frame, where the call does nothing more. With 3 frames and 2
// decoders, 0 and 1 go out first, the first result fetches 2, the second takes 3 and finds no
// file.
void ARRRawConverter::handOutFrame(const std::shared_ptr<ARRRawDecoder>& decoder) {
    std::optional<fs::path> url;
    std::uint64_t index = 0;
    {
        std::lock_guard lock(mutex_);
        index = currentFrameIndex_++;
        if (rawVolume_ && index < rawVolume_->frameURLs().size()) url = rawVolume_->frameURLs()[index];
    }
    if (url && decoder) decoder->decodeArriRawSequenceFileAtURL(*url, index);
}

void ARRRawConverter::decodeNextRawImageFileWithDecoder(const std::shared_ptr<ARRRawDecoder>& decoder) {
    auto self = shared_from_this();
    conversionQueue_->async([self, decoder] { self->handOutFrame(decoder); });
}

void ARRRawConverter::decodedRGBFrame(std::shared_ptr<ARRDecodedRGBFrame> frame, std::uint64_t index,
                                      const std::shared_ptr<ARRRawDecoder>& decoder) {
    // The pixel buffer is taken here, on the decoder's queue: the frame hands it out once.
    avm::AVMPixelBufferRef pixelBuffer = frame ? frame->takePixelBuffer() : nullptr;
    auto self = shared_from_this();
    // The rest moves to the conversion queue, so results from several decoders are stored and
    // appended one at a time.
    conversionQueue_->async([self, frame = std::move(frame), pixelBuffer = std::move(pixelBuffer), index, decoder] {
        bool more = false;
        {
            std::lock_guard lock(self->mutex_);
            // Failed decodes count too; otherwise one bad frame would keep the total below the
            // frame count.
            ++self->totalFramesConverted_;
            if (frame && pixelBuffer)
                self->decodedFrameRegistry_[index] = StoredFrame{frame, pixelBuffer};
            else
                self->decodedFrameRegistry_[index] = std::nullopt;  // left out of the movie
            const std::uint64_t frames = self->rawVolume_ ? self->rawVolume_->frameURLs().size() : 0;
            more = self->totalFramesConverted_ < frames;
        }
        // The lock is released by now because handOutFrame takes it itself. The decoder gets its
        // next frame before the append, so it can work while this frame is written.
        if (more && decoder) self->handOutFrame(decoder);
        self->appendFrom(index);
    });
}

// Queues an append pass that has an effect if frameIndex is the next frame due.
void ARRRawConverter::temp(std::uint64_t frameIndex) {
    auto self = shared_from_this();
    conversionQueue_->async([self, frameIndex] { self->appendFrom(frameIndex); });
}

void ARRRawConverter::appendFrom(std::uint64_t frameIndex) {
    std::unique_lock lock(mutex_);
    // A frame that arrives early just stays in the registry. If 2 comes before 1, this call
    // returns; when 1 arrives, the loop below writes 1 and then 2.
    if (frameIndex != indexOfNextFrameToAppend_) return;
    const std::uint64_t frames = rawVolume_ ? rawVolume_->frameURLs().size() : 0;
    while (indexOfNextFrameToAppend_ < frames) {
        const std::uint64_t k = indexOfNextFrameToAppend_;
        auto it = decodedFrameRegistry_.find(k);
        // A missing entry means the frame is still being decoded, so the pass stops here; the
        // arrival of that frame resumes it.
        if (it == decodedFrameRegistry_.end()) break;
        indexOfNextFrameToAppend_ = k + 1;
        if (!it->second) continue;  // flagged: not a frame of the movie
        // The time comes from the frame's own index, so a frame left out does not shift the ones
        // after it. After a successful append the entry is emptied but kept, which frees the
        // stored frame and pixel buffer.
        if (pixelAdaptor_ &&
            pixelAdaptor_->appendPixelBuffer(it->second->pixelBuffer,
                                             avm::AVMTimeMake(static_cast<std::int64_t>(k) * kFrameDuration, kTimescale)))
            it->second.reset();
    }
    // finalizing_ lets the movie be finished once, even if temp is later called with an index
    // equal to the frame count.
    const bool done = frames > 0 && indexOfNextFrameToAppend_ >= frames && !finalizing_;
    if (done) finalizing_ = true;
    lock.unlock();
    if (done) finalizeConversion();
}

void ARRRawConverter::flagFrameForRemovalAtIndex(std::uint64_t frameIndex) {
    auto self = shared_from_this();
    conversionQueue_->async([self, frameIndex] {
        std::lock_guard lock(self->mutex_);
        self->decodedFrameRegistry_.erase(frameIndex);
        // An empty entry makes appendFrom step over the frame, whereas a missing one would make it
        // wait. No append pass is started here.
        self->decodedFrameRegistry_[frameIndex] = std::nullopt;
    });
}

void ARRRawConverter::finalizeConversion() {
    auto self = shared_from_this();
    conversionQueue_->async([self] {
        std::shared_ptr<avf::AVAssetWriter> writer;
        std::shared_ptr<avf::AVAssetWriterInput> input;
        {
            std::lock_guard lock(self->mutex_);
            writer = self->assetWriter_;
            input = self->videoInput_;
        }
        // The input is marked as finished before the writer is told to finish, as no more frames
        // will follow.
        if (input) input->markAsFinished();
        if (!writer) return;
        writer->finishWritingWithCompletionHandler([self] { self->addSoundAndEnd(); });
    });
}

// Runs once the writer has finished. Without a sound file the movie stays as written, and status_
// is not changed.
void ARRRawConverter::addSoundAndEnd() {
    std::optional<fs::path> sound;
    std::optional<fs::path> output;
    std::function<void()> ended;
    {
        std::lock_guard lock(mutex_);
        if (rawVolume_) sound = rawVolume_->audioFile();
        output = outputURL_;
        ended = conversionEndedBlock_;
    }
    if (!sound || !output) {
        if (ended) ended();
        return;
    }
    auto composition = std::make_shared<avf::AVMutableComposition>();
    if (!composition->insertTracksOfMediaType(*output, avf::AVMediaTypeVideo, 1)) return;  // ends silently
    composition->insertTracksOfMediaType(*sound, avf::AVMediaTypeAudio, 0);
    // The export goes to a neighbouring file, since the movie itself is being read as the source:
    // clip.mov gives clip_Audio.mov.
    fs::path exported = *output;
    exported.replace_extension();
    exported += "_Audio.mov";
    std::error_code ec;
    // An export session does not overwrite an existing file, so a leftover from an earlier run is
    // removed first.
    fs::remove(exported, ec);
    auto session = avf::AVAssetExportSession::exportSessionWithAsset(composition, avf::AVAssetExportPresetPassthrough);
    session->setOutputURL(exported);
    session->setOutputFileType(avf::AVFileTypeQuickTimeMovie);
    auto self = shared_from_this();
    session->exportAsynchronouslyWithCompletionHandler([self, session, exported, output = *output, ended] {
        if (session->status() == avf::AVAssetExportSessionStatus::Completed) {
            std::error_code error;
            fs::remove(output, error);
            // The rename resets the error code, so its result alone decides whether the sound
            // counts as added.
            fs::rename(exported, output, error);
            if (!error) {
                std::lock_guard lock(self->mutex_);
                self->status_ = kStatusSoundAdded;
            }
        }
        // Called whether or not the export succeeded, and with mutex_ released, so the block may
        // use the getters. Check status() for kStatusSoundAdded to tell the cases apart.
        if (ended) ended();
    });
}

void ARRRawConverter::loadDefaultKeysIntoStatusRegistry() {
    std::lock_guard lock(mutex_);
    loadStatusRegistry_["assetWriter"] = 0;
    loadStatusRegistry_["pixelAdaptor"] = 0;
}

std::int32_t ARRRawConverter::numberOfCPUs() {
    // hardware_concurrency may return 0 when the number is unknown, hence the minimum of 1.
    return static_cast<std::int32_t>(std::max(1u, std::thread::hardware_concurrency()));
}

std::uint32_t ARRRawConverter::argbPixelFormat() const {
    std::lock_guard lock(mutex_);
    return argbPixelFormat_;
}
std::string ARRRawConverter::videoCodec() const {
    std::lock_guard lock(mutex_);
    return videoCodec_;
}
std::shared_ptr<avm::AVMPixelConverter> ARRRawConverter::pixelConverter() const {
    std::lock_guard lock(mutex_);
    return pixelConverter_;
}
std::optional<fs::path> ARRRawConverter::outputURL() const {
    std::lock_guard lock(mutex_);
    return outputURL_;
}
// Leave this unchanged while a conversion runs: the writer gets the path at the start, and
// addSoundAndEnd reads it again to find the finished movie.
void ARRRawConverter::setOutputURL(std::optional<fs::path> url) {
    std::lock_guard lock(mutex_);
    outputURL_ = std::move(url);
}
std::optional<fs::path> ARRRawConverter::rawDirectory() const {
    std::lock_guard lock(mutex_);
    return rawDirectory_;
}
void ARRRawConverter::setRawDirectory(std::optional<fs::path> url) {
    std::lock_guard lock(mutex_);
    rawDirectory_ = std::move(url);
}
// The block is read after the movie is written, so it can still be set or replaced during the
// conversion.
void ARRRawConverter::setConversionEndedBlock(std::function<void()> block) {
    std::lock_guard lock(mutex_);
    conversionEndedBlock_ = std::move(block);
}
std::int64_t ARRRawConverter::status() const {
    std::lock_guard lock(mutex_);
    return status_;
}
// Read when startConversion builds the writer settings; a later change does not affect that movie.
void ARRRawConverter::setVideoCodec(std::string codec) {
    std::lock_guard lock(mutex_);
    videoCodec_ = std::move(codec);
}
void ARRRawConverter::setArgbPixelFormat(std::uint32_t format) {
    std::lock_guard lock(mutex_);
    argbPixelFormat_ = format;
}
void ARRRawConverter::setPixelConverter(std::shared_ptr<avm::AVMPixelConverter> converter) {
    std::lock_guard lock(mutex_);
    pixelConverter_ = std::move(converter);
}
std::shared_ptr<ARRRawVolume> ARRRawConverter::rawVolume() const {
    std::lock_guard lock(mutex_);
    return rawVolume_;
}
void ARRRawConverter::setRawVolume(std::shared_ptr<ARRRawVolume> volume) {
    std::lock_guard lock(mutex_);
    rawVolume_ = std::move(volume);
}
std::shared_ptr<avf::AVAssetWriter> ARRRawConverter::assetWriter() const {
    std::lock_guard lock(mutex_);
    return assetWriter_;
}
// The three are replaced under one lock, so a queued task cannot see a writer paired with another
// writer's input or adaptor.
void ARRRawConverter::setAssetWriter(std::shared_ptr<avf::AVAssetWriter> writer,
                                     std::shared_ptr<avf::AVAssetWriterInput> videoInput,
                                     std::shared_ptr<avf::AVAssetWriterInputPixelBufferAdaptor> adaptor) {
    std::lock_guard lock(mutex_);
    assetWriter_ = std::move(writer);
    videoInput_ = std::move(videoInput);
    pixelAdaptor_ = std::move(adaptor);
}
std::map<std::string, std::uint64_t> ARRRawConverter::loadStatusRegistry() const {
    std::lock_guard lock(mutex_);
    return loadStatusRegistry_;
}
// Can exceed frameCount(), since requests past the last frame advance it as well.
std::uint64_t ARRRawConverter::currentFrameIndex() const {
    std::lock_guard lock(mutex_);
    return currentFrameIndex_;
}
std::uint64_t ARRRawConverter::totalFramesConverted() const {
    std::lock_guard lock(mutex_);
    return totalFramesConverted_;
}
std::uint64_t ARRRawConverter::indexOfNextFrameToAppend() const {
    std::lock_guard lock(mutex_);
    return indexOfNextFrameToAppend_;
}
// True means a pixel buffer is still held. False covers frames already appended as well as failed
// or flagged ones, and an index that is absent has no result yet.
std::map<std::uint64_t, bool> ARRRawConverter::decodedFrameRegistrySnapshot() const {
    std::lock_guard lock(mutex_);
    std::map<std::uint64_t, bool> snapshot;
    for (const auto& [index, entry] : decodedFrameRegistry_) snapshot[index] = entry.has_value();
    return snapshot;
}

}  // namespace rawbench
