#pragma once
// The sound-layer modifier (kind 41, resource "SNL"): mutually exclusive
// sound layers on a world object, started by id from scripts through
// "snl::Interface" and moved between by the layer player. Its record
// names one layer table, which the preloader brings in.
#include <cstdint>

#include "kernel/big/key.h"
#include "sound/soundlayerplayer.h"
#include "world/modifier.h"
#include "world/modifierkindregistry.h"

class SoundLayerTable;
namespace scriptio {
class Reader;
}

class SoundLayerModifier final : public Modifier {
 public:
  static constexpr uint32_t kKind = 41;

  SoundLayerModifier();
  ~SoundLayerModifier() override;

  static ModifierKindFactory& Factory();
  // The preloader's reader of a record (user argument: the owner).
  static void* ReadFile(const big::Key* key);

  uint32_t GetCapabilities() override { return kCapApply; }
  void Unregister(bool destroy) override;
  void Reset() override;
  void Reinit() override;
  void RegisterAILibrary() override;
  // The layer player's frame step.
  void Apply(float step) override;
  Modifier* Create(void* owner, Modifier* existing) override;
  Modifier* Duplicate(void* newOwner, uint32_t copyFlags, Modifier* existing) override;
  bool Load(void* owner, uint32_t key, Modifier** slot, uint32_t ownerKey) override;

  // The payload after the resource and modifier headers.
  bool ReadRecord(scriptio::Reader& reader, uint32_t version);

  // The player, looking at the table the preloader filled in.
  SoundLayerPlayer& Player();

  big::Key m_TableKey = big::InvalidKey;
  SoundLayerTable* mp_Table = nullptr;

 private:
  void ReleaseTable();
  SoundLayerPlayer m_Player;
};
