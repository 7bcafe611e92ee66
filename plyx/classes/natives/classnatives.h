#pragma once
// The natives with which the built-in set-up code builds the classes:
// ASSetPropFlags (group 1) and ASSetNative / ASSetNativeAccessor (group 4).
#include <cstdint>

namespace plyx {

struct NativeCall;

void PropFlagsNatives(NativeCall& call, uint32_t index);  // group 1
void SetNativeNatives(NativeCall& call, uint32_t index);  // group 4

}  // namespace plyx
