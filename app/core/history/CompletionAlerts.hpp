#pragma once
// What a finished activity tells the user outside the window: a desktop
// notification naming the kind of work and how it ended, and a sound that tells
// success, partial success, cancellation and failure apart. The desktop parts
// sit behind two small interfaces so the choice can be tested with fakes.

#include <optional>
#include <string>

#include "activity/SumwiseActivity.hpp"

namespace sumwise {

class DesktopNotifier {
public:
    virtual ~DesktopNotifier() = default;
    // Shows a notification; returns at once, never fails to the caller.
    virtual void deliverNotification(const std::string& title, const std::string& informativeText) = 0;
};

class SoundPlayer {
public:
    virtual ~SoundPlayer() = default;
    // Plays the named system sound ("Glass", "Sosumi", "Basso", "Funk"); an
    // unknown name plays nothing. Fire and forget.
    virtual void playSound(const std::string& name) = 0;
};

// "Comparison", "Report Generation", "File Search", "Checksum Generation", "MHL Verification".
std::string completionNotificationTitle(ActivityType type);
// The match level's text for a search or comparison, else the run status's text.
std::string completionStatusWord(const SumwiseActivity& activity);
// "<title> ended with status '<word>'".
std::string completionNotificationText(const SumwiseActivity& activity);
// The sound for the outcome, or nothing (a status other than completed,
// canceled or errored).
std::optional<std::string> completionSoundName(const SumwiseActivity& activity);

}  // namespace sumwise
