#pragma once
// Writer and reader output-setting keys for video that callers fill and pass along:
// scaling and colour properties (the compression properties are the writer's own). They
// are defined once, with the scaling modes and the colour settings.

#include "outside/AVFoundation/AVVideoScalingMode.hpp"
#include "outside/AVFoundation/AVVideoSettings.hpp"
