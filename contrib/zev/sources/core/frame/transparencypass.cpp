// The transparency pass: the view's blended objects, forward-lit over the
// finished scene, with the camera, ambient, fog and smog constants and a
// render-target set through which materials get a copy of the scene behind
// them.
#include <new>

#include "core/frame/framepipeline.h"
#include "core/frame/renderer.h"
#include "core/frame/renderpasses.h"
#include "core/base/shaderkeys.h"
#include "lighting/viewsettings.h"
#include "device/shadermanager.h"
#include "lighting/renderstatetables.h"
#include "core/base/texture.h"
#include "lighting/forwardlighting.h"

namespace zev {

TransparencyPass::TransparencyPass(Renderer* renderer) : RenderPass(0xFFFFFFFFu, renderer) {
  SetPassBit(0x808);
  // When context creation fails the pass still exists with a null mp_Context, which is why Begin()
  // tests the pointer again before it stores textures or target sets.
  if (CreateContext()) {
    mp_Context->mu8_TransformMode = 6;
    SetContextFlag(ViewConstants::kUploadObjectBlock, true);
  }
  // Two halves: the pass state's targets, and the same with the copy.
  mp_Sets = new (std::nothrow) RenderTargetSet[2]();
}

// The pass owns this array, and Begin() stores its address in the context, so the context must not
// use its sets after the pass is gone. A failed allocation leaves null, which delete[] accepts.
TransparencyPass::~TransparencyPass() { delete[] mp_Sets; }

uint32_t TransparencyPass::LoadShaders() { return ResolveEffect("material/transparency.fx"); }

void TransparencyPass::Render(RenderList& list) {
  Renderer* renderer = mp_Renderer;
  if (!renderer || !list.Count()) return;
  // The flag is up just for the base pass's Render(). The early return sits above it, so an empty
  // list leaves the renderer's flags as they were.
  renderer->SetFlags(renderer->GetFlags() | Renderer::kFlagTransparency);
  RenderPass::Render(list);
  renderer->UseDefaultPass();
  renderer->SetFlags(renderer->GetFlags() & ~Renderer::kFlagTransparency);
}

void TransparencyPass::Begin() {
  RenderPass::Begin();
  Renderer* renderer = mp_Renderer;
  RenderStateTables* tables = PassTables(mp_Renderer);
  if (!renderer || !tables) return;
  tables->SetDepthStencilStateByIndex(1, 0);
  tables->SetBlendStateByIndex(0);
  tables->SetAlphaTestEnable(false);
  const mth::Matrix44& camera = renderer->GetTransformsConst().m_Camera;
  // Matrices here keep the translation in row 3, so the camera's row 3 is the eye position in the
  // world.
  const float eye[3] = {camera.m[3][0], camera.m[3][1], camera.m[3][2]};
  UploadVertexVector(mp_Renderer, 10, eye[0], eye[1], eye[2], 1.0f);
  const Color32 ambient(renderer->GetSettings().mu32_Colours[1]);
  // Scales a colour byte to the range 0 to 1: 255 gives 1.0 and 51 gives 0.2.
  constexpr float kByte = 1.0f / 255.0f;
  // The fourth component has no colour to carry and takes the time accumulator instead.
  UploadVertexVector(mp_Renderer, 11, ambient.Byte(0) * kByte, ambient.Byte(1) * kByte, ambient.Byte(2) * kByte,
                     renderer->GetTimeAccumulator());
  const mth::Vector4 offsets = renderer->GetTexelOffsets(false);
  UploadVertexVector(mp_Renderer, 12, offsets.x, offsets.y, offsets.z, offsets.w);
  const mth::Matrix44& viewProjection = renderer->GetTransformsConst().m_ViewProjection;
  // Register 13 + r receives column r of the matrix, so registers 13 to 16 hold its transpose and
  // each clip coordinate is one dot product with a register.
  for (uint32_t r = 0; r < 4; ++r)
    UploadVertexVector(mp_Renderer, 13 + r, viewProjection.m[0][r], viewProjection.m[1][r], viewProjection.m[2][r],
                       viewProjection.m[3][r]);
  UploadPixelVector(mp_Renderer, 0, eye[0], eye[1], eye[2], 1.0f);
  FramePipeline* pipeline = mp_Renderer ? mp_Renderer->GetFramePipeline() : nullptr;
  if (pipeline) pipeline->BindSceneDepth(15);
  if (const ForwardLighting* lighting = renderer->GetForwardLighting()) lighting->SetSunConstants(true);
  // Fog goes into define sets 0 and 1, while the smog and RGB10A2 defines below go into set 1
  // alone.
  if (tables->mb_FogOn) {
    renderer->AddForcedDefines(0, DefineOf(mp_Renderer, kDefineFog));
    renderer->AddForcedDefines(1, DefineOf(mp_Renderer, kDefineFog));
  }
  const RenderSettings* settings = renderer->GetCurrentRenderSettings();
  if (pipeline && pipeline->mp_Smog && pipeline->mp_Smog->mp_Buffer && settings &&
      viewsettings::BindsSmogTarget(*settings) && !viewsettings::IsSmogDebug(*settings))
    renderer->AddForcedDefines(1, DefineOf(mp_Renderer, kDefineSmog));
  if (IsRgb10A2Scene(mp_Renderer)) renderer->AddForcedDefines(1, DefineOf(mp_Renderer, kDefineRgb10A2));
  GraphicsDevice* device = renderer->GetDevice();
  const Texture* copy = renderer->GetBackBufferCopy();
  // Slot 0 falls back in steps: the back buffer copy if it has a device texture, then the device's
  // default texture, then null when there is no device.
  if (mp_Context)
    mp_Context->mp_Textures[0] = copy && copy->m_gfxTexture ? copy->m_gfxTexture
                                 : device                  ? device->GetDefaultTexture()
                                                           : nullptr;
  const PassState* state = renderer->GetPassStates().Current();
  if (pipeline && pipeline->mp_RefractionCopy && mp_Sets && state && mp_Context) {
    mp_Sets[0] = state->m_Targets;
    mp_Sets[1] = state->m_Targets;
    // The two sets differ in colour target 0 alone, so drawing with the second one writes to the
    // refraction copy and keeps the other targets of the pass state.
    mp_Sets[1].m_Color[0] = RenderTargetSet::Entry{pipeline->mp_RefractionCopy->m_gfxTexture, 0, 0};
    mp_Context->mp_Sets = mp_Sets;
    mp_Context->mu8_SetCount = 2;
    // Slot 1 holds the refraction copy and slot 2 the live colour target, so both the source and
    // the destination of a copy are at hand.
    mp_Context->mp_Textures[1] = pipeline->mp_RefractionCopy->m_gfxTexture;
    mp_Context->mp_Textures[2] = state->m_Targets.m_Color[0].mp_Texture;
  }
  FillViewConstants();
  SetContextDepthStencil(1, 1, 0);
  SetContextDepthStencil(0, 0, 0);
  const uint64_t boxes = DefineOf(mp_Renderer, kDefineBoxEnv0) | DefineOf(mp_Renderer, kDefineBoxEnv1);
  const bool capture = (renderer->GetState() & Renderer::kStateEnvironmentCapture) != 0;
  // Both masks are normally all ones. During an environment capture the bits of the two box
  // environment defines are cleared from both.
  SetFilters(capture ? ~boxes : ~0ull, capture ? ~boxes : ~0ull);
}

void TransparencyPass::End() {
  // Takes back the define that Begin() may have forced, without repeating its scene format test.
  if (Renderer* renderer = mp_Renderer) renderer->RemoveForcedDefines(1, DefineOf(mp_Renderer, kDefineRgb10A2));
  RenderPass::End();
}

}  // namespace zev
