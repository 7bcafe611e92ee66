// Stencil marking for the deferred lights: bit 1 of the stencil holds the
// pixels a light may touch. A rectangle is cleared first, then either the
// light's volume mesh marks the pixels whose depth lies inside it (its back
// faces invert the bit where the depth test fails, so a pixel between the
// near and the far side ends set) or, for lights without a volume, the
// whole rectangle is marked. Colour writes are off throughout (blend 20).
#include "core/frame/framepipeline.h"
#include "core/base/indexstreams.h"
#include "core/frame/renderer.h"
#include "device/graphicsdevice.h"
#include "lighting/renderstatetables.h"
#include "visuals/geometricvisual.h"

namespace zev {

namespace {

constexpr uint32_t kNoColourWrites = 20;
constexpr uint32_t kLightParamsStage = 13;
constexpr uint32_t kVolumeMatrixRegister = 4;
constexpr uint32_t kClipToTextureRegister = 8;

void StencilTechnique(GraphicsDevice* device, const UtilityShaders& utility, uint32_t technique, uint64_t first,
                      uint64_t second) {
  device->SetTechniqueDefines(utility.mu8_Effect, utility.mu8_Techniques[technique], static_cast<uint32_t>(first),
                              static_cast<uint32_t>(first >> 32), static_cast<uint32_t>(second),
                              static_cast<uint32_t>(second >> 32));
}

}  // namespace

uint32_t Renderer::CountBoundColourTargets() const {
  if (!m_Context.mp_Device) return 0;
  uint32_t count = 0;
  for (const RenderTargetSet::Entry& entry : m_Context.mp_Device->m_CurrentSet.m_Color)
    if (entry.mp_Texture) ++count;
  return count;
}

void Renderer::RenderMesh(Zev_geometric* mesh) {
  if (!mesh || !m_Context.mp_Device || !m_Context.mp_Device->m_pDevice) return;
  VertexChunk* streams[1] = {mesh->m_VertexBuffer};
  BindMeshGeometry(mesh->m_VertexFormat, mesh->m_IndexStreams, streams, 1);
  const uint32_t ranges = mesh->m_IndexStreams ? mesh->m_IndexStreams->GetRangeCount() : 0;
  for (uint32_t range = 0; range < ranges; ++range) DrawMeshRange(range);
}

void Renderer::ClearLightStencilRect(const float rect[4], bool restoreBlend) {
  RenderStateTables* tables = m_Context.mp_StateTables;
  if (!tables || !m_Context.mp_Device) return;
  tables->SetDepthStencilStateByIndex(0, 6);
  const uint64_t second = CountBoundColourTargets() >= 2 ? m_Utility.mu64_Defines[UtilityShaders::kUseMrt1] : 0;
  StencilTechnique(m_Context.mp_Device, m_Utility, UtilityShaders::kQuadStencil, 0, second);
  tables->SetBlendStateByIndex(kNoColourWrites);
  DrawScreenRect(rect);
  if (restoreBlend) tables->SetBlendStateByIndex(0);
}

void Renderer::DrawLightVolumeStencil(Zev_geometric* volumeMesh, const mth::Matrix44& volumeMatrix,
                                      bool excludeLightmapped) {
  RenderStateTables* tables = m_Context.mp_StateTables;
  if (!tables || !m_Context.mp_Device) return;
  mth::Matrix44 clip;
  clip.Multiply(volumeMatrix, m_Context.m_Transforms.m_ViewProjection);
  // The stencil shader reads c4..c7 as the matrix's columns, as the
  // geometry passes upload theirs.
  float columns[4][4];
  for (int r = 0; r < 4; ++r)
    for (int c = 0; c < 4; ++c) columns[c][r] = clip.m[r][c];
  m_Context.mp_Device->SetVertexShaderConstants(kVolumeMatrixRegister, &columns[0][0], 4);
  tables->SetCullMode(0, 0);
  tables->SetWireframe(false);
  tables->SetDepthStencilStateByIndex(1, 7);
  uint64_t first = 0;
  uint64_t second = CountBoundColourTargets() >= 2 ? m_Utility.mu64_Defines[UtilityShaders::kUseMrt1] : 0;
  if (excludeLightmapped) {
    uint32_t width = 0, height = 0;
    GetScreenSize(&width, &height);
    const float clipToTexture[4] = {0.5f, -0.5f, 0.5f + (width ? 0.5f / static_cast<float>(width) : 0.0f),
                                    0.5f + (height ? 0.5f / static_cast<float>(height) : 0.0f)};
    m_Context.mp_Device->SetVertexShaderConstants(kClipToTextureRegister, clipToTexture, 1);
    first |= m_Utility.mu64_Defines[UtilityShaders::kExcludeLightmapped];
    second |= m_Utility.mu64_Defines[UtilityShaders::kExcludeLightmapped];
  }
  StencilTechnique(m_Context.mp_Device, m_Utility, UtilityShaders::kGeomStencil, first, second);
  tables->SetBlendStateByIndex(kNoColourWrites);
  tables->SetAlphaTestEnable(false);
  RenderLightPass(volumeMesh);
}

void Renderer::MarkStencilRect(const float rect[4], bool restore, bool envTest, bool excludeLightmapped) {
  RenderStateTables* tables = m_Context.mp_StateTables;
  if (!tables || !m_Context.mp_Device) return;
  tables->SetDepthStencilStateByIndex(0, 8);
  uint64_t first = 0;
  uint64_t second = CountBoundColourTargets() >= 2 ? m_Utility.mu64_Defines[UtilityShaders::kUseMrt1] : 0;
  if (envTest) {
    const FramePipeline* pipeline = mp_Pipeline;
    tables->BindTexture(kLightParamsStage, pipeline ? pipeline->mp_LightParams : nullptr);
    first |= m_Utility.mu64_Defines[UtilityShaders::kTestEnvLightIntensity];
    second |= m_Utility.mu64_Defines[UtilityShaders::kTestEnvLightIntensity];
  }
  if (excludeLightmapped) {
    first |= m_Utility.mu64_Defines[UtilityShaders::kExcludeLightmapped];
    second |= m_Utility.mu64_Defines[UtilityShaders::kExcludeLightmapped];
  }
  StencilTechnique(m_Context.mp_Device, m_Utility, UtilityShaders::kQuadStencil, first, second);
  tables->SetBlendStateByIndex(kNoColourWrites);
  DrawScreenRect(rect);
  if (restore) {
    tables->SetBlendStateByIndex(0);
    tables->SetDepthStencilStateByIndex(0, 0);
  }
}

}  // namespace zev
