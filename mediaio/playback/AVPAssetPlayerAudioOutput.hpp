#pragma once
// The sound of a platform player: the audio tracks of the player's item, decoded through
// the platform layer's asset reader as 32-bit float PCM, mixed into one stereo output at
// the item's audio-mix volume of each track times the player's volume, and handed to an
// output unit of the default output component (32-bit float, one buffer per channel, at
// the sample rate of the item's first audio track).
//
// Each render cycle plays the frames at the player's time while its rate is not 0 and
// then moves the player's clock on by the cycle's length, so the output keeps the time.
// A player time away from where the last cycle ended (a seek, another item) moves the
// track readers there first. A mono track is heard on both channels; a track's channels
// past the second are not heard; a track at another sample rate than the output's is not
// heard (nothing here resamples).

#include <atomic>
#include <cstdint>
#include <memory>
#include <mutex>
#include <vector>

#include "outside/AVFoundation/AVAsset.hpp"
#include "outside/AVFoundation/AVAssetReader.hpp"
#include "outside/QuillonAVMediaFoundation/AVMAudioPlaybackDataSource.hpp"

namespace mediorb {

class AVPAssetPlayer;
class AVPAssetPlayerItem;
class AVPAudioOutputUnit;

class AVPAssetPlayerAudioOutput {
public:
    static constexpr std::uint32_t kOutputChannels = 2;

    // The output started on a new unit, or null when no unit could be made or set up. The
    // player must outlive the output (the player owns it).
    static std::unique_ptr<AVPAssetPlayerAudioOutput> outputForPlayer(AVPAssetPlayer& player);
    ~AVPAssetPlayerAudioOutput();
    AVPAssetPlayerAudioOutput(const AVPAssetPlayerAudioOutput&) = delete;
    AVPAssetPlayerAudioOutput& operator=(const AVPAssetPlayerAudioOutput&) = delete;

    const std::shared_ptr<AVPAudioOutputUnit>& unit() const { return unit_; }
    double sampleRate() const { return sampleRate_; }

private:
    struct Track {
        std::int32_t trackID = 0;
        outside::AVFoundation::AVAssetTrackRef track;
        std::uint32_t channels = 0;
        bool audible = false;  // decodable at the output's rate
        outside::AVFoundation::AVAssetReaderRef reader;
        outside::AVFoundation::AVAssetReaderTrackOutputRef output;
        std::vector<float> pending;  // decoded interleaved frames not yet played
        std::size_t pendingAt = 0;   // first unplayed sample in pending
        std::int64_t nextFrame = 0;  // frame of the track the next pending sample belongs to
        bool ended = false;
    };

    explicit AVPAssetPlayerAudioOutput(AVPAssetPlayer& player) : player_(player) {}
    static std::int32_t renderCallback(void* refCon, std::uint32_t* actionFlags,
                                       const outside::QuillonAVMediaFoundation::AVMAudioTimeStamp* timeStamp,
                                       std::uint32_t busNumber, std::uint32_t frameCount,
                                       outside::QuillonAVMediaFoundation::AVMAudioBufferList* ioData);
    void render(std::uint32_t frameCount, outside::QuillonAVMediaFoundation::AVMAudioBufferList* ioData);
    void useItem(const std::shared_ptr<AVPAssetPlayerItem>& item);
    void moveTrackTo(Track& track, std::int64_t frame);
    bool restartTrack(Track& track);
    // Adds the next frames of the track, times the gain, to the output channels (their
    // first `frames` samples); frames past the track's end add nothing.
    std::uint64_t clockNanoseconds() const;
    // The sound owed to the picture as playing starts, in output frames.
    std::int64_t framesOfSoundOwedAtStart() const;
    void mixTrack(Track& track, std::uint32_t frames, float gain, float* const* channels);

    AVPAssetPlayer& player_;
    std::shared_ptr<AVPAudioOutputUnit> unit_;
    double sampleRate_ = 48000.0;

    std::mutex mutex_;  // the state below, used by the render cycles
    std::shared_ptr<AVPAssetPlayerItem> item_;
    std::vector<Track> tracks_;
    std::int64_t position_ = -1;      // output frame the next cycle starts at; -1: unknown
    // Frames the sound rendered runs ahead of the player's time (what the output's queue
    // holds when playing starts); -1 until a cycle plays forward.
    std::int64_t leadFrames_ = -1;
    // Frames of every cycle that moved the clock (read by the cycle, outside the lock too).
    std::atomic<std::uint64_t> framesRendered_{0};
};

}  // namespace mediorb
