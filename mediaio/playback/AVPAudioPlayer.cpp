/*
 * Destroys the audio player base, logging a debug message first.
 */
#include "playback/AVPAudioPlayer.hpp"

#include "outside/foundation/Log.hpp"

namespace mediorb {

AVPAudioPlayer::~AVPAudioPlayer() { outside::foundation::log::debug("deleting audio player"); }

}  // namespace mediorb
