#pragma once
// Natives of classes the host defines through its public API: the
// constructor carries the host's class word as its user data, each method
// its method index.
#include <cstdint>

namespace plyx {

struct NativeCall;

void HostClassConstructor(NativeCall& call, uint32_t classWord);
void HostClassMethod(NativeCall& call, uint32_t methodIndex);

}  // namespace plyx
