/*
 * Registers, indexes and removes navlinks and finds those near a swept sphere or inside a volume.
 * A new link enters one id map, active or pending, then its client's list, the lists of both its
 * meshes and, when active, the triangle maps. The id maps own the links; the other indexes hold
 * bare pointers, so a single removal takes the link out of them before freeing it. Mesh arrival
 * files a mesh's links by place, and mesh departure deletes them or sets them waiting. Queries
 * gather rough candidates from the organizer first and then test each link exactly.
 */
#include "sextan/navlinks/globalnavlinksmanager.h"

#include "sextan/core/geometry.h"
#include "sextan/core/log.h"
#include "sextan/core/sextan.h"
#include "sextan/manager/navmeshmanager.h"
#include "sextan/navmesh/navmesh.h"

namespace Sextan {

namespace {

constexpr uint32_t CodeAlreadyRegistered = 0x2E000014;
constexpr uint32_t CodeLinksNotFound = 0x2E000018;

// Both mesh indices are read from the id, so they stay known even while an end's triangle
// reference is InvalidRef.
bool BetweenMeshes(const NavLink& link) { return NavLinkSource(link.m_Id) != NavLinkDestination(link.m_Id); }

// Lists are made on first use. Key 0xFFFF stands for no triangle and is skipped. If the list
// cannot be allocated or inserted, the link is left out without any report to the caller.
void AddToList(Tollix::SacHashMap<uint16_t, NavLinkList*>& map, uint16_t key, NavLink* link) {
  if (key == 0xFFFF) return;
  NavLinkList** found = map.Find(key);
  NavLinkList* list = found ? *found : nullptr;
  if (!list) {
    list = New<NavLinkList>(MemLinks, "ARRAYTYPE", MemLinks);
    if (!list) return;
    if (!map.Insert(key, list)) {
      Delete(list);
      return;
    }
  }
  list->AppendUnique(link);
}

// A list goes away with its last link, so a list found in the map holds at least one. The found
// pointer leads into the map's own slot, so the list is deleted before Erase gives that slot up.
void RemoveFromList(Tollix::SacHashMap<uint16_t, NavLinkList*>& map, uint16_t key, NavLink* link) {
  NavLinkList** found = map.Find(key);
  if (!found) return;
  (*found)->RemoveAll(link);
  if ((*found)->GetCount() != 0) return;
  Delete(*found);
  map.Erase(key);
}

// Frees the lists only; the links they point to belong to the id maps.
void DeleteLists(Tollix::SacHashMap<uint16_t, NavLinkList*>& map) {
  for (auto it = map.Begin(); !it.IsEnd(); map.Next(it)) Delete(it.GetValue());
  map.Clear();
}

// The world matrix of a registered mesh that moves; false when it stays put.
bool MovingMeshMatrix(MeshIndex index, NavMatrix& world) {
  NavMeshManager* manager = GetNavMeshManager();
  NavMesh* mesh = manager ? manager->GetNavMesh(index) : nullptr;
  // The matrix is written only on true, so callers must not read it otherwise.
  if (!mesh || !mesh->IsTransformed()) return false;
  mesh->GetWorldMatrix(world);
  return true;
}

bool PassesFilters(const NavLink& link, int64_t typeMask, uint32_t state) {
  // One shared type bit is enough, but every requested state bit must be set. With query state 3,
  // a link of state 7 passes and one of state 1 fails. A type mask of 0 matches nothing, while a
  // query state of 0 asks for nothing.
  return (link.m_Type & static_cast<uint64_t>(typeMask)) != 0 && (link.m_State & state) == state;
}

}  // namespace

// --- organizer of one mesh's links ---

void NavLinkOrganizer::File(NavLink* link) {
  // A link on one mesh that the octree refuses falls through to the plain list, so it is still
  // found by queries.
  if (!BetweenMeshes(*link)) {
    const AxisBox box = link->GetBounds();
    if (m_Tree.Insert(link, box.minimum, box.maximum)) return;
  }
  m_Between.AppendUnique(link);
}

void NavLinkOrganizer::Unfile(NavLink* link) {
  // The plain list is tried first because it can also hold links of one mesh that the octree
  // refused. For the rest, the box centre guides the removal, and RemoveAnywhere is the fallback
  // when that fails.
  if (m_Between.RemoveAll(link) != 0) return;
  const AxisBox box = link->GetBounds();
  if (!m_Tree.Remove(m_Tree.GetRoot(), link, (box.minimum + box.maximum) * 0.5f)) m_Tree.RemoveAnywhere(link);
}

void NavLinkOrganizer::Clear() {
  m_Tree.ClearItems();
  m_Between.Resize(0);
}

void NavLinkOrganizer::Candidates(const AxisBox& box, NavLinkList& out) const {
  // These links are handed out without a box test, so the result is a superset and callers must
  // test each link themselves. For the octree a box from (0,0,0) to (4,2,2) becomes centre (2,1,1)
  // and half extents (2,1,1).
  for (NavLink* link : m_Between) out.Append(link);
  NavArray<void*> found(MemStackContainer);
  m_Tree.Query(m_Tree.GetRoot(), (box.minimum + box.maximum) * 0.5f, (box.maximum - box.minimum) * 0.5f, found);
  for (void* item : found) out.Append(static_cast<NavLink*>(item));
}

MeshLinks::~MeshLinks() {
  DeleteLists(m_Outgoing);
  DeleteLists(m_Touching);
  Delete(m_Organizer);
}

// --- the store ---

GlobalNavLinksManager::GlobalNavLinksManager() {
  // An entry stays null if its allocation fails, which is why the other methods check the map
  // before using it.
  for (ClientMap*& map : m_ClientMaps) map = New<ClientMap>(MemStackContainer, "ClientIDMap", 67u, MemContainer);
}

GlobalNavLinksManager::~GlobalNavLinksManager() {
  // Must come before the maps are deleted, since Clear walks them to free the client lists.
  Clear();
  for (ClientMap* map : m_ClientMaps) Delete(map);
}

// The present argument lets a mesh count as registered before the manager can return it, as when
// its links are loaded.
bool GlobalNavLinksManager::IsPresent(MeshIndex mesh, MeshIndex present) const {
  if (mesh == InvalidMeshIndex) return false;
  if (mesh == present) return true;
  NavMeshManager* manager = GetNavMeshManager();
  return manager && manager->GetNavMesh(mesh) != nullptr;
}

MeshLinks* GlobalNavLinksManager::GetMeshLinks(MeshIndex mesh) const {
  MeshLinks** found = m_MeshMap.Find(mesh);
  return found ? *found : nullptr;
}

MeshLinks* GlobalNavLinksManager::GetOrCreateMeshLinks(MeshIndex mesh) {
  if (MeshLinks* existing = GetMeshLinks(mesh)) return existing;
  MeshLinks* links = New<MeshLinks>(MemLinks, "MeshLinks");
  if (!links) return nullptr;
  NavMeshManager* manager = GetNavMeshManager();
  // A mesh that is not registered has no box to size the octree from, so the organizer stays null
  // until OnMeshRegistered builds it. Pending links can put such a mesh in the map.
  if (const NavMesh* registered = manager ? manager->GetNavMesh(mesh) : nullptr) {
    const AxisBox& box = registered->GetLocalBox();
    links->m_Organizer = New<NavLinkOrganizer>(MemLinks, "NavLinkOrganizer", (box.minimum + box.maximum) * 0.5f,
                                               (box.maximum - box.minimum) * 0.5f);
  }
  if (!m_MeshMap.Insert(mesh, links)) {
    Delete(links);
    return nullptr;
  }
  return links;
}

void GlobalNavLinksManager::AddToMeshLinks(MeshIndex mesh, NavLink* link) {
  if (mesh == InvalidMeshIndex) return;
  MeshLinks* links = GetOrCreateMeshLinks(mesh);
  // A link already listed stops here and is not filed in the organizer twice. This happens when a
  // pending link is activated, as it is still listed on the mesh that stayed.
  if (!links || !links->m_Links.AppendUnique(link)) return;
  if (links->m_Organizer) links->m_Organizer->File(link);
}

void GlobalNavLinksManager::RemoveFromMeshLinks(MeshIndex mesh, NavLink* link) {
  MeshLinks* links = GetMeshLinks(mesh);
  if (!links || links->m_Links.RemoveAll(link) == 0) return;
  if (links->m_Organizer) links->m_Organizer->Unfile(link);
  // The record is freed with its last link, so a MeshLinks pointer held across a removal may
  // dangle.
  if (links->m_Links.GetCount() == 0) DestroyMeshLinks(mesh);
}

void GlobalNavLinksManager::DestroyMeshLinks(MeshIndex mesh) {
  MeshLinks* links = GetMeshLinks(mesh);
  if (!links) return;
  m_MeshMap.Erase(mesh);
  Delete(links);
}

// The source end is always enterable; the destination end is enterable only on a two-way link. If
// both ends lie on one triangle, AppendUnique keeps a single entry.
void GlobalNavLinksManager::AddToTriangleMaps(NavLink* link) {
  const MeshIndex source = NavLinkSource(link->m_Id), destination = NavLinkDestination(link->m_Id);
  if (MeshLinks* links = GetOrCreateMeshLinks(source)) {
    const uint16_t tri = RefElementIndex(link->m_Source.m_Triangle);
    AddToList(links->m_Touching, tri, link);
    AddToList(links->m_Outgoing, tri, link);
  }
  if (MeshLinks* links = GetOrCreateMeshLinks(destination)) {
    const uint16_t tri = RefElementIndex(link->m_Destination.m_Triangle);
    AddToList(links->m_Touching, tri, link);
    if (!link->IsOneWay()) AddToList(links->m_Outgoing, tri, link);
  }
}

// onlyMesh: InvalidMeshIndex for both ends, else only the end on that mesh.
void GlobalNavLinksManager::RemoveFromTriangleMaps(NavLink* link, MeshIndex onlyMesh) {
  // The list keys come from the ends' current triangle references, so this has to run before an
  // end is set to InvalidRef or given another triangle.
  const MeshIndex source = NavLinkSource(link->m_Id), destination = NavLinkDestination(link->m_Id);
  if (onlyMesh == InvalidMeshIndex || onlyMesh == source) {
    if (MeshLinks* links = GetMeshLinks(source)) {
      const uint16_t tri = RefElementIndex(link->m_Source.m_Triangle);
      RemoveFromList(links->m_Touching, tri, link);
      RemoveFromList(links->m_Outgoing, tri, link);
    }
  }
  if (onlyMesh == InvalidMeshIndex || onlyMesh == destination) {
    if (MeshLinks* links = GetMeshLinks(destination)) {
      const uint16_t tri = RefElementIndex(link->m_Destination.m_Triangle);
      RemoveFromList(links->m_Touching, tri, link);
      if (!link->IsOneWay()) RemoveFromList(links->m_Outgoing, tri, link);
    }
  }
}

// Takes the link out of everything tied to a mesh, but not out of the id maps or the client map,
// and does not free it. For a link within one mesh the second list removal finds nothing and
// returns.
void GlobalNavLinksManager::Detach(NavLink* link) {
  RemoveFromTriangleMaps(link, InvalidMeshIndex);
  RemoveFromMeshLinks(NavLinkSource(link->m_Id), link);
  RemoveFromMeshLinks(NavLinkDestination(link->m_Id), link);
}

void GlobalNavLinksManager::RemoveFromClientMap(NavLink* link) {
  // The index is not checked here because RegisterLink refuses a request whose index is out of
  // range.
  ClientMap* map = m_ClientMaps[link->m_ClientMapIndex];
  NavLinkList** found = map ? map->Find(link->m_ClientId) : nullptr;
  if (!found) return;
  (*found)->RemoveAll(link);
  if ((*found)->GetCount() != 0) return;
  Delete(*found);
  map->Erase(link->m_ClientId);
}

NavLink* GlobalNavLinksManager::RegisterLink(MeshIndex present, uint64_t id, const NavLinkEnd& source,
                                             const NavLinkEnd& destination, const NavLinkRequest& request) {
  if (request.m_ClientMapIndex >= NavLinkClientMapCount || !m_ClientMaps[request.m_ClientMapIndex]) return nullptr;
  const MeshIndex sourceMesh = NavLinkSource(id), destinationMesh = NavLinkDestination(id);
  const bool both = IsPresent(sourceMesh, present) && IsPresent(destinationMesh, present);
  NavLink** pending = m_Pending.Find(id);
  // An active id blocks a registration with both meshes present, and a pending id blocks one with
  // a mesh still missing. A pending id with both meshes present goes on to be activated.
  if ((both && m_Active.Find(id)) || (!both && pending)) {
    Log(CodeAlreadyRegistered, "Link [0x%016llX] already registered", static_cast<unsigned long long>(id));
    return nullptr;
  }

  NavLink* link = nullptr;
  if (both && pending) {
    // A pending link comes back: its ends on the arriving mesh are refreshed.
    link = *pending;
    // The link enters the active map before it leaves the pending one, so a failed insert leaves
    // it waiting as it was. The request is not used on this path: the link keeps its type, state
    // and client, and is still in its client's list.
    if (!m_Active.Insert(id, link)) return nullptr;
    m_Pending.Erase(id);
    // With no arriving mesh named, both ends are refreshed. Otherwise the end on the mesh that
    // stayed keeps its own data, which may be newer than the caller's copy.
    if (present == InvalidMeshIndex) {
      link->m_Source.CopyFrom(source);
      link->m_Destination.CopyFrom(destination);
    } else if (RefMeshIndex(source.m_Triangle) == present) {
      link->m_Source.CopyFrom(source);
    } else {
      link->m_Destination.CopyFrom(destination);
    }
  } else {
    link = New<NavLink>(MemLinks, "NavLink");
    if (!link) return nullptr;
    link->Construct(id, source, destination, request);
    if (!both) {
      NavLinkEnd& unresolved = IsPresent(sourceMesh, present) ? link->m_Destination : link->m_Source;
      unresolved.m_Triangle = InvalidRef;
    }
    auto& map = both ? m_Active : m_Pending;
    if (!map.Insert(id, link)) {
      Delete(link);
      return nullptr;
    }
    ClientMap& clients = *m_ClientMaps[link->m_ClientMapIndex];
    NavLinkList** found = clients.Find(link->m_ClientId);
    NavLinkList* list = found ? *found : nullptr;
    if (!list) {
      list = New<NavLinkList>(MemLinks, "ARRAYTYPE", MemLinks);
      if (list && !clients.Insert(link->m_ClientId, list)) {
        Delete(list);
        list = nullptr;
      }
    }
    // Without a list the link stays registered but cannot be reached through its client;
    // RemoveFromClientMap copes with the missing list.
    if (list) list->Append(link);
  }
  // Pending links are listed under both meshes too, so OnMeshRegistered and OnMeshUnregistered can
  // find them. Only active ones enter the triangle maps, which keeps path searches off unresolved
  // ends.
  AddToMeshLinks(sourceMesh, link);
  if (destinationMesh != sourceMesh) AddToMeshLinks(destinationMesh, link);
  if (both) AddToTriangleMaps(link);
  return link;
}

NavLink* GlobalNavLinksManager::LoadMeshLink(MeshIndex mesh, const NavLink& stored) {
  NavLinkRequest request;
  request.m_Kind = stored.m_Kind;
  request.m_Type = stored.m_Type;
  request.m_State = stored.m_State;
  request.m_OneWay = stored.IsOneWay() ? 1 : 0;
  request.m_ClientId = stored.m_ClientId;
  request.m_ClientMapIndex = stored.m_ClientMapIndex;
  request.m_EdgeMode = stored.m_EdgeMode;
  // Suppose meshes A and B both store the same link. Loading A while B is absent makes it pending;
  // loading B then finds the id pending with both meshes present, activates it and refreshes the
  // end on B.
  return RegisterLink(mesh, stored.m_Id, stored.m_Source, stored.m_Destination, request);
}

bool GlobalNavLinksManager::RemoveLink(uint64_t id, bool fromClientMap) {
  NavLink** found = m_Pending.Find(id);
  auto* map = &m_Pending;
  if (!found) {
    found = m_Active.Find(id);
    map = &m_Active;
  }
  if (!found) return false;
  // The link pointer is copied out first because found points into the map that Erase changes. The
  // link itself must live until Detach is done, since its id and ends supply the keys.
  NavLink* link = *found;
  map->Erase(id);
  if (fromClientMap) RemoveFromClientMap(link);
  Detach(link);
  Delete(link);
  return true;
}

void GlobalNavLinksManager::RemoveLinks(const NavArray<uint64_t>& ids) {
  for (uint64_t id : ids) RemoveLink(id, true);
}

void GlobalNavLinksManager::RemoveClientLinks(uint8_t mapIndex, uint64_t clientId) {
  ClientMap* map = mapIndex < NavLinkClientMapCount ? m_ClientMaps[mapIndex] : nullptr;
  NavLinkList** found = map ? map->Find(clientId) : nullptr;
  if (!found) {
    Log(CodeLinksNotFound, "Links not found");
    return;
  }
  NavLinkList* list = *found;
  // Passing false leaves this list alone while it is being walked. With true, RemoveFromClientMap
  // would shrink it at every step and free it at the last one.
  for (NavLink* link : *list) RemoveLink(link->m_Id, false);
  Delete(list);
  map->Erase(clientId);
}

void GlobalNavLinksManager::OnMeshRegistered(MeshIndex mesh, const NavVector& minimum, const NavVector& maximum) {
  MeshLinks* links = GetMeshLinks(mesh);
  if (!links) return;
  if (!links->m_Organizer) {
    links->m_Organizer =
        New<NavLinkOrganizer>(MemLinks, "NavLinkOrganizer", (minimum + maximum) * 0.5f, (maximum - minimum) * 0.5f);
    if (!links->m_Organizer) return;
  }
  // Everything is filed afresh, which also picks up links that arrived before the organizer
  // existed. An organizer that already exists keeps the size it was built with.
  links->m_Organizer->Clear();
  for (NavLink* link : links->m_Links) links->m_Organizer->File(link);
}

void GlobalNavLinksManager::OnMeshUnregistered(MeshIndex mesh) {
  MeshLinks* links = GetMeshLinks(mesh);
  if (!links) return;
  // The copy is needed because DestroyMeshLinks frees the original list. Links kept as pending are
  // then listed only under the other mesh, until RegisterLink lists them here again.
  NavLinkList copy(MemStackContainer);
  copy.Assign(links->m_Links);
  DestroyMeshLinks(mesh);
  for (NavLink* link : copy) {
    const MeshIndex source = NavLinkSource(link->m_Id), destination = NavLinkDestination(link->m_Id);
    if (source == destination || !m_Active.Find(link->m_Id)) {
      RemoveLink(link->m_Id, true);
      continue;
    }
    // A link to a mesh that stays waits, pending, for this one to return.
    MakePending(link, mesh);
  }
}

bool GlobalNavLinksManager::MakePending(NavLink* link, MeshIndex mesh) {
  const MeshIndex source = NavLinkSource(link->m_Id);
  // The triangle maps are cleared while both ends still hold their references; once the end is set
  // to InvalidRef its key is lost. If the pending insert fails the link is freed, so the caller
  // must not use the pointer after false.
  RemoveFromTriangleMaps(link, InvalidMeshIndex);
  m_Active.Erase(link->m_Id);
  (source == mesh ? link->m_Source : link->m_Destination).m_Triangle = InvalidRef;
  if (m_Pending.Insert(link->m_Id, link)) return true;
  RemoveFromClientMap(link);
  Detach(link);
  Delete(link);
  return false;
}

void GlobalNavLinksManager::ReturnToPending(MeshIndex mesh) {
  const MeshLinks* links = GetMeshLinks(mesh);
  if (!links) return;
  // The links are collected first because a failed MakePending detaches its link, which changes
  // m_Links and may free the whole mesh record during the walk.
  NavLinkList active(MemStackContainer);
  for (NavLink* link : links->m_Links) {
    if (m_Active.Find(link->m_Id) && NavLinkSource(link->m_Id) != NavLinkDestination(link->m_Id)) active.Append(link);
  }
  for (NavLink* link : active) MakePending(link, mesh);
}

void GlobalNavLinksManager::Clear() {
  // Links are freed through the id maps; the client lists and mesh records that follow are dropped
  // without touching the links they point to. The client maps themselves stay allocated, so the
  // store can be filled again.
  for (auto* map : {&m_Active, &m_Pending}) {
    for (auto it = map->Begin(); !it.IsEnd(); map->Next(it)) Delete(it.GetValue());
    map->Clear();
  }
  for (ClientMap* map : m_ClientMaps) {
    if (!map) continue;
    for (auto it = map->Begin(); !it.IsEnd(); map->Next(it)) Delete(it.GetValue());
    map->Clear();
  }
  for (auto it = m_MeshMap.Begin(); !it.IsEnd(); m_MeshMap.Next(it)) Delete(it.GetValue());
  m_MeshMap.Clear();
}

NavLink* GlobalNavLinksManager::FindLink(uint64_t id) const {
  if (NavLink** link = m_Active.Find(id)) return *link;
  NavLink** link = m_Pending.Find(id);
  return link ? *link : nullptr;
}

uint32_t GlobalNavLinksManager::GetMeshLinkCount(MeshIndex mesh) const {
  const MeshLinks* links = GetMeshLinks(mesh);
  return links ? links->m_Links.GetCount() : 0;
}

NavLink* GlobalNavLinksManager::GetMeshLink(MeshIndex mesh, uint32_t position) const {
  MeshLinks* links = GetMeshLinks(mesh);
  return links && position < links->m_Links.GetCount() ? links->m_Links[position] : nullptr;
}

// Null means no link can be entered from this triangle, as empty lists are not kept. The list
// belongs to the store and is gone once its last link is removed.
const NavLinkList* GlobalNavLinksManager::GetOutgoingLinks(MeshIndex mesh, uint16_t triangle) const {
  const MeshLinks* links = GetMeshLinks(mesh);
  NavLinkList** list = links ? links->m_Outgoing.Find(triangle) : nullptr;
  return list ? *list : nullptr;
}

const NavLinkList* GlobalNavLinksManager::GetTouchingLinks(MeshIndex mesh, uint16_t triangle) const {
  const MeshLinks* links = GetMeshLinks(mesh);
  NavLinkList** list = links ? links->m_Touching.Find(triangle) : nullptr;
  return list ? *list : nullptr;
}

const NavLinkList* GlobalNavLinksManager::GetClientLinks(uint8_t mapIndex, uint64_t clientId) const {
  const ClientMap* map = mapIndex < NavLinkClientMapCount ? m_ClientMaps[mapIndex] : nullptr;
  NavLinkList** list = map ? map->Find(clientId) : nullptr;
  return list ? *list : nullptr;
}

void GlobalNavLinksManager::Candidates(MeshIndex mesh, const AxisBox& worldBox, NavLinkList& out) const {
  const MeshLinks* links = GetMeshLinks(mesh);
  if (!links) return;
  // Without an organizer there is no filing by place, so every link of the mesh becomes a
  // candidate.
  if (!links->m_Organizer) {
    for (NavLink* link : links->m_Links) out.Append(link);
    return;
  }
  AxisBox box = worldBox;
  NavMatrix world;
  if (MovingMeshMatrix(mesh, world)) {
    // The world box is carried into mesh space and boxed again along the mesh's axes, which can
    // only widen the search. A square of half extent 1 turned by 45 degrees gets a half extent of
    // about 1.41.
    OrientedBox carried;
    carried.FromAxisBox(worldBox.minimum, worldBox.maximum);
    carried.Transform(CopyInverse(world));
    box.FromOrientedBox(carried);
  }
  links->m_Organizer->Candidates(box, out);
}

bool GlobalNavLinksManager::QueryLinksInSweptSphere(MeshIndex mesh, const EndpointParams& query,
                                                    NavLinkList& out) const {
  // The length counts from the start after it is moved back, not from the position. With position
  // 0, direction +x, back length 1 and length 5, the segment runs from -1 to 4.
  NavVector start = query.m_Position - query.m_Direction * query.m_BackLength;
  NavVector end = start + query.m_Direction * query.m_Length;
  const float r = query.m_Radius;
  AxisBox box;
  box.Add(start);
  box.Add(end);
  box.minimum = box.minimum - MakeVector(r, r, r);
  box.maximum = box.maximum + MakeVector(r, r, r);
  NavLinkList candidates(MemStackContainer);
  Candidates(mesh, box, candidates);
  // Links keep their points in their mesh's space.
  NavMatrix world;
  if (MovingMeshMatrix(mesh, world)) {
    const NavMatrix inverse = CopyInverse(world);
    start = TransformPoint(inverse, start);
    end = TransformPoint(inverse, end);
  }
  for (NavLink* link : candidates) {
    // Squared distances spare a square root. The comparison is strict, so a link exactly at the
    // radius is left out and a radius of 0 finds nothing.
    if (PassesFilters(*link, query.m_NavlinkType, query.m_NavlinkState) &&
        link->SqDistanceToSegment(start, end) < r * r) {
      out.Append(link);
    }
  }
  // The output array is not cleared on entry, so links it already held also make this true.
  return out.GetCount() != 0;
}

bool GlobalNavLinksManager::QueryLinksInVolume(MeshIndex mesh, const QueryVolume& volume, NavLinkList& out) const {
  NavLinkList candidates(MemStackContainer);
  // Candidates come from the volume's axis box whatever its kind, so for an oriented volume that
  // box has to enclose it.
  Candidates(mesh, volume.m_AxisBox, candidates);
  QueryVolume local = volume;
  NavMatrix world;
  if (MovingMeshMatrix(mesh, world)) local = VolumeInMeshSpace(volume, CopyInverse(world));
  // Both tests below run in mesh space. For kind 0 the oriented box is built from the axis box,
  // because the box test for links other than edge links takes oriented boxes only.
  OrientedBox box = local.m_OrientedBox;
  if (local.m_Kind == 0) box.FromAxisBox(local.m_AxisBox.minimum, local.m_AxisBox.maximum);
  NavVector low, high;
  OrientedBoxCorners(local.m_OrientedBox, low, high);
  for (NavLink* link : candidates) {
    if (!PassesFilters(*link, volume.m_NavlinkType, volume.m_NavlinkState)) continue;
    bool overlaps;
    if (link->m_Kind == NavLink::EdgeLink) {
      const NavVector& sa = link->m_Source.m_PointA;
      const NavVector& sb = link->m_Source.m_PointB;
      const NavVector& da = link->m_Destination.m_PointA;
      const NavVector& db = link->m_Destination.m_PointB;
      auto triangle = [&](const NavVector& p, const NavVector& q, const NavVector& s) {
        if (local.m_Kind == 0)
          return TriangleOverlapsAxisBox(p, q, s, local.m_AxisBox.minimum, local.m_AxisBox.maximum);
        return TriangleOverlapsOrientedBox(p, q, s, local.m_OrientedBox.axis, local.m_OrientedBox.half, low, high);
      };
      // The two edges span a quad, split along the diagonal from sa to db. With sa (0,0,0), sb
      // (2,0,0), da (0,0,3) and db (2,0,3) the two triangles cover the whole 2 by 3 rectangle, so
      // a volume between the edges is found too.
      overlaps = triangle(sa, sb, db) || triangle(sa, db, da);
    } else {
      overlaps = OrientedBoxesOverlap(link->GetOrientedBox(), box);
    }
    if (overlaps) out.Append(link);
  }
  return out.GetCount() != 0;
}

void GlobalNavLinksManager::RemapTriangles(MeshLinks& links, const NavArray<uint16_t>& table) {
  for (auto* map : {&links.m_Outgoing, &links.m_Touching}) {
    // Entries are collected in a separate map because old and new numbers overlap: with table {1,
    // 0}, moving in place would mix the lists of triangles 0 and 1. Old triangles that share a new
    // number have their lists merged without duplicates, and a table value of 0xFFFF drops the
    // entry.
    Tollix::SacHashMap<uint16_t, NavLinkList*> remapped(37, MemLinks);
    // The links' own ends are not changed here. Removal looks lists up by the triangle in each
    // end, so the ends must be renumbered to match.
    for (uint32_t i = 0; i < table.GetCount() && i < 0xFFFF; ++i) {
      NavLinkList** list = map->Find(static_cast<uint16_t>(i));
      if (!list) continue;
      for (NavLink* link : **list) AddToList(remapped, table[i], link);
    }
    DeleteLists(*map);
    // The list pointers move into the emptied map, which owns them from then on; a list that
    // cannot be inserted is freed here.
    for (auto it = remapped.Begin(); !it.IsEnd(); remapped.Next(it)) {
      if (!map->Insert(it.GetKey(), it.GetValue())) Delete(it.GetValue());
    }
  }
}

}  // namespace Sextan
