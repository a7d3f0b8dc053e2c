// The composition player's audio track players: one platform player for a file whose sound
// is AAC, else one channel player per channel of every audio track, read through FFmpeg.

#include <atomic>
#include <map>

#include "outside/QuillonAVMediaFoundation/AVMAudioConversions.hpp"
#include "outside/QuillonFFmpegToolbox/FFMAssetFileIOPipeline.hpp"
#include "outside/QuillonFFmpegToolbox/FFMAudioChannelSplitter.hpp"
#include "outside/foundation/Executor.hpp"
#include "playback/AVPAppleAudioAssetPlayer.hpp"
#include "playback/AVPAudioChannelPlayer.hpp"
#include "playback/AVPCompositionPlayer.hpp"

namespace mediorb {

namespace avm = outside::QuillonAVMediaFoundation;
namespace ffm = outside::QuillonFFmpegToolbox;

namespace {

// The platform's own player, for a file that opens there and whose sound is AAC; null for
// every other file (it goes the FFmpeg way).
std::shared_ptr<AVPPlayer> appleAudioAssetPlayerForFile(const std::filesystem::path& url) {
    auto player = AVPAppleAudioAssetPlayer::audioPlayerWithAudioAssetFile(url);
    if (player && player->isAACAudioFormat()) return player;
    if (player) player->destroyAudioPlayer();
    return nullptr;
}

// The files to read through FFmpeg, each once, in path order; the platform players are
// handed to `platformPlayer` as they are made.
std::map<std::filesystem::path, AVPCompositionPlayer::AssetRef> ffmpegFilesOf(
    const AVPCompositionPlayer::URLs& urls, const std::function<void(const AVPCompositionPlayer::PlayerRef&)>& platformPlayer) {
    std::map<std::filesystem::path, AVPCompositionPlayer::AssetRef> files;
    for (const auto& url : urls) {
        if (auto player = appleAudioAssetPlayerForFile(url)) {
            platformPlayer(player);
            continue;
        }
        if (files.count(url)) continue;
        // A file FFmpeg cannot open is skipped.
        if (auto asset = ffm::FFMAssetFileIOPipeline::assetForMediaFileAtURL(url)) files.emplace(url, std::move(asset));
    }
    return files;
}

}  // namespace

AVPCompositionPlayer::Players AVPCompositionPlayer::audioPlayersForFFmpegFile(const URL& url, const AssetRef& asset,
                                                                              bool forPlayback) {
    Players made;
    if (!asset) return made;
    const auto stream = forPlayback ? avm::AVMAudioConversions::canonicalOSXAudioPlaybackStreamDescription()
                                    : avm::AVMAudioConversions::canonicalOSXAudioStreamDescription();
    std::uint64_t trackNumber = 0;
    for (const auto& track : asset->tracks()) {
        const auto ffmpegTrack = std::dynamic_pointer_cast<ffm::FFMAssetTrack>(track);
        if (!ffmpegTrack || track->mediaType() != avm::kAVMMediaTypeAudio) continue;
        // The players play at the output's rate: the pipelines resample to it.
        const auto pipelines =
            ffm::FFMAudioChannelSplitter::channelPipelinesForAudioTrack(ffmpegTrack, url, static_cast<int>(stream.sampleRate));
        if (pipelines.empty()) continue;
        const auto registry = track->channelRegistry();
        std::uint32_t position = 0;
        for (const auto& [index, pipeline] : pipelines) {
            const auto channel = registry.find(index);
            const std::uint32_t placeInTrack = position++;
            if (channel == registry.end()) continue;
            auto player = AVPAudioChannelPlayer::audioPlayerWithPlaybackDataSource(
                nullptr, stream, ffm::FFMAudioChannelSplitter::channelWordDescription(), channel->second);
            if (!player) continue;
            // Each channel player plays its own channel of the track: left on the left.
            if (const auto& unit = player->audioOutputUnit())
                unit->setChannelPlacement({AVPAudioChannelPlacement::Kind::channelOfGroup, placeInTrack,
                                           static_cast<std::uint32_t>(pipelines.size())});
            player->setTrackNumber(trackNumber);
            player->setAudioPipeline(pipeline);
            if (const auto reader = pipeline->ffmpegTrackReader())
                if (const AVStream* source = reader->readerStream(); source && source->codecpar->bit_rate > 0)
                    player->setNativeBitRate(static_cast<std::uint64_t>(source->codecpar->bit_rate));
            if (!player->dataSource()) player->setDataSource(player);
            made.push_back(player);
            player->invokeRenderCallback();
        }
        ++trackNumber;
        for (const auto& [index, pipeline] : pipelines)
            if (const auto reader = pipeline->trackReader()) reader->readNextDataSegment();
    }
    return made;
}

void AVPCompositionPlayer::audioTrackPlayersForAudioFileURLs(const URLs& urls, const AudioPlayersBlock& block) {
    Players players;
    Assets assets;
    const auto files = ffmpegFilesOf(urls, [&](const PlayerRef& player) { players.push_back(player); });
    for (const auto& [url, asset] : files) {
        const Players made = audioPlayersForFFmpegFile(url, asset, false);
        if (made.empty()) continue;
        assets.push_back(asset);
        players.insert(players.end(), made.begin(), made.end());
    }
    if (block) block(std::move(players), std::move(assets));
}

void AVPCompositionPlayer::asynchronuslyAddExternalAudioFileURLs(const URLs& urls, CompletionHandler completionHandler) {
    asynchronuslyAddAudioFileURLs(generation_.load(), urls, std::move(completionHandler));
}

void AVPCompositionPlayer::asynchronuslyAddAudioFileURLs(std::uint64_t generation, const URLs& urls,
                                                         CompletionHandler completionHandler) {
    const auto files = ffmpegFilesOf(urls, [&](const PlayerRef& player) { appendAudioPlayers(generation, {player}, nullptr); });
    if (files.empty()) {
        if (completionHandler) completionHandler(true);
        return;
    }
    // Files finish on the pool's threads, perhaps at once: each is counted once, and the
    // handler runs once, after the last.
    struct Progress {
        std::atomic<std::size_t> finished{0};
        std::size_t total = 0;
        CompletionHandler handler;
    };
    auto progress = std::make_shared<Progress>();
    progress->total = files.size();
    progress->handler = std::move(completionHandler);
    std::weak_ptr<AVPCompositionPlayer> weak = weak_from_this();
    for (const auto& [url, asset] : files) {
        outside::foundation::globalQueue().async([weak, generation, progress, url = url, asset = asset] {
            if (const auto self = weak.lock()) {
                const Players made = self->audioPlayersForFFmpegFile(url, asset, true);
                self->appendAudioPlayers(generation, made, made.empty() ? nullptr : asset);
            }
            if (progress->finished.fetch_add(1) + 1 == progress->total && progress->handler) progress->handler(true);
        });
    }
}

}  // namespace mediorb
