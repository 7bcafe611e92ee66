/*
 * Shows touch contacts as soft round spots that fade out over the back buffer. The constructor
 * builds a spot texture, a blend state and a sampler state on the device. Update turns the current
 * contacts into spots and ages them, and Draw puts one blended quad on screen for each spot left.
 * Both do nothing while the option that shows the overlay is off. The device is reached through a
 * link, so the overlay copes with a link that no longer has one.
 */
#include "core/base/touchpointoverlay.h"

#include <algorithm>
#include <cmath>
#include <cstring>

#include "device/effectdescription.h"
#include "device/gfxtexture.h"
#include "device/graphicsdevice.h"
#include "device/renderstates.h"
#include "device/shadermanager.h"
#include "kernel/app/options.h"
#include "kernel/services/storage.h"
#include "kernel/time/timer.h"

namespace zev {

namespace {

bool OverlayShown() { return app::g_Options.m_ShowTextProjectorInputs != 0; }

// The quad vertex shader's texture mapping, placement and depth registers.
constexpr uint32_t kQuadMappingRegister = 236;

}  // namespace

// Alpha falls off linearly from the centre: 0.5 x 255 gives 127 there, a quarter of the width away
// it is 63, and corners come out negative and clamp to 0.
uint8_t TouchPointOverlay::SpotAlpha(uint32_t column, uint32_t row, uint32_t width, uint32_t height) {
  const float dx = static_cast<float>(column) / static_cast<float>(width) - 0.5f;
  const float dy = static_cast<float>(row) / static_cast<float>(height) - 0.5f;
  const int value = static_cast<int>((0.5f - std::sqrt(dx * dx + dy * dy)) * 255.0f);
  return static_cast<uint8_t>(std::clamp(value, 0, 255));
}

// Horizontally a contact wraps, so 1.25 becomes 0.25 and -0.25 becomes 0.75. Vertically it jumps
// to the opposite edge: 1.2 becomes 0 and -0.1 becomes 1.
void TouchPointOverlay::PlaceContact(float* x, float* y) {
  if (*x > 1.0f || *x < 0.0f) *x -= std::floor(*x);
  if (*y > 1.0f) *y = 0.0f;
  if (*y < 0.0f) *y = 1.0f;
}

TouchPointOverlay::TouchPointOverlay(GraphicsDevice* device) : mp_Link(LinkOf(device)) {
  if (device == nullptr) return;
  mp_Texture =
      device->CreateTexture(TextureDesc::Make(0, kTextureSize, kTextureSize, TextureFormat::kA8R8G8B8, 1));
  // A texture that cannot be filled is dropped at once; Draw then sees null and skips.
  if (mp_Texture != nullptr && !FillTexture()) {
    mp_Texture->Release();
    mp_Texture = nullptr;
  }
  if (const ShaderManager* shaders = device->Shaders()) {
    mu32_Effect = shaders->FindEffect("core/utils.fx");
    mu32_Technique = shaders->FindTechnique(mu32_Effect, "tech_MulConst");
  }
  BlendStateDesc blend;
  blend.SetBlendEnable(1);
  blend.SetColorBlend(0, 4, 5, 0);  // add, source alpha, inverse source alpha
  mp_BlendState = device->BlendStateFor(blend);
  SamplerStateDesc sampler;
  sampler.mu8_Filter = 1;  // bilinear
  mp_SamplerState = device->SamplerStateFor(sampler);
}

TouchPointOverlay::~TouchPointOverlay() {
  GraphicsDevice* device = mp_Link ? mp_Link->device : nullptr;
  if (device != nullptr) {
    // The device must forget the states and the texture slot before the references go, or it would
    // still refer to objects being released.
    device->ForgetStates(mp_BlendState, nullptr, mp_SamplerState);
    device->SetTexture(0, nullptr);
  }
  ReleaseState(mp_BlendState);
  ReleaseState(mp_SamplerState);
  if (mp_Texture != nullptr) mp_Texture->Release();
}

bool TouchPointOverlay::FillTexture() {
  TextureLock lock;
  if (!mp_Texture->Lock(&lock) || lock.mp_Bits == nullptr) return false;
  for (uint32_t row = 0; row < kTextureSize; ++row) {
    // Rows are stepped by the pitch in bytes, which may exceed the width in pixels. Each pixel is
    // white with the spot's alpha in the top byte, so the centre is 0x7FFFFFFF.
    auto* line = reinterpret_cast<uint32_t*>(static_cast<uint8_t*>(lock.mp_Bits) + row * lock.ms32_Pitch);
    for (uint32_t column = 0; column < kTextureSize; ++column)
      line[column] = (uint32_t{SpotAlpha(column, row, kTextureSize, kTextureSize)} << 24) | 0xFFFFFFu;
  }
  mp_Texture->Unlock(0, 0);
  return true;
}

void TouchPointOverlay::Update() {
  if (!OverlayShown()) return;
  const double now = TIM_GetTimeDouble();
  // The first shown update starts the clock, so its dt is 0 rather than the whole timer value.
  if (!mb_Started) {
    md_LastTime = now;
    mb_Started = true;
  }
  const float dt = static_cast<float>(now - md_LastTime);
  md_LastTime = now;
  mf_Total += dt;
  if (io::Interface* input = io::g_pInterface.Get()) {
    for (int32_t set : {input->GetPrimaryTouchSet(), input->GetSecondaryTouchSet()}) {
      if (set == -1) continue;
      io::TouchContact contacts[kMaxContacts];
      // The count is capped to the array's size, so the loop below stays inside contacts.
      const uint32_t count = std::min(input->ReadTouchContacts(set, contacts, kMaxContacts), kMaxContacts);
      for (uint32_t i = 0; i < count; ++i) {
        float x = contacts[i].x, y = contacts[i].y;
        PlaceContact(&x, &y);
        // Every contact adds a new spot on each update, so a held or moving finger leaves a trail.
        m_Points.push_back(Spot{x, y, mf_Life, 1.0f});
      }
    }
  }
  for (Spot& spot : m_Points) {
    spot.mf_Life -= dt;
    // Draw uses the fraction as opacity: with half its life left, a spot is drawn at 0.5.
    spot.mf_Fraction = spot.mf_Life / mf_Life;
  }
  m_Points.erase(std::remove_if(m_Points.begin(), m_Points.end(), [](const Spot& s) { return s.mf_Life <= 0.0f; }),
                 m_Points.end());
  mu32_PointCount = static_cast<uint32_t>(m_Points.size());
}

void TouchPointOverlay::Draw() {
  if (!OverlayShown()) return;
  GraphicsDevice* device = mp_Link ? mp_Link->device : nullptr;
  GfxTexture* screen = device != nullptr ? device->GetBackBufferTexture(0) : nullptr;
  // Checked before any state is set, so an empty overlay leaves the device as it was.
  if (screen == nullptr || mp_Texture == nullptr || m_Points.empty() || mu32_Technique == EffectDescription::kNoTechnique)
    return;
  const uint32_t width = device->GetDefaultSet().GetWidth(), height = device->GetDefaultSet().GetHeight();
  if (width == 0 || height == 0) return;
  const float aspect = static_cast<float>(width) / static_cast<float>(height);
  device->BindDefaultTargetWithoutDepth();
  device->SetViewport(Viewport{0, 0, static_cast<uint16_t>(width), static_cast<uint16_t>(height), 0.0f, 1.0f});
  device->SetBlendState(mp_BlendState);
  device->DisableCulling();
  device->SetTechniqueDefines(mu32_Effect, mu32_Technique, 0, 0, 0, 0);
  // The quad's corners come in screen fractions (from the top left) with
  // their texture coordinates: unit placement, unit texture mapping, depth 0.
  static constexpr float kQuadMapping[12] = {1, 1, 0, 0, 1, 1, 0, 0, 0, 0, 0, 0};
  // Three registers of four floats, 236 to 238, take the twelve values.
  device->SetVertexShaderConstants(kQuadMappingRegister, kQuadMapping, 3);
  device->SetTexture(0, mp_Texture);
  device->SetSamplerState(0, mp_SamplerState);
  // Dividing by the aspect keeps spots round: on 1920x1080 a size of 0.1 gives 0.05 x 1080 = 54
  // pixels and 0.028125 x 1920 = 54 pixels.
  const float halfY = 0.5f * mf_SpotSize, halfX = 0.5f * mf_SpotSize / aspect;
  for (const Spot& spot : m_Points) {
    const float x = spot.mf_X, y = spot.mf_Y;
    // Four corners of x, y, u, v: bottom left, bottom right, top left, top right, with y growing
    // downwards.
    const float quad[16] = {x - halfX, y + halfY, 0, 1, x + halfX, y + halfY, 1, 1,
                            x - halfX, y - halfY, 0, 0, x + halfX, y - halfY, 1, 0};
    const float colour[4] = {1.0f, 1.0f, 1.0f, spot.mf_Fraction};
    // The opacity differs per spot, so the constant is set again before each quad.
    device->SetPixelShaderConstants(0, colour, 1);
    device->DrawQuadUP(quad);
  }
}

}  // namespace zev
