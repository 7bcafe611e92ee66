#pragma once
// What the post-process effects share to reach the renderer's context: its state
// tables, target pool and drawing device, a pass state aimed at one target,
// a full-screen draw of a technique and the return of pooled targets.
#include <cstdint>

#include "core/base/passstate.h"
#include "core/base/rendercontext.h"
#include "core/frame/postprocesschain.h"
#include "core/base/rendertargetmanager.h"
#include "device/graphicsdevice.h"
#include "device/shadermanager.h"
#include "lighting/renderstatetables.h"

namespace zev::effectsupport {

// The post-process helpers' effect (copies, blurs), used by several effects.
inline constexpr const char* kUtilityEffect = "postprocess/postprocess_utils.fx";
inline constexpr float kPi = 3.14159265358979f;

// Each helper acts on the render context given (an effect passes its
// chain's); with none, they find nothing and draw nothing.
inline RenderStateTables* Tables(RenderContext* context) { return context ? context->GetStateTables() : nullptr; }

inline RenderTargetManager* Targets(RenderContext* context) { return context ? context->GetTargetManager() : nullptr; }

// The device when it draws (a device object exists), else null.
inline GraphicsDevice* LiveDevice(RenderContext* context) {
  GraphicsDevice* device = context ? context->GetDevice() : nullptr;
  return device && device->GetD3DDevice() ? device : nullptr;
}

// Uploads pixel registers from index on, when the device draws.
inline void PixelRegister(RenderContext* context, uint32_t index, const float* values, uint32_t count = 1) {
  if (GraphicsDevice* device = LiveDevice(context)) device->SetPixelShaderConstants(index, values, count);
}

// Pushes a copy of the current state drawing into the target, with the
// depth target given (none by default); the viewport (x0, y0)-(x1, y1)
// when given. False when no state could be had.
inline bool PushTarget(RenderContext* context, Texture* target, const uint32_t* viewport, Texture* depth = nullptr) {
  PassState* state = target && context ? context->PushStateCopy() : nullptr;
  if (!state) return false;
  state->SetColourTarget(0, target, 0, 0);
  state->SetDepthTarget(depth);
  if (viewport)
    state->SetViewport(viewport[0], viewport[1], viewport[2] - viewport[0], viewport[3] - viewport[1], 0.0f, 1.0f);
  else
    state->m_Targets.mu8_Flags &= ~RenderTargetSet::kHasViewport;
  context->RestoreState();
  return true;
}

// The technique with the masks over the whole target.
inline void Draw(RenderContext* context, uint8_t effect, uint8_t technique, uint64_t vertexDefines,
                 uint64_t pixelDefines) {
  static const float kFullRect[4] = {0.0f, 0.0f, 1.0f, 1.0f};
  if (!context) return;
  if (GraphicsDevice* device = context->GetDevice())
    device->SetTechniqueDefines(effect, technique, static_cast<uint32_t>(vertexDefines),
                                static_cast<uint32_t>(vertexDefines >> 32), static_cast<uint32_t>(pixelDefines),
                                static_cast<uint32_t>(pixelDefines >> 32));
  context->DrawScreenRect(kFullRect);
}

// Returns a target to the pool and forgets it.
inline void Release(RenderContext* context, Texture** target) {
  if (!*target) return;
  if (RenderTargetManager* targets = Targets(context)) targets->Release(target);
  *target = nullptr;
}

inline bool Usable(uint8_t effect, uint8_t technique) {
  return effect != PostProcessChain::kNoEffect && technique != PostProcessChain::kNoTechnique;
}

}  // namespace zev::effectsupport
