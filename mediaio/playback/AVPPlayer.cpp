#include "playback/AVPPlayer.hpp"

#include <vector>

namespace mediorb {

void AVPPlayer::updatePlaybackLocationToTimeStamp(double timeStamp, const std::function<void(bool)>& completionHandler) {
    setPlaybackLocation(timeStamp);
    if (completionHandler) completionHandler(true);
}

void AVPPlayer::setPauseRendering(bool pause) {
    pauseRendering_.store(pause);
    std::vector<PauseObserver> observers;
    {
        std::lock_guard guard(observersMutex_);
        observers.reserve(observers_.size());
        for (const auto& [token, observer] : observers_) observers.push_back(observer);
    }
    // Outside the lock, so that an observer may add or remove observers.
    for (const auto& observer : observers) observer(pause);
}

AVPPlayer::ObserverToken AVPPlayer::addPauseRenderingObserver(PauseObserver observer) {
    std::lock_guard guard(observersMutex_);
    const ObserverToken token = nextToken_++;
    if (observer) observers_.emplace(token, std::move(observer));
    return token;
}

void AVPPlayer::removePauseRenderingObserver(ObserverToken token) {
    std::lock_guard guard(observersMutex_);
    observers_.erase(token);
}

}  // namespace mediorb
