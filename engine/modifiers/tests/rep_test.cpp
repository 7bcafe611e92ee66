/*
 * Checks how stored bytes turn into a Modifier_REP and how the loaded object behaves afterwards.
 * Payloads written from one RepSpec are read for several versions in both byte orders, then cut
 * short and scrambled. A version 9 file is next loaded by key, duplicated and re-initialised. The
 * flags have to be set before reading, because the reader keeps or extends what it finds there. A
 * second test runs the kind's script functions and checks what they leave on the stack.
 */
#include <gtest/gtest.h>

#include <vector>

#include "kernel/stream/memorystream.h"
#include "kernel/stream/streamreader.h"
#include "modifiers/modifier_rep.h"
#include "modifierstestsupport.h"
#include "testsupport/modifiers/modifierwriters.h"

namespace {

TEST(Replication, SettingsByVersionImpliedFlagBitsAndDamage) {
  modtest::RepSpec spec;
  spec.m_Switches = 0x4;  // second switch only
  spec.m_Setting1 = 0x1234;
  spec.m_SettingByte = 7;
  spec.m_Setting2 = -9;
  spec.m_Setting3 = 3;
  spec.m_Jitter = 12;
  struct Case {
    uint16_t version;
    uint32_t flags;  // before reading
    uint32_t bytes;
    uint32_t flagsAfter;
  };
  // The sizes come to 81, 81, 13 and 21 bytes: versions 5 and 6 have 72 bytes after the first
  // nine, version 8 has four there, and version 9 adds eight more.
  const Case cases[] = {
      {5, 0, 4 + 4 + 1 + 72, 0x3F0000 | 0x3000000},  // old files get bits 16-21, and 20 brings 24-25
      {6, 0, 4 + 4 + 1 + 72, 0},
      {8, 0x100000, 4 + 4 + 1 + 4, 0x100000 | 0x3000000},
      {9, 0x100000, 4 + 4 + 1 + 4 + 8, 0x100000},
  };
  for (const Case& c : cases) {
    for (bool big : {false, true}) {
      std::vector<uint8_t> bytes = modtest::WriteRepPayload(spec, c.version, big);
      ASSERT_EQ(bytes.size(), c.bytes);
      // One byte past the payload, so that reading too far shows up in the consumed count.
      bytes.push_back(0xEE);
      Modifier_REP rep;
      rep.mu32_Flags = c.flags;
      uint64_t consumed = 0;
      ASSERT_TRUE(modtest::ReadPayload(rep, bytes, c.version, big, &consumed)) << c.version;
      EXPECT_EQ(consumed, c.bytes) << c.version;
      EXPECT_EQ(rep.mu32_Flags, c.flagsAfter) << c.version;
      EXPECT_EQ(rep.mu8_FirstSwitch, 0);
      EXPECT_EQ(rep.mu8_SecondSwitch, 1);
      EXPECT_EQ(rep.mu32_Setting1, 0x1234u);
      EXPECT_EQ(rep.mu8_SettingByte, 7);
      // The spec holds -9 and 12 in each case, so -1 and 50 show that the older layout gave the
      // field no value.
      EXPECT_EQ(rep.mi32_Setting2, c.version >= 8 ? -9 : -1);
      EXPECT_EQ(rep.mu32_JitterRange, c.version >= 9 ? 12u : 50u);
    }
    // Cut at every length: refused, the settings and flags untouched.
    const std::vector<uint8_t> whole = modtest::WriteRepPayload(spec, c.version);
    for (size_t cut = 0; cut < whole.size(); ++cut) {
      Modifier_REP rep;
      rep.mu32_Flags = 0;
      uint64_t consumed = 0;
      EXPECT_FALSE(modtest::ReadPayload(rep, modtest::Prefix(whole, cut), c.version, false, &consumed))
          << c.version << " cut " << cut;
      EXPECT_EQ(rep.mu32_Flags, 0u);
      EXPECT_EQ(rep.mu32_Setting1, 0u);
    }
    // Scrambled: the layout holds no counts, so any bytes read the same length.
    std::vector<uint8_t> scrambled = whole;
    // Fixed arithmetic keeps a failure repeatable; a zero at index 1, for example, becomes 7 +
    // 0x5A = 0x61.
    for (size_t i = 0; i < scrambled.size(); ++i) scrambled[i] = uint8_t(scrambled[i] * 31 + i * 7 + 0x5A);
    Modifier_REP rep;
    uint64_t consumed = 0;
    EXPECT_TRUE(modtest::ReadPayload(rep, scrambled, c.version, false, &consumed));
    EXPECT_EQ(consumed, whole.size());
  }

  // Through the preloader, then duplicated: settings copied, the jitter
  // drawn within its range, and re-initialisation derives the effective bits.
  modtest::KindLoading loading;
  loading.files.Add(0xF4501, modtest::WriteRepFile(spec, 9));
  auto* rep = Modifier::As<Modifier_REP>(loading.Load(Modifier_REP::kKind, 0xF4501));
  ASSERT_NE(rep, nullptr);
  EXPECT_EQ(rep->mu32_Setting3, 3u);
  Modifier_REP::SeedRandom(1);
  // A single draw could fall within 0 to 12 by luck, so twenty are taken.
  for (int i = 0; i < 20; ++i) {
    auto* copy = Modifier::As<Modifier_REP>(rep->Duplicate(nullptr, 0, nullptr));
    ASSERT_NE(copy, nullptr);
    EXPECT_EQ(copy->mi32_Setting2, -9);
    EXPECT_LE(copy->mu32_RandomValue, 12u);
    copy->Unregister(true);
  }
  Modifier_REP::SeedRandom(0);
  // Bits 16 to 25 are cleared, then 16, 19 and 24 set. After Reinit bits 17 and 25 have joined 16
  // and 24, and the lone bit 19 is gone.
  rep->mu32_Flags = (rep->mu32_Flags & ~0x3FF0000u) | 0x10000 | 0x1000000 | 0x80000;
  rep->Reinit();
  EXPECT_EQ(rep->mu32_Flags & 0x3FF0000u, 0x10000u | 0x20000u | 0x1000000u | 0x2000000u);
  rep->Unregister(true);
}

TEST(ReplicationLibrary, EveryFunctionConsumesItsArgumentsAndAnswersAConstant) {
  Modifier_REP prototype;
  modtest::ScriptCalls calls(prototype);
  using C = modtest::ScriptCalls;
  constexpr uint32_t kKind = Modifier_REP::kKind;
  auto* rep = modtest::NewInWindow<Modifier_REP>();
  struct Case {
    uint32_t number;
    int ints;     // 32-bit arguments
    int vectors;  // vector arguments
    int result;   // -1: none
  };
  const Case cases[] = {{5500, 0, 0, 0}, {5503, 0, 0, -1}, {5506, 1, 0, -1}, {5507, 1, 0, -1}, {5512, 2, 0, -1},
                        {5517, 0, 0, 0}, {5519, 0, 0, -2}, {5520, 0, 2, -1}, {5521, 1, 0, 0}};
  for (const Case& c : cases) {
    C::Push(int32_t(0x5EED));  // a value below the arguments stays
    for (int i = 0; i < c.ints; ++i) C::Push(int32_t(i + 1));
    for (int i = 0; i < c.vectors; ++i) C::Push(mth::Vector3(1, 2, 3));
    ASSERT_TRUE(C::Run(c.number, kKind, rep)) << c.number;
    // The answer lies above the marker and must be popped first. -1 means that nothing is popped,
    // while the -2 of function 5519 is a real answer.
    if (c.result != -1) {
      EXPECT_EQ(C::Pop<int32_t>(), c.result) << c.number;
    }
    EXPECT_EQ(C::Pop<int32_t>(), 0x5EED) << c.number;
    EXPECT_EQ(AIStack::GetDepth(), 0u) << c.number;
  }
  modtest::DeleteInWindow(rep);
}

}  // namespace
