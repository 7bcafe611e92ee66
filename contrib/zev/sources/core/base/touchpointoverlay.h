#pragma once
// The touch-point overlay: with the "showTPInputs" option every contact of
// the touch surfaces becomes a circular spot drawn over the finished frame,
// fading out over its life. The renderer updates and draws it once per
// frame; without the option both return at once.
#include <cstdint>
#include <memory>
#include <vector>

#include "device/gfxresource.h"

namespace zev {

class GfxTexture;
class GraphicsDevice;
struct BlendState;
struct SamplerState;

class TouchPointOverlay {
 public:
  static constexpr uint32_t kTextureSize = 128;
  static constexpr uint32_t kMaxContacts = 32;

  struct Spot {
    float mf_X;          // 0 to 1, screen fractions
    float mf_Y;
    float mf_Life;       // seconds left
    float mf_Fraction;   // seconds left over the spot's whole life
  };

  // Makes the spot texture, the effect binding and the states on the device
  // it draws on; what the device cannot make (or no device) stays null and
  // the draw is skipped.
  explicit TouchPointOverlay(GraphicsDevice* device);
  // Drops the overlay's references to its texture and states.
  ~TouchPointOverlay();
  TouchPointOverlay(const TouchPointOverlay&) = delete;
  TouchPointOverlay& operator=(const TouchPointOverlay&) = delete;

  // New spots for the contacts read this frame; spots age by the time since
  // the last update and go when their life is spent.
  void Update();
  // Every spot as a quad of the spot size (width corrected by the screen's
  // aspect), its texture multiplied by (1, 1, 1, fraction).
  void Draw();

  // The alpha of the spot texture's texel (column j, row i) of a w x h
  // texture: full at the centre, fading to nothing half a side away.
  static uint8_t SpotAlpha(uint32_t column, uint32_t row, uint32_t width, uint32_t height);
  // Where a contact shows: x outside 0..1 keeps its fractional part; y
  // above 1 shows at 0, below 0 at 1.
  static void PlaceContact(float* x, float* y);

  const std::vector<Spot>& GetSpots() const { return m_Points; }
  GfxTexture* GetTexture() const { return mp_Texture; }
  float GetTotalTime() const { return mf_Total; }

 private:
  bool FillTexture();

  // The device it draws on while that device lives.
  std::shared_ptr<DeviceLink> mp_Link;
  GfxTexture* mp_Texture = nullptr;
  uint32_t mu32_Effect = 255;     // none until the shader system names it
  uint32_t mu32_Technique = 143;  // the shader system's "no technique"
  BlendState* mp_BlendState = nullptr;
  SamplerState* mp_SamplerState = nullptr;
  float mf_InnerRadius = 0.4f;
  float mf_Life = 1.5f;
  float maf_Spare[3] = {0.5f, 5.0f, 0.1f};
  float mf_SpotSize = 0.1f;
  std::vector<Spot> m_Points;
  uint32_t mu32_PointCount = 0;
  float maf_Centre[2] = {0.5f, 0.5f};
  bool mb_Started = false;
  double md_LastTime = 0.0;
  float mf_Total = 0.0f;
};

}  // namespace zev
