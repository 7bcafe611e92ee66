#pragma once
// Scenes of the navigation benchmarks: the library's services around one
// benchmark, and meshes of unit cells with or without blocked squares.
#include <benchmark/benchmark.h>

#include <algorithm>
#include <cstdint>
#include <string>
#include <vector>

#include "bench/benchstats.h"
#include "sextan/core/pathquery.h"
#include "sextan/core/sextan.h"
#include "sextan/manager/navmeshmanager.h"
#include "sextan/navmesh/navmesh.h"
#include "sextan/pathfinding/pathfinder.h"
#include "testsupport/nav/navbyteserializer.h"
#include "testsupport/nav/navmeshrecordwriter.h"

namespace navbench {

using ::AlternateWithPeer;

using namespace Sextan;

// The library started and stopped as the host does it, around one
// benchmark, with the world initialised.
class World {
 public:
  World() {
    Startup(0, 0, 0, nullptr, 0, 0);
    if (g_NavMeshManager) g_NavMeshManager->Init(MakeVector(0, 0, 0), 1500.0f);
  }
  ~World() {
    if (g_NavMeshManager) g_NavMeshManager->Shutdown();
    Shutdown();
  }
  World(const World&) = delete;
  World& operator=(const World&) = delete;

  static bool Load(const testsupport::NavRecordMesh& mesh) {
    if (!g_NavMeshManager) return false;
    testsupport::NavByteSerializer reader(testsupport::NavMeshRecordWriter(false).Write(mesh, NavMeshVersion), false);
    return g_NavMeshManager->LoadNavMesh(reader, true, true, false, false) == mesh.meshId;
  }
};

// Whether cell (i, j) of BlocksMesh(n, spacing, block) is left out.
inline bool IsBlockedCell(int i, int j, int spacing, int block) {
  const int offset = (spacing - block) / 2;
  return (i % spacing) >= offset && (i % spacing) < offset + block && (j % spacing) >= offset &&
         (j % spacing) < offset + block;
}

// n x n unit cells, two triangles each, with square blocks of missing
// cells on a lattice: straight lines between far points bend around them.
inline testsupport::NavRecordMesh BlocksMesh(int n, int spacing, int block) {
  testsupport::NavRecordMesh m;
  m.meshId = 0x5000;
  for (int j = 0; j <= n; ++j) {
    for (int i = 0; i <= n; ++i) m.vertices.push_back({float(i), float(j), 0.0f});
  }
  auto at = [n](int i, int j) { return static_cast<uint32_t>(j * (n + 1) + i); };
  for (int j = 0; j < n; ++j) {
    for (int i = 0; i < n; ++i) {
      if (IsBlockedCell(i, j, spacing, block)) continue;
      m.triangles.push_back({at(i, j), at(i + 1, j), at(i + 1, j + 1)});
      m.triangles.push_back({at(i, j), at(i + 1, j + 1), at(i, j + 1)});
    }
  }
  return m;
}

inline PathQuery Between(float x0, float y0, float x1, float y1) {
  PathQuery q;
  q.m_Start.m_Position = MakeVector(x0, y0, 0.5f);
  q.m_Destination.m_Position = MakeVector(x1, y1, 0.5f);
  return q;
}

}  // namespace navbench
