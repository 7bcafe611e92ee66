#include <gtest/gtest.h>

#include <vector>

#include "kernel/stream/memorystream.h"
#include "kernel/stream/streamreader.h"
#include "modifiers/modifier_vp.h"
#include "modifierstestsupport.h"
#include "testsupport/modifiers/modifierwriters.h"
#include "world/gao.h"

namespace {

bool VpRead(Modifier_VP& vp, std::vector<uint8_t> bytes, uint16_t version, bool bigEndian, uint64_t* consumed) {
  MemoryStream stream(bytes.data(), uint32_t(bytes.size()));
  StreamReader reader(&stream, bigEndian);
  vp.mu16_Version = version;
  const bool ok = vp.ReadFields(reader);
  *consumed = stream.Tell();
  return ok;
}

modtest::VpSpec VpSample() {
  modtest::VpSpec s;
  s.m_Objects = {0x7100, 0, 0x7102};
  return s;
}

TEST(Viewport, EveryVersionReadsItsRecordInEitherByteOrder) {
  const modtest::VpSpec s = VpSample();
  for (uint16_t v = 1; v <= 8; ++v) {
    for (bool big : {false, true}) {
      std::vector<uint8_t> bytes = modtest::WriteVpPayload(s, v, big);
      const size_t size = bytes.size();
      bytes.push_back(0xEE);
      Modifier_VP vp;
      uint64_t consumed = 0;
      ASSERT_TRUE(VpRead(vp, bytes, v, big, &consumed)) << v << big;
      EXPECT_EQ(consumed, size) << v;
      const bool sized = v < 7;
      EXPECT_EQ(vp.mt_VP.u32_Width, sized ? 256u : 128u) << v;
      EXPECT_EQ(vp.mt_VP.u32_Height, sized ? 64u : 128u) << v;
      EXPECT_EQ(vp.mt_VP.u32_SubType, v >= 3 ? 3u : 0u) << v;
      EXPECT_EQ(vp.mt_VP.f32_FOV, 0.9f);
      EXPECT_EQ(vp.mt_VP.u32_ID, 7u);
      EXPECT_EQ(vp.mt_VP.u32_Flags, 3u);
      EXPECT_EQ(vp.mt_VP.u32_Type, 2u);
      EXPECT_EQ(vp.mt_VP.u32_Param4, 14u);
      EXPECT_EQ(vp.mu32_TextureKey, 0x5400u);
      EXPECT_EQ(vp.m_Objects, (std::vector<script::Word>{0x7100, 0, 0x7102}));
      EXPECT_EQ(vp.m_ListWords, std::vector<uint32_t>(3, 0)) << "made zeroed";
      EXPECT_EQ(vp.mu32_ListWord, 0x99u);
    }
  }
}

TEST(Viewport, FilesLoadWithTheVersionInTheHeaderOrInThePayloadAndDamageIsRefused) {
  modtest::KindLoading loading;
  loading.files.Add(0xF2401, modtest::WriteVpFile(VpSample(), 8, true));
  loading.files.Add(0xF2402, modtest::WriteVpFile(VpSample(), 3, false));
  std::vector<uint8_t> countPastEnd = modtest::WriteVpFile(VpSample(), 8, true);
  countPastEnd[countPastEnd.size() - 4 * 5] = 0x40;  // the list count: 64
  loading.files.Add(0xF2403, countPastEnd);
  Modifier* current = loading.Load(Modifier_VP::kKind, 0xF2401);
  Modifier* old = loading.Load(Modifier_VP::kKind, 0xF2402);
  ASSERT_NE(Modifier::As<Modifier_VP>(current), nullptr);
  ASSERT_NE(Modifier::As<Modifier_VP>(old), nullptr);
  EXPECT_EQ(Modifier::As<Modifier_VP>(current)->mt_VP.u32_Width, 128u);
  EXPECT_EQ(Modifier::As<Modifier_VP>(old)->mt_VP.u32_Width, 256u);
  EXPECT_EQ(loading.Load(Modifier_VP::kKind, 0xF2403), nullptr);
  current->Unregister(true);
  old->Unregister(true);

  // Cut at every length and scrambled: refused, or read within the bytes.
  const std::vector<uint8_t> whole = modtest::WriteVpPayload(VpSample(), 6);
  for (size_t cut = 0; cut < whole.size(); ++cut) {
    Modifier_VP vp;
    uint64_t consumed = 0;
    EXPECT_FALSE(VpRead(vp, std::vector<uint8_t>(whole.begin(), whole.begin() + long(cut)), 6, false, &consumed))
        << cut;
    EXPECT_TRUE(vp.m_Objects.empty());
    EXPECT_EQ(vp.mt_VP.u32_Width, 128u) << "nothing half-read";
  }
  uint32_t seed = 99;
  for (int round = 0; round < 300; ++round) {
    std::vector<uint8_t> bytes = whole;
    for (int k = 0; k < 3; ++k) {
      seed = seed * 1664525u + 1013904223u;
      bytes[(seed >> 8) % bytes.size()] = uint8_t(seed >> 24);
    }
    Modifier_VP vp;
    uint64_t consumed = 0;
    if (VpRead(vp, bytes, 6, false, &consumed)) {
      EXPECT_LE(consumed, bytes.size());
      EXPECT_EQ(vp.m_ListWords.size(), vp.m_Objects.size());
    }
  }
}

TEST(Viewport, ListKeysBecomeTheirObjects) {
  modtest::KeyedObjects preloader;
  loa::Interface* previous = loa::g_pInterface;
  loa::g_pInterface = &preloader;
  auto* a = static_cast<Gao*>(modtest::AllocInWindow(sizeof(Gao)));
  preloader.m_Objects[0x7100] = a;
  Modifier_VP vp;
  vp.m_Objects = {0x7100, 0, 0x7555};
  vp.ResolveReferences();
  EXPECT_EQ(vp.m_Objects, (std::vector<script::Word>{script::ToWord(a), 0, 0}));
  loa::g_pInterface = previous;
  modtest::FreeInWindow(a);
}

TEST(ViewportLibrary, ModesListsAndFlags) {
  Modifier_VP prototype;
  modtest::ScriptCalls calls(prototype);
  using C = modtest::ScriptCalls;
  constexpr uint32_t kKind = Modifier_VP::kKind;
  auto* vp = modtest::NewInWindow<Modifier_VP>();

  // Only modes 0, 2 and 3 exist; sizes are capped at 100, -1 included.
  struct Case {
    int32_t mode, size, result;
    uint32_t subType;
    size_t entries;
  };
  for (const Case& c : {Case{1, 5, 0, 0, 0}, Case{2, 500, 1, 2, 100}, Case{3, -1, 1, 3, 100}, Case{2, 4, 1, 2, 4},
                        Case{0, 8, 1, 0, 0}, Case{3, 0, 1, 3, 0}}) {
    C::Push(c.mode);
    C::Push(c.size);
    ASSERT_TRUE(C::Run(104, kKind, vp));
    EXPECT_EQ(C::Pop<int32_t>(), c.result) << c.mode << " " << c.size;
    EXPECT_EQ(vp->mt_VP.u32_SubType, c.subType) << c.mode << " " << c.size;
    EXPECT_EQ(vp->m_Objects.size(), c.entries) << c.mode << " " << c.size;
    EXPECT_EQ(vp->m_ListWords.size(), c.entries);
  }

  // A list of two: the same object twice keeps its index, a full list
  // refuses, a removed object frees its entry.
  ASSERT_EQ(vplib::VP_ModeSet(vp, 2, 2), 1);
  auto insert = [&](script::Word object) {
    C::Push(object);
    EXPECT_TRUE(C::Run(102, kKind, vp));
    return C::Pop<int32_t>();
  };
  EXPECT_EQ(insert(0x501), 0);
  EXPECT_EQ(insert(0x502), 1);
  EXPECT_EQ(insert(0x501), 0);
  EXPECT_EQ(insert(0x503), -1);
  C::Push(script::Word(0x501));
  ASSERT_TRUE(C::Run(103, kKind, vp));
  EXPECT_EQ(insert(0x503), 0);
  ASSERT_EQ(vplib::VP_ModeSet(vp, 0, 2), 1);
  EXPECT_EQ(insert(0x504), -1) << "no list outside modes 2 and 3";

  // Only bit 17 of the flags answers to scripts.
  vp->mt_VP.u32_Flags = 0x5;
  C::Push(int32_t(-1));
  C::Push(int32_t(0));
  ASSERT_TRUE(C::Run(105, kKind, vp));
  EXPECT_EQ(vp->mt_VP.u32_Flags, 0x20005u);
  C::Push(int32_t(0));
  C::Push(int32_t(-1));
  ASSERT_TRUE(C::Run(105, kKind, vp));
  EXPECT_EQ(vp->mt_VP.u32_Flags, 0x5u);

  C::Push(0.5f);
  ASSERT_TRUE(C::Run(101, kKind, vp));
  ASSERT_TRUE(C::Run(100, kKind, vp));
  EXPECT_EQ(C::Pop<float>(), 0.5f);
  EXPECT_EQ(AIStack::GetDepth(), 0u);
  modtest::DeleteInWindow(vp);
}

}  // namespace
