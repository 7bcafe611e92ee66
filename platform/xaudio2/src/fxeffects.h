#pragma once
// The reverb effect that CoCreateInstance hands out.
#include "xaudio2/xapo.h"

namespace xaudio2 {

// A new reverb with one reference, or null when memory runs out.
IXAPO* NewReverbEffect();

}  // namespace xaudio2
