#pragma once
// The application updater's switches. It never contacts the network by
// itself: there are no scheduled checks and the system profile is never
// sent. A check the user asks for is the application's own (the update feed
// setting, read over HTTPS when it is set); this layer only keeps what the
// settings window shows.

namespace outside::QuillonUpdater {

class QuillonUpdater {
public:
    static QuillonUpdater& shared();

    // Remembered for the settings window only; nothing is ever sent.
    void setSendsSystemProfile(bool value) { sendsSystemProfile_ = value; }
    bool sendsSystemProfile() const { return sendsSystemProfile_; }
    bool automaticallyChecksForUpdates() const { return false; }

private:
    bool sendsSystemProfile_ = false;
};

}  // namespace outside::QuillonUpdater
