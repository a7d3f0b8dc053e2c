#pragma once
// Rawbench's providers of the raw-reader services the media road calls (format
// detection, posters, probing). A program calls registerRawbenchServices once at start,
// before its first media call.
//
// Provided here: the ARRI frame-sequence family (header metadata, project rate, proxy
// settings, CPU decode queues, volumes and readers, the ARRI MXF reader, the playback
// assets and pipelines of ARRI volumes and MXF clips) and the Codex HDE family.

namespace rawbench {

void registerRawbenchServices();

}  // namespace rawbench
