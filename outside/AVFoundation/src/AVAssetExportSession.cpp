#include "outside/AVFoundation/AVAssetExportSession.hpp"

#include <string_view>
#include <thread>

extern "C" {
#include <libavformat/avformat.h>
}

#include "Decoding.hpp"
#include "outside/AVFoundation/AVAsset.hpp"

namespace outside::AVFoundation {

namespace {

struct InputCloser {
    void operator()(AVFormatContext* context) const { avformat_close_input(&context); }
};
using InputPtr = std::unique_ptr<AVFormatContext, InputCloser>;

struct OutputCloser {
    void operator()(AVFormatContext* context) const {
        if (context && context->pb) avio_closep(&context->pb);
        avformat_free_context(context);
    }
};
using OutputPtr = std::unique_ptr<AVFormatContext, OutputCloser>;

InputPtr openInput(const std::filesystem::path& url) {
    AVFormatContext* context = nullptr;
    if (avformat_open_input(&context, url.c_str(), nullptr, nullptr) < 0) return nullptr;
    InputPtr input(context);
    if (avformat_find_stream_info(context, nullptr) < 0) return nullptr;
    return input;
}

AVMediaType mediaTypeOf(const AVStream* stream) {
    switch (stream->codecpar->codec_type) {
        case AVMEDIA_TYPE_VIDEO: return AVMediaTypeVideo;
        case AVMEDIA_TYPE_AUDIO: return AVMediaTypeAudio;
        default: return {};
    }
}

}  // namespace

bool AVMutableComposition::insertTracksOfMediaType(const std::filesystem::path& url, AVMediaType mediaType,
                                                   std::size_t limit) {
    InputPtr input = openInput(url);
    if (!input) return false;
    std::vector<TrackSource> found;
    for (unsigned i = 0; i < input->nb_streams && (limit == 0 || found.size() < limit); ++i)
        if (mediaTypeOf(input->streams[i]) == mediaType) found.push_back(TrackSource{url, static_cast<int>(i)});
    if (found.empty()) return false;
    tracks_.insert(tracks_.end(), found.begin(), found.end());
    return true;
}

std::shared_ptr<AVAssetExportSession> AVAssetExportSession::exportSessionWithAsset(std::shared_ptr<AVMutableComposition> asset,
                                                                                   const std::string& presetName) {
    if (!asset || presetName != AVAssetExportPresetPassthrough) return nullptr;
    auto session = std::make_shared<AVAssetExportSession>();
    session->asset_ = std::move(asset);
    return session;
}

AVAssetExportSessionStatus AVAssetExportSession::status() const {
    std::lock_guard lock(mutex_);
    return status_;
}

std::optional<foundation::Error> AVAssetExportSession::error() const {
    std::lock_guard lock(mutex_);
    return error_;
}

void AVAssetExportSession::exportAsynchronouslyWithCompletionHandler(std::function<void()> handler) {
    {
        std::lock_guard lock(mutex_);
        status_ = AVAssetExportSessionStatus::Exporting;
    }
    std::thread([self = shared_from_this(), handler = std::move(handler)] {
        foundation::Status result = self->run();
        {
            std::lock_guard lock(self->mutex_);
            self->status_ = result.ok() ? AVAssetExportSessionStatus::Completed : AVAssetExportSessionStatus::Failed;
            if (!result.ok()) self->error_ = result.error();
        }
        if (handler) handler();
    }).detach();
}

foundation::Status AVAssetExportSession::run() {
    if (asset_->tracks().empty()) return detail::avError(AVErrorOperationNotAllowed, "Nothing to export", "no track");
    std::error_code ec;
    if (outputURL_.empty() || std::filesystem::exists(outputURL_, ec))
        return detail::avError(AVErrorOperationNotAllowed, "The file cannot be written", "it exists or is not named");
    const char* format = fileType_ == AVFileTypeMPEG4 ? "mp4" : "mov";
    AVFormatContext* raw = nullptr;
    if (avformat_alloc_output_context2(&raw, nullptr, format, outputURL_.c_str()) < 0 || !raw)
        return detail::avError(AVErrorOperationNotAllowed, "The file cannot be written", "no container");
    OutputPtr output(raw);

    // One reader per track, each with the stream it copies and the output stream.
    struct Source {
        InputPtr input;
        int inputStream = 0;
        AVStream* outputStream = nullptr;
        AVPacket* pending = nullptr;
        bool ended = false;
    };
    std::vector<Source> sources;
    for (const auto& track : asset_->tracks()) {
        Source source;
        source.input = openInput(track.url);
        if (!source.input || track.streamIndex < 0 || static_cast<unsigned>(track.streamIndex) >= source.input->nb_streams)
            return detail::avError(AVErrorOperationNotAllowed, "A source cannot be read", track.url.string());
        source.inputStream = track.streamIndex;
        const AVStream* in = source.input->streams[track.streamIndex];
        source.outputStream = avformat_new_stream(output.get(), nullptr);
        if (!source.outputStream || avcodec_parameters_copy(source.outputStream->codecpar, in->codecpar) < 0)
            return detail::avError(AVErrorOperationNotAllowed, "The file cannot be written", "no stream");
        // A tag of another container means nothing here; QuickTime tags carry over.
        if (std::string_view(source.input->iformat->name).find("mov") == std::string_view::npos)
            source.outputStream->codecpar->codec_tag = 0;
        source.outputStream->time_base = in->time_base;
        sources.push_back(std::move(source));
    }
    if (avio_open(&output->pb, outputURL_.c_str(), AVIO_FLAG_WRITE) < 0)
        return detail::avError(AVErrorOperationNotAllowed, "The file cannot be written", outputURL_.string());
    // A failed export leaves no half-written file behind.
    struct RemoveUnlessKept {
        const std::filesystem::path& path;
        bool keep = false;
        ~RemoveUnlessKept() {
            std::error_code error;
            if (!keep) std::filesystem::remove(path, error);
        }
    } partial{outputURL_};
    AVDictionary* muxing = nullptr;
    if (optimizeForNetworkUse_) av_dict_set(&muxing, "movflags", "+faststart", 0);
    const int headed = avformat_write_header(output.get(), &muxing);
    av_dict_free(&muxing);
    if (headed < 0) return detail::avError(AVErrorOperationNotAllowed, "The file cannot be written", "header");

    auto freePending = [&sources] {
        for (auto& source : sources) av_packet_free(&source.pending);
    };
    // Packets go out in time order across the sources, so the muxer's queue stays short.
    for (;;) {
        Source* next = nullptr;
        for (auto& source : sources) {
            while (!source.ended && !source.pending) {
                AVPacket* packet = av_packet_alloc();
                if (!packet || av_read_frame(source.input.get(), packet) < 0) {
                    av_packet_free(&packet);
                    source.ended = true;
                } else if (packet->stream_index == source.inputStream) {
                    source.pending = packet;
                } else {
                    av_packet_free(&packet);
                }
            }
            if (!source.pending) continue;
            const AVRational base = source.input->streams[source.inputStream]->time_base;
            const std::int64_t ts = source.pending->dts != AV_NOPTS_VALUE ? source.pending->dts : source.pending->pts;
            if (!next) {
                next = &source;
                continue;
            }
            const AVRational nextBase = next->input->streams[next->inputStream]->time_base;
            const std::int64_t nextTs = next->pending->dts != AV_NOPTS_VALUE ? next->pending->dts : next->pending->pts;
            if (av_compare_ts(ts, base, nextTs, nextBase) < 0) next = &source;
        }
        if (!next) break;
        AVPacket* packet = next->pending;
        next->pending = nullptr;
        av_packet_rescale_ts(packet, next->input->streams[next->inputStream]->time_base, next->outputStream->time_base);
        packet->stream_index = next->outputStream->index;
        packet->pos = -1;
        const int written = av_interleaved_write_frame(output.get(), packet);
        av_packet_free(&packet);
        if (written < 0) {
            freePending();
            return detail::avError(AVErrorOperationNotAllowed, "The file cannot be written", "packet");
        }
    }
    freePending();
    if (av_write_trailer(output.get()) < 0)
        return detail::avError(AVErrorOperationNotAllowed, "The file cannot be written", "trailer");
    partial.keep = true;
    return {};
}

}  // namespace outside::AVFoundation
