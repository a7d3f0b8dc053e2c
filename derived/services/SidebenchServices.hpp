#pragma once
// Sidebench's providers of the CineForm and Avid MXF services the media road calls. A
// program calls registerSidebenchServices once at start, before its first media call.

namespace sidebench {

void registerSidebenchServices();

}  // namespace sidebench
