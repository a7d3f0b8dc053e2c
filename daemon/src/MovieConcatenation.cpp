/*
 * Joins movies into one mov file by copying their packets, without decoding them.
 * writeConcatenatedMovie first opens the inputs to choose those that fit and to make the output
 * tracks, which must exist before the header is written. It then has copyPass reopen the files and
 * copy the packets, one pass for each video stream. Video runs on end to end in a single track,
 * while an audio stream gets a track of its own that starts at zero. The output clocks are shared
 * by the passes, so decoding times keep rising from one file to the next.
 */
#include "MovieConcatenation.hpp"

extern "C" {
#include <libavcodec/avcodec.h>
#include <libavformat/avformat.h>
#include <libavutil/mathematics.h>
}

#include <algorithm>
#include <limits>
#include <memory>
#include <optional>

#include <fmt/format.h>

#include "ToolProcess.hpp"
#include "outside/foundation/Log.hpp"

namespace framewell::detail {

namespace fnd = outside::foundation;
namespace fs = std::filesystem;

namespace {

constexpr const char* kConcatenationDomain = "framewell.merge";

// An averror of 0 means FFmpeg gave no cause, and the reason stays empty.
fnd::Error mergeError(std::string description, int averror = 0) {
    std::string reason;
    if (averror != 0) {
        char text[AV_ERROR_MAX_STRING_SIZE] = {};
        av_strerror(averror, text, sizeof text);
        reason = text;
    }
    return fnd::Error::make(kConcatenationDomain, 1, std::move(description), std::move(reason));
}

struct InputCloser {
    void operator()(AVFormatContext* context) const { avformat_close_input(&context); }
};
using Input = std::unique_ptr<AVFormatContext, InputCloser>;

struct OutputCloser {
    void operator()(AVFormatContext* context) const {
        // avformat_free_context does not close the file behind pb, so that is done first. After a
        // successful merge pb is already null and this step is skipped.
        if (context->pb) avio_closep(&context->pb);
        avformat_free_context(context);
    }
};
using Output = std::unique_ptr<AVFormatContext, OutputCloser>;

struct PacketFree {
    void operator()(AVPacket* packet) const { av_packet_free(&packet); }
};

// Only FFmpeg's file protocol is read: a path can never be taken for another protocol.
Input openInput(const std::string& path) {
    if (!isRegularInputFile(path)) return nullptr;
    AVDictionary* options = nullptr;
    // The whitelist also binds what the demuxer opens by itself, such as files that a playlist
    // refers to.
    av_dict_set(&options, "protocol_whitelist", "file", 0);
    AVFormatContext* context = nullptr;
    const std::string url = "file:" + absolutePath(path);
    const int opened = avformat_open_input(&context, url.c_str(), nullptr, &options);
    // avformat_open_input leaves the options it did not use in the dictionary, so it is freed
    // whether or not the open succeeded.
    av_dict_free(&options);
    // A failed open has already freed the context, so Input takes ownership only after this check.
    if (opened < 0) return nullptr;
    Input input(context);
    if (avformat_find_stream_info(context, nullptr) < 0) return nullptr;
    return input;
}

bool isVideo(const AVStream* stream) {
    // An attached picture is cover art stored as a video stream; counting it would put a still
    // image into the video track.
    return stream->codecpar->codec_type == AVMEDIA_TYPE_VIDEO && !(stream->disposition & AV_DISPOSITION_ATTACHED_PIC);
}

// One merged file: its video streams in the order they play and where its audio goes.
struct MergedFile {
    // The path is kept rather than an open input, so many files do not stay open at once; copyPass
    // opens it again.
    std::string path;
    // Input stream indexes in playing order, which is the reverse of their order in the file.
    std::vector<int> videoStreams;
    std::vector<std::pair<int, int>> audioStreams;  // input stream, output stream
};

// Per output stream: the last decoding time written, so times only ever rise.
struct OutputClock {
    std::int64_t lastDts = std::numeric_limits<std::int64_t>::min();  // none written yet
};

// This is the same value as AV_NOPTS_VALUE, so no valid time can be mistaken for it.
constexpr std::int64_t kNoTime = std::numeric_limits<std::int64_t>::min();
constexpr std::int64_t kLastTime = std::numeric_limits<std::int64_t>::max();

// (time - first) from one time base in another, plus the offset; none out of range.
std::optional<std::int64_t> shiftedTime(std::int64_t time, std::int64_t first, AVRational from, AVRational to,
                                        std::int64_t offset) {
    // With time 1500, first 500, a base of 1/1000 going to 1/600 and offset 1200, the relative
    // time 1000 becomes 600 and the result is 1800.
    std::int64_t relative = 0;
    if (__builtin_sub_overflow(time, first, &relative)) return std::nullopt;
    // av_rescale_q_rnd reports a result that does not fit as the lowest 64-bit value, which equals
    // AV_NOPTS_VALUE and is caught by the test below.
    const std::int64_t rescaled = av_rescale_q_rnd(relative, from, to, AVRounding(AV_ROUND_NEAR_INF | AV_ROUND_PASS_MINMAX));
    std::int64_t shifted = 0;
    if (rescaled == AV_NOPTS_VALUE || __builtin_add_overflow(rescaled, offset, &shifted)) return std::nullopt;
    return shifted;
}

// Copies the packets of the chosen streams of one pass over the file. Video packets go
// to the output's video track shifted to start at videoOffset; their end (in the
// track's time base) is returned through videoEnd.
fnd::Status copyPass(const MergedFile& file, std::optional<int> videoStream, int videoTrack, bool withAudio,
                     AVFormatContext* output, std::int64_t videoOffset, std::int64_t& videoEnd,
                     std::vector<OutputClock>& clocks) {
    Input input = openInput(file.path);
    if (!input) return mergeError(fmt::format("\"{}\" no longer opens", file.path));
    // Maps input streams to output tracks; -1 marks a stream whose packets are dropped. The
    // indexes come from an earlier open of the file, so they are checked against the stream count
    // found now.
    std::vector<int> target(input->nb_streams, -1);
    if (videoStream && *videoStream < static_cast<int>(input->nb_streams)) target[*videoStream] = videoTrack;
    if (withAudio)
        for (auto [in, out] : file.audioStreams)
            if (in < static_cast<int>(input->nb_streams)) target[in] = out;
    // Times are counted from the first decoding time seen in the same input stream, so a stream
    // that starts at 5000 still begins at its offset.
    std::vector<std::int64_t> firstTime(input->nb_streams, AV_NOPTS_VALUE);
    std::unique_ptr<AVPacket, PacketFree> packet(av_packet_alloc());
    if (!packet) return mergeError("No memory for a packet");
    for (;;) {
        const int read = av_read_frame(input.get(), packet.get());
        if (read == AVERROR_EOF) break;
        if (read < 0) return mergeError(fmt::format("\"{}\" could not be read", file.path), read);
        const int in = packet->stream_index;
        if (in < 0 || in >= static_cast<int>(target.size()) || target[in] < 0) {
            av_packet_unref(packet.get());
            continue;
        }
        const int out = target[in];
        const AVRational inBase = input->streams[in]->time_base;
        const AVRational outBase = output->streams[out]->time_base;
        // A packet with one time uses it for both. With neither, both stay unset and the packet
        // gets the next free time of its track.
        if (packet->dts == AV_NOPTS_VALUE) packet->dts = packet->pts;
        if (packet->pts == AV_NOPTS_VALUE) packet->pts = packet->dts;
        if (packet->dts != AV_NOPTS_VALUE && firstTime[in] == AV_NOPTS_VALUE) firstTime[in] = packet->dts;
        const std::int64_t first = firstTime[in] == AV_NOPTS_VALUE ? 0 : firstTime[in];
        const bool video = videoStream && out == videoTrack;
        const std::int64_t offset = video ? videoOffset : 0;
        auto& clock = clocks[static_cast<std::size_t>(out)];
        // The next free time is 0 on an unused track, otherwise one past the last. The guard
        // avoids overflow at the highest value, which is refused further down.
        const std::int64_t next = clock.lastDts == kNoTime ? 0 : clock.lastDts + (clock.lastDts < kLastTime ? 1 : 0);
        // Times of a damaged or hostile file may lie anywhere: out of range is an error,
        // never an overflow.
        const auto dtsShifted = packet->dts == AV_NOPTS_VALUE ? std::optional<std::int64_t>(next)
                                                               : shiftedTime(packet->dts, first, inBase, outBase, offset);
        const auto ptsShifted = packet->pts == AV_NOPTS_VALUE ? dtsShifted
                                                               : shiftedTime(packet->pts, first, inBase, outBase, offset);
        // A negative duration counts as zero, so a packet's end does not fall before its start.
        const std::int64_t duration = std::max<std::int64_t>(0, av_rescale_q(packet->duration, inBase, outBase));
        // Once the clock stands at the highest value no later time exists, and adding one below
        // would overflow.
        if (!dtsShifted || !ptsShifted || duration == AV_NOPTS_VALUE || clock.lastDts == kLastTime) {
            return mergeError(fmt::format("\"{}\" has times out of range", file.path));
        }
        std::int64_t dts = *dtsShifted;
        // The muxer refuses decoding times that do not rise: if the last was 900 and this one is
        // also 900, it becomes 901. This also covers the seam between two files.
        if (clock.lastDts != kNoTime && dts <= clock.lastDts) dts = clock.lastDts + 1;
        // Raising dts may have moved it past pts, and a packet must not be shown before it is
        // decoded.
        const std::int64_t pts = std::max(*ptsShifted, dts);
        std::int64_t end = 0;
        if (__builtin_add_overflow(pts, duration, &end)) return mergeError(fmt::format("\"{}\" has times out of range", file.path));
        // Reordered frames mean the last packet read need not end last: ends of 300, 500 and 400
        // give 500.
        if (video) videoEnd = std::max(videoEnd, end);
        clock.lastDts = dts;
        packet->dts = dts;
        packet->pts = pts;
        packet->duration = duration;
        packet->stream_index = out;
        // The byte position belongs to the input file and means nothing in the output, so it is
        // marked unknown.
        packet->pos = -1;
        const int written = av_write_frame(output, packet.get());
        // av_write_frame leaves the packet's reference with the caller, so it is released here,
        // before the result is checked, and the packet can be reused.
        av_packet_unref(packet.get());
        if (written < 0) return mergeError("A packet could not be written to the merged movie", written);
    }
    return {};
}

}  // namespace

// Returns how many files were merged, not counting those left out. A file that does not open or
// fit is skipped with a warning; a failure while copying ends the whole merge.
fnd::Result<std::size_t> writeConcatenatedMovie(const std::vector<std::string>& files, const fs::path& output) {
    AVFormatContext* rawOutput = nullptr;
    const std::string url = "file:" + absolutePath(output.string());
    // The format is fixed to mov, whatever extension the output path has.
    int result = avformat_alloc_output_context2(&rawOutput, nullptr, "mov", url.c_str());
    if (result < 0 || !rawOutput) return mergeError("The merged movie could not be set up", result);
    Output out(rawOutput);

    // The one video track takes its parameters from the first file with video.
    AVStream* videoTrack = nullptr;
    std::vector<MergedFile> merged;
    for (const auto& path : files) {
        Input input = openInput(path);
        if (!input) {
            fnd::log::warning("Merge: \"{}\" does not open as a movie and is left out", path);
            continue;
        }
        MergedFile file{path, {}, {}};
        bool fits = true;
        for (unsigned i = 0; i < input->nb_streams; ++i) {
            const AVStream* stream = input->streams[i];
            if (!isVideo(stream)) continue;
            if (videoTrack) {
                const AVCodecParameters* reference = videoTrack->codecpar;
                // One video stream that differs in codec, width or height is enough to leave out
                // the whole file, its audio included.
                fits = fits && stream->codecpar->codec_id == reference->codec_id &&
                       stream->codecpar->width == reference->width && stream->codecpar->height == reference->height;
            }
            file.videoStreams.push_back(static_cast<int>(i));
        }
        // Each track is inserted at time zero before what came before it, so within a
        // file the later video stream plays first.
        std::reverse(file.videoStreams.begin(), file.videoStreams.end());
        // Decided before tracks are made for this file, since a track cannot be taken back and
        // would stay empty in the output.
        if (!fits) {
            fnd::log::warning("Merge: the video of \"{}\" differs from the first file's and is left out", path);
            continue;
        }
        if (!file.videoStreams.empty() && !videoTrack) {
            videoTrack = avformat_new_stream(out.get(), nullptr);
            if (!videoTrack) return mergeError("The merged movie's video track could not be made");
            // The list is already reversed, so for video streams 0 and 2 the parameters come from
            // 2, the one that plays first.
            const AVStream* source = input->streams[file.videoStreams.front()];
            if (avcodec_parameters_copy(videoTrack->codecpar, source->codecpar) < 0)
                return mergeError("The merged movie's video track could not be made");
            // A tag from the source container may not be valid in mov; zero lets the muxer choose
            // one.
            videoTrack->codecpar->codec_tag = 0;
            // This is a request: writing the header may change the time base, so copyPass reads it
            // from the output stream again.
            videoTrack->time_base = source->time_base;
            videoTrack->avg_frame_rate = source->avg_frame_rate;
        }
        merged.push_back(std::move(file));
        // The reference holds because nothing is added to merged until the next file.
        auto& current = merged.back();
        for (unsigned i = 0; i < input->nb_streams; ++i) {
            const AVStream* stream = input->streams[i];
            if (stream->codecpar->codec_type != AVMEDIA_TYPE_AUDIO) continue;
            AVStream* track = avformat_new_stream(out.get(), nullptr);
            if (!track || avcodec_parameters_copy(track->codecpar, stream->codecpar) < 0)
                return mergeError("An audio track of the merged movie could not be made");
            track->codecpar->codec_tag = 0;
            track->time_base = stream->time_base;
            current.audioStreams.emplace_back(static_cast<int>(i), track->index);
        }
    }
    if (merged.empty()) return mergeError("None of the files could be merged");
    result = avio_open(&out->pb, url.c_str(), AVIO_FLAG_WRITE);
    if (result < 0) return mergeError(fmt::format("\"{}\" could not be written", output.string()), result);
    // The tracks and their time bases are settled from here on, so packets can be written only
    // after this call.
    result = avformat_write_header(out.get(), nullptr);
    if (result < 0) return mergeError("The merged movie's header could not be written", result);

    std::vector<OutputClock> clocks(out->nb_streams);
    // Counted in the video track's time base, as is the end that copyPass reports.
    std::int64_t videoOffset = 0;
    for (const auto& file : merged) {
        bool audioCopied = false;
        for (int stream : file.videoStreams) {
            // Starting from the current offset means a pass that yields no video packets leaves
            // the offset where it was.
            std::int64_t videoEnd = videoOffset;
            // Audio goes along with the file's first video pass only; a second pass would write
            // the same packets again. videoTrack is set here, because a file with video streams
            // either made it or was compared with it.
            auto copied = copyPass(file, stream, videoTrack->index, !audioCopied, out.get(), videoOffset, videoEnd, clocks);
            if (!copied) return copied.error();
            audioCopied = true;
            // If the first stream ends at 600 and the next lasts 450, the next starts at 600 and
            // the offset moves on to 1050.
            videoOffset = std::max(videoOffset, videoEnd);
        }
        // A file without video still needs a pass for its audio. It starts at zero and does not
        // move the video offset.
        if (!audioCopied && !file.audioStreams.empty()) {
            std::int64_t unused = 0;
            auto copied = copyPass(file, std::nullopt, -1, true, out.get(), 0, unused, clocks);
            if (!copied) return copied.error();
        }
    }
    result = av_write_trailer(out.get());
    if (result < 0) return mergeError("The merged movie could not be finished", result);
    // Closing here brings out write errors that the deleter would drop. avio_closep also nulls pb,
    // so the file is not closed twice.
    result = avio_closep(&out->pb);
    if (result < 0) return mergeError(fmt::format("\"{}\" could not be written", output.string()), result);
    return merged.size();
}

}  // namespace framewell::detail
