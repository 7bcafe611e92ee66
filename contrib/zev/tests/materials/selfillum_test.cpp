// The self-illuminated material: blend codes and render flags, what a build
// binds and uploads (alpha test only where it applies), its parameters, the
// conversion from an opaque material, and its stored block in every
// version and both byte orders, cut, newer or damaged.
#include <gtest/gtest.h>

#include <memory>
#include <vector>

#include "../core/coresupport.h"
#include "core/base/internalresources.h"
#include "lighting/renderstatetables.h"
#include "materialprobe.h"
#include "materials/basicopaque.h"
#include "materials/selfillum.h"
#include "testsupport/resource/recordchecks.h"
#include "testsupport/resource/resourcefilewriter.h"
#include "testsupport/zev/materialwriter.h"

namespace {

using Destroyer = zevmattest::MaterialDestroyer;
using SelfIllumPtr = std::unique_ptr<SelfIllum, Destroyer>;

// Tests the self-illuminated material from stored block to built program. Loading turns a blend
// code into a blend mode, the mode and the forward switch give the render flags, and a build binds
// textures and uploads colours, switches and an alpha reference. Most tests write to the parameter
// struct p directly, and those that inspect a program then call EnsurePrograms. The fixture gives
// the global template known defines and a technique, and restores it together with the renderer's
// HDR state. The load tests expect a refused block to change nothing and to request no texture.
SelfIllumPtr NewSelfIllum(zev::TextureSourceInterface* textures = nullptr) {
  return SelfIllumPtr(static_cast<SelfIllum*>(zevmattest::WithTextures(g_SelfIllumTemplate.Create(), textures)));
}

class SelfIllumOnRenderer : public zevcoretest::RendererOnDevice {
 protected:
  void SetUp() override {
    RendererOnDevice::SetUp();
    ASSERT_TRUE(Attach(0));
    // Bits 40 and 41 let the build test recognise both defines in the program's mask, and
    // technique 4 is a number it can find again there.
    g_SelfIllumTemplate.defines[SelfIllumTemplate::kTonemap] = 1ull << 40;
    g_SelfIllumTemplate.defines[SelfIllumTemplate::kUVTransform] = 1ull << 41;
    g_SelfIllumTemplate.technique = 4;
    m_savedHdr = m_Renderer->GetHdrActive();
  }
  void TearDown() override {
    // HDR belongs to the renderer, so it goes back before the base fixture's TearDown runs.
    m_Renderer->SetHdrActive(m_savedHdr);
    g_SelfIllumTemplate.Reset();
    RendererOnDevice::TearDown();
  }
  zev::GfxTexture* White() const {
    return m_Renderer->GetInternalResources().mp_Textures[zev::InternalResources::kWhite]->m_gfxTexture;
  }
  uint32_t m_savedHdr = 0;
};

TEST(SelfIllum, BlendCodesChooseTheModeAndTheRenderFlags) {
  const struct {
    // Modes 26 and 27 add 0x20 to the base flag 0x100. In the last row the forward switch replaces
    // all of that with 0x8 and excludes 2, though code 0 still gives mode 27.
    uint32_t code, forward, mode, flags, excluded;
  } cases[] = {{0, 0, 27, 0x120, 0}, {3, 0, 3, 0x100, 0}, {5, 0, 26, 0x120, 0}, {1, 0, 29, 0x100, 0},
               {11, 0, 25, 0x100, 0}, {14, 0, 28, 0x100, 0}, {15, 0, 30, 0x100, 0}, {16, 0, 31, 0x100, 0},
               {0, 1, 27, 0x8, 2}};
  for (const auto& c : cases) {
    SCOPED_TRACE(testing::Message() << "code " << c.code << " forward " << c.forward);
    testsupport::SelfIllumValues v;
    // The code goes in through a written block because the translation to a mode happens while
    // loading; p holds just the mode.
    v.blendCode = c.code;
    v.forwardMode = c.forward;
    testsupport::ResourceFileWriter w(0, 0, false);
    testsupport::WriteSelfIllum(w, v);
    SelfIllumPtr m = NewSelfIllum();
    ASSERT_TRUE(zevmattest::LoadBlock(*m, w.Payload(), false));
    EXPECT_EQ(m->p.blendMode, c.mode);
    EXPECT_EQ(m->ComputeRenderFlags(), c.flags);
    EXPECT_EQ(m->GetExcludedRenderFlags(), c.excluded);
  }
}

TEST_F(SelfIllumOnRenderer, BuildBindsWhiteForMissingTexturesAndTestsAlphaOnlyWithModeTwentySeven) {
  zevmattest::FakeTexture illum, second;
  const struct {
    const char* what;
    bool illumSet, secondSet;
    uint32_t secondOn, blendMode, alphaTest, forward;
    // Alpha testing needs all of this at once: the test switched on, a texture, mode 27 and no
    // forward mode. The rows after the second each break at least one of these.
    bool tested;
  } cases[] = {
      {"no textures", false, false, 1, 27, 1, 0, false},
      {"first texture, mode 27", true, true, 1, 27, 1, 0, true},
      {"mode 29", true, true, 1, 29, 1, 0, false},
      {"forward", true, false, 1, 27, 1, 1, false},
      {"switch off", true, true, 0, 27, 0, 0, false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    SelfIllumPtr m = NewSelfIllum();
    SelfIllumParams& p = m->p;
    p.illumTexture = c.illumSet ? &illum.holder : nullptr;
    p.secondTexture = c.secondSet ? &second.holder : nullptr;
    p.secondTextureOn = c.secondOn;
    p.blendMode = c.blendMode;
    p.alphaTest = c.alphaTest;
    p.forwardMode = c.forward;
    p.alphaRef = 0.375f;
    p.colour0[0] = 0.5f;
    for (int i = 0; i < 4; ++i) p.colour1[i] = 0.25f * float(i + 1);
    p.intensity = 2.0f;
    p.scale = 3.0f;
    p.opacity = 0.5f;
    m->EnsurePrograms(m_Renderer->GetFrameClock());
    zev::DrawMaterial* program = m->programs[0];
    ASSERT_NE(program, nullptr);
    EXPECT_EQ(program->mu8_Technique, 4);
    EXPECT_EQ(zevmattest::StageTexture(program, 0), c.illumSet ? illum.holder.m_gfxTexture : White());
    // The second texture needs both its pointer and its switch. The last row has the pointer
    // without the switch and must get white.
    EXPECT_EQ(zevmattest::StageTexture(program, 1),
              c.secondSet && c.secondOn ? second.holder.m_gfxTexture : White());
    // The second row is colour1 times intensity 2 and scale 3: 0.25 gives 1.5, 0.5 gives 3 and
    // 0.75 gives 4.5. The fourth component follows a different rule, 1 giving 3. The third row
    // holds the alpha reference, or 0 when the test does not apply.
    const float want[3][4] = {{0.5f, 1, 1, 1}, {1.5f, 3.0f, 4.5f, 3.0f}, {c.tested ? 0.375f : 0.0f, 0, 0, 0}};
    for (int r = 0; r < 3; ++r)
      for (int i = 0; i < 4; ++i) EXPECT_FLOAT_EQ(program->PixelConstants()[r][i], want[r][i]) << r << "." << i;
    // This constant follows the switch alone: it is 1 in the first row although no second texture
    // is set.
    EXPECT_EQ(program->Bools()[0], c.secondOn);
    EXPECT_EQ(program->Bools()[1], c.tested ? 1u : 0u);
    EXPECT_EQ(program->mp_BlendState, m_Renderer->GetStateTables()->GetBlendStateByIndex(c.blendMode));
    // The loop leaves HDR as the fixture found it, so this check counts on it being off at the
    // start.
    EXPECT_EQ(program->mu64_VertexDefines & (1ull << 40), 0u) << "no tone mapping without HDR";
  }
  // HDR adds tone mapping; a stack adds the transform define.
  m_Renderer->SetHdrActive(1);
  SelfIllumPtr m = NewSelfIllum();
  // One modifier on the stack is enough to give the program a UV block and to set the transform
  // define.
  m->uvStack.Add("Zev_UVModifier_Translation");
  m->SetFloatParam(0x70005, 1.0f);
  m->EnsurePrograms(m_Renderer->GetFrameClock());
  ASSERT_NE(m->programs[0], nullptr);
  EXPECT_NE(m->programs[0]->UVBlock(), nullptr);
  // 3 shifted by 40 covers bits 40 and 41, so both defines must be present.
  EXPECT_EQ(m->programs[0]->mu64_VertexDefines & (3ull << 40), 3ull << 40);
}

TEST(SelfIllum, AlphaTestSourceIsTheFirstUsableTexture) {
  zevmattest::FakeTexture illum, second;
  const struct {
    uint32_t alphaTest, illumOn, secondOn;
    bool illumSet;
    // The first texture wins when it is switched on and set. If either is missing the second is
    // used, provided its own switch is on; otherwise there is no source.
    const Texture* want;
  } cases[] = {{0, 1, 1, true, nullptr},
               {1, 1, 1, true, &illum.holder},
               {1, 0, 1, true, &second.holder},
               {1, 0, 0, true, nullptr},
               {1, 1, 1, false, &second.holder}};
  for (const auto& c : cases) {
    SelfIllumPtr m = NewSelfIllum();
    m->p.alphaTest = c.alphaTest;
    m->p.illumTextureOn = c.illumOn;
    m->p.secondTextureOn = c.secondOn;
    m->p.illumTexture = c.illumSet ? &illum.holder : nullptr;
    m->p.secondTexture = &second.holder;
    m->p.alphaRef = 0.75f;
    AlphaTestInfo info;
    // Filled in beforehand so that a null result has to be written by the call and cannot be a
    // leftover.
    info.texture = &illum.holder;
    m->GetAlphaTestInfo(&info);
    EXPECT_EQ(info.texture, c.want);
    // The reference is checked only when there is a source, because it has no use without one.
    if (c.want) {
      EXPECT_EQ(info.reference, 0.75f);
    }
  }
}

TEST(SelfIllum, ParametersAndCopies) {
  SelfIllumPtr m = NewSelfIllum();
  EXPECT_EQ(m->SetVector3Param(0x10001, 1, 2, 3, 4), 1u);
  // The first and third components change places on the way in, so (1, 2, 3) is stored as (3, 2,
  // 1), while the fourth goes through as given.
  EXPECT_EQ(std::vector<float>(m->p.colour0, m->p.colour0 + 4), (std::vector<float>{3, 2, 1, 4}));
  EXPECT_EQ(m->SetFloatParam(0x10021, 5.0f), 1u);
  // Single components are stored without the swap: 0x10021 writes colour0[0] directly and 0x10024
  // writes colour0[3].
  EXPECT_EQ(m->p.colour0[0], 5.0f);
  EXPECT_EQ(m->SetFloatParam(0x10024, 6.0f), 1u);
  EXPECT_EQ(m->p.colour0[3], 6.0f);
  m->p.colour1[3] = 0.5f;
  EXPECT_EQ(m->SetVector3Param(0x70001, 7, 8, 9, 10), 1u);
  // The same swap applies to colour1, but here the fourth argument, 10, is dropped and the 0.5 set
  // before stays.
  EXPECT_EQ(std::vector<float>(m->p.colour1, m->p.colour1 + 4), (std::vector<float>{9, 8, 7, 0.5f})) << "w kept";
  EXPECT_EQ(m->SetFloatParam(0x70005, 4.0f), 1u);
  EXPECT_EQ(m->p.intensity, 4.0f);
  // Unknown identifiers change nothing and report handled.
  const SelfIllumParams before = m->p;
  EXPECT_EQ(m->SetFloatParam(0x10016, 9.0f), 1u);
  // The identifier is a known vector parameter, but setting it as an integer must leave the colour
  // untouched.
  EXPECT_EQ(m->SetIntParam(0x10001, 0), 1u);
  // The getter answers -1 even for an identifier that the float setter accepts.
  EXPECT_EQ(m->GetFloatParam(0x10021), -1.0f);
  for (int i = 0; i < 4; ++i) {
    EXPECT_EQ(before.colour0[i], m->p.colour0[i]);
    EXPECT_EQ(before.colour1[i], m->p.colour1[i]);
  }
  EXPECT_EQ(before.intensity, m->p.intensity);

  m->uvStack.Add("Zev_UVModifier_Translation");
  std::unique_ptr<Material, Destroyer> copy(m->Clone(false));
  ASSERT_NE(copy, nullptr);
  const auto& same = static_cast<const SelfIllum&>(*copy);
  EXPECT_EQ(same.p.intensity, 4.0f);
  EXPECT_EQ(same.uvStack.count, 1);

  // An opaque material converts: colour with w 1, alpha test, texture and
  // its colour stack, blend mode 28.
  zevmattest::FakeTexture colour;
  std::unique_ptr<Material, Destroyer> opaque(g_BasicOpaqueTemplate.Create());
  ASSERT_NE(opaque, nullptr);
  BasicOpaque& o = static_cast<BasicOpaque&>(*opaque);
  // Gives 0.125, 0.25, 0.375 and 0.5. The last one must not carry over, as the converted colour
  // has w = 1.
  for (int i = 0; i < 4; ++i) o.p.colour[i] = 0.125f * float(i + 1);
  o.p.maskOn = 1;
  o.p.alphaReference = 0.625f;
  // A fresh self-illuminated material has its first texture switched on, so a 0 after the
  // conversion shows that the switch was copied.
  o.p.colourOn = 0;
  o.p.colourTexture = &colour.holder;
  o.colourStack.Add("Zev_UVModifier_Scale");
  SelfIllumPtr converted = NewSelfIllum();
  EXPECT_EQ(converted->CopyFrom(o, false), 1u);
  EXPECT_EQ(std::vector<float>(converted->p.colour0, converted->p.colour0 + 4),
            (std::vector<float>{0.125f, 0.25f, 0.375f, 1.0f}));
  EXPECT_EQ(converted->p.alphaTest, 1u);
  EXPECT_EQ(converted->p.alphaRef, 0.625f);
  EXPECT_EQ(converted->p.illumTextureOn, 0u);
  EXPECT_EQ(converted->p.illumTexture, &colour.holder);
  EXPECT_EQ(converted->p.blendMode, 28u);
  EXPECT_EQ(converted->uvStack.count, 1);
  // Both materials now point at the test's texture, so both let go of it before they are
  // destroyed.
  o.p.colourTexture = nullptr;
  converted->p.illumTexture = nullptr;
  // Any other class is refused, and a clone from it is null.
  zevmattest::ProbeMaterial probe;
  // A source of an unrelated class gives 0, so callers have to check the result before using the
  // target.
  EXPECT_EQ(NewSelfIllum()->CopyFrom(probe, false), 0u);
}

std::vector<uint8_t> SelfIllumBlock(const testsupport::SelfIllumValues& v, bool bigEndian) {
  testsupport::ResourceFileWriter w(0, 0, bigEndian);
  testsupport::WriteSelfIllum(w, v);
  return w.Payload();
}

TEST(SelfIllumLoad, EveryVersionInBothByteOrders) {
  for (bool bigEndian : {false, true}) {
    for (uint32_t version : {0u, 1u, 2u, 3u}) {
      SCOPED_TRACE(testing::Message() << "version " << version << (bigEndian ? " big" : " little"));
      testsupport::SelfIllumValues v;
      v.version = version;
      // Code 14 loads as mode 28, which differs from the default 27, so a mode that was not read
      // would show.
      v.blendCode = 14;
      const std::vector<uint8_t> bytes = SelfIllumBlock(v, bigEndian);
      SelfIllumPtr m = NewSelfIllum();
      uint32_t consumed = 0;
      ASSERT_TRUE(zevmattest::LoadBlock(*m, bytes, bigEndian, &consumed));
      EXPECT_EQ(consumed, bytes.size());
      // A default-constructed struct supplies the expected value for each field that a version
      // does not store.
      const SelfIllumParams d;
      const SelfIllumParams& p = m->p;
      // The versions do not build on each other: 1 and 3 store the forward mode, colour1 and
      // intensity, while 0 and 2 leave them at their defaults. Alpha test and reference begin with
      // version 2, and the legacy word is read in version 1 alone.
      const bool full = version == 1 || version == 3;
      EXPECT_EQ(p.opacity, 0.75f);
      EXPECT_EQ(p.blendMode, 28u);
      EXPECT_EQ(p.forwardMode, full ? 1u : d.forwardMode);
      for (int i = 0; i < 4; ++i) {
        EXPECT_EQ(p.colour0[i], v.colour0[i]) << i;
        EXPECT_EQ(p.colour1[i], full ? v.colour1[i] : d.colour1[i]) << i;
      }
      EXPECT_EQ(p.intensity, full ? 2.0f : d.intensity);
      EXPECT_EQ(p.scale, 3.0f);
      EXPECT_EQ(p.alphaTest, version > 1 ? 1u : d.alphaTest);
      EXPECT_EQ(p.alphaRef, version > 1 ? 0.25f : d.alphaRef);
      EXPECT_EQ(p.legacyWord, version == 1 ? 9.0f : d.legacyWord);
      EXPECT_EQ(p.secondTextureOn, 1u) << "stored as 0 or 1";
      EXPECT_EQ(m->uvStack.count, 1);
    }
  }
}

TEST(SelfIllumLoad, CutNewerAndDamagedBlocksChangeNothingAndRequestNothing) {
  zevmattest::CountingTextureSource source;
  testsupport::SelfIllumValues v;
  v.illumKey = 0xD0;
  v.secondKey = 0xD1;
  const std::vector<uint8_t> full = SelfIllumBlock(v, true);
  // Each length short of the whole must fail and leave mode 27, scale 1 and an empty stack,
  // whatever had been read before the cut.
  for (size_t cut = 0; cut < full.size(); ++cut) {
    SelfIllumPtr m = NewSelfIllum(&source);
    EXPECT_FALSE(zevmattest::LoadBlock(*m, std::vector<uint8_t>(full.begin(), full.begin() + long(cut)), true))
        << cut;
    EXPECT_EQ(m->p.blendMode, 27u) << cut;
    EXPECT_EQ(m->p.scale, 1.0f) << cut;
    EXPECT_EQ(m->uvStack.count, 0) << cut;
  }
  // A version above the newest must be refused and not read as the newest one, since its layout is
  // unknown to the loader.
  v.version = SelfIllum::kNewestVersion + 1;
  EXPECT_FALSE(zevmattest::LoadBlock(*NewSelfIllum(&source), SelfIllumBlock(v, true), true));
  EXPECT_TRUE(source.keys.empty());
  // The full block was written before the version was raised, so it must still load, asking for
  // the first key and then the second.
  EXPECT_TRUE(zevmattest::LoadBlock(*NewSelfIllum(&source), full, true));
  EXPECT_EQ(source.keys, (std::vector<big::Key>{0xD0, 0xD1}));
  for (bool bigEndian : restest::kByteOrders) {
    restest::ReadDamagedVariants(SelfIllumBlock(testsupport::SelfIllumValues{}, bigEndian), bigEndian,
                                 [&source](StreamReader& reader) {
                                   SelfIllumPtr m = NewSelfIllum(&source);
                                   // Keys from earlier loads stay in the list, so the check
                                   // compares its length before and after the load.
                                   const size_t asked = source.keys.size();
                                   // Damage may hit a byte that still reads as a valid value, so a
                                   // successful load is accepted. The rule tested is that a failed
                                   // one leaves the defaults and asks for no texture.
                                   if (m->Load(reader)) return;
                                   EXPECT_TRUE(m->p.blendMode == 27u && m->uvStack.count == 0);
                                   EXPECT_EQ(source.keys.size(), asked);
                                 });
  }
}

}  // namespace
