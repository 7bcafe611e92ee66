#pragma once
// The light modifier (kind 9, resource "LIG", ".lig"): places one renderer
// light on its object. Scripts read the light's own fields and change it
// through light requests that the render thread applies, so a read right
// after a change still answers the old value. The light is reached only
// through the renderer's light services; without them the modifier keeps
// no light and its reader refuses the data.
#include <cstdint>

#include "kernel/big/key.h"
#include "kernel/math/vector.h"
#include "world/modifier.h"

class ModifierKindFactory;

class Modifier_LIG final : public Modifier {
 public:
  static constexpr uint32_t kKind = 9;
  // Light types the properties tell apart.
  static constexpr uint8_t kTypeOmni = 0;
  static constexpr uint8_t kTypeDirect = 3;
  static constexpr uint8_t kTypeSpot = 4;
  static constexpr uint8_t kTypeBoxDir = 5;
  static constexpr uint8_t kTypeBoxEnv = 6;
  static constexpr uint8_t kTypeSphereEnv = 7;
  static constexpr uint8_t kTypeInfiniteEnv = 8;
  static constexpr uint8_t kTypeSun = 9;
  // Light requests.
  static constexpr uint32_t kRequestFloatProperty = 139;
  static constexpr uint32_t kRequestMask = 140;
  static constexpr uint32_t kRequestColour = 141;
  static constexpr uint32_t kRequestByteProperty = 176;
  static constexpr uint32_t kRequestRecomputeEnv = 211;
  static constexpr uint32_t kRequestCascadeCount = 222;
  // Owner registration passes after a change.
  static constexpr uint32_t kRefreshAfterFloat = 20;
  static constexpr uint32_t kRefreshAfterFlag = 1;

  Modifier_LIG();
  ~Modifier_LIG() override;

  static ModifierKindFactory& Factory();
  static void* ReadFile(const big::Key* key);

  void Unregister(bool destroy) override;
  void RegisterAILibrary() override;
  uint32_t GetCapabilities() override { return kCapRender; }
  // Every modifier made for an owner has its light.
  Modifier* Create(void* owner, Modifier* existing) override;
  Modifier* Duplicate(void* newOwner, uint32_t copyFlags, Modifier* existing) override;
  bool Load(void* owner, uint32_t key, Modifier** slot, uint32_t ownerKey) override;
  void ResolveReferences() override;
  void Update(uint32_t changes) override { SyncVisualFlags(changes, mp_Light); }
  renderer::InstanceHandle* GetVisual() override { return mp_Light; }
  void SetViewportVisibility(uint32_t bits, uint32_t clear) override;

  uint32_t GetInt(uint64_t id) override;
  void SetInt(uint64_t id, uint32_t value, uint32_t spare) override;
  float GetFloat(uint64_t id) override;
  void SetFloat(uint64_t id, float value) override;
  // A copy of the vector read when asked (valid until the next call).
  const mth::Vector3* GetVector(uint64_t id) override;
  void SetVector(uint64_t id, const mth::Vector3& value) override;

  // The light record behind the common header; false without a light or
  // when the record is short or damaged.
  bool ReadFields(StreamReader& reader);

  // The light's own fields (zero without a light).
  uint8_t GetLightType() const;
  uint8_t GetMask() const;
  uint32_t GetColour() const;
  // Queues a light request (1 to 12 bytes of value); false without a light.
  bool PostRequest(uint32_t request, const void* value, uint32_t bytes);

  renderer::InstanceHandle* mp_Light = nullptr;

 private:
  void RefreshOwner(uint32_t passes);
  mth::Vector3 m_VectorAnswer{0.0f, 0.0f, 0.0f};
};

namespace liglib {
int32_t LIG_ColorGet(Modifier* lig);
void LIG_ColorSet(Modifier* lig, int32_t colour);
int32_t LIG_TypeGet(Modifier* lig);
int32_t LIG_MaskGet(Modifier* lig);
void LIG_MaskSet(Modifier* lig, int32_t set, int32_t clear);
void LIG_RecomputeEnv(Modifier* lig);
}  // namespace liglib

void LIG_RegisterLibrary(uint32_t kind);
