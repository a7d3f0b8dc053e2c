// The metadata and audio windows of the player window: made hidden at start-up, fed by every
// load. Their widgets are touched on the main thread only.

#include "controller/HDPAudioWindowController.hpp"
#include "controller/HDPMetadataWindowController.hpp"
#include "controller/HDPPlayerWindowController.hpp"
#include "outside/foundation/MainQueue.hpp"

namespace mediorb {

namespace fnd = outside::foundation;

namespace {

std::set<std::size_t> everyPosition(std::size_t count) {
    std::set<std::size_t> positions;
    for (std::size_t i = 0; i < count; ++i) positions.insert(i);
    return positions;
}

// Runs the work at once on the main thread, else queues it there for a controller that is
// still alive then.
void onMainThread(const std::weak_ptr<HDPPlayerWindowController>& weak,
                  std::function<void(HDPPlayerWindowController&)> work) {
    if (fnd::MainQueue::shared().isMainThread()) {
        if (auto controller = weak.lock()) work(*controller);
        return;
    }
    fnd::MainQueue::shared().async([weak, work = std::move(work)] {
        if (auto controller = weak.lock()) work(*controller);
    });
}

}  // namespace

void HDPPlayerWindowController::createSubWindowControllers() {
    audioWindowController_ = std::make_shared<HDPAudioWindowController>();
    metadataWindowController_ = std::make_shared<HDPMetadataWindowController>();
}

void HDPPlayerWindowController::addAudioTrackGroupToAudioWindow(const AudioTrackGroup& group) {
    audioChannelPlayers(group.players, group.key + 1);
}

void HDPPlayerWindowController::loadMetadataIntoMetadataWindow(const MetadataDictionary& metadata) {
    onMainThread(weak_from_this(), [metadata](HDPPlayerWindowController& controller) {
        if (const auto window = controller.metadataWindowController()) window->loadMetadataDictionary(metadata);
    });
}

void HDPPlayerWindowController::audioChannelPlayers(const std::vector<std::shared_ptr<AVPAudioPlayer>>& players,
                                                    std::uint64_t loadedForTrack) {
    onMainThread(weak_from_this(), [players, loadedForTrack](HDPPlayerWindowController& controller) {
        if (const auto window = controller.audioWindowController()) {
            window->addTrackRepresentationForAudioTrackNumber(loadedForTrack, players, everyPosition(players.size()));
        }
    });
}

}  // namespace mediorb
