#pragma once
// The render-parameters modifier (kind 40): a block of render settings
// handed to the environment blending. On a world its settings are global;
// on an object they form a zone around it, at full weight inside a near box
// and fading to nothing at a far box (both half sizes in the owner's local
// axes). Scripts read and write single settings through the typed
// parameter operations, by parameter id (element index 0 only).
#include <cstdint>

#include "kernel/math/vector.h"
#include "kernel/stream/streamreader.h"
#include "world/modifier.h"

class ModifierKindFactory;
class RenderSettings;

class Modifier_RDP : public Modifier {
 public:
  static constexpr uint32_t kKind = 40;
  static constexpr uint32_t kCapabilities = 0x10400001;
  // The stored settings are kept apart and copied in at every reinit.
  static constexpr uint32_t kFlagSourceBlock = 0x10000;
  static constexpr uint32_t kFeatureSwitchIdFirst = 800;
  static constexpr uint32_t kSwitchId = 1550;
  static constexpr uint32_t kCurveId = 1504;

  Modifier_RDP();
  ~Modifier_RDP() override;

  static ModifierKindFactory& Factory();
  // An ownerless instance whose settings fade in and out at once.
  static Modifier* MakeMixOwner();

  void Unregister(bool destroy) override;
  void Reinit() override;
  uint32_t GetCapabilities() override { return kCapabilities; }
  void PrepareFrame(float step) override;
  void SetApplied(bool on, uint32_t flag) override;
  Modifier* Create(void* owner, Modifier* existing) override;
  Modifier* Duplicate(void* newOwner, uint32_t copyFlags, Modifier* existing) override;
  void ResolveReferences() override;
  bool Load(void* owner, uint32_t key, Modifier** slot, uint32_t ownerKey) override;
  void SetInt(uint64_t key, uint32_t value, uint32_t extra) override;
  uint32_t GetInt(uint64_t key) override;
  void SetFloat(uint64_t key, float value) override;
  float GetFloat(uint64_t key) override;
  void SetVector(uint64_t key, const mth::Vector3& value) override;
  const mth::Vector3* GetVector(uint64_t key) override;

  // The zone's weight at a world point, 0 to 1 (1 for a world modifier).
  float GetWeight(const mth::Vector3& point);
  // The kind's fields after the common header; false on a short read.
  bool ReadFields(StreamReader& reader);
  bool EnsureSettings();

  RenderSettings* mp_Settings = nullptr;
  RenderSettings* mp_Source = nullptr;
  mth::Vector3 m_BoxNear{1.0f, 1.0f, 0.67f};
  mth::Vector3 m_BoxFar{3.0f, 3.0f, 2.0f};
  uint8_t mu8_Registered = 0;

 private:
  void* FindParameter(uint64_t key, uint32_t wanted);
  void FreeSettings();
};
