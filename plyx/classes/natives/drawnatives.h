#pragma once
// The drawing natives of movie clips (group 901): createEmptyMovieClip,
// beginFill, beginGradientFill, moveTo, lineTo, curveTo, lineStyle,
// endFill, clear; each appends to the clip's drawing list.
#include <cstdint>

namespace plyx {

struct NativeCall;

void MovieClipDrawNatives(NativeCall& call, uint32_t index);  // group 901

}  // namespace plyx
