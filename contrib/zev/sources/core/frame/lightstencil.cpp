// The renderer's stencil marks for the deferred lights: the rectangle marks
// are the lighting's (lighting/stencilmarks.h), drawn through the
// renderer's context; a light's volume mesh marks the pixels whose depth
// lies inside it (its back faces invert the bit where the depth test fails,
// so a pixel between the near and the far side ends set).
#include "core/base/indexstreams.h"
#include "core/frame/renderer.h"
#include "device/graphicsdevice.h"
#include "lighting/renderstatetables.h"
#include "lighting/stencilmarks.h"
#include "visuals/geometricvisual.h"

namespace zev {

namespace {

constexpr uint32_t kNoColourWrites = 20;
constexpr uint32_t kVolumeMatrixRegister = 4;
constexpr uint32_t kClipToTextureRegister = 8;

}  // namespace

uint32_t Renderer::CountBoundColourTargets() const { return zev::CountBoundColourTargets(m_Context.mp_Device); }

void Renderer::RenderMesh(Zev_geometric* mesh) {
  if (!mesh || !m_Context.mp_Device || !m_Context.mp_Device->GetD3DDevice()) return;
  VertexChunk* streams[1] = {mesh->m_VertexBuffer};
  BindMeshGeometry(mesh->m_VertexFormat, mesh->m_IndexStreams, streams, 1);
  const uint32_t ranges = mesh->m_IndexStreams ? mesh->m_IndexStreams->GetRangeCount() : 0;
  for (uint32_t range = 0; range < ranges; ++range) DrawMeshRange(range);
}

void Renderer::ClearLightStencilRect(const float rect[4], bool restoreBlend) {
  zev::ClearLightStencilRect(m_Context, rect, restoreBlend);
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
  uint64_t second = CountBoundColourTargets() >= 2 ? m_Context.m_Utility.mu64_Defines[UtilityShaders::kUseMrt1] : 0;
  if (excludeLightmapped) {
    uint32_t width = 0, height = 0;
    GetScreenSize(&width, &height);
    const float clipToTexture[4] = {0.5f, -0.5f, 0.5f + (width ? 0.5f / static_cast<float>(width) : 0.0f),
                                    0.5f + (height ? 0.5f / static_cast<float>(height) : 0.0f)};
    m_Context.mp_Device->SetVertexShaderConstants(kClipToTextureRegister, clipToTexture, 1);
    first |= m_Context.m_Utility.mu64_Defines[UtilityShaders::kExcludeLightmapped];
    second |= m_Context.m_Utility.mu64_Defines[UtilityShaders::kExcludeLightmapped];
  }
  UseUtilityTechnique(m_Context.mp_Device, m_Context.m_Utility, UtilityShaders::kGeomStencil, first, second);
  tables->SetBlendStateByIndex(kNoColourWrites);
  tables->SetAlphaTestEnable(false);
  RenderLightPass(volumeMesh);
}

void Renderer::MarkStencilRect(const float rect[4], bool restore, bool envTest, bool excludeLightmapped) {
  zev::MarkStencilRect(m_Context, rect, restore, envTest, excludeLightmapped);
}

}  // namespace zev
