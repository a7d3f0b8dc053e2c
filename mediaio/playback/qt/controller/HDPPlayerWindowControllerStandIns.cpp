// Stand-ins for operations of the player window controller whose own files come later:
// each answers as a window without that feature would. Whoever defines one in its own
// file removes it here (each stands alone between blank lines).

#include "controller/HDPPlayerWindowController.hpp"

namespace mediorb {

// --- Transport and time display ---

double HDPPlayerWindowController::inPointPercentage() const { return 0.0; }

double HDPPlayerWindowController::outPointPercentage() const { return 1.0; }

void HDPPlayerWindowController::updateInPointPercentage(double) {}

void HDPPlayerWindowController::updateOutPointPercentage(double) {}

void HDPPlayerWindowController::monitorKeyPressActions() {}

void HDPPlayerWindowController::playerReachedTheEndNotification(const outside::foundation::Notification&) {}

TimeStampDisplayType HDPPlayerWindowController::preferredTimeStampDisplayType() { return TimeStampDisplayType::elapsedTime; }

void HDPPlayerWindowController::establishNativeTimeStampDisplayType(TimeStampDisplayType type) {
    setNativeDisplayTypeForLoadedVideo(type);
}

void HDPPlayerWindowController::frameNumberOfMostRecentleyPlayedFrame(std::uint64_t) {}

void HDPPlayerWindowController::timecodeStringForMostRecentlyPlayedFrame(const std::string&) {}

void HDPPlayerWindowController::slideActionEnded() {}

void HDPPlayerWindowController::asynchronuslyUpdateVideoFrameRenderedAtFrameNumber(std::uint64_t, FrameRate) {}

void HDPPlayerWindowController::bufferingHasCompleted() {}

// --- Sizing ---

void HDPPlayerWindowController::videoLoadedWithDimensions(Size) {}

// --- Apple player view ---

std::shared_ptr<HDPPlayerView> HDPPlayerWindowController::playerView() { return nullptr; }

std::shared_ptr<HDPPlayerItemVideoOutput> HDPPlayerWindowController::playerItemVideoOutput() { return nullptr; }

}  // namespace mediorb
