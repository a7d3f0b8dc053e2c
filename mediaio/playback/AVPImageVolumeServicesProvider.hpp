#pragma once
// The playback engine's provider of the image-volume services that conversion calls: the
// image-sequence volume of a folder's ordered frames and the asset pipeline that decodes
// them. A program calls registerPlaybackServices once at start, before its first media call.

namespace mediorb {

void registerPlaybackServices();

}  // namespace mediorb
