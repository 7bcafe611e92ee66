#pragma once
// The natives with which the built-in set-up code builds the classes:
// ASSetPropFlags (group 1) and ASSetNative / ASSetNativeAccessor (group 4);
// and the small ones that classes and movies reach through ASnative:
// whether the running function was called as a constructor (group 2), the
// value conversions (group 3) and the ASCII case converter (group 102).
#include <cstdint>

namespace plyx {

struct NativeCall;

void PropFlagsNatives(NativeCall& call, uint32_t index);  // group 1
void SetNativeNatives(NativeCall& call, uint32_t index);  // group 4
void ConstructorTestNatives(NativeCall& call, uint32_t index);  // group 2
void ConversionNatives(NativeCall& call, uint32_t index);       // group 3
void AsciiCaseNatives(NativeCall& call, uint32_t index);        // group 102

}  // namespace plyx
