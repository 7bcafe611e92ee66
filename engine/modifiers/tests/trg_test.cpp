#include <gtest/gtest.h>

#include <cstring>
#include <memory>
#include <random>
#include <vector>

#include "modifiers/modifier_gbv.h"
#include "modifiers/modifier_gfx.h"
#include "modifiers/modifier_trg.h"
#include "effectrendererdouble.h"
#include "modifierstestsupport.h"
#include "testsupport/modifiers/effectkindwriters.h"
#include "world/gao.h"

namespace {

using Fields = modtest::EffectRendererDouble::Fields;

using TrgFakeRenderer = modtest::EffectRendererDouble;


class TrgTest : public ::testing::Test {
 protected:
  TrgFakeRenderer m_Renderer;
  modtest::RendererBinding m_Binding{&m_Renderer};
};

TEST_F(TrgTest, VersionsDecideTheKindTheBoneTheDrawMaskAndTheTrailingWord) {
  struct Case {
    uint32_t version, storedKind, kind;
    bool hasBone, hasMask;
  };
  const Case cases[] = {
      {2, 0, 1, true, false},   // old files count kinds from 0
      {2, 3, 4, true, false},   // bone trails
      {3, 0, 0, true, false},   // from version 3 on, 0 is no trail
      {3, 2, 2, true, false},   {6, 3, 3, true, false},  // still no draw mask
      {7, 1, 1, true, true},    {14, 4, 4, true, true},
      {14, 9, 0, true, true},  // unknown kinds read no block
      {1, 0, 1, false, false},  // before version 2: no bone, no z-list
  };
  for (const Case& c : cases)
    for (bool big : {false, true}) {
      SCOPED_TRACE(::testing::Message() << "v" << c.version << " kind " << c.storedKind << (big ? " BE" : " LE"));
      modtest::TrgSpec spec;
      spec.m_StoredKind = c.storedKind;
      spec.m_Bone = 5;
      spec.m_ZList = 7;
      spec.m_DrawMask = 0x12345678u;
      spec.m_ListKey = 0x4400;
      if (c.kind != 0) spec.m_Block = modtest::EffectBlock(c.kind, big);
      const std::vector<uint8_t> bytes = modtest::WriteTrgPayload(spec, c.version, big);
      Modifier_TRG trg;
      ASSERT_EQ(trg.Create(nullptr, &trg), &trg);
      ASSERT_NE(trg.mp_Instance, nullptr);
      uint64_t consumed = 0;
      ASSERT_TRUE(modtest::ReadPayload(trg, bytes, uint16_t(c.version), big, &consumed, &Modifier::mu16_Revision));
      EXPECT_EQ(consumed, bytes.size());
      auto* trail = reinterpret_cast<TrgFakeRenderer::Trail*>(trg.mp_Instance);
      EXPECT_EQ(trg.GetTrailKind(), c.kind);
      EXPECT_EQ(trail->blockVersion, c.kind != 0 ? int64_t(c.version) : -1);
      EXPECT_EQ(trg.mu16_Bone, c.hasBone ? 5 : 0);
      EXPECT_EQ(trail->fields.mu8_ZListOrder, c.hasBone ? 7 : Fields{}.mu8_ZListOrder);
      EXPECT_EQ(trail->fields.mu32_DrawMask, c.hasMask ? 0x12345678u : Fields{}.mu32_DrawMask);
      EXPECT_EQ(trg.m_BoxMin.y, -2.0f);
      EXPECT_EQ(trg.m_BoxMax.z, 3.0f);
      EXPECT_EQ(trail->listRequests, std::vector<uint32_t>{0x4400});
    }
}

TEST_F(TrgTest, DamagedFilesAreRefusedWithNothingKept) {
  modtest::KindLoading loading;
  modtest::TrgSpec spec;
  spec.m_StoredKind = 2;
  spec.m_Block = modtest::EffectBlock(2, false);
  spec.m_ListKey = 0x4400;
  const std::vector<uint8_t> whole = modtest::WriteTrgFile(spec, 14);
  loading.files.Add(0x39000, whole);
  Modifier* loaded = loading.Load(Modifier_TRG::kKind, 0x39000);
  ASSERT_NE(Modifier::As<Modifier_TRG>(loaded), nullptr);
  EXPECT_EQ(Modifier::As<Modifier_TRG>(loaded)->GetTrailKind(), 2u);
  loaded->Unregister(true);
  EXPECT_EQ(m_Renderer.m_Destroyed, 1);

  // Cut at every length: refused, the instance made for it destroyed, no
  // material list asked for.
  for (size_t n = 0; n < whole.size(); ++n) {
    m_Renderer.m_Trails.clear();
    m_Renderer.m_Destroyed = 0;
    loading.files.Add(uint32_t(0x39100 + n), modtest::Prefix(whole, n));
    EXPECT_EQ(loading.Load(Modifier_TRG::kKind, uint32_t(0x39100 + n)), nullptr) << n;
    EXPECT_EQ(m_Renderer.m_Destroyed, int(m_Renderer.m_Trails.size())) << n;
    for (const auto& trail : m_Renderer.m_Trails) EXPECT_TRUE(trail->listRequests.empty()) << n;
  }
  // Scrambled payloads: loaded or refused, never half-made.
  std::mt19937 random(7);
  for (int round = 0; round < 300; ++round) {
    std::vector<uint8_t> bytes = whole;
    for (int k = 0; k < 4; ++k) bytes[32 + random() % (bytes.size() - 32)] = uint8_t(random());
    m_Renderer.m_Trails.clear();
    m_Renderer.m_Destroyed = 0;
    loading.files.Add(uint32_t(0x3A000 + round), bytes);
    Modifier* made = loading.Load(Modifier_TRG::kKind, uint32_t(0x3A000 + round));
    if (made != nullptr) made->Unregister(true);
    EXPECT_EQ(m_Renderer.m_Destroyed, int(m_Renderer.m_Trails.size())) << round;
  }
}

// A trail generator and a Gfx Misc modifier own a visual that carries its
// instance: they place that instance in the cells and take it out again,
// and give the visual back (never the instance as a modifier's of its own).
template <class Kind>
void PlacesAndRemovesTheCarriedInstance(TrgFakeRenderer& renderer, uint32_t visualClass) {
  Gao* owner = modtest::NewInWindow<Gao>();
  owner->mu32_StateFlags |= 0x800;  // shows plain instances
  {
    Kind made;
    ASSERT_EQ(made.Create(owner, &made), &made);
    ASSERT_NE(made.mp_Instance, nullptr);
    EXPECT_EQ(made.GetVisual(), made.mp_Instance);
    auto* shown = reinterpret_cast<TrgFakeRenderer::Trail*>(made.mp_Instance);
    EXPECT_TRUE(shown->carried);
    EXPECT_EQ(shown->visualClass, visualClass);
    made.mu32_Flags |= Modifier::kRendered;
    made.Update(Modifier::kChangeRegistration);
    EXPECT_TRUE(shown->registered);
    made.mp_Owner = nullptr;
  }
  // Taken out of the cells before its visual went (the double checks the
  // order and the way it went back).
  EXPECT_EQ(renderer.m_Destroyed, 1);
  ASSERT_EQ(renderer.m_Trails.size(), 1u);
  EXPECT_FALSE(renderer.m_Trails[0]->registered);
  EXPECT_TRUE(renderer.m_Trails[0]->destroyed);
  modtest::DeleteInWindow(owner);
}

TEST_F(TrgTest, EffectModifiersPlaceTheInstanceTheirVisualCarriesAndGiveTheVisualBack) {
  {
    SCOPED_TRACE("trail generator");
    PlacesAndRemovesTheCarriedInstance<Modifier_TRG>(m_Renderer, renderer::ServicesInterface::kEffectVisualTrail);
  }
  m_Renderer.m_Trails.clear();
  m_Renderer.m_Destroyed = 0;
  {
    SCOPED_TRACE("Gfx Misc");
    PlacesAndRemovesTheCarriedInstance<Modifier_EFF>(m_Renderer, renderer::ServicesInterface::kEffectVisualElement);
  }
}

// A move of the owner hands its placement to the trail (whose box and
// geometry follow it), never to the instance, which stays at the identity:
// the trail's vertices are in world space.
TEST_F(TrgTest, TheOwnersPlacementReachesTheTrailAndNotItsInstance) {
  Gao* owner = modtest::NewInWindow<Gao>();
  owner->SetPos({3.0f, 4.0f, 5.0f});
  {
    Modifier_TRG trg;
    trg.Create(owner, &trg);
    auto* trail = reinterpret_cast<TrgFakeRenderer::Trail*>(trg.mp_Instance);
    ASSERT_NE(trail, nullptr);
    trg.Update(Modifier::kChangeTransform);
    ASSERT_EQ(trail->ownerMatrices.size(), 1u);
    EXPECT_EQ(trail->ownerMatrices[0].GetRow3(3), mth::Vector3(3.0f, 4.0f, 5.0f));
    owner->SetPos({-1.0f, 2.0f, 0.5f});
    trg.Update(Modifier::kChangeTransform);
    ASSERT_EQ(trail->ownerMatrices.size(), 2u);
    EXPECT_EQ(trail->ownerMatrices[1].GetRow3(3), mth::Vector3(-1.0f, 2.0f, 0.5f));
    EXPECT_TRUE(trail->placements.empty()) << "the instance is not moved";
    trg.mp_Owner = nullptr;
  }
  modtest::DeleteInWindow(owner);
}

TEST(TrgWithoutRenderer, OnlyFilesWithoutTrailDataLoad) {
  modtest::RendererBinding none(nullptr);
  modtest::KindLoading loading;
  modtest::TrgSpec empty;
  empty.m_StoredKind = 0;
  loading.files.Add(0x39001, modtest::WriteTrgFile(empty, 14));
  modtest::TrgSpec rect;
  rect.m_Block = modtest::EffectBlock(1, false);
  loading.files.Add(0x39002, modtest::WriteTrgFile(rect, 14));
  Modifier* made = loading.Load(Modifier_TRG::kKind, 0x39001);
  ASSERT_NE(made, nullptr);
  EXPECT_EQ(Modifier::As<Modifier_TRG>(made)->GetTrailKind(), 0u);
  made->Unregister(true);
  // The block has no length: without a trail visual the rest is lost.
  EXPECT_EQ(loading.Load(Modifier_TRG::kKind, 0x39002), nullptr);
}

TEST_F(TrgTest, ScriptFunctionsQueueTheirCommandsAndForeignModifiersGetNone) {
  Modifier_TRG prototype;
  modtest::ScriptCalls calls(prototype);
  auto* trg = modtest::NewInWindow<Modifier_TRG>();
  trg->Create(nullptr, trg);
  auto* trail = reinterpret_cast<TrgFakeRenderer::Trail*>(trg->mp_Instance);
  trail->kind = 4;
  const mth::Vector3 v(1.0f, 2.0f, 3.0f);
  struct Case {
    uint32_t number;
    int argc;  // 0 none, 1 an int, 2 an int and a vector, 3 an int and a float
    uint32_t op, code;
    uint32_t word;  // the value's first word
  };
  uint32_t vx, half;
  std::memcpy(&vx, &v.x, 4);
  const float length = 0.5f;
  std::memcpy(&half, &length, 4);
  const Case cases[] = {
      {1, 0, 3, 0, 0},   {2, 1, 5, 9, 0},     {3, 0, 1, 0, 0},   {4, 1, 6, 9, 0},   {5, 0, 2, 0, 0},
      {6, 1, 4, 9, 1},   {7, 1, 4, 9, 0},     {10, 2, 7, 9, vx}, {11, 2, 8, 9, vx}, {12, 3, 9, 9, half},
      {13, 1, 10, 9, 0}, {14, 1, 11, 9, 0},   {15, 1, 12, 9, 0},
  };
  auto push = [&](const Case& c) {
    if (c.argc >= 1) calls.Push<int32_t>(9);
    if (c.argc == 2) calls.Push(v);
    if (c.argc == 3) calls.Push(length);
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.number);
    trail->commands.clear();
    push(c);
    ASSERT_TRUE(calls.Run(c.number, Modifier_TRG::kKind, trg));
    ASSERT_EQ(trail->commands.size(), 1u);
    EXPECT_EQ(trail->commands[0].op, c.op);
    EXPECT_EQ(trail->commands[0].code, c.code);
    uint32_t word = 0;
    std::memcpy(&word, trail->commands[0].value, 4);
    EXPECT_EQ(word, c.word);
  }
  calls.Push<int32_t>(2);
  ASSERT_TRUE(calls.Run(16, Modifier_TRG::kKind, trg));
  EXPECT_EQ(calls.Pop<int32_t>(), 102);
  calls.Push<int32_t>(-1);
  ASSERT_TRUE(calls.Run(16, Modifier_TRG::kKind, trg));
  EXPECT_EQ(calls.Pop<int32_t>(), 0);

  // A word naming a modifier of another kind: nothing queued, mode 0.
  auto* other = modtest::NewInWindow<Modifier_GBV>();
  trail->commands.clear();
  for (const Case& c : cases) {
    push(c);
    ASSERT_TRUE(calls.Run(c.number, Modifier_TRG::kKind, other));
  }
  calls.Push<int32_t>(2);
  ASSERT_TRUE(calls.Run(16, Modifier_TRG::kKind, other));
  EXPECT_EQ(calls.Pop<int32_t>(), 0);
  EXPECT_TRUE(trail->commands.empty());
  modtest::DeleteInWindow(other);
  modtest::DeleteInWindow(trg);
}

TEST_F(TrgTest, ParametersReachTheTrailByTheLow32BitsOfTheAddress) {
  Modifier_TRG trg;
  trg.Create(nullptr, &trg);
  auto* trail = reinterpret_cast<TrgFakeRenderer::Trail*>(trg.mp_Instance);
  const uint64_t address = (uint64_t{0x1234} << 32) | 0x0003000Cu;
  trg.SetInt(address, 77, 0);
  trg.SetFloat(address, 2.5f);
  trg.SetVector(address, mth::Vector3(4, 5, 6));
  trg.SetMatrix(address, mth::Matrix44::Identity());
  ASSERT_EQ(trail->commands.size(), 3u);
  const uint32_t ops[] = {24, 23, 22};
  for (size_t i = 0; i < 3; ++i) {
    EXPECT_EQ(trail->commands[i].op, ops[i]);
    EXPECT_EQ(trail->commands[i].code, 0x0003000Cu);
  }
  float f = 0;
  std::memcpy(&f, trail->commands[1].value, 4);
  EXPECT_EQ(f, 2.5f);
  EXPECT_EQ(trg.GetInt(address), 1000u + 0x0003000Cu);
  EXPECT_EQ(trg.GetFloat(12), 6.0f);
  EXPECT_EQ(trg.GetVector(address), nullptr);

  // Resolution prepares the instance and gives it the stored box.
  trg.m_BoxMin = mth::Vector3(-1, -2, -3);
  trg.m_BoxMax = mth::Vector3(1, 2, 3);
  trg.ResolveReferences();
  EXPECT_TRUE(trail->resolved);
  EXPECT_EQ(trail->boundsMax.y, 2.0f);
  EXPECT_EQ(trail->boundsMin.z, -3.0f);
}

}  // namespace
