/*
 * Reads a media file packet by packet, decodes the chosen streams and has one conversion group per
 * stream encode and write them, either all into one file or each audio stream into its own.
 * Decoders must be created first, then output streams with open encoders, then the headers are
 * written and the reading starts. Both ways share readAndConvert, which is told by a table which
 * output each input stream goes to. A canceled or damaged reading discards the outputs, and a
 * group that failed discards the file it wrote to. The work is done on the calling thread, before
 * the functions return.
 */
#include "conversion/ffmpeg/AVCExternalMediaConverter.hpp"

#include <algorithm>
#include <limits>

#include <fmt/format.h>

#include "outside/QuillonFFmpegToolbox/FFMBase.hpp"
#include "outside/QuillonFFmpegToolbox/FFMPacketRouter.hpp"
#include "outside/foundation/Date.hpp"
#include "outside/foundation/Log.hpp"

namespace mediorb {

namespace log = outside::foundation::log;
using outside::QuillonAVMediaFoundation::AVMOptions;
using outside::QuillonFFmpegToolbox::FFMBase;
using outside::QuillonFFmpegToolbox::FFMCodecContextPtr;
using outside::QuillonFFmpegToolbox::FFMFormatContext;
using outside::QuillonFFmpegToolbox::FFMPacketPtr;

namespace {

// The unit of a format context's duration and start time, used to compare packet stamps with them.
constexpr AVRational kMicroseconds{1, AV_TIME_BASE};

std::optional<std::int32_t> codecIdOption(const AVMOptions& options, const char* key) {
    // A missing value and one out of range both come back empty; the caller tells them apart by
    // asking whether the key is present.
    const auto value = options.integerValue(key);
    if (!value) return std::nullopt;
    if (*value < 0 || *value > std::numeric_limits<std::int32_t>::max()) return std::nullopt;
    return static_cast<std::int32_t>(*value);
}

// An opened decoder for the stream, decoding on as many threads as FFmpeg chooses.
FFMCodecContextPtr openDecoder(const AVStream* stream) {
    const AVCodec* codec = avcodec_find_decoder(stream->codecpar->codec_id);
    if (!codec) return nullptr;
    FFMCodecContextPtr context(avcodec_alloc_context3(codec));
    // The parameters bring in the codec's setup data, so they must be copied before the decoder is
    // opened.
    if (!context || avcodec_parameters_to_context(context.get(), stream->codecpar) < 0) return nullptr;
    // The stream parameters don't include the time base, so the decoder has to be given the unit
    // of the packets' stamps.
    context->pkt_timebase = stream->time_base;
    context->thread_count = 0;
    if (avcodec_open2(context.get(), codec, nullptr) < 0) return nullptr;
    return context;
}

}  // namespace

AVCodecID AVCExternalMediaConverter::pcmCodecForBitsPerSample(int bits) {
    // 8 bits are unsigned and 32 and 64 bits are floating point. Other sizes, such as 4 or 0,
    // become 16-bit integers.
    switch (bits) {
        case 8: return AV_CODEC_ID_PCM_U8;
        case 16: return AV_CODEC_ID_PCM_S16LE;
        case 24: return AV_CODEC_ID_PCM_S24LE;
        case 32: return AV_CODEC_ID_PCM_F32LE;
        case 64: return AV_CODEC_ID_PCM_F64LE;
        default: return AV_CODEC_ID_PCM_S16LE;
    }
}

std::shared_ptr<AVCExternalMediaConverter> AVCExternalMediaConverter::externalMediaConverterForMediaFile(
    const std::filesystem::path& path) {
    // The codecs are registered before the file is opened, as opening may already need them to
    // probe the streams.
    FFMBase::registerCodecs();
    auto opened = FFMFormatContext::openURL(path);
    if (!opened) return nullptr;
    std::shared_ptr<AVCExternalMediaConverter> converter(new AVCExternalMediaConverter());
    converter->inputFile_ = path;
    converter->input_ = std::move(opened.value());
    return converter;
}

bool AVCExternalMediaConverter::createDecodersForStreamsOfMediaTypes(const std::vector<AVMediaType>& mediaTypes) {
    AVFormatContext* context = inputContext();
    if (!context) return false;
    for (unsigned index = 0; index < context->nb_streams; ++index) {
        // The position in this array is the stream index that packets, groups and output tables
        // use throughout.
        AVStream* stream = context->streams[index];
        const AVMediaType type = stream->codecpar->codec_type;
        if (std::find(mediaTypes.begin(), mediaTypes.end(), type) == mediaTypes.end()) continue;
        // Cover art is stored as a video stream with a single picture and must not become a video
        // track.
        if (type == AVMEDIA_TYPE_VIDEO && (stream->disposition & AV_DISPOSITION_ATTACHED_PIC)) continue;
        FFMCodecContextPtr decoder = openDecoder(stream);
        // One stream without a decoder fails the whole call, but the groups made before it stay.
        // When no stream is of a wanted type the answer is still true.
        if (!decoder) return false;
        if (type == AVMEDIA_TYPE_VIDEO)
            videoConversionGroups_.push_back(
                AVCExternalVideoMediaConversionGroup::externalMediaConversionGroupWithInputStream(stream, std::move(decoder)));
        else if (type == AVMEDIA_TYPE_AUDIO)
            audioConversionGroups_.push_back(
                AVCExternalAudioMediaConversionGroup::externalMediaConversionGroupWithInputStream(stream, std::move(decoder)));
    }
    return true;
}

std::vector<AVCExternalMediaConversionGroupRef> AVCExternalMediaConverter::allConversionGroups() const {
    // Video groups come before audio groups, which also sets the order of the streams in a common
    // output file.
    std::vector<AVCExternalMediaConversionGroupRef> groups(videoConversionGroups_.begin(), videoConversionGroups_.end());
    groups.insert(groups.end(), audioConversionGroups_.begin(), audioConversionGroups_.end());
    return groups;
}

AVCExternalMediaConversionGroup* AVCExternalMediaConverter::groupOfStream(int streamIndex) const {
    // The list is a temporary copy, but the member vectors also own the groups, so the returned
    // pointer stays valid as long as the converter keeps them. The index is that of the input
    // stream; null means no decoder was made for it.
    for (const auto& group : allConversionGroups())
        if (group->inputStream() && group->inputStream()->index == streamIndex) return group.get();
    return nullptr;
}

AVCExternalMediaFileOutputRef AVCExternalMediaConverter::mediaOutputMechanismsForConversionWithOptions(
    const AVMOptions& options) {
    const auto video = codecIdOption(options, kAVCExternalConversionVideoCodecKey);
    const auto audio = codecIdOption(options, kAVCExternalConversionAudioCodecKey);
    const auto directory = options.stringValue(kAVCExternalConversionOutputDirectoryKey);
    const auto name = options.stringValue(kAVCExternalConversionPreferredNameKey);
    const auto extension = options.stringValue(kAVCExternalConversionPreferredExtensionKey);
    // A codec key that is present but unusable is an error, while a missing one is accepted and
    // passed on as 0. The directory, name and extension are all required.
    if ((options.contains(kAVCExternalConversionVideoCodecKey) && !video) ||
        (options.contains(kAVCExternalConversionAudioCodecKey) && !audio) || !directory || !name || !extension)
        return nullptr;
    auto output = AVCExternalMediaFileOutput::externalMediaFileOutputForVideoFormat(video.value_or(0), audio.value_or(0),
                                                                                    *directory, *name, *extension);
    if (!output) return nullptr;
    for (const auto& group : allConversionGroups()) {
        // No options are handed to the groups, so each encoder is set up from its decoder and the
        // output's default codec alone.
        AVStream* stream = group->createOutputStreamFromInputStream(group->inputStream(), *output, nullptr);
        bool ready = stream && group->encoderIsOpen();
        if (ready) group->setOutputStream(stream);
        // Audio needs its resampler and queue as well, and both are built from the open encoder,
        // so they must come after the stream. A group of another kind is ready once its encoder is
        // open.
        if (auto* audioGroup = dynamic_cast<AVCExternalAudioMediaConversionGroup*>(group.get()); ready && audioGroup)
            ready = audioGroup->buildAudioResamplerWithOptions(nullptr) && audioGroup->buildFIFOQueue();
        if (!ready) {
            // One stream that can't be set up gives up the whole file, rather than leaving out a
            // track.
            output->discardOutput();
            return nullptr;
        }
    }
    return output;
}

void AVCExternalMediaConverter::reportProgress(const AVPacket& packet) {
    if (!control_.progress) return;
    const AVFormatContext* context = inputContext();
    // Some packets carry no presentation time; the decoding time is close enough for progress.
    const std::int64_t stamp = packet.pts != AV_NOPTS_VALUE ? packet.pts : packet.dts;
    if (!context || context->duration <= 0 || stamp == AV_NOPTS_VALUE || packet.stream_index < 0 ||
        static_cast<unsigned>(packet.stream_index) >= context->nb_streams)
        return;
    const AVStream* stream = context->streams[packet.stream_index];
    // A file need not start at 0, so its start is subtracted to measure from its first moment.
    const std::int64_t start = context->start_time != AV_NOPTS_VALUE ? context->start_time : 0;
    // A stamp of 450000 in 1/90000 is 5000000 microseconds. With a start of 1000000 that leaves 4
    // seconds, and for a duration of 10 seconds the fraction is 0.4.
    const double at = static_cast<double>(av_rescale_q(stamp, stream->time_base, kMicroseconds) - start);
    const double fraction = std::clamp(at / static_cast<double>(context->duration), 0.0, 1.0);
    // Stamps can step back between streams and with reordered pictures, so only a rising fraction
    // is reported. A fraction of 0 is therefore not reported.
    if (fraction <= lastFraction_) return;
    lastFraction_ = fraction;
    control_.progress(fraction);
}

AVCExternalMediaConverter::ReadingEnd AVCExternalMediaConverter::readAndConvert(
    const std::vector<AVFormatContext*>& outputContextByStream) {
    AVFormatContext* context = inputContext();
    if (!context) return ReadingEnd::SourceDamaged;
    const unsigned streamCount = context->nb_streams;
    std::vector<AVCExternalMediaConversionGroup*> groups(streamCount, nullptr);
    // Looked up once for each stream, because groupOfStream builds a new list on every call and
    // would be costly per packet.
    for (unsigned index = 0; index < streamCount; ++index) groups[index] = groupOfStream(static_cast<int>(index));
    std::vector<std::int64_t> packetsRead(streamCount, 0);
    // An index beyond the table, as from a stream that appears while reading, has no output.
    auto outputOf = [&](int index) -> AVFormatContext* {
        return index >= 0 && static_cast<std::size_t>(index) < outputContextByStream.size() ? outputContextByStream[index]
                                                                                            : nullptr;
    };

    FFMPacketPtr packet(av_packet_alloc());
    if (!packet) return ReadingEnd::SourceDamaged;
    // Each reading starts its own progress, so an earlier run doesn't suppress the reports.
    lastFraction_ = 0.0;
    bool damaged = false;
    for (;;) {
        // Asked once before each packet. A cancel leaves without draining or flushing, and the
        // caller discards the unfinished output.
        if (control_.shouldCancel && control_.shouldCancel()) return ReadingEnd::Canceled;
        const int status = av_read_frame(context, packet.get());
        if (status == AVERROR_EOF) break;
        // Any status but the end of the file counts as damage, so no shortened file passes for a
        // complete one.
        if (status < 0) {
            damaged = true;
            break;
        }
        // FFmpeg marks a packet that the end of the file cut short.
        if (packet->flags & AV_PKT_FLAG_CORRUPT) {
            damaged = true;
            break;
        }
        const int index = packet->stream_index;
        if (index >= 0 && static_cast<unsigned>(index) < streamCount) {
            // Counted for each known stream, also those that aren't converted, because the check
            // after the loop compares all video streams with their index.
            packetsRead[index] += 1;
            AVCExternalMediaConversionGroup* group = groups[index];
            AVFormatContext* output = outputOf(index);
            if (group && output && group->decodeMethod()) {
                // To the decoder an empty packet means the end of its input, and it would then
                // refuse the packets that follow.
                if (packet->size > 0) {
                    // The block runs for each frame during this call, so encoding and writing
                    // happen before the next packet is read.
                    const int decoded = group->decodeMethod()(packet.get(), group->decoderContext(), [&](AVFrame* frame) {
                        group->passDecodedFrameToWriteQueue(frame, output);
                    });
                    // A packet that doesn't decode costs only its own frames, and the conversion
                    // goes on. Encoding and writing failures are kept by the group and make its
                    // output fail later.
                    if (decoded < 0) log::warning("A packet of stream {} did not decode and was dropped", index);
                }
                group->setPacketsProcessed(group->packetsProcessed() + 1);
            }
        }
        // Reads the packet's stamps, so it has to run before the packet is cleared for reuse.
        reportProgress(*packet);
        av_packet_unref(packet.get());
    }
    // A file whose index lists more pictures than could be read ended before its end.
    if (!damaged && context->pb && context->pb->eof_reached) {
        // With 300 pictures in the index and 290 packets read, the file is damaged. An nb_frames
        // of 0 means the container gives no number, and such a stream isn't checked.
        for (unsigned index = 0; index < streamCount; ++index) {
            const AVStream* stream = context->streams[index];
            if (stream->codecpar->codec_type == AVMEDIA_TYPE_VIDEO && stream->nb_frames > 0 &&
                packetsRead[index] < stream->nb_frames)
                damaged = true;
        }
    }
    // This returns before the decoders are drained, as the output will be discarded anyway.
    if (damaged) {
        log::error("The source {} ends before its last packet", inputFile_.string());
        return ReadingEnd::SourceDamaged;
    }

    // Every decoder may hold frames back (delay, frame threads): drain them all.
    for (unsigned index = 0; index < streamCount; ++index) {
        AVCExternalMediaConversionGroup* group = groups[index];
        AVFormatContext* output = outputOf(static_cast<int>(index));
        if (!group || !output || !group->decodeMethod()) continue;
        // A null packet makes the decoder give out the frames it still holds, and they take the
        // same way as the others. Afterwards it accepts no further packets.
        group->decodeMethod()(nullptr, group->decoderContext(),
                              [&](AVFrame* frame) { group->passDecodedFrameToWriteQueue(frame, output); });
    }
    log::debug("Done");
    // The flush ends the encoders' input, so it must wait until the drained frames have been
    // passed on.
    for (unsigned index = 0; index < streamCount; ++index)
        if (groups[index] && outputOf(static_cast<int>(index)))
            groups[index]->flushOutputToContext(outputOf(static_cast<int>(index)));
    // The last packet's stamp usually lies a little before the duration, so 1.0 is reported here
    // unless the loop already did.
    if (control_.progress && lastFraction_ < 1.0) {
        lastFraction_ = 1.0;
        control_.progress(1.0);
    }
    return ReadingEnd::Completed;
}

bool AVCExternalMediaConverter::convertWithMediaOutput(const AVCExternalMediaFileOutputRef& output) {
    if (!output || !output->formatContext()) return false;
    AVFormatContext* outputContext = output->formatContext();
    // The header needs the parameters of opened encoders, so all output streams must be set up by
    // now. The muxer may also fix its time bases here, before any packet is stamped.
    if (FFMBase::writeContainerHeader(outputContext, nullptr) < 0) {
        output->discardOutput();
        return false;
    }
    AVFormatContext* context = inputContext();
    // The table is indexed by input stream; an entry left null means that the stream's packets are
    // read and skipped.
    std::vector<AVFormatContext*> outputs(context ? context->nb_streams : 0, nullptr);
    // All groups share one muxer, which interleaves their packets.
    for (const auto& group : allConversionGroups())
        if (group->inputStream() && group->outputStream()) outputs[group->inputStream()->index] = outputContext;
    lastReadingEnd_ = readAndConvert(outputs);
    bool failed = lastReadingEnd_ != ReadingEnd::Completed;
    // One failed group spoils the whole file, since its track would be incomplete.
    for (const auto& group : allConversionGroups()) failed |= group->outputFailed();
    if (failed) {
        output->discardOutput();
        return false;
    }
    // The trailer completes the file, and many containers can't be played without it. It is
    // written only when each packet went through, and a failure here discards the file too.
    if (av_write_trailer(outputContext) < 0) {
        log::error("Trailer write error");
        output->discardOutput();
        return false;
    }
    return output->closeOutputContext();
}

bool AVCExternalMediaConverter::convertWithMediaOutputRegistry(OutputRegistry* registry) {
    if (!registry) return false;
    bool allWritten = true;
    // An output whose header can't be written is discarded and removed, while the others go on.
    // erase gives the next entry, so the iterator moves on by itself only when nothing was
    // removed.
    for (auto it = registry->begin(); it != registry->end();) {
        if (!it->second || !it->second->formatContext() || FFMBase::writeContainerHeader(it->second->formatContext(), nullptr) < 0) {
            log::error("Error");
            if (it->second) it->second->discardOutput();
            it = registry->erase(it);
            allWritten = false;
        } else {
            ++it;
        }
    }
    AVFormatContext* context = inputContext();
    std::vector<AVFormatContext*> outputs(context ? context->nb_streams : 0, nullptr);
    // The registry's key is the input stream index, and each stream gets the muxer of its own
    // file.
    for (const auto& [index, output] : *registry)
        if (index >= 0 && static_cast<std::size_t>(index) < outputs.size()) outputs[index] = output->formatContext();
    // The source is read a single time for all the files together.
    lastReadingEnd_ = readAndConvert(outputs);

    for (auto it = registry->begin(); it != registry->end();) {
        AVCExternalMediaConversionGroup* group = groupOfStream(it->first);
        // A canceled or damaged reading fails all the files, but a group that failed takes down
        // only its own.
        bool written = lastReadingEnd_ == ReadingEnd::Completed && group && !group->outputFailed();
        // The trailer must be written before the file is closed, and a failure in either makes the
        // output count as not written.
        if (written && av_write_trailer(it->second->formatContext()) < 0) written = false;
        if (written) written = it->second->closeOutputContext();
        if (!written) {
            it->second->discardOutput();
            // After this loop the registry holds just the outputs that were finished, and the
            // caller collects its files from it.
            it = registry->erase(it);
            allWritten = false;
        } else {
            ++it;
        }
    }
    return allWritten;
}

void AVCExternalMediaConverter::asynchronuslyExtractAndConvertToLPCMAudioChannelsInMediaFile(
    const std::filesystem::path& sourceFile, const std::filesystem::path& outputDirectory, const AVMOptions*,
    const DispatchQueue&, const CompletionHandler& completionHandler, const AVCExternalConversionControl& control) {
    std::vector<std::filesystem::path> files;
    auto converter = externalMediaConverterForMediaFile(sourceFile);
    if (!converter) {
        // The handler is also called when the source doesn't open, with an empty list.
        if (completionHandler) completionHandler(files, std::nullopt);
        return;
    }
    converter->setConversionControl(control);
    // The failure is only logged: streams whose groups were made before it are still extracted.
    if (!converter->createDecodersForStreamsOfMediaTypes({AVMEDIA_TYPE_AUDIO})) log::error("Failed to create the decoders");
    if (converter->audioConversionGroups().empty()) log::error("Error");

    const AVOutputFormat* wave = av_guess_format("wav", nullptr, nullptr);
    OutputRegistry registry;
    AVFormatContext* context = converter->inputContext();
    for (unsigned index = 0; index < context->nb_streams; ++index) {
        const AVStream* stream = context->streams[index];
        if (stream->codecpar->codec_type != AVMEDIA_TYPE_AUDIO) continue;
        auto* group = dynamic_cast<AVCExternalAudioMediaConversionGroup*>(converter->groupOfStream(static_cast<int>(index)));
        // A stream without a decoder has no group and is left out of the result.
        if (!group) continue;
        // The stream index keeps the names of one run apart, and the time in seconds those of
        // different runs.
        const std::string stem = fmt::format("AudioFile-{}-{:f}", index,
                                             outside::foundation::Date::now().timeIntervalSinceReferenceDate());
        auto output = AVCExternalMediaFileOutput::externalMediaFileOutputAtFreeName(outputDirectory, stem, "wav", wave);
        if (!output) continue;
        // Each stream keeps its own sample size: 24-bit samples are never written as 16-bit.
        int bits = av_get_bits_per_sample(stream->codecpar->codec_id);
        // Compressed codecs have no fixed sample size and answer 0, so the size of the decoded
        // samples is used. A decoder giving 4-byte floats leads to 32 bits and float PCM, while a
        // 24-bit PCM source keeps its 24.
        if (bits == 0) bits = 8 * av_get_bytes_per_sample(group->decoderContext()->sample_fmt);
        // Must precede the creation of the output stream, which picks its encoder from this codec.
        output->setDefaultAudioCodec(pcmCodecForBitsPerSample(bits));
        AVStream* outputStream = group->createOutputStreamFromInputStream(group->inputStream(), *output, nullptr);
        // The order matters: the encoder has to be open before the resampler and the queue can be
        // built from it.
        if (!outputStream || !group->encoderIsOpen() || !group->buildAudioResamplerWithOptions(nullptr) ||
            !group->buildFIFOQueue()) {
            log::error("Failed to build the resampler");
            output->discardOutput();
            // Only this stream is given up; the remaining ones are still tried.
            continue;
        }
        group->setOutputStream(outputStream);
        // The output moves into the registry under its input stream index, which is how the
        // conversion pairs it with its group.
        registry.emplace(static_cast<int>(index), std::move(output));
    }
    // The result isn't needed, because outputs that failed are no longer in the registry
    // afterwards.
    converter->convertWithMediaOutputRegistry(&registry);
    std::error_code ignored;
    // The error code keeps exists from throwing; a file that can't be checked isn't listed.
    for (const auto& [index, output] : registry)
        if (std::filesystem::exists(output->outputFile(), ignored)) files.push_back(output->outputFile());
    if (completionHandler) completionHandler(files, std::nullopt);
}

bool AVCExternalMediaConverter::asynchronuslyConvertMediaFile(const std::filesystem::path& sourceFile,
                                                              const AVMOptions& conversionOptions, const DispatchQueue&,
                                                              const CompletionHandler& completionHandler,
                                                              const AVCExternalConversionControl& control) {
    bool written = false;
    std::vector<std::filesystem::path> files;
    if (auto converter = externalMediaConverterForMediaFile(sourceFile)) {
        converter->setConversionControl(control);
        std::vector<AVMediaType> types;
        // A codec of 0, or none given, leaves that kind of stream out of the conversion
        // altogether.
        if (conversionOptions.integerValue(kAVCExternalConversionVideoCodecKey, 0) != 0) types.push_back(AVMEDIA_TYPE_VIDEO);
        if (conversionOptions.integerValue(kAVCExternalConversionAudioCodecKey, 0) != 0) types.push_back(AVMEDIA_TYPE_AUDIO);
        if (!converter->createDecodersForStreamsOfMediaTypes(types)) {
            log::error("Could not create decoding mechanisms for the input media streams");
        } else if (auto output = converter->mediaOutputMechanismsForConversionWithOptions(conversionOptions)) {
            // The path is taken before the conversion, which closes or discards the output.
            const std::filesystem::path path = output->outputFile();
            written = converter->convertWithMediaOutput(output);
            if (written) files.push_back(path);
        }
    }
    // Called on every outcome: the list holds the one file after a success and is empty otherwise,
    // matching the returned value.
    if (completionHandler) completionHandler(files, std::nullopt);
    return written;
}

bool AVCExternalMediaConverter::asynchronuslyConvertToOutputFile(const std::filesystem::path& outputFile,
                                                                 const DispatchQueue&) {
    auto output = AVCExternalMediaFileOutput::externalMediaFileOutputForFile(outputFile);
    if (!output) return false;
    // Sets up streams, encoders and resamplers as a conversion would, but builds no queue and
    // writes no header.
    for (const auto& group : allConversionGroups()) {
        AVStream* stream = group->createOutputStreamFromInputStream(group->inputStream(), *output, nullptr);
        if (stream) group->setOutputStream(stream);
        if (auto* audioGroup = dynamic_cast<AVCExternalAudioMediaConversionGroup*>(group.get()))
            if (!stream || !audioGroup->buildAudioResamplerWithOptions(nullptr)) log::error("Failed to build the resampler");
    }
    // Nothing is converted here: the empty file would only mislead.
    output->discardOutput();
    return false;
}

void AVCExternalMediaConverter::asynchronuslyExtractAudioChannelsFromMediaFile(const std::filesystem::path& sourceFile,
                                                                               const std::filesystem::path&, std::int64_t,
                                                                               const AVMOptions*, const DispatchQueue&,
                                                                               const CompletionHandler&) {
    auto converter = externalMediaConverterForMediaFile(sourceFile);
    if (!converter) return;
    if (!converter->createDecodersForStreamsOfMediaTypes({AVMEDIA_TYPE_AUDIO}))
        log::error("Could not create decoding mechanisms for the input media streams");
}

void AVCExternalMediaConverter::asynchronuslyExtractAudioChannelsFromMediaFile(const std::filesystem::path& sourceFile,
                                                                               const std::filesystem::path& outputDirectory,
                                                                               const DispatchQueue& dispatchQueue,
                                                                               const CompletionHandler& completionHandler) {
    // Passes on to the longer overload without options; the work happens there.
    asynchronuslyExtractAudioChannelsFromMediaFile(sourceFile, outputDirectory, -1, nullptr, dispatchQueue,
                                                   completionHandler);
}

}  // namespace mediorb
