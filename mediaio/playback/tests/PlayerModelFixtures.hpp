#pragma once
// Shared pieces of the window-side player model tests: a coordination delegate that
// records what the models tell it.

#include <atomic>
#include <mutex>
#include <string>
#include <variant>
#include <vector>

#include "playback/AVPAudioPlayer.hpp"
#include "playback/window/HDPMediaCoordinationDelegate.hpp"

namespace mediorb::playbacktests {

class RecordingCoordinationDelegate : public HDPMediaCoordinationDelegate {
public:
    using Shown = std::variant<std::uint64_t, std::string>;
    struct AudioReport {
        std::size_t players = 0;
        std::uint64_t track = 0;
    };

    std::atomic<std::uint64_t> preferredType{static_cast<std::uint64_t>(TimeStampDisplayType::timecode)};
    // Set by a test to learn on which thread the texts arrive.
    std::function<void()> onShown;

    void videoLoadedWithDimensions(outside::QuillonAVMediaFoundation::AVMSize) override {}
    void videoLoadedWithMetadata(const MetadataDictionary&) override {}
    TimeStampDisplayType preferredTimeStampDisplayType() override {
        return static_cast<TimeStampDisplayType>(preferredType.load());
    }
    void establishNativeTimeStampDisplayType(TimeStampDisplayType) override {}
    void frameNumberOfMostRecentleyPlayedFrame(std::uint64_t frameNumber) override { record(frameNumber); }
    void timecodeStringForMostRecentlyPlayedFrame(const std::string& timecode) override { record(timecode); }
    void audioChannelPlayers(const std::vector<std::shared_ptr<AVPAudioPlayer>>& players, std::uint64_t track) override {
        std::lock_guard guard(mutex_);
        audio_.push_back(AudioReport{players.size(), track});
        audioPlayers_.insert(audioPlayers_.end(), players.begin(), players.end());
    }
    void slideActionEnded() override {}

    std::vector<Shown> shown() const {
        std::lock_guard guard(mutex_);
        return shown_;
    }
    std::vector<AudioReport> audioReports() const {
        std::lock_guard guard(mutex_);
        return audio_;
    }
    std::vector<std::shared_ptr<AVPAudioPlayer>> audioPlayers() const {
        std::lock_guard guard(mutex_);
        return audioPlayers_;
    }

private:
    void record(Shown value) {
        if (onShown) onShown();
        std::lock_guard guard(mutex_);
        shown_.push_back(std::move(value));
    }
    mutable std::mutex mutex_;
    std::vector<Shown> shown_;
    std::vector<AudioReport> audio_;
    std::vector<std::shared_ptr<AVPAudioPlayer>> audioPlayers_;
};

}  // namespace mediorb::playbacktests
