#pragma once
// Sample-count queries and fences of the GL backend. Callers hold a GlScope.
#include <cstdint>

namespace d3d9::detail {

uint32_t GlMakeQuery();
void GlDeleteQuery(uint32_t query);
void GlBeginSamples(uint32_t query);
void GlEndSamples();
// The samples that passed; false while the driver is still drawing (waits
// for the answer when asked to).
bool GlSamplesResult(uint32_t query, bool wait, uint32_t* samples);

// A fence after the work issued so far.
void* GlMakeFence();
void GlDeleteFence(void* fence);
// Whether the work before the fence is done (waits for it when asked to).
bool GlFenceDone(void* fence, bool wait);

}  // namespace d3d9::detail
