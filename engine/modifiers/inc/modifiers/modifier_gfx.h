#pragma once
// Two small graphic kinds. The Gfx Misc modifier (kind 18, resource "EFF",
// ".gfx") shows one effect element (a line, a lightning bolt, a flare or a
// lasso) through an instance of its own, reached only through the
// renderer services. The LookAt modifier (kind 16, resource "LOO", ".loo")
// turns its object so that one of its axes points at a target object,
// once per apply.
#include <cstdint>

#include "kernel/big/key.h"
#include "kernel/math/vector.h"
#include "world/modifier.h"

class Gao;
class ModifierKindFactory;

class Modifier_LOO final : public Modifier {
 public:
  static constexpr uint32_t kKind = 16;
  // Stored payload: four bytes and the target's key.
  static constexpr uint32_t kStoredBytes = 8;

  Modifier_LOO() { mu32_Kind = kKind; }

  static ModifierKindFactory& Factory();
  static void* ReadFile(const big::Key* key);

  void Unregister(bool destroy) override;
  uint32_t GetCapabilities() override { return kCapApply; }
  Modifier* Create(void* owner, Modifier* existing) override;
  Modifier* Duplicate(void* newOwner, uint32_t copyFlags, Modifier* existing) override;
  bool Load(void* owner, uint32_t key, Modifier** slot, uint32_t ownerKey) override;
  // The target key becomes its object (a placeholder while not loaded).
  void ResolveReferences() override;
  void ReplaceObject(Gao* old, Gao* replacement) override;
  // Turns the owner's chosen axis towards the target (away from it for
  // axes 3 to 5); nothing while the mode is above 1, without a target or
  // when the target sits on the owner.
  void Apply(float step) override;

  bool ReadFields(StreamReader& reader);

  uint8_t mu8_LookAtMode = 1;
  // 0 keeps the owner's next axis as the second axis, 1 takes the target's
  // banking axis.
  uint8_t mu8_UpMode = 0;
  // 0/3 horizon, 1/4 sight, 2/5 banking; 3 to 5 turn away.
  uint8_t mu8_Axis = 0;
  uint8_t mu8_SpareByte = 0;
  big::Key m_TargetKey = big::InvalidKey;
  Gao* mp_Target = nullptr;
};

class Modifier_EFF final : public Modifier {
 public:
  static constexpr uint32_t kKind = 18;
  static constexpr uint16_t kCurrentVersion = 1;
  // Element kinds whose data the file carries.
  static constexpr uint16_t kLine = 2, kLightning = 3, kFlare = 4, kLasso = 6;
  // Effect flags bit 0: the element is placed at its owner.
  static constexpr uint16_t kFlagAtOwner = 0x1;

  Modifier_EFF();
  ~Modifier_EFF() override;

  static ModifierKindFactory& Factory();
  static void* ReadFile(const big::Key* key);

  void Unregister(bool destroy) override;
  uint32_t GetCapabilities() override { return kCapRender; }
  // Also makes the element visual of a modifier that has none.
  Modifier* Create(void* owner, Modifier* existing) override;
  bool Load(void* owner, uint32_t key, Modifier** slot, uint32_t ownerKey) override;
  // The own material list prepared, the instance placed at the identity.
  void ResolveReferences() override;
  // A moved owner (bit 0x2) gives the element its owner matrix and places
  // the instance at the owner (flags bit 0) or at the identity; the other
  // bits go to the instance.
  void Update(uint32_t changes) override;
  renderer::InstanceHandle* GetVisual() override { return mp_Instance; }

  bool ReadFields(StreamReader& reader);
  uint16_t GetStoredVersion() const { return mu16_Revision; }

  // The instance the element visual carries: the modifier places it and
  // takes it out; it goes with the visual.
  renderer::InstanceHandle* mp_Instance = nullptr;
  uint16_t mu16_ElementKind = 0;
  uint16_t mu16_EffectWord = 0;
  uint16_t mu16_EffectFlags = 0;
  mth::Vector3 m_BoxMin{0.0f, 0.0f, 0.0f};
  mth::Vector3 m_BoxMax{0.0f, 0.0f, 0.0f};
  mth::Vector3 m_BoxCenter{0.0f, 0.0f, 0.0f};
};
