/*
 * Keeps a copy of the drawing state and turns differences into host calls. Setters compare new
 * values with the stored ones and mark bits in dirty_; Apply reads those bits, flushes primitives
 * ahead of changes that need it, sends the matching parts and clears the bits. Whether multipliers
 * travel in the colour or in the transform depends on their signs and on special_, so a flip of
 * either is marked kSignChange and makes Apply reconsider both. The mask test runs beside this on
 * its own wanted and applied flags.
 */
#include "plyx/core/render/renderstate.h"

#include "plyx/core/port/plyxport.h"

namespace plyx {

// Bytes 0 and 1 share code 0, byte 7 gives 8 while byte 8 gives 6, and 15 or more fall back to 14.
int32_t RenderState::BlendCode(uint8_t b) {
  static constexpr int32_t kCodes[15] = {0, 0, 1, 2, 3, 4, 5, 8, 6, 7, 9, 10, 11, 12, 13};
  return b < 15 ? kCodes[b] : 14;
}

bool RenderState::AllNonNegative(const ColorTransform& ct) {
  for (const ColorChannel& c : ct.channels)
    if (c.multiplier < 0) return false;
  return true;
}

// The fresh state has all its dirty bits set, kResendColor among them, so the next Apply sends the
// colour even where it equals sent_.
void RenderState::Reset() { *this = RenderState(); }

void RenderState::SetColor(uint32_t rgba) {
  if (texture_) {
    texture_ = nullptr;
    // Both binding bits are cleared before one is set, so only the latest of texture and ramp is
    // sent.
    dirty_ = (dirty_ & ~(kTexture | kRamp)) | kTexture;
  }
  if (ramp_) {
    ramp_ = nullptr;
    dirty_ = (dirty_ & ~(kTexture | kRamp)) | kRamp;
  }
  SetModulation(rgba);
  if (special_) {
    special_ = 0;
    dirty_ |= kSignChange | kSpecialTexture;
  }
}

void RenderState::SetModulation(uint32_t rgba) {
  for (int i = 0; i < 4; ++i) {
    const uint8_t v = static_cast<uint8_t>(rgba >> (8 * i));
    if (color_[i] != v) {
      color_[i] = v;
      dirty_ |= kColor;
    }
  }
}

void RenderState::SetColorTransform(const ColorTransform& ct) {
  const bool before = AllNonNegative(transform_);
  for (int c = 0; c < 4; ++c) {
    if (transform_.channels[c].multiplier != ct.channels[c].multiplier) {
      transform_.channels[c].multiplier = ct.channels[c].multiplier;
      dirty_ |= kMultipliers;
    }
    if (transform_.channels[c].offset != ct.channels[c].offset) {
      transform_.channels[c].offset = ct.channels[c].offset;
      dirty_ |= kOffsets;
    }
  }
  if (AllNonNegative(transform_) != before) dirty_ |= kSignChange;
}

void RenderState::SetBlend(int32_t code) {
  if (blend_ != code) {
    blend_ = code;
    dirty_ |= kBlend;
  }
}

void RenderState::SetTexture(void* texture, bool smoothing, uint8_t kind, bool clamp) {
  if (texture_ != texture || ramp_) {
    texture_ = texture;
    ramp_ = nullptr;
    dirty_ = (dirty_ & ~(kTexture | kRamp)) | kTexture;
  }
  if (smoothing_ != smoothing) {
    smoothing_ = smoothing;
    // Smoothing and kind travel in the same host call as the texture, so kTexture is marked as
    // well; clamping has a call of its own.
    dirty_ |= kSmoothing | kTexture;
  }
  if (textureKind_ != kind) {
    textureKind_ = kind;
    dirty_ |= kTextureKind | kTexture;
  }
  if (clamp_ != clamp) {
    clamp_ = clamp;
    dirty_ |= kClamping;
  }
}

void RenderState::SetRamp(void* ramp, uint32_t entries) {
  if (ramp_ != ramp || rampEntries_ != entries) {
    ramp_ = ramp;
    rampEntries_ = entries;
    texture_ = nullptr;
    dirty_ = (dirty_ & ~(kTexture | kRamp)) | kRamp;
  }
}

void RenderState::SetSpecialTexture(void* texture, uint8_t flag) {
  SetTexture(texture, true, 0, clamp_);
  if (special_ != flag) {
    special_ = flag;
    dirty_ |= kSpecialTexture | kSignChange;
  }
}

void RenderState::SetCurrentMask(HostContext* host, const void* mask) {
  // A test still on for another mask goes off at once; the next Apply turns it on again if it is
  // wanted.
  if (mask != currentMask_ && maskApplied_) {
    PlyxPort::DisableMaskTest(host);
    maskApplied_ = false;
  }
  currentMask_ = mask;
}

void RenderState::Apply(HostContext* host) {
  if (maskWanted_ != maskApplied_) {
    if (maskWanted_) {
      PlyxPort::EnableMaskTest(host);
    } else {
      PlyxPort::FlushPrimitives(host);
      PlyxPort::DisableMaskTest(host);
      currentMask_ = nullptr;
    }
    maskApplied_ = maskWanted_;
  }
  const bool fold = AllNonNegative(transform_) && !special_;
  const uint32_t d = dirty_;
  const bool flush = (d & (kTexture | kRamp | kOffsets | kBlend | kSignChange)) || ((d & kMultipliers) && !fold) ||
                     ((d & kClamping) && allowAddressing_) || ((d & kSmoothing) && allowSmoothing_) ||
                     textureFlag_;
  if (flush) PlyxPort::FlushPrimitives(host);
  if (d & kTexture) PlyxPort::SetTexture(host, texture_, smoothing_ && allowSmoothing_, textureKind_, textureFlag_);
  if (d & kSpecialTexture) PlyxPort::SetSpecialTextureFlag(host, special_);
  if (d & kRamp) PlyxPort::SetRamp(host, ramp_, rampEntries_);
  if ((d & (kOffsets | kBlend | kSignChange)) || ((d & kMultipliers) && !fold)) {
    ColorTransform sent = transform_;
    // Folded multipliers go out as 256, which is unity, or they would be applied twice.
    if (fold)
      for (ColorChannel& c : sent.channels) c.multiplier = 256;
    PlyxPort::SetColorTransform(host, &sent, blend_);
  }
  if ((d & kClamping) && allowAddressing_) PlyxPort::SetTextureAddressing(host, clamp_, clamp_);
  if ((d & (kColor | kSignChange)) || ((d & kMultipliers) && fold)) {
    // Channels r, g, b, a against the transform's alpha, red, green, blue.
    static constexpr int kChannel[4] = {1, 2, 3, 0};
    uint8_t c[4];
    for (int i = 0; i < 4; ++i) {
      int32_t v = color_[i];
      if (fold) {
        // A channel of 200 at multiplier 128 gives 100; 255 at multiplier 300 gives 298 and is
        // held at 255.
        v = (v * transform_.channels[kChannel[i]].multiplier) >> 8;
        if (v > 255) v = 255;
      }
      c[i] = static_cast<uint8_t>(v);
    }
    bool differs = (d & kResendColor) != 0;
    for (int i = 0; i < 4; ++i) differs = differs || c[i] != sent_[i];
    if (differs) {
      PlyxPort::SetColor(host, c[0], c[1], c[2], c[3]);
      for (int i = 0; i < 4; ++i) sent_[i] = c[i];
    }
  }
  dirty_ = 0;
}

}  // namespace plyx
