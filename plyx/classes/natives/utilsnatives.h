#pragma once
// The engine's own script utilities under plyx.utils: a tween the host
// animates (also PlyxTween), localised text, a microsecond clock and the
// registry of script classes the host knows. The natives only check and
// convert their arguments; the work is the host's.
#include <cstdint>

namespace plyx {

struct NativeCall;

void TweenNative(NativeCall& call, uint32_t index);       // group 4002
void LocalizerGetText(NativeCall& call, uint32_t index);  // group 4003
void TimerGetMicroSec(NativeCall& call, uint32_t index);  // group 4004
void ClassRegister(NativeCall& call, uint32_t index);     // group 4005

}  // namespace plyx
