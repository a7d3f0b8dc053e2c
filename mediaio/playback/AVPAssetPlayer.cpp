#include "playback/AVPAssetPlayer.hpp"

#include <algorithm>
#include <cmath>
#include <vector>

#include "outside/foundation/SerialQueue.hpp"
#include "playback/AVPAssetPlayerAudioOutput.hpp"

namespace mediorb {

namespace avm = outside::QuillonAVMediaFoundation;

AVPAssetPlayer::AVPAssetPlayer() : queue_(std::make_unique<outside::foundation::SerialQueue>("platform player queue")) {}

AVPAssetPlayer::~AVPAssetPlayer() {
    // The output's render cycles use the player: they stop before anything else goes.
    audioOutput_.reset();
    // The queue's closures hold the player weakly; the last reference may go on the queue.
    if (queue_ && queue_->isCurrent()) (void)queue_.release();
}

std::shared_ptr<AVPAssetPlayerItem> AVPAssetPlayer::currentItem() const {
    std::lock_guard guard(mutex_);
    return item_;
}

void AVPAssetPlayer::replaceCurrentItemWithPlayerItem(std::shared_ptr<AVPAssetPlayerItem> item) {
    std::lock_guard guard(mutex_);
    item_ = std::move(item);
    durationSeconds_ = 0.0;
    timescale_ = 600;
    if (item_ && item_->asset()) {
        const avm::AVMTime duration = item_->asset()->duration();
        const double seconds = avm::AVMTimeGetSeconds(duration);
        durationSeconds_ = std::isfinite(seconds) && seconds > 0 ? seconds : 0.0;
        if (duration.isNumeric() && duration.timescale > 0) timescale_ = duration.timescale;
    }
    rate_ = 0.0f;
    anchorSeconds_ = 0.0;
    anchorClock_ = clock_;
    endReported_ = false;
    failureReported_ = false;
    ++seekGeneration_;
    shownIndex_.reset();
    requestedIndex_.reset();
    currentFrame_.reset();
}

float AVPAssetPlayer::rate() const {
    std::lock_guard guard(mutex_);
    return rate_;
}

double AVPAssetPlayer::currentSecondsLocked() const {
    double seconds = anchorSeconds_;
    if (rate_ != 0.0f && anchorClock_ && clock_ && *clock_ > *anchorClock_)
        seconds += static_cast<double>(*clock_ - *anchorClock_) / 1e9 * static_cast<double>(rate_);
    return std::clamp(seconds, 0.0, durationSeconds_);
}

void AVPAssetPlayer::reanchorLocked() {
    anchorSeconds_ = currentSecondsLocked();
    anchorClock_ = clock_;
}

void AVPAssetPlayer::setRate(float rate) {
    const bool displayKeepsTime = !audioOutputUnit();
    std::lock_guard guard(mutex_);
    const float next = std::isfinite(rate) && item_ ? rate : 0.0f;
    if (rate_ == 0.0f && next != 0.0f && displayKeepsTime && displayClock_) {
        // As a tick while paused: it moves the clock only.
        const std::uint64_t now = displayClock_();
        if (!clock_ || now > *clock_) clock_ = now;
    }
    reanchorLocked();
    rate_ = next;
}

void AVPAssetPlayer::setDisplayClock(std::function<std::uint64_t()> now) {
    std::lock_guard guard(mutex_);
    displayClock_ = std::move(now);
}

avm::AVMTime AVPAssetPlayer::currentTime() const {
    std::lock_guard guard(mutex_);
    if (!item_) return avm::kAVMTimeZero;
    return avm::AVMTimeMakeWithSeconds(currentSecondsLocked(), timescale_);
}

double AVPAssetPlayer::currentSeconds() const {
    std::lock_guard guard(mutex_);
    return item_ ? currentSecondsLocked() : 0.0;
}

avm::AVMTime AVPAssetPlayer::itemDuration() const {
    std::lock_guard guard(mutex_);
    if (!item_ || !item_->asset()) return avm::kAVMTimeZero;
    return item_->asset()->duration();
}

void AVPAssetPlayer::seekToTime(avm::AVMTime time, avm::AVMTime toleranceBefore, avm::AVMTime toleranceAfter,
                                std::function<void(bool)> completionHandler) {
    std::uint64_t generation = 0;
    {
        std::lock_guard guard(mutex_);
        generation = ++seekGeneration_;
    }
    const auto zero = [](const avm::AVMTime& t) { return !t.isNumeric() || avm::AVMTimeGetSeconds(t) == 0.0; };
    const bool exact = zero(toleranceBefore) && zero(toleranceAfter);
    std::weak_ptr<AVPAssetPlayer> weak = weak_from_this();
    queue_->async([weak, time, exact, generation, completionHandler = std::move(completionHandler)] {
        const auto player = weak.lock();
        if (!player) {
            if (completionHandler) completionHandler(false);
            return;
        }
        std::shared_ptr<AVPAssetPlayerItem> item;
        {
            std::lock_guard guard(player->mutex_);
            if (generation != player->seekGeneration_) item.reset();
            else item = player->item_;
        }
        const double asked = avm::AVMTimeGetSeconds(time);
        if (!item || !std::isfinite(asked)) {
            if (completionHandler) completionHandler(false);
            return;
        }
        const auto index = item->frameIndexForTime(time);
        double landed = asked;
        if (!exact && index) landed = avm::AVMTimeGetSeconds(item->presentationTimeOfFrameAtIndex(*index));
        std::optional<AVPAssetPlayerItem::Frame> frame;
        if (index) frame = item->copyFrameAtIndex(*index);
        if (!frame) player->reportIfFailed(item);
        bool moved = false;
        {
            std::lock_guard guard(player->mutex_);
            const double before = player->currentSecondsLocked();
            player->anchorSeconds_ = std::clamp(landed, 0.0, player->durationSeconds_);
            landed = player->anchorSeconds_;
            moved = landed != before;
            player->anchorClock_ = player->clock_;
            if (landed < player->durationSeconds_) player->endReported_ = false;
            if (frame) player->shownIndex_ = player->requestedIndex_ = frame->index;
        }
        if (frame) player->publishFrame(*frame);
        // A seek to where the player already is (the second landing of an exact seek)
        // tells the observers nothing new.
        if (moved) player->callTimeObservers(landed, true);
        if (completionHandler) completionHandler(true);
    });
}

void AVPAssetPlayer::seekExactlyToTime(avm::AVMTime time, std::function<void()> landed) {
    std::weak_ptr<AVPAssetPlayer> weak = weak_from_this();
    seekToTime(time, avm::kAVMTimeZero, avm::kAVMTimeZero, [weak, time, landed = std::move(landed)](bool) {
        if (const auto player = weak.lock()) player->seekToTime(time, avm::kAVMTimeZero, avm::kAVMTimeZero, nullptr);
        if (landed) landed();
    });
}

AVPAssetPlayer::Token AVPAssetPlayer::addPeriodicTimeObserverForInterval(avm::AVMTime interval, TimeObserver observer) {
    const double seconds = avm::AVMTimeGetSeconds(interval);
    auto periodic = std::make_shared<Periodic>();
    // An interval that is not a positive number would call the observer on every tick.
    periodic->interval = std::isfinite(seconds) && seconds > 0 ? seconds : 0.1;
    periodic->observer = std::move(observer);
    std::lock_guard guard(observersMutex_);
    const Token token = nextToken_++;
    periodic_[token] = std::move(periodic);
    return token;
}

AVPAssetPlayer::Token AVPAssetPlayer::addItemEndObserver(std::function<void()> observer) {
    std::lock_guard guard(observersMutex_);
    const Token token = nextToken_++;
    endObservers_[token] = std::move(observer);
    return token;
}

AVPAssetPlayer::Token AVPAssetPlayer::addFrameObserver(FrameObserver observer) {
    std::lock_guard guard(observersMutex_);
    const Token token = nextToken_++;
    frameObservers_[token] = std::move(observer);
    return token;
}

AVPAssetPlayer::Token AVPAssetPlayer::addItemFailureObserver(FailureObserver observer) {
    std::lock_guard guard(observersMutex_);
    const Token token = nextToken_++;
    failureObservers_[token] = std::move(observer);
    return token;
}

void AVPAssetPlayer::removeObserver(Token token) {
    std::lock_guard guard(observersMutex_);
    periodic_.erase(token);
    endObservers_.erase(token);
    frameObservers_.erase(token);
    failureObservers_.erase(token);
}

void AVPAssetPlayer::reportIfFailed(const std::shared_ptr<AVPAssetPlayerItem>& item) {
    if (!item || item->status() != AVPAssetPlayerItem::Status::Failed) return;
    {
        std::lock_guard guard(mutex_);
        // Once per item, and only for the item still playing.
        if (item_ != item || failureReported_) return;
        failureReported_ = true;
        reanchorLocked();
        rate_ = 0.0f;
    }
    std::vector<FailureObserver> observers;
    {
        std::lock_guard guard(observersMutex_);
        for (const auto& [token, observer] : failureObservers_) observers.push_back(observer);
    }
    const std::string reason = item->failureReason();
    for (const auto& observer : observers) observer(reason);
}

void AVPAssetPlayer::callTimeObservers(double seconds, bool always) {
    std::vector<std::shared_ptr<Periodic>> due;
    {
        std::lock_guard guard(observersMutex_);
        for (auto& [token, periodic] : periodic_) {
            const auto bucket = static_cast<std::int64_t>(std::floor(seconds / periodic->interval + 1e-9));
            if (always || bucket != periodic->lastBucket) {
                periodic->lastBucket = bucket;
                due.push_back(periodic);
            }
        }
    }
    const avm::AVMTime time = [&] {
        std::lock_guard guard(mutex_);
        return avm::AVMTimeMakeWithSeconds(seconds, timescale_);
    }();
    for (const auto& periodic : due) periodic->observer(time);
}

void AVPAssetPlayer::publishFrame(const AVPAssetPlayerItem::Frame& frame) {
    {
        std::lock_guard guard(mutex_);
        currentFrame_ = frame;
    }
    std::vector<FrameObserver> observers;
    {
        std::lock_guard guard(observersMutex_);
        for (const auto& [token, observer] : frameObservers_) observers.push_back(observer);
    }
    for (const auto& observer : observers) observer(frame);
}

void AVPAssetPlayer::showFrameForSecondsAsync(double seconds) {
    std::shared_ptr<AVPAssetPlayerItem> item;
    std::optional<std::uint64_t> index;
    std::uint64_t generation = 0;
    {
        std::lock_guard guard(mutex_);
        item = item_;
        // An item that only sounds has no pictures to show.
        if (!item || !item->videoTrack()) return;
        index = frameIndexShownAtSecondsLocked(seconds);
        if (!index || index == requestedIndex_) return;
        requestedIndex_ = index;
        generation = seekGeneration_;
    }
    std::weak_ptr<AVPAssetPlayer> weak = weak_from_this();
    queue_->async([weak, item, index, generation] {
        const auto player = weak.lock();
        if (!player) return;
        {
            std::lock_guard guard(player->mutex_);
            if (player->item_ != item) return;
            if (player->requestedIndex_ != index) {
                // A later frame was asked for while the pictures before this one were
                // decoded: decoding is behind the clock, and the newest frame asked for
                // is shown in this one's place (a seek since replaced it on purpose).
                if (generation == player->seekGeneration_) ++player->droppedFrames_;
                return;
            }
        }
        const auto frame = item->copyFrameAtIndex(*index);
        if (!frame) {
            player->reportIfFailed(item);
            return;
        }
        {
            std::lock_guard guard(player->mutex_);
            if (player->item_ != item) return;
            player->shownIndex_ = frame->index;
        }
        player->publishFrame(*frame);
    });
}

void AVPAssetPlayer::displayClockTick(std::uint64_t nanoseconds) {
    if (audioOutputUnit()) return;
    clockTick(nanoseconds);
}

void AVPAssetPlayer::audioOutputClockTick(std::uint64_t nanoseconds) { clockTick(nanoseconds); }

void AVPAssetPlayer::clockTick(std::uint64_t nanoseconds) {
    double seconds = 0.0;
    bool playing = false;
    bool reachedEnd = false;
    bool reachedStart = false;
    {
        std::lock_guard guard(mutex_);
        if (clock_ && nanoseconds < *clock_) nanoseconds = *clock_;
        clock_ = nanoseconds;
        if (!item_) return;
        if (rate_ != 0.0f && !anchorClock_) anchorClock_ = clock_;
        seconds = currentSecondsLocked();
        playing = rate_ != 0.0f;
        if (playing && rate_ > 0.0f && seconds >= durationSeconds_) {
            seconds = durationSeconds_;
            anchorSeconds_ = seconds;
            anchorClock_ = clock_;
            rate_ = 0.0f;
            reachedEnd = !endReported_;
            endReported_ = true;
        } else if (playing && rate_ < 0.0f && seconds <= 0.0) {
            // Played back to the start: it stops there; the end was not reached, so no end
            // observer hears of it, but the time observers see the last time.
            seconds = 0.0;
            anchorSeconds_ = 0.0;
            anchorClock_ = clock_;
            rate_ = 0.0f;
            reachedStart = true;
        }
    }
    if (!playing) return;
    showFrameForSecondsAsync(seconds);
    callTimeObservers(seconds, reachedEnd || reachedStart);
    if (!reachedEnd) return;
    std::vector<std::function<void()>> observers;
    {
        std::lock_guard guard(observersMutex_);
        for (const auto& [token, observer] : endObservers_) observers.push_back(observer);
    }
    for (const auto& observer : observers) observer();
}

std::optional<AVPAssetPlayerItem::Frame> AVPAssetPlayer::currentFrame() const {
    std::lock_guard guard(mutex_);
    return currentFrame_;
}

std::optional<std::uint64_t> AVPAssetPlayer::frameIndexLeftOnScreen() const {
    std::lock_guard guard(mutex_);
    return requestedIndex_;
}

std::optional<std::uint64_t> AVPAssetPlayer::frameIndexShownAtSeconds(double seconds) const {
    std::lock_guard guard(mutex_);
    return frameIndexShownAtSecondsLocked(seconds);
}

std::optional<std::uint64_t> AVPAssetPlayer::frameIndexShownAtSecondsLocked(double seconds) const {
    if (!item_ || !item_->videoTrack() || !std::isfinite(seconds)) return std::nullopt;
    // Rounded to the track's own clock, a time a few microseconds before a frame's start is
    // that start: counted on any other clock it would name the frame before.
    const auto scale = item_->videoTrack()->naturalTimeScale();
    return item_->frameIndexForTime(avm::AVMTimeMakeWithSeconds(std::max(seconds, 0.0), scale > 0 ? scale : timescale_));
}

void AVPAssetPlayer::drainQueue() {
    if (queue_ && !queue_->isCurrent()) queue_->sync([] {});
}

void AVPAssetPlayer::setVolume(float volume) {
    volume_.store(std::isfinite(volume) ? std::clamp(volume, 0.0f, 1.0f) : 1.0f);
}

bool AVPAssetPlayer::enableAudioOutput() {
    std::lock_guard guard(audioOutputMutex_);
    if (audioOutput_) return true;
    auto output = AVPAssetPlayerAudioOutput::outputForPlayer(*this);
    if (!output) return false;
    audioOutput_ = std::move(output);
    return true;
}

std::shared_ptr<AVPAudioOutputUnit> AVPAssetPlayer::audioOutputUnit() const {
    std::lock_guard guard(audioOutputMutex_);
    return audioOutput_ ? audioOutput_->unit() : nullptr;
}

// ---------------------------------------------------------------------------------------

std::shared_ptr<AVPAssetPlayerLayer> AVPAssetPlayerLayer::playerLayerWithPlayer(const std::shared_ptr<AVPAssetPlayer>& player) {
    std::shared_ptr<AVPAssetPlayerLayer> layer(new AVPAssetPlayerLayer());
    layer->player_ = player;
    if (!player) return layer;
    std::weak_ptr<AVPAssetPlayerLayer> weak = layer;
    layer->frameToken_ = player->addFrameObserver([weak](const AVPAssetPlayerItem::Frame& frame) {
        if (const auto strong = weak.lock()) strong->receive(frame);
    });
    if (const auto frame = player->currentFrame()) layer->receive(*frame);
    return layer;
}

AVPAssetPlayerLayer::~AVPAssetPlayerLayer() {
    if (const auto player = player_.lock()) player->removeObserver(frameToken_);
}

AVPAssetPlayer::Token AVPAssetPlayerLayer::addReadyForDisplayObserver(std::function<void(bool)> observer, bool initial) {
    AVPAssetPlayer::Token token = 0;
    {
        std::lock_guard guard(mutex_);
        token = nextToken_++;
        readyObservers_[token] = observer;
    }
    if (initial && observer) observer(ready_.load());
    return token;
}

void AVPAssetPlayerLayer::removeReadyForDisplayObserver(AVPAssetPlayer::Token token) {
    std::lock_guard guard(mutex_);
    readyObservers_.erase(token);
}

AVPAssetPlayer::Token AVPAssetPlayerLayer::addPictureObserver(std::function<void()> observer) {
    std::lock_guard guard(mutex_);
    const AVPAssetPlayer::Token token = nextToken_++;
    pictureObservers_[token] = std::move(observer);
    return token;
}

void AVPAssetPlayerLayer::removePictureObserver(AVPAssetPlayer::Token token) {
    std::lock_guard guard(mutex_);
    pictureObservers_.erase(token);
}

avm::AVMPixelBufferRef AVPAssetPlayerLayer::currentPicture() const {
    std::lock_guard guard(mutex_);
    return picture_;
}

void AVPAssetPlayerLayer::receive(const AVPAssetPlayerItem::Frame& frame) {
    std::vector<std::function<void(bool)>> observers;
    std::vector<std::function<void()>> pictureObservers;
    {
        std::lock_guard guard(mutex_);
        picture_ = frame.pixelBuffer;
        needsDisplay.store(true);
        if (!ready_.exchange(true))
            for (const auto& [token, observer] : readyObservers_) observers.push_back(observer);
        for (const auto& [token, observer] : pictureObservers_) pictureObservers.push_back(observer);
    }
    // Ready first: the layer it shows is then shown by the time the picture is drawn.
    for (const auto& observer : observers)
        if (observer) observer(true);
    for (const auto& observer : pictureObservers)
        if (observer) observer();
}

}  // namespace mediorb
