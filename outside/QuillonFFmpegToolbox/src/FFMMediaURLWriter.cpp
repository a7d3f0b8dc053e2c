#include "outside/QuillonFFmpegToolbox/FFMMediaURLWriter.hpp"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cmath>

extern "C" {
#include <libavutil/audio_fifo.h>
#include <libavutil/channel_layout.h>
#include <libavutil/opt.h>
#include <libavutil/pixdesc.h>
#include <libavutil/timecode.h>
#include <libswresample/swresample.h>
}

#include "outside/Crossconst/OptionKeys.hpp"
#include "outside/QuillonAVMediaFoundation/AVMFoundationMediaBuffer.hpp"
#include "outside/QuillonAVMediaFoundation/AVMPixelBuffer.hpp"
#include "outside/QuillonFFmpegToolbox/FFMBase.hpp"
#include "outside/QuillonFFmpegToolbox/FFMVideoMediaTransformer.hpp"

namespace outside::QuillonFFmpegToolbox {

using namespace QuillonAVMediaFoundation;

namespace {
constexpr int kIOBufferSize = 65536;

int writeToFile(void* opaque, std::uint8_t* buffer, int size) {
    const int fd = *static_cast<int*>(opaque);
    int written = 0;
    while (written < size) {
        const ssize_t n = ::write(fd, buffer + written, static_cast<std::size_t>(size - written));
        if (n < 0) {
            if (errno == EINTR) continue;
            return AVERROR(errno);
        }
        written += static_cast<int>(n);
    }
    return written;
}

std::int64_t seekInFile(void* opaque, std::int64_t offset, int whence) {
    const int fd = *static_cast<int*>(opaque);
    whence &= ~AVSEEK_FORCE;
    if (whence == AVSEEK_SIZE) {
        struct stat info {};
        return fstat(fd, &info) == 0 ? info.st_size : AVERROR(errno);
    }
    const off_t at = ::lseek(fd, offset, whence);
    return at < 0 ? AVERROR(errno) : at;
}

AVCodecID codecFromOptions(const AVMOptions& options, const char* key) {
    const auto value = options.integerValue(key);
    return value && *value > 0 && *value < INT32_MAX ? static_cast<AVCodecID>(*value) : AV_CODEC_ID_NONE;
}

foundation::Error writerError(int averror, std::string description) { return ffmError(averror, std::move(description)); }

// Why a DNxHD encoder did not open, when it is the bit rate: DNxHD has a class for only
// some bit rates at each size and depth. The classes that fit are found by asking the
// encoder itself, a whole megabit a second at a time (the unit it matches them in).
std::optional<std::string> dnxhdBitRateMessage(const AVCodecContext& refused, const AVCodec* codec) {
    if (refused.codec_id != AV_CODEC_ID_DNXHD) return std::nullopt;
    std::int64_t profile = 0;
    if (av_opt_get_int(refused.priv_data, "profile", 0, &profile) >= 0 && profile != 0) return std::nullopt;
    const auto opens = [&](std::int64_t bitsPerSecond) {
        FFMCodecContextPtr trial(avcodec_alloc_context3(codec));
        if (!trial) return false;
        trial->width = refused.width;
        trial->height = refused.height;
        trial->pix_fmt = refused.pix_fmt;
        trial->framerate = refused.framerate;
        trial->time_base = refused.time_base;
        trial->flags = refused.flags;
        trial->thread_count = 1;
        trial->bit_rate = bitsPerSecond;
        return avcodec_open2(trial.get(), codec, nullptr) >= 0;
    };
    // Each refusal would log the encoder's whole list of classes.
    const int level = av_log_get_level();
    av_log_set_level(AV_LOG_QUIET);
    std::string fitting;
    for (std::int64_t mbits = 1; mbits <= 1000; ++mbits)
        if (opens(mbits * 1000000)) fitting += (fitting.empty() ? "" : ", ") + std::to_string(mbits);
    av_log_set_level(level);
    const char* format = av_get_pix_fmt_name(refused.pix_fmt);
    const std::string picture = std::to_string(refused.width) + "x" + std::to_string(refused.height) + " " + (format ? format : "pictures");
    const std::string asked = std::to_string(refused.bit_rate / 1000000) + " Mbit/s";
    if (fitting.empty()) return "DNxHD has no class for " + picture + " (asked " + asked + ")";
    return "DNxHD has no class of " + asked + " for " + picture + "; the classes that fit are " + fitting + " Mbit/s";
}
}  // namespace

std::optional<std::string> FFMStartTimecodeAtRate(const std::string& text, AVRational rate) {
    if (!FFMRationalIsValid(rate) || rate.num <= 0 || text.size() < 8 || text.size() >= AV_TIMECODE_STR_SIZE) return std::nullopt;
    std::string label = text;
    const bool dropsAtThisRate = rate.den == 1001 && rate.num % 30000 == 0;
    if (!dropsAtThisRate) std::replace_if(label.begin(), label.end(), [](char c) { return c == ';' || c == '.'; }, ':');
    AVTimecode timecode{};
    char counted[AV_TIMECODE_STR_SIZE];
    if (av_timecode_init_from_string(&timecode, rate, label.c_str(), nullptr) < 0 ||
        label != av_timecode_make_string(&timecode, counted, 0))
        return std::nullopt;
    return label;
}

// ---- FFMMediaURLWriter -----------------------------------------------------------------

std::filesystem::path FFMMediaURLWriter::mediaURLToBeWrittenAtDirectory(const std::filesystem::path& folder,
                                                                        const std::string& preferredFileName,
                                                                        const AVMOptions& options) {
    AVMOptions withExtension = options;
    if (!options.stringValue(Crossconst::kAVMPreferredExtensionKey)) {
        AVCodecID codec = codecFromOptions(options, Crossconst::kAVMVideoFormatKey);
        if (codec == AV_CODEC_ID_NONE) codec = codecFromOptions(options, Crossconst::kAVMAudioFormatKey);
        std::string extension = "mov";
        if (codec != AV_CODEC_ID_NONE) {
            // PCM is written to WAV, every other codec to the container FFmpeg names for it.
            const bool pcm = FFMBase::audioFormatTypeForAVCodecID(codec) == static_cast<std::int64_t>(kAVMAudioFormatLinearPCM);
            const AVOutputFormat* format = pcm ? av_guess_format("wav", nullptr, nullptr)
                                               : av_guess_format(avcodec_get_name(codec), nullptr, nullptr);
            const auto extensions = FFMBase::validExtensionsForOutputFormat(format);
            if (!extensions.empty()) extension = extensions.front();
        }
        withExtension.set(Crossconst::kAVMPreferredExtensionKey, extension);
    }
    std::filesystem::path url = AVMFoundationMediaURLWriter::mediaURLToBeWrittenAtDirectory(folder, preferredFileName, withExtension);
    // Never a file that exists: the next "-N" name.
    const std::filesystem::path stem = url.stem();
    const std::filesystem::path extension = url.extension();
    std::error_code ignored;
    for (int n = 1; std::filesystem::symlink_status(url, ignored).type() != std::filesystem::file_type::not_found && n < 100000; ++n)
        url = url.parent_path() / (stem.string() + "-" + std::to_string(n) + extension.string());
    return url;
}

std::shared_ptr<FFMMediaURLWriter> FFMMediaURLWriter::mediaWriterWithURL(const std::filesystem::path& url, const AVMOptions& options) {
    return AVMFoundationMediaURLWriter::mediaWriterWithURL<FFMMediaURLWriter>(url, options);
}

namespace {
// The container the options ask for (looked up by its muxer's own name only: "mp4" must not
// become whatever muxer claims the extension), else the one the name's ending selects.
const AVOutputFormat* containerForURL(const std::filesystem::path& url, const AVMOptions& options) {
    const auto asked = options.stringValue(kFFMContainerFormatKey);
    if (!asked) return av_guess_format(nullptr, url.filename().string().c_str(), nullptr);
    const AVOutputFormat* format = asked->empty() ? nullptr : av_guess_format(asked->c_str(), nullptr, nullptr);
    return format && *asked == format->name ? format : nullptr;
}

std::string codecName(AVCodecID codec) {
    const AVCodecDescriptor* descriptor = avcodec_descriptor_get(codec);
    return descriptor && descriptor->long_name ? descriptor->long_name : avcodec_get_name(codec);
}
}  // namespace

std::optional<std::string> FFMMediaURLWriter::refusalForURL(const std::filesystem::path& url, const AVMOptions& options) {
    FFMBase::registerCodecs();
    const auto asked = options.stringValue(kFFMContainerFormatKey);
    if (url.empty()) return "the output has no name";
    if (!asked && !url.has_extension()) return "the name has no ending that selects a container (such as .mov)";
    std::error_code ignored;
    if (std::filesystem::symlink_status(url, ignored).type() != std::filesystem::file_type::not_found)
        return "a file of that name exists";
    const AVOutputFormat* format = containerForURL(url, options);
    if (!format)
        return asked ? "there is no container \"" + *asked + "\""
                     : "no container has the ending \"" + url.extension().string() + "\"";
    const std::string container = format->long_name ? format->long_name : format->name;
    // Only a container that says it cannot hold the codec refuses it: MXF and others that
    // cannot tell (a negative answer) are left to their header.
    const auto refuses = [format](AVCodecID codec) {
        return codec != AV_CODEC_ID_NONE && avformat_query_codec(format, codec, FF_COMPLIANCE_NORMAL) == 0;
    };
    if (const AVCodecID video = codecFromOptions(options, Crossconst::kAVMVideoFormatKey); refuses(video))
        return "the container " + container + " cannot hold " + codecName(video) + " pictures";
    const AVCodecID audio = codecFromOptions(options, Crossconst::kAVMAudioFormatKey);
    if (refuses(audio)) return "the container " + container + " cannot hold " + codecName(audio) + " sound";
    // A container with no sound codec of its own that cannot tell about this one is a raw
    // stream of one track: its header would refuse the second stream.
    if (audio != AV_CODEC_ID_NONE && format->audio_codec == AV_CODEC_ID_NONE &&
        avformat_query_codec(format, audio, FF_COMPLIANCE_NORMAL) < 0)
        return "the container " + container + " holds no sound; ask for none (-audio_none) or name another container";
    return std::nullopt;
}

bool FFMMediaURLWriter::configureWriter() {
    if (refusalForURL(mediaURL(), writerOptions())) return false;
    const AVOutputFormat* format = containerForURL(mediaURL(), writerOptions());
    if (avformat_alloc_output_context2(&context_, format, nullptr, nullptr) < 0 || !context_) return false;
    // A conversion asks for fast start in the writer's options.
    if (writerOptions().boolValue(Crossconst::kAVMPrepareForInternetStreaming, false)) fastStart_ = true;
    videoCodec_ = codecFromOptions(writerOptions(), Crossconst::kAVMVideoFormatKey);
    audioCodec_ = codecFromOptions(writerOptions(), Crossconst::kAVMAudioFormatKey);
    return true;
}

FFMMediaURLWriter::~FFMMediaURLWriter() {
    if (context_) avformat_free_context(context_);
    if (io_) {
        av_freep(&io_->buffer);
        avio_context_free(&io_);
    }
    if (fd_ >= 0) ::close(fd_);
}

std::vector<std::shared_ptr<AVMMediaWriterInput>> FFMMediaURLWriter::unattachedWriterInputsForMediaType(AVMMediaType mediaType,
                                                                                                     const AVMOptions& options) {
    if (auto input = AVMMediaWriterInput::mediaWriterInputWithMediaType<FFMMediaWriterInput>(mediaType, options)) return {input};
    return {};
}

bool FFMMediaURLWriter::addInput(const std::shared_ptr<AVMMediaWriterInput>& input) {
    auto ours = std::dynamic_pointer_cast<FFMMediaWriterInput>(input);
    if (!ours || !context_ || headerWritten_ || !ours->writer_.expired()) return false;
    AVStream* stream = avformat_new_stream(context_, nullptr);
    if (!stream) return false;
    if (!AVMFoundationMediaURLWriter::addInput(input)) return false;
    ours->stream_ = stream;
    ours->writer_ = std::static_pointer_cast<FFMMediaURLWriter>(shared_from_this());
    return true;
}

foundation::Status FFMMediaURLWriter::startWriting() {
    if (!context_ || inputs().empty()) return writerError(AVERROR(EINVAL), "The writer has no input");
    for (const auto& input : inputs()) {
        auto ours = std::static_pointer_cast<FFMMediaWriterInput>(input);
        if (auto opened = ours->openEncoder(context_); !opened) return opened;
    }
    // A new file only: never one that exists, never through a link.
    fd_ = ::open(mediaURL().c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0644);
    if (fd_ < 0) return writerError(AVERROR(errno), "The output file could not be created: " + mediaURL().string());
    auto* buffer = static_cast<std::uint8_t*>(av_malloc(kIOBufferSize));
    io_ = buffer ? avio_alloc_context(buffer, kIOBufferSize, 1, &fd_, nullptr, &writeToFile, &seekInFile) : nullptr;
    if (!io_) {
        av_free(buffer);
        abandonWriting();
        return writerError(AVERROR(ENOMEM), "No memory for the output");
    }
    context_->pb = io_;
    context_->flags |= AVFMT_FLAG_CUSTOM_IO;
    AVDictionary* muxing = nullptr;
    if (fastStart_ && context_->priv_data && av_opt_find(context_->priv_data, "movflags", nullptr, 0, 0)) {
        // Moving the index reads the file back by its name, after it was written here.
        av_freep(&context_->url);
        context_->url = av_strdup(mediaURL().c_str());
        av_dict_set(&muxing, "movflags", "+faststart", 0);
    }
    const int status = FFMBase::writeContainerHeader(context_, &muxing);
    av_dict_free(&muxing);
    if (status < 0) {
        abandonWriting();
        return writerError(status, "The container header could not be written");
    }
    headerWritten_ = true;
    return {};
}

foundation::Status FFMMediaURLWriter::writePacket(AVPacket* packet) {
    std::lock_guard lock(writeMutex_);
    if (!headerWritten_) return writerError(AVERROR(EINVAL), "Writing has not begun");
    const int status = av_interleaved_write_frame(context_, packet);
    return status < 0 ? foundation::Status(writerError(status, "A packet could not be written")) : foundation::Status();
}

foundation::Status FFMMediaURLWriter::finishWriting() {
    std::lock_guard lock(writeMutex_);
    if (!headerWritten_) return writerError(AVERROR(EINVAL), "Writing has not begun");
    const int status = av_write_trailer(context_);
    avio_flush(io_);
    headerWritten_ = false;
    if (fd_ >= 0 && ::close(fd_) != 0 && status >= 0) {
        fd_ = -1;
        return writerError(AVERROR(errno), "The output file could not be closed");
    }
    fd_ = -1;
    return status < 0 ? foundation::Status(writerError(status, "The container could not be finished")) : foundation::Status();
}

void FFMMediaURLWriter::abandonWriting() {
    std::lock_guard lock(writeMutex_);
    headerWritten_ = false;
    if (fd_ >= 0) {
        ::close(fd_);
        fd_ = -1;
        std::error_code ignored;
        std::filesystem::remove(mediaURL(), ignored);
    }
}

// ---- FFMMediaWriterInput ---------------------------------------------------------------

FFMMediaWriterInput::~FFMMediaWriterInput() {
    swr_free(&resampler_);
    if (fifo_) av_audio_fifo_free(fifo_);
}

bool FFMMediaWriterInput::configureInput() {
    auto essence = outputSettings().objectValue<FFMVideoMediaEssence>(Crossconst::kAVMOutputEssenceKey);
    auto audio = outputSettings().objectValue<FFMAudioMediaEssence>(Crossconst::kAVMOutputEssenceKey);
    preEncoded_ = outputSettings().boolValue(Crossconst::kAVMFramesArePreEncoded, false);
    if (mediaType() == kAVMMediaTypeTimecode) return configureTimecodeInput();
    if (mediaType() == kAVMMediaTypeVideo && essence) essence_ = std::static_pointer_cast<FFMMediaEssence>(essence->copy());
    else if (mediaType() == kAVMMediaTypeAudio && audio) essence_ = std::static_pointer_cast<FFMMediaEssence>(audio->copy());
    return essence_ != nullptr;
}

bool FFMMediaWriterInput::setStartTimecode(const std::string& text) {
    if (mediaType() != kAVMMediaTypeVideo || text.empty()) return false;
    auto writer = writer_.lock();
    if (writer && writer->headerWritten_) return false;
    std::lock_guard lock(mutex_);
    startTimecode_ = text;
    return true;
}

std::optional<std::string> FFMMediaWriterInput::startTimecode() const {
    std::lock_guard lock(mutex_);
    return startTimecode_;
}

void FFMMediaWriterInput::setAdditionalSecondsNeeded(double seconds) {
    const auto* video = dynamic_cast<const FFMVideoMediaEssence*>(essence_.get());
    const double rate = video ? AVMFramesPerSecondsNumericRate(video->frameRate()) : 0.0;
    const double frames = seconds * rate;
    setAdditionalFramesNeeded(std::isfinite(frames) && frames > 0 && frames < 1e9 ? static_cast<std::uint64_t>(std::llround(frames)) : 0);
}

AVFormatContext* FFMMediaWriterInput::formatContext() const {
    auto writer = writer_.lock();
    return writer ? writer->formatContext() : nullptr;
}

foundation::Status FFMMediaWriterInput::openEncoder(AVFormatContext* context) {
    if (mediaType() == kAVMMediaTypeTimecode) return describeTimecodeStream();
    auto writer = writer_.lock();
    if (essence_->codecId() == AV_CODEC_ID_NONE && writer)
        essence_->setCodecId(mediaType() == kAVMMediaTypeVideo ? writer->defaultVideoCodec() : writer->defaultAudioCodec());
    auto* video = dynamic_cast<FFMVideoMediaEssence*>(essence_.get());
    auto* audio = dynamic_cast<FFMAudioMediaEssence*>(essence_.get());
    if (video && !FFMBase::populateOutputVideoEssence(*video, video->codecId()))
        return writerError(AVERROR_ENCODER_NOT_FOUND, "There is no encoder for the video codec");
    if (audio && !FFMBase::ensureAudioMediaEssenceIsValid(*audio))
        return writerError(AVERROR_ENCODER_NOT_FOUND, "There is no encoder for the audio codec");
    // ProRes goes through prores_ks, which writes every profile including 4444.
    const AVCodec* codec = essence_->codecId() == AV_CODEC_ID_PRORES ? avcodec_find_encoder_by_name("prores_ks") : nullptr;
    if (!codec) codec = avcodec_find_encoder(essence_->codecId());
    if (!codec) return writerError(AVERROR_ENCODER_NOT_FOUND, "There is no encoder for the codec");
    encoder_.reset(avcodec_alloc_context3(codec));
    if (!encoder_) return writerError(AVERROR(ENOMEM), "No memory for the encoder");
    if (video) {
        const AVMSize size = video->dimensions();
        const AVRational rate = FFMRationalOfFramesPerSeconds(video->frameRate());
        if (!AVMFrameDimensionsAreValid(size) || !FFMRationalIsValid(rate))
            return writerError(AVERROR(EINVAL), "The video essence has no size or rate");
        encoder_->width = static_cast<int>(size.width);
        encoder_->height = static_cast<int>(size.height);
        encoder_->pix_fmt = video->ffPixelFormat();
        encoder_->framerate = rate;
        encoder_->time_base = av_inv_q(encoder_->framerate);
        if (video->sampleAspectRatio().num > 0) encoder_->sample_aspect_ratio = video->sampleAspectRatio();
        if (video->profile() != FF_PROFILE_UNKNOWN) av_opt_set_int(encoder_->priv_data, "profile", video->profile(), 0);
        const AVMOptions& settings = outputSettings();
        // A conversion's writer settings name the average and most bits a second and the
        // key-frame interval with its own keys; they come before this input's.
        const auto setting = [&settings](const char* conversionKey, const char* ownKey) {
            auto value = settings.integerValue(conversionKey);
            return value && *value > 0 ? value : settings.integerValue(ownKey);
        };
        if (const auto average = settings.integerValue(Crossconst::kAVMAverageBitRateKey); average && *average > 0)
            encoder_->bit_rate = *average;
        else if (video->bitRate() > 0 && video->bitRate() <= INT64_MAX)
            encoder_->bit_rate = static_cast<std::int64_t>(video->bitRate());
        if (const auto interval = setting(Crossconst::kAVMEncoderKeyFrameInterval, kFFMKeyFrameIntervalKey);
            interval && *interval >= 1 && *interval <= INT32_MAX) {
            encoder_->gop_size = static_cast<int>(*interval);
            encoder_->keyint_min = static_cast<int>(*interval);
            // No key frame between: x264 takes the threshold, x265 its own parameter.
            av_opt_set_int(encoder_.get(), "sc_threshold", 0, AV_OPT_SEARCH_CHILDREN);
            if (av_opt_find(encoder_->priv_data, "x265-params", nullptr, 0, 0))
                av_opt_set(encoder_->priv_data, "x265-params", "scenecut=0", 0);
        }
        if (const auto most = setting(Crossconst::kAVMRestrictedVideoBitRateKey, kFFMMaxBitRateKey); most && *most > 0) {
            encoder_->rc_max_rate = *most;
            encoder_->rc_buffer_size = static_cast<int>(std::min<std::int64_t>(*most / 2, INT32_MAX));
        }
        if (const auto profile = settings.stringValue(kFFMEncoderProfileKey);
            profile && av_opt_set(encoder_->priv_data, "profile", profile->c_str(), 0) < 0)
            return writerError(AVERROR(EINVAL), "The encoder has no such profile");
        if (const auto primaries = settings.integerValue(kFFMColourPrimariesKey); primaries && *primaries > 0 && *primaries < AVCOL_PRI_NB)
            encoder_->color_primaries = static_cast<AVColorPrimaries>(*primaries);
        if (const auto transfer = settings.integerValue(kFFMColourTransferKey); transfer && *transfer > 0 && *transfer < AVCOL_TRC_NB)
            encoder_->color_trc = static_cast<AVColorTransferCharacteristic>(*transfer);
        if (const auto matrix = settings.integerValue(kFFMColourMatrixKey); matrix && *matrix > 0 && *matrix < AVCOL_SPC_NB)
            encoder_->colorspace = static_cast<AVColorSpace>(*matrix);
        if (settings.boolValue(kFFMKeepAlphaKey, false) && encoder_->pix_fmt == AV_PIX_FMT_YUV444P10LE &&
            essence_->codecId() == AV_CODEC_ID_PRORES)
            encoder_->pix_fmt = AV_PIX_FMT_YUVA444P10LE;
        if (const auto start = startTimecode()) {
            // Checked here, against the rate it will count at: the muxer would only warn
            // and write no timecode at all, or write another label.
            if (FFMStartTimecodeAtRate(*start, encoder_->framerate) != *start)
                return writerError(AVERROR(EINVAL), "The start timecode " + *start + " does not fit the video's rate");
            if (av_dict_set(&stream_->metadata, "timecode", start->c_str(), 0) < 0)
                return writerError(AVERROR(ENOMEM), "The start timecode could not be set");
        }
    } else {
        encoder_->sample_fmt = audio->sampleFormat();
        encoder_->sample_rate = static_cast<int>(audio->sampleRate());
        av_channel_layout_default(&encoder_->ch_layout, static_cast<int>(audio->channels()));
        if (audio->channelLayout() != 0) {
            av_channel_layout_uninit(&encoder_->ch_layout);
            av_channel_layout_from_mask(&encoder_->ch_layout, audio->channelLayout());
        }
        encoder_->time_base = AVRational{1, encoder_->sample_rate};
        if (audio->bitRate() > 0) encoder_->bit_rate = static_cast<std::int64_t>(audio->bitRate());
    }
    if (context->oformat->flags & AVFMT_GLOBALHEADER) encoder_->flags |= AV_CODEC_FLAG_GLOBAL_HEADER;
    // Every encoder runs on the machine's threads, by frame or slice as it can.
    encoder_->thread_count = 0;
    if (preEncoded_) {
        // Packets pass as they are: the stream only needs to say what they hold.
        if (avcodec_parameters_from_context(stream_->codecpar, encoder_.get()) < 0)
            return writerError(AVERROR(EINVAL), "The stream could not be described");
        // No encoder opened to name the ProRes kind: the container is told it by its tag.
        if (video && essence_->codecId() == AV_CODEC_ID_PRORES) {
            static constexpr std::uint32_t kProResTags[] = {MKTAG('a', 'p', 'c', 'o'), MKTAG('a', 'p', 'c', 's'),
                                                            MKTAG('a', 'p', 'c', 'n'), MKTAG('a', 'p', 'c', 'h'),
                                                            MKTAG('a', 'p', '4', 'h'), MKTAG('a', 'p', '4', 'x')};
            if (video->profile() >= 0 && video->profile() < 6) {
                stream_->codecpar->codec_tag = kProResTags[video->profile()];
                stream_->codecpar->profile = video->profile();
            }
        }
    } else {
        const int status = avcodec_open2(encoder_.get(), codec, nullptr);
        if (status < 0) {
            if (auto why = dnxhdBitRateMessage(*encoder_, codec)) return writerError(status, *why);
            return writerError(status, "The encoder does not open with the essence");
        }
        if (avcodec_parameters_from_context(stream_->codecpar, encoder_.get()) < 0)
            return writerError(AVERROR(EINVAL), "The stream could not be described");
    }
    stream_->time_base = encoder_->time_base;
    if (video) stream_->avg_frame_rate = encoder_->framerate;
    return {};
}

bool FFMMediaWriterInput::consumeMediaBuffer(const std::shared_ptr<AVMMediaBuffer>& buffer, std::int64_t bufferConfigurationToken) {
    token_ = bufferConfigurationToken;
    return consumeMediaBuffer(buffer);
}

bool FFMMediaWriterInput::consumeMediaBuffer(const std::shared_ptr<AVMMediaBuffer>& buffer) { return consumeBuffer(buffer, nullptr); }

bool FFMMediaWriterInput::consumeMediaBufferAtPresentationTime(const std::shared_ptr<AVMMediaBuffer>& buffer, const AVMTime& time) {
    return consumeBuffer(buffer, &time);
}

bool FFMMediaWriterInput::consumeBuffer(const std::shared_ptr<AVMMediaBuffer>& buffer, const AVMTime* time) {
    auto ffm = std::dynamic_pointer_cast<FFMMediaBuffer>(buffer);
    // A picture of the media base layer (as the platform reader hands them out) is encoded
    // from a frame over its own memory: pumps that pull from either family of reader feed
    // this input as they feed the platform's. Sound of that layer carries no sample layout
    // and stays refused, as do pictures for an input of encoded frames.
    const auto* platform = ffm ? nullptr : dynamic_cast<const AVMFoundationMediaBuffer*>(buffer.get());
    const AVMPixelBufferRef picture = platform && mediaType() == kAVMMediaTypeVideo && !preEncoded_ ? platform->imageBuffer() : nullptr;
    auto writer = writer_.lock();
    if ((!ffm && !picture) || !writer || isFinished() || !encoder_) {
        failWithError(writerError(AVERROR(EINVAL), "The buffer cannot be written by this input"));
        return false;
    }
    std::lock_guard lock(mutex_);
    foundation::Status status;
    if (picture) {
        const FFMFramePtr frame(picture->makeFrameReference());
        status = frame ? encode(frame.get(), time)
                       : foundation::Status(writerError(AVERROR(EINVAL), "The picture's pixel format has no FFmpeg layout"));
    } else if (const AVPacket* packet = ffm->bufferPacket()) {
        FFMPacketPtr copy(av_packet_clone(packet));
        if (!copy) return false;
        copy->stream_index = stream_->index;
        const AVRational base = encoder_->time_base;
        copy->pts = copy->dts = nextPts_++;
        copy->duration = 1;
        av_packet_rescale_ts(copy.get(), base, stream_->time_base);
        status = writer->writePacket(copy.get());
    } else if (const AVFrame* frame = ffm->bufferFrame()) {
        status = mediaType() == kAVMMediaTypeAudio ? encodeAudio(frame, false) : encode(frame, time);
    } else {
        status = writerError(AVERROR(EINVAL), "The buffer holds nothing to write");
    }
    if (!status) {
        failWithError(status.error());
        return false;
    }
    return AVMMediaWriterInput::consumeMediaBuffer(buffer);
}

foundation::Status FFMMediaWriterInput::writeEncodedPackets() {
    auto writer = writer_.lock();
    if (!writer) return writerError(AVERROR(EINVAL), "The writer is gone");
    FFMPacketPtr packet(av_packet_alloc());
    for (;;) {
        const int status = avcodec_receive_packet(encoder_.get(), packet.get());
        if (status == AVERROR(EAGAIN) || status == AVERROR_EOF) return {};
        if (status < 0) return writerError(status, "The encoder failed");
        packet->stream_index = stream_->index;
        av_packet_rescale_ts(packet.get(), encoder_->time_base, stream_->time_base);
        if (auto written = writer->writePacket(packet.get()); !written) return written;
        framesWritten_ += 1;
    }
}

foundation::Status FFMMediaWriterInput::encode(const AVFrame* frame, const AVMTime* time) {
    FFMFramePtr picture;
    if (frame->width != encoder_->width || frame->height != encoder_->height || frame->format != encoder_->pix_fmt) {
        if (!transformer_ || transformer_->inputWidth() != frame->width || transformer_->inputHeight() != frame->height ||
            transformer_->inputFormat() != frame->format)
            // On the machine's threads: the encoder waits for each picture.
            transformer_ = FFMVideoMediaTransformer::videoTransformer(frame->width, frame->height,
                                                                     static_cast<AVPixelFormat>(frame->format), encoder_->width,
                                                                     encoder_->height, encoder_->pix_fmt, 0);
        if (!transformer_) return writerError(AVERROR(EINVAL), "The picture cannot be converted for the encoder");
        picture.reset(transformer_->transformedFrame(frame));
    } else {
        picture.reset(av_frame_clone(frame));
    }
    if (!picture) return writerError(AVERROR(ENOMEM), "The picture could not be prepared");
    // A timed picture keeps its time at the output's constant rate: it goes to the frame
    // its time falls in; a frame its time skipped shows the picture before again, and a
    // picture whose frame was written already is left out, so the
    // pictures never drift from the sound by more than a frame (a variable-rate source
    // came out with every picture one frame after the last, up to a second off). Pictures
    // whose times go back, or leap more than five seconds on, begin a new source: they
    // follow on from the frames written.
    if (time && time->isNumeric() && time->timescale > 0) {
        const std::int64_t ticks = av_rescale_q_rnd(time->value, AVRational{1, time->timescale}, encoder_->time_base,
                                                    static_cast<AVRounding>(AV_ROUND_NEAR_INF | AV_ROUND_PASS_MINMAX));
        const auto leap = static_cast<std::int64_t>(std::ceil(5.0 / av_q2d(encoder_->time_base)));
        if (!timedOrigin_ || (lastTicks_ && ticks < *lastTicks_) || ticks - *timedOrigin_ - nextPts_ > leap)
            timedOrigin_ = ticks - nextPts_;
        lastTicks_ = ticks;
        const std::int64_t due = ticks - *timedOrigin_;
        if (due < nextPts_) return {};
        while (lastPicture_ && nextPts_ < due) {
            FFMFramePtr again(av_frame_clone(lastPicture_.get()));
            if (!again) return writerError(AVERROR(ENOMEM), "The picture could not be prepared");
            again->pts = nextPts_++;
            if (const int sent = avcodec_send_frame(encoder_.get(), again.get()); sent < 0)
                return writerError(sent, "The encoder refused a picture");
            if (auto written = writeEncodedPackets(); !written) return written;
        }
    }
    picture->pts = nextPts_++;
    // ProRes writes the colour description into each frame header from the frame. What the
    // settings ask for is the stream's (the container says it too) and comes first, so a
    // file never says two things; a picture keeps its own where they ask nothing.
    auto own = [](auto mine, auto given, auto stream, auto unspecified) {
        return mine != unspecified ? mine : given != unspecified ? given : stream;
    };
    auto asked = [&own](auto mine, auto given, auto stream, auto unspecified) {
        return stream != unspecified ? stream : own(mine, given, stream, unspecified);
    };
    picture->color_primaries = asked(picture->color_primaries, frame->color_primaries, encoder_->color_primaries, AVCOL_PRI_UNSPECIFIED);
    picture->color_trc = asked(picture->color_trc, frame->color_trc, encoder_->color_trc, AVCOL_TRC_UNSPECIFIED);
    picture->colorspace = asked(picture->colorspace, frame->colorspace, encoder_->colorspace, AVCOL_SPC_UNSPECIFIED);
    picture->color_range = own(picture->color_range, frame->color_range, encoder_->color_range, AVCOL_RANGE_UNSPECIFIED);
    picture->pict_type = AV_PICTURE_TYPE_NONE;
    lastPicture_.reset(av_frame_clone(picture.get()));
    const int sent = avcodec_send_frame(encoder_.get(), picture.get());
    if (sent < 0) return writerError(sent, "The encoder refused a picture");
    return writeEncodedPackets();
}

foundation::Status FFMMediaWriterInput::encodeAudio(const AVFrame* frame, bool flush) {
    const int channels = encoder_->ch_layout.nb_channels;
    if (!fifo_) fifo_ = av_audio_fifo_alloc(encoder_->sample_fmt, channels, 4096);
    if (!fifo_) return writerError(AVERROR(ENOMEM), "No memory for the audio queue");
    // Converts the frame's samples into the queue; with no frame, drains what the resampler
    // still holds: a rate change keeps its filter's last samples back until asked for them.
    auto convert = [&](const AVFrame* from) -> foundation::Status {
        const int room = swr_get_out_samples(resampler_, from ? from->nb_samples : 0);
        if (room < 0) return writerError(room, "The samples cannot be converted");
        if (room == 0 && !from) return {};
        FFMFramePtr converted(av_frame_alloc());
        converted->format = encoder_->sample_fmt;
        converted->nb_samples = std::max(room, 1);
        av_channel_layout_copy(&converted->ch_layout, &encoder_->ch_layout);
        if (av_frame_get_buffer(converted.get(), 0) < 0) return writerError(AVERROR(ENOMEM), "No memory for samples");
        const int count = swr_convert(resampler_, converted->data, converted->nb_samples,
                                      from ? const_cast<const std::uint8_t**>(from->extended_data) : nullptr,
                                      from ? from->nb_samples : 0);
        if (count < 0) return writerError(count, "The samples could not be converted");
        if (count > 0 && av_audio_fifo_write(fifo_, reinterpret_cast<void**>(converted->data), count) < count)
            return writerError(AVERROR(ENOMEM), "The audio queue is full");
        return {};
    };
    if (frame) {
        if (!resampler_) {
            AVChannelLayout input{};
            if (av_channel_layout_copy(&input, &frame->ch_layout) < 0) return writerError(AVERROR(EINVAL), "No channel layout");
            const int made = swr_alloc_set_opts2(&resampler_, &encoder_->ch_layout, encoder_->sample_fmt, encoder_->sample_rate,
                                                 &input, static_cast<AVSampleFormat>(frame->format), frame->sample_rate, 0, nullptr);
            av_channel_layout_uninit(&input);
            if (made < 0 || swr_init(resampler_) < 0) return writerError(AVERROR(EINVAL), "The samples cannot be converted");
        }
        if (auto converted = convert(frame); !converted) return converted;
    } else if (flush && resampler_) {
        if (auto drained = convert(nullptr); !drained) return drained;
    }
    const int capabilities = encoder_->codec->capabilities;
    const bool variable = (capabilities & AV_CODEC_CAP_VARIABLE_FRAME_SIZE) || encoder_->frame_size <= 0;
    const int chunk = variable ? 4096 : encoder_->frame_size;
    while (av_audio_fifo_size(fifo_) >= chunk || (flush && av_audio_fifo_size(fifo_) > 0)) {
        const int take = std::min(chunk, av_audio_fifo_size(fifo_));
        // The last frame goes short to an encoder that takes one, so the sound ends with its
        // last sample (AAC and Apple Lossless); silence fills it out only for encoders that
        // take whole frames alone.
        const bool shortLast = variable || (capabilities & AV_CODEC_CAP_SMALL_LAST_FRAME);
        FFMFramePtr piece(av_frame_alloc());
        piece->format = encoder_->sample_fmt;
        piece->nb_samples = shortLast ? take : chunk;
        piece->sample_rate = encoder_->sample_rate;
        av_channel_layout_copy(&piece->ch_layout, &encoder_->ch_layout);
        if (av_frame_get_buffer(piece.get(), 0) < 0) return writerError(AVERROR(ENOMEM), "No memory for samples");
        av_samples_set_silence(piece->data, 0, piece->nb_samples, channels, encoder_->sample_fmt);
        if (av_audio_fifo_read(fifo_, reinterpret_cast<void**>(piece->data), take) < take)
            return writerError(AVERROR(EIO), "The audio queue lost samples");
        piece->pts = nextPts_;
        nextPts_ += piece->nb_samples;
        const int sent = avcodec_send_frame(encoder_.get(), piece.get());
        if (sent < 0) return writerError(sent, "The encoder refused samples");
        if (auto written = writeEncodedPackets(); !written) return written;
    }
    return {};
}

foundation::Status FFMMediaWriterInput::finishInput() {
    std::lock_guard lock(mutex_);
    if (!encoder_ || preEncoded_) return {};
    if (mediaType() == kAVMMediaTypeVideo) {
        // Pictures are numbered in frames of the encoder's rate, so the next number is the
        // count of frames the pictures cover.
        const double rate = encoder_->framerate.num > 0 && encoder_->framerate.den > 0 ? av_q2d(encoder_->framerate) : 0.0;
        const std::uint64_t covered = nextPts_ > 0 ? static_cast<std::uint64_t>(nextPts_) : 0;
        for (std::uint64_t extra = fillerFramesToCoverKnownDuration(rate, covered, additionalFramesNeeded()); extra > 0 && lastPicture_;
             --extra) {
            FFMFramePtr again(av_frame_clone(lastPicture_.get()));
            if (auto encoded = encode(again.get()); !encoded) return encoded;
        }
    } else if (auto flushed = encodeAudio(nullptr, true); !flushed) {
        return flushed;
    }
    const int sent = avcodec_send_frame(encoder_.get(), nullptr);
    if (sent < 0 && sent != AVERROR_EOF) return writerError(sent, "The encoder could not be drained");
    return writeEncodedPackets();
}

}  // namespace outside::QuillonFFmpegToolbox
