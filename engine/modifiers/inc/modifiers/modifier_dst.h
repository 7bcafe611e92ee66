#pragma once
// The data-stock modifier (kind 1, resource "DST"): a fixed record of
// per-object script data (five integers, floats, objects, modifiers and
// vectors) that designers fill in the resource and scripts read and write
// through the DST_ library. Object and modifier slots hold script words,
// copied as they are; the stock neither counts nor releases what they name.
#include <cstdint>

#include "kernel/big/key.h"
#include "script/valuetypes.h"
#include "world/modifier.h"

class ModifierKindFactory;

class Modifier_DST final : public Modifier {
 public:
  static constexpr uint32_t kKind = 1;
  static constexpr uint32_t kSlotCount = 5;
  // Payload bytes behind the common header, by stored version.
  static constexpr uint32_t kPayloadV0 = 72;
  static constexpr uint32_t kPayloadV1 = 120;

  Modifier_DST();

  static ModifierKindFactory& Factory();
  // The preloader's reader of a ".dst" resource (user argument: the owner).
  static void* ReadFile(const big::Key* key);

  void Unregister(bool destroy) override;
  void RegisterAILibrary() override;
  Modifier* Create(void* owner, Modifier* existing) override;
  Modifier* Duplicate(void* newOwner, uint32_t copyFlags, Modifier* existing) override;
  void ReplaceObject(Gao* old, Gao* replacement) override;
  bool Load(void* owner, uint32_t key, Modifier** slot, uint32_t ownerKey) override;
  // The stored object keys become the loaded objects (0 when none).
  void ResolveReferences() override;

  // The payload behind the common header, for stored version V (fields of
  // version 1 only when V >= 1). The stock changes only when the whole
  // payload was read.
  bool ReadFields(StreamReader& reader);

  Stock mt_Stock{};
};
