#pragma once
// The provider of the RED services the media road calls (format detection, posters,
// probing, playback, the daemon's audio), answered by the RED readers of this folder.

namespace rawbench {

// Registers the RED essence classes (once) and the one RED provider.
void registerRedServices();

}  // namespace rawbench
