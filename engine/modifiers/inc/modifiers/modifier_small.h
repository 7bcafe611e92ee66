#pragma once
// Small modifier kinds whose whole state is a few stored words: the global
// gizmo (kind 28, "GG" ".gg"), the camera (kind 52, "CAM" ".cam": the
// camera record the script views take) and the static lighting probe
// (kind 82, "SLP" ".slp", no payload).
#include <cstdint>

#include "kernel/big/key.h"
#include "kernel/services/renderer/types.h"
#include "world/modifier.h"

class ModifierKindFactory;

class Modifier_GG final : public Modifier {
 public:
  static constexpr uint32_t kKind = 28;
  Modifier_GG() { mu32_Kind = kKind; }
  static ModifierKindFactory& Factory();
  static void* ReadFile(const big::Key* key);
  void Unregister(bool destroy) override;
  uint32_t GetCapabilities() override { return kCapPrepareFrame; }
  Modifier* Create(void* owner, Modifier* existing) override;
  Modifier* Duplicate(void* newOwner, uint32_t copyFlags, Modifier* existing) override;
  bool Load(void* owner, uint32_t key, Modifier** slot, uint32_t ownerKey) override;
  bool ReadFields(StreamReader& reader);

  int32_t mi32_Gizmo = -1;
};

class Modifier_CAM final : public Modifier {
 public:
  static constexpr uint32_t kKind = 52;
  static constexpr uint32_t kParamFieldOfView = 1;
  Modifier_CAM() { mu32_Kind = kKind; }
  static ModifierKindFactory& Factory();
  static void* ReadFile(const big::Key* key);
  void Unregister(bool destroy) override;
  uint32_t GetCapabilities() override { return kCapPrepareFrame; }
  Modifier* Create(void* owner, Modifier* existing) override;
  Modifier* Duplicate(void* newOwner, uint32_t copyFlags, Modifier* existing) override;
  bool Load(void* owner, uint32_t key, Modifier** slot, uint32_t ownerKey) override;
  renderer::CameraMatrix* GetCamera() override { return &m_Camera; }
  // The camera placed at the owner first.
  renderer::CameraMatrix* RefreshCamera() override;
  // Selector type 1 (the low 16 bits): the field of view, clamped when set;
  // other selectors read 0 and set nothing.
  float GetFloat(uint64_t selector) override;
  void SetFloat(uint64_t selector, float value) override;
  // Word A is the record's flags word, word B its orthographic half-height;
  // word C is kept as stored.
  bool ReadFields(StreamReader& reader);

  renderer::CameraMatrix m_Camera;
  uint32_t mu32_WordC = 0;
};

class Modifier_SLP final : public Modifier {
 public:
  static constexpr uint32_t kKind = 82;
  Modifier_SLP() { mu32_Kind = kKind; }
  static ModifierKindFactory& Factory();
  static void* ReadFile(const big::Key* key);
  void Unregister(bool destroy) override;
  uint32_t GetCapabilities() override { return kCapRender; }
  Modifier* Create(void* owner, Modifier* existing) override;
  Modifier* Duplicate(void* newOwner, uint32_t copyFlags, Modifier* existing) override;
  bool Load(void* owner, uint32_t key, Modifier** slot, uint32_t ownerKey) override;
  bool ReadFields(StreamReader&) { return true; }
};
