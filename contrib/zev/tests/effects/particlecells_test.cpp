// A particle visual in the visibility manager's cells: its embedded instance
// is placed, the generators' mesh instances ride its chain.
#include <gtest/gtest.h>

#include <algorithm>
#include <vector>

#include "../core/visibilitysupport.h"
#include "effects/particlegenerator.h"
#include "effects/particlevisual.h"
#include "testsupport/zev/particlemodelbuilder.h"
#include "visuals/geometricvisual.h"
#include "visuals/visualinstance.h"

namespace {

using zev::ParticleGenerator;
using zev::Zev_PARticule;
using zevvistest::CellIdsOf;

// Follows mp_Next and lists what hangs behind the head, in chain order. The head itself is left
// out, so an empty result means that nothing is linked to it.
std::vector<const ViewOwner*> ChainOf(const ViewOwner& head) {
  std::vector<const ViewOwner*> chain;
  for (const ViewOwner* o = head.mp_Next; o; o = o->mp_Next) chain.push_back(o);
  return chain;
}

// Scene 0 with flat cells 1 to 4, from which the test picks its places, and a one-type mesh model
// whose two visual slots point at the fixture's own meshes.
class ParticleCells : public zevvistest::VisibilityFixture {
 protected:
  void SetUp() override {
    VisibilityFixture::SetUp();
    m_Manager->ResetScene(0, 5);
    for (uint32_t cell = 1; cell < 5; ++cell) m_Manager->CreateFlatCell(0, cell);
    m_Manager->FinishScene(0);
    b.Types(1).Bursts(4, 1, 1.0f);
    b.model.Settings().mu32_RenderKind = zev::ParticleSystem::kMeshes;
    b.model.Settings().mu32_VisualCount = 2;
    b.model.SetVisual(0, &meshA);
    b.model.SetVisual(1, &meshB);
  }
  void TearDown() override {
    // The model's slots point at meshA and meshB, so they are emptied while both still exist.
    b.model.SetVisual(0, nullptr);
    b.model.SetVisual(1, nullptr);
    VisibilityFixture::TearDown();
  }
  Zev_geometric meshA, meshB;
  testsupport::ParticleModelBuilder b;
};

TEST_F(ParticleCells, LinkedMeshInstancesFollowTheEmbeddedInstance) {
  Zev_PARticule v;  // not drawn yet: the generator leaves its instances out of the chain
  ParticleGenerator g(&v);
  ASSERT_TRUE(g.SetModel(&b.model));
  ASSERT_EQ(g.meshCount, 2u);
  EXPECT_TRUE(ChainOf(v.particleInstance).empty());

  v.LinkInstances(g);
  v.LinkInstances(g);  // twice: still each once
  const std::vector<const ViewOwner*> both = ChainOf(v.particleInstance);
  ASSERT_EQ(both.size(), 2u);
  EXPECT_NE(both[0], both[1]);
  // The order in the chain is left open: each mesh instance only has to be in it somewhere.
  for (uint32_t i = 0; i < 2; ++i) EXPECT_NE(std::find(both.begin(), both.end(), g.meshInstances[i]), both.end());

  m_Renderer->Lock();
  const uint16_t cells[] = {1, 3};
  v.SetCells(m_Manager, true, cells, 2);
  EXPECT_EQ(CellIdsOf(v.particleInstance), (std::vector<uint16_t>{1, 3}));
  for (uint32_t i = 0; i < 2; ++i) EXPECT_TRUE(CellIdsOf(*g.meshInstances[i]).empty()) << "chained, not placed";
  const uint16_t other[] = {4};
  // A null manager still moves the instance, and the new list replaces the old one: 1 and 3 give
  // way to 4 alone.
  v.SetCells(nullptr, true, other, 1);
  EXPECT_EQ(CellIdsOf(v.particleInstance), (std::vector<uint16_t>{4}));
  // With false the two cells passed are not entered: the instance leaves cell 4 and loses
  // kFlagInCells.
  v.SetCells(nullptr, false, cells, 2);
  EXPECT_TRUE(CellIdsOf(v.particleInstance).empty());
  EXPECT_EQ(v.particleInstance.mu32_OwnerFlags & ViewOwner::kFlagInCells, 0u);
  m_Renderer->Unlock();

  // Unlinking has to undo both sides, the head's chain and the kFlagChained bit of each mesh
  // instance.
  v.UnlinkInstances(g);
  EXPECT_TRUE(ChainOf(v.particleInstance).empty());
  for (uint32_t i = 0; i < 2; ++i) EXPECT_EQ(g.meshInstances[i]->mu32_OwnerFlags & ViewOwner::kFlagChained, 0u);
}

}  // namespace
