// Stand-ins for operations of the player window controller whose own files come later:
// each answers as a window without that feature would. Whoever defines one in its own
// file removes it here (each stands alone between blank lines).

#include "controller/HDPPlayerWindowController.hpp"

namespace mediorb {

// --- Sub-windows ---

void HDPPlayerWindowController::createSubWindowControllers() {}

void HDPPlayerWindowController::addAudioTrackGroupToAudioWindow(const AudioTrackGroup&) {}

void HDPPlayerWindowController::loadMetadataIntoMetadataWindow(const MetadataDictionary&) {}

void HDPPlayerWindowController::audioChannelPlayers(const std::vector<std::shared_ptr<AVPAudioPlayer>>&, std::uint64_t) {}

// Until the sub-window controllers exist there is no window to show or hide.
void HDPPlayerWindowController::toggleAudioWindowVisibility() {}

void HDPPlayerWindowController::toggleMetadataWindowVisibility() {}

}  // namespace mediorb
