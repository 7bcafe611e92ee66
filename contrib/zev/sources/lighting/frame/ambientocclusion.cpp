/*
 * Computes ambient occlusion at about a quarter of the screen size, brings it up to full size and
 * multiplies it into the lit frame. ComputeAmbientOcclusion turns depth into positions, samples
 * them with a fixed random kernel, blurs, finds edges and writes mp_OcclusionResult.
 * ApplyAmbientOcclusion blends that texture over the current target and gives it back, so it has
 * to follow ComputeAmbientOcclusion, which also looks up the shaders both use. ModulateByAlbedo is
 * a separate full-screen step limited by the stencil.
 */
#include <algorithm>
#include <cmath>

#include "core/frame/framepipeline.h"
#include "core/frame/renderer.h"
#include "core/base/rendertargetmanager.h"
#include "core/base/shaderkeys.h"
#include "device/graphicsdevice.h"
#include "device/shadermanager.h"
#include "kernel/math/tables.h"
#include "lighting/frame/deferredshading.h"
#include "lighting/renderstatetables.h"
#include "core/base/texture.h"

namespace zev {

namespace {

constexpr uint32_t kOcclusionFormat = 0;  // A8R8G8B8
constexpr uint32_t kOcclusionUsage = 0x10000;
constexpr uint32_t kOcclusionAddBlend = 5;
constexpr uint32_t kOcclusionMultiplyBlend = 11;
constexpr uint32_t kOcclusionNoColourBlend = 20;
constexpr uint32_t kOcclusionMultiplyColourBlend = 25;
constexpr uint32_t kOcclusionStencilClear = 6;
constexpr uint32_t kOcclusionStencilSet = 8;
constexpr uint32_t kOcclusionStencilEqual3 = 10;
constexpr uint32_t kOcclusionPointSampler = 1;
constexpr uint32_t kOcclusionCandidates = 5;
constexpr uint32_t kOcclusionMaxDraws = 1000;
const float kOcclusionWholeScreen[4] = {0.0f, 0.0f, 1.0f, 1.0f};

// Adds 15 and clears the low four bits: 270 becomes 285 and then 272, while 480 stays 480. Zero is
// raised to 1 because the result serves as a texture size and as a divisor.
uint32_t OcclusionRoundUp16(uint32_t value) {
  const uint32_t rounded = (value + 15u) & ~15u;
  return rounded ? rounded : 1u;
}

struct KernelPoint {
  float x, y;
};

}  // namespace

// The order must match the technique constants: LookUp fills mu8_Techniques by position in this
// list, and the draws index it by constant.
const char* const AmbientOcclusionShaders::kTechniqueNames[kTechniqueCount] = {
    "tech_ComputePosFromZ",   "tech_AmbientOcclusion", "tech_AmbientOcclusion8", "tech_AmbientOcclusion16",
    "tech_AmbientOcclBlur",   "tech_AmbientApply",     "tech_AmbientStatic",     "tech_AmbientOcclEdge",
    "tech_AmbientOcclStencil", "tech_AmbientOcclCopy"};

AmbientOcclusionShaders::AmbientOcclusionShaders() {
  for (uint8_t& technique : mu8_Techniques) technique = ShaderKey::kNoTechnique;
}

void AmbientOcclusionShaders::LookUp(const ShaderManager* shaders) {
  mu8_Effect = ShaderManager::FindEffectParts(shaders, "lighting/ambientOcclusion.fx", kTechniqueNames, mu8_Techniques,
                                              kTechniqueCount, nullptr, nullptr, 0);
}

// Divides first and rounds up after: 1920 by 1080 gives 480 by 270, then 480 by 272. The target
// can thus be slightly larger than a true quarter.
void DeferredShading::OcclusionSize(uint32_t width, uint32_t height, uint32_t* w, uint32_t* h) {
  *w = OcclusionRoundUp16(width / 4);
  *h = OcclusionRoundUp16(height / 4);
}

// Draws five candidates for each point wanted, merges the closest pairs until n are left, centres
// them on the origin and sorts them into two halves. A null table or an n of zero writes nothing.
// Each merge compares all pairs again, so the cost grows with the cube of n.
void DeferredShading::BuildOcclusionKernel(float (*table)[4], uint32_t n) {
  if (!table || n == 0) return;
  const uint32_t total = kOcclusionCandidates * n;
  KernelPoint* points = new KernelPoint[total];
  for (uint32_t i = 0; i < total; ++i) {
    // Points outside the ring are drawn again; a table that never gives
    // one (not filled yet) cannot hold the loop: the last draw is brought
    // into the ring instead.
    for (uint32_t attempt = 0;; ++attempt) {
      float x = 2.0f * mth::RandomFraction() - 1.0f;
      float y = 2.0f * mth::RandomFraction() - 1.0f;
      const float length = std::sqrt(x * x + y * y);
      if (length >= 0.01f && length <= 1.0f) {
        points[i] = {x, y};
        break;
      }
      if (attempt + 1 == kOcclusionMaxDraws) {
        // A fraction stuck at 0 gives (-1, -1) with length 1.41, scaled back to (-0.71, -0.71). A
        // point too near the centre may have length 0 and cannot be divided by it, so it gets a
        // fixed place on the inner edge.
        points[i] = length > 1.0f ? KernelPoint{x / length, y / length} : KernelPoint{0.01f, 0.0f};
        break;
      }
    }
  }
  // Merge the closest pair until n remain.
  for (uint32_t count = total; count > n; --count) {
    // Points in the unit circle are at most 2 apart, so the first pair compared replaces this.
    float best = 1000.0f;
    uint32_t bi = 0, bj = 1;
    for (uint32_t i = 0; i < count; ++i)
      for (uint32_t j = i + 1; j < count; ++j) {
        const float dx = points[i].x - points[j].x, dy = points[i].y - points[j].y;
        const float d = std::sqrt(dx * dx + dy * dy);
        if (d < best) best = d, bi = i, bj = j;
      }
    // The midpoint takes the lower slot and the higher one is closed up. bj is always above bi, so
    // the shift cannot move the merged point.
    points[bi] = {0.5f * (points[bi].x + points[bj].x), 0.5f * (points[bi].y + points[bj].y)};
    for (uint32_t k = bj; k + 1 < count; ++k) points[k] = points[k + 1];
  }
  float mx = 0.0f, my = 0.0f;
  for (uint32_t i = 0; i < n; ++i) mx += points[i].x, my += points[i].y;
  mx /= static_cast<float>(n), my /= static_cast<float>(n);
  for (uint32_t i = 0; i < n; ++i) points[i].x -= mx, points[i].y -= my;
  // The sort by y splits the points into a lower and an upper half, and each half is then ordered
  // by x. ComputeAmbientOcclusion draws the halves separately, so each draw covers its own side.
  std::sort(points, points + n, [](const KernelPoint& a, const KernelPoint& b) { return a.y < b.y; });
  const auto byX = [](const KernelPoint& a, const KernelPoint& b) { return a.x < b.x; };
  std::sort(points, points + n / 2, byX);
  std::sort(points + n / 2, points + n, byX);
  for (uint32_t i = 0; i < n; ++i) {
    table[i][0] = points[i].x;
    table[i][1] = points[i].y;
    table[i][2] = table[i][3] = 0.0f;
  }
  delete[] points;
}

const float (*DeferredShading::OcclusionKernel())[4] {
  static float kernel[kOcclusionKernelSize][4];
  // The static initialiser runs the build once, on the first call. The points depend on what
  // RandomFraction returns at that moment and stay the same for the rest of the run.
  static const bool built = (BuildOcclusionKernel(kernel, kOcclusionKernelSize), true);
  (void)built;
  return kernel;
}

void DeferredShading::BindNormalTexture(Renderer* renderer, uint32_t stage, uint32_t sampler) {
  FramePipeline* pipeline = renderer ? renderer->GetFramePipeline() : nullptr;
  RenderStateTables* tables = renderer ? renderer->GetStateTables() : nullptr;
  if (pipeline && tables) tables->BindTextureWithSampler(stage, pipeline->mp_NormalPosition, sampler);
}

// The quarter-size steps bounce between two occlusion targets, then three full-size draws write
// mp_OcclusionResult, which stays alive for ApplyAmbientOcclusion. The other targets go back at
// the end even when draws were skipped. Without a live Direct3D device the draws still run, only
// the shader constants are left unset.
void DeferredShading::ComputeAmbientOcclusion() {
  Renderer* renderer = mp_Renderer;
  FramePipeline* pipeline = renderer ? renderer->GetFramePipeline() : nullptr;
  RenderStateTables* tables = renderer ? renderer->GetStateTables() : nullptr;
  RenderTargetManager* targets = renderer ? renderer->GetTargetManager() : nullptr;
  GraphicsDevice* device = renderer ? renderer->GetDevice() : nullptr;
  if (!pipeline || !tables || !targets || !device) return;
  if (m_Occlusion.mu8_Effect == ShaderKey::kNoEffect) m_Occlusion.LookUp(Shaders());
  const float (*kernel)[4] = OcclusionKernel();
  uint32_t W = 0, H = 0, w = 0, h = 0;
  renderer->GetScreenSize(&W, &H);
  OcclusionSize(W, H, &w, &h);
  const float fw = static_cast<float>(w), fh = static_cast<float>(h);
  const float fW = static_cast<float>(W ? W : 1), fH = static_cast<float>(H ? H : 1);

  targets->Create(kOcclusionResultName, W, H, kOcclusionFormat, kOcclusionUsage, &mp_OcclusionResult);
  Texture* positions = nullptr;
  Texture* occlusion[2] = {};
  targets->Create("RenderTargetID_AOPos", w, h, kPositionFormat, kOcclusionUsage, &positions);
  for (uint32_t i = 0; i < 2; ++i)
    targets->Create("RenderTargetID_AOOccl", i + 1, w, h, kOcclusionFormat, kOcclusionUsage, &occlusion[i], 0, 1, 1,
                    0);
  tables->ResetRasterState(0, 0, 0);
  const bool live = device->GetD3DDevice() != nullptr;
  const uint8_t effect = m_Occlusion.mu8_Effect;
  const uint8_t* techniques = m_Occlusion.mu8_Techniques;
  // Draws the technique into the target over the whole target.
  const auto into = [&](Texture* target, uint32_t technique) {
    // A true result means a state was pushed, so the caller must end with PopState; after false it
    // must not.
    PassState* state = target ? renderer->PushStateCopy() : nullptr;
    if (!state) return false;
    state->SetColourTarget(0, target, 0, 0);
    state->SetDepthTarget(nullptr);
    // A viewport taken over with the copied state would be in pixels of another target and cover
    // the wrong part of this one.
    state->m_Targets.mu8_Flags &= ~RenderTargetSet::kHasViewport;
    renderer->RestoreState();
    SetTechnique(device, Shaders(), effect, techniques[technique], 0, 0);
    return true;
  };
  // Half a texel of the quarter-size target, about 0.00104 across for a width of 480. The later
  // vertex constants keep a half texel in the last two values and put their step in the first two.
  const float half[4] = {0.0f, 0.0f, 0.5f / fw, 0.5f / fh};

  if (mp_OcclusionResult && positions && occlusion[0] && occlusion[1]) {
    // Positions from the depth.
    if (into(positions, AmbientOcclusionShaders::kComputePosFromZ)) {
      if (live) device->SetVertexShaderConstants(0, half, 1);
      pipeline->UploadScreenRayConstant();
      BindDepthTexture(mp_Renderer, 15, 0);
      renderer->DrawFullScreenQuad();
      renderer->PopState();
    }
    // Occlusion: the kernel in two halves, the second added.
    if (into(occlusion[0], AmbientOcclusionShaders::kOcclusion16)) {
      // Rows 0 to 3 are settings and rows 4 to 35 take the kernel, so it can have at most 32
      // points. Row 2 corrects for the aspect: at 1920 by 1080, 0.36 of the width and 0.64 of the
      // height are both about 691 pixels.
      float pixel[36][4] = {{0.125f, 0.125f, 1254.1245f, 0.0f},
                            {1.0f, 1.0f, 0.0f, 0.0f},
                            {0.36f, 0.36f * fW / fH, 0.0f, 0.0f},
                            {-0.0625f, 1.0f, -0.6944444f, 1.0f}};
      for (uint32_t k = 0; k < kOcclusionKernelSize; ++k)
        for (uint32_t c = 0; c < 4; ++c) pixel[4 + k][c] = kernel[k][c];
      if (live) {
        device->SetVertexShaderConstants(0, half, 1);
        device->SetPixelShaderConstants(0, &pixel[0][0], 36);
      }
      BindNormalTexture(mp_Renderer, 15, 0);
      tables->BindTextureWithSampler(1, positions, 0);
      renderer->DrawFullScreenQuad();
      tables->SetBlendStateByIndex(kOcclusionAddBlend);
      // The second half goes into the registers from 4 on, where the first half was; rows 0 to 3
      // stay as set.
      if (live) device->SetPixelShaderConstants(4, kernel[16], 16);
      renderer->DrawFullScreenQuad();
      tables->SetBlendStateByIndex(0);
      renderer->PopState();
    }
    // Two blurs, there and back.
    const float blurPixel[4] = {0.1f, 10.0f, 0.0f, 0.0f};
    const float spreads[2] = {1.5f, 3.0f};
    // Pass 0 reads target 0 and writes 1, pass 1 reads 1 and writes 0, so the blurred occlusion
    // ends in target 0. At a width of 480 the step grows from 0.003125 to 0.00625.
    for (uint32_t pass = 0; pass < 2; ++pass) {
      if (!into(occlusion[(pass + 1) % 2], AmbientOcclusionShaders::kBlur)) continue;
      const float s = spreads[pass];
      const float vertex[4] = {s / fw, s / fh, 0.5f / fw, 0.5f / fh};
      if (live) {
        device->SetVertexShaderConstants(0, vertex, 1);
        device->SetPixelShaderConstants(0, blurPixel, 1);
      }
      tables->BindTextureWithSampler(1, positions, kOcclusionPointSampler);
      tables->BindTextureWithSampler(0, occlusion[pass % 2], kOcclusionPointSampler);
      renderer->DrawFullScreenQuad();
      renderer->PopState();
    }
    // Edges.
    if (into(occlusion[1], AmbientOcclusionShaders::kEdge)) {
      // Target 1 is free again once the second blur has read it. From here on target 0 holds the
      // occlusion and target 1 the edges.
      const float vertex[4] = {1.0f / fw, 1.0f / fh, 0.5f / fw, 0.5f / fh};
      if (live) device->SetVertexShaderConstants(0, vertex, 1);
      tables->BindTextureWithSampler(0, occlusion[0], 0);
      renderer->DrawFullScreenQuad();
      renderer->PopState();
    }
    // Up to full size: a plain copy, then the edge pixels marked in the
    // stencil blurred with the normals.
    Texture* depth = pipeline->mp_SceneDepth ? pipeline->mp_SceneDepth : renderer->GetDisplayTargets().mp_Depth;
    if (PassState* state = renderer->PushStateCopy()) {
      state->SetColourTarget(0, mp_OcclusionResult, 0, 0);
      // The marks live in the stencil of this surface, so all three draws share it: the copy
      // resets them, the edge draw sets them and the last blur tests them.
      state->SetDepthTarget(depth);
      // The whole result, as the quarter-size steps cover theirs: the
      // light pass reads it over its whole screen.
      state->m_Targets.mu8_Flags &= ~RenderTargetSet::kHasViewport;
      renderer->RestoreState();
      ShaderManager* shaders = Shaders();
      tables->SetDepthStencilStateByIndex(0, kOcclusionStencilClear);
      SetTechnique(device, shaders, effect, techniques[AmbientOcclusionShaders::kCopy], 0, 0);
      tables->BindTextureWithSampler(0, occlusion[0], kOcclusionPointSampler);
      renderer->DrawFullScreenQuad();
      tables->SetDepthStencilStateByIndex(0, kOcclusionStencilSet);
      // This draw matters only for its stencil marks; with colour on it would overwrite the copy.
      tables->SetBlendStateByIndex(kOcclusionNoColourBlend);
      SetTechnique(device, shaders, effect, techniques[AmbientOcclusionShaders::kStencil], 0, 0);
      tables->BindTextureWithSampler(0, occlusion[1], kOcclusionPointSampler);
      renderer->DrawFullScreenQuad();
      tables->SetBlendStateByIndex(0);
      // The step is in quarter-size texels and the half texel in full-size ones: 0.75 / 480 on a
      // 1920 screen is 3 pixels.
      const float vertex[4] = {0.75f / fw, 0.75f / fh, 0.5f / fW, 0.5f / fH};
      if (live) device->SetVertexShaderConstants(0, vertex, 1);
      tables->SetDepthStencilStateByIndex(0, kOcclusionStencilEqual3);
      SetTechnique(device, shaders, effect, techniques[AmbientOcclusionShaders::kBlur], 0, 0);
      BindNormalTexture(mp_Renderer, 15, 0);
      tables->BindTextureWithSampler(0, occlusion[0], kOcclusionPointSampler);
      renderer->DrawFullScreenQuad();
      renderer->PopState();
      tables->SetDepthStencilStateByIndex(0, 0);
    }
    // Unbound before the release, so that these stages do not hold on to textures that go back to
    // the manager.
    tables->BindTexture(0, nullptr);
    tables->BindTexture(1, nullptr);
  }
  targets->Release(&occlusion[0]);
  targets->Release(&occlusion[1]);
  targets->Release(&positions);
}

// Uses up mp_OcclusionResult: the texture is released after the draw, so each call needs a new
// ComputeAmbientOcclusion.
void DeferredShading::ApplyAmbientOcclusion() {
  Renderer* renderer = mp_Renderer;
  RenderStateTables* tables = renderer ? renderer->GetStateTables() : nullptr;
  GraphicsDevice* device = renderer ? renderer->GetDevice() : nullptr;
  if (!tables || !device) return;
  tables->SetDepthStencilStateByIndex(0, 0);
  mth::Vector4 ambient;
  Color32::ToVector4(ambient, Color32(renderer->GetSettings().mu32_Colours[0]));
  const float k = mf_AmbientOcclusionStrength;
  // The strength and its complement add up to 1: 0.75 gives 0.75 and 0.25.
  const float pixel[2][4] = {{ambient.x, ambient.y, ambient.z, ambient.w}, {k, 1.0f - k, 0.0f, 0.0f}};
  if (device->GetD3DDevice()) device->SetPixelShaderConstants(0, &pixel[0][0], 2);
  SetTechnique(device, Shaders(), m_Occlusion.mu8_Effect,
               m_Occlusion.mu8_Techniques[AmbientOcclusionShaders::kApply], 0, 0);
  tables->BindTextureWithSampler(0, mp_OcclusionResult, 0);
  tables->SetBlendStateByIndex(kOcclusionMultiplyBlend);
  renderer->DrawFullScreenQuad();
  tables->BindTexture(0, nullptr);
  if (RenderTargetManager* targets = renderer->GetTargetManager()) targets->Release(&mp_OcclusionResult);
  mp_OcclusionResult = nullptr;
  tables->ResetRasterState(kOcclusionAddBlend, 0, 0);
}

// Multiplies the albedo over the current target. The stencil has to be marked before the state
// that tests it is set, and blend, stencil and stage 0 are set back afterwards for the next step.
void DeferredShading::ModulateByAlbedo() {
  Renderer* renderer = mp_Renderer;
  FramePipeline* pipeline = renderer ? renderer->GetFramePipeline() : nullptr;
  RenderStateTables* tables = renderer ? renderer->GetStateTables() : nullptr;
  GraphicsDevice* device = renderer ? renderer->GetDevice() : nullptr;
  if (!pipeline || !tables || !device) return;
  renderer->MarkStencilRect(kOcclusionWholeScreen, true, false, false);
  tables->SetDepthStencilStateByIndex(0, kOcclusionStencilEqual3);
  tables->BindTextureWithSampler(0, pipeline->mp_Albedo, 0);
  // Doubles the colour and keeps alpha: an albedo of 0.5 becomes 1 and so leaves the light under
  // it unchanged.
  const float twice[4] = {2.0f, 2.0f, 2.0f, 1.0f};
  if (device->GetD3DDevice()) device->SetPixelShaderConstants(0, twice, 1);
  const UtilityShaders& utility = renderer->GetUtilityShaders();
  SetTechnique(device, Shaders(), utility.mu8_Effect, utility.mu8_Techniques[UtilityShaders::kMulConst], 0,
               0);
  tables->SetBlendStateByIndex(kOcclusionMultiplyColourBlend);
  renderer->DrawFullScreenQuad();
  tables->SetBlendStateByIndex(0);
  tables->SetDepthStencilStateByIndex(0, 0);
  tables->BindTexture(0, nullptr);
}

}  // namespace zev
