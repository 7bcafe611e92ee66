// A generator's material list: its reference, the list command, the
// material flags of the particle visual and the generator's own material
// copies, against probe materials.
#include <gtest/gtest.h>

#include <algorithm>

#include "../lighting/settingsfakes.h"
#include "../materials/materialprobe.h"
#include "core/base/geometrypool.h"
#include "core/frame/renderer.h"
#include "effects/particlegenerator.h"
#include "core/frame/particleservice.h"
#include "effects/particlevisual.h"
#include "materials/materiallist.h"
#include "visuals/geometricvisual.h"
#include "testsupport/resource/resourcetestutil.h"
#include "testsupport/zev/particlemodelbuilder.h"
#include "core/base/servicehandles.h"

namespace {

using zev::ParticleGenerator;

class ParticleMaterials : public ::testing::Test {
 protected:
  void SetUp() override {
    for (MaterialList* list : {m_List, m_Other}) {
      m_Preloader.Register(big::Key{}, list);
      ASSERT_TRUE(list->Resize(2));
      const uint32_t flags[2] = {0x40, 0x400};
      for (uint32_t i = 0; i < 2; ++i) {
        ASSERT_TRUE(list->entries[i]->AppendLayer(zevmattest::g_ProbeTemplate.Create()));
        static_cast<zevmattest::ProbeMaterial*>(list->entries[i]->layers[0])->p.flagBits = flags[i];
      }
    }
    m_Builder.Types(2);
    m_Builder.model.GetType(0)->materialIndex = 0;
    m_Builder.model.GetType(1)->materialIndex = 1;
    m_Builder.model.SetMaterialList(m_List);
  }
  void TearDown() override {
    // The model borrowed the test's reference: it must not release it.
    m_Builder.model.SetMaterialList(nullptr);
    EXPECT_EQ(m_Preloader.GetRefCount(m_List), 1) << "every generator let its reference go";
    EXPECT_EQ(m_Preloader.GetRefCount(m_Other), 1);
    m_List->Release();
    m_Other->Release();
  }

  restest::FakePreloader m_Preloader;
  MaterialList* m_List = new MaterialList;
  MaterialList* m_Other = new MaterialList;
  testsupport::ParticleModelBuilder m_Builder;
};

TEST_F(ParticleMaterials, GeneratorsHoldTheModelsListAndTheCommandReplacesIt) {
  testsupport::ScopedRandom random;
  zev::Zev_PARticule v;
  ParticleGenerator a(&v), b(&v);
  ASSERT_TRUE(a.SetModel(&m_Builder.model));
  ASSERT_TRUE(b.SetModel(&m_Builder.model));
  EXPECT_EQ(a.materialList, m_List);
  EXPECT_EQ(m_Preloader.GetRefCount(m_List), 3);
  ASSERT_TRUE(v.ResizeEmitters(2));
  v.emitters[0] = &a;
  EXPECT_EQ(v.GetMaterialFlags(nullptr, nullptr) & 0x440u, 0x440u);
  // 0xffff names no material.
  m_Builder.model.GetType(1)->materialIndex = 0xFFFF;
  EXPECT_EQ(v.GetMaterialFlags(nullptr, nullptr) & 0x440u, 0x40u);

  // Kind 5 carries the list as a whole pointer; a record too short for
  // one changes nothing.
  MaterialList* other = m_Other;
  zev::ParticleCommand set = ParticleGenerator::MakeCommand(&a, ParticleGenerator::kCmdSetWord, &other, sizeof(other));
  zev::ParticleCommand cut = set;
  cut.header.m_Size = static_cast<uint16_t>(sizeof(DeferredCall) + 4);
  EXPECT_EQ(a.Execute(&cut.header), 0u);
  EXPECT_EQ(a.materialList, m_List);
  EXPECT_EQ(a.Execute(&set.header), 0u);
  EXPECT_EQ(a.materialList, m_Other);
  EXPECT_EQ(m_Preloader.GetRefCount(m_List), 2);
  EXPECT_EQ(m_Preloader.GetRefCount(m_Other), 2);
  // Without any list the generator draws as one without materials.
  a.SetMaterialList(nullptr);
  EXPECT_EQ(v.GetMaterialFlags(nullptr, nullptr), Visual::kNoMaterialFlags);
  v.emitters[0] = nullptr;
}

// Mesh particles (render kind 2) answer for their meshes: none is drawn
// as a generator without materials, one is lit opaque geometry that takes
// the visual's list when it has none. Model-tile sprites (kind 4) are
// plain sprites here.
TEST_F(ParticleMaterials, MeshParticlesAnswerForTheirMeshes) {
  testsupport::ScopedRandom random;
  Zev_geometric mesh;
  struct Case {
    const char* name;
    uint32_t kind;
    bool mesh, ownList;
    uint32_t flags;
    MaterialList* listAfter;
  } cases[] = {
      {"meshes, none placed", zev::ParticleSystem::kMeshes, false, true, Visual::kNoMaterialFlags, m_List},
      {"meshes, own list", zev::ParticleSystem::kMeshes, true, true, 0x20000008u | 0x440u, m_List},
      {"meshes, the visual's list", zev::ParticleSystem::kMeshes, true, false, 0x20000008u | 0x440u, m_Other},
      {"tiled sprites", zev::ParticleSystem::kTiledSprites, true, true, 0x440u, m_List},
      {"tiled sprites, no list", zev::ParticleSystem::kTiledSprites, true, false, Visual::kNoMaterialFlags, nullptr},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    m_Builder.model.Settings().mu32_RenderKind = c.kind;
    m_Builder.model.Settings().mu32_VisualCount = 1;
    m_Builder.model.SetVisual(0, c.mesh ? &mesh : nullptr);
    zev::Zev_PARticule v;
    {
      ParticleGenerator g(&v);
      ASSERT_TRUE(g.SetModel(&m_Builder.model));
      if (!c.ownList) g.SetMaterialList(nullptr);
      ASSERT_TRUE(v.ResizeEmitters(1));
      v.emitters[0] = &g;
      // The probe materials add flags of their own.
      constexpr uint32_t kSeen = 0x20000008u | 0x440u | Visual::kNoMaterialFlags;
      EXPECT_EQ(v.GetMaterialFlags(m_Other, nullptr) & kSeen, c.flags);
      EXPECT_EQ(g.materialList, c.listAfter);
      // Asking again changes nothing.
      EXPECT_EQ(v.GetMaterialFlags(m_Other, nullptr) & kSeen, c.flags);
      g.Detach();
      v.emitters[0] = nullptr;
    }
    m_Builder.model.SetVisual(0, nullptr);
  }
  m_Builder.model.Settings().mu32_VisualCount = 0;
  m_Builder.model.Settings().mu32_RenderKind = zev::ParticleSystem::kSprites;
}

TEST_F(ParticleMaterials, InstanceMaterialsAreMadeOnceAndGoWithTheList) {
  testsupport::ScopedRandom random;
  ParticleGenerator g(nullptr);
  ASSERT_TRUE(g.SetModel(&m_Builder.model));
  MultiMaterial* copy = g.GetInstanceMaterial(1);
  ASSERT_NE(copy, nullptr);
  EXPECT_NE(copy, m_List->entries[1]) << "a copy, not the list's entry";
  EXPECT_EQ(g.GetInstanceMaterial(1), copy) << "cached";
  EXPECT_EQ(g.GetInstanceMaterial(2), nullptr) << "no such material";
  EXPECT_EQ(g.instanceMaterials.pairCount, 1u);
  // A rebuild and a new list both drop the copies.
  g.Rebuild();
  EXPECT_EQ(g.instanceMaterials.pairCount, 0u);
  ASSERT_NE(g.GetInstanceMaterial(0), nullptr);
  g.SetMaterialList(m_Other);
  EXPECT_EQ(g.instanceMaterials.pairCount, 0u);
  EXPECT_EQ(g.GetInstanceMaterial(5), nullptr);
}

// The scripts' per-instance copy of a sub-effect's material: the
// generator's own copy, or, for systems drawn through instances of the
// generator's own, none while it has no such instance.
TEST_F(ParticleMaterials, ScriptCopiesComeFromTheGeneratorOrItsOwnInstances) {
  testsupport::ScopedRandom random;
  zev::Renderer renderer;
  zev::ParticleService service(renderer);
  ParticleGenerator g(nullptr);
  ASSERT_TRUE(g.SetModel(&m_Builder.model));
  renderer::MaterialHandle* copy = service.CreateEmitterInstanceAnim(reinterpret_cast<renderer::EmitterHandle*>(&g), 1);
  ASSERT_NE(copy, nullptr);
  EXPECT_EQ(zev::MaterialOf(copy), g.GetInstanceMaterial(1));
  EXPECT_EQ(service.CreateEmitterInstanceAnim(reinterpret_cast<renderer::EmitterHandle*>(&g), 1), copy) << "one per material number";
  EXPECT_EQ(service.CreateEmitterInstanceAnim(reinterpret_cast<renderer::EmitterHandle*>(&g), 7), nullptr);
  m_Builder.model.Settings().mu32_KindClass = 2;
  ASSERT_EQ(g.meshCount, 0u);
  EXPECT_EQ(service.CreateEmitterInstanceAnim(reinterpret_cast<renderer::EmitterHandle*>(&g), 0), nullptr);
  EXPECT_EQ(g.instanceMaterials.pairCount, 1u) << "nothing made on the generator";
  EXPECT_EQ(service.CreateEmitterInstanceAnim(nullptr, 0), nullptr);
}

// Each generator holds one reference to its model's texture, registered
// with the device, for as long as it runs that model.
TEST(ParticleTextures, GeneratorsHoldTheModelsTextureWhileTheyRunIt) {
  testsupport::ScopedRandom random;
  // Generators give the texture back to the source the model has it from.
  settingstest::FakeTextureSource textures;
  zev::GeometryBuildTarget target;
  target.mp_Textures = &textures;
  testsupport::ParticleModelBuilder first(&target), second(&target);
  first.Types(1);
  second.Types(1);
  Texture* a = textures.Make();  // the models' own references
  Texture* b = textures.Make();
  first.model.SetTexture(a);
  second.model.SetTexture(b);
  {
    ParticleGenerator g(nullptr), h(nullptr);
    ASSERT_TRUE(g.SetModel(&first.model));
    ASSERT_TRUE(h.SetModel(&first.model));
    ASSERT_TRUE(g.SetModel(&first.model));  // the same model again: no second reference
    EXPECT_EQ(textures.Count(a), 3);
    EXPECT_EQ(g.texture, a);
    EXPECT_NE(std::find(textures.m_Registered.begin(), textures.m_Registered.end(), a), textures.m_Registered.end());

    ASSERT_TRUE(g.SetModel(&second.model));
    EXPECT_EQ(textures.Count(a), 2);
    EXPECT_EQ(textures.Count(b), 2);
    h.Detach();
    EXPECT_EQ(textures.Count(a), 1);
    EXPECT_EQ(h.texture, nullptr);
  }
  EXPECT_EQ(textures.Count(b), 1) << "the generator let go when destroyed";
}

}  // namespace
