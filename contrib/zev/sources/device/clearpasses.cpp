// The device's own drawing and binding from built-in effects: clear passes
// that fill bound targets by drawing a quad, the default-shader variants
// that stand in for a permutation still compiling, and the copy effects.
#include "device/debugtext.h"
#include "device/graphicsdevice.h"
#include "device/shadermanager.h"

namespace zev {

using namespace d3d9;

namespace {

constexpr char kSystemEffect[] = "system\\system.fx";
constexpr char kDefaultEffect[] = "system\\default.fx";
// The order matters: entry i is the define that TargetMasks adds for target i.
constexpr const char* kTargetDefines[4] = {"USE_MRT0", "USE_MRT1", "USE_MRT2", "USE_MRT3"};

// The combined masks of the first n target defines, n = 1 to 4.
void TargetMasks(const ShaderManager& shaders, uint32_t effect, uint64_t combined[4]) {
  uint64_t mask = 0;
  for (uint32_t i = 0; i < 4; ++i) {
    // Masks build up: if the defines had bits 1, 2, 4 and 8, the results would be 1, 3, 7 and 15,
    // so index n - 1 serves n targets.
    mask |= shaders.FindDefine(effect, kTargetDefines[i]);
    combined[i] = mask;
  }
}

bool BindMasks(ShaderManager* shaders, ShaderBinding* binding, uint32_t effect, uint32_t technique,
               uint64_t vertexMask, uint64_t pixelMask) {
  // The binding takes each 64-bit mask as a low and a high half, and its bound flag tells whether
  // the bind succeeded.
  binding->Bind(shaders, effect, technique, static_cast<uint32_t>(vertexMask), static_cast<uint32_t>(vertexMask >> 32),
                static_cast<uint32_t>(pixelMask), static_cast<uint32_t>(pixelMask >> 32));
  return (binding->mu32_Flags & ShaderBinding::kBound) != 0;
}

void Hold(GfxShader*& slot, GfxShader* shader) {
  // The new reference is taken before the old one is dropped, so storing the shader already in the
  // slot cannot free it. A null shader empties the slot.
  if (shader) shader->AddRef();
  if (slot) slot->Release();
  slot = shader;
}

// Bytes in memory order, each over 255.
void ColorToFloats(uint32_t color, float out[4]) {
  // The lowest byte comes first: 0xFF000080 gives about 0.502, 0, 0 and 1.
  for (uint32_t i = 0; i < 4; ++i) out[i] = static_cast<float>((color >> (8 * i)) & 0xFF) / 255.0f;
}

}  // namespace

bool GraphicsDevice::CreateClearPasses() {
  BlendStateDesc blend;
  blend.SetBlendEnable(0);
  // States are made only where missing, so a repeated call keeps the ones at hand. They come
  // before the shader manager test and thus exist even when the call then returns false.
  if (!m_pClearBlendState) m_pClearBlendState = m_StateCache.GetBlendState(blend);
  if (!m_pClearDepthStencilState) m_pClearDepthStencilState = m_StateCache.GetDepthStencilState(DepthStencilStateDesc(0, 0));
  ShaderManager* shaders = mp_Shaders;
  if (!shaders || !m_pClearBlendState || !m_pClearDepthStencilState) return false;
  const uint32_t effect = shaders->FindEffect(kSystemEffect);
  uint64_t masks[4];
  TargetMasks(*shaders, effect, masks);
  bool bound = true;
  const char* techniques[2] = {"tech_ClearColorBuffer", "tech_ClearMRTColorBuffer"};
  for (uint32_t t = 0; t < 2; ++t) {
    const uint32_t technique = shaders->FindTechnique(effect, techniques[t]);
    // Slots 0 to 3 hold the single-colour technique and 4 to 7 the one with a colour per target,
    // each by target count less one; three targets with separate colours use slot 6. The bind
    // stands before "&& bound" so that one failure does not skip the rest.
    for (uint32_t n = 0; n < 4; ++n) bound = BindMasks(shaders, &m_ClearBindings[4 * t + n], effect, technique, 0, masks[n]) && bound;
  }
  return bound;
}

bool GraphicsDevice::CreateDefaultShaders() {
  ShaderManager* shaders = mp_Shaders;
  if (!shaders) return false;
  const uint32_t effect = shaders->FindEffect(kDefaultEffect);
  const uint32_t technique = shaders->FindTechnique(effect, "tech_DefaultShader");
  uint64_t masks[4];
  TargetMasks(*shaders, effect, masks);
  bool bound = true;
  for (uint32_t i = 0; i < 8; ++i) {
    ShaderBinding& binding = m_DefaultShaderBindings[i];
    // The low two bits of the index are the target count less one, and 4 is added for compressed
    // positions: slot 6 is three targets with compressed positions. GetDefaultShaders computes the
    // same index.
    bound = BindMasks(shaders, &binding, effect, technique, i >= 4 ? shaders->CompressedPositionMask() : 0, masks[i % 4]) && bound;
    // The device takes references of its own here, apart from the binding, and ForgetShaderSystem
    // releases them.
    Hold(m_pDefaultVertexShaders[i], binding.m_pVertexShader);
    Hold(m_pDefaultPixelShaders[i], binding.m_pPixelShader);
  }
  return bound;
}

bool GraphicsDevice::BindCopyEffects() {
  ShaderManager* shaders = mp_Shaders;
  if (!shaders) return false;
  const uint32_t system = shaders->FindEffect(kSystemEffect);
  // The packed define is asked for only when the depth texture has the RAWZ format; otherwise the
  // mask is 0.
  const uint64_t packed = m_DepthTextureFormat == FOURCC_RAWZ ? shaders->FindDefine(system, "USE_PACKED_Z") : 0;
  const uint32_t zcopyTechnique = shaders->FindTechnique(system, "tech_ZCopy");
  const bool zcopy = BindMasks(shaders, &m_ZCopyBinding, system, zcopyTechnique, 0, packed);
  // The linear form is optional: without its define the binding stays
  // empty and the copy answers false.
  if (const uint64_t linear = shaders->FindDefine(system, "USE_PERSPECTIVE_Z"))
    BindMasks(shaders, &m_ZCopyLinearBinding, system, zcopyTechnique, 0, linear);
  // The copy technique is bound once so that its permutation exists; the
  // binding itself is not kept.
  const uint32_t utils = shaders->FindEffect("core\\utils.fx");
  ShaderBinding copy;
  BindMasks(shaders, &copy, utils, shaders->FindTechnique(utils, "tech_Copy"), shaders->FindDefine(utils, "SKIP_COMPUTEPOSUV"),
            0);
  // The binding is a local, so it is unregistered before it goes out of scope.
  copy.Unregister();
  // Only the plain depth copy decides the result; the linear form and the colour copy may fail
  // unnoticed.
  return zcopy;
}

namespace {

// What was bound before a clear pass. These are plain pointers without references, and a null one
// is not put back.
struct ClearPassState {
  GfxShader* mp_Vertex;
  GfxShader* mp_Pixel;
  BlendState* mp_Blend;
  DepthStencilState* mp_Depth;
  uint8_t mu8_Cull;
};

}  // namespace

// Draws the quad of a clear pass whose shaders and constants are bound, and
// puts back what the pass changed.
static void RunClearPass(GraphicsDevice* device, const ClearPassState& before) {
  // Without a shader system the pass has no states of its own yet.
  if (device->GetClearBlendState()) device->SetBlendState(device->GetClearBlendState());
  if (device->GetClearDepthStencilState()) device->SetDepthStencilState(device->GetClearDepthStencilState());
  // The quad must be drawn whichever way it faces; the earlier cull mode is put back at the end if
  // it differs.
  device->DisableCulling();
  device->DrawQuadUP();
  // Shaders are put back only as a pair, so if either was missing before, the clear shaders stay
  // bound.
  if (before.mp_Vertex && before.mp_Pixel) device->SetShaders(before.mp_Vertex, before.mp_Pixel);
  if (before.mp_Blend) device->SetBlendState(before.mp_Blend);
  if (before.mp_Depth) device->SetDepthStencilState(before.mp_Depth);
  if (before.mu8_Cull != device->GetCullMode()) device->SetCullState(before.mu8_Cull);
}

void GraphicsDevice::ClearWithColor(const float color[4]) {
  if (!m_pDevice) return;
  // The shaders are noted before BindShaderPair replaces them; the other states are still
  // unchanged when they are noted further down, since RunClearPass sets them.
  ClearPassState before{m_pVertexShader, m_pPixelShader, nullptr, nullptr, 0};
  const uint32_t count = m_CurrentSet.mu8_ColorCount;
  if (count >= 1 && count <= 4) BindShaderPair(&m_ClearBindings[count - 1]);
  // The colour stays in pixel constant 0 afterwards, because RunClearPass puts back shaders and
  // states but no constants.
  SetPixelShaderConstants(0, color, 1);
  before.mp_Blend = m_pBlendState;
  before.mp_Depth = m_pDepthStencilState;
  before.mu8_Cull = mu8_CullMode;
  RunClearPass(this, before);
}

void GraphicsDevice::ClearWithColors(uint32_t c0, uint32_t c1, uint32_t c2, uint32_t c3) {
  if (!m_pDevice) return;
  ClearPassState before{m_pVertexShader, m_pPixelShader, nullptr, nullptr, 0};
  SetRenderTargets(&m_CurrentSet);
  const uint32_t count = m_CurrentSet.mu8_ColorCount;
  // Colours beyond the bound target count fall back to the first: with two targets the four values
  // are c0, c1, c0, c0.
  const uint32_t colours[4] = {c0, count >= 2 ? c1 : c0, count >= 3 ? c2 : c0, count >= 4 ? c3 : c0};
  float values[16];
  for (uint32_t i = 0; i < 4; ++i) ColorToFloats(colours[i], values + 4 * i);
  // Four registers are always written, one colour each, whatever the target count.
  SetPixelShaderConstants(0, values, 4);
  // The second half of the table, as CreateClearPasses filled it: three targets use slot 6.
  if (count >= 1 && count <= 4) BindShaderPair(&m_ClearBindings[4 + count - 1]);
  before.mp_Blend = m_pBlendState;
  before.mp_Depth = m_pDepthStencilState;
  before.mu8_Cull = mu8_CullMode;
  RunClearPass(this, before);
}

namespace {

void Forget(ShaderBinding* binding) {
  binding->Unregister();
  // The pointers are cleared without a Release, unlike the default shader slots, whose references
  // were taken by Hold.
  binding->m_pVertexShader = binding->m_pPixelShader = nullptr;
}

}  // namespace

void GraphicsDevice::ForgetShaderSystem() {
  for (uint32_t i = 0; i < 8; ++i) {
    // Gives back the references that Hold took for the default slots, before the pointers are
    // cleared.
    if (m_pDefaultVertexShaders[i]) m_pDefaultVertexShaders[i]->Release();
    if (m_pDefaultPixelShaders[i]) m_pDefaultPixelShaders[i]->Release();
    m_pDefaultVertexShaders[i] = m_pDefaultPixelShaders[i] = nullptr;
  }
  for (ShaderBinding& binding : m_ClearBindings) Forget(&binding);
  for (ShaderBinding& binding : m_DefaultShaderBindings) Forget(&binding);
  Forget(&m_ZCopyBinding);
  Forget(&m_ZCopyLinearBinding);
  // The debug text keeps a binding of its own, which has to be let go along with the device's.
  if (mp_DebugText) Forget(&mp_DebugText->m_Binding);
  m_pVertexShader = m_pPixelShader = nullptr;
  mu8_ShadersReady = 0;
}

void GraphicsDevice::GetDefaultShaders(GfxShader** vertexSlot, GfxShader** pixelSlot, uint32_t forceVertex,
                                       uint32_t forcePixel) {
  uint32_t count = m_CurrentSet.mu8_ColorCount;
  if (count > 4) count = 4;
  const bool compressed = (mu32_DeviceFlags & kCompressedPositions) != 0;
  // Two targets with compressed positions give 1 + 4 = 5; no target at all shares the slot of one
  // target.
  const uint32_t variant = (count ? count - 1 : 0) + (compressed ? 4 : 0);
  // A variant lacking either shader is looked up again at each call, so one that was not ready
  // earlier can still be filled in later.
  if (!m_pDefaultVertexShaders[variant] || !m_pDefaultPixelShaders[variant]) {
    if (ShaderManager* shaders = mp_Shaders) {
      const uint32_t effect = shaders->FindEffect(kDefaultEffect);
      uint64_t masks[4];
      TargetMasks(*shaders, effect, masks);
      const uint64_t pixelMask = count ? masks[count - 1] : 0;
      const uint64_t vertexMask = compressed ? shaders->FindDefine(effect, "USE_COMPRESSED_POS") : 0;
      ShaderKey key;
      key.Set(effect, shaders->FindTechnique(effect, "tech_DefaultShader"), static_cast<uint32_t>(vertexMask),
              static_cast<uint32_t>(vertexMask >> 32), static_cast<uint32_t>(pixelMask),
              static_cast<uint32_t>(pixelMask >> 32), 0);
      GfxShader* vertex = nullptr;
      GfxShader* pixel = nullptr;
      shaders->FindShadersLocked(key, &vertex, &pixel);
      // A lookup that finds nothing stores null, and the slots below may then receive null.
      Hold(m_pDefaultVertexShaders[variant], vertex);
      Hold(m_pDefaultPixelShaders[variant], pixel);
    }
  }
  // A slot is replaced when forced, or when its shader has no device object yet; an empty slot is
  // left alone unless forced. The pointer is handed out without AddRef, so the reference stays
  // with the device.
  if (vertexSlot && (forceVertex || (*vertexSlot && !(*vertexSlot)->m_pD3DObject))) {
    *vertexSlot = m_pDefaultVertexShaders[variant];
  }
  if (pixelSlot && (forcePixel || (*pixelSlot && !(*pixelSlot)->m_pD3DObject))) {
    *pixelSlot = m_pDefaultPixelShaders[variant];
  }
}

}  // namespace zev
