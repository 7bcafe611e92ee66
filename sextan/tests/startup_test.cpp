// Library start-up and shutdown, and a library whose services could not all
// be made: every caller takes a null service as absent.
#include <gtest/gtest.h>

#include <cstddef>
#include <vector>

#include "managerfixtures.h"
#include "sextan/core/actor.h"
#include "sextan/core/sextan.h"
#include "sextan/pathfinding/actormanager.h"
#include "sextan/pathfinding/pathfinder.h"
#include "sextan/threads/threadpool.h"

namespace Sextan::testing {
namespace {

// Refuses one allocation of one size while it is connected: the one with
// the given ordinal among the allocations of that size. Other objects may
// share a service's size, so the ordinal is learnt from a normal start-up
// (OrdinalOf).
class RefuseOneSize : public ConnectedMemHook {
 public:
  RefuseOneSize(size_t size, int ordinal) : m_Size(size), m_Ordinal(ordinal) {}
  void* HookAlloc(uint32_t k, size_t s, Tollix::MemInterface* a, const char* f, uint32_t l, uintptr_t r0, uintptr_t r1,
                  uintptr_t r2) override {
    return Refuse(s) ? nullptr : MemHookInterface::HookAlloc(k, s, a, f, l, r0, r1, r2);
  }
  void* HookAllocAligned(uint32_t k, size_t s, size_t al, Tollix::MemInterface* a, const char* f, uint32_t l,
                         uintptr_t r0, uintptr_t r1, uintptr_t r2) override {
    return Refuse(s) ? nullptr : MemHookInterface::HookAllocAligned(k, s, al, a, f, l, r0, r1, r2);
  }
  bool Refused() const { return m_Refused; }

 private:
  bool Refuse(size_t size) {
    if (m_Refused || size != m_Size || m_Seen++ != m_Ordinal) return false;
    m_Refused = true;
    return true;
  }
  size_t m_Size;
  int m_Ordinal;
  int m_Seen = 0;
  bool m_Refused = false;
};

// Records the blocks of one size handed out while it is connected.
class RecordSize : public ConnectedMemHook {
 public:
  explicit RecordSize(size_t size) : m_Size(size) {}
  void* HookAlloc(uint32_t k, size_t s, Tollix::MemInterface* a, const char* f, uint32_t l, uintptr_t r0, uintptr_t r1,
                  uintptr_t r2) override {
    return Note(s, MemHookInterface::HookAlloc(k, s, a, f, l, r0, r1, r2));
  }
  void* HookAllocAligned(uint32_t k, size_t s, size_t al, Tollix::MemInterface* a, const char* f, uint32_t l,
                         uintptr_t r0, uintptr_t r1, uintptr_t r2) override {
    return Note(s, MemHookInterface::HookAllocAligned(k, s, al, a, f, l, r0, r1, r2));
  }
  // The ordinal of the block that holds object, or -1.
  int OrdinalOf(const void* object) const {
    for (size_t i = 0; i < m_Blocks.size(); ++i) {
      const char* begin = static_cast<const char*>(m_Blocks[i]);
      if (object >= begin && static_cast<const char*>(object) < begin + m_Size) return static_cast<int>(i);
    }
    return -1;
  }

 private:
  void* Note(size_t size, void* block) {
    if (size == m_Size) m_Blocks.push_back(block);
    return block;
  }
  size_t m_Size;
  std::vector<void*> m_Blocks;
};

class WalkingActor : public Actor {
 public:
  explicit WalkingActor(uint32_t id) : Actor(id, 1) {}
  OrientedBox* GetFootprintBox(OrientedBox& out) const override {
    out.FromAxisBox(MakeVector(-1, -1, -1), MakeVector(1, 1, 1));
    return &out;
  }
  void GetFootprintPolygon(NavArray<NavVector>&) const override {}
};

NavMatrix Translation(float x, float y) {
  NavMatrix m = g_IdentityMatrix;
  m.row[3] = MakeVector(x, y, 0, 1.0f);
  return m;
}

TEST(StartupTest, StartupCreatesTheFiveServicesAndShutdownDestroysThemOnce) {
  EXPECT_EQ(GetNavMeshManager(), nullptr);
  Shutdown();  // without a start-up: nothing
  LiveBlockCounter blocks;
  for (int round = 0; round < 2; ++round) {
    Startup(0, 0, 0, nullptr, 0, 0);
    EXPECT_NE(g_MemInterface, nullptr);
    EXPECT_NE(GetNavMeshManager(), nullptr);
    EXPECT_NE(GetActorManager(), nullptr);
    EXPECT_NE(GetPathfinder(), nullptr);
    EXPECT_NE(g_GlobalNavLinksManager, nullptr);
    ASSERT_NE(g_ThreadPool, nullptr);
    EXPECT_EQ(g_ThreadPool->GetThreadCount(), 0u);
    GetNavMeshManager()->Init(MakeVector(0, 0, 0), 1500.0f);
    GetNavMeshManager()->Shutdown();
    Shutdown();
    EXPECT_EQ(GetNavMeshManager(), nullptr);
    EXPECT_EQ(GetActorManager(), nullptr);
    EXPECT_EQ(GetPathfinder(), nullptr);
    EXPECT_EQ(g_GlobalNavLinksManager, nullptr);
    EXPECT_EQ(g_ThreadPool, nullptr);
    EXPECT_EQ(g_MemInterface, nullptr);
    Shutdown();  // a second shutdown: nothing
    EXPECT_EQ(blocks.Live(), 0) << "round " << round;
  }
}

// Starts the library with one service's allocation refused, runs the host's
// usual calls, and stops it again.
struct MissingService {
  const char* name;
  size_t size;
  void* const* global;
};

TEST(StartupTest, AServiceThatCouldNotBeMadeIsNullAndEveryCallerTakesItAsAbsent) {
  const MissingService cases[] = {
      {"NavMeshManager", sizeof(NavMeshManager), reinterpret_cast<void* const*>(&g_NavMeshManager)},
      {"ActorManager", sizeof(ActorManagerImplementation), reinterpret_cast<void* const*>(&g_ActorManager)},
      {"Pathfinder", sizeof(Pathfinder), reinterpret_cast<void* const*>(&g_Pathfinder)},
      {"GlobalNavLinksManager", sizeof(GlobalNavLinksManager),
       reinterpret_cast<void* const*>(&g_GlobalNavLinksManager)},
      {"SextanThreadPool", sizeof(SextanThreadPoolImplementation), reinterpret_cast<void* const*>(&g_ThreadPool)},
  };
  for (const MissingService& c : cases) {
    SCOPED_TRACE(c.name);
    int ordinal = -1;
    {
      RecordSize record(c.size);
      Startup(0, 0, 0, nullptr, 0, 0);
      ordinal = record.OrdinalOf(*c.global);
      Shutdown();
    }
    ASSERT_GE(ordinal, 0);
    {
      RefuseOneSize refuse(c.size, ordinal);
      Startup(0, 0, 0, nullptr, 0, 0);
      ASSERT_TRUE(refuse.Refused());
    }
    EXPECT_EQ(*c.global, nullptr);
    const int present = (g_NavMeshManager != nullptr) + (g_ActorManager != nullptr) + (g_Pathfinder != nullptr) +
                        (g_GlobalNavLinksManager != nullptr) + (g_ThreadPool != nullptr);
    EXPECT_EQ(present, 4);

    // The host's calls: a path across a mesh, then the mesh carried by an
    // actor that moves.
    WalkingActor actor(3);
    MeshId id = InvalidMeshId;
    if (NavMeshManager* manager = GetNavMeshManager()) {
      manager->Init(MakeVector(0, 0, 0), 1500.0f);
      testsupport::NavByteSerializer reader(
          testsupport::NavMeshRecordWriter(false).Write(GridMesh(4, 4, 1.0f, 0x3000), NavMeshVersion), false);
      id = manager->LoadNavMesh(reader, true, true, false, false);
      ASSERT_NE(id, InvalidMeshId);
    }
    if (Pathfinder* finder = GetPathfinder()) {
      PathQuery query;
      query.m_Start.m_Position = MakeVector(0.5f, 0.5f, 0.5f);
      query.m_Destination.m_Position = MakeVector(3.5f, 3.5f, 0.5f);
      PathResult result;
      const uint32_t found = finder->PathRequest(query, result, nullptr);
      EXPECT_EQ(found == PathFound, GetNavMeshManager() != nullptr);
    }
    if (NavMeshManager* manager = GetNavMeshManager()) manager->SetNavMeshOwner(manager->FindMeshIndex(id), 3);
    if (ActorManager* actors = GetActorManager()) {
      EXPECT_TRUE(actors->RegisterActor(actor));
    }
    actor.SetTransform(Translation(10, 0));
    if (NavMeshManager* manager = GetNavMeshManager()) {
      // With the actor manager the mesh moved with the actor; without it no
      // actor is ever registered and the mesh waits for its owner.
      EndpointParams probe;
      probe.m_Position = MakeVector(11.5f, 1.5f, 0.5f);
      probe.m_Radius = 0.5f;
      MeshPosition position;
      EXPECT_EQ(manager->LocateMeshPosition(probe, position, false), GetActorManager() != nullptr);
    }
    if (ActorManager* actors = GetActorManager()) actors->UnregisterActor(actor, true);
    if (NavMeshManager* manager = GetNavMeshManager()) manager->Shutdown();
    Shutdown();
  }
}

}  // namespace
}  // namespace Sextan::testing
