#pragma once
// The replication modifier (kind 45, resource "REP", ".rep"): the settings
// that tell an online layer how to replicate the owner. This program
// replicates nothing: the settings are loaded, copied and re-derived, and
// the REP_ script functions answer constants.
#include <cstdint>

#include "kernel/big/key.h"
#include "world/modifier.h"

class ModifierKindFactory;

class Modifier_REP final : public Modifier {
 public:
  static constexpr uint32_t kKind = 45;
  static constexpr uint32_t kFormatVersion = 9;
  // Replication bits of the flag word: wanted bits and the effective bits
  // re-initialisation copies them to.
  static constexpr uint32_t kOldFileBits = 0x3F0000;
  static constexpr uint32_t kRoutedBit = 0x100000;
  static constexpr uint32_t kRoutedExtraBits = 0x3000000;
  // Bytes older files carry that nothing reads.
  static constexpr uint32_t kIgnoredV4 = 32;
  static constexpr uint32_t kIgnoredV5 = 40;

  Modifier_REP();

  static ModifierKindFactory& Factory();
  static void* ReadFile(const big::Key* key);

  void Unregister(bool destroy) override;
  void RegisterAILibrary() override;
  uint32_t GetCapabilities() override { return kCapApply; }
  Modifier* Create(void* owner, Modifier* existing) override;
  Modifier* Duplicate(void* newOwner, uint32_t copyFlags, Modifier* existing) override;
  bool Load(void* owner, uint32_t key, Modifier** slot, uint32_t ownerKey) override;
  void Reinit() override;

  // The settings as version mu16_Version stores them, then the flag bits
  // older versions imply. Nothing changes on a short file.
  bool ReadFields(StreamReader& reader);
  // The generator duplicates draw from; tests set it back.
  static void SeedRandom(uint32_t seed) { su32_Random = seed & 0x1FFFF; }

  uint8_t mu8_FirstSwitch = 0;
  uint8_t mu8_SecondSwitch = 0;
  uint32_t mu32_Setting1 = 0;
  uint8_t mu8_SettingByte = 1;
  int32_t mi32_Setting2 = -1;
  uint32_t mu32_Setting3 = 1;
  uint32_t mu32_JitterRange = 50;
  uint8_t mu8_RandomByte = 0;
  uint32_t mu32_RandomValue = 0;

 private:
  static uint32_t NextRandom();
  static inline uint32_t su32_Random = 0;
};

namespace replib {
int32_t REP_Zero(Modifier* rep);
void REP_Nothing(Modifier* rep);
void REP_NothingInt(Modifier* rep, int32_t value);
void REP_EnableAutomaticReplication(Modifier* rep, int32_t a, int32_t b);
int32_t REP_SectorGet(Modifier* rep);
void REP_UpdatePosDeadReckoning(Modifier* rep, mth::Vector3 position, mth::Vector3 speed);
void REP_SetObserver(int32_t observer);
int32_t REP_RefGet(int32_t ref);
}  // namespace replib

void REP_RegisterLibrary(uint32_t kind);
