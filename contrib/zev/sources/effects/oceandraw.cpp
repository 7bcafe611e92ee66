/*
 * Runs one frame of an ocean surface and draws it as an indexed strip over a square grid.
 * RenderDirect advances the simulation, updates the visible area and then takes one of two paths:
 * the CPU path fills a vertex buffer from the simulation, while the GPU path renders positions,
 * UVs and normals into grid-sized targets that the vertex shader samples. The targets are taken
 * and released within the one call. OceanCreateGrid must have succeeded first, because a gridSize
 * of 0 draws nothing; the shader handles are looked up while drawing, until the effect is found.
 */
#include "effects/oceandraw.h"

#include <algorithm>
#include <cstring>
#include <new>

#include "core/base/matrixhelpers.h"
#include "core/base/passstate.h"
#include "core/base/rendercontext.h"
#include "core/base/rendertargetmanager.h"
#include "core/base/texture.h"
#include "device/gfxbuffers.h"
#include "device/graphicsdevice.h"
#include "device/shadermanager.h"
#include "device/vertexdeclaration.h"
#include "effects/oceansimulation.h"
#include "kernel/time/timer.h"
#include "lighting/renderstatetables.h"

namespace zev {

com::ClassDescriptor g_OceanContentDescriptor = com::MakeDescriptor<OceanContent>("renderer::OceanContent");

com::ClassDescriptor* OceanContent::GetClassDescriptor() const { return &g_OceanContentDescriptor; }

namespace {

// Indexed like the ocean's targets: EnsureTargets uses one index for both, so the two orders must
// agree.
constexpr const char* kOceanTargetNames[Zev_Ocean::kTargetCount] = {
    "RenderTargetID_Water_PositionAndFoam", "RenderTargetID_Water_DryPosition", "RenderTargetID_Water_UVs",
    "RenderTargetID_Water_NormalsAndColor", "RenderTargetID_Water_TempForBlur", "RenderTargetID_Water_GroundZ"};

// The four registers of a matrix, column by column, as mul(row, matrix)
// reads them.
void OceanUploadColumns(GraphicsDevice& device, bool pixel, uint32_t reg, const mth::Matrix44& m) {
  mth::Matrix44 t;
  MatrixSetTransposed(t, m);
  if (pixel) device.SetPixelShaderConstants(reg, &t.m[0][0], 4);
  else device.SetVertexShaderConstants(reg, &t.m[0][0], 4);
}

VertexDeclaration* OceanMakeDeclaration(GraphicsDevice* device, bool cpu) {
  auto* d = new (std::nothrow) VertexDeclaration();
  if (!d) return nullptr;
  bool ok = d->AddElement(0, 0, elementtype::kFloat3, elementusage::kPosition, 0);
  if (cpu) {
    // Position, reflected view ray, (u, v, foam, 0), colour.
    ok = ok && d->AddElement(0, 12, elementtype::kFloat3, elementusage::kNormal, 0) &&
         d->AddElement(0, 24, elementtype::kFloat4, elementusage::kTexCoord, 0) &&
         d->AddElement(0, 40, elementtype::kColor, elementusage::kColor, 0);
  }
  if (!ok || !d->Build(device)) {
    delete d;
    return nullptr;
  }
  return d;
}

struct OceanDevices {
  RenderContext* context;
  GraphicsDevice* device;
  RenderStateTables* tables;
};

bool OceanCurrentFrame(OceanDevices* f, RenderContext* context) {
  f->context = context;
  f->device = f->context ? f->context->GetDevice() : nullptr;
  f->tables = f->context ? f->context->GetStateTables() : nullptr;
  return f->device && f->device->GetD3DDevice() && f->tables;
}

bool OceanHasTechnique(const Zev_Ocean& ocean, uint32_t technique) {
  return ocean.effect != Zev_Ocean::kNoEffect && ocean.techniques[technique] != Zev_Ocean::kNoTechnique;
}

void OceanUseTechnique(GraphicsDevice& device, const Zev_Ocean& ocean, uint32_t technique) {
  device.SetTechniqueDefines(ocean.effect, ocean.techniques[technique], 0, 0, 0, 0);
}

// Both grids draw the whole strip, two-sided, depth-tested and blended;
// only their technique differs. Texture stages are unbound afterwards.
void OceanDrawStrip(GraphicsDevice& device, RenderStateTables& tables, const Zev_Ocean& ocean, uint32_t technique) {
  tables.SetCullMode(0, 0);
  tables.SetDepthStencilStateByIndex(4, 0);
  tables.SetBlendStateByIndex(1);
  if (OceanHasTechnique(ocean, technique)) {
    OceanUseTechnique(device, ocean, technique);
    device.DrawIndexedPrimitive(4, 0, 0, ocean.gridSize * ocean.gridSize, 0, ocean.stripPrimitives);
  }
  tables.UnbindTextures(0, 9);
}

}  // namespace

bool OceanCreateGrid(GraphicsDevice* device, Zev_Ocean& ocean, uint32_t gridSize) {
  ocean.ReleaseIndexStream();
  ocean.ReleaseBuffers();
  ocean.ReleaseDeclarations();
  ocean.gridSize = 0;
  // At 256 the grid has 65536 vertices, the most that 16-bit indices can reach; below 2 there is
  // no quad. The old grid is already gone here, and gridSize 0 keeps RenderDirect from drawing.
  if (gridSize < 2 || gridSize > 256) return false;
  const uint32_t vertices = gridSize * gridSize;
  // Each of the n - 1 rows of quads takes 2n indices, with 2 more to join it to the next row. A
  // grid of 4 needs 3 * 8 + 2 * 2 = 28, and a grid of 2 needs 4.
  const uint32_t indices = (gridSize - 1) * 2 * gridSize + (gridSize - 2) * 2;
  bool ok = true;
  auto* strip = new (std::nothrow) DeviceIndexBuffer(device, indices, 0);
  // Stored before it is checked, here and for the buffers below, so the failure branch can release
  // whatever was made.
  ocean.indexStream = strip;
  void* data = nullptr;
  ok = strip && strip->Buffer() && strip->Lock(&data, 0, indices, 0);
  if (ok) {
    uint32_t written = 0;
    ocean.stripPrimitives =
        OceanGridStripIndices(gridSize, gridSize, static_cast<uint16_t*>(data), indices, &written);
    strip->Unlock();
    ok = written == indices;
  }
  auto* gpu = ok ? new (std::nothrow) GfxVertexBuffer(device, vertices * sizeof(OceanGpuVertex), BufferFlags::kWriteOnly)
                 : nullptr;
  ocean.gpuVertices = gpu;
  ok = gpu && gpu->Buffer() && gpu->Lock(&data, 0, vertices * sizeof(OceanGpuVertex), 0);
  if (ok) {
    auto* v = static_cast<OceanGpuVertex*>(data);
    const float n = static_cast<float>(gridSize);
    // Each vertex holds the centre of its own texel in the grid-sized targets: for n = 4 the
    // values are 0.125, 0.375, 0.625 and 0.875.
    for (uint32_t r = 0; r < gridSize; ++r)
      for (uint32_t c = 0; c < gridSize; ++c)
        v[r * gridSize + c] = {(static_cast<float>(c) + 0.5f) / n, (static_cast<float>(r) + 0.5f) / n, 0.0f};
    gpu->Unlock();
  }
  constexpr uint32_t kChunkFlags = BufferFlags::kDynamic | BufferFlags::kWriteOnly;
  // Once one step has failed, the later pointers are set to null and no more buffers are made.
  for (GfxVertexBuffer*& chunk : ocean.cpuVertices) {
    chunk = ok ? new (std::nothrow) GfxVertexBuffer(device, vertices * sizeof(OceanCpuVertex), kChunkFlags) : nullptr;
    ok = chunk && chunk->Buffer();
  }
  ocean.gpuDeclaration = ok ? OceanMakeDeclaration(device, false) : nullptr;
  ocean.cpuDeclaration = ok ? OceanMakeDeclaration(device, true) : nullptr;
  ok = ok && ocean.gpuDeclaration && ocean.cpuDeclaration;
  if (!ok) {
    ocean.ReleaseIndexStream();
    ocean.ReleaseBuffers();
    ocean.ReleaseDeclarations();
    return false;
  }
  // Set last: a nonzero size tells the draw code that the buffers and declarations are there.
  ocean.gridSize = gridSize;
  return true;
}

void OceanLookUpShaders(Zev_Ocean& ocean, const ShaderManager* shaders) {
  static const char* const kNames[Zev_Ocean::kTechniqueCount] = {
      "tech_Ocean_PositionAndFoam", "tech_Ocean_DryPosition", "tech_Ocean_UVs", "tech_Ocean_NormalsAndColor",
      "tech_Ocean_PositionPost", "tech_Ocean_Blur", "", "", "tech_Ocean_GPUGrid", "tech_Ocean_CPUGrid"};
  ocean.effect = ShaderManager::FindEffectParts(shaders, "material/ocean.fx", kNames, ocean.techniques,
                                                Zev_Ocean::kTechniqueCount, nullptr, nullptr, 0);
  // Set to none whatever the lookup stored, so OceanHasTechnique refuses the two spare entries.
  ocean.techniques[Zev_Ocean::kTechSpare0] = ocean.techniques[Zev_Ocean::kTechSpare1] = Zev_Ocean::kNoTechnique;
}

// ---------------------------------------------------------------- the frame

void OceanContent::RenderDirect(Zev_Ocean& ocean, VisualInstance*, RenderContext* context) {
  OceanDevices f;
  if (!OceanCurrentFrame(&f, context)) return;
  if (ocean.effect == Zev_Ocean::kNoEffect) OceanLookUpShaders(ocean, f.device->Shaders());
  const bool targets = EnsureTargets(ocean, context);
  // The order matters: the visible area is worked out from the simulation just advanced, and the
  // GPU passes read the displacement slot stored here.
  Simulate(ocean, TIM_GetTime());
  if (ocean.simulation) UpdateVisibleArea(ocean);
  // Without a simulation there is no grid to draw.
  if (ocean.simulation && ocean.gridSize) {
    if (ocean.gpuPath) {
      if (targets) {
        ComputeGridTargets(ocean, context);
        DrawGpuGrid(ocean, context);
      }
    } else {
      DrawCpuGrid(ocean, context);
    }
  }
  // Stored after drawing, so UpdateVisibleArea and DrawGpuGrid above have worked with the matrix
  // held before this point.
  ocean.cameraMatrix = f.context->GetTransformsConst().m_Camera;
  ReleaseTargets(ocean, context);
}

void OceanContent::TearDown(Zev_Ocean& ocean) {
  // The targets are held within one frame's draw only: none are left here.
  ocean.ReleaseIndexStream();
  ocean.ReleaseBuffers();
}

bool OceanContent::EnsureTargets(Zev_Ocean& ocean, RenderContext* context) {
  RenderTargetManager* manager = context ? context->GetTargetManager() : nullptr;
  if (!manager) return false;
  bool all = true;
  for (uint32_t i = 0; i < Zev_Ocean::kTargetCount; ++i) {
    Texture*& target = ocean.targets[i];
    if (!target) {
      const bool ground = i == Zev_Ocean::kGroundZ;
      // Before a grid exists the size is 0, so only the ground target is asked for and the result
      // is false. The others are gridSize texels square, one texel per vertex.
      const uint32_t size = ground ? kGroundSize : ocean.gridSize & 0xFFFFu;
      if (size)
        manager->Create(kOceanTargetNames[i], size, size, ground ? kGroundFormat : kTargetFormat,
                        RenderTargetManager::kUsageTarget, &target);
    }
    // A failed target does not stop the loop; what was created is still given back by
    // ReleaseTargets.
    all = all && target && target->m_gfxTexture;
  }
  return all;
}

void OceanContent::ReleaseTargets(Zev_Ocean& ocean, RenderContext* context) {
  RenderTargetManager* manager = context ? context->GetTargetManager() : nullptr;
  for (Texture*& target : ocean.targets) {
    if (target && manager) manager->Release(&target);
    // Cleared even without a manager, so the next frame does not take up a stale pointer.
    target = nullptr;
  }
}

void OceanContent::Simulate(Zev_Ocean& ocean, float now) {
  if (!ocean.simulate || !ocean.simulation) return;
  OceanFrame frame;
  std::copy(ocean.params, ocean.params + Zev_Ocean::kParams, frame.params);
  frame.displacementSlot = ocean.displacementSlot;
  frame.gpuPath = ocean.gpuPath != 0;
  OceanSimulate(frame, ocean.simulation, now);
  ocean.time = frame.time;
  // Must run before the new slot is stored, because it picks its texture from the old one: slot 2
  // writes texture (2 + 1) % 3 = 0.
  if (ocean.gpuPath) WriteDisplacementTexture(ocean);
  ocean.displacementSlot = frame.displacementSlot;
}

bool OceanContent::WriteDisplacementTexture(Zev_Ocean& ocean) {
  const OceanSimulation* s = ocean.simulation;
  Texture* texture = ocean.displacementTextures[(ocean.displacementSlot + 1) % 3];
  if (!s || !texture) return false;
  void* bits = nullptr;
  int32_t pitch = 0;
  if (!texture->Lock(&bits, &pitch, 0, 0, 0)) return false;
  // The writer takes the row length in floats, so a byte pitch of 1024 becomes 256. A pitch that
  // is not positive or not a multiple of 4 writes nothing, but the texture is still unlocked.
  const bool written = pitch > 0 && pitch % 4 == 0 &&
                       OceanWriteDisplacementTexels(*s, static_cast<float*>(bits), static_cast<uint32_t>(pitch) / 4);
  texture->Unlock();
  return written;
}

uint32_t OceanContent::UpdateVisibleArea(Zev_Ocean& ocean) {
  OceanSimulation* s = ocean.simulation;
  if (!s) return 0;
  OceanFrame frame;
  std::copy(ocean.params, ocean.params + Zev_Ocean::kParams, frame.params);
  OceanGridInputs in;
  in.cameraPosition = ocean.cameraMatrix.GetRow3(3);
  in.cameraLook = ocean.cameraMatrix.GetRow3(2);
  in.foamDirection = mth::Vector3(ocean.params[8], ocean.params[9], ocean.params[10]);
  in.k3 = ocean.params[3];
  in.k4 = ocean.params[4];
  in.k7 = ocean.params[7];
  in.gpuPath = ocean.gpuPath != 0;
  std::copy(ocean.timeExtra, ocean.timeExtra + 3, s->passExtra);
  // An external level, when set, replaces the simulation's own for the visible-area update.
  const float level = ocean.levelSource ? *ocean.levelSource : s->waterLevel;
  const uint32_t seen = OceanUpdateVisibleArea(frame, s, level, in);
  // When nothing is seen the earlier constants stay in place. The copy is sized by the
  // simulation's array, so the ocean's array must have the same layout.
  if (seen && ocean.gpuPath) std::memcpy(ocean.passConstants, s->passConstants, sizeof(s->passConstants));
  return seen;
}

// ---------------------------------------------------------------- CPU path

uint32_t OceanContent::FillCpuVertices(Zev_Ocean& ocean) {
  const OceanSimulation* s = ocean.simulation;
  // Two buffers alternate: the low bit of cpuChunk picks the one to write, and DrawCpuGrid flips
  // it after binding.
  GfxVertexBuffer* chunk = ocean.cpuVertices[ocean.cpuChunk & 1];
  // The strip indexes gridSize x gridSize vertices: the simulation's grid
  // must be that one.
  if (!s || !chunk || s->columns != ocean.gridSize || s->rows != ocean.gridSize || !ocean.gridSize) return 0;
  const uint32_t count = ocean.gridSize * ocean.gridSize;
  void* data = nullptr;
  // Discarding hands out fresh storage, so the write need not wait for the GPU to finish with the
  // old contents. The old vertices are lost, so the whole grid is filled again.
  if (!chunk->Lock(&data, 0, count * sizeof(OceanCpuVertex), BufferFlags::kLockDiscard)) return 0;
  const uint32_t written = OceanFillCpuVertices(*s, static_cast<OceanCpuVertex*>(data), count);
  chunk->Unlock();
  return written;
}

void OceanContent::DrawCpuGrid(Zev_Ocean& ocean, RenderContext* context) {
  OceanDevices f;
  if (!OceanCurrentFrame(&f, context) || !ocean.indexStream || !ocean.cpuDeclaration || !FillCpuVertices(ocean)) return;
  GraphicsDevice& device = *f.device;
  RenderStateTables& tables = *f.tables;
  device.SetStreamSource(0, ocean.cpuVertices[ocean.cpuChunk & 1], sizeof(OceanCpuVertex), 0);
  // The chunk just written is drawn while the other one takes the next frame.
  ocean.cpuChunk ^= 1;
  device.SetIndices(ocean.indexStream);
  device.SetVertexDeclaration(ocean.cpuDeclaration, 0);
  const TransformBlock& transforms = f.context->GetTransformsConst();
  OceanUploadColumns(device, false, 0, transforms.m_ViewProjection);
  OceanUploadColumns(device, false, 4, transforms.m_View);
  OceanUploadColumns(device, false, 80, transforms.m_Camera);
  const float zero[4] = {};
  device.SetPixelShaderConstants(3, zero, 1);
  // Words 17 and 19: the reflection and the foam.
  for (uint32_t stage = 0; stage < 2; ++stage)
    if (const Texture* texture = ocean.gridTextures[2 * stage]) tables.BindTextureWithSampler(stage, texture, kGridSampler);
  OceanDrawStrip(device, tables, ocean, Zev_Ocean::kTechCpuGrid);
  tables.SetBlendStateByIndex(0);
  tables.SetCullMode(0, 0);
  tables.SetWireframe(false);
}

// ---------------------------------------------------------------- GPU path

namespace {

constexpr uint32_t kOceanPointClamp = 0;
constexpr uint32_t kOceanLinearWrap = 5;

// One full-screen pass of the GPU path into a grid target.
void OceanPass(const OceanDevices& f, Zev_Ocean& ocean, Texture* target, const Texture* source, uint32_t sampler,
               uint32_t technique) {
  if (!target || !OceanHasTechnique(ocean, technique)) return;
  PassState* state = f.context->PushStateCopy();
  if (!state) return;
  state->SetColourTarget(0, target, 0, 0);
  // The other colour slots are cleared so that the pass writes this one target and none left over
  // from the copied state.
  for (uint32_t i = 1; i < 4; ++i) state->SetColourTarget(i, nullptr, 0, 0);
  state->SetDepthTarget(nullptr);
  state->SetViewport(0, 0, target->m_width, target->m_height, 0.0f, 1.0f);
  f.context->RestoreState();
  f.device->SetPixelShaderConstants(ocean.passConstRegister, &ocean.passConstants[0][0], Zev_Ocean::kPassRegisters);
  f.tables->BindTextureWithSampler(0, source, sampler);
  OceanUseTechnique(*f.device, ocean, technique);
  f.context->DrawFullScreenQuad();
  // The source is unbound because a later pass may render into it; Direct3D does not allow a
  // texture to be read and written at once.
  f.tables->BindTexture(0, nullptr);
  f.context->InvalidateState();
  f.context->PopState();
}

}  // namespace

void OceanContent::ComputeGridTargets(Zev_Ocean& ocean, RenderContext* context) {
  OceanDevices f;
  if (!OceanCurrentFrame(&f, context)) return;
  RenderStateTables& tables = *f.tables;
  tables.UnbindTextures(0, 9);
  tables.SetCullMode(0, 0);
  tables.SetDepthStencilStateByIndex(1, 0);
  tables.SetBlendStateByIndex(0);
  tables.SetAlphaTestEnable(false);
  Texture** t = ocean.targets;
  const Texture* displacement = ocean.displacementTextures[ocean.displacementSlot % 3];
  // Comes first, because the normals pass and the position-post passes read this target.
  OceanPass(f, ocean, t[Zev_Ocean::kPositionAndFoam], displacement, kOceanLinearWrap, Zev_Ocean::kTechPositionAndFoam);
  // The projector to ground-map texture space: x and y halved, y flipped,
  // moved by half.
  float projector[4][4];
  for (int column = 0; column < 4; ++column)
    for (int row = 0; row < 4; ++row) projector[column][row] = ocean.projector.m[row][column];
  for (int row = 0; row < 4; ++row) {
    // The array holds the matrix column by column, so projector[0] yields x and projector[1]
    // yields y, and the other two outputs stay as they are. A projected (-1, 1) lands on (0, 0)
    // and (1, -1) on (1, 1).
    projector[0][row] *= 0.5f;
    projector[1][row] *= -0.5f;
  }
  projector[0][3] += 0.5f;
  projector[1][3] += 0.5f;
  f.device->SetPixelShaderConstants(kProjectorRegister, &projector[0][0], 4);
  OceanPass(f, ocean, t[Zev_Ocean::kDryPosition], displacement, kOceanLinearWrap, Zev_Ocean::kTechDryPosition);
  OceanPass(f, ocean, t[Zev_Ocean::kUVs], displacement, kOceanLinearWrap, Zev_Ocean::kTechUVs);
  OceanPass(f, ocean, t[Zev_Ocean::kNormalsAndColor], t[Zev_Ocean::kPositionAndFoam], kOceanPointClamp,
            Zev_Ocean::kTechNormalsAndColor);
  // The blur goes out to the temporary target and back, since a pass cannot read the target it
  // writes. The result ends in kNormalsAndColor, so DrawGpuGrid binds the same target with or
  // without the blur.
  if (ocean.blurNormals) {
    OceanPass(f, ocean, t[Zev_Ocean::kTempForBlur], t[Zev_Ocean::kNormalsAndColor], kOceanPointClamp,
              Zev_Ocean::kTechBlur);
    OceanPass(f, ocean, t[Zev_Ocean::kNormalsAndColor], t[Zev_Ocean::kTempForBlur], kOceanPointClamp,
              Zev_Ocean::kTechBlur);
  }
  // Reuses the temporary target once the blur is done with it. Coming after the normals pass, it
  // leaves the normals based on the positions before this step.
  OceanPass(f, ocean, t[Zev_Ocean::kTempForBlur], t[Zev_Ocean::kPositionAndFoam], kOceanPointClamp,
            Zev_Ocean::kTechPositionPost);
  OceanPass(f, ocean, t[Zev_Ocean::kPositionAndFoam], t[Zev_Ocean::kTempForBlur], kOceanPointClamp,
            Zev_Ocean::kTechPositionPost);
  // The passes changed targets and viewport, so the context's own state is applied again before
  // the grid is drawn.
  f.context->ApplyState();
  tables.SetCullMode(0, 0);
  tables.SetDepthStencilStateByIndex(4, 0);
  tables.SetBlendStateByIndex(0);
  tables.SetAlphaTestEnable(false);
}

void OceanContent::DrawGpuGrid(Zev_Ocean& ocean, RenderContext* context) {
  OceanDevices f;
  if (!OceanCurrentFrame(&f, context) || !ocean.gpuVertices || !ocean.indexStream || !ocean.gpuDeclaration) return;
  GraphicsDevice& device = *f.device;
  RenderStateTables& tables = *f.tables;
  device.SetStreamSource(0, ocean.gpuVertices, sizeof(OceanGpuVertex), 0);
  device.SetIndices(ocean.indexStream);
  device.SetVertexDeclaration(ocean.gpuDeclaration, 0);
  const float now = TIM_GetTime();
  const float time[4] = {now, now, now, now};
  device.SetVertexShaderConstants(kTimeRegister, time, 1);
  mth::Matrix44 view;
  // The view matrix is the inverse of the camera's; the rigid form holds only while cameraMatrix
  // is rotation and translation without scale.
  view.SetInverseRigid(ocean.cameraMatrix);
  const mth::Matrix44& projection = f.context->GetTransformsConst().m_Projection;
  for (uint32_t reg : {0u, 16u}) OceanUploadColumns(device, false, reg, view);
  for (uint32_t reg : {4u, 32u}) OceanUploadColumns(device, false, reg, projection);
  OceanUploadColumns(device, false, 64, mth::Matrix44::Identity());
  // Words 17 to 21 of the settings.
  struct Stage {
    uint32_t word, stage, sampler;
  };
  // The word is the index into gridTextures and need not equal the stage: entry 3 goes to stage 5
  // and entry 1 to stage 4.
  static constexpr Stage kStages[5] = {{0, 0, kGridSampler}, {2, 1, kGridSampler}, {3, 5, kGridSampler},
                                       {1, 4, kOceanLinearWrap}, {4, 8, kOceanLinearWrap}};
  for (const Stage& s : kStages)
    if (const Texture* texture = ocean.gridTextures[s.word]) tables.BindTextureWithSampler(s.stage, texture, s.sampler);
  // The position in this list is the vertex sampler: positions at 0, UVs at 1, normals at 2 and
  // dry positions at 3.
  const uint32_t vertexTargets[4] = {Zev_Ocean::kPositionAndFoam, Zev_Ocean::kUVs, Zev_Ocean::kNormalsAndColor,
                                     Zev_Ocean::kDryPosition};
  for (uint32_t i = 0; i < 4; ++i) tables.BindVertexTextureWithSampler(i, ocean.targets[vertexTargets[i]], kOceanPointClamp);
  const float level = ocean.simulation ? ocean.simulation->waterLevel : 0.0f;
  // The sign says which side of the water level the camera is on: with water at 10, a camera
  // height of 8 gives -1 and 12 gives 1. Equal heights give 1.
  const float side[4] = {level > ocean.cameraMatrix.m[3][2] ? -1.0f : 1.0f, 0.0f, 0.0f, 0.0f};
  device.SetPixelShaderConstants(kSideRegister, side, 1);
  device.SetPixelShaderConstants(ocean.drawConstRegister, &ocean.drawConstants[0][0], Zev_Ocean::kDrawRegisters);
  OceanDrawStrip(device, tables, ocean, Zev_Ocean::kTechGpuGrid);
  // The vertex stages are cleared here, apart from the stages OceanDrawStrip unbinds, because
  // RenderDirect releases the targets after this call and later passes render into such targets
  // again.
  for (uint32_t i = 0; i < 4; ++i) device.SetVertexTexture(i, nullptr);
  tables.SetCullMode(1, 0);
  tables.SetBlendStateByIndex(0);
}

}  // namespace zev
