#pragma once
// Rawbench's providers of the raw-reader services the media road calls (format
// detection, posters, probing). A program calls registerRawbenchServices once at start,
// before its first media call.
//
// Provided here: the ARRI frame-sequence family (header metadata, project rate, proxy
// settings, CPU decode queues, volumes and readers) and the Codex HDE family. The ARRI
// MXF reader and the ARRI playback pipeline are not part of Rawbench yet: their calls
// answer as for a file that cannot be read (false, null).

namespace rawbench {

void registerRawbenchServices();

}  // namespace rawbench
