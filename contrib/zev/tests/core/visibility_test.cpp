// The visibility manager: queued and immediate placement of owners in
// cells, the flag stack, scenes, cells, portals, occluders and the cell
// tree's queries.
#include <gtest/gtest.h>

#include <memory>

#include "core/base/servicehandles.h"
#include "engine/kernel/tests/failingallocator.h"
#include "kernel/geom/clip.h"
#include "kernel/services/visibility.h"
#include "visibilitysupport.h"

namespace {

using zevvistest::TestOwner;
using VisibilityManager = zevvistest::VisibilityFixture;

// Scene 0 with cells 1..n as flat cells with boxes along x: cell i spans
// x in [10 i, 10 i + 10).
void MakeRowOfVisibilityCells(zev::Zev_VisibilityManager* m, uint32_t cells) {
  m->ResetScene(0, cells + 1);
  for (uint32_t i = 1; i <= cells; ++i) {
    m->CreateFlatCell(0, i);
    m->SetCellBox(0, i, mth::Vector3(10.0f * i, 0, 0), mth::Vector3(10.0f * i + 10, 10, 10));
  }
  m->FinishScene(0);
}

TEST_F(VisibilityManager, BoundUnderItsInterfaceWithTheStartingState) {
  EXPECT_EQ(visibility::g_pManager.Get(), m_Manager);
  EXPECT_EQ(m_Manager->GetKind(), 2u);
  EXPECT_STREQ(m_Manager->GetClassDescriptor()->m_InterfaceName, "Zev_VisibilityManager_Interface");
  EXPECT_EQ(m_Manager->GetFlags(), 0x49u);
  EXPECT_EQ(m_Manager->CreateScene(), 1) << "scene 0 exists";

  // Flag stack: five words; a sixth push and a pop of the empty stack are
  // refused without changing the flags.
  ASSERT_TRUE(m_Manager->PushFlags(0, 9));
  EXPECT_EQ(m_Manager->GetFlags(), 9u);
  EXPECT_EQ(m_Manager->GetCulling(), 1u);
  EXPECT_EQ(m_Manager->GetDistanceCulling(), 1u);
  EXPECT_EQ(m_Manager->GetCullWithSecondaryView(), 0u);
  ASSERT_TRUE(m_Manager->PopFlags());
  EXPECT_EQ(m_Manager->GetFlags(), 0x49u);
  for (uint32_t i = 0; i < 5; ++i) ASSERT_TRUE(m_Manager->PushFlags(0xffffffff, 1u << (8 + i)));
  EXPECT_FALSE(m_Manager->PushFlags(0, 0));
  EXPECT_EQ(m_Manager->GetFlags(), 0x49u | 0x1f00u);
  for (uint32_t i = 0; i < 5; ++i) ASSERT_TRUE(m_Manager->PopFlags());
  EXPECT_FALSE(m_Manager->PopFlags());
  EXPECT_EQ(m_Manager->GetFlags(), 0x49u);
}

// Every renderer culls with a manager of its own; the name hands the first
// one's. An owner is moved and placed again in the manager holding it, and
// a renderer that goes lets go of the owners its manager still held, which
// may then outlive it.
TEST_F(VisibilityManager, EachRendererHoldsItsOwnersInItsOwnManagerAndLetsThemGoWhenItGoes) {
  auto second = std::make_unique<zev::Renderer>();
  zev::Zev_VisibilityManager* theirs = second->GetVisibilityManager();
  ASSERT_NE(theirs, nullptr);
  EXPECT_NE(theirs, m_Manager);
  EXPECT_EQ(visibility::g_pManager.Get(), m_Manager) << "the first renderer's stays bound";
  EXPECT_EQ(second->GetContext().GetVisibilityManager(), theirs);
  MakeRowOfVisibilityCells(theirs, 2);
  MakeRowOfVisibilityCells(m_Manager, 2);

  // Changes made under the second renderer's frame mutex act at once.
  second->Lock();
  auto* placed = new TestOwner(0x20);
  placed->SetBox(mth::Vector3(11, 1, 1), mth::Vector3(12, 2, 2));
  placed->PlaceInCells(theirs);
  EXPECT_EQ(placed->mp_Visibility, theirs);
  EXPECT_EQ(zevvistest::CellIdsOf(*placed), (std::vector<uint16_t>{1}));
  // Moved into the next cell and placed again: in the same manager's cells.
  placed->SetBox(mth::Vector3(21, 1, 1), mth::Vector3(22, 2, 2));
  placed->PlaceInCells();
  ASSERT_NE(placed->mp_CellLinks, nullptr);
  EXPECT_EQ(placed->mp_CellLinks->mp_Cell, theirs->GetScene(0)->GetCell(2));
  EXPECT_EQ(zevvistest::CellIdsOf(*placed), (std::vector<uint16_t>{2}));

  auto* unculled = new TestOwner(0x20);
  theirs->AddUnculled(unculled);
  EXPECT_EQ(unculled->mp_Visibility, theirs);
  ASSERT_NE(unculled->mu32_OwnerFlags & ViewOwner::kFlagUnculled, 0u);
  EXPECT_EQ(m_Manager->GetScene(0)->mp_Unculled->Count(), 0u);
  second->Unlock();

  second.reset();
  EXPECT_EQ(placed->mp_Visibility, nullptr);
  EXPECT_EQ(placed->mp_CellLinks, nullptr);
  EXPECT_EQ(unculled->mp_Visibility, nullptr);
  EXPECT_EQ(unculled->mu32_OwnerFlags & ViewOwner::kFlagUnculled, 0u);
  delete placed;
  delete unculled;
  EXPECT_EQ(visibility::g_pManager.Get(), m_Manager);
}

// An owner going away on a thread that does not hold the frame mutex
// (threaded rendering) leaves its cells at once, under the frame mutex of
// the manager's renderer, and what it queued is dropped: nothing applied
// or culled later reaches it.
TEST_F(VisibilityManager, AnOwnerGoingAwayLeavesItsCellsAtOnceAndDropsWhatItQueued) {
  MakeRowOfVisibilityCells(m_Manager, 2);
  auto* going = new TestOwner(0x20);
  going->SetBox(mth::Vector3(11, 1, 1), mth::Vector3(12, 2, 2));
  const uint16_t first[] = {1};
  m_Renderer->Lock();
  m_Manager->UpdateObject(going, first, 1);
  m_Renderer->Unlock();
  ASSERT_EQ(zevvistest::CellIdsOf(*going), (std::vector<uint16_t>{1}));
  const uint16_t second[] = {2};
  m_Manager->UpdateObject(going, second, 1);
  m_Manager->AddUnculled(going);
  ASSERT_EQ(m_Manager->GetPendingAddCount(), 1u) << "queued";
  delete going;
  m_Manager->ApplyPending();
  zevvistest::Recorder everything;
  m_Manager->VisitObjects(0, &everything);
  EXPECT_TRUE(everything.m_Reported.empty());
}

TEST_F(VisibilityManager, QueuedPlacementKeepsTheLastCallAndCancelForgetsIt) {
  MakeRowOfVisibilityCells(m_Manager, 4);
  TestOwner a, b;
  // Threaded rendering and no frame mutex held: queued.
  {
    const uint16_t first[] = {1, 2};
    m_Manager->UpdateObject(&a, first, 2);
  }
  {
    const uint16_t second[] = {3};  // the caller's array may go away
    m_Manager->UpdateObject(&a, second, 1);
  }
  const uint16_t forB[] = {4};
  m_Manager->UpdateObject(&b, forB, 1);
  m_Manager->AddUnculled(&b);
  m_Manager->RemoveUnculled(&b);
  EXPECT_EQ(a.mp_CellLinks, nullptr);
  EXPECT_EQ(m_Manager->GetPendingAddCount(), 2u);
  EXPECT_EQ(m_Manager->GetPendingListCount(), 1u) << "the remove replaced the add";
  m_Manager->CancelPending(&b);
  EXPECT_EQ(b.mi32_PendingAdd, -1);
  EXPECT_EQ(b.mi32_PendingList, -1);

  m_Manager->ApplyPending();
  EXPECT_EQ(zevvistest::CellIdsOf(a), (std::vector<uint16_t>{3}));
  EXPECT_NE(a.mu32_OwnerFlags & ViewOwner::kFlagInCells, 0u);
  EXPECT_EQ(a.mi32_PendingAdd, -1);
  EXPECT_EQ(b.mp_CellLinks, nullptr) << "cancelled";
  EXPECT_EQ(b.mu32_OwnerFlags & ViewOwner::kFlagUnculled, 0u);
  EXPECT_EQ(m_Manager->GetPendingAddCount(), 0u);

  // Under the frame mutex the change is made at once.
  m_Renderer->Lock();
  m_Manager->UpdateObject(&b, forB, 1);
  m_Manager->AddUnculled(&b);
  m_Renderer->Unlock();
  EXPECT_EQ(zevvistest::CellIdsOf(b), (std::vector<uint16_t>{4}));
  EXPECT_NE(b.mu32_OwnerFlags & ViewOwner::kFlagUnculled, 0u);
  EXPECT_EQ(m_Manager->GetScene(0)->mp_Unculled->Count(), 1u);
  m_Renderer->Lock();
  m_Manager->RemoveUnculled(&b);
  m_Renderer->Unlock();
  EXPECT_EQ(m_Manager->GetScene(0)->mp_Unculled->Count(), 0u);
}

TEST_F(VisibilityManager, AQueueThatCannotGrowAppliesTheChangeAtOnce) {
  MakeRowOfVisibilityCells(m_Manager, 2);
  TestOwner owner;
  const uint16_t ids[] = {2};
  {
    FailingAllocator refusing(0);
    m_Manager->UpdateObject(&owner, ids, 1);
    m_Manager->AddUnculled(&owner);
    EXPECT_GT(refusing.GetRefused(), 0);
  }
  EXPECT_EQ(m_Manager->GetPendingAddCount(), 0u);
  EXPECT_EQ(m_Manager->GetPendingListCount(), 0u);
  EXPECT_EQ(zevvistest::CellIdsOf(owner), (std::vector<uint16_t>{2})) << "made under the frame mutex, not lost";
  EXPECT_NE(owner.mu32_OwnerFlags & ViewOwner::kFlagUnculled, 0u);
  EXPECT_FALSE(m_Renderer->IsLockedByCurrentThread());
  m_Renderer->Lock();
  m_Manager->RemoveUnculled(&owner);
  m_Manager->UpdateObject(&owner, nullptr, 0);
  m_Renderer->Unlock();
}

TEST_F(VisibilityManager, ImmediatePlacementMovesKeepsAndFallsBackToTheRoot) {
  MakeRowOfVisibilityCells(m_Manager, 4);
  m_Manager->DeleteCell(0, 2);
  m_Renderer->Lock();
  TestOwner owner;
  const uint16_t ids[] = {1, 3};
  m_Manager->UpdateObject(&owner, ids, 2);
  EXPECT_EQ(zevvistest::CellIdsOf(owner), (std::vector<uint16_t>{1, 3}));
  const uint32_t nodes = m_Manager->GetNodesInUse();
  m_Manager->UpdateObject(&owner, ids, 2);  // the same list: no node taken
  EXPECT_EQ(m_Manager->GetNodesInUse(), nodes);
  EXPECT_EQ(zevvistest::CellIdsOf(owner), (std::vector<uint16_t>{1, 3}));

  const uint16_t empties[] = {2, 7, 900};  // an empty slot and ids past the end
  m_Manager->UpdateObject(&owner, empties, 3);
  ASSERT_NE(owner.mp_CellLinks, nullptr);
  EXPECT_EQ(owner.mp_CellLinks->mp_Cell, m_Manager->GetScene(0)->mp_RootCell) << "the root takes it";
  EXPECT_EQ(m_Manager->GetNodesInUse(), 1u);

  m_Manager->UpdateObject(&owner, nullptr, 0);
  EXPECT_EQ(owner.mp_CellLinks, nullptr);
  EXPECT_EQ(owner.mu32_OwnerFlags & ViewOwner::kFlagInCells, 0u);
  EXPECT_EQ(m_Manager->GetNodesInUse(), 0u);
  m_Renderer->Unlock();

  // Objects keep ascending view distance; a change of distance re-sorts.
  m_Renderer->Lock();
  TestOwner near, middle, far;
  near.mf_ViewDistance = 5;
  middle.mf_ViewDistance = 50;
  far.mf_ViewDistance = 500;
  const uint16_t one[] = {1};
  for (TestOwner* o : {&far, &near, &middle}) m_Manager->UpdateObject(o, one, 1);
  auto* cell = static_cast<zev::FlatCell*>(m_Manager->GetScene(0)->GetCell(1));
  ASSERT_EQ(cell->m_Content.m_Objects.Count(), 3u);
  EXPECT_EQ(cell->m_Content.m_Objects[0], &near);
  EXPECT_EQ(cell->m_Content.m_Objects[2], &far);
  near.mf_ViewDistance = 1000;
  m_Manager->UpdateCullDistance(&near);
  EXPECT_EQ(cell->m_Content.m_Objects[0], &middle);
  EXPECT_EQ(cell->m_Content.m_Objects[2], &near);
  m_Renderer->Unlock();
}

TEST_F(VisibilityManager, CellsThatGoTakeTheirOwnersAndLinksWithThem) {
  MakeRowOfVisibilityCells(m_Manager, 3);
  const uint32_t neighbours[] = {2, 3, 0x10001 /* itself */, 0 /* the root */};
  m_Manager->SetCellNeighbours(0, 1, neighbours, 4);
  zev::VisibilityScene* scene = m_Manager->GetScene(0);
  EXPECT_EQ(scene->GetCell(1)->m_Neighbours.Count(), 2u);

  auto* owner = new TestOwner();
  m_Renderer->Lock();
  const uint16_t ids[] = {2, 3};
  m_Manager->UpdateObject(owner, ids, 2);
  m_Renderer->Unlock();

  // Replacing and deleting cells leave nothing naming them: the owners
  // they held leave every cell (to be placed again by their owners).
  m_Manager->CreateFlatCell(0, 2);
  EXPECT_EQ(owner->mp_CellLinks, nullptr);
  EXPECT_EQ(scene->GetCell(1)->m_Neighbours.Count(), 1u);
  m_Renderer->Lock();
  m_Manager->UpdateObject(owner, ids, 2);
  m_Renderer->Unlock();
  m_Manager->DeleteCell(0, 3);
  EXPECT_EQ(owner->mp_CellLinks, nullptr);
  EXPECT_EQ(static_cast<zev::FlatCell*>(scene->GetCell(2))->m_Content.m_Objects.Count(), 0u);
  EXPECT_EQ(scene->GetCell(1)->m_Neighbours.Count(), 0u);
  uint16_t found[4];
  uint32_t count = 9;
  m_Manager->FindCellsAtPoint(0, 255, mth::Vector3(35, 5, 5), 4, found, &count);
  EXPECT_EQ(count, 0u) << "the deleted cell left the tree";

  // An owner destroyed while placed leaves its cell.
  m_Renderer->Lock();
  const uint16_t one[] = {1};
  m_Manager->UpdateObject(owner, one, 1);
  m_Renderer->Unlock();
  delete owner;
  EXPECT_EQ(static_cast<zev::FlatCell*>(scene->GetCell(1))->m_Content.m_Objects.Count(), 0u);
  EXPECT_EQ(m_Manager->GetNodesInUse(), 0u);
}

TEST_F(VisibilityManager, PointAndVolumeQueriesChooseByPriority) {
  // Cell 1 (priority 1) is a big box; cell 4 (priority 4) a small box
  // inside it; cells 2 and 3 elsewhere.
  m_Manager->ResetScene(0, 5);
  for (uint32_t i = 1; i <= 4; ++i) m_Manager->CreateFlatCell(0, i);
  m_Manager->SetCellBox(0, 1, mth::Vector3(0, 0, 0), mth::Vector3(100, 100, 100));
  m_Manager->SetCellBox(0, 2, mth::Vector3(200, 0, 0), mth::Vector3(300, 100, 100));
  m_Manager->SetCellBox(0, 3, mth::Vector3(400, 0, 0), mth::Vector3(500, 100, 100));
  m_Manager->SetCellBox(0, 4, mth::Vector3(10, 10, 10), mth::Vector3(20, 20, 20));
  m_Manager->SetCellPriority(0, 4, 4);
  m_Manager->FinishScene(0);

  uint16_t ids[10];
  uint32_t count = 0;
  m_Manager->FindCellsAtPoint(0, 255, mth::Vector3(15, 15, 15), 10, ids, &count);
  ASSERT_EQ(count, 1u);
  EXPECT_EQ(ids[0], 4u);
  m_Manager->FindCellsAtPoint(0, 255, mth::Vector3(50, 50, 50), 10, ids, &count);
  ASSERT_EQ(count, 1u);
  EXPECT_EQ(ids[0], 1u);
  m_Manager->FindCellsAtPoint(0, 255, mth::Vector3(10, 15, 15), 10, ids, &count);
  EXPECT_EQ(count, 1u) << "a point on a face is not inside (cell 1 only)";
  EXPECT_EQ(ids[0], 1u);
  m_Manager->FindCellsAtPoint(0, 0x2, mth::Vector3(15, 15, 15), 10, ids, &count);
  EXPECT_EQ(count, 0u) << "priority mask 2 matches neither";

  // A sphere partly inside cell 4 and wholly inside cell 1: both.
  Sphere partly(mth::Vector3(20, 15, 15), 2.0f);
  Transform identity;
  m_Manager->FindCellsInVolume(0, 255, identity, partly, 10, ids, &count);
  ASSERT_EQ(count, 2u);
  // Wholly inside both: cell 4 only.
  Sphere inside(mth::Vector3(15, 15, 15), 1.0f);
  m_Manager->FindCellsInVolume(0, 255, identity, inside, 10, ids, &count);
  ASSERT_EQ(count, 1u);
  EXPECT_EQ(ids[0], 4u);
  // Capacity bounds what is written.
  Sphere everything(mth::Vector3(250, 50, 50), 400.0f);
  m_Manager->FindCellsInVolume(0, 255, identity, everything, 2, ids, &count);
  EXPECT_EQ(count, 2u);

  // Only the root: no tree, no cells found.
  m_Manager->ResetScene(0, 1);
  m_Manager->FinishScene(0);
  m_Manager->FindCellsAtPoint(0, 255, mth::Vector3(15, 15, 15), 10, ids, &count);
  EXPECT_EQ(count, 0u);
}

TEST_F(VisibilityManager, PortalsLinkFrontToBackAndOccludersClearTheirHandles) {
  MakeRowOfVisibilityCells(m_Manager, 2);  // cell 1 x in [10, 20), cell 2 x in [20, 30)
  // The polygon x = 20 has its normal along +x: cell 2 lies on its
  // positive side, so naming cell 1 as the front swaps the two.
  const mth::Vector3 square[] = {{20, 0, 0}, {20, 10, 0}, {20, 10, 10}, {20, 0, 10}};
  visibility::PortalDescription portal{4, square, 1, 2, 1};
  const uint16_t index = m_Manager->AddPortal(0, portal);
  ASSERT_EQ(index, 0u);
  zev::Portal* made = m_Manager->GetScene(0)->m_Portals[0];
  EXPECT_GT(mth::PlaneDistance(made->m_Plane, mth::Vector3(25, 5, 5)), 0.0f);
  zev::VisibilityCell* front = m_Manager->GetScene(0)->GetCell(2);
  EXPECT_EQ(made->mp_FrontCell, front);
  EXPECT_EQ(made->mp_BackCell, m_Manager->GetScene(0)->GetCell(1));
  EXPECT_NEAR(made->mf_Radius, std::sqrt(50.0f), 1e-4f);
  EXPECT_EQ(static_cast<zev::FlatCell*>(front)->m_Content.m_PortalLinks.Count(), 1u);
  m_Manager->SetPortalState(0, 0, 0);
  EXPECT_EQ(made->mu8_State, 0u);
  m_Manager->UpdatePortal(0, 0, portal);
  EXPECT_EQ(static_cast<zev::FlatCell*>(front)->m_Content.m_PortalLinks.Count(), 1u) << "relinked once";

  visibility::OccluderHandle* handle = nullptr;
  const mth::Vector3 wall[] = {{12, 5, 8}, {18, 5, 8}, {15, 5, 8}};
  const uint16_t cells[] = {1, 2, 44};
  visibility::OccluderDescription description{wall, 3, 3, cells};
  visibility::OccluderHandle* occluder = m_Manager->AddFootprint(0, description, &handle);
  ASSERT_NE(occluder, nullptr);
  EXPECT_EQ(handle, occluder);
  const zev::Occluder* o = zev::OccluderOf(occluder);
  EXPECT_EQ(o->mu16_PointCount, 2u) << "a segment keeps its two ends";
  EXPECT_FLOAT_EQ(o->m_Centre.z, 8.0f - 500.0f) << "1000 below the lowest point";
  EXPECT_FLOAT_EQ(o->mf_Range, 30.0f);
  m_Manager->RemoveFootprint(0, occluder);
  EXPECT_EQ(handle, nullptr);
  EXPECT_EQ(static_cast<zev::FlatCell*>(m_Manager->GetScene(0)->GetCell(1))->m_Content.m_Occluders.Count(), 0u);

  // A reset deletes occluders and clears their handles too.
  m_Manager->AddFootprint(0, description, &handle);
  m_Manager->ResetScene(0, 3);
  EXPECT_EQ(handle, nullptr);
}

}  // namespace
