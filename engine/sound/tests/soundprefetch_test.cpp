// The sound prefetch modifier: its record of both versions (target forms,
// radii put in order, damaged records refused), the mode its radii choose,
// and loading and unloading its bank as the target comes and goes.
#include <gtest/gtest.h>

#include "sound/soundprefetchmodifier.h"
#include "soundkitfixture.h"
#include "world/gao.h"
#include "world/modifierkindregistry.h"

namespace {

class SoundPrefetchTest : public soundtest::SoundKitTest {
 protected:
  static soundtest::KitWriter NewPrefetchRecord(uint16_t version) {
    soundtest::KitWriter w(testsupport::TypeKey("SDP"), 1);
    w.U32(0xC0DEC0DE).U16(version);
    w.U32(0).U16(static_cast<uint16_t>(SoundPrefetchModifier::kKind)).U16(0).U32(0);
    return w;
  }
  SoundPrefetchModifier* ReadPrefetch(const soundtest::KitWriter& w, big::Key key) {
    m_Files.Add(key, w.Build());
    loa::Request request{key, 0, nullptr, nullptr};
    auto* made = static_cast<SoundPrefetchModifier*>(SoundPrefetchModifier::ReadFile(&request.m_Key));
    if (made) m_Kits_.push_back(made);
    return made;
  }

  Gao m_Owner, m_Target;
};

TEST_F(SoundPrefetchTest, RecordsOfBothVersionsAndDamagedOnes) {
  struct Row {
    uint16_t version;
    uint8_t form;
    uint32_t target;
    float nearRadius, farRadius;
    uint8_t state;
    float wantNear, wantFar;
  };
  const Row rows[] = {
      {0, 0, 150, 30.0f, 10.0f, 1, 10.0f, 30.0f},  // an object number; radii put in order
      {0, 0, 99, 30.0f, 0.0f, 2, 30.0f, 0.0f},     // a key; one radius: kept
      {0, 0, 201, 5.0f, 8.0f, 2, 5.0f, 8.0f},
      {1, 1, 0x1234, 0.0f, 4.0f, 1, 0.0f, 4.0f},  // form 1: direct word
      {1, 2, 0x4321, 2.0f, 3.0f, 2, 2.0f, 3.0f},
  };
  big::Key key = 0x8100;
  for (const Row& r : rows) {
    soundtest::KitWriter w = NewPrefetchRecord(r.version);
    w.U32(big::InvalidKey);
    if (r.version >= 1) w.Bytes(&r.form, 1);
    w.U32(r.target).F32(r.nearRadius).F32(r.farRadius);
    SoundPrefetchModifier* m = ReadPrefetch(w, key++);
    ASSERT_NE(m, nullptr) << r.target;
    EXPECT_EQ(m->mu8_TargetState, r.state) << r.target;
    EXPECT_EQ(m->mu32_Target, r.target);
    EXPECT_EQ(m->mf_Near, r.wantNear) << r.target;
    EXPECT_EQ(m->mf_Far, r.wantFar) << r.target;
    EXPECT_EQ(m->mp_Bank, nullptr) << "no bank key";
  }

  // Every cut of a record is refused.
  soundtest::KitWriter full = NewPrefetchRecord(1);
  const uint8_t form = 2;
  full.U32(big::InvalidKey).Bytes(&form, 1).U32(0x55).F32(1.0f).F32(2.0f);
  const std::vector<uint8_t> bytes = full.Build();
  for (size_t cut = 1; cut <= 16; ++cut) {
    m_Files.Add(key, std::vector<uint8_t>(bytes.begin(), bytes.end() - static_cast<std::ptrdiff_t>(cut)));
    loa::Request request{key, 0, nullptr, nullptr};
    EXPECT_EQ(SoundPrefetchModifier::ReadFile(&request.m_Key), nullptr) << "cut " << cut;
    ++key;
  }
}

TEST_F(SoundPrefetchTest, TheRadiiChooseTheModeAndTheTargetLoadsAndUnloadsTheBank) {
  // The kind's factory is the sound side's, not the world's stand-in.
  ModifierKindRegistry::RegisterAll();
  const ModifierKindRecord* row = ModifierKindRegistry::Find(SoundPrefetchModifier::kKind);
  ASSERT_NE(row, nullptr);
  EXPECT_NE(dynamic_cast<SoundPrefetchModifier*>(row->mp_Prototype), nullptr);
  ModifierKindRegistry::Shutdown();

  slib::SoundDescriptor* item = Blank(1.0f);
  m_Files.Add(0x8201, soundtest::BankResource({Loaded(item)}));
  soundtest::KitWriter w = NewPrefetchRecord(1);
  const uint8_t form = 2;
  w.U32(0x8201).Bytes(&form, 1).U32(0x99).F32(10.0f).F32(20.0f);
  SoundPrefetchModifier* m = ReadPrefetch(w, 0x8200);
  ASSERT_NE(m, nullptr);
  ASSERT_NE(m->mp_Bank, nullptr);
  m->mp_Owner = &m_Owner;
  m->mp_Target = &m_Target;

  struct ModeRow {
    float nearRadius, farRadius;
    uint32_t mode;
    bool loaded;
  };
  for (const ModeRow& r : {ModeRow{10, 20, SoundPrefetchModifier::kModeLoadAndUnload, false},
                           ModeRow{10, 0, SoundPrefetchModifier::kModeLoadOnly, false},
                           ModeRow{0, 20, SoundPrefetchModifier::kModeUnloadOnly, true},
                           ModeRow{0, 0, SoundPrefetchModifier::kModeNone, false}}) {
    m->mf_Near = r.nearRadius;
    m->mf_Far = r.farRadius;
    m->Reinit();
    EXPECT_EQ(m->mu32_Mode, r.mode);
    EXPECT_EQ(m->m_Loaded, r.loaded);
  }

  // Load and unload: in at 5, kept at 15, out beyond 20.
  m->mf_Near = 10;
  m->mf_Far = 20;
  m->Reinit();
  struct StepRow {
    float distance;
    bool loaded;
  };
  for (const StepRow& s : {StepRow{50, false}, StepRow{5, true}, StepRow{15, true}, StepRow{25, false},
                           StepRow{15, false}, StepRow{9, true}}) {
    m_Target.SetPos({s.distance, 0, 0});
    m->Apply(1.0f / 60.0f);
    EXPECT_EQ(m->m_Loaded, s.loaded) << s.distance;
  }
  // The target going away stops the modifier; a replacement takes over.
  Gao near;
  near.SetPos({1, 0, 0});
  m->ReplaceObject(&m_Target, nullptr);
  EXPECT_EQ(m->mp_Target, nullptr);
  m->mf_Far = 0;
  m->Reinit();
  m->Apply(1.0f / 60.0f);
  EXPECT_FALSE(m->m_Loaded);
  m->mp_Target = &near;
  m->Apply(1.0f / 60.0f);
  EXPECT_TRUE(m->m_Loaded) << "load only";
  m->mp_Target = nullptr;

  // Target words 100 to 115 name the sound engine's fixed sources (the
  // micros, at the origin until placed); other numbers have no position.
  m_Owner.SetPos({5, 0, 0});
  for (uint32_t number : {100u, 115u, 99u, 116u, 200u}) {
    m->mu8_TargetState = 1;
    m->mu32_Target = number;
    m->Reinit();
    m->Apply(1.0f / 60.0f);
    EXPECT_EQ(m->m_Loaded, number >= 100 && number <= 115) << number;
  }
}

}  // namespace
