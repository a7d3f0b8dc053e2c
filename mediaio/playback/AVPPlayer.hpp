#pragma once
// The base of every player of the engine: the play/pause flag, the playback location and
// duration in seconds, and the default transport operations. The flags and times are read
// and written from several threads (display refresh, decode completions, the interface),
// each whole. Observers of "pauseRendering" see every change of the flag, on the thread
// that made it.

#include <atomic>
#include <cstdint>
#include <functional>
#include <map>
#include <mutex>

namespace mediorb {

class AVPPlayer {
public:
    using PauseObserver = std::function<void(bool pauseRendering)>;
    using ObserverToken = std::uint64_t;

    AVPPlayer() = default;
    virtual ~AVPPlayer() = default;
    AVPPlayer(const AVPPlayer&) = delete;
    AVPPlayer& operator=(const AVPPlayer&) = delete;

    virtual void togglePlayPause() {}
    virtual void forcePause() { setPauseRendering(true); }
    virtual void playMediaAtNormalForwardRate() { setPauseRendering(false); }
    virtual void advanceToNextFrame() {}
    virtual void retreatToPreviousFrame() {}
    virtual void seekToInitialFrame() {}
    virtual void seekToFinalFrame() {}
    // Stores the location, then calls the handler (when given) with true on this thread.
    virtual void updatePlaybackLocationToTimeStamp(double timeStamp, const std::function<void(bool)>& completionHandler);

    bool pauseRendering() const { return pauseRendering_.load(); }
    // Every call is seen by the observers, also when the value does not change.
    void setPauseRendering(bool pause);
    double playbackLocation() const { return playbackLocation_.load(); }
    void setPlaybackLocation(double seconds) { playbackLocation_.store(seconds); }
    double playbackDuration() const { return playbackDuration_.load(); }
    void setPlaybackDuration(double seconds) { playbackDuration_.store(seconds); }
    double playbackStartOffsetInSeconds() const { return playbackStartOffsetInSeconds_.load(); }
    void setPlaybackStartOffsetInSeconds(double seconds) { playbackStartOffsetInSeconds_.store(seconds); }
    bool playerTracksAreBuilt() const { return playerTracksAreBuilt_.load(); }
    void setPlayerTracksAreBuilt(bool built) { playerTracksAreBuilt_.store(built); }
    bool playerCanBeginPlayback() const { return playerCanBeginPlayback_.load(); }
    void setPlayerCanBeginPlayback(bool can) { playerCanBeginPlayback_.store(can); }

    // Observing "pauseRendering". After removal returns the observer is not called again
    // (unless a call runs on another thread right now).
    ObserverToken addPauseRenderingObserver(PauseObserver observer);
    void removePauseRenderingObserver(ObserverToken token);

private:
    std::atomic<bool> pauseRendering_{true};
    std::atomic<double> playbackLocation_{0.0};
    std::atomic<double> playbackDuration_{0.0};
    std::atomic<double> playbackStartOffsetInSeconds_{0.0};
    std::atomic<bool> playerTracksAreBuilt_{false};
    std::atomic<bool> playerCanBeginPlayback_{false};

    std::mutex observersMutex_;
    ObserverToken nextToken_ = 1;
    std::map<ObserverToken, PauseObserver> observers_;
};

}  // namespace mediorb
