#pragma once
// A player that owns one default-output unit and installs a render callback on it:
// whenever the unit needs samples, the callback asks the player's playback data source
// to fill the unit's buffers, or silences them when there is no source or the source
// suppresses playback. The unit's input format is the canonical playback description
// (32-bit float samples, one buffer per channel); the first buffer is the one that
// receives sound.
//
// The unit is set up by the factory and left stopped: the owner starts it with
// invokeRenderCallback. When a unit cannot be made or set up the player stays
// unconfigured and produces no sound. The render callback never outlives the player:
// the destructor stops the unit and removes the callback before anything else goes.

#include <atomic>
#include <cstdint>
#include <memory>

#include "outside/QuillonAVMediaFoundation/AVMAudioConversions.hpp"
#include "outside/QuillonAVMediaFoundation/AVMAudioPlaybackDataSource.hpp"
#include "outside/QuillonAVMediaFoundation/AVMAudioStreamDescription.hpp"
#include "outside/QuillonAVMediaFoundation/AVMLocked.hpp"
#include "playback/AVPAudioOutputUnit.hpp"
#include "playback/AVPAudioPlayer.hpp"
#include "playback/AVPPlaybackDelegate.hpp"

namespace mediorb {

class AVPAudioPacketPlayer : public AVPAudioPlayer,
                             public AVPAudioPlaybackDelegate,
                             public std::enable_shared_from_this<AVPAudioPacketPlayer> {
public:
    using StreamDescription = outside::QuillonAVMediaFoundation::AVMAudioStreamBasicDescription;
    using WordDescription = outside::QuillonAVMediaFoundation::AVMAudioWordBasicDescription;
    using DataSource = outside::QuillonAVMediaFoundation::AVMAudioPlaybackDataSource;
    using UnitRef = std::shared_ptr<AVPAudioOutputUnit>;

    // Searches for an output component before giving up.
    static constexpr int kOutputComponentSearches = 50;

    AVPAudioPacketPlayer();
    ~AVPAudioPacketPlayer() override;

    // A new player of class P (its own initialisation runs first) with its output unit set
    // up but not started; isConfigured tells whether output works.
    template <class P = AVPAudioPacketPlayer>
    static std::shared_ptr<P> audioPlayerWithPlaybackDataSource(const std::shared_ptr<DataSource>& dataSource,
                                                                const StreamDescription& audioOutputStreamDescription,
                                                                const WordDescription& wordDescriptionOfDataToPlay) {
        auto player = std::make_shared<P>();
        player->configureWithPlaybackDataSource(dataSource, audioOutputStreamDescription, wordDescriptionOfDataToPlay);
        return player;
    }

    // AVPAudioPlaybackDelegate
    void invokeRenderCallback() override;
    void haltRenderCallback() override;
    // Clamps the level to 0..1 and sets it as the unit's output volume for the bus of the
    // latest render call; before the first render call nothing happens.
    void modifyVolumeLevel(double level) override;

    // Called at the start of every render call; nothing here.
    virtual void ensureAudioBufferIsConfigured() {}

    // Set-up steps: make a unit of the first available output component into the field;
    // give the field's unit the output description as its input format.
    static bool openFirstAvailableAudioOutputComponentAndStoreInUnit(UnitRef* unit);
    bool tieAudioDescriptionToOutputUnit(UnitRef* unit) const;
    UnitRef* audioUnitAddress() { return &audioOutputUnit_; }

    // The render callback installed on the unit; refCon is the player.
    static std::int32_t AudioCallback(void* refCon, std::uint32_t* actionFlags,
                                      const outside::QuillonAVMediaFoundation::AVMAudioTimeStamp* timeStamp,
                                      std::uint32_t busNumber, std::uint32_t frameCount,
                                      outside::QuillonAVMediaFoundation::AVMAudioBufferList* ioData);

    std::shared_ptr<DataSource> dataSource() const;
    void setDataSource(const std::shared_ptr<DataSource>& dataSource);
    const UnitRef& audioOutputUnit() const { return audioOutputUnit_; }
    bool isConfigured() const { return configured_.load(); }
    std::uint64_t cachedBusNumber() const { return cachedBusNumber_.load(); }
    StreamDescription audioStreamSpecification() const { return audioStreamSpecification_.get(); }
    StreamDescription audioOutputSpecification() const { return audioOutputSpecification_.get(); }
    WordDescription wordDescriptionOfDataToPlay() const { return wordDescriptionOfDataToPlay_.get(); }

    // Device probes kept for the window side; this output has no digital streams.
    static std::uint32_t getDeviceId() { return 0; }
    static bool tempAudioDeviceSupportsDigital(const UnitRef&) { return false; }
    static bool tempAudioStreamSupportsDigital(std::uint32_t) { return false; }

protected:
    // Stops the unit and removes the callback; every subclass destructor calls it first,
    // so no render call reaches a half-destroyed player.
    void detachOutputUnit();

private:
    void configureWithPlaybackDataSource(const std::shared_ptr<DataSource>& dataSource, const StreamDescription& stream,
                                         const WordDescription& word);

    outside::QuillonAVMediaFoundation::AVMLocked<std::weak_ptr<DataSource>> dataSource_;
    // Set when the player is its own data source: the render call then uses it directly
    // instead of holding a reference to itself.
    std::atomic<DataSource*> selfDataSource_{nullptr};
    UnitRef audioOutputUnit_;
    std::atomic<bool> configured_{false};
    std::atomic<std::uint64_t> cachedBusNumber_{kNone};
    outside::QuillonAVMediaFoundation::AVMLocked<StreamDescription> audioStreamSpecification_{};
    outside::QuillonAVMediaFoundation::AVMLocked<StreamDescription> audioOutputSpecification_{};
    outside::QuillonAVMediaFoundation::AVMLocked<WordDescription> wordDescriptionOfDataToPlay_{};
};

}  // namespace mediorb
