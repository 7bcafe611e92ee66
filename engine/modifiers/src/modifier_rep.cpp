/*
 * Loads, copies and flags a modifier whose script functions are inert: the replib rows registered
 * for its kind do nothing or answer a constant. ReadFields takes in a payload whose layout depends
 * on mu16_Version, Duplicate copies the settings but draws fresh random values, and Reinit derives
 * one set of flag bits from another. NextRandom carries its state in su32_Random from draw to
 * draw.
 */
#include "modifiers/modifier_rep.h"

#include "world/fieldreader.h"
#include "kernel/big/preloader.h"
#include "kernel/math/tables.h"
#include "world/kindload.h"
#include "mdfscript.h"
#include "world/modifierkindregistry.h"

namespace {

bool RepReadFields(Modifier_REP& instance, StreamReader& reader) { return instance.ReadFields(reader); }

}  // namespace

Modifier_REP::Modifier_REP() { mu32_Kind = kKind; }

ModifierKindFactory& Modifier_REP::Factory() {
  static ModifierKindFactoryOf<Modifier_REP> factory;
  return factory;
}

void* Modifier_REP::ReadFile(const big::Key* key) { return kindload::Read<Modifier_REP>(key, &RepReadFields); }

void Modifier_REP::Unregister(bool destroy) {
  if (!kindload::ReleaseLast(this)) return;
  Modifier::Unregister(destroy);
}

void Modifier_REP::RegisterAILibrary() { REP_RegisterLibrary(kKind); }

Modifier* Modifier_REP::Create(void* owner, Modifier* existing) {
  return kindload::Create<Modifier_REP>(owner, existing);
}

bool Modifier_REP::Load(void* owner, uint32_t key, Modifier** slot, uint32_t ownerKey) {
  return loa::RequestOwnedLoad(key, slot, &Modifier_REP::ReadFile, owner, ownerKey);
}

uint32_t Modifier_REP::NextRandom() {
  su32_Random = mth::FastRandom::Advance(su32_Random);
  return su32_Random;
}

Modifier* Modifier_REP::Duplicate(void* newOwner, uint32_t, Modifier* existing) {
  Modifier* made = Create(newOwner, existing);
  auto* copy = Modifier::As<Modifier_REP>(made);
  if (copy == nullptr) return made;
  copy->mu8_FirstSwitch = mu8_FirstSwitch;
  copy->mu8_SecondSwitch = mu8_SecondSwitch;
  copy->mu32_Setting1 = mu32_Setting1;
  copy->mu8_SettingByte = mu8_SettingByte;
  copy->mi32_Setting2 = mi32_Setting2;
  copy->mu32_Setting3 = mu32_Setting3;
  copy->mu32_JitterRange = mu32_JitterRange;
  copy->mu8_RandomByte = uint8_t(NextRandom());
  // A range of 0xFFFFFFFF would make the bound wrap to 0: every value fits.
  const uint32_t bound = mu32_JitterRange + 1;
  // The range is inclusive: with mu32_JitterRange 9 the bound is 10, and a draw of 37 gives 7.
  // Range 0 gives 0.
  copy->mu32_RandomValue = bound != 0 ? NextRandom() % bound : NextRandom();
  CopyBaseTo(newOwner, copy);
  return copy;
}

void Modifier_REP::Reinit() {
  Modifier::Reinit();
  // Each wanted bit rules the bit just above it. Flags 0x90000 end as 0x30000: 0x10000 is set and
  // turns on 0x20000, while 0x40000 is clear and turns off 0x80000. The four pairs do not overlap,
  // so their order is free.
  for (uint32_t wanted : {0x10000u, 0x40000u, 0x100000u, 0x1000000u}) {
    const uint32_t effective = wanted << 1;
    mu32_Flags = (mu32_Flags & wanted) ? (mu32_Flags | effective) : (mu32_Flags & ~effective);
  }
}

bool Modifier_REP::ReadFields(StreamReader& reader) {
  worldfile::FieldReader in(reader);
  const uint32_t v = mu16_Version;
  // Locals start from the current members, so a field the version lacks keeps its value, and a
  // failed read changes nothing.
  uint8_t first = mu8_FirstSwitch, second = mu8_SecondSwitch, byte = mu8_SettingByte;
  uint32_t setting1 = mu32_Setting1, setting3 = mu32_Setting3, jitter = mu32_JitterRange;
  int32_t setting2 = mi32_Setting2;
  if (v >= 1) {
    const uint32_t switches = in.U32("switches");
    // Bit 0 turns on both switches, bit 1 only the first and bit 2 only the second: a word of 1
    // gives true and true, 2 gives true and false.
    first = (switches & 0x3) != 0;
    second = (switches & 0x5) != 0;
  }
  if (v >= 2) setting1 = in.U32("setting1");
  if (v >= 3) byte = in.U8("settingByte");
  // Version 4 has one block to pass over, versions 5 and 6 have two, and version 7 has none.
  if (v >= 4 && v <= 6) in.Skip(kIgnoredV4);
  if (v == 5 || v == 6) in.Skip(kIgnoredV5);
  if (v >= 8) setting2 = in.I32("setting2");
  if (v >= 9) {
    setting3 = in.U32("setting3");
    jitter = in.U32("jitterRange");
  }
  if (in.Failed()) return false;
  mu8_FirstSwitch = first;
  mu8_SecondSwitch = second;
  mu32_Setting1 = setting1;
  mu8_SettingByte = byte;
  mi32_Setting2 = setting2;
  mu32_Setting3 = setting3;
  mu32_JitterRange = jitter;
  // Versions 0 to 5 gain kOldFileBits first, and the routed test then sees the flags with those
  // bits in. Versions 6 to 8 can gain only kRoutedExtraBits.
  if (v < 6) mu32_Flags |= kOldFileBits;
  if ((mu32_Flags & kRoutedBit) && v < 9) mu32_Flags |= kRoutedExtraBits;
  return true;
}

namespace replib {

// Eight rows below share this answer, so a script that asks whether it is master or slave gets 0
// for both.
int32_t REP_Zero(Modifier*) { return 0; }
void REP_Nothing(Modifier*) {}
void REP_NothingInt(Modifier*, int32_t) {}
void REP_EnableAutomaticReplication(Modifier*, int32_t, int32_t) {}
// A constant: REP_SectorChange maps to an empty function, so a sector set by script does not show
// here.
int32_t REP_SectorGet(Modifier*) { return -2; }
void REP_UpdatePosDeadReckoning(Modifier*, mth::Vector3, mth::Vector3) {}
void REP_SetObserver(int32_t) {}
int32_t REP_RefGet(int32_t) { return 0; }

namespace {

using mdfscript::Function;
// Numbers run from 5500 to 5521 without a gap, and several names share one function.
const mdfscript::Row kRepRows[] = {
    Function<&REP_Zero>(5500, "REP_IsReplicationMaster"),
    Function<&REP_Zero>(5501, "REP_IsReplicationSlave"),
    Function<&REP_Zero>(5502, "REP_GetId"),
    Function<&REP_Nothing>(5503, "REP_StopReplication"),
    Function<&REP_Zero>(5504, "REP_IsReplicated"),
    Function<&REP_Nothing>(5505, "REP_ReplicateVars"),
    Function<&REP_SetObserver>(5506, "REP_SetObserver"),
    Function<&REP_NothingInt>(5507, "REP_IndicatePosContinuityBreak"),
    Function<&REP_NothingInt>(5508, "REP_IndicateRotContinuityBreak"),
    Function<&REP_Nothing>(5509, "REP_AskMigration"),
    Function<&REP_NothingInt>(5510, "REP_AttemptMigration"),
    Function<&REP_Zero>(5511, "REP_IsMigrationInProgress"),
    Function<&REP_EnableAutomaticReplication>(5512, "REP_EnableAutomaticReplication"),
    Function<&REP_Zero>(5513, "REP_GetMasterStationId"),
    Function<&REP_Zero>(5514, "REP_ReplicationMasterApplyIs"),
    Function<&REP_Nothing>(5515, "REP_ReplicateVarsImmediately"),
    Function<&REP_Nothing>(5516, "REP_RefreshVarsImmediately"),
    Function<&REP_Zero>(5517, "REP_AreVariablesReady"),
    Function<&REP_NothingInt>(5518, "REP_SectorChange"),
    Function<&REP_SectorGet>(5519, "REP_SectorGet"),
    Function<&REP_UpdatePosDeadReckoning>(5520, "REP_UpdatePosDeadReckoning"),
    Function<&REP_RefGet>(5521, "REP_RefGet"),
};

}  // namespace

}  // namespace replib

void REP_RegisterLibrary(uint32_t kind) { mdfscript::RegisterRows(replib::kRepRows, kind); }
