// The multisample resolve: the multisampled colour and depth buffers drawn
// into the single-sample targets by a shader, one full-screen quad.
#include "core/base/displaytargets.h"
#include "core/frame/framepipeline.h"
#include "core/frame/renderer.h"
#include "core/frame/renderpass.h"
#include "core/base/shaderkeys.h"
#include "device/shadermanager.h"
#include "lighting/renderstatetables.h"
#include "core/base/texture.h"

namespace zev {

// The effect id doubles as the loaded mark: while it is kNoEffect, each resolve looks the names up
// again, so a call made before the shader manager exists does no harm.
void Renderer::LoadResolveShaders() {
  if (mu8_ResolveEffect != ShaderKey::kNoEffect) return;
  const ShaderManager* shaders = Shaders();
  if (!shaders) return;
  mu8_ResolveEffect = shaders->FindEffect("system/MSAA.fx");
  mu8_ResolveTechniques[0] = shaders->FindTechnique(mu8_ResolveEffect, "tech_ResolveMSAA1X");
  mu8_ResolveTechniques[1] = shaders->FindTechnique(mu8_ResolveEffect, "tech_ResolveMSAA2X");
  mu8_ResolveTechniques[2] = shaders->FindTechnique(mu8_ResolveEffect, "tech_ResolveMSAA4X");
  mu64_ResolveDepth = shaders->FindDefine(mu8_ResolveEffect, "RESOLVE_DEPTH");
  mu64_ResolveColour = shaders->FindDefine(mu8_ResolveEffect, "RESOLVE_COLOR");
}

uint32_t Renderer::ResolveTechnique(uint32_t colourFlags) {
  // The 4-sample bit is tested first and wins if both are set. The result indexes
  // mu8_ResolveTechniques, so it must follow the order filled in above.
  if (colourFlags & DisplayTargets::kUsage4Samples) return 2;
  return (colourFlags & DisplayTargets::kUsage2Samples) ? 1 : 0;
}

void Renderer::ResolveMSAA(uint32_t resolveColour, uint32_t resolveDepth) {
  LoadResolveShaders();
  RenderStateTables* tables = m_Context.mp_StateTables;
  if (!m_Context.mp_Device || !tables) return;
  if (m_Context.mp_Device->GetCullMode() != 0) tables->SetCullMode(0, 0);
  PassState* state = PushState();
  // From here on each path must reach PopState, or the pushed targets would stay in force for
  // later passes.
  if (!state) return;
  uint64_t defines = 0;
  if (resolveColour) {
    defines |= mu64_ResolveColour;
    state->SetColourTarget(0, m_Context.m_Display.mp_Colour, 0, 0);
  }
  if (resolveDepth) {
    defines |= mu64_ResolveDepth;
    state->SetDepthTarget(m_Context.m_Display.mp_Depth);
  }
  // The multisampled colour is bound even for a depth-only resolve, since its flags choose the
  // technique and its size gives the texel step.
  Texture* colour = m_Context.m_Display.mp_MsaaColour;
  tables->BindTextureWithSampler(0, colour, 4);
  tables->BindTextureWithSampler(1, m_Context.m_Display.mp_MsaaDepth, 4);
  tables->SetBlendStateByIndex(0);
  tables->SetDepthStencilStateByIndex(5, 0);
  const uint32_t technique = ResolveTechnique(colour ? colour->m_flags : 0);
  ApplyState(1, 1);
  SetTechnique(m_Context.mp_Device, Shaders(), mu8_ResolveEffect, mu8_ResolveTechniques[technique], defines, defines);
  // Size of one texel: a width of 1280 gives 0.00078125. A missing texture or zero size gives 0.
  const float width = colour && colour->m_width ? 1.0f / colour->m_width : 0.0f;
  const float height = colour && colour->m_height ? 1.0f / colour->m_height : 0.0f;
  UploadVertexVector(this, 0, width, height, 0.0f, 0.0f);
  DrawFullScreenQuad();
  InvalidateState();
  PopState();
  // Applies the popped state at once, so the caller's targets are back before this returns.
  ApplyState(1, 1);
  tables->SetDepthStencilStateByIndex(0, 0);
  if (resolveDepth && mp_Pipeline) mp_Pipeline->SetSceneDepth(m_Context.m_Display.mp_Depth);
}

}  // namespace zev
