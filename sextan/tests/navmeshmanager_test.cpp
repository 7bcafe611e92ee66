/*
 * Drives a real NavMeshManager through loading, destroying, re-initialising, compacting and
 * shutting down, and checks what survives each step. A mesh id is bound to a slot when it is first
 * seen, and the binding outlasts both a destroyed mesh and a refused load; Shutdown is what clears
 * it. Most checks therefore look at the id, the slot and the mesh separately. Failures are read
 * from the log codes, and change notifications arrive through a listener that collects the changed
 * slots.
 */
#include <gtest/gtest.h>

#include <vector>

#include "fakemeshservices.h"
#include "managerfixtures.h"
#include "sextan/core/meshref.h"
#include "sextan/dynamic/dynamichandler.h"
#include "sextan/dynamic/dynamicopmanager.h"
#include "sextan/tessellator/tessellator.h"
#include "sextan/manager/organizer.h"
#include "sextan/multistate/multistatemanager.h"

namespace Sextan::testing {
namespace {

using testsupport::NavRecordMesh;

struct Notifications {
  int calls = 0;
  std::vector<MeshIndex> meshes;
};

// The delegate carries a plain object pointer and a function without captures, so the
// Notifications object must outlive the registration. The argument is untyped and is read here as
// a NavMeshChangeRecord.
ListenerDelegate Recorder(Notifications& into) {
  ListenerDelegate listener;
  listener.m_Object = &into;
  listener.m_Function = [](void* object, const void* argument) {
    auto& n = *static_cast<Notifications*>(object);
    const auto& record = *static_cast<const NavMeshChangeRecord*>(argument);
    ++n.calls;
    n.meshes.insert(n.meshes.end(), record.m_ChangedMeshes.begin(), record.m_ChangedMeshes.end());
  };
  return listener;
}

// The manager answers the meshes' questions while it exists and takes its
// services away when it goes; a test's stand-in puts back what it replaced.
TEST(MeshServicesTest, InstalledForTheLifetimeOfTheirOwner) {
  ASSERT_EQ(GetMeshServices(), nullptr);
  NavMeshManager* manager = New<NavMeshManager>(MemManagers, "NavMeshManager");
  ASSERT_NE(manager, nullptr);
  MeshServices* services = GetMeshServices();
  ASSERT_NE(services, nullptr);
  // Acquiring an index binds the id to a slot without any mesh being loaded, and the manager sees
  // the same binding because it is the one behind the services.
  const MeshIndex slot = services->AcquireMeshIndex(0x42);
  EXPECT_EQ(manager->FindMeshIndex(0x42), slot);
  EXPECT_EQ(services->GetMeshId(slot), 0x42u);
  {
    FakeMeshServices outer;
    {
      FakeMeshServices inner;
      EXPECT_EQ(GetMeshServices(), &inner);
    }
    EXPECT_EQ(GetMeshServices(), &outer);
  }
  EXPECT_EQ(GetMeshServices(), services);
  manager->Shutdown();
  Delete(manager);
  EXPECT_EQ(GetMeshServices(), nullptr);
}

TEST_F(ManagerTest, IdsKeepTheirSlotsUntilShutdown) {
  LogRecorder log;
  Notifications seen;
  ListenerDelegate listener = Recorder(seen);
  Manager().AddListener(&listener);
  Manager().AddListener(&listener);  // once is enough

  EXPECT_EQ(Load(GridMesh(2, 2, 1.0f, 0xA)), 0xAu);
  EXPECT_EQ(Load(MovedGrid(2, 2, 5, 0, 0xB)), 0xBu);
  EXPECT_EQ(Index(0xA), 0);
  EXPECT_EQ(Index(0xB), 1);
  EXPECT_EQ(Mesh(0xA).GetMeshIndex(), 0);
  EXPECT_EQ(Manager().GetNavMeshCount(), 2);
  // The mesh services answer through the manager now.
  EXPECT_EQ(MeshIdOfIndex(1), 0xBu);
  EXPECT_EQ(MeshIndexOfId(0xA), 0);
  EXPECT_EQ(seen.calls, 0);  // loading notifies nobody

  EXPECT_TRUE(Manager().DestroyNavMesh(0xA, true));
  EXPECT_EQ(seen.calls, 1);
  EXPECT_EQ(seen.meshes, std::vector<MeshIndex>{0});
  EXPECT_EQ(Manager().GetNavMeshCount(), 1);
  // Slots are counted apart from meshes: the count stays at 2 while one mesh is left, and slot 0
  // holds an id but no mesh.
  EXPECT_EQ(Manager().GetMeshSlotCount(), 2);
  EXPECT_EQ(Manager().GetNavMesh(0), nullptr);
  EXPECT_EQ(Manager().GetMeshId(0), 0xAu);  // the destroyed mesh's id stays bound

  // Unknown ids and empty slots are refused with their messages, and nobody
  // hears of it.
  EXPECT_FALSE(Manager().DestroyNavMesh(0x77, false));
  // An id that was never seen and an id whose slot is empty fail with different codes. The
  // messages print the ids in decimal, so 0x77 appears as 119 and 0xA as 10.
  EXPECT_FALSE(Manager().DestroyNavMesh(0xA, false));
  EXPECT_EQ(log.Codes(), (std::vector<uint32_t>{0x4E000003, 0x4E000004}));
  EXPECT_EQ(log.Messages()[0].text,
            "Tried to destroy NavMesh with ID 119, but no NavMesh with that ID exists in the manager.");
  EXPECT_EQ(log.Messages()[1].text,
            "Tried to destroy NavMesh with ID 10, but NavMesh associated with this ID is already NULL.");
  EXPECT_EQ(seen.calls, 1);

  // A reload returns to the same slot.
  EXPECT_EQ(Load(GridMesh(2, 2, 1.0f, 0xA)), 0xAu);
  EXPECT_EQ(Index(0xA), 0);
  EXPECT_EQ(Manager().GetNavMesh(0), &Mesh(0xA));
  EXPECT_EQ(Manager().GetNavMeshOfTriangle(MakeRef(0, 3)), &Mesh(0xA));

  Manager().RemoveListener(&listener);
  EXPECT_TRUE(Manager().DestroyNavMesh(0xB, false));
  EXPECT_EQ(seen.calls, 1);

  // Shutdown drops the bindings as well, so numbering starts again: 0xC gets slot 0 and 0xA is no
  // longer known.
  Manager().Shutdown();
  EXPECT_EQ(Manager().GetMeshSlotCount(), 0);
  EXPECT_EQ(Load(MovedGrid(1, 1, 3, 3, 0xC)), 0xCu);
  EXPECT_EQ(Index(0xC), 0);
  EXPECT_EQ(Manager().FindMeshIndex(0xA), InvalidMeshIndex);
}

TEST_F(ManagerTest, RefusedLoadsLeaveTheirSlotEmpty) {
  LogRecorder log;
  ASSERT_EQ(Load(GridMesh(1, 1, 1.0f, 0xA)), 0xAu);
  // The id is already in use, so the second record is refused and the first mesh stays registered.
  EXPECT_EQ(Load(GridMesh(1, 1, 1.0f, 0xA)), InvalidMeshId);
  EXPECT_EQ(log.Codes(), std::vector<uint32_t>{0x4E000024});
  EXPECT_EQ(Manager().GetNavMeshCount(), 1);

  // Beyond x = 3000 the mesh misses the root's loose box; straddling it is fine.
  log.Messages().clear();
  EXPECT_EQ(Load(MovedGrid(2, 2, 3001, 0, 0xF)), InvalidMeshId);
  EXPECT_EQ(log.Codes(), std::vector<uint32_t>{0x4E000013});
  EXPECT_EQ(log.Messages()[0].text,
            "The Navmesh is outside the partionner. Please increase the world size in Sextan::NavMeshManager::Init.");
  EXPECT_EQ(Index(0xF), 1);  // the reservation stays
  EXPECT_EQ(Manager().GetNavMesh(1), nullptr);
  EXPECT_EQ(Manager().GetNavMeshCount(), 1);
  // This grid runs from x = 2999 to 3001 and so still touches the box. It goes into slot 1, which
  // the refused attempt had reserved for the same id.
  EXPECT_EQ(Load(MovedGrid(2, 2, 2999, 0, 0xF)), 0xFu);
  EXPECT_EQ(Index(0xF), 1);

  // The all-ones id is the failure value: such a record is never registered.
  EXPECT_EQ(Load(GridMesh(1, 1, 1.0f, InvalidMeshId)), InvalidMeshId);
  EXPECT_EQ(Manager().GetNavMeshCount(), 2);
}

TEST_F(ManagerTest, ActivationFollowsTheRequest) {
  // The last argument asks for the mesh to be loaded inactive; it stays so until SetNavMeshActive.
  ASSERT_EQ(Load(GridMesh(1, 1, 1.0f, 0xA), true, false), 0xAu);
  EXPECT_FALSE(Mesh(0xA).IsActive());
  Manager().SetNavMeshActive(Index(0xA), true);
  EXPECT_TRUE(Mesh(0xA).IsActive());
  // The result does not tell whether anything was destroyed: an actor without meshes gives true as
  // well.
  EXPECT_TRUE(Manager().DestroyNavMeshesOfActor(42, true));  // none: still true
  EXPECT_FALSE(Manager().HasNavMeshOfActor(42));
  EXPECT_FALSE(Manager().IsAnyNavMeshPatched());
}

// The per-mesh setters ignore what names no mesh or triangle (the area-type
// setter wrote past the triangles otherwise).
TEST_F(ManagerTest, SettersCheckTheirIndices) {
  ASSERT_EQ(Load(GridMesh(1, 1, 1.0f, 0xA)), 0xAu);
  const MeshIndex a = Index(0xA);
  Manager().SetTriangleAreaType(a, 1, 0x04);
  EXPECT_EQ(Mesh(0xA).GetAreaType(1), 0x04);
  // A single cell has triangles 0 and 1, so 2 is the first index past the end. The calls after it
  // use the largest index, a slot beyond the last one and the invalid slot.
  Manager().SetTriangleAreaType(a, 2, 0x04);
  Manager().SetTriangleAreaType(a, 0xFFFF, 0x04);
  Manager().SetTriangleAreaType(7, 0, 0x04);
  Manager().SetTriangleAreaType(InvalidMeshIndex, 0, 0x04);
  Manager().SetNavMeshActive(7, false);
  Manager().SetNavMeshPatchCleanup(InvalidMeshIndex, 0);
  Manager().SetNavMeshOwner(9, 3);
  EXPECT_EQ(Mesh(0xA).GetAreaType(0), 0xFF);
  EXPECT_EQ(Mesh(0xA).GetTriangleCount(), 2);
  Manager().SetNavMeshPatchCleanup(a, 0);
  EXPECT_FALSE(Mesh(0xA).GetPatchCleanup());
}

// A second Init replaces the organizer (the first is freed) and moves the
// registered meshes into the new world.
TEST_F(ManagerTest, ASecondInitReplacesTheWorld) {
  ASSERT_EQ(Load(MovedGrid(2, 2, 100, 100, 0xA)), 0xAu);
  {
    // A balance of zero means that whatever Init allocates for the new world is offset by what it
    // frees of the old one.
    LiveBlockCounter blocks;
    Manager().Init(MakeVector(0, 0, 0), 1500.0f);
    EXPECT_EQ(blocks.Live(), 0);
  }
  const NavMeshOrganizer* first = Manager().GetOrganizer();
  Manager().Init(MakeVector(0, 0, 0), 4000.0f);
  EXPECT_NE(Manager().GetOrganizer(), first);
  NavArray<NavMesh*> found;
  // The mesh covers 100 to 102 on both axes. Finding it through the new organizer shows that Init
  // carried it over without a reload.
  EXPECT_TRUE(Manager().CollectNavMeshesInSphere(Probe(101, 101, 0), found));
  ASSERT_EQ(found.GetCount(), 1u);
  EXPECT_EQ(found[0], &Mesh(0xA));
  // The larger world takes a mesh the first one refused.
  EXPECT_EQ(Load(MovedGrid(2, 2, 5000, 0, 0xB)), 0xBu);
}

TEST_F(ManagerTest, ShutdownForgetsEverythingButTheWorld) {
  ASSERT_EQ(Load(GridMesh(1, 1, 1.0f, 0xA)), 0xAu);
  testsupport::NavTileSetDesc set;
  ASSERT_EQ(Load(testsupport::TileCellMesh(set, 0, 0, 1, 0x100)), 0x100u);
  ASSERT_NE(Manager().FindTileSet(1), nullptr);
  const NavMeshOrganizer* organizer = Manager().GetOrganizer();
  Manager().Shutdown();
  EXPECT_EQ(Manager().GetNavMeshCount(), 0);
  EXPECT_FALSE(Manager().HasTileSets());
  // The organizer object is kept but emptied, as the failed search at the end shows, so meshes can
  // be loaded again without another Init.
  EXPECT_EQ(Manager().GetOrganizer(), organizer);
  EXPECT_EQ(Manager().GetAverageOperationTime(0), 0u);
  // The sample count restarts at 1, not 0, while the average time is 0.
  EXPECT_EQ(Manager().GetDynamicOpManager()->GetSampleCount(), 1u);
  ASSERT_NE(Manager().GetDynamicOpManager()->GetTessellator(), nullptr);
  EXPECT_TRUE(Manager().GetDynamicOpManager()->GetTessellator()->IsValid());
  NavArray<NavMesh*> found;
  EXPECT_FALSE(Manager().CollectNavMeshesInSphere(Probe(0.5f, 0.5f, 0), found));
}

TEST_F(ManagerTest, CompactionThroughTheManager) {
  const MeshId id = Load(GridMesh(3, 3, 1.0f, 0x900));
  const MeshIndex index = Index(id);
  NavMesh::IndexList removed;
  // Two triangles per cell make 18, and these four are cells (0, 0) and (1, 1), which leaves 14.
  // Of the 16 vertices only the corner (0, 0) loses its last triangle, hence 15; the corners of
  // the middle cell are still used by the cells around it.
  for (uint16_t t : {0, 1, 8, 9}) removed.Append(t);
  Mesh(id).GetDynamicHandler()->RemoveTriangles(removed);
  EXPECT_FALSE(Manager().CompactNavMesh(static_cast<MeshIndex>(index + 1), false));
  testsupport::NavByteSerializer writer(false);
  ASSERT_TRUE(Manager().CompactAndSaveNavMesh(writer, index, false));
  EXPECT_EQ(Mesh(id).GetTriangleCount(), 14);
  // The compacted mesh is found where it was.
  ProjectionResult found;
  EXPECT_TRUE(Mesh(id).ProjectPoint(Probe(2.5f, 2.5f, 0), found, false));
  EXPECT_TRUE(Manager().CompactAllNavMeshes(false));
  // The record written is the compacted mesh.
  Manager().DestroyNavMesh(id, true);
  // LoadMesh reads the bytes into a mesh of its own, outside the manager, so these counts come
  // from the record alone.
  MeshPtr loaded = LoadMesh(writer.Bytes());
  ASSERT_TRUE(loaded);
  EXPECT_EQ(loaded->GetTriangleCount(), 14);
  EXPECT_EQ(loaded->GetVertexPool().GetVertexCount(), 15u);
}

TEST_F(ManagerTest, CompositeMultiStateRecordsRegisterTheirTranslation) {
  testsupport::NavRecordMesh m = GridMesh(1, 1, 1.0f, 0x910);
  m.multiStateId = 10;
  m.multiStateStage = 5;
  // Each pair is a multistate id and its number of stages. The composite's own id, 10, is also the
  // id of the first pair.
  m.pairs = {{10, 2}, {11, 3}};
  const MeshId id = Load(m);
  ASSERT_NE(id, InvalidMeshId);
  MultiStateTranslator* translator = Manager().GetMultiStateManager()->GetTranslator();
  ASSERT_NE(translator, nullptr);
  EXPECT_TRUE(translator->IsComposite(10));
  EXPECT_EQ(translator->Translate({11, 2}).stage, 2);
  // The mesh's own record carries the pairs again.
  testsupport::NavByteSerializer writer(false);
  ASSERT_TRUE(Mesh(id).SaveRecord(writer));
  Manager().DestroyNavMesh(id, true);
  // With the translator emptied, the pairs found after the reload can only have come from the
  // record, and they have to keep their order.
  translator->Clear();
  testsupport::NavByteSerializer reader(writer.Bytes(), false);
  EXPECT_EQ(Manager().LoadNavMesh(reader, true, true, false, false), id);
  NavArray<MultiStatePair> pairs;
  ASSERT_TRUE(translator->GetTranslationPairs(10, pairs));
  ASSERT_EQ(pairs.GetCount(), 2u);
  EXPECT_EQ(pairs[1].m_MultiStateId, 11);
  EXPECT_EQ(pairs[1].m_StageCount, 3);
}

}  // namespace
}  // namespace Sextan::testing
