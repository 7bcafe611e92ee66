/*
 * Gives the immediate drawing path its texture-coordinate matrices. For each modifier stack,
 * UploadStackTransforms refreshes the cached two rows if the stack's flags ask for it, gathers the
 * rows of all stacks in one array and sends them in a single call. RecomputeStackTransform does
 * the refresh by laying out a temporary one-layer transform block and evaluating it at the current
 * time.
 */
#include "materials/stacktransforms.h"

#include <cstring>

#include "device/graphicsdevice.h"
#include "device/uvtransform.h"
#include "materials/uvmodifierstack.h"

namespace zev {

namespace {

// Two rows of four that leave u and v unchanged; also the pattern the upload compares against.
constexpr float kStackIdentityRows[8] = {1, 0, 0, 0, 0, 1, 0, 0};

}  // namespace

void RecomputeStackTransform(UVModifierStack& stack) {
  // One layer laid out on the stack: the modifiers' operations, no planar
  // mapping, evaluated at the texture-coordinate clock.
  const UVTransformLayerDesc desc{kUVMaxOperations, 0};
  // The block lives only for this call, so it sits on the call stack. A layout larger than 512
  // bytes is not built and ends in the identity branch below.
  alignas(16) uint8_t storage[512];
  const uint32_t size = UVTransformBlock::GetSize(1, &desc);
  UVTransformBlock* block =
      size <= sizeof storage ? UVTransformBlock::Init(reinterpret_cast<UVTransformBlock*>(storage), 1, &desc) : nullptr;
  UVTransformLayer* layer = block ? block->Layer(0) : nullptr;
  if (!layer) {
    std::memcpy(stack.cachedTransform, kStackIdentityRows, sizeof kStackIdentityRows);
  } else {
    stack.FillSlot(layer);
    layer->SetMode(kUVPlanarNone, 0);
    static constexpr float kWorld[3][4] = {{1, 0, 0, 0}, {0, 1, 0, 0}, {0, 0, 1, 0}};
    static constexpr float kReference[4][4] = {{1, 0, 0, 0}, {0, 1, 0, 0}, {0, 0, 1, 0}, {0, 0, 0, 1}};
    float rows[2][4];
    layer->Compute(UVTransform_GetTime(), kWorld, kReference, 1.0f, rows);
    std::memcpy(stack.cachedTransform, rows, sizeof rows);
  }
  // Cleared after the identity fallback as well, so a failed layout is not retried on each upload
  // unless mode 1 is set.
  stack.stateFlags &= ~UVModifierStack::kFlagRecompute;
}

uint64_t UploadStackTransforms(UVModifierStack* const* stacks, uint32_t count, uint64_t transformDefine) {
  if (count > kMaxStackTransforms) count = kMaxStackTransforms;
  float rows[kMaxStackTransforms * 2][4];
  bool transforms = false;
  for (uint32_t i = 0; i < count; ++i) {
    UVModifierStack* stack = stacks[i];
    if (stack && (stack->stateFlags & (UVModifierStack::kFlagRecompute | UVModifierStack::kFlagMode1)))
      RecomputeStackTransform(*stack);
    // A null stack still fills its pair with identity, so the stacks after it keep their
    // registers: stack 2 goes to 51 and 52 either way.
    const float* source = stack ? stack->cachedTransform : kStackIdentityRows;
    std::memcpy(rows[2 * i], source, 8 * sizeof(float));
    // The comparison is by bytes, so a row holding -0.0 counts as a transform; that costs the
    // define but does not alter the picture.
    transforms = transforms || std::memcmp(source, kStackIdentityRows, sizeof kStackIdentityRows) != 0;
  }
  if (count && g_pGfxDevice) g_pGfxDevice->SetVertexShaderConstants(kStackTransformRegister, &rows[0][0], 2 * count);
  return transforms ? transformDefine : 0;
}

}  // namespace zev
