#pragma once
// The lens flare (kind 83, resource "LNS", ".lns"): a chain of screen
// sprites drawn for the light its object carries. The flare belongs to the
// renderer: the modifier owns the instance that shows it, placed at the
// owner, and hands it the stored flare once the whole file was read.
#include <cstdint>
#include <vector>

#include "kernel/big/key.h"
#include "kernel/services/renderer/effects.h"
#include "world/modifier.h"

class ModifierKindFactory;

class Modifier_LNS final : public Modifier {
 public:
  using Record = renderer::EffectsInterface::LensFlareRecord;
  using ElementWords = renderer::EffectsInterface::LensFlareElementWords;
  static constexpr uint32_t kKind = 83;
  static constexpr uint16_t kCurrentVersion = 6;

  Modifier_LNS();
  ~Modifier_LNS() override;

  static ModifierKindFactory& Factory();
  static void* ReadFile(const big::Key* key);
  // Bytes one stored element takes at a version.
  static uint32_t ElementBytes(uint32_t version);

  void Unregister(bool destroy) override;
  uint32_t GetCapabilities() override { return kCapRender; }
  Modifier* Create(void* owner, Modifier* existing) override;
  bool Load(void* owner, uint32_t key, Modifier** slot, uint32_t ownerKey) override;
  // The flare's instance refreshed; the owner asks for a visual refresh.
  void ResolveReferences() override;
  void Update(uint32_t changes) override { SyncVisualFlags(changes, mp_Instance); }
  renderer::InstanceHandle* GetVisual() override { return mp_Instance; }

  // Reads the payload into m_Record and m_Elements; the flare is given
  // them only when the whole payload was read.
  bool ReadFields(StreamReader& reader);

  renderer::InstanceHandle* mp_Instance = nullptr;
  Record m_Record;
  std::vector<ElementWords> m_Elements;
};
