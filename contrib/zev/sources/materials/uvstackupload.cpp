#include "materials/uvstackupload.h"

#include <cstring>

#include "device/graphicsdevice.h"
#include "device/shadermanager.h"
#include "device/uvtransform.h"
#include "materials/uvmodifierstack.h"

namespace zev {

namespace {

constexpr float kStackUploadIdentity[8] = {1, 0, 0, 0, 0, 1, 0, 0};

}  // namespace

void RecomputeStackTransform(UVModifierStack& stack, float frameTime, int32_t frameNumber) {
  UVTransform uv;
  for (uint32_t i = 0; i < stack.count; ++i)
    if (stack.modifiers[i] != nullptr && stack.modifiers[i]->enabled) stack.modifiers[i]->Apply(frameTime, frameNumber, &uv);
  std::memcpy(stack.cachedTransform, uv.row, sizeof(uv.row));
  stack.stateFlags &= ~UVModifierStack::kFlagRecompute;
}

uint64_t UploadStackTransforms(UVModifierStack* const* stacks, uint32_t count, uint32_t effect, float frameTime,
                               int32_t frameNumber) {
  if (count > kStackUploadMaxStacks) count = kStackUploadMaxStacks;
  float rows[kStackUploadMaxStacks][8];
  bool moves = false;
  for (uint32_t i = 0; i < count; ++i) {
    UVModifierStack* stack = stacks[i];
    if (stack == nullptr) {
      std::memcpy(rows[i], kStackUploadIdentity, sizeof(kStackUploadIdentity));
      continue;
    }
    if (stack->stateFlags & (UVModifierStack::kFlagRecompute | UVModifierStack::kFlagMode1))
      RecomputeStackTransform(*stack, frameTime, frameNumber);
    std::memcpy(rows[i], stack->cachedTransform, sizeof(rows[i]));
    moves = moves || std::memcmp(rows[i], kStackUploadIdentity, sizeof(kStackUploadIdentity)) != 0;
  }
  if (count > 0 && g_pGfxDevice != nullptr) g_pGfxDevice->SetVertexShaderConstants(kUVFirstRowRegister, &rows[0][0], count * 2);
  if (!moves) return 0;
  const ShaderManager* manager = ShaderManager::Get();
  return manager != nullptr ? manager->FindDefine(effect, "USE_UV_TRANSFORM") : 0;
}

}  // namespace zev
