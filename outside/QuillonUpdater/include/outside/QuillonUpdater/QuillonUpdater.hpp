#pragma once
// The application updater. It never contacts the network by itself: there
// are no scheduled checks, the system profile is never sent, and a check the
// user asks for only says where updates are found, from the feed address
// setting (no address is built in).

#include <optional>
#include <string>

namespace outside::QuillonUpdater {

inline constexpr const char* kQuillonUpdaterFeedURLKey = "SUFeedURL";

class QuillonUpdater {
public:
    static QuillonUpdater& shared();

    // Remembered for the settings window only; nothing is ever sent.
    void setSendsSystemProfile(bool value) { sendsSystemProfile_ = value; }
    bool sendsSystemProfile() const { return sendsSystemProfile_; }
    bool automaticallyChecksForUpdates() const { return false; }

    // The feed address setting; nothing when it is not set or not HTTPS.
    std::optional<std::string> feedURL() const;
    // What a check the user asked for tells the user.
    std::string checkForUpdates() const;

private:
    bool sendsSystemProfile_ = false;
};

}  // namespace outside::QuillonUpdater
