#pragma once
// The navlink store: owns every navlink and finds it by id, by the client that
// made it, by the meshes it touches and by the triangles its ends lie on. A
// link whose two meshes are registered is active (in the triangle maps, so
// path searches can cross it); a link one of whose meshes is missing is
// pending: its end on the missing mesh is unresolved (triangle none) until
// the link is registered again with both meshes present. No lock of its
// own: every caller holds the mesh manager's lock.
#include <cstdint>

#include "sextan/core/endpointparams.h"
#include "sextan/core/navarray.h"
#include "sextan/core/sachashmap.h"
#include "sextan/manager/organizer.h"
#include "sextan/navlinks/navlink.h"

namespace Sextan {

using NavLinkList = NavArray<NavLink*>;

// The links of one mesh filed by place, in mesh space: links with both ends
// on the mesh in an octree sized from the mesh's local box, links that lead
// to another mesh (or that the octree could not take) in a plain list.
class NavLinkOrganizer {
 public:
  NavLinkOrganizer(const NavVector& centre, const NavVector& halfExtents) : m_Tree(centre, halfExtents) {}

  void File(NavLink* link);
  void Unfile(NavLink* link);
  void Clear();
  // The list first, then the links of the octree cells that meet the box.
  void Candidates(const AxisBox& box, NavLinkList& out) const;

 private:
  NavMeshOrganizer m_Tree;
  NavLinkList m_Between{MemLinks};
};

struct MeshLinks {
  MeshLinks() = default;
  ~MeshLinks();
  MeshLinks(const MeshLinks&) = delete;
  MeshLinks& operator=(const MeshLinks&) = delete;

  NavLinkList m_Links{MemLinks};  // every link with an end on the mesh, no duplicates
  Tollix::SacHashMap<uint16_t, NavLinkList*> m_Outgoing{37, MemLinks};  // enterable on a triangle
  Tollix::SacHashMap<uint16_t, NavLinkList*> m_Touching{37, MemLinks};  // with any end on a triangle
  NavLinkOrganizer* m_Organizer = nullptr;
};

class GlobalNavLinksManager {
 public:
  GlobalNavLinksManager();
  ~GlobalNavLinksManager();
  GlobalNavLinksManager(const GlobalNavLinksManager&) = delete;
  GlobalNavLinksManager& operator=(const GlobalNavLinksManager&) = delete;

  // present: a mesh slot counted as registered (InvalidMeshIndex for none).
  // Null when the id is already registered or the request names a client
  // map past the eighth.
  NavLink* RegisterLink(MeshIndex present, uint64_t id, const NavLinkEnd& source, const NavLinkEnd& destination,
                        const NavLinkRequest& request);
  // One link of a mesh's record: a request rebuilt from the stored link,
  // registered with the mesh counted as present.
  NavLink* LoadMeshLink(MeshIndex mesh, const NavLink& stored);
  bool RemoveLink(uint64_t id, bool fromClientMap);
  void RemoveLinks(const NavArray<uint64_t>& ids);
  void RemoveClientLinks(uint8_t mapIndex, uint64_t clientId);
  // The mesh's local box, mesh space.
  void OnMeshRegistered(MeshIndex mesh, const NavVector& minimum, const NavVector& maximum);
  void OnMeshUnregistered(MeshIndex mesh);
  // Takes back what a refused load of the mesh activated: its active links
  // to other meshes wait, pending, for the mesh again.
  void ReturnToPending(MeshIndex mesh);
  void Clear();

  // The active link, else the pending one.
  NavLink* FindLink(uint64_t id) const;
  bool IsActive(uint64_t id) const { return m_Active.Find(id) != nullptr; }
  bool IsPending(uint64_t id) const { return m_Pending.Find(id) != nullptr; }
  uint32_t GetMeshLinkCount(MeshIndex mesh) const;
  NavLink* GetMeshLink(MeshIndex mesh, uint32_t position) const;
  const NavLinkList* GetOutgoingLinks(MeshIndex mesh, uint16_t triangle) const;
  const NavLinkList* GetTouchingLinks(MeshIndex mesh, uint16_t triangle) const;
  const NavLinkList* GetClientLinks(uint8_t mapIndex, uint64_t clientId) const;
  MeshLinks* GetMeshLinks(MeshIndex mesh) const;
  uint32_t GetLinkCount() const { return m_Active.GetCount() + m_Pending.GetCount(); }

  // Links of the mesh whose type shares a bit with the query's mask, whose
  // state holds all the query's state bits and that come nearer than the
  // radius to the query's segment (or overlap the volume).
  bool QueryLinksInSweptSphere(MeshIndex mesh, const EndpointParams& query, NavLinkList& out) const;
  bool QueryLinksInVolume(MeshIndex mesh, const QueryVolume& volume, NavLinkList& out) const;
  // After a mesh's triangles were renumbered: the entries of old triangle i
  // move to table[i]; entries past the table are dropped.
  void RemapTriangles(MeshLinks& links, const NavArray<uint16_t>& table);

 private:
  using ClientMap = Tollix::SacHashMap<uint64_t, NavLinkList*>;

  bool IsPresent(MeshIndex mesh, MeshIndex present) const;
  MeshLinks* GetOrCreateMeshLinks(MeshIndex mesh);
  void AddToMeshLinks(MeshIndex mesh, NavLink* link);
  void RemoveFromMeshLinks(MeshIndex mesh, NavLink* link);
  void AddToTriangleMaps(NavLink* link);
  void RemoveFromTriangleMaps(NavLink* link, MeshIndex onlyMesh);
  void Detach(NavLink* link);
  // An active link between two meshes waits for mesh again; false when it
  // could not be kept (it is then removed).
  bool MakePending(NavLink* link, MeshIndex mesh);
  void RemoveFromClientMap(NavLink* link);
  void DestroyMeshLinks(MeshIndex mesh);
  // Candidates of the mesh for a world-space box.
  void Candidates(MeshIndex mesh, const AxisBox& worldBox, NavLinkList& out) const;

  ClientMap* m_ClientMaps[NavLinkClientMapCount] = {};
  Tollix::SacHashMap<uint16_t, MeshLinks*> m_MeshMap{37, MemContainer};
  Tollix::SacHashMap<uint64_t, NavLink*> m_Active{1009, MemContainer};
  Tollix::SacHashMap<uint64_t, NavLink*> m_Pending{37, MemContainer};
};

}  // namespace Sextan
