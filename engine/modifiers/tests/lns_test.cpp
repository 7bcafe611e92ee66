/*
 * Checks that the lens flare modifier turns its stored data into the right renderer records.
 * Payloads are written from numbered specs in versions 0 to 6 and both byte orders, read into a
 * modifier, and compared with the flare that the renderer double recorded behind mp_Instance.
 * Fields newer than the payload's version must be missing or take their fallback. The remaining
 * tests cover the intensity limits and files that are cut short or claim too many elements.
 */
#include <gtest/gtest.h>

#include <vector>

#include "effectrendererdouble.h"
#include "modifiers/modifier_lns.h"
#include "modifierstestsupport.h"
#include "testsupport/modifiers/effectkindwriters.h"

namespace {

using Flare = modtest::EffectRendererDouble::Trail;

class LensFlareKind : public ::testing::Test {
 protected:
  // Every word n of the flare holds 100 + n, of element e 1000 * (e + 1) + n.
  static modtest::LnsSpec Numbered(uint32_t elements) {
    modtest::LnsSpec spec;
    spec.m_VisualWord = 34;
    for (uint32_t n = 1; n <= 6; ++n) spec.m_Words[n] = 100 + n;
    spec.m_Intensity = 0.25f;
    spec.m_CurveKey = 0x7700;
    spec.m_Center[2] = 2.0f;
    spec.m_Half[0] = 0.5f;
    for (uint32_t e = 0; e < elements; ++e) {
      modtest::LnsElementSpec element;
      element.m_Texture = 0x8800 + e;
      element.m_Dirt = 0x9900 + e;
      // Word 7 of the second element holds 2007, so a value that lands in the wrong slot or the
      // wrong element shows up in the comparison.
      for (uint32_t n = 2; n <= 16; ++n) element.m_Words[n] = 1000 * (e + 1) + n;
      spec.m_Elements.push_back(element);
    }
    return spec;
  }
  modtest::EffectRendererDouble m_Renderer;
  // Declared after m_Renderer, so the binding is gone before the double it points to.
  modtest::RendererBinding m_Binding{&m_Renderer};
};

TEST_F(LensFlareKind, EveryVersionReadsItsWordsAndOldElementsCopyTheirPairs) {
  for (uint32_t v = 0; v <= 6; ++v)
    for (bool big : {false, true}) {
      SCOPED_TRACE(::testing::Message() << "v" << v << (big ? " BE" : " LE"));
      const std::vector<uint8_t> bytes = modtest::WriteLnsPayload(Numbered(2), v, big);
      Modifier_LNS lns;
      ASSERT_EQ(lns.Create(nullptr, &lns), &lns);
      uint64_t consumed = 0;
      ASSERT_TRUE(modtest::ReadPayload(lns, bytes, uint16_t(v), big, &consumed));
      // Matching the whole size catches a version that reads too few words, even when the values
      // checked below happen to be right.
      EXPECT_EQ(consumed, bytes.size());
      const Flare& flare = *reinterpret_cast<Flare*>(lns.mp_Instance);
      const auto& r = flare.flare;
      EXPECT_EQ(r.mu32_VisualWord, v >= 6 ? 34u : 0u);
      // One bit per word number: 0x2 is word 1 alone, 0x3E words 1 to 5, 0x7E words 1 to 6. Words
      // 2 to 5 thus arrive with version 2 and word 6 with version 3.
      const uint32_t flareWords = v >= 3 ? 0x7Eu : v >= 2 ? 0x3Eu : 0x2u;
      EXPECT_EQ(r.mu32_Present, flareWords);
      for (uint32_t n = 1; n <= 6; ++n) {
        if ((flareWords >> n) & 1u) {
          EXPECT_EQ(r.mau32_Words[n], 100 + n) << n;
        }
      }
      EXPECT_EQ(r.mb_HasIntensity, v >= 4);
      EXPECT_EQ(r.mu32_CurveKey, v >= 4 ? 0x7700u : 0u);
      EXPECT_EQ(r.mb_HasBox, v >= 5);
      if (v >= 5) {
        EXPECT_EQ(r.m_Center.z, 2.0f);
        EXPECT_EQ(r.m_HalfSize.x, 0.5f);
      }
      ASSERT_EQ(flare.flareElements.size(), 2u);
      for (uint32_t e = 0; e < 2; ++e) {
        const auto& x = flare.flareElements[e];
        const uint32_t base = 1000 * (e + 1);
        EXPECT_EQ(x.mu32_Texture, 0x8800u + e);
        EXPECT_EQ(x.mu32_Dirt, v >= 4 ? 0x9900u + e : 0u);
        // Version 0 stores neither word 5 nor 11: they copy words 4 and 10.
        EXPECT_EQ(x.mau32_Words[5], base + (v >= 1 ? 5 : 4));
        // For the first element this is 1010 at version 0 and 1011 from version 1 on.
        EXPECT_EQ(x.mau32_Words[11], base + (v >= 1 ? 11 : 10));
        for (uint32_t n : {2u, 3u, 4u, 6u, 7u, 8u, 10u}) EXPECT_EQ(x.mau32_Words[n], base + n) << n;
        EXPECT_EQ((x.mu32_Present >> 9) & 1u, v >= 1 ? 1u : 0u);
        // Bits 12 to 15 must appear together from version 1, while bit 16 waits for version 2.
        EXPECT_EQ((x.mu32_Present >> 12) & 0xFu, v >= 1 ? 0xFu : 0u);
        EXPECT_EQ((x.mu32_Present >> 16) & 1u, v >= 2 ? 1u : 0u);
      }
    }
}

TEST_F(LensFlareKind, TheIntensityIsClampedToOne) {
  const struct {
    float stored, loaded;
  } cases[] = {{1.7f, 1.0f}, {-0.5f, 0.0f}, {0.4f, 0.4f}};
  for (const auto& c : cases) {
    // No elements are needed. The payload is written as version 6 because the intensity is stored
    // only from version 4 on.
    modtest::LnsSpec spec = Numbered(0);
    spec.m_Intensity = c.stored;
    Modifier_LNS lns;
    lns.Create(nullptr, &lns);
    ASSERT_TRUE(modtest::ReadPayload(lns, modtest::WriteLnsPayload(spec, 6), 6, false));
    EXPECT_EQ(reinterpret_cast<Flare*>(lns.mp_Instance)->flare.mf_Intensity, c.loaded);
  }
}

TEST_F(LensFlareKind, DamagedFilesAreRefusedBeforeAnythingIsMade) {
  modtest::KindLoading loading;
  const std::vector<uint8_t> whole = modtest::WriteLnsFile(Numbered(3), 6);
  loading.files.Add(0x83000, whole);
  Modifier* made = loading.Load(Modifier_LNS::kKind, 0x83000);
  ASSERT_NE(Modifier::As<Modifier_LNS>(made), nullptr);
  EXPECT_EQ(reinterpret_cast<Flare*>(Modifier::As<Modifier_LNS>(made)->mp_Instance)->flareElements.size(), 3u);
  // Let go before the loop clears m_Trails, which holds the flare records.
  made->Unregister(true);
  for (size_t n = 0; n < whole.size(); ++n) {
    // Cleared so that the check below sees only flares from this prefix. A flare may exist after a
    // refused load, but it must have no elements.
    m_Renderer.m_Trails.clear();
    // Each prefix gets its own key, so no load can be answered by an earlier file.
    loading.files.Add(uint32_t(0x83100 + n), modtest::Prefix(whole, n));
    EXPECT_EQ(loading.Load(Modifier_LNS::kKind, uint32_t(0x83100 + n)), nullptr) << n;
    for (const auto& flare : m_Renderer.m_Trails) EXPECT_TRUE(flare->flareElements.empty()) << n;
  }
  // A count past the end of the file: refused, no elements made.
  modtest::LnsSpec huge = Numbered(1);
  // The spec has one element but the count claims 0x40000000, over a billion. The load must fail
  // without making even the element that is there.
  huge.m_CountOverride = 0x40000000;
  m_Renderer.m_Trails.clear();
  loading.files.Add(0x83FFF, modtest::WriteLnsFile(huge, 6));
  EXPECT_EQ(loading.Load(Modifier_LNS::kKind, 0x83FFF), nullptr);
  for (const auto& flare : m_Renderer.m_Trails) EXPECT_TRUE(flare->flareElements.empty());
}

}  // namespace
