#pragma once
// What the host was last told about drawing: texture or ramp binding,
// colour, colour transform and blend, smoothing, clamping and the mask
// test. Setters only mark what changed; Apply sends the changes, so a
// frame that changes nothing sends nothing. Colour multipliers that are
// all non-negative are folded into the solid colour instead of being
// sent as a colour transform.
#include <cstdint>

#include "plyx/core/render/fixedmath.h"

namespace plyx {

struct HostContext;

class RenderState {
 public:
  static constexpr uint32_t kTexture = 0x001;
  static constexpr uint32_t kRamp = 0x002;
  static constexpr uint32_t kMultipliers = 0x004;
  static constexpr uint32_t kOffsets = 0x008;
  static constexpr uint32_t kBlend = 0x010;
  static constexpr uint32_t kColor = 0x020;
  static constexpr uint32_t kSmoothing = 0x040;
  static constexpr uint32_t kTextureKind = 0x080;
  static constexpr uint32_t kClamping = 0x100;
  static constexpr uint32_t kSignChange = 0x200;
  static constexpr uint32_t kResendColor = 0x400;
  static constexpr uint32_t kSpecialTexture = 0x800;

  // The internal blend code of a node's blend byte.
  static int32_t BlendCode(uint8_t swfBlend);

  void Reset();
  // Colours are packed red | green << 8 | blue << 16 | alpha << 24.
  void SetColor(uint32_t rgba);
  // The colour that modulates a texture or ramp: the binding stays.
  void SetModulation(uint32_t rgba);
  void SetColorTransform(const ColorTransform& ct);
  void SetBlend(int32_t code);
  // A bitmap (kind 1) or gradient (kind 0) texture and how it is sampled.
  void SetTexture(void* texture, bool smoothing, uint8_t kind, bool clamp);
  void SetRamp(void* ramp, uint32_t entries);
  // The host binds a texture of its own: the multipliers are then never
  // folded.
  void SetSpecialTexture(void* texture, uint8_t flag);
  void SetAllowAddressing(bool on) { allowAddressing_ = on; }
  void SetAllowSmoothing(bool on) { allowSmoothing_ = on; }
  void SetMaskWanted(bool on) { maskWanted_ = on; }
  // The mask chain last drawn into the host's mask buffer.
  void SetCurrentMask(HostContext* host, const void* mask);
  const void* CurrentMask() const { return currentMask_; }
  // The host set its own colour and texture (text it drew): both are sent
  // again at the next apply.
  void HostChangedColor() { dirty_ |= kTexture | kColor | kResendColor; }
  // Sends what changed.
  void Apply(HostContext* host);
  uint32_t Dirty() const { return dirty_; }

 private:
  static bool AllNonNegative(const ColorTransform& ct);

  void* texture_ = nullptr;
  void* ramp_ = nullptr;
  uint32_t rampEntries_ = 0;
  ColorTransform transform_;
  int32_t blend_ = 0;
  uint8_t color_[4] = {0xFF, 0xFF, 0xFF, 0xFF};  // r, g, b, a
  uint8_t sent_[4] = {0xFF, 0xFF, 0xFF, 0xFF};
  uint32_t dirty_ = 0xFFFFFFFFu;
  bool smoothing_ = false;
  uint8_t textureFlag_ = 0;
  uint8_t textureKind_ = 0;
  uint8_t special_ = 0;
  bool clamp_ = true;
  bool maskWanted_ = false;
  bool maskApplied_ = false;
  bool allowAddressing_ = false;
  bool allowSmoothing_ = false;
  const void* currentMask_ = nullptr;
};

}  // namespace plyx
