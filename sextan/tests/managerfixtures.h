#pragma once
// A started library for tests, as the host starts it: every service is
// created and published by the library start-up and the world is
// initialised with the host's origin and size; loading goes through the
// byte-form serializer.
#include <gtest/gtest.h>

#include <vector>

#include "navmeshfixtures.h"
#include "sextan/core/sextan.h"
#include "sextan/manager/navmeshmanager.h"
#include "sextan/manager/tileset.h"
#include "sextan/navlinks/globalnavlinksmanager.h"
#include "testsupport/nav/navtilefixtures.h"
#include "tollix/core/singleton.h"
#include "tollix/memory/memhook.h"

namespace Sextan::testing {

// A memory hook connected on top of the core library's chain for its
// lifetime.
class ConnectedMemHook : public Tollix::MemHookInterface {
 public:
  ConnectedMemHook() {
    Tollix::MemHook& hooks = TOLLIX_GOBJ(MemHook);
    SetHookMgr(&hooks);
    Connect(hooks.GetTopHook());
  }
  ~ConnectedMemHook() override { Disconnect(); }
  ConnectedMemHook(const ConnectedMemHook&) = delete;
  ConnectedMemHook& operator=(const ConnectedMemHook&) = delete;
};

// Counts the blocks the core library hands out and takes back while it is
// connected: the library's heaps lie in the engine's window, out of sight
// of the leak checker.
class LiveBlockCounter : public ConnectedMemHook {
 public:
  void* HookAlloc(uint32_t k, size_t s, Tollix::MemInterface* a, const char* f, uint32_t l, uintptr_t r0, uintptr_t r1,
                  uintptr_t r2) override {
    void* block = MemHookInterface::HookAlloc(k, s, a, f, l, r0, r1, r2);
    m_Live += block ? 1 : 0;
    return block;
  }
  void* HookAllocAligned(uint32_t k, size_t s, size_t al, Tollix::MemInterface* a, const char* f, uint32_t l,
                         uintptr_t r0, uintptr_t r1, uintptr_t r2) override {
    void* block = MemHookInterface::HookAllocAligned(k, s, al, a, f, l, r0, r1, r2);
    m_Live += block ? 1 : 0;
    return block;
  }
  void HookFree(uint32_t k, void* b, Tollix::MemInterface* a, const char* f, uint32_t l) override {
    m_Live -= b ? 1 : 0;
    MemHookInterface::HookFree(k, b, a, f, l);
  }
  int64_t Live() const { return m_Live; }

 private:
  int64_t m_Live = 0;
};

class ManagerTest : public ::testing::Test {
 protected:
  void SetUp() override {
    Startup(0, 0, 0, nullptr, 0, 0);
    ASSERT_TRUE(g_GlobalNavLinksManager && g_NavMeshManager && g_ActorManager && g_Pathfinder && g_ThreadPool);
    Manager().Init(MakeVector(0, 0, 0), 1500.0f);
  }
  void TearDown() override {
    if (g_NavMeshManager) Manager().Shutdown();
    Shutdown();
  }

  static NavMeshManager& Manager() { return *g_NavMeshManager; }
  static GlobalNavLinksManager& Links() { return *g_GlobalNavLinksManager; }

  static MeshId Load(const testsupport::NavRecordMesh& m, bool stitch = true, bool activate = true,
                     bool bigEndian = false) {
    testsupport::NavByteSerializer reader(testsupport::NavMeshRecordWriter(bigEndian).Write(m, NavMeshVersion),
                                          bigEndian);
    return Manager().LoadNavMesh(reader, stitch, activate, false, false);
  }
  static NavMesh& Mesh(MeshId id) {
    NavMesh* mesh = Manager().GetNavMeshById(id);
    EXPECT_NE(mesh, nullptr) << std::hex << id;
    return *mesh;
  }
  static MeshIndex Index(MeshId id) { return Manager().FindMeshIndex(id); }

  // A vertical probe at (x, y, z) that reaches 1 above and 2 below.
  static EndpointParams Probe(float x, float y, float z, float radius = 0.5f) {
    EndpointParams p;
    p.m_Position = MakeVector(x, y, z);
    p.m_Radius = radius;
    return p;
  }

  // A grid mesh of unit cells moved by (dx, dy).
  static testsupport::NavRecordMesh MovedGrid(int nx, int ny, float dx, float dy, MeshId id, float z = 0.0f) {
    testsupport::NavRecordMesh m = GridMesh(nx, ny, 1.0f, id, z);
    for (auto& v : m.vertices) {
      v.x += dx;
      v.y += dy;
    }
    return m;
  }
};

}  // namespace Sextan::testing
