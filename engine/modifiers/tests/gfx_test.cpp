#include <gtest/gtest.h>

#include <vector>

#include "effectrendererdouble.h"
#include "modifiers/modifier_gfx.h"
#include "modifierstestsupport.h"
#include "testsupport/modifiers/effectkindwriters.h"
#include "world/gao.h"

namespace {

using Element = modtest::EffectRendererDouble::Trail;
using Fields = modtest::EffectRendererDouble::Fields;

class GfxMisc : public ::testing::Test {
 protected:
  modtest::EffectRendererDouble m_Renderer;
  // Declared after m_Renderer, so it is destroyed first and the binding never outlives the
  // renderer it points to.
  modtest::RendererBinding m_Binding{&m_Renderer};
};

TEST_F(GfxMisc, VersionsAndElementKindsDecideWhatIsRead) {
  struct Case {
    uint32_t version;
    uint16_t kind;
    bool block;
  };
  const Case cases[] = {
      {0, 2, true},  // no draw mask: the flags follow the z-list order
      {1, 3, true}, {1, 4, true}, {1, 6, true},
      {1, 5, false},  // no element data: straight to the bounds
      {0, 0, false},
  };
  for (const Case& c : cases)
    for (bool big : {false, true}) {
      SCOPED_TRACE(::testing::Message() << "v" << c.version << " kind " << c.kind << (big ? " BE" : " LE"));
      modtest::EffSpec spec;
      spec.m_ListKey = 0x6100;
      spec.m_Kind = c.kind;
      spec.m_Word = 0x1234;
      spec.m_ZList = 6;
      spec.m_DrawMask = 0xABCD0001u;
      spec.m_Flags = 0x8001;
      spec.m_Min[0] = -4.0f;
      spec.m_Max[1] = 5.0f;
      spec.m_Center[2] = 0.5f;
      // Kinds 5 and 0 get no block, so their payload goes straight on to the bounds and
      // blockVersion keeps its -1.
      if (c.block) spec.m_Block = modtest::EffectBlock(c.kind, big);
      const std::vector<uint8_t> bytes = modtest::WriteEffPayload(spec, c.version, big);
      Modifier_EFF eff;
      ASSERT_EQ(eff.Create(nullptr, &eff), &eff);
      uint64_t consumed = 0;
      ASSERT_TRUE(modtest::ReadPayload(eff, bytes, uint16_t(c.version), big, &consumed, &Modifier::mu16_Revision));
      // An exact byte count catches a misjudged layout even where the fields happen to compare
      // equal.
      EXPECT_EQ(consumed, bytes.size());
      auto* element = reinterpret_cast<Element*>(eff.mp_Instance);
      EXPECT_EQ(element->visualClass, renderer::ServicesInterface::kEffectVisualElement);
      EXPECT_EQ(element->kind, c.kind);
      EXPECT_EQ(element->blockVersion, c.block ? int64_t(c.version) : -1);
      EXPECT_EQ(element->fields.mu8_ZListOrder, 6);
      // A version 0 payload holds no mask, so the spec's 0xABCD0001 is not written and the default
      // has to survive.
      EXPECT_EQ(element->fields.mu32_DrawMask, c.version >= 1 ? 0xABCD0001u : Fields{}.mu32_DrawMask);
      EXPECT_EQ(element->frameFlags, 0x8001u);
      EXPECT_EQ(element->frame[0].x, -4.0f);
      EXPECT_EQ(element->frame[1].y, 5.0f);
      EXPECT_EQ(element->frame[2].z, 0.5f);
      EXPECT_EQ(eff.mu16_EffectWord, 0x1234);
      EXPECT_EQ(element->listRequests, std::vector<uint32_t>{0x6100});
    }
}

TEST_F(GfxMisc, TheOwnerMatrixFollowsTheOwnerAndTheInstanceOnlyWithFlagBit0) {
  Gao* owner = modtest::NewInWindow<Gao>();
  owner->SetPos({3.0f, 4.0f, 5.0f});
  for (uint16_t flags : {uint16_t(0), uint16_t(1)}) {
    SCOPED_TRACE(flags);
    Modifier_EFF eff;
    eff.Create(owner, &eff);
    eff.mu16_EffectFlags = flags;
    auto* element = reinterpret_cast<Element*>(eff.mp_Instance);
    eff.Update(Modifier::kChangeTransform);
    ASSERT_EQ(element->ownerMatrices.size(), 1u);
    EXPECT_EQ(element->ownerMatrices[0].GetRow3(3), mth::Vector3(3.0f, 4.0f, 5.0f));
    ASSERT_EQ(element->placements.size(), 1u);
    // The owner's matrix is sent with either flag value, but the instance itself moves to (3, 4,
    // 5) only when bit 0 is set.
    EXPECT_EQ(element->placements[0], flags ? mth::Vector3(3.0f, 4.0f, 5.0f) : mth::Vector3(0.0f, 0.0f, 0.0f));
    // Resolution puts the instance back at the identity.
    eff.ResolveReferences();
    EXPECT_TRUE(element->resolved);
    EXPECT_EQ(element->placements.back(), mth::Vector3(0.0f, 0.0f, 0.0f));
    // The owner is shared by both passes and deleted after the loop, so the link is cut before eff
    // is destroyed.
    eff.mp_Owner = nullptr;
  }
  modtest::DeleteInWindow(owner);
}

TEST_F(GfxMisc, DamagedFilesAreRefusedWithTheirInstances) {
  modtest::KindLoading loading;
  modtest::EffSpec spec;
  spec.m_Kind = 3;
  spec.m_Block = modtest::EffectBlock(3, false);
  spec.m_ListKey = 0x6100;
  const std::vector<uint8_t> whole = modtest::WriteEffFile(spec, 1);
  loading.files.Add(0x18000, whole);
  Modifier* made = loading.Load(Modifier_EFF::kKind, 0x18000);
  ASSERT_NE(Modifier::As<Modifier_EFF>(made), nullptr);
  made->Unregister(true);
  // Tries every strict prefix, from the empty file to one byte short, each under its own key.
  for (size_t n = 0; n < whole.size(); ++n) {
    m_Renderer.m_Trails.clear();
    m_Renderer.m_Destroyed = 0;
    loading.files.Add(uint32_t(0x18100 + n), modtest::Prefix(whole, n));
    EXPECT_EQ(loading.Load(Modifier_EFF::kKind, uint32_t(0x18100 + n)), nullptr) << n;
    // The records stay in m_Trails after destruction, so equal counts mean no instance of a
    // refused file is left over.
    EXPECT_EQ(m_Renderer.m_Destroyed, int(m_Renderer.m_Trails.size())) << n;
    for (const auto& element : m_Renderer.m_Trails) EXPECT_TRUE(element->listRequests.empty()) << n;
  }
}

}  // namespace
