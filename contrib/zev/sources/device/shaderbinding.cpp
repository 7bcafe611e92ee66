#include "device/shaderbinding.h"

#include "device/shadermanager.h"

namespace zev {

namespace {

ShaderRebindInterface* g_pShaderRebinder = nullptr;

}  // namespace

void SetShaderRebinder(ShaderRebindInterface* rebinder) { g_pShaderRebinder = rebinder; }
ShaderRebindInterface* GetShaderRebinder() { return g_pShaderRebinder; }

void ShaderBinding::Rebind(ShaderBinding* binding) {
  if (!binding || (binding->mu32_Flags & kBound)) return;
  if (binding->mp_Shaders) {
    binding->mp_Shaders->Rebind(binding);
  } else if (g_pShaderRebinder) {
    g_pShaderRebinder->Rebind(binding);
  }
}

uint64_t ShaderBinding::HashAddress(const void* address) {
  // The 64-bit form of the integer mix used for 32-bit keys.
  uint64_t h = reinterpret_cast<uintptr_t>(address);
  h = ~h + (h << 21);
  h ^= h >> 24;
  h = (h + (h << 3)) + (h << 8);
  h ^= h >> 14;
  h = (h + (h << 2)) + (h << 4);
  h ^= h >> 28;
  h += h << 31;
  return h;
}

}  // namespace zev
