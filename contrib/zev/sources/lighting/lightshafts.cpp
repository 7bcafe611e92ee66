/*
 * Builds the slice meshes for spot and box light shafts, and blurs and composites the texture the
 * shafts are held in. LightShafts owns the meshes, the visual and its instance, and Create
 * publishes the object through a global pointer that Destroy takes back. The visual's direct
 * render finds the object through that pointer and calls Composite. Composite gives the target
 * back when it is done, so Blur has work to do only before it. DeferredShading ties the object's
 * life to its own shaft geometry calls.
 */
#include "lighting/lightshafts.h"

#include <algorithm>
#include <new>

#include "core/passstate.h"
#include "core/renderer.h"
#include "core/rendertargetmanager.h"
#include "core/shaderkeys.h"
#include "device/graphicsdevice.h"
#include "device/shadermanager.h"
#include "materials/texture.h"
#include "kernel/math/tables.h"
#include "lighting/deferredshading.h"
#include "lighting/renderstatetables.h"
#include "visuals/geometricvisual.h"
#include "visuals/visualinstance.h"

namespace zev {

ShaftVisualClass ShaftVisualClass::s_Class;

namespace {

constexpr uint32_t kShaftWhite = 0xFFFFFFFFu;
// White with the low byte cleared; FadedColour puts the fade into that byte.
constexpr uint32_t kShaftFaded = 0xFFFFFF00u;
// Blend (1 - destination colour, one).
constexpr uint32_t kShaftBlend = 16;
constexpr uint32_t kShaftSampler = 1;

LightShafts* g_pLightShafts = nullptr;

// Fills one mesh: points, both UV sets and colours per point, triangles
// whose UV, normal and second-UV indices are their point indices.
class ShaftMeshWriter {
 public:
  ShaftMeshWriter(Zev_geometric& mesh, float jitterStep) : m_Mesh(mesh), mf_Step(jitterStep) {}

  bool Start(uint32_t points, uint32_t triangles) {
    if (!m_Mesh.Create(points, points, points, 1, 1, points, 0, 0, m_Mesh.m_GeomFlags, false, true)) return false;
    if (!m_Mesh.SetElement(0, triangles, 0, GeomElement::kNoMaterial, true)) return false;
    // The layer exists only after Create. Point writes through this pointer without a test, so
    // Start must have succeeded before the first point.
    m_Colours = m_Mesh.GetColorLayer(0);
    return m_Colours != nullptr;
  }
  void Point(float x, float y, float z, float u, float v, uint32_t colour = kShaftWhite) {
    static constexpr float kSecond[3][2] = {{2.0f, 0.0f}, {-1.0f, 2.0f}, {-1.0f, -2.0f}};
    m_Mesh.SetPoint(mu32_Point, x, y, z);
    m_Mesh.SetUV(mu32_Point, mf_U + u, mf_V + v, 0);
    // All points of one slice share the same second pair; EndSlice picks the next one.
    m_Mesh.SetUV(mu32_Point, kSecond[mu32_Second][0], kSecond[mu32_Second][1], 1);
    if (mu32_Point < m_Colours->mu32_Count) m_Colours->mp_Colors[mu32_Point] = colour;
    ++mu32_Point;
  }
  void Triangle(uint32_t a, uint32_t b, uint32_t c) {
    GeomElement& element = m_Mesh.m_Elements[0];
    // Triangles beyond the number given to Start are dropped and do not move the counter.
    if (mu32_Triangle >= element.mu32_TriangleCount) return;
    GeomTriangle t{};
    // Indices are 16 bits wide, which is ample for the 360 and 400 points of the two meshes.
    const uint16_t p[3] = {static_cast<uint16_t>(a), static_cast<uint16_t>(b), static_cast<uint16_t>(c)};
    for (uint32_t j = 0; j < 3; ++j) {
      t.mu16_Points[j] = t.mu16_UV0[j] = t.mu16_Normals[j] = p[j];
      // This index list is flat, three entries per triangle: corner 1 of triangle 2 is entry 7.
      if (element.mp_UV1) element.mp_UV1[mu32_Triangle * 3 + j] = p[j];
    }
    m_Mesh.SetTriangle(0, mu32_Triangle++, t);
  }
  // After each slice the picture moves by a random step and the second
  // UV pair cycles.
  void EndSlice() {
    const float r1 = mth::RandomFraction(), r2 = mth::RandomFraction();
    // Maps a fraction from 0..1 to -1..1 before scaling: 0.75 with a step of 0.025 moves the
    // picture by 0.0125. The moves add up from slice to slice, so each slice starts from where the
    // last one ended.
    mf_U += (r1 * 2.0f - 1.0f) * mf_Step;
    mf_V += (r2 * 2.0f - 1.0f) * mf_Step;
    mu32_Second = (mu32_Second + 1) % 3;
  }
  bool Finish() {
    // Normals and bounds come from the finished points and triangles, so this must follow the last
    // Triangle call.
    m_Mesh.RecomputeNormals();
    m_Mesh.UpdateBounds(false, false);
    // Fails when a builder wrote a different number of points than it announced, or too few
    // triangles.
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

uint32_t FadedColour(float fade) {
  // Fades above 1 are capped, and a fade must not be negative because of the conversion to
  // unsigned. 0.5 gives 127.5, cut to 127, so the colour is 0xFFFFFF7F.
  return static_cast<uint32_t>(std::min(1.0f, fade) * 255.0f) | kShaftFaded;
}

}  // namespace

bool BuildSpotShaftMesh(Zev_geometric& mesh) {
  ShaftMeshWriter w(mesh, 0.025f);
  // Two sets of 20 slices with 5 points and 3 triangles make 200 and 120; the 40 cross slices with
  // 4 points and 2 triangles add 160 and 80. Changing a loop count means changing these totals and
  // the index bases below.
  if (!w.Start(360, 200)) return false;
  for (uint32_t exchanged = 0; exchanged < 2; ++exchanged) {
    for (uint32_t i = 0; i < 20; ++i) {
      // Runs from -1 at the first slice to 1 at the twentieth.
      const float s = 2.0f * static_cast<float>(i) / 19.0f - 1.0f;
      // Index of the slice's first point: slice 3 of the second set starts at 100 + 15 = 115.
      const uint32_t b = 100 * exchanged + 5 * i;
      // Slices across x, then the same across z.
      auto point = [&](float a, float y, float c, float u, float v, uint32_t colour) {
        if (exchanged) w.Point(c, y, a, u, v, colour);
        else w.Point(a, y, c, u, v, colour);
      };
      // All slices meet in the apex at the origin and widen to full size at y = 1. The middle row
      // keeps full strength, so the fade happens only over the outer half.
      point(0.0f, 0.0f, 0.0f, 0.5f, 0.0f, kShaftWhite);
      point(s * 0.5f, 0.5f, -0.5f, 0.125f, 0.5f, kShaftWhite);
      point(s * 0.5f, 0.5f, 0.5f, 0.375f, 0.5f, kShaftWhite);
      point(s, 1.0f, -1.0f, 0.25f, 1.0f, kShaftFaded);
      point(s, 1.0f, 1.0f, 0.75f, 1.0f, kShaftFaded);
      w.Triangle(b, b + 1, b + 2);
      w.Triangle(b + 1, b + 3, b + 2);
      w.Triangle(b + 2, b + 3, b + 4);
      w.EndSlice();
    }
  }
  for (uint32_t j = 0; j < 40; ++j) {
    const float v = static_cast<float>(j + 1) * 0.025f;
    // Matches the fade of the long slices: full strength up to v = 0.5, then a linear fall, with
    // 0.5 left at v = 0.75 and nothing at v = 1.
    const uint32_t colour = FadedColour(2.0f - 2.0f * v);
    // The cross slices follow the 200 points written above.
    const uint32_t b = 200 + 4 * j;
    // A square whose half width equals its height, which keeps it within the pyramid the long
    // slices span. The picture coordinates spread from the centre at the same rate.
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

bool BuildBoxShaftMesh(Zev_geometric& mesh) {
  ShaftMeshWriter w(mesh, 0.1f);
  // Here 40 slices with 6 points and 4 triangles give 240 and 160, and 40 cross slices add 160 and
  // 80.
  if (!w.Start(400, 240)) return false;
  for (uint32_t exchanged = 0; exchanged < 2; ++exchanged) {
    for (uint32_t i = 0; i < 20; ++i) {
      const float s = 2.0f * static_cast<float>(i) / 19.0f - 1.0f;
      const uint32_t b = 120 * exchanged + 6 * i;
      auto point = [&](float y, float c, float u, float v, uint32_t colour) {
        if (exchanged) w.Point(c, y, s, u, v, colour);
        else w.Point(s, y, c, u, v, colour);
      };
      // Unlike the spot, the box keeps its width over the whole height from -1 to 1. Strength is
      // full up to the middle row at y = 0 and fades towards y = 1.
      point(-1.0f, -1.0f, 0.0f, 0.0f, kShaftWhite);
      point(-1.0f, 1.0f, 0.0f, 1.0f, kShaftWhite);
      point(0.0f, -1.0f, 0.5f, 0.0f, kShaftWhite);
      point(0.0f, 1.0f, 0.5f, 1.0f, kShaftWhite);
      point(1.0f, -1.0f, 1.0f, 0.0f, kShaftFaded);
      point(1.0f, 1.0f, 1.0f, 1.0f, kShaftFaded);
      w.Triangle(b, b + 1, b + 2);
      w.Triangle(b + 2, b + 1, b + 3);
      w.Triangle(b + 2, b + 3, b + 4);
      w.Triangle(b + 4, b + 3, b + 5);
      w.EndSlice();
    }
  }
  for (uint32_t j = 0; j < 40; ++j) {
    const float y = 2.0f * static_cast<float>(j) / 39.0f - 1.0f;
    // The fade counts slices, not height: it is capped at 1 up to slice 20, and the last slice, j
    // = 39, keeps 2 - 1.95 = 0.05.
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

void Zev_ShaftVisual::RenderDirect(VisualInstance*) {
  if (LightShafts* shafts = GetLightShafts()) shafts->Composite();
}

// ---------------------------------------------------------------- shared objects

LightShafts* GetLightShafts() { return g_pLightShafts; }

bool LightShafts::Create() {
  // Drops whatever an earlier call made, so Create may be called again.
  Destroy();
  mp_SpotMesh = new (std::nothrow) Zev_geometric();
  mp_BoxMesh = new (std::nothrow) Zev_geometric();
  // The builders run only when both allocations worked, since they take the meshes by reference.
  const bool meshes = mp_SpotMesh && mp_BoxMesh && BuildSpotShaftMesh(*mp_SpotMesh) && BuildBoxShaftMesh(*mp_BoxMesh);
  mp_Visual = new (std::nothrow) Zev_ShaftVisual();
  mp_Instance = new (std::nothrow) VisualInstance();
  // Published even when something above failed. A false result leaves the parts that were made in
  // place, and Destroy frees them.
  g_pLightShafts = this;
  LookUpShaders(ShaderManager::Get());
  return meshes && mp_Visual && mp_Instance;
}

void LightShafts::Destroy() {
  // Another LightShafts may have been published since; its pointer must survive this call.
  if (g_pLightShafts == this) g_pLightShafts = nullptr;
  if (mp_Instance) {
    // The instance lets go of the visual before the visual itself is released below.
    mp_Instance->SetVisual(nullptr);
    delete mp_Instance;
  }
  mp_Instance = nullptr;
  if (mp_Visual) mp_Visual->Release();
  mp_Visual = nullptr;
  for (Zev_geometric** mesh : {&mp_SpotMesh, &mp_BoxMesh}) {
    if (*mesh) (*mesh)->Release();
    *mesh = nullptr;
  }
  RenderTargetManager* targets = Renderer::s_pInstance ? Renderer::s_pInstance->GetTargetManager() : nullptr;
  for (Texture** target : {&mp_Target, &mp_ReducedDepth}) {
    // Targets can go back only while the renderer and its manager exist; the pointer is cleared in
    // either case.
    if (*target && targets) targets->Release(target);
    *target = nullptr;
  }
}

void LightShafts::AdvanceTime(float frameTime) {
  mf_Time += frameTime * kTimeScale;
  // Subtracting instead of resetting to zero keeps the remainder, so the animation runs on evenly.
  // One subtraction is enough as long as a scaled step is no longer than the wrap.
  if (mf_Time > kTimeWrap) mf_Time -= kTimeWrap;
}

void LightShafts::LookUpShaders(const ShaderManager* shaders) {
  // The order must match the technique enumerators, because Blur picks its entry from the filled
  // array with kShaftBlur.
  static const char* const kTechniques[kTechniqueCount] = {"tech_Shaft", "tech_ZBufResize", "tech_ShaftBlur"};
  mu8_Effect = ShaderManager::FindEffectParts(shaders, "lighting/lightShaft.fx", kTechniques, mu8_Techniques,
                                              kTechniqueCount, nullptr, nullptr, 0);
}

// Blurs in two passes, along x into a temporary target and then along y back into mp_Target, so
// the result ends up where the input was.
void LightShafts::Blur() {
  Renderer* renderer = Renderer::s_pInstance;
  RenderStateTables* tables = renderer ? renderer->GetStateTables() : nullptr;
  GraphicsDevice* device = renderer ? renderer->GetDevice() : nullptr;
  RenderTargetManager* targets = renderer ? renderer->GetTargetManager() : nullptr;
  if (!mp_Target || !tables || !device || !targets) return;
  const uint32_t w = mp_Target->m_width, h = mp_Target->m_height;
  Texture* blur = nullptr;
  targets->Create("RenderTargetID_ShaftBlur", w, h, 0, 0x10000, &blur);
  // A zero size would also divide by zero below, so the temporary is given back and the shafts
  // stay unblurred.
  if (!blur || !w || !h) {
    if (blur) targets->Release(&blur);
    return;
  }
  // One and a half texels of the width: 0.0015625 for a target 960 wide.
  const float step = 1.5f / static_cast<float>(w);
  const float steps[2][2] = {{step, 0.0f}, {0.0f, step}};
  Texture* const sources[2] = {mp_Target, blur};
  Texture* const destinations[2] = {blur, mp_Target};
  for (uint32_t pass = 0; pass < 2; ++pass) {
    PassState* state = renderer->PushStateCopy();
    // Leaves the loop rather than the function, so the state is still applied and the temporary
    // released.
    if (!state) break;
    state->SetColourTarget(0, destinations[pass], 0, 0);
    // Only target 0 is written; the others are cleared in case the copied state had them set.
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
    // The source of the first pass is the destination of the second, and a texture must not be
    // bound for reading while it is drawn to.
    tables->BindTexture(0, nullptr);
    renderer->InvalidateState();
    renderer->PopState();
  }
  renderer->ApplyState(1, 1);
  targets->Release(&blur);
}

// Uses up the target: after one composite mp_Target is null, and further calls do nothing until a
// new target is set.
void LightShafts::Composite() {
  Renderer* renderer = Renderer::s_pInstance;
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
  // A source s over a destination d gives s * (1 - d) + d: 0.5 over 0.5 becomes 0.75, so bright
  // areas gain less than dark ones.
  tables->SetBlendStateByIndex(kShaftBlend);
  renderer->DrawFullScreenQuad();
  // Sets fixed states for the draws that follow; the ones in force before the call are not saved.
  tables->SetBlendStateByIndex(0);
  tables->SetDepthStencilStateByIndex(1, 0);
  tables->SetCullMode(1, 0);
  tables->BindTexture(0, nullptr);
  if (RenderTargetManager* targets = renderer->GetTargetManager()) targets->Release(&mp_Target);
  mp_Target = nullptr;
}

void DeferredShading::CreateShaftGeometry() { m_Shafts.Create(); }

void DeferredShading::ReleaseShaftGeometry() { m_Shafts.Destroy(); }

}  // namespace zev
