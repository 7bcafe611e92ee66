#pragma once
// Small steps the effect-side material classes share while they build their
// programs: internal fallback textures, stage binding, define masks and the permutation filters of a program.
#include <cstdint>

#include "core/base/internalresources.h"
#include "kernel/color/color32.h"
#include "core/base/rendercontext.h"
#include "core/base/shaderkeys.h"
#include "device/drawcommands.h"
#include "device/materialcommands.h"
#include "device/drawrecords.h"
#include "lighting/renderstatetables.h"
#include "core/base/texture.h"

namespace zev {

// The renderer's internal textures and samplers; null without a renderer.
inline const Texture* InternalTexture(const RenderContext* context, uint32_t kind) {
  return context ? context->GetInternalResources().mp_Textures[kind] : nullptr;
}

inline SamplerState* InternalSampler(const RenderContext* context, uint32_t index) {
  return context ? context->GetInternalResources().mp_Samplers[index] : nullptr;
}

// A texture counts when it is set and its switch is on.
inline bool TextureUsed(const Texture* texture, uint32_t on) { return texture && on; }

// Binds a texture at a stage with its own sampler, or with the given one.
inline void BindStage(DrawMaterial* program, uint32_t stage, const Texture* texture, SamplerState* sampler = nullptr) {
  if (texture && texture->m_gfxTexture)
    program->AddTexture(stage, texture->m_gfxTexture, sampler ? sampler : texture->m_samplerState);
}

inline void AddDefines(DrawMaterial* program, uint64_t first, uint64_t second) {
  program->mu64_VertexDefines |= first;
  program->mu64_PixelDefines |= second;
}
inline void AddBoth(DrawMaterial* program, uint64_t defines) { AddDefines(program, defines, defines); }

// Takes defines out of the permutations a program may use: filter 0 is the
// first (vertex) mask's, filter 1 the second's.
inline void RemoveFromFilter(DrawMaterial* program, uint32_t filter, uint64_t defines) {
  program->mu32_Allowed[filter * 2] &= ~static_cast<uint32_t>(defines);
  program->mu32_Allowed[filter * 2 + 1] &= ~static_cast<uint32_t>(defines >> 32);
}

// The blended effect materials keep smog and fog out of the first
// permutation filter, and out of the second unless their switches allow.
inline void RestrictFogAndSmog(const RenderContext* context, DrawMaterial* program, bool keepSmog, bool keepFog) {
  if (!keepSmog) RemoveFromFilter(program, 1, GlobalDefine(context, kDefineSmog));
  RemoveFromFilter(program, 0, GlobalDefine(context, kDefineFog));
  if (!keepFog) RemoveFromFilter(program, 1, GlobalDefine(context, kDefineFog));
}

// Without environment boxes in use, their permutations are not allowed.
inline void RemoveBoxEnvironment(const RenderContext* context, DrawMaterial* program) {
  const uint64_t boxes = GlobalDefine(context, kDefineBoxEnv0) | GlobalDefine(context, kDefineBoxEnv1);
  RemoveFromFilter(program, 0, boxes);
  RemoveFromFilter(program, 1, boxes);
}

// The per-instance data of each draw goes to the vertex registers from reg.
inline void AddInstanceCommand(DrawMaterial* program, uint32_t reg) {
  struct {
    uint32_t header;
    uint8_t reg, one, pad[2];
  } command = {DrawCommandStream::MakeHeader(kCmdInstanceBlock, 8, false), static_cast<uint8_t>(reg), 1, {}};
  program->AddCommand(&command);
}

inline void SetBlendEntry(const RenderContext* context, DrawMaterial* program, uint32_t entry) {
  if (RenderStateTables* tables = context ? context->GetStateTables() : nullptr)
    program->SetBlendState(tables->GetBlendStateByIndex(entry));
}

// Blend kinds 1 to 4 of the effect materials use entries 37 to 40, others 0.
inline uint32_t EffectBlendEntry(uint32_t kind, uint32_t first) {
  return kind >= first && kind <= first + 3 ? 37 + (kind - first) : 0;
}

// Colours c0..c3 as a packed word (component i is byte i, clamped and
// rounded) and back.
inline uint8_t ColourByte(float c) {
  if (!(c > 0.0f)) return 0;
  if (c >= 1.0f) return 255;
  return static_cast<uint8_t>(c * 255.0f + 0.5f);
}
inline int32_t PackColour(const float c[4]) {
  const Color32 packed(ColourByte(c[0]), ColourByte(c[1]), ColourByte(c[2]), ColourByte(c[3]));
  return static_cast<int32_t>(packed.mu32_Value);
}
inline void UnpackColour(int32_t value, float out[4]) {
  const Color32 packed(static_cast<uint32_t>(value));
  for (int i = 0; i < 4; ++i) out[i] = packed.Byte(i) / 255.0f;
}

// A texture with its switch and five values, as the effect materials store
// them.
struct TextureRecord {
  Texture* texture = nullptr;
  uint32_t on = 0;
  float values[5] = {1, 1, 1, 1, 1};

  bool Used() const { return texture && on; }
  void Reset() {
    on = 0;
    for (float& v : values) v = 1.0f;
  }
};

}  // namespace zev
