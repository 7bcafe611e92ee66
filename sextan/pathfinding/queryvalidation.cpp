/*
 * Decides whether a query may be searched. The settings of the two ends are compared first, which
 * needs neither manager nor lock; the lists of things to avoid are then looked up under the
 * manager's read lock. The first problem found is logged and ends the check.
 */
#include "sextan/pathfinding/queryvalidation.h"

#include "sextan/core/log.h"
#include "sextan/core/sextan.h"
#include "sextan/manager/navmeshmanager.h"
#include "sextan/navlinks/globalnavlinksmanager.h"

namespace Sextan {

namespace {

constexpr uint32_t CodeTriangleToAvoid = 0x4A000004;
constexpr uint32_t CodeLinkToAvoid = 0x4A000005;
constexpr uint32_t CodeEndsDiffer = 0x4A000007;

}  // namespace

bool ValidateQuery(const PathQuery& query) {
  const EndpointParams& a = query.m_Start;
  const EndpointParams& b = query.m_Destination;
  const char* mismatch = nullptr;
  // Only the first difference is reported, so a query differing in surface and layer logs just the
  // surface.
  if (a.m_Surface != b.m_Surface) {
    mismatch = "Start and End don't have the same surface type";
  } else if (a.m_Layer != b.m_Layer) {
    mismatch = "Start and End don't have the same layer type";
  } else if (a.m_PatchType != b.m_PatchType) {
    mismatch = "Start and End don't have the same patchNavType type";
  } else if (a.m_AreaType != b.m_AreaType) {
    mismatch = "Start and End don't have the same areaType type";
  } else if (a.m_NavlinkType != b.m_NavlinkType) {
    mismatch = "Start and End don't have the same navLinkType type";
  } else if (a.m_NavlinkState != b.m_NavlinkState) {
    mismatch = "Start and End don't have the same navLinkState type";
  }
  if (mismatch) {
    Log(CodeEndsDiffer, "%s", mismatch);
    return false;
  }

  NavMeshManager* manager = g_NavMeshManager;
  // With no meshes the avoid lists go unchecked and the query passes; callers must test for a null
  // manager themselves.
  if (!manager || manager->GetNavMeshCount() == 0) return true;
  // Meshes and links change only under the write side of this lock.
  ReadLockGuard lock(&manager->GetLock());
  for (TriangleRef ref : query.m_TrianglesToAvoid) {
    if (!manager->GetTriangle(ref)) {
      Log(CodeTriangleToAvoid, "Triangle to Avoid Not Found : MeshIdx: 0x%04X  TriIdx: 0x%04X", RefMeshIndex(ref),
          RefElementIndex(ref));
      return false;
    }
  }
  for (uint64_t id : query.m_NavLinksToAvoid) {
    // Without a link manager no id can be found, so a non-empty list fails.
    if (!g_GlobalNavLinksManager || !g_GlobalNavLinksManager->FindLink(id)) {
      Log(CodeLinkToAvoid, "Links to Avoid Not Found : LinkCRC: 0x%08X", NavLinkCrc(id));
      return false;
    }
  }
  return true;
}

}  // namespace Sextan
