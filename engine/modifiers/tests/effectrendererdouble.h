#pragma once
// A renderer double for the modifier kinds that own effect visuals.
#include <gtest/gtest.h>

#include <cstring>
#include <memory>
#include <vector>

#include "kernel/math/transform.h"
#include "kernel/stream/streamreader.h"
#include "modifierstestsupport.h"

namespace modtest {

// A renderer whose effect visuals (trails and elements) are plain records.
// Its kind blocks are one word, 0x7B00 + kind, so a test sees where the
// modifier handed the stream over and that the kind was set first.
class EffectRendererDouble final : public RendererDouble {
 public:
  using Fields = renderer::ServicesInterface::ModifierInstanceFields;
  struct Command {
    uint32_t op;
    uint32_t code;
    uint8_t value[12];
  };
  struct Trail {
    Fields fields;
    uint32_t kind = 0;
    int64_t blockVersion = -1;
    std::vector<Command> commands;
    std::vector<uint32_t> listRequests;
    bool resolved = false;
    uint32_t visualClass = 0;
    mth::Vector3 boundsMin{0, 0, 0}, boundsMax{0, 0, 0};
    // Element visuals: the frame written while loading, the owner matrices
    // posted and the instance's placements.
    uint32_t frameFlags = 0xFFFFFFFFu;
    mth::Vector3 frame[3];
    std::vector<mth::Matrix44> ownerMatrices;
    std::vector<mth::Vector3> placements;
    // Lens flares: the record handed over (elements copied).
    LensFlareRecord flare;
    std::vector<LensFlareElementWords> flareElements;
    // Made by CreateEffectVisual: the visual's own instance.
    bool carried = false;
    bool registered = false;
    bool destroyed = false;
  };

  // Trails and elements are handed out as the instance their visual
  // carries, flares and sprite generators as a modifier's instance; each
  // must go back the way it came.
  renderer::InstanceHandle* CreateEffectVisual(uint32_t visualClass) override {
    return visualClass <= kEffectVisualElement ? Make(visualClass, true) : nullptr;
  }
  renderer::InstanceHandle* CreateEffectInstance(uint32_t visualClass) override {
    if (visualClass != kEffectVisualLensFlare && visualClass != kEffectVisualShapeSprites) return nullptr;
    return Make(visualClass, false);
  }
  void DestroyEffectVisual(renderer::InstanceHandle* instance) override { GiveBack(instance, true); }
  // Placement in the cells.
  bool DescribeVisualInstance(renderer::InstanceHandle* instance, VisualInstanceState* state) override {
    state->mu32_Class = kInstancePlain;
    state->mb_Initialised = true;
    state->mb_Registered = reinterpret_cast<Trail*>(instance)->registered;
    return true;
  }
  void RegisterVisualInstance(renderer::InstanceHandle* instance, const uint16_t*, uint32_t) override {
    reinterpret_cast<Trail*>(instance)->registered = true;
  }
  void UnregisterVisualInstance(renderer::InstanceHandle* instance) override { reinterpret_cast<Trail*>(instance)->registered = false; }
  void DestroyModifierInstance(renderer::InstanceHandle* instance) override { GiveBack(instance, false); }
  void SetEffectFrame(renderer::InstanceHandle* instance, uint32_t flags, const mth::Vector3& min, const mth::Vector3& max,
                      const mth::Vector3& centre) override {
    auto* trail = reinterpret_cast<Trail*>(instance);
    trail->frameFlags = flags;
    trail->frame[0] = min;
    trail->frame[1] = max;
    trail->frame[2] = centre;
  }
  void PostEffectOwnerMatrix(renderer::InstanceHandle* instance, const mth::Matrix44& matrix) override {
    reinterpret_cast<Trail*>(instance)->ownerMatrices.push_back(matrix);
  }
  void SetVisualTransform(renderer::InstanceHandle* instance, const Transform& transform) override {
    reinterpret_cast<Trail*>(instance)->placements.push_back(transform.m_Translation);
  }
  bool GetModifierInstanceFields(const renderer::InstanceHandle* instance, Fields* out) override {
    *out = reinterpret_cast<const Trail*>(instance)->fields;
    return true;
  }
  void SetModifierInstanceFields(renderer::InstanceHandle* instance, const Fields& fields) override {
    reinterpret_cast<Trail*>(instance)->fields = fields;
  }
  void RequestInstanceMaterialList(renderer::InstanceHandle* instance, uint32_t key, uint32_t) override {
    reinterpret_cast<Trail*>(instance)->listRequests.push_back(key);
  }
  void ResolveModifierInstance(renderer::InstanceHandle* instance, bool) override { reinterpret_cast<Trail*>(instance)->resolved = true; }
  void SetVisualInstanceBounds(renderer::InstanceHandle* instance, const mth::Vector3& min, const mth::Vector3& max) override {
    reinterpret_cast<Trail*>(instance)->boundsMin = min;
    reinterpret_cast<Trail*>(instance)->boundsMax = max;
  }
  bool SetEffectKind(renderer::InstanceHandle* instance, uint32_t kind) override {
    if (kind > (reinterpret_cast<Trail*>(instance)->visualClass == kEffectVisualTrail ? 4u : 0xFFFFu)) return false;
    reinterpret_cast<Trail*>(instance)->kind = kind;
    return true;
  }
  uint32_t GetEffectKind(renderer::InstanceHandle* instance) override { return reinterpret_cast<Trail*>(instance)->kind; }
  bool ReadEffectBlock(renderer::InstanceHandle* instance, StreamReader& reader, uint32_t version) override {
    auto* trail = reinterpret_cast<Trail*>(instance);
    uint32_t word = 0;
    if (reader.Read32(&word, "block") != 4 || word != 0x7B00 + trail->kind) return false;
    trail->blockVersion = version;
    return true;
  }
  bool PostEffectCommand(renderer::InstanceHandle* instance, uint32_t op, uint32_t code, std::span<const std::byte> value) override {
    Command c{op, code, {}};
    if (!value.empty()) std::memcpy(c.value, value.data(), value.size() < 12 ? value.size() : 12);
    reinterpret_cast<Trail*>(instance)->commands.push_back(c);
    return true;
  }
  // Answers that show the code reached the visual unchanged.
  int32_t GetEffectInt(renderer::InstanceHandle*, uint32_t code) override { return int32_t(code) + 1000; }
  float GetEffectFloat(renderer::InstanceHandle*, uint32_t code) override { return float(code) * 0.5f; }
  bool SetLensFlare(renderer::InstanceHandle* instance, const LensFlareRecord& record) override {
    auto* flare = reinterpret_cast<Trail*>(instance);
    flare->flare = record;
    flare->flareElements.assign(record.mp_Elements, record.mp_Elements + record.mu32_ElementCount);
    flare->flare.mp_Elements = nullptr;
    return true;
  }
  // Textures: the keys asked for, and the holders still holding one.
  void RequestTexture(uint32_t key, Texture** holder) override {
    if (key == 0) return;
    m_TextureRequests.push_back(key);
    *holder = reinterpret_cast<Texture*>(&m_TextureRequests);
    ++m_TexturesHeld;
  }
  void ReleaseTexture(Texture** holder) override {
    if (*holder != nullptr) --m_TexturesHeld;
    *holder = nullptr;
  }
  uint32_t GetTrailBoneMode(renderer::InstanceHandle* instance, uint32_t n) override {
    return reinterpret_cast<Trail*>(instance)->kind == 4 ? 100 + n : 0;
  }


 private:
  renderer::InstanceHandle* Make(uint32_t visualClass, bool carried) {
    m_Trails.push_back(std::make_unique<Trail>());
    m_Trails.back()->visualClass = visualClass;
    m_Trails.back()->carried = carried;
    return reinterpret_cast<renderer::InstanceHandle*>(m_Trails.back().get());
  }
  // A carried instance deleted as a modifier's (or the other way round)
  // would free memory its owner still holds.
  void GiveBack(void* instance, bool carried) {
    auto* made = static_cast<Trail*>(instance);
    EXPECT_EQ(made->carried, carried) << "an instance given back another way than it was made";
    EXPECT_FALSE(made->destroyed) << "an instance given back twice";
    EXPECT_FALSE(made->registered) << "an instance given back while it is still in the cells";
    if (made->carried == carried && !made->destroyed) ++m_Destroyed;
    made->destroyed = true;
  }

 public:
  std::vector<std::unique_ptr<Trail>> m_Trails;
  // Instances given back the way they were made.
  int m_Destroyed = 0;
  std::vector<uint32_t> m_TextureRequests;
  int m_TexturesHeld = 0;
};

// The double's stored block of a kind.
inline std::vector<uint8_t> EffectBlock(uint32_t kind, bool big) {
  std::vector<uint8_t> b(4);
  uint32_t word = 0x7B00 + kind;
  if (big) word = __builtin_bswap32(word);
  std::memcpy(b.data(), &word, 4);
  return b;
}

}  // namespace modtest
