/*
 * Drives one audio output unit from a playback data source. Configuration opens the unit, gives it
 * the output format, initialises it and installs AudioCallback, each step running only if the one
 * before it succeeded, and then stores the source. From then on the unit pulls: each render call
 * notes its bus, finds the source and has it fill the buffers or silences them. The source, the
 * bus number and the specifications sit in atomics or locked values because render calls read them
 * while owners change them.
 */
#include "playback/AVPAudioPacketPlayer.hpp"

#include <algorithm>

#include "outside/foundation/Log.hpp"
#include "playback/AVPPlaybackFoundation.hpp"

namespace mediorb {

namespace avm = outside::QuillonAVMediaFoundation;
namespace log = outside::foundation::log;

AVPAudioPacketPlayer::AVPAudioPacketPlayer() {
    audioOutputSpecification_.set(avm::AVMAudioConversions::canonicalOSXAudioPlaybackStreamDescription());
}

AVPAudioPacketPlayer::~AVPAudioPacketPlayer() {
    detachOutputUnit();
    log::debug("deleting audio packet player");
}

void AVPAudioPacketPlayer::detachOutputUnit() {
    // The unit is stopped but not released, so when a subclass destructor has called this already,
    // the base destructor just repeats the stop and the clearing.
    if (!audioOutputUnit_) return;
    audioOutputUnit_->stop();
    audioOutputUnit_->setRenderCallback(nullptr, nullptr);
}

void AVPAudioPacketPlayer::configureWithPlaybackDataSource(const std::shared_ptr<DataSource>& dataSource,
                                                           const StreamDescription& stream, const WordDescription& word) {
    audioStreamSpecification_.set(stream);
    wordDescriptionOfDataToPlay_.set(word);
    if (openFirstAvailableAudioOutputComponentAndStoreInUnit(audioUnitAddress()) &&
        tieAudioDescriptionToOutputUnit(audioUnitAddress()) && audioOutputUnit_->initialize() == kAVPAudioUnitErrNone) {
        configured_.store(audioOutputUnit_->setRenderCallback(&AVPAudioPacketPlayer::AudioCallback, this) ==
                          kAVPAudioUnitErrNone);
    }
    // The source is stored even when the unit could not be set up, so dataSource() answers
    // regardless of isConfigured().
    setDataSource(dataSource);
}

bool AVPAudioPacketPlayer::openFirstAvailableAudioOutputComponentAndStoreInUnit(UnitRef* unit) {
    std::shared_ptr<AVPAudioOutputComponent> component;
    // The searches follow each other without a pause and end at the first component found.
    for (int attempt = 0; attempt < kOutputComponentSearches && !component; ++attempt)
        component = AVPAudioOutputComponents::findDefaultOutputComponent();
    if (!component || !unit) return false;
    *unit = component->newInstance();
    return *unit != nullptr;
}

bool AVPAudioPacketPlayer::tieAudioDescriptionToOutputUnit(UnitRef* unit) const {
    if (!unit || !*unit) return false;
    return (*unit)->setStreamFormat(audioOutputSpecification()) == kAVPAudioUnitErrNone;
}

std::shared_ptr<AVPAudioPacketPlayer::DataSource> AVPAudioPacketPlayer::dataSource() const {
    return dataSource_.get().lock();
}

void AVPAudioPacketPlayer::setDataSource(const std::shared_ptr<DataSource>& dataSource) {
    // Casting to const void* yields the start of the whole object, so the two compare equal even
    // though the DataSource base may lie at another address than this.
    const bool self = dataSource && dynamic_cast<const void*>(dataSource.get()) == dynamic_cast<const void*>(this);
    // A shared reference taken during a render call could turn out to be the last one and run the
    // player's destructor inside its own callback; the raw pointer avoids that.
    selfDataSource_.store(self ? dataSource.get() : nullptr);
    dataSource_.set(dataSource);
}

void AVPAudioPacketPlayer::invokeRenderCallback() {
    const std::int32_t status = audioOutputUnit_ ? audioOutputUnit_->start() : kAVPAudioUnitErrUninitialized;
    if (status != kAVPAudioUnitErrNone) log::error("audio rendering failed to begin");
}

void AVPAudioPacketPlayer::haltRenderCallback() {
    if (audioOutputUnit_) audioOutputUnit_->stop();
}

void AVPAudioPacketPlayer::modifyVolumeLevel(double level) {
    const std::uint64_t bus = cachedBusNumber_.load();
    if (bus == kNone || !audioOutputUnit_) return;
    // A level of 1.7 becomes 1.0 and -0.2 becomes 0.0.
    const double clamped = level <= 0.0 ? 0.0 : std::min(level, 1.0);
    audioOutputUnit_->setOutputVolume(static_cast<std::uint32_t>(bus), static_cast<float>(clamped));
}

std::int32_t AVPAudioPacketPlayer::AudioCallback(void* refCon, std::uint32_t*, const avm::AVMAudioTimeStamp* timeStamp,
                                                 std::uint32_t busNumber, std::uint32_t frameCount,
                                                 avm::AVMAudioBufferList* ioData) {
    auto* player = static_cast<AVPAudioPacketPlayer*>(refCon);
    if (!player) {
        AVPPlaybackFoundation::silenceAllAudioBuffersInList(ioData, frameCount);
        return kAVPAudioUnitErrNone;
    }
    player->cachedBusNumber_.store(busNumber);
    player->ensureAudioBufferIsConfigured();
    std::shared_ptr<DataSource> held;
    DataSource* source = player->selfDataSource_.load();
    if (!source) {
        // Held until the callback returns, so the source cannot be destroyed while it fills the
        // buffers.
        held = player->dataSource_.get().lock();
        source = held.get();
    }
    if (source && !source->suppressPlayback())
        source->populateAudioDataBuffers(ioData, timeStamp, frameCount);
    else
        AVPPlaybackFoundation::silenceAllAudioBuffersInList(ioData, frameCount);
    return kAVPAudioUnitErrNone;
}

}  // namespace mediorb
