/*
 * Rebinds shader pairs whose bound bit is clear, through their own shader system or else the
 * device's rebinder, and hashes binding addresses.
 */
#include "device/shaderbinding.h"

#include "device/graphicsdevice.h"
#include "device/shadermanager.h"

namespace zev {

void ShaderBinding::Rebind(ShaderBinding* binding, const GraphicsDevice& device) {
  if (!binding || (binding->mu32_Flags & kBound)) return;
  if (binding->mp_Shaders) {
    binding->mp_Shaders->Rebind(binding);
  } else if (ShaderRebindInterface* rebinder = device.GetRebinder()) {
    rebinder->Rebind(binding);
  }
}

uint64_t ShaderBinding::HashAddress(const void* address) {
  // The 64-bit form of the integer mix used for 32-bit keys.
  uint64_t h = reinterpret_cast<uintptr_t>(address);
  h = ~h + (h << 21);
  h ^= h >> 24;
  // The shifts amount to h * 265 (1 + 8 + 256), modulo 2 to the 64th.
  h = (h + (h << 3)) + (h << 8);
  h ^= h >> 14;
  h = (h + (h << 2)) + (h << 4);
  h ^= h >> 28;
  h += h << 31;
  return h;
}

}  // namespace zev
