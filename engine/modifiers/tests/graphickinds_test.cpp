/*
 * Tests the modifiers that drive texture projectors and sprite generators, plus the common file
 * header. Specs become bytes through the writers, are read by ReadPayload or by KindLoading, and
 * the outcome is checked on the modifier and in the doubles' records. EffectRendererDouble counts
 * textures and instances, while ProjectorsDouble takes the place of the global projector interface
 * for one scope. A projector appears only once references are resolved, whereas a generator needs
 * its instance from Create before its payload can be read.
 */
#include <gtest/gtest.h>

#include <cstring>
#include <vector>

#include "effectrendererdouble.h"
#include "kernel/services/textureprojectors.h"
#include "modifiers/modifier_prj.h"
#include "modifiers/modifier_small.h"
#include "modifiers/modifier_ssg.h"
#include "modifierstestsupport.h"
#include "testsupport/modifiers/effectkindwriters.h"
#include "testsupport/modifiers/graphickindwriters.h"
#include "testsupport/resource/resourcefilewriter.h"
#include "testsupport/vazizir/worldresources.h"
#include "world/gao.h"

namespace {

using Instance = modtest::EffectRendererDouble::Trail;

// The projector manager: what it was asked, bound for one scope.
class ProjectorsDouble final : public textureprojector::Interface {
 public:
  // The interface in place is saved before this one replaces it, and the destructor puts it back.
  // Nested doubles therefore have to end in the reverse order of their making.
  ProjectorsDouble() : mp_Previous(textureprojector::g_pInterface.Get()) { textureprojector::g_pInterface.Set(this); }
  ~ProjectorsDouble() override { textureprojector::g_pInterface.Set(mp_Previous); }
  uint32_t GetKind() const override { return 1; }
  com::ClassDescriptor* GetClassDescriptor() const override { return nullptr; }
  void* FindInterface(com::InterfaceId id) override { return com::AnswerFor<textureprojector::Interface>(this, id); }
  int32_t Create(const textureprojector::Params& p) override {
    // Keeps a copy, so the matrix and texture can be checked as they were at the moment of
    // creation.
    m_Made.push_back(p);
    // Ids start at 41 (size 1 plus 40), so an id cannot be mistaken for an index or a count in
    // these tests.
    return int32_t(m_Made.size()) + 40;
  }
  void Destroy(int32_t id, bool) override { m_Destroyed.push_back(id); }
  void SetParams(int32_t, const textureprojector::Params&) override {}
  void SetSize(int32_t, float, float) override {}
  void SetMatrix(int32_t id, const float m[16]) override {
    // Elements 12 to 14 hold the translation; the rotation part is not recorded.
    m_Moves.push_back({id, {m[12], m[13], m[14]}});
  }
  void SetFarDistance(int32_t, float) override {}
  void SetIntensity(int32_t, float) override {}

  std::vector<textureprojector::Params> m_Made;
  std::vector<int32_t> m_Destroyed;
  std::vector<std::pair<int32_t, mth::Vector3>> m_Moves;

 private:
  textureprojector::Interface* mp_Previous;
};

class GraphicKinds : public ::testing::Test {
 protected:
  static modtest::PrjSpec Projector() {
    modtest::PrjSpec spec;
    // Entry 0 is only a filler, since the loop starts at 1 and leaves m_Words[0] at its default.
    // The four values differ, so two swapped fields would show, and binary floats hold them
    // exactly, so they can be compared with EXPECT_EQ.
    const float words[5] = {0.0f, 0.5f, 20.0f, 0.75f, 0.25f};  // near, far, intensity, fade
    for (int n = 1; n <= 4; ++n) spec.m_Words[n] = modtest::FloatBits(words[n]);
    spec.m_Scale[0] = 4.0f;
    spec.m_Scale[1] = 3.0f;
    spec.m_Bytes[0] = 0xA1;
    spec.m_Bytes[1] = 0xB2;
    spec.m_Texture = 0x7E000;
    return spec;
  }
  static modtest::SsgSpec Sprites(bool big) {
    modtest::SsgSpec spec;
    // With all bits set, the draw mask read back shows exactly which bits the modifier lets
    // through.
    spec.m_Flags = 0xFFFFFFFFu;
    spec.m_VisualWord = 0x1234;
    spec.m_Layer = 5;
    spec.m_VisualByte = 0x6C;
    spec.m_FlagWord = 0xF1A6;
    // The generator block has its own byte order, so big must match the order given to the payload
    // writer.
    spec.m_Generator = modtest::EffectBlock(0, big);
    return spec;
  }
  modtest::EffectRendererDouble m_Renderer;
  modtest::RendererBinding m_Binding{&m_Renderer};
};

TEST_F(GraphicKinds, AProjectorReadsItsWordsInStoredOrderAndAsksForItsTexture) {
  for (uint32_t v : {0u, 1u})
    for (bool big : {false, true}) {
      SCOPED_TRACE(::testing::Message() << "v" << v << (big ? " BE" : " LE"));
      const std::vector<uint8_t> bytes = modtest::WritePrjPayload(Projector(), v, big);
      // The renderer double lives through all four passes, so the requests of the previous pass
      // are dropped here.
      m_Renderer.m_TextureRequests.clear();
      {
        // Scoped to the inner block so that its destructor runs before the check that no texture
        // is held any more.
        Modifier_PRJ prj;
        uint64_t consumed = 0;
        ASSERT_TRUE(modtest::ReadPayload(prj, bytes, uint16_t(v), big, &consumed));
        EXPECT_EQ(consumed, bytes.size());
        const textureprojector::Params p = prj.Describe();
        EXPECT_EQ(p.nearDistance, 0.5f);
        EXPECT_EQ(p.farDistance, 20.0f);
        EXPECT_EQ(p.intensity, 0.75f);
        EXPECT_EQ(p.fade, 0.25f);
        EXPECT_EQ(p.width, 4.0f);
        EXPECT_EQ(p.height, 3.0f);
        // Version 0 does not carry these two bytes, so they read as 0 although the spec sets them.
        EXPECT_EQ(p.reservedFlags[0], v >= 1 ? 0xA1 : 0);
        EXPECT_EQ(p.reservedFlags[1], v >= 1 ? 0xB2 : 0);
        EXPECT_EQ(p.textureKey, 0x7E000u);
        EXPECT_EQ(m_Renderer.m_TextureRequests, std::vector<uint32_t>{0x7E000u});
        EXPECT_EQ(m_Renderer.m_TexturesHeld, 1);
      }
      EXPECT_EQ(m_Renderer.m_TexturesHeld, 0);
    }
}

TEST_F(GraphicKinds, AProjectorIsMadeAtItsOwnerFollowsItAndGoesWithTheModifier) {
  // Has to be in place before ResolveReferences, which is where the modifier asks the interface
  // for a projector.
  ProjectorsDouble projectors;
  modtest::KindLoading loading;
  loading.files.Add(0x84000, modtest::WritePrjFile(Projector(), 1));
  Gao* owner = modtest::NewInWindow<Gao>();
  owner->SetPos({1.0f, 2.0f, 3.0f});
  auto* prj = Modifier::As<Modifier_PRJ>(loading.Load(Modifier_PRJ::kKind, 0x84000, owner));
  ASSERT_NE(prj, nullptr);
  EXPECT_TRUE(projectors.m_Made.empty());  // nothing before references are resolved
  prj->ResolveReferences();
  // Resolving twice must not make a second projector; the count below stays at 1.
  prj->ResolveReferences();
  ASSERT_EQ(projectors.m_Made.size(), 1u);
  const textureprojector::Params& made = projectors.m_Made[0];
  EXPECT_EQ(made.matrix[15], 1.0f);  // the owner's whole matrix, not position and direction
  EXPECT_EQ(mth::Vector3(made.matrix[12], made.matrix[13], made.matrix[14]), mth::Vector3(1.0f, 2.0f, 3.0f));
  EXPECT_EQ(made.farDistance, 20.0f);
  EXPECT_EQ(made.textureKey, 0x7E000u);
  EXPECT_NE(made.texture, nullptr);

  prj->PrepareFrame(1.0f / 60.0f);  // unmoved: nothing posted
  owner->SetPos({5.0f, 2.0f, 3.0f});
  prj->PrepareFrame(1.0f / 60.0f);
  // Two frames but one move: the frame before SetPos posted nothing, the one after it posted the
  // new position.
  ASSERT_EQ(projectors.m_Moves.size(), 1u);
  EXPECT_EQ(projectors.m_Moves[0].first, 41);
  EXPECT_EQ(projectors.m_Moves[0].second, mth::Vector3(5.0f, 2.0f, 3.0f));

  // Unregistering has to give back both the projector, id 41, and the texture it held.
  prj->Unregister(true);
  EXPECT_EQ(projectors.m_Destroyed, std::vector<int32_t>{41});
  EXPECT_EQ(m_Renderer.m_TexturesHeld, 0);
  // Deleted after the modifier, which refers to its owner until it is unregistered.
  modtest::DeleteInWindow(owner);
}

TEST_F(GraphicKinds, ASpriteGeneratorTakesItsVisualFieldsAndHandsOverItsData) {
  for (uint32_t v : {0u, 1u})
    for (bool big : {false, true}) {
      SCOPED_TRACE(::testing::Message() << "v" << v << (big ? " BE" : " LE"));
      const std::vector<uint8_t> bytes = modtest::WriteSsgPayload(Sprites(big), v, big);
      Modifier_SSG ssg;
      // The read passes the generator data on to the instance, so Create has to come first.
      ASSERT_EQ(ssg.Create(nullptr, &ssg), &ssg);
      ASSERT_NE(ssg.mp_Instance, nullptr);
      uint64_t consumed = 0;
      ASSERT_TRUE(modtest::ReadPayload(ssg, bytes, uint16_t(v), big, &consumed));
      EXPECT_EQ(consumed, bytes.size());
      const Instance& shown = *reinterpret_cast<Instance*>(ssg.mp_Instance);
      EXPECT_EQ(shown.visualClass, renderer::ServicesInterface::kEffectVisualShapeSprites);
      EXPECT_EQ(shown.blockVersion, int64_t(v));
      // Supplies the defaults, so the version 0 expectations follow the struct instead of
      // repeating its numbers.
      const renderer::ServicesInterface::ModifierInstanceFields fresh;
      // Bits outside the stored mask stay the instance's own.
      EXPECT_EQ(shown.fields.mu32_DrawMask,
                v >= 1 ? (fresh.mu32_DrawMask | Modifier_SSG::kStoredFlagsMask) : fresh.mu32_DrawMask);
      EXPECT_EQ(shown.fields.mu32_ViewFlags, v >= 1 ? 0x1234u : 0u);
      EXPECT_EQ(shown.fields.mu8_ZListOrder, v >= 1 ? 5 : fresh.mu8_ZListOrder);
      EXPECT_EQ(ssg.mu8_VisualByte, v >= 1 ? 0x6C : 0);
      EXPECT_EQ(ssg.mu32_VisualFlagWord, v >= 1 ? 0xF1A6u : 0u);
    }
}

TEST_F(GraphicKinds, SpriteGeneratorParametersReachTheGeneratorByLayer) {
  Modifier_SSG ssg;
  ssg.Create(nullptr, &ssg);
  const Instance& shown = *reinterpret_cast<Instance*>(ssg.mp_Instance);
  // The double answers code + 1000 and code / 2: the id the generator got.
  const uint64_t layer2 = uint64_t{2} << 16;
  // The low 16 bits of a selector name the parameter and the bits above them the layer. In the id
  // the layer moves to the top byte: layer 2 with parameter 5 is selector 0x20005 and float id
  // 0x02000004. A parameter answers as an int, as a float or not at all, and the wrong getter
  // gives 0.
  struct Get {
    uint64_t selector;
    int64_t intId;     // -1: answers 0
    int64_t floatId;   // -1: answers 0
  } gets[] = {
      {1, -1, 3},
      {layer2 | 5, -1, 0x02000004},
      {layer2 | 2, 0x0200001A, -1},
      {3, 23, -1},
      {layer2 | 4, 0x0200001B, -1},
      {6, -1, -1},
      {(uint64_t{256} << 16) | 2, -1, -1},  // no layer that far
  };
  for (const Get& g : gets) {
    SCOPED_TRACE(g.selector);
    // Id 23 has to come back as 1023.
    EXPECT_EQ(ssg.GetInt(g.selector), g.intId < 0 ? 0u : uint32_t(g.intId + 1000));
    // Id 3 has to come back as 1.5. The large id 0x02000004 is a multiple of 4, which a float of
    // that size still holds exactly, so no tolerance is needed.
    EXPECT_EQ(ssg.GetFloat(g.selector), g.floatId < 0 ? 0.0f : float(g.floatId) * 0.5f);
  }
  // Reading and writing cover different parameters: 6 can be set as a float but reads as 0, while
  // 5 and 3 can be read but queue nothing when set. Parameter 2 is queued as a switch, so
  // arguments 0 and 7 become the word 1, not 7.
  struct Set {
    uint64_t selector;
    bool isFloat;
    uint32_t a, b;
    float value;
    int64_t id;  // -1: nothing queued
    uint32_t word;
  } sets[] = {
      {layer2 | 1, true, 0, 0, 0.5f, 0x02000003, modtest::FloatBits(0.5f)},
      {6, true, 0, 0, 2.0f, 5, modtest::FloatBits(2.0f)},
      {5, true, 0, 0, 1.0f, -1, 0},
      {layer2 | 2, false, 0, 7, 0.0f, 0x0200001A, 1},
      {2, false, 0, 0, 0.0f, 26, 0},
      {3, false, 1, 1, 0.0f, -1, 0},
  };
  for (const Set& s : sets) {
    SCOPED_TRACE(s.selector);
    // One instance serves the whole table and its commands pile up, so each row is judged by the
    // growth of the list.
    const size_t before = shown.commands.size();
    if (s.isFloat)
      ssg.SetFloat(s.selector, s.value);
    else
      ssg.SetInt(s.selector, s.a, s.b);
    if (s.id < 0) {
      EXPECT_EQ(shown.commands.size(), before);
      // Without a new command, back() would show that of an earlier row.
      continue;
    }
    ASSERT_EQ(shown.commands.size(), before + 1);
    uint32_t word = 0;
    // The value is stored as raw bytes; copying them into a word lets float and int rows share one
    // comparison.
    std::memcpy(&word, shown.commands.back().value, 4);
    EXPECT_EQ(shown.commands.back().code, uint32_t(s.id));
    EXPECT_EQ(word, s.word);
  }
}

TEST_F(GraphicKinds, DamagedFilesAreRefusedWithNothingKept) {
  modtest::KindLoading loading;
  struct File {
    uint32_t kind, key;
    std::vector<uint8_t> bytes;
  } files[] = {
      {Modifier_PRJ::kKind, 0x84100, modtest::WritePrjFile(Projector(), 1)},
      {Modifier_PRJ::kKind, 0x84200, modtest::WritePrjFile(Projector(), 0)},
      {Modifier_SSG::kKind, 0x86100, modtest::WriteSsgFile(Sprites(false), 1)},
      {Modifier_SSG::kKind, 0x86200, modtest::WriteSsgFile(Sprites(false), 0)},
  };
  for (const File& f : files) {
    SCOPED_TRACE(f.key);
    loading.files.Add(f.key, f.bytes);
    // The uncut file has to load first, which shows that the refusals below come from the cut and
    // not from a bad spec.
    Modifier* whole = loading.Load(f.kind, f.key);
    ASSERT_NE(whole, nullptr);
    whole->Unregister(true);
    EXPECT_EQ(m_Renderer.m_TexturesHeld, 0);
    for (size_t n = 0; n < f.bytes.size(); ++n) {
      // The double's counters run on over all four files, so each prefix is judged by differences
      // from these three values.
      const int destroyedBefore = m_Renderer.m_Destroyed;
      const size_t madeBefore = m_Renderer.m_Trails.size();
      const size_t asked = m_Renderer.m_TextureRequests.size();
      loading.files.Add(uint32_t(f.key + 1 + n), modtest::Prefix(f.bytes, n));
      EXPECT_EQ(loading.Load(f.kind, uint32_t(f.key + 1 + n)), nullptr) << n;
      // Every instance made for a refused file went with it; no texture
      // was asked for.
      EXPECT_EQ(size_t(m_Renderer.m_Destroyed - destroyedBefore), m_Renderer.m_Trails.size() - madeBefore) << n;
      EXPECT_EQ(m_Renderer.m_TextureRequests.size(), asked) << n;
    }
  }
  // A generator whose data its renderer refuses is refused whole.
  modtest::SsgSpec scrambled = Sprites(false);
  // Uses block kind 9 where Sprites uses 0. The file has its full length, so the refusal comes
  // from the content and not from a short read.
  scrambled.m_Generator = modtest::EffectBlock(9, false);
  loading.files.Add(0x86FFF, modtest::WriteSsgFile(scrambled, 1));
  EXPECT_EQ(loading.Load(Modifier_SSG::kKind, 0x86FFF), nullptr);
}

// A plain TEST without the fixture, so no renderer double is bound while it runs.
TEST(GraphicKindsWithoutRenderer, AGeneratorCannotBeReadWithoutARenderer) {
  Modifier_SSG ssg;
  ssg.Create(nullptr, &ssg);
  EXPECT_EQ(ssg.mp_Instance, nullptr);
  // The payload is well formed; the read fails because there is no instance to take the generator
  // data.
  EXPECT_FALSE(modtest::ReadPayload(ssg, modtest::WriteSsgPayload({}, 1), 1, false));
  EXPECT_EQ(ssg.GetInt(3), 0u);
  ssg.SetInt(2, 1, 0);  // nothing to post to: no effect, no crash
}

// Whole files of every common-header version read their payload from the
// right place (version 3 carries a spare half-word).
TEST(ModifierFiles, EveryCommonHeaderVersionReadsItsPayload) {
  modtest::KindLoading loading;
  for (uint16_t version : {0, 1, 2, 3, 4}) {
    SCOPED_TRACE(version);
    const uint32_t key = 0x28000u + version;
    // The payload word contains the version, for example 0x600D0003 for version 3. A header read
    // at the wrong length would shift the word and break the comparison.
    loading.files.Add(key, vazizirtest::WriteModifierFile(testsupport::TypeKey("GG"), 0, Modifier_GG::kKind, 1,
                                                          modtest::WriteWordsPayload({0x600D0000u + version}),
                                                          version));
    auto* gg = Modifier::As<Modifier_GG>(loading.Load(Modifier_GG::kKind, key));
    ASSERT_NE(gg, nullptr);
    EXPECT_EQ(gg->mu16_Version, version);
    EXPECT_EQ(uint32_t(gg->mi32_Gizmo), 0x600D0000u + version);
    gg->Unregister(true);
  }
}

}  // namespace
