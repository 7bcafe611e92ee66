#include "lighting/frame/lightshafts.h"

#include <algorithm>
#include <new>

#include "core/base/passstate.h"
#include "core/frame/renderer.h"
#include "core/base/rendertargetmanager.h"
#include "core/base/shaderkeys.h"
#include "core/base/vertexformat.h"
#include "device/graphicsdevice.h"
#include "device/shadermanager.h"
#include "core/base/texture.h"
#include "kernel/math/tables.h"
#include "core/frame/framepipeline.h"
#include "core/base/internalresources.h"
#include "core/base/renderlists.h"
#include "lighting/frame/deferredshading.h"
#include "lighting/frame/finalshadingpass.h"
#include "lighting/light.h"
#include "lighting/renderstatetables.h"
#include "visuals/geometricvisual.h"
#include "visuals/visualinstance.h"

namespace zev {

ShaftVisualClass ShaftVisualClass::s_Class;

namespace {

constexpr uint32_t kShaftWhite = 0xFFFFFFFFu;
// Differs from white only in the lowest byte, which carries the fade: 255 is full strength, 0 is
// gone.
constexpr uint32_t kShaftFaded = 0xFFFFFF00u;
// Blend (1 - destination colour, one).
constexpr uint32_t kShaftBlend = 16;
constexpr uint32_t kShaftSampler = 1;

// Fills one mesh: points, both UV sets and colours per point, triangles
// whose UV, normal and second-UV indices are their point indices.
class ShaftMeshWriter {
 public:
  // Keeps a reference, so the mesh must outlive the writer. Start has to succeed before Point or
  // Triangle is called, since both rely on the colours and the element it sets up; Finish comes
  // last.
  ShaftMeshWriter(Zev_geometric& mesh, float jitterStep) : m_Mesh(mesh), mf_Step(jitterStep) {}

  // The counts are exact promises, not upper limits: Finish compares them with what was written.
  bool Start(uint32_t points, uint32_t triangles) {
    if (!m_Mesh.Create(points, points, points, 1, 1, points, 0, 0, m_Mesh.m_GeomFlags, false, true)) return false;
    if (!m_Mesh.SetElement(0, triangles, 0, GeomElement::kNoMaterial, true)) return false;
    m_Colours = m_Mesh.GetColorLayer(0);
    return m_Colours != nullptr;
  }
  void Point(float x, float y, float z, float u, float v, uint32_t colour = kShaftWhite) {
    // One pair goes to every point of a slice, so it tells neighbouring slices apart, not the
    // points within one. The three pairs sum to zero.
    static constexpr float kSecond[3][2] = {{2.0f, 0.0f}, {-1.0f, 2.0f}, {-1.0f, -2.0f}};
    m_Mesh.SetPoint(mu32_Point, x, y, z);
    // The running offset shifts the whole slice's picture, so the coordinates may leave 0 to 1.
    m_Mesh.SetUV(mu32_Point, mf_U + u, mf_V + v, 0);
    m_Mesh.SetUV(mu32_Point, kSecond[mu32_Second][0], kSecond[mu32_Second][1], 1);
    if (mu32_Point < m_Colours->mu32_Count) m_Colours->mp_Colors[mu32_Point] = colour;
    ++mu32_Point;
  }
  // Indices are cut to 16 bits, so a mesh must stay below 65536 points; the two built here use 360
  // and 400.
  void Triangle(uint32_t a, uint32_t b, uint32_t c) {
    GeomElement& element = m_Mesh.m_Elements[0];
    // A triangle beyond the declared count is dropped without being counted, so Finish notices
    // missing triangles but not surplus ones.
    if (mu32_Triangle >= element.mu32_TriangleCount) return;
    GeomTriangle t{};
    const uint16_t p[3] = {static_cast<uint16_t>(a), static_cast<uint16_t>(b), static_cast<uint16_t>(c)};
    for (uint32_t j = 0; j < 3; ++j) {
      t.mu16_Points[j] = t.mu16_UV0[j] = t.mu16_Normals[j] = p[j];
      if (element.mp_UV1) element.mp_UV1[mu32_Triangle * 3 + j] = p[j];
    }
    m_Mesh.SetTriangle(0, mu32_Triangle++, t);
  }
  // After each slice the picture moves by a random step and the second
  // UV pair cycles.
  void EndSlice() {
    // The offset is never reset, so it wanders from slice to slice. With a step of 0.025, a draw
    // of 0.75 moves the picture by (1.5 - 1) * 0.025 = 0.0125.
    const float r1 = mth::RandomFraction(), r2 = mth::RandomFraction();
    mf_U += (r1 * 2.0f - 1.0f) * mf_Step;
    mf_V += (r2 * 2.0f - 1.0f) * mf_Step;
    mu32_Second = (mu32_Second + 1) % 3;
  }
  // Normals and bounds are derived from the points and triangles, so this has to follow the last
  // of them. A false result means the builder's loops and the counts given to Start disagree.
  bool Finish() {
    m_Mesh.RecomputeNormals();
    m_Mesh.UpdateBounds(false, false);
    return mu32_Point == m_Mesh.m_PointCount && mu32_Triangle == m_Mesh.m_Elements[0].mu32_TriangleCount;
  }

 private:
  Zev_geometric& m_Mesh;
  ColorSet* m_Colours = nullptr;
  float mf_Step;
  float mf_U = 0.0f, mf_V = 0.0f;
  uint32_t mu32_Second = 0;
  uint32_t mu32_Point = 0;
  uint32_t mu32_Triangle = 0;
};

// Packs a fade into the lowest byte and leaves the other three at 255. Values above 1 are clamped,
// but there is no lower clamp, so callers must not pass a negative fade. For example 0.5 gives
// 127, or 0xFFFFFF7F.
uint32_t FadedColour(float fade) {
  return static_cast<uint32_t>(std::min(1.0f, fade) * 255.0f) | kShaftFaded;
}

}  // namespace

// The unit volume has its tip at the origin and widens to a square of half-width 1 at y = 1, the
// local axis RenderShaft takes as the light's direction. Changing any loop count means changing
// the totals in Start: 2 * 20 * 5 + 40 * 4 = 360 points and 2 * 20 * 3 + 40 * 2 = 200 triangles.
bool BuildSpotShaftMesh(Zev_geometric& mesh) {
  ShaftMeshWriter w(mesh, 0.025f);
  if (!w.Start(360, 200)) return false;
  for (uint32_t exchanged = 0; exchanged < 2; ++exchanged) {
    for (uint32_t i = 0; i < 20; ++i) {
      // Spreads 20 slices evenly from -1 to 1 with both ends included: i = 0 gives -1, i = 19
      // gives 1.
      const float s = 2.0f * static_cast<float>(i) / 19.0f - 1.0f;
      // First point index of this slice, which must match the order of the Point calls. The second
      // set starts at 100, so its slice 3 starts at 115.
      const uint32_t b = 100 * exchanged + 5 * i;
      // Slices across x, then the same across z.
      auto point = [&](float a, float y, float c, float u, float v, uint32_t colour) {
        if (exchanged) w.Point(c, y, a, u, v, colour);
        else w.Point(a, y, c, u, v, colour);
      };
      point(0.0f, 0.0f, 0.0f, 0.5f, 0.0f, kShaftWhite);
      point(s * 0.5f, 0.5f, -0.5f, 0.125f, 0.5f, kShaftWhite);
      point(s * 0.5f, 0.5f, 0.5f, 0.375f, 0.5f, kShaftWhite);
      point(s, 1.0f, -1.0f, 0.25f, 1.0f, kShaftFaded);
      point(s, 1.0f, 1.0f, 0.75f, 1.0f, kShaftFaded);
      // One triangle from the tip to the middle pair, then two for the quad between the middle and
      // the far pair. The middle pair lets the colour stay full up to y = 0.5 and fade only beyond
      // it.
      w.Triangle(b, b + 1, b + 2);
      w.Triangle(b + 1, b + 3, b + 2);
      w.Triangle(b + 2, b + 3, b + 4);
      w.EndSlice();
    }
  }
  // Squares across the axis follow the lengthwise slices, so the volume still has surfaces to show
  // when seen along the beam. Layer 0 sits at 0.025 rather than at the tip, where the square would
  // have no area.
  for (uint32_t j = 0; j < 40; ++j) {
    const float v = static_cast<float>(j + 1) * 0.025f;
    // Matches the fade of the lengthwise slices: full up to v = 0.5, then falling to 0 at v = 1.
    // At v = 0.75 the fade is 0.5.
    const uint32_t colour = FadedColour(2.0f - 2.0f * v);
    const uint32_t b = 200 + 4 * j;
    w.Point(-v, v, -v, 0.5f - v * 0.5f, 0.5f - v * 0.5f, colour);
    w.Point(v, v, -v, 0.5f + v * 0.5f, 0.5f - v * 0.5f, colour);
    w.Point(-v, v, v, 0.5f - v * 0.5f, 0.5f + v * 0.5f, colour);
    w.Point(v, v, v, 0.5f + v * 0.5f, 0.5f + v * 0.5f, colour);
    w.Triangle(b, b + 1, b + 2);
    w.Triangle(b + 2, b + 1, b + 3);
    w.EndSlice();
  }
  return w.Finish();
}

// Same scheme as the spot mesh, but the volume is a cube from -1 to 1 on all axes, centred on the
// light instead of starting at it. Totals are 2 * 20 * 6 + 40 * 4 = 400 points and 2 * 20 * 4 + 40
// * 2 = 240 triangles.
bool BuildBoxShaftMesh(Zev_geometric& mesh) {
  ShaftMeshWriter w(mesh, 0.1f);
  if (!w.Start(400, 240)) return false;
  for (uint32_t exchanged = 0; exchanged < 2; ++exchanged) {
    for (uint32_t i = 0; i < 20; ++i) {
      const float s = 2.0f * static_cast<float>(i) / 19.0f - 1.0f;
      // Six points per slice: the second set starts at 120 and its last slice at 234, which ends
      // at 239, just before the cross layers at 240.
      const uint32_t b = 120 * exchanged + 6 * i;
      auto point = [&](float y, float c, float u, float v, uint32_t colour) {
        if (exchanged) w.Point(c, y, s, u, v, colour);
        else w.Point(s, y, c, u, v, colour);
      };
      point(-1.0f, -1.0f, 0.0f, 0.0f, kShaftWhite);
      point(-1.0f, 1.0f, 0.0f, 1.0f, kShaftWhite);
      point(0.0f, -1.0f, 0.5f, 0.0f, kShaftWhite);
      point(0.0f, 1.0f, 0.5f, 1.0f, kShaftWhite);
      point(1.0f, -1.0f, 1.0f, 0.0f, kShaftFaded);
      point(1.0f, 1.0f, 1.0f, 1.0f, kShaftFaded);
      // Two quads along y share the middle pair, so the fade starts at y = 0 as in the spot mesh's
      // second half.
      w.Triangle(b, b + 1, b + 2);
      w.Triangle(b + 2, b + 1, b + 3);
      w.Triangle(b + 2, b + 3, b + 4);
      w.Triangle(b + 4, b + 3, b + 5);
      w.EndSlice();
    }
  }
  for (uint32_t j = 0; j < 40; ++j) {
    const float y = 2.0f * static_cast<float>(j) / 39.0f - 1.0f;
    // The fade follows the layer number, not y: layers up to 20 stay full, layer 30 gets 0.5, and
    // the last layer still keeps about 0.05.
    const uint32_t colour = FadedColour(2.0f - 2.0f * (static_cast<float>(j) * 0.025f));
    const uint32_t b = 240 + 4 * j;
    w.Point(-1.0f, y, -1.0f, 0.0f, 0.0f, colour);
    w.Point(1.0f, y, -1.0f, 0.0f, 1.0f, colour);
    w.Point(-1.0f, y, 1.0f, 1.0f, 0.0f, colour);
    w.Point(1.0f, y, 1.0f, 1.0f, 1.0f, colour);
    w.Triangle(b, b + 1, b + 2);
    w.Triangle(b + 2, b + 1, b + 3);
    w.EndSlice();
  }
  return w.Finish();
}

// ---------------------------------------------------------------- the visual

Visual* ShaftVisualClass::Create() const { return new (std::nothrow) Zev_ShaftVisual(); }

VisualClass* Zev_ShaftVisual::GetClass() { return &ShaftVisualClass::s_Class; }

// Neither argument is needed, because the shafts are already in screen space by now. The back
// pointer is null once the owning LightShafts has been destroyed, and then nothing is drawn.
void Zev_ShaftVisual::RenderDirect(VisualInstance*, RenderContext*) {
  if (mp_Shafts) mp_Shafts->Composite();
}

// ---------------------------------------------------------------- shared objects

bool LightShafts::Create(Renderer* renderer) {
  // Has to run before the new renderer is stored, because old targets are returned to the manager
  // of the renderer they came from.
  Destroy();
  mp_Renderer = renderer;
  mp_SpotMesh = new (std::nothrow) Zev_geometric();
  mp_BoxMesh = new (std::nothrow) Zev_geometric();
  // Short-circuits from left to right, so neither builder is handed a null mesh.
  bool meshes = mp_SpotMesh && mp_BoxMesh && BuildSpotShaftMesh(*mp_SpotMesh) && BuildBoxShaftMesh(*mp_BoxMesh);
  // Plain floats: positions, both UV sets and the fading colours.
  constexpr uint32_t kShaftVertex = vertexbits::kPosition | vertexbits::kUV0 | vertexbits::kUV1 | vertexbits::kColor0;
  // Format and build target are set before the GPU data is built from them. The first failure ends
  // the loop, which also keeps a mesh that failed to allocate from being dereferenced.
  for (Zev_geometric* mesh : {mp_SpotMesh, mp_BoxMesh}) {
    if (!meshes) break;
    mesh->vertexFormat = kShaftVertex;
    mesh->mp_BuildTarget = renderer ? renderer->GetContext().GetBuildTarget() : nullptr;
    meshes = mesh->BuildGpuData(nullptr);
  }
  mp_Visual = new (std::nothrow) Zev_ShaftVisual();
  if (mp_Visual) mp_Visual->mp_Shafts = this;
  mp_Instance = new (std::nothrow) VisualInstance();
  LookUpShaders(renderer ? renderer->Shaders() : nullptr);
  // On false, whatever was created stays in the members until Destroy, which copes with a partial
  // set.
  return meshes && mp_Visual && mp_Instance;
}

void LightShafts::Destroy() {
  if (mp_Instance) {
    // The instance lets go of the visual before either is deleted or released.
    mp_Instance->SetVisual(nullptr);
    delete mp_Instance;
  }
  mp_Instance = nullptr;
  if (mp_Visual) {
    // The visual is released, not deleted, so another holder could keep it alive; clearing the
    // pointer stops it from calling into a destroyed object.
    mp_Visual->mp_Shafts = nullptr;
    mp_Visual->Release();
  }
  mp_Visual = nullptr;
  for (Zev_geometric** mesh : {&mp_SpotMesh, &mp_BoxMesh}) {
    if (*mesh) (*mesh)->Release();
    *mesh = nullptr;
  }
  RenderTargetManager* targets = mp_Renderer ? mp_Renderer->GetTargetManager() : nullptr;
  for (Texture** target : {&mp_Target, &mp_ReducedDepth}) {
    if (*target && targets) targets->Release(target);
    *target = nullptr;
  }
}

// Called once for each new target, not once per shaft, so all shafts of a frame share one time. A
// single subtraction is enough as long as a scaled step does not exceed kTimeWrap.
void LightShafts::AdvanceTime(float frameTime) {
  mf_Time += frameTime * kTimeScale;
  if (mf_Time > kTimeWrap) mf_Time -= kTimeWrap;
}

void LightShafts::LookUpShaders(const ShaderManager* shaders) {
  static const char* const kTechniques[kTechniqueCount] = {"tech_Shaft", "tech_ZBufResize", "tech_ShaftBlur"};
  static const char* const kDefines[kDefineCount] = {"NO_SHAPE", "NO_MODUL", "BOX_LIGHT"};
  mu8_Effect = ShaderManager::FindEffectParts(shaders, "lighting/lightShaft.fx", kTechniques, mu8_Techniques,
                                              kTechniqueCount, kDefines, mu64_Defines, kDefineCount);
}

// Two passes through a temporary target of the same size: first along u from mp_Target into the
// temporary, then along v back again, so the result ends up where Composite reads it. If the
// temporary cannot be had, the shafts simply stay unblurred.
void LightShafts::Blur() {
  Renderer* renderer = mp_Renderer;
  RenderStateTables* tables = renderer ? renderer->GetStateTables() : nullptr;
  GraphicsDevice* device = renderer ? renderer->GetDevice() : nullptr;
  RenderTargetManager* targets = renderer ? renderer->GetTargetManager() : nullptr;
  if (!mp_Target || !tables || !device || !targets) return;
  const uint32_t w = mp_Target->m_width, h = mp_Target->m_height;
  Texture* blur = nullptr;
  targets->Create("RenderTargetID_ShaftBlur", w, h, 0, 0x10000, &blur);
  if (!blur || !w || !h) {
    if (blur) targets->Release(&blur);
    return;
  }
  // An offset in texture coordinates, one and a half texels of the width: 1.5 / 480 = 0.003125 for
  // a target 480 wide.
  const float step = 1.5f / static_cast<float>(w);
  const float steps[2][2] = {{step, 0.0f}, {0.0f, step}};
  Texture* const sources[2] = {mp_Target, blur};
  Texture* const destinations[2] = {blur, mp_Target};
  for (uint32_t pass = 0; pass < 2; ++pass) {
    PassState* state = renderer->PushStateCopy();
    // Stopping at either pass leaves mp_Target with its unblurred picture, since only the second
    // pass writes to it.
    if (!state) break;
    state->SetColourTarget(0, destinations[pass], 0, 0);
    for (uint32_t i = 1; i < 4; ++i) state->SetColourTarget(i, nullptr, 0, 0);
    state->SetDepthTarget(nullptr);
    state->SetViewport(0, 0, w, h, 0.0f, 1.0f);
    renderer->RestoreState();
    tables->BindTextureWithSampler(0, sources[pass], kShaftSampler);
    const float offsets[4] = {steps[pass][0], steps[pass][1], 0.5f / static_cast<float>(w),
                              0.5f / static_cast<float>(h)};
    device->SetVertexShaderConstants(0, offsets, 1);
    tables->SetCullMode(0, 0);
    tables->SetDepthStencilStateByIndex(0, 0);
    tables->SetBlendStateByIndex(0);
    device->SetTechniqueDefines(mu8_Effect, mu8_Techniques[kShaftBlur], 0, 0, 0, 0);
    renderer->DrawFullScreenQuad();
    // The source of the first pass is the destination of the second, so it must not stay bound as
    // a texture.
    tables->BindTexture(0, nullptr);
    renderer->InvalidateState();
    renderer->PopState();
  }
  renderer->ApplyState(1, 1);
  targets->Release(&blur);
}

void LightShafts::Composite() {
  Renderer* renderer = mp_Renderer;
  RenderStateTables* tables = renderer ? renderer->GetStateTables() : nullptr;
  GraphicsDevice* device = renderer ? renderer->GetDevice() : nullptr;
  if (!mp_Target || !tables || !device) return;
  const UtilityShaders& utility = renderer->GetUtilityShaders();
  device->SetTechniqueDefines(utility.mu8_Effect, utility.mu8_Techniques[UtilityShaders::kMulConst], 0, 0, 0, 0);
  tables->BindTextureWithSampler(0, mp_Target, kShaftSampler);
  const float weight[4] = {kCompositeWeight, kCompositeWeight, kCompositeWeight, kCompositeWeight};
  device->SetPixelShaderConstants(0, weight, 1);
  tables->SetCullMode(0, 0);
  tables->SetDepthStencilStateByIndex(0, 0);
  // With this blend the result is source * (1 - destination) + destination. A source of 0.5 over
  // 0.6 gives 0.8, so bright areas gain less and values within 0 to 1 do not pass 1.
  tables->SetBlendStateByIndex(kShaftBlend);
  renderer->DrawFullScreenQuad();
  tables->SetBlendStateByIndex(0);
  tables->SetDepthStencilStateByIndex(1, 0);
  tables->SetCullMode(1, 0);
  tables->BindTexture(0, nullptr);
  // Ends the life of this frame's target. The null pointer is what makes the next shaft create and
  // clear a new one, advance the time and restart the centre sum.
  if (RenderTargetManager* targets = renderer->GetTargetManager()) targets->Release(&mp_Target);
  mp_Target = nullptr;
}

// Maps both supported light types onto one description, so RenderShaft rarely has to ask which it
// is. Returns false for other types, for missing type data and for a missing mesh.
bool LightShafts::ShapeOf(const Light& light, Shape& out) const {
  if (!light.mpt_TypeData) return false;
  const LightTypeRecord& r = *light.mpt_TypeData;
  if (light.mu8_Type == LightType_Spot) {
    out = Shape{mp_SpotMesh, false, r.t_Spot.t_Far.f32_Radius, r.t_Spot.t_Near.f32_Radius,
                r.t_Spot.f_ShaftScaleModulator, r.t_Spot.f_ShaftSpeedModulator, r.t_Spot.f_ShaftIntensity};
  } else if (light.mu8_Type == LightType_BoxDir) {
    // The box is centred on the light, so its extents are doubled to give full lengths, measured
    // from the starting face.
    out = Shape{mp_BoxMesh, true, 2.0f * r.t_BoxDir.t_Far.y, 2.0f * r.t_BoxDir.t_Near.y,
                r.t_BoxDir.f_ShaftScaleModulator, r.t_BoxDir.f_ShaftSpeedModulator, r.t_BoxDir.f_ShaftIntensity};
  } else {
    return false;
  }
  // RenderShaft divides by length minus start, so equal values must be kept apart: 0 and 0 become
  // a length of 0.0001.
  out.mf_Length = std::max(out.mf_Length, out.mf_Start + 0.0001f);
  return out.mp_Mesh != nullptr;
}

// ---------------------------------------------------------------- drawing

namespace {

constexpr uint32_t kNoColourWrites = 20;
constexpr float kColourScale = 0.05f;

// Column by column, as the slices' shader applies it to a row vector.
void UploadColumns(GraphicsDevice* device, uint32_t reg, const mth::Matrix44& m) {
  float columns[4][4];
  for (int r = 0; r < 4; ++r)
    for (int c = 0; c < 4; ++c) columns[c][r] = m.m[r][c];
  device->SetVertexShaderConstants(reg, &columns[0][0], 4);
}

void UploadVector(GraphicsDevice* device, bool pixel, uint32_t reg, float x, float y, float z, float w) {
  const float v[4] = {x, y, z, w};
  if (pixel) device->SetPixelShaderConstants(reg, v, 1);
  else device->SetVertexShaderConstants(reg, v, 1);
}

}  // namespace

RenderList* DeferredShading::ShaftDrawList() const {
  return mp_View ? &mp_View->List(FramePipeline::kTransparencyListB) : nullptr;
}

// Only lights with both the shadow and the shaft flag qualify, since a shaft samples the light's
// shadow map. May run for several lists in a frame; their shafts add up in the same target until
// it is composited.
void DeferredShading::DrawLightShafts(RenderList& lights) {
  constexpr uint32_t kShaftFlags = LightFlag_CastShadows | LightFlag_Shaft;
  for (uint32_t i = 0; i < lights.Count(); ++i) {
    const LightView* view = lights[i] ? lights[i]->AsLight() : nullptr;
    Light* light = view ? const_cast<Light*>(static_cast<const Light*>(view)) : nullptr;
    if (!light || (light->mu32_Flags & kShaftFlags) != kShaftFlags) continue;
    const bool spot = light->mu8_Type == LightType_Spot;
    if (!spot && light->mu8_Type != LightType_BoxDir) continue;
    // The light pass asks for a missing map; a shaft waits for it.
    ShadowMapEntry* entry = ReadyShadowEntry(*light);
    if (!entry) continue;
    mth::Matrix44 volume;
    float rect[4];
    if (spot) {
      light->GetSpotVolumeMatrix(volume);
      ScreenRectOf(FramePipeline::kVolumeCone, *light, volume, rect);
    } else {
      light->GetBoxDirVolumeMatrix(volume);
      ScreenRectOf(FramePipeline::kVolumeBox, *light, volume, rect);
    }
    RenderShaft(*light, volume, rect, *entry);
  }
}

void DeferredShading::RenderShaft(Light& light, const mth::Matrix44& volume, const float[4], ShadowMapEntry& entry) {
  Renderer* renderer = mp_Renderer;
  RenderStateTables* tables = renderer ? renderer->GetStateTables() : nullptr;
  GraphicsDevice* device = renderer ? renderer->GetDevice() : nullptr;
  RenderTargetManager* targets = renderer ? renderer->GetTargetManager() : nullptr;
  LightShafts::Shape shape;
  if (!tables || !device || !device->GetD3DDevice() || !targets || !m_Shafts.ShapeOf(light, shape) ||
      !entry.GetViewCount() || !entry.GetResultTarget())
    return;
  // Creation may have happened without usable shaders, so the lookup is repeated until an effect
  // is found.
  if (m_Shafts.mu8_Effect == ShaderKey::kNoEffect) m_Shafts.LookUpShaders(Shaders());
  const float N = shape.mf_Start, L = shape.mf_Length;

  // The first shaft of the frame makes the target the frame's shafts share.
  if (!m_Shafts.mp_Target) {
    uint32_t width = 0, height = 0;
    renderer->GetScreenSize(&width, &height);
    // A quarter of the screen each way, so 1920 by 1080 becomes 480 by 270; the lower limit keeps
    // tiny screens from asking for a zero size.
    targets->Create("RenderTargetID_Shaft", std::max(width / 4, 1u), std::max(height / 4, 1u), 15,
                    RenderTargetManager::kUsageTarget, &m_Shafts.mp_Target);
    if (!m_Shafts.mp_Target) return;
    // Clearing is only noted here because the target is not bound yet. If this shaft gives up
    // below, the flag stays set and the next one clears instead.
    m_Shafts.mb_ClearTarget = true;
    m_Shafts.AdvanceTime(renderer->GetViewFrameTime());
    m_Shafts.m_CentreSum = mth::Vector3();
    m_Shafts.mu32_CentreCount = 0;
  }
  if (!m_Shafts.mp_ReducedDepth) BuildShaftDepth(m_Shafts.mp_Target);
  if (!m_Shafts.mp_ReducedDepth) return;

  mth::Matrix44 world;
  light.GetWorldMatrix(world);
  const mth::Vector3 position = world.GetTranslation();
  const mth::Vector3 axis = world.GetRow3(1);
  // A spot's position is its tip, so its centre lies half the length along the axis; a box's
  // position already is its centre. SubmitShafts averages these sums.
  const mth::Vector3 centre = shape.mb_Box ? position : position + axis * (L * 0.5f);
  m_Shafts.m_CentreSum = m_Shafts.m_CentreSum + centre;
  ++m_Shafts.mu32_CentreCount;

  Texture* target = m_Shafts.mp_Target;
  PassState* state = renderer->PushStateCopy();
  if (!state) return;
  state->SetColourTarget(0, target, 0, 0);
  for (uint32_t i = 1; i < 4; ++i) state->SetColourTarget(i, nullptr, 0, 0);
  state->SetDepthTarget(m_Shafts.mp_ReducedDepth);
  state->SetViewport(0, 0, target->m_width, target->m_height, 0.0f, 1.0f);
  renderer->RestoreState();
  if (m_Shafts.mb_ClearTarget) {
    const uint32_t black[4] = {};
    device->Clear(1, black, 1.0f, 0);
    m_Shafts.mb_ClearTarget = false;
  }

  // Vertex registers: the volume to clip, world, back, map and screen
  // spaces; the eye; the source and the attenuation over the length; the
  // picture's motion.
  const TransformBlock& t = renderer->GetTransformsConst();
  const ShadowView& view = entry.m_views[0];
  static const mth::Matrix44 kClipToTexture = {
      {{0.5f, 0.0f, 0.0f, 0.0f}, {0.0f, -0.5f, 0.0f, 0.0f}, {0.0f, 0.0f, 1.0f, 0.0f}, {0.5f, 0.5f, 0.0f, 1.0f}}};
  mth::Matrix44 clip, inverse, map, screen, m;
  // Vectors are rows, so products read from left to right: volume first, then view and projection.
  clip.Multiply(volume, t.m_ViewProjection);
  inverse.InvertAffine(volume);
  m.Multiply(volume, view.m_viewProjection);
  map.Multiply(m, view.m_textureMatrix);
  screen.Multiply(clip, kClipToTexture);
  UploadColumns(device, 0, clip);
  UploadColumns(device, 4, volume);
  UploadColumns(device, 8, inverse);
  UploadColumns(device, 12, map);
  UploadColumns(device, 16, screen);
  const mth::Vector3 eye = t.m_Camera.GetTranslation(), forward = t.m_Camera.GetRow3(2);
  UploadVector(device, false, 20, eye.x, eye.y, eye.z, 0.0f);
  UploadVector(device, false, 21, forward.x, forward.y, forward.z, 0.0f);
  if (shape.mb_Box) {
    const mth::Vector3 start = position - axis * (L * 0.5f);
    // A plane through the starting face: the dot product with a point plus the last value measures
    // how far along the axis the point lies.
    UploadVector(device, false, 22, axis.x, axis.y, axis.z, -axis.Dot(start));
  } else {
    UploadVector(device, false, 22, position.x, position.y, position.z, 0.0f);
  }
  // Slope and offset of a line that is 1 at the start N and 0 at the length L. With N = 2 and L =
  // 10 they are -0.125 and 1.25: distance 2 gives 1, distance 10 gives 0.
  UploadVector(device, false, 23, -1.0f / (L - N), L / (L - N), 0.0f, 0.0f);
  UploadVector(device, false, 24, m_Shafts.mf_Time * shape.mf_Speed, 4.0f * shape.mf_Scale, 0.0f, 0.0f);

  mth::Vector4 colour;
  Color32::ToVector4(colour, light.mt_Color);
  // The small scale allows for many slices adding up on one pixel. Intensity 1, luminance 2 and a
  // shadow fade of 0.5 give k = 0.05.
  const float k = shape.mf_Intensity * light.GetLuminance() * light.mf_ShadowFade * kColourScale;
  UploadVector(device, true, 0, colour.x * k, colour.y * k, colour.z * k, colour.w * k);
  float range[2] = {0.0f, 0.0f};
  FloatMapDepthRange(entry, range);
  UploadVector(device, true, 1, range[0], range[1], 0.0f, 0.0f);

  // Pictures and defines.
  const uint64_t* d = m_Shafts.mu64_Defines;
  // Collects one 64-bit mask, later passed on as low and high halves, twice. A missing mask or
  // noise texture both adds its define and binds white, so the stage is never left empty.
  uint64_t defines = shape.mb_Box ? d[LightShafts::kBoxLight] : 0;
  Texture* fallback = renderer->GetInternalResources().mp_Textures[InternalResources::kWhite];
  if (light.mpt_MaskTexture) {
    tables->BindTextureWithSampler(0, light.mpt_MaskTexture, 0);
  } else {
    tables->BindTexture(0, fallback);
    defines |= d[LightShafts::kNoShape];
  }
  device->SetShadowTexture(1, entry.GetResultTarget()->m_gfxTexture);
  if (light.mpt_ShaftNoiseTexture) {
    tables->BindTextureWithSampler(2, light.mpt_ShaftNoiseTexture, 0);
  } else {
    tables->BindTexture(2, fallback);
    defines |= d[LightShafts::kNoModul];
  }

  tables->SetCullMode(0, 0);
  tables->SetDepthStencilStateByIndex(1, 0);
  tables->SetBlendStateByIndex(kShaftBlend);
  tables->SetAlphaTestEnable(false);
  device->SetTechniqueDefines(m_Shafts.mu8_Effect, m_Shafts.mu8_Techniques[LightShafts::kShaft],
                              static_cast<uint32_t>(defines), static_cast<uint32_t>(defines >> 32),
                              static_cast<uint32_t>(defines), static_cast<uint32_t>(defines >> 32));
  renderer->RenderMesh(shape.mp_Mesh);
  tables->SetBlendStateByIndex(0);
  // Frees the mask, shadow map and noise stages, so that none of them is still bound as input when
  // it is next drawn to.
  for (uint32_t stage = 0; stage < 3; ++stage) tables->BindTexture(stage, nullptr);
  device->ResetShadowFetch();
  renderer->InvalidateState();
  renderer->PopState();
  // Each shaft tests against depth made for it.
  targets->Release(&m_Shafts.mp_ReducedDepth);
}

// Fills a depth target of the shaft target's size by drawing a full-screen quad, because a depth
// target has to match the smaller colour target it is used with.
void DeferredShading::BuildShaftDepth(Texture* shaftTarget) {
  Renderer* renderer = mp_Renderer;
  RenderStateTables* tables = renderer ? renderer->GetStateTables() : nullptr;
  GraphicsDevice* device = renderer ? renderer->GetDevice() : nullptr;
  RenderTargetManager* targets = renderer ? renderer->GetTargetManager() : nullptr;
  if (!shaftTarget || !tables || !device || !device->GetD3DDevice() || !targets) return;
  const uint32_t w = shaftTarget->m_width, h = shaftTarget->m_height;
  targets->Create("RenderTargetID_ShaftReducedZBuffer", w, h, 8, RenderTargetManager::kUsageTarget,
                  &m_Shafts.mp_ReducedDepth);
  if (!m_Shafts.mp_ReducedDepth) return;
  PassState* state = renderer->PushStateCopy();
  if (!state) return;
  // The shaft target is bound only to accompany the depth; the blend state below masks colour
  // writes, so shafts already drawn survive this pass.
  state->SetColourTarget(0, shaftTarget, 0, 0);
  for (uint32_t i = 1; i < 4; ++i) state->SetColourTarget(i, nullptr, 0, 0);
  state->SetDepthTarget(m_Shafts.mp_ReducedDepth);
  state->SetViewport(0, 0, w, h, 0.0f, 1.0f);
  renderer->RestoreState();
  UploadVector(device, false, 0, 0.5f / static_cast<float>(w), 0.5f / static_cast<float>(h), 0.0f, 0.0f);
  const mth::Matrix44& projection = renderer->GetTransformsConst().m_Projection;
  // In a perspective projection with row vectors these two terms relate view depth z to stored
  // depth as m[2][2] + m[3][2] / z.
  UploadVector(device, true, 0, projection.m[2][2], projection.m[3][2], 0.0f, 0.0f);
  BindNormalTexture(mp_Renderer, 15, 0);
  tables->SetCullMode(0, 0);
  tables->SetDepthStencilStateByIndex(3, 0);
  tables->SetBlendStateByIndex(kNoColourWrites);
  tables->SetAlphaTestEnable(false);
  device->SetTechniqueDefines(m_Shafts.mu8_Effect, m_Shafts.mu8_Techniques[LightShafts::kZBufResize], 0, 0, 0, 0);
  renderer->DrawFullScreenQuad();
  tables->SetDepthStencilStateByIndex(4, 0);
  tables->SetBlendStateByIndex(0);
  tables->BindTexture(15, nullptr);
  renderer->InvalidateState();
  renderer->PopState();
}

// Must follow the frame's last RenderShaft and come before the draw list is rendered, since it
// blurs the finished target and queues its composite.
void DeferredShading::SubmitShafts(RenderList* drawList) {
  Renderer* renderer = mp_Renderer;
  RenderTargetManager* targets = renderer ? renderer->GetTargetManager() : nullptr;
  if (!m_Shafts.mp_Target) return;
  // Normally gone already; one is left over when RenderShaft gave up after making the depth.
  if (m_Shafts.mp_ReducedDepth && targets) targets->Release(&m_Shafts.mp_ReducedDepth);
  VisualInstance* instance = m_Shafts.mp_Instance;
  if (instance && m_Shafts.mp_Visual) {
    instance->SetVisual(m_Shafts.mp_Visual);
    instance->mu32_RenderFlags = Zev_ShaftVisual::kMaterialFlags;
    // The count can be 0 although the target exists, when making the reduced depth failed before
    // any centre was added; dividing by 1 then keeps the position at the origin.
    const float n = m_Shafts.mu32_CentreCount ? static_cast<float>(m_Shafts.mu32_CentreCount) : 1.0f;
    instance->m_Matrix.SetIdentity();
    // Gives the full-screen composite a place in the world: shafts centred at x = 2 and x = 6 put
    // the instance at x = 4.
    instance->m_Matrix.SetRow3(3, m_Shafts.m_CentreSum * (1.0f / n));
  }
  m_Shafts.Blur();
  if (renderer) renderer->ApplyState(1, 1);
  if (instance && drawList) drawList->Append(instance);
}

void DeferredShading::RenderShafts(RenderList& list) {
  if (!mp_FinalShading) return;
  mp_FinalShading->Prepare();
  mp_FinalShading->Render(list);
}

void DeferredShading::RenderReduced(ViewContext& context) {
  Renderer* renderer = mp_Renderer;
  if (!mp_FinalShading || !renderer) return;
  mp_FinalShading->Prepare();
  // The depth pre-pass drew into its own target: the view's targets again.
  renderer->RestoreState();
  mp_FinalShading->RenderForward(context.List(ViewContext::kList100));
}

DeferredShading::~DeferredShading() { delete mp_FinalShading; }

// May be called again: the shaft objects are rebuilt each time, while an existing final shading
// pass is kept.
void DeferredShading::CreateShaftGeometry() {
  m_Shafts.Create(mp_Renderer);
  if (!mp_FinalShading) mp_FinalShading = new (std::nothrow) FinalShadingPass(*this);
}

void DeferredShading::ReleaseShaftGeometry() {
  m_Shafts.Destroy();
  delete mp_FinalShading;
  // The destructor deletes this pointer too, so it must be null after the release.
  mp_FinalShading = nullptr;
}

}  // namespace zev
