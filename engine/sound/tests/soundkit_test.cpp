// Sound-kit records and bank resources: every version's layout, the
// player data, refused and damaged records, and the banks that the kit
// interface hands to the script library.
#include <gtest/gtest.h>

#include "soundkitfixture.h"
#include "world/modifierkindregistry.h"

namespace {

using soundtest::KitWriter;
using soundtest::NewKitRecord;

class SoundKitRecordTest : public soundtest::SoundKitTest {};

TEST_F(SoundKitRecordTest, BankKitsLoadTheirBanksForTheKitInterface) {
  slib::SoundDescriptor* a = Blank(1.0f);
  slib::SoundDescriptor* b = Blank(1.0f);
  SoundKitModifier* kit = BankKit({{a, b}, {b}}, 0x5100);
  ASSERT_NE(kit, nullptr);
  EXPECT_EQ(kit->m_useBank, 1u);
  EXPECT_EQ(kit->mp_Player, nullptr) << "play word 0: no player data";
  EXPECT_EQ(m_Kits.GetBankCount(kit), 2u);
  slib::SoundBank* bank = nullptr;
  ASSERT_NE(*m_Kits.GetBank(&bank, kit, 0), nullptr);
  EXPECT_EQ(bank->GetCount(), 2u);
  EXPECT_EQ(bank->GetEntry(1), b);
  EXPECT_EQ(*m_Kits.GetBank(&bank, kit, 2), nullptr) << "index not below the count";
  EXPECT_EQ(snd::KitItem(kit, 0), a);
  EXPECT_EQ(snd::KitItem(kit, 2), nullptr);
  EXPECT_EQ(snd::KitItem(kit, -1), nullptr);

  // Another kind of modifier has no banks.
  Modifier other;
  other.mu32_Kind = 9;
  EXPECT_EQ(m_Kits.GetBankCount(&other), 0u);
  EXPECT_EQ(*m_Kits.GetBank(&bank, &other, 0), nullptr);
}

TEST_F(SoundKitRecordTest, OlderVersionsAndSingleSounds) {
  slib::SoundDescriptor* sound = Blank(1.0f);
  // Versions 4 to 16: bank key, sound key, type; a single-sound type
  // requests the sound.
  KitWriter single = NewKitRecord(10);
  single.U32(0x7777).U32(Loaded(sound)).U32(5).U32(0);
  SoundKitModifier* kit = ReadKit(single, 0x5201);
  ASSERT_NE(kit, nullptr);
  EXPECT_EQ(kit->m_useBank, 0u);
  EXPECT_EQ(kit->m_soundFileType, 5u);
  EXPECT_EQ(kit->mp_Descriptor, sound);
  EXPECT_EQ(kit->GetBankCount(), 0u);

  // Another type: one bank under the bank key.
  m_Files.Add(0x7778, soundtest::BankResource({}));
  KitWriter bank = NewKitRecord(10);
  bank.U32(0x7778).U32(0).U32(1).U32(0);
  kit = ReadKit(bank, 0x5202);
  ASSERT_NE(kit, nullptr);
  EXPECT_EQ(kit->m_useBank, 1u);
  ASSERT_EQ(kit->GetBankCount(), 1u);
  EXPECT_NE(kit->GetBank(0), nullptr);

  // Below version 4 nothing more is read.
  kit = ReadKit(NewKitRecord(3), 0x5203);
  ASSERT_NE(kit, nullptr);
  EXPECT_EQ(kit->GetBankCount(), 0u);
  EXPECT_EQ(kit->mp_Descriptor, nullptr);

  // A version above the newest is refused.
  KitWriter newer = NewKitRecord(18);
  newer.U32(0).U32(0).U32(3).U32(0);
  EXPECT_EQ(ReadKit(newer, 0x5204), nullptr);
}

TEST_F(SoundKitRecordTest, PlayerDataFieldsByVersion) {
  // Version 10, play kind 2: the embedded script is read and dropped, the
  // rest is read, and the kit ends without player data.
  KitWriter scripted = NewKitRecord(10);
  scripted.U32(0).U32(0).U32(3);
  scripted.U32(0x00010002);
  soundtest::LegacyScript(scripted);
  scripted.Bytes("\0", 1);  // no second script
  scripted.U32(9).U16(2).U16(3).U32(0x0100);
  scripted.Bytes("\0", 1);
  scripted.U32(4).U32(3).U32(0x1234).U32(0xFFFFFFFF).U32(2).U32(0);
  SoundKitModifier* kit = ReadKit(scripted, 0x5301);
  ASSERT_NE(kit, nullptr);
  EXPECT_EQ(kit->mp_Player, nullptr);

  // Version 17, zone activation, stop by group, localizers of mode 3.
  KitWriter zoned = NewKitRecord(17);
  zoned.U32(0).U32(0).U32(3);
  zoned.U32(0x00030001).U32(12).Bytes("\1", 1).U32(150);  // zone 12, zone reference by number
  zoned.Bytes("\0", 1);
  zoned.U32(7).U16(4).U16(5).U32(0x00020007).U32(33);  // stop word: kind 7, mode 2; group 33
  zoned.Bytes("\0", 1);
  zoned.U32(8).U16(3).U16(0x10).U32(0xFFFFFFFF).U32(0xFFFFFFFF).U32(6);
  zoned.U32(2).U32(0x900).U32(-500).U32(150).U32(0);
  zoned.U32(0xDEADBEEF);  // not read: the record ends before
  kit = ReadKit(zoned, 0x5302);
  ASSERT_NE(kit, nullptr);
  ASSERT_NE(kit->mp_Player, nullptr);
  const SoundKitPlayerData& p = *kit->mp_Player;
  EXPECT_EQ(p.PlayKind(), 1);
  EXPECT_EQ(p.PlayMode(), 3);
  EXPECT_EQ(p.mu_PlayActivation, 12u);
  EXPECT_EQ(p.m_PlayZone.mu8_State, 1);
  EXPECT_EQ(p.m_PlayZone.mu32_Value, 150u);
  EXPECT_EQ(p.mi32_PlayParameter, 7);
  EXPECT_EQ(p.mu16_PlayCount, 4);
  EXPECT_EQ(p.mu16_StopCount, 5);
  EXPECT_EQ(p.StopKind(), 7);
  EXPECT_EQ(p.StopMode(), 2);
  EXPECT_EQ(p.mu_StopActivation, 33u);
  EXPECT_EQ(p.mu32_StopParameter, 8u);
  EXPECT_EQ(p.mu16_LocalizerMode, 3);
  EXPECT_EQ(p.mu16_LocalizerFlags, 0x10);
  EXPECT_EQ(p.mu32_LocalizerOption, 255u) << "a stored -1";
  EXPECT_EQ(p.mu_MaxInstance, 6u);
  ASSERT_EQ(p.m_Localizers.mu32_Count, 2u);
  EXPECT_EQ(p.m_Localizers.mp_Keys[0], 0x900u);
  EXPECT_EQ(p.m_Localizers.mp_Volumes[0], uint32_t(-500));
  EXPECT_EQ(p.m_Localizers.mp_Keys[1], 150u);
  kit->ResolveReferences();
  EXPECT_EQ(p.m_Localizers.mpp_Objects[1], nullptr) << "ids of 200 and less are never resolved";

  // The copy keeps the loaded fields, not the play parameter.
  SoundKitPlayerData copy;
  ASSERT_TRUE(copy.Copy(p));
  EXPECT_EQ(copy.mi32_PlayParameter, 0);
  EXPECT_EQ(copy.mu_MaxInstance, 1u);
  EXPECT_EQ(copy.m_Localizers.mp_Keys[0], 0x900u);

  // Mode 2 with a localizer count: nothing more is read.
  KitWriter mode2 = NewKitRecord(17);
  mode2.U32(0).U32(0).U32(3).U32(0x00000007).U32(1).Bytes("\0", 1);
  mode2.U32(0).U16(1).U16(1).U32(0).Bytes("\0", 1).U32(0).U16(2).U16(0).U32(0x1111).U32(1).U32(1).U32(3);
  kit = ReadKit(mode2, 0x5303);
  ASSERT_NE(kit, nullptr);
  ASSERT_NE(kit->mp_Player, nullptr);
  EXPECT_EQ(kit->mp_Player->m_Localizers.mu32_Count, 0u);
  EXPECT_EQ(kit->mp_Player->mu32_Localizer, 0x1111u);
  EXPECT_FLOAT_EQ(kit->GetFloat(46), 2147483648.0f) << "a kit that plays nothing";
  EXPECT_FLOAT_EQ(kit->GetFloat(155), slib::GetGlobalParams()[5]);

  // Mode 6: one volume and one list per channel.
  KitWriter mode6 = NewKitRecord(17);
  mode6.U32(0).U32(0).U32(3).U32(0x00000007).U32(1).Bytes("\0", 1);
  mode6.U32(0).U16(1).U16(1).U32(0).Bytes("\0", 1).U32(0).U16(6).U16(0).U32(0).U32(1).U32(1).U32(2);
  mode6.U32(-100).U32(1).U32(0x901).U32(-1);
  mode6.U32(-200).U32(2).U32(0x902).U32(-2).U32(0x903).U32(-3);
  kit = ReadKit(mode6, 0x5304);
  ASSERT_NE(kit, nullptr);
  ASSERT_NE(kit->mp_Player, nullptr);
  ASSERT_NE(kit->mp_Player->mp_Channels, nullptr);
  EXPECT_EQ(kit->mp_Player->m_Localizers.mp_Volumes[1], uint32_t(-200));
  EXPECT_EQ(kit->mp_Player->mp_Channels[1].mu32_Count, 2u);
  EXPECT_EQ(kit->mp_Player->mp_Channels[1].mp_Keys[1], 0x903u);
}

TEST_F(SoundKitRecordTest, DamagedRecordsAndScriptBlocksAreRefused) {
  // A version-17 record with every field, cut at every length.
  KitWriter full = NewKitRecord(17);
  full.U32(0).U32(0).U32(3).U32(0x00000001).U32(1).Bytes("\2", 1).U32(0x4444).Bytes("\0", 1);
  full.U32(0).U16(1).U16(1).U32(0).Bytes("\0", 1).U32(0).U16(6).U16(0).U32(0).U32(1).U32(1).U32(1);
  full.U32(0).U32(1).U32(0x905).U32(0);
  const std::vector<uint8_t> bytes = full.Build();
  ASSERT_NE(ReadKit(full, 0x5400), nullptr);
  for (size_t cut = 32; cut + 1 < bytes.size(); ++cut) {
    KitWriter w(testsupport::TypeKey("SNK"), 1);
    w.Bytes(bytes.data() + 32, cut - 32);
    EXPECT_EQ(ReadKit(w, static_cast<big::Key>(0x5401 + cut)), nullptr) << "cut at " << cut;
  }
  // Counts beyond the record are refused before anything is allocated.
  KitWriter banks = NewKitRecord(17);
  banks.U32(1).U32(0x40000000).U32(1);
  EXPECT_EQ(ReadKit(banks, 0x5600), nullptr);
  KitWriter channels = NewKitRecord(17);
  channels.U32(0).U32(0).U32(3).U32(0x00000007).U32(1).Bytes("\0", 1);
  channels.U32(0).U16(1).U16(1).U32(0).Bytes("\0", 1).U32(0).U16(6).U16(0).U32(0).U32(1).U32(1).U32(0x10000000);
  EXPECT_EQ(ReadKit(channels, 0x5601), nullptr);
  // A script data block whose size runs past the record.
  KitWriter script = NewKitRecord(16);
  script.U32(0).U32(0).U32(3).U32(0x00000002).U32(0x334E832A).U32(0x1000).U32(0);
  EXPECT_EQ(ReadKit(script, 0x5602), nullptr);
  // A modifier record of another kind.
  KitWriter other(testsupport::TypeKey("SNK"), 1);
  other.U32(0xC0DEC0DE).U16(17).U32(0).U16(41).U16(0).U32(0).U32(0).U32(0).U32(3).U32(0);
  EXPECT_EQ(ReadKit(other, 0x5603), nullptr);
}

TEST_F(SoundKitRecordTest, ABankWhoseWordIsNotZeroIsRefused) {
  slib::SoundDescriptor* item = Blank(1.0f);
  const big::Key key = Loaded(item);
  loa::Request request{0x6000, 0, nullptr, nullptr};
  for (uint32_t word : {0u, 1u}) {
    m_Files.Add(0x6000, soundtest::BankResource({key, key}, word));
    auto* bank = static_cast<slib::SoundBank*>(SoundKitModifier::ReadBank(&request.m_Key));
    EXPECT_EQ(bank != nullptr, word == 0) << word;
    if (bank) {
      EXPECT_EQ(bank->GetEntry(1), item);
      slib::ReleaseBank(bank);
    }
  }
  // The payload cut at every length (the header still consistent): the
  // word or the entry blocks are missing, the bank is refused and nothing
  // was requested.
  const std::vector<uint8_t> whole = soundtest::BankResource({key, key});
  const uint32_t payload = 4 + 2 * 128;
  const int32_t before = m_Preloader.m_Counts[item];
  for (uint32_t cut = 0; cut < payload; ++cut) {
    KitWriter w(testsupport::TypeKey("SNB_"), 0);
    w.Bytes(whole.data() + 32, cut).AddRef(key, 0, 4).AddRef(key, 0, 4);
    request.m_Key = 0x6100 + cut;
    m_Files.Add(request.m_Key, w.Build());
    EXPECT_EQ(SoundKitModifier::ReadBank(&request.m_Key), nullptr) << cut;
  }
  EXPECT_EQ(m_Preloader.m_Counts[item], before);

  // A kit whose bank was refused has an empty slot and no items.
  KitWriter w = NewKitRecord(17);
  w.U32(1).U32(1).U32(0x6002).U32(0);
  m_Files.Add(0x6002, soundtest::BankResource({key}, 7));
  SoundKitModifier* kit = ReadKit(w, 0x6003);
  ASSERT_NE(kit, nullptr);
  EXPECT_EQ(kit->GetBankCount(), 1u);
  EXPECT_EQ(kit->GetBank(0), nullptr);
  EXPECT_EQ(snd::SND_Play(kit, 0, nullptr, 0), 0u);
}

TEST_F(SoundKitRecordTest, TheWorldLoadsKitsThroughKindTwentyTwo) {
  ModifierKindRegistry::RegisterAll();
  const ModifierKindRecord* row = ModifierKindRegistry::Find(SoundKitModifier::kKind);
  ASSERT_NE(row, nullptr);
  ASSERT_NE(row->mp_Prototype, nullptr) << "the sound side installed the kind's factory";
  EXPECT_EQ(row->mp_Prototype->mu32_Kind, SoundKitModifier::kKind);
  EXPECT_STREQ(row->mpsz_Prefix, "SNK");

  slib::SoundDescriptor* item = Blank(1.0f);
  m_Files.Add(0x6501, soundtest::BankResource({Loaded(item)}));
  KitWriter w = NewKitRecord(17);
  w.U32(1).U32(1).U32(0x6501).U32(0);
  m_Files.Add(0x6500, w.Build());
  int owner = 0;
  Modifier* slot = nullptr;
  EXPECT_TRUE(ModifierKindRegistry::LoadModifier(SoundKitModifier::kKind, &owner, 0x6500, &slot, 0));
  ASSERT_NE(slot, nullptr);
  m_Kits_.push_back(slot);
  EXPECT_EQ(slot->mp_Owner, &owner);
  EXPECT_EQ(snd::KitItem(slot, 0), item);
  ModifierKindRegistry::Shutdown();
}

}  // namespace
