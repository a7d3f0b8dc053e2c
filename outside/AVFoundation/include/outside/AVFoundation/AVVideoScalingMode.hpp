#pragma once
// How a writer fits pictures into the output size of its video settings (the key and its
// values hold their own names).

namespace outside::AVFoundation {

inline constexpr const char* AVVideoScalingModeKey = "AVVideoScalingModeKey";
inline constexpr const char* AVVideoScalingModeFit = "AVVideoScalingModeFit";
inline constexpr const char* AVVideoScalingModeResize = "AVVideoScalingModeResize";
inline constexpr const char* AVVideoScalingModeResizeAspect = "AVVideoScalingModeResizeAspect";
inline constexpr const char* AVVideoScalingModeResizeAspectFill = "AVVideoScalingModeResizeAspectFill";

}  // namespace outside::AVFoundation
