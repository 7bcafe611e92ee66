#pragma once
// Navlinks whose triangles a dynamic operation removed are taken out and
// built again from their creation requests, so that they land on the new
// triangles; a link that cannot be placed any more is reported and lost.
// One context serves one run of a dynamic operation.
#include <cstdint>

#include "sextan/core/navarray.h"
#include "sextan/navlinks/navlink.h"

namespace Sextan {

class NavMeshManager;

class NavLinkRebuildContext {
 public:
  explicit NavLinkRebuildContext(NavMeshManager& manager) : m_Manager(manager) {}

  // The creation request of every touched link (without duplicates in
  // canonical order) and the ids to remove: the link itself for point links and
  // for links of the engine's own kinds, else every link of its client.
  void CollectTouchedLinks(const NavArray<uint64_t>& touched);
  // Removes the collected links and hands their ids to the manager's
  // pending changes.
  void RemoveCollectedLinks();
  // Builds and registers the collected requests; each one that cannot be
  // placed is logged (0x46000004) and dropped.
  void RebuildLinks();

  const NavArray<NavLinkRequest>& GetRequests() const { return m_Requests; }
  const NavArray<uint64_t>& GetLinkIds() const { return m_LinkIds; }

 private:
  NavMeshManager& m_Manager;
  NavArray<NavLinkRequest> m_Requests{MemStackContainer};
  NavArray<uint64_t> m_LinkIds{MemStackContainer};
};

}  // namespace Sextan
