#pragma once
// Negvault's provider of the CinemaDNG services the media road calls (format detection,
// posters, playback, conversion). A program calls registerNegvaultServices once at start,
// before its first media call.

namespace negvault {

void registerNegvaultServices();

}  // namespace negvault
