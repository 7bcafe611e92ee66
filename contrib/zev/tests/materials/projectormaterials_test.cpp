// The shadow-only and projector materials: render flags and the reported
// programs, the alpha-test record, projector slots and their defines, fade
// and projection constants following the owner, and both stored blocks in
// both byte orders with damaged input.
#include <gtest/gtest.h>

#include <cstring>
#include <memory>
#include <vector>

#include "../core/coresupport.h"
#include "core/base/internalresources.h"
#include "materialprobe.h"
#include "materials/multimaterial.h"
#include "materials/projectormaterial.h"
#include "materials/shadowonly.h"
#include "testsupport/resource/resourcefilewriter.h"
#include "testsupport/zev/materialwriter.h"

namespace {

// Tests two materials made from global templates: one that reports a single program in two
// positions, and one that collects projections in four slots and turns them into defines and
// shader constants. NewOf creates each material and the deleter ends it through Destroy.
// ProjectorRecord supplies the raw bytes that AddProjection takes; the constants appear once
// EnsurePrograms has run, so the tests add first, build second and read registers last. The
// fixture puts known define bits into the global projector template and resets it afterwards. The
// load test needs no renderer and feeds stored blocks whole and cut short.
struct ProjectorDestroyer {
  void operator()(Material* m) const { m->Destroy(false); }
};
// The cast is unchecked, so T has to be the class that the template creates.
template <class T>
std::unique_ptr<T, ProjectorDestroyer> NewOf(const MaterialTemplate& t,
                                             zev::TextureSourceInterface* textures = nullptr) {
  return std::unique_ptr<T, ProjectorDestroyer>(static_cast<T*>(zevmattest::WithTextures(t.Create(), textures)));
}

// A description as the script layer lays it out.
struct ProjectorRecord {
  // The zero fill matters: the constructor leaves the position and the y and z of the direction
  // alone, and they must read as 0.
  uint8_t bytes[ProjectorDescription::kSize] = {};
  // Copied bytewise because a byte array gives no promise of float alignment.
  void F(uint32_t offset, float v) { std::memcpy(bytes + offset, &v, 4); }
  ProjectorRecord(float fade = 0.5f, float value = 1.0f) {
    F(ProjectorDescription::kDirection, 1.0f);  // along +x
    F(ProjectorDescription::kHalfWidth, 2.0f);
    F(ProjectorDescription::kHalfHeight, 2.0f);
    F(ProjectorDescription::kNear, 0.0f);
    F(ProjectorDescription::kFar, 10.0f);
    F(ProjectorDescription::kFade, fade);
    F(ProjectorDescription::kValue, value);
  }
};

// An owner that only gives its frame: a translation.
struct ProjectorTestOwner : MaterialInstanceOwner {
  uint32_t GetRenderFlags() const override { return 0; }
  void UpdateRenderFlags() override {}
  void ClearMaterialLinks() override {}
  MaterialInstanceSet* GetMaterialInstanceSet() override { return nullptr; }
  MultiMaterial* FindMaterialInstance(uint32_t) override { return nullptr; }
  void AttachMaterialInstance(MultiMaterial*, uint32_t) override {}
  // The translation goes into row 3, so points are row vectors. The position is read again at each
  // call, which lets a test move the owner after a projection has been added.
  bool GetAttachFrame(int32_t, mth::Matrix44* out) const override {
    *out = mth::Matrix44::Identity();
    out->SetRow3(3, position);
    return true;
  }
  mth::Vector3 position{0, 0, 0};
};

class ProjectorOnRenderer : public zevcoretest::RendererOnDevice {
 protected:
  void SetUp() override {
    RendererOnDevice::SetUp();
    ASSERT_TRUE(Attach(0));
    // Each define gets a bit of its own from 20 up, so a program's masks show exactly which
    // defines were set.
    for (uint32_t i = 0; i < ProjectorMaterialTemplate::kDefineCount; ++i)
      g_ProjectorMaterialTemplate.defines[i] = 1ull << (20 + i);
  }
  void TearDown() override {
    // The template is global, so bits left in it would reach the tests that run later.
    g_ProjectorMaterialTemplate.Reset();
    RendererOnDevice::TearDown();
  }
  static uint64_t D(ProjectorMaterialTemplate::Define d) { return g_ProjectorMaterialTemplate.defines[d]; }
};

TEST_F(ProjectorOnRenderer, ShadowOnlyReportsItsOneProgramTwice) {
  // Mode 1 turns flags 2 into 3 and goes with an alpha-test texture and an alpha-tested program.
  // The 0.5 reference is expected in both modes.
  const struct {
    uint32_t mode, flags;
    bool alphaTested;
  } cases[] = {{0, 2, false}, {1, 3, true}};
  zevmattest::FakeTexture texture;
  for (const auto& c : cases) {
    SCOPED_TRACE(c.mode);
    auto m = NewOf<ShadowOnly>(g_ShadowOnlyTemplate);
    m->m_ShadowMode = c.mode;
    m->m_Texture = &texture.holder;
    EXPECT_EQ(m->ComputeRenderFlags(), c.flags);
    EXPECT_EQ(m->GetExcludedRenderFlags(), 8u);
    AlphaTestInfo info;
    m->GetAlphaTestInfo(&info);
    EXPECT_EQ(info.texture, c.alphaTested ? &texture.holder : nullptr);
    EXPECT_EQ(info.reference, 0.5f);
    zev::DrawMaterial* out[5] = {};
    uint32_t flags[5] = {};
    // Two positions are reported although they hold one program, the one kept in programs[1].
    ASSERT_EQ(m->GetPrograms(m_Renderer->GetFrameClock(), out, flags), 2u);
    EXPECT_EQ(m->HasPrograms(), 2u);
    EXPECT_EQ(out[0], out[1]);
    EXPECT_EQ(out[0], m->programs[1]);
    EXPECT_EQ(out[0]->mu8_Effect, 254u);
    EXPECT_EQ(out[0]->mu8_Technique, 0u);
    EXPECT_EQ((out[0]->mu8_Flags & zev::DrawMaterial::kAlphaTested) != 0, c.alphaTested);
    // A rebuild reuses the block both positions share.
    m->InvalidatePrograms();
    ASSERT_EQ(m->GetPrograms(m_Renderer->GetFrameClock(), out, flags), 2u);
    EXPECT_EQ(out[0], out[1]);
    // The texture belongs to the test, so the material lets go of it before it is destroyed at the
    // end of the pass.
    m->m_Texture = nullptr;
  }
  EXPECT_TRUE(g_ShadowOnlyTemplate.IsPending());
}

TEST_F(ProjectorOnRenderer, SlotsRotateOnceFourAreInUseAndSetTheirDefines) {
  using T = ProjectorMaterialTemplate;
  auto m = NewOf<ProjectorMaterial>(g_ProjectorMaterialTemplate);
  EXPECT_EQ(m->ComputeRenderFlags(), 0u);
  // With nothing added the build returns 0 and leaves the entry null, so code that reads
  // programs[0] after a build has to allow for null.
  EXPECT_EQ(m->EnsurePrograms(m_Renderer->GetFrameClock()), 0u);
  EXPECT_EQ(m->programs[0], nullptr) << "nothing to project";
  // Six adds into four slots give 0, 1, 2, 3 and then 0, 1 again: the fifth and sixth take over
  // the oldest slots, and the count stays at 4.
  std::vector<int32_t> slots;
  for (int i = 0; i < 6; ++i) {
    ProjectorRecord record;
    slots.push_back(m->AddProjection(record.bytes, 0xFFFFFFFFu, 0));
    if (i == 2) {
      m->EnsurePrograms(m_Renderer->GetFrameClock());
      ASSERT_NE(m->programs[0], nullptr);
      // Three projections set the defines for the second and third but not the fourth. The
      // combined mask keeps unrelated define bits out of the comparison.
      const uint64_t projDefines = D(T::kProj2) | D(T::kProj3) | D(T::kProj4);
      EXPECT_EQ(m->programs[0]->mu64_VertexDefines & projDefines, D(T::kProj2) | D(T::kProj3));
      EXPECT_EQ(m->programs[0]->mu64_PixelDefines & projDefines, D(T::kProj2) | D(T::kProj3));
    }
  }
  EXPECT_EQ(slots, (std::vector<int32_t>{0, 1, 2, 3, 0, 1}));
  EXPECT_EQ(m->m_ProjectorCount, 4u);
  EXPECT_EQ(m->GetIntParam(ProjectorMaterial::kParamProjectorCount), 4);
  EXPECT_EQ(m->GetIntParam(1), -1);
  EXPECT_EQ(m->ComputeRenderFlags(), 0x808088u);
  m->m_Flags = ProjectorMaterial::kFlagSpecularLighting;
  // The specular flag adds bit 0x20000000 and leaves the bits of 0x808088 as they were.
  EXPECT_EQ(m->ComputeRenderFlags(), 0x20808088u);
}

TEST_F(ProjectorOnRenderer, FadesAreClampedIntoThePixelConstants) {
  auto m = NewOf<ProjectorMaterial>(g_ProjectorMaterialTemplate);
  // The expected factors are reciprocals of the fade held between 0.01 and 1: 0 gives 100, 2 gives
  // 1, 0.5 gives 2 and 0.25 gives 4. The lower bound also avoids a division by zero.
  const float fades[4] = {0.0f, 2.0f, 0.5f, 0.25f};
  for (float fade : fades) {
    // Adding 1 gives the slots the distinct values 1, 3, 1.5 and 1.25, so a value landing in the
    // wrong slot would show.
    ProjectorRecord record(fade, fade + 1.0f);
    m->AddProjection(record.bytes, 0xFFFFFFFFu, 0);
  }
  m->EnsurePrograms(m_Renderer->GetFrameClock());
  ASSERT_NE(m->programs[0], nullptr);
  float(*pixel)[4] = m->programs[0]->PixelConstants();
  EXPECT_FLOAT_EQ(pixel[0][0], -100.0f);
  EXPECT_FLOAT_EQ(pixel[0][1], 100.0f);
  EXPECT_FLOAT_EQ(pixel[0][2], -1.0f);
  EXPECT_FLOAT_EQ(pixel[0][3], 1.0f);
  EXPECT_FLOAT_EQ(pixel[1][1], 2.0f);
  EXPECT_FLOAT_EQ(pixel[1][3], 4.0f);
  EXPECT_FLOAT_EQ(pixel[2][1], 3.0f) << "slot values";
  EXPECT_FLOAT_EQ(pixel[5][2], 0.5f) << "B fourth before third";
  EXPECT_FLOAT_EQ(pixel[5][3], 1.0f);
}

TEST_F(ProjectorOnRenderer, ARelativeProjectorFollowsItsOwner) {
  ProjectorTestOwner instance;
  instance.position = mth::Vector3(5, 0, 0);
  MultiMaterial multi;
  multi.owner = &instance;
  auto m = NewOf<ProjectorMaterial>(g_ProjectorMaterialTemplate);
  m->owner = &multi;
  ProjectorRecord record;
  record.F(ProjectorDescription::kPosition, 5.0f);  // at the owner
  // The last argument is 1 here and 0 in the other tests. Owner and projector share the point x =
  // 5, so a projector that follows stays centred wherever the owner goes.
  m->AddProjection(record.bytes, 0xFFFFFFFFu, 1);
  // The owner moves sideways; the projector goes with it.
  instance.position = mth::Vector3(5, 3, 0);
  m->EnsurePrograms(m_Renderer->GetFrameClock());
  ASSERT_NE(m->programs[0], nullptr);
  float(*c)[4] = m->programs[0]->VertexConstants();
  // A texture coordinate is the dot product of the point, with w = 1, and one register: register 0
  // gives u and register 1 gives v.
  const auto project = [&](float x, float y, float z, uint32_t column) {
    return x * c[column][0] + y * c[column][1] + z * c[column][2] + c[column][3];
  };
  // The projector's centre maps to the middle of the texture.
  EXPECT_NEAR(project(5, 3, 0, 0), 0.5f, 1e-5);
  EXPECT_NEAR(project(5, 3, 0, 1), 0.5f, 1e-5);
  // Where it was is now three units (three quarters of the half width off
  // the middle) to the side.
  const float oldU = project(5, 0, 0, 0), oldV = project(5, 0, 0, 1);
  // The texture spans the full width of 4, so 3 units are 3 / 4 = 0.75 in texture coordinates.
  // Summing both distances avoids assuming which of u and v runs along the move.
  EXPECT_NEAR(std::fabs(oldU - 0.5f) + std::fabs(oldV - 0.5f), 0.75f, 1e-5);
  // Its direction register is the projector's axis, negated.
  EXPECT_NEAR(c[12][0], -1.0f, 1e-5);
  // The link was made by hand, so it is cut by hand before the material is destroyed.
  m->owner = nullptr;
}

std::vector<uint8_t> ProjectorBlock(const testsupport::ProjectorValues& v, bool bigEndian) {
  testsupport::ResourceFileWriter w(0, 0, bigEndian);
  testsupport::WriteProjector(w, v);
  return w.Payload();
}

TEST(ProjectorMaterialLoad, VersionsByteOrdersAndCutBlocks) {
  zevmattest::CountingTextureSource source;
  for (bool bigEndian : {false, true}) {
    for (uint32_t version : {0u, 1u}) {
      SCOPED_TRACE(testing::Message() << version << bigEndian);
      testsupport::ProjectorValues v;
      v.version = version;
      auto m = NewOf<ProjectorMaterial>(g_ProjectorMaterialTemplate);
      const std::vector<uint8_t> bytes = ProjectorBlock(v, bigEndian);
      uint32_t consumed = 0;
      ASSERT_TRUE(zevmattest::LoadBlock(*m, bytes, bigEndian, &consumed));
      // The loader must stop exactly at the end of the block, or whatever is read next from the
      // stream would be shifted.
      EXPECT_EQ(consumed, bytes.size());
      EXPECT_EQ(m->m_Flags, 0x18u) << "force bit cleared";
      EXPECT_EQ(m->m_BlendMode, version ? 39u : 37u);
      EXPECT_EQ(m->m_PixelParamA, version ? 0.75f : 0.5f);
      EXPECT_EQ(m->m_BumpParams[3], version ? 9.0f : 1.0f);
      EXPECT_EQ(m->m_PixelParamsB[2], version ? 12.0f : 1.0f);
      EXPECT_EQ(m->m_PixelParamsB[3], version ? 13.0f : 0.5f);
      EXPECT_EQ(m->m_PixelParamC, version ? 14.0f : 0.0f);
      EXPECT_EQ(m->m_UVStack.count, version ? 1 : 0);
    }
  }
  testsupport::ProjectorValues v;
  v.diffuse = 0xE0;
  const std::vector<uint8_t> full = ProjectorBlock(v, true);
  // Tries each length from 0 to one byte short of the whole. A failed load must leave flags and
  // stack as they were, even when the cut falls after those fields.
  for (size_t cut = 0; cut < full.size(); ++cut) {
    auto m = NewOf<ProjectorMaterial>(g_ProjectorMaterialTemplate, &source);
    EXPECT_FALSE(zevmattest::LoadBlock(*m, std::vector<uint8_t>(full.begin(), full.begin() + cut), true)) << cut;
    EXPECT_EQ(m->m_Flags, 0u) << cut;
    EXPECT_EQ(m->m_UVStack.count, 0) << cut;
  }
  // Texture requests may go out only after the whole block has been read, so the failed loads
  // leave no key behind.
  EXPECT_TRUE(source.keys.empty());
  // The same bytes uncut must load and ask for one key, which shows that the failures above came
  // from the cuts.
  auto whole = NewOf<ProjectorMaterial>(g_ProjectorMaterialTemplate, &source);
  EXPECT_TRUE(zevmattest::LoadBlock(*whole, full, true));
  EXPECT_EQ(source.keys, (std::vector<big::Key>{0xE0}));

  // The shadow-only block, both orders, then cut.
  for (bool bigEndian : {false, true}) {
    testsupport::ResourceFileWriter w(0, 0, bigEndian);
    testsupport::WriteShadowOnly(w, {});
    auto m = NewOf<ShadowOnly>(g_ShadowOnlyTemplate);
    ASSERT_TRUE(zevmattest::LoadBlock(*m, w.Payload(), bigEndian));
    EXPECT_EQ(m->m_ShadowMode, 1u);
    EXPECT_EQ(m->m_ExtraParams0[4], 6.0f);
    const std::vector<uint8_t> bytes = w.Payload();
    for (size_t cut = 0; cut < bytes.size(); ++cut) {
      // A new material for each cut keeps one failed load from hiding what the next one leaves
      // behind.
      auto cutMaterial = NewOf<ShadowOnly>(g_ShadowOnlyTemplate);
      EXPECT_FALSE(zevmattest::LoadBlock(*cutMaterial, std::vector<uint8_t>(bytes.begin(), bytes.begin() + cut),
                                         bigEndian));
      EXPECT_EQ(cutMaterial->m_ShadowMode, 0u);
    }
  }
}

}  // namespace
