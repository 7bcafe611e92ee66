// Navlink changes go through the manager so that they run under its write
// lock together with the meshes the links refer to; and the check whether a
// computed path still runs over enabled links and unchanged triangles.
#include "sextan/core/log.h"
#include "sextan/core/sextan.h"
#include "sextan/manager/navmeshmanager.h"
#include "sextan/navlinks/globalnavlinksmanager.h"
#include "sextan/navlinks/navlinkbuild.h"
#include "sextan/navlinks/navlinkidentity.h"
#include "sextan/navmesh/navmesh.h"
#include "sextan/pathfinding/pathresult.h"

namespace Sextan {

namespace {

// The calls for a single link report a missing link with the same null code that the client calls
// use for a null entry in their list.
constexpr uint32_t CodeLinksNotFoundEnable = 0x4E00000F;
constexpr uint32_t CodeEnableNull = 0x4E000010;
constexpr uint32_t CodeLinksNotFoundState = 0x4E000011;
constexpr uint32_t CodeStateNull = 0x4E000012;

// Changes the one bit and keeps the others. The cast is needed because the bit operators widen to
// int.
void SetEnabled(NavLink& link, bool enable) {
  link.m_StateBits =
      static_cast<uint8_t>(enable ? (link.m_StateBits | NavLink::Enabled) : (link.m_StateBits & ~NavLink::Enabled));
}

}  // namespace

// True means that the request was accepted, not that a link exists: CreateNavLinks may register
// nothing for an item. A caller that needs the link has to look in result.
bool NavMeshManager::AddNavLink(const NavLinkRequest& request, bool acceptNearest, NavArray<NavLink*>* result) {
  NavLinkBuildContext context(*this, 1);
  // The request is turned into items before the write lock is taken, so a refused request never
  // takes that lock here.
  if (!context.AddRequest(request, acceptNearest)) return false;
  WriteLockGuard lock(&m_Lock);
  NavArray<NavLinkBuildItem>& items = context.GetItems();
  CreateNavLinks(items.begin(), items.end(), result);
  return true;
}

// Registers the items from first up to, but not including, last. The result gets the links that
// were made and no nulls, so it can be shorter than the range and its positions need not match the
// items.
void NavMeshManager::CreateNavLinks(NavLinkBuildItem* first, NavLinkBuildItem* last, NavArray<NavLink*>* result) {
  if (!g_GlobalNavLinksManager) return;
  WriteLockGuard lock(&m_Lock);
  for (NavLinkBuildItem* item = first; item != last; ++item) {
    // An id of all ones marks an item without an id of its own, and one is then derived from its
    // content. Otherwise the given id is kept, and the item's m_PresentMesh goes along with it.
    NavLink* link = item->m_NavLinkId != ~uint64_t{0}
                        ? g_GlobalNavLinksManager->RegisterLink(item->m_PresentMesh, item->m_NavLinkId, item->m_Source,
                                                                item->m_Destination, item->m_Request)
                        : CreateNavLinkWithDerivedId(item->m_LinkCrc, *item, item->m_Request);
    if (link && result) result->Append(link);
  }
}

NavLink* NavMeshManager::CreateNavLinkWithDerivedId(uint32_t crc, const NavLinkBuildItem& item,
                                                    const NavLinkRequest& request) {
  if (!g_GlobalNavLinksManager) return nullptr;
  // A checksum of 0 means that none was worked out beforehand, so it is computed here from the
  // request and both ends.
  if (crc == 0) {
    CanonicalLinkRecord record = MakeCanonicalLinkRecord(request, item.m_Source, item.m_Destination);
    crc = ComputeLinkCrc(record);
  }
  // The id is made from the mesh slots of both ends and the checksum, so equal content between the
  // same two slots leads to the same id.
  const uint64_t id =
      MakeNavLinkId(RefMeshIndex(item.m_Source.m_Triangle), RefMeshIndex(item.m_Destination.m_Triangle), crc);
  return g_GlobalNavLinksManager->RegisterLink(InvalidMeshIndex, id, item.m_Source, item.m_Destination, request);
}

// False when there is no navlink store as well as when the store removes nothing.
bool NavMeshManager::RemoveNavLink(uint64_t id) {
  WriteLockGuard lock(&m_Lock);
  return g_GlobalNavLinksManager && g_GlobalNavLinksManager->RemoveLink(id, true);
}

void NavMeshManager::RemoveNavLinksOfClient(uint8_t mapIndex, uint64_t clientId) {
  WriteLockGuard lock(&m_Lock);
  if (g_GlobalNavLinksManager) g_GlobalNavLinksManager->RemoveClientLinks(mapIndex, clientId);
}

// A disabled link stays registered and can be enabled again by the same id. While it is disabled,
// CheckPathValidity reports paths over it as changed.
void NavMeshManager::EnableNavLink(uint64_t id, bool enable) {
  WriteLockGuard lock(&m_Lock);
  NavLink* link = g_GlobalNavLinksManager ? g_GlobalNavLinksManager->FindLink(id) : nullptr;
  if (!link) {
    Log(CodeEnableNull, "Try to enable a NULL NavLink.");
    return;
  }
  SetEnabled(*link, enable);
}

void NavMeshManager::EnableNavLinksOfClient(uint8_t mapIndex, uint64_t clientId, bool enable) {
  WriteLockGuard lock(&m_Lock);
  const NavLinkList* list =
      g_GlobalNavLinksManager ? g_GlobalNavLinksManager->GetClientLinks(mapIndex, clientId) : nullptr;
  if (!list) {
    Log(CodeLinksNotFoundEnable, "NavLinks not found.");
    return;
  }
  for (NavLink* link : *list) {
    if (!link) {
      Log(CodeEnableNull, "Try to enable a NULL NavLink.");
      // A null entry is logged and passed over, so the client's remaining links are still
      // switched.
      continue;
    }
    SetEnabled(*link, enable);
  }
}

// Writes m_State alone. The enabled bit lives in m_StateBits and is left to EnableNavLink.
void NavMeshManager::SetNavLinkState(uint64_t id, uint32_t state) {
  WriteLockGuard lock(&m_Lock);
  NavLink* link = g_GlobalNavLinksManager ? g_GlobalNavLinksManager->FindLink(id) : nullptr;
  if (!link) {
    Log(CodeStateNull, "Try to change the state of a NULL NavLink.");
    return;
  }
  link->m_State = state;
}

void NavMeshManager::SetNavLinksStateOfClient(uint8_t mapIndex, uint64_t clientId, uint32_t state) {
  WriteLockGuard lock(&m_Lock);
  const NavLinkList* list =
      g_GlobalNavLinksManager ? g_GlobalNavLinksManager->GetClientLinks(mapIndex, clientId) : nullptr;
  if (!list) {
    Log(CodeLinksNotFoundState, "NavLinks not found.");
    return;
  }
  for (NavLink* link : *list) {
    if (!link) {
      Log(CodeStateNull, "Try to change the state of a NULL NavLink.");
      continue;
    }
    link->m_State = state;
  }
}

NavLink* NavMeshManager::FindNavLink(uint64_t id) const {
  ReadLockGuard lock(&m_Lock);
  return g_GlobalNavLinksManager ? g_GlobalNavLinksManager->FindLink(id) : nullptr;
}

uint32_t NavMeshManager::GetNavLinksOfClient(uint8_t mapIndex, uint64_t clientId,
                                             const NavArray<NavLink*>** out) const {
  ReadLockGuard lock(&m_Lock);
  const NavLinkList* list =
      g_GlobalNavLinksManager ? g_GlobalNavLinksManager->GetClientLinks(mapIndex, clientId) : nullptr;
  // The caller gets the list itself, not a copy, and null when there is none, so out is written in
  // both cases. The lock ends with this call and does not cover later use of the list.
  if (out) *out = list;
  return list ? list->GetCount() : 0;
}

NavLink* NavMeshManager::GetFirstNavLinkOfClient(uint8_t mapIndex, uint64_t clientId) const {
  const NavArray<NavLink*>* list = nullptr;
  // A count other than 0 implies a list with at least one entry, which makes reading element 0
  // valid.
  return GetNavLinksOfClient(mapIndex, clientId, &list) != 0 ? (*list)[0] : nullptr;
}

// Walks the corridor in order and returns at the first entry that no longer holds, so the status
// describes that entry and later ones are not looked at. An empty corridor is valid.
uint32_t NavMeshManager::CheckPathValidity(const PathResult& path) const {
  ReadLockGuard lock(&m_Lock);
  for (const CorridorEntry& entry : path.m_Corridor) {
    if (entry.IsNavLink()) {
      // FindNavLink takes the read lock again under the one held here. The outer one keeps links
      // and meshes unchanged for the whole walk.
      const NavLink* link = FindNavLink(entry.m_NavLinkId);
      if (!link || !link->IsEnabled()) return PathResult::StatusChanged;
      continue;
    }
    const TriangleRef ref = entry.m_Triangle;
    const MeshIndex index = RefMeshIndex(ref);
    const uint16_t triangle = RefElementIndex(ref);
    // Such a reference names no triangle, so it is sorted out before the mesh is looked up.
    if (triangle == 0xFFFF || index == InvalidMeshIndex) return PathResult::StatusChanged;
    const NavMesh* mesh = LoadedMesh(index);
    // A missing mesh has its own status, so the caller can tell it from a triangle that changed in
    // a mesh still loaded.
    if (!mesh) return PathResult::StatusMeshGone;
    // A number listed in m_NewTriangles counts as changed even if it is in range and in use. The
    // range test must stay before GetTriangle, whose result is used unchecked: in a mesh of 40
    // triangles the last number is 39, and a path holding 40 ends here.
    if (mesh->m_NewTriangles.Contains(triangle) || triangle >= mesh->GetTriangleCount() ||
        mesh->GetTriangle(triangle)->IsFree()) {
      return PathResult::StatusChanged;
    }
  }
  return PathResult::StatusValid;
}

}  // namespace Sextan
