#pragma once
// The platform player that plays one item, and the layer that shows it. The player keeps
// the item's time against a display clock handed in by whoever drives it (the view's
// display refresh in the application, a simulated clock in tests): each tick gives the
// clock's time in nanoseconds, and while the rate is not 0 the item's time moves on by
// the clock's time times the rate (back for a negative rate). At the item's end the player
// stops (rate 0) and tells its end observers once; played back to the start it stops there.
//
// Seeks are served one after another on the player's queue: a seek with zero tolerances
// lands on the time asked, a seek with tolerance on the start of the frame shown there.
// A seek that a newer one replaces before it is served completes with false; every seek
// completes exactly once. Periodic time observers are called on the ticking thread when
// the time has moved across a multiple of their interval, at the end, and on the seek
// queue after a seek has moved the time (before its completion runs).

#include <atomic>
#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <string>

#include "outside/QuillonAVMediaFoundation/AVMTime.hpp"
#include "playback/AVPApplePlayerPair.hpp"
#include "playback/AVPAssetPlayerItem.hpp"

namespace outside::foundation {
class SerialQueue;
}

namespace mediorb {

class AVPAssetPlayerAudioOutput;
class AVPAudioOutputUnit;

class AVPAssetPlayer : public AVPPlatformPlayer, public std::enable_shared_from_this<AVPAssetPlayer> {
public:
    using Token = std::uint64_t;
    using TimeObserver = std::function<void(outside::QuillonAVMediaFoundation::AVMTime)>;
    using FrameObserver = std::function<void(const AVPAssetPlayerItem::Frame&)>;

    AVPAssetPlayer();
    ~AVPAssetPlayer() override;

    std::shared_ptr<AVPAssetPlayerItem> currentItem() const;
    // Starts the new item paused at its start.
    void replaceCurrentItemWithPlayerItem(std::shared_ptr<AVPAssetPlayerItem> item);

    void play() { setRate(1.0f); }
    void pause() { setRate(0.0f); }
    float rate() const;
    // A negative rate plays backward, picture by picture, and stops at the start (no end
    // observer is told); a non-finite rate is taken as 0.
    void setRate(float rate);

    // The item's time; zero without an item.
    outside::QuillonAVMediaFoundation::AVMTime currentTime() const;
    // The item's time in seconds, unrounded (the audio output plays from it); 0 without an item.
    double currentSeconds() const;
    // The item's asset duration; zero without an item.
    outside::QuillonAVMediaFoundation::AVMTime itemDuration() const;

    void seekToTime(outside::QuillonAVMediaFoundation::AVMTime time,
                    outside::QuillonAVMediaFoundation::AVMTime toleranceBefore,
                    outside::QuillonAVMediaFoundation::AVMTime toleranceAfter,
                    std::function<void(bool finished)> completionHandler);

    // An exact seek that lands even when a newer seek replaced it: seeks with zero
    // tolerances and, once that completes (finished or not), once more to the same time;
    // then calls `landed` (when given) on the player's queue.
    void seekExactlyToTime(outside::QuillonAVMediaFoundation::AVMTime time, std::function<void()> landed);

    Token addPeriodicTimeObserverForInterval(outside::QuillonAVMediaFoundation::AVMTime interval, TimeObserver observer);
    Token addItemEndObserver(std::function<void()> observer);
    // The picture shown changed (after a seek, or when playing moves to another frame).
    Token addFrameObserver(FrameObserver observer);
    // The item failed (a picture could not be decoded after all): told once per item, on
    // the player's queue, with the item's reason; the player stops.
    using FailureObserver = std::function<void(const std::string& reason)>;
    Token addItemFailureObserver(FailureObserver observer);
    void removeObserver(Token token);

    // The display clock: its time now in nanoseconds (any origin; never going back).
    // Ignored while the audio output keeps the time: the output counts from 0 in frames
    // played, and one tick in another time base (a display link's host time) would put
    // the clock, which never goes back, past the end for good.
    void displayClockTick(std::uint64_t nanoseconds);
    // The audio output's tick: the frames it played so far, in nanoseconds.
    void audioOutputClockTick(std::uint64_t nanoseconds);
    // How the display clock that ticks the player reads its time now, in the ticks' time
    // base. Playing from paused then starts from that time rather than from the last tick:
    // after a display link stalled while paused, the first tick would otherwise count the
    // stall as played. Not read while the audio output keeps time (its clock stands still
    // while paused, so its last tick is the time now). Unset: playing starts from the last tick.
    void setDisplayClock(std::function<std::uint64_t()> now);

    // The picture shown now, once one has been decoded.
    std::optional<AVPAssetPlayerItem::Frame> currentFrame() const;
    // The frame whose picture the player leaves on screen: the one shown, or the one asked
    // for in its place whose picture is still being decoded. None before the first.
    std::optional<std::uint64_t> frameIndexLeftOnScreen() const;
    // The frame the player shows for a time of its item while playing: the time taken to
    // the video track's clock, on which its frames start. None without pictures.
    std::optional<std::uint64_t> frameIndexShownAtSeconds(double seconds) const;
    // Frames that playing reached but never showed because decoding was behind the clock:
    // a newer frame was asked for before their picture was decoded, and that one was
    // shown in their place. Counted over the player's life.
    std::uint64_t droppedFrameCount() const { return droppedFrames_.load(); }

    // Waits until the player's queue has run what was queued (a seek's completion, a
    // picture decode). For callers that tear down and for tests.
    void drainQueue();

    // Sound. The player's volume (0..1; 1 at first) scales every audio track.
    float volume() const { return volume_.load(); }
    void setVolume(float volume);
    // Turns on the player's audio output: a unit of the default output component that
    // plays the item's audio tracks, mixed by the item's audio mix, from the player's
    // time while the rate is not 0. Its render cycles then keep the player's time (in
    // place of the display clock). False when no unit could be set up.
    bool enableAudioOutput();
    // The unit the sound goes to (null until the output is on).
    std::shared_ptr<AVPAudioOutputUnit> audioOutputUnit() const;

private:
    struct Periodic {
        double interval = 0.0;
        std::int64_t lastBucket = -1;
        TimeObserver observer;
    };
    double currentSecondsLocked() const;
    std::optional<std::uint64_t> frameIndexShownAtSecondsLocked(double seconds) const;
    void clockTick(std::uint64_t nanoseconds);
    void reanchorLocked();
    void showFrameForSecondsAsync(double seconds);
    void publishFrame(const AVPAssetPlayerItem::Frame& frame);
    void callTimeObservers(double seconds, bool always);
    void reportIfFailed(const std::shared_ptr<AVPAssetPlayerItem>& item);

    mutable std::mutex mutex_;
    std::shared_ptr<AVPAssetPlayerItem> item_;
    double durationSeconds_ = 0.0;
    outside::QuillonAVMediaFoundation::AVMTimeScale timescale_ = 600;
    float rate_ = 0.0f;
    double anchorSeconds_ = 0.0;          // item time at the anchor
    std::optional<std::uint64_t> clock_;  // the last tick
    std::function<std::uint64_t()> displayClock_;
    std::optional<std::uint64_t> anchorClock_;
    bool endReported_ = false;
    bool failureReported_ = false;
    std::uint64_t seekGeneration_ = 0;
    std::optional<std::uint64_t> shownIndex_;
    std::optional<std::uint64_t> requestedIndex_;
    std::optional<AVPAssetPlayerItem::Frame> currentFrame_;
    std::atomic<std::uint64_t> droppedFrames_{0};

    std::mutex observersMutex_;
    Token nextToken_ = 1;
    std::map<Token, std::shared_ptr<Periodic>> periodic_;
    std::map<Token, std::function<void()>> endObservers_;
    std::map<Token, FrameObserver> frameObservers_;
    std::map<Token, FailureObserver> failureObservers_;

    std::unique_ptr<outside::foundation::SerialQueue> queue_;

    std::atomic<float> volume_{1.0f};
    mutable std::mutex audioOutputMutex_;
    // Declared last: it goes first, so no render cycle runs into the rest.
    std::unique_ptr<AVPAssetPlayerAudioOutput> audioOutput_;
};

// Shows a platform player's pictures: keeps the latest one and becomes ready for display
// when the first arrives. The UI side draws `currentPicture`; each new picture sets
// `needsDisplay` and tells the picture observers (on the thread that delivered it), so the
// side that draws need not look for new pictures itself.
class AVPAssetPlayerLayer : public AVPPlatformPlayerLayer {
public:
    static std::shared_ptr<AVPAssetPlayerLayer> playerLayerWithPlayer(const std::shared_ptr<AVPAssetPlayer>& player);
    ~AVPAssetPlayerLayer() override;

    std::shared_ptr<AVPAssetPlayer> player() const { return player_.lock(); }
    bool readyForDisplay() const { return ready_.load(); }
    // With `initial` the observer is called at once with the present value.
    AVPAssetPlayer::Token addReadyForDisplayObserver(std::function<void(bool)> observer, bool initial);
    void removeReadyForDisplayObserver(AVPAssetPlayer::Token token);
    AVPAssetPlayer::Token addPictureObserver(std::function<void()> observer);
    void removePictureObserver(AVPAssetPlayer::Token token);
    outside::QuillonAVMediaFoundation::AVMPixelBufferRef currentPicture() const;

    // What the view sets: its bounds, the resizing mask, visibility, the gravity, the
    // view that hosts the layer, and a request to redraw.
    outside::QuillonAVMediaFoundation::AVMSize frameSize{};
    std::uint32_t autoresizingMask = 0;
    std::atomic<bool> hidden{false};
    std::string videoGravity;
    void* hostView = nullptr;
    std::atomic<bool> needsDisplay{false};

private:
    AVPAssetPlayerLayer() = default;
    void receive(const AVPAssetPlayerItem::Frame& frame);

    std::weak_ptr<AVPAssetPlayer> player_;
    AVPAssetPlayer::Token frameToken_ = 0;
    std::atomic<bool> ready_{false};
    mutable std::mutex mutex_;
    outside::QuillonAVMediaFoundation::AVMPixelBufferRef picture_;
    AVPAssetPlayer::Token nextToken_ = 1;
    std::map<AVPAssetPlayer::Token, std::function<void(bool)>> readyObservers_;
    std::map<AVPAssetPlayer::Token, std::function<void()>> pictureObservers_;
};

inline constexpr const char* AVLayerVideoGravityResizeAspectFill = "AVLayerVideoGravityResizeAspectFill";

}  // namespace mediorb
