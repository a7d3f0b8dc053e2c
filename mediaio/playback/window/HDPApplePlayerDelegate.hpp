#pragma once
// What the Apple player model asks of the player window: the view its player layer goes
// into, the video output to attach to the player item, and who hears that playback is
// built. The view and the output are the UI side's; these are the handles it derives from.

#include <atomic>
#include <memory>

#include "outside/QuillonAVMediaFoundation/AVMGeometry.hpp"
#include "outside/QuillonAVMediaFoundation/AVMLocked.hpp"
#include "playback/AVPAssetPlayer.hpp"

namespace mediorb {

class HDPApplePlayer;

// The view whose layer receives the player layer.
class HDPPlayerView {
public:
    virtual ~HDPPlayerView() = default;
    virtual outside::QuillonAVMediaFoundation::AVMSize layerBounds() const = 0;
    virtual void addPlayerLayer(const std::shared_ptr<AVPAssetPlayerLayer>& layer) = 0;
};

// The player item's video output: the item it is attached to, and how far ahead it wants
// to hear of new pictures.
class HDPPlayerItemVideoOutput {
public:
    virtual ~HDPPlayerItemVideoOutput() = default;
    void attachToItem(const std::shared_ptr<AVPAssetPlayerItem>& item) { item_.set(item); }
    std::shared_ptr<AVPAssetPlayerItem> item() const { return item_.get().lock(); }
    void requestNotificationOfMediaDataChangeWithAdvanceInterval(double seconds) { advanceInterval_.store(seconds); }
    double advanceInterval() const { return advanceInterval_.load(); }

private:
    outside::QuillonAVMediaFoundation::AVMLocked<std::weak_ptr<AVPAssetPlayerItem>> item_;
    std::atomic<double> advanceInterval_{0.0};
};

class HDPApplePlayerDelegate {
public:
    virtual ~HDPApplePlayerDelegate() = default;
    virtual std::shared_ptr<HDPPlayerView> playerView() = 0;
    virtual void playbackMechanismsSuccessfullyBuiltForPlayer(HDPApplePlayer& player) = 0;
    virtual std::shared_ptr<HDPPlayerItemVideoOutput> playerItemVideoOutput() = 0;
};

}  // namespace mediorb
