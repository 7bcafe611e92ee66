#include "sextan/dynamic/navlinkrebuild.h"

#include "sextan/core/log.h"
#include "sextan/core/sextan.h"
#include "sextan/manager/navmeshmanager.h"
#include "sextan/navlinks/globalnavlinksmanager.h"
#include "sextan/navlinks/navlinkbuild.h"
#include "sextan/navlinks/navlinkidentity.h"

namespace Sextan {

namespace {

// Type bits 52 to 58 and 60: links the engine makes without a client.
constexpr uint64_t OwnKindTypeBits = uint64_t{0x17F00000} << 32;

}  // namespace

void NavLinkRebuildContext::CollectTouchedLinks(const NavArray<uint64_t>& touched) {
  if (!g_GlobalNavLinksManager) return;
  for (uint64_t id : touched) {
    const NavLink* link = g_GlobalNavLinksManager->FindLink(id);
    if (!link) continue;
    // Requests are told apart in canonical block order, so that links that
    // differ only in the order of their block pairs are rebuilt once; the
    // request kept is the link's own, since for a point link the canonical
    // order may exchange source and destination, which would turn a one-way
    // link round.
    const NavLinkRequest request = MakeNavLinkRequest(*link, true);
    NavLinkRequest canonical = request;
    Canonicalize(canonical);
    bool known = false;
    for (const NavLinkRequest& r : m_Requests) {
      NavLinkRequest other = r;
      Canonicalize(other);
      known = known || SameRequest(other, canonical);
    }
    if (!known) m_Requests.Append(request);
    if (link->m_Kind == NavLink::PointLink || (link->m_ClientId == 0 && (link->m_Type & OwnKindTypeBits) != 0)) {
      m_LinkIds.AppendUnique(link->m_Id);
      continue;
    }
    const NavArray<NavLink*>* clientLinks = nullptr;
    if (m_Manager.GetNavLinksOfClient(link->m_ClientMapIndex, link->m_ClientId, &clientLinks) == 0) continue;
    for (const NavLink* other : *clientLinks) m_LinkIds.AppendUnique(other->m_Id);
  }
}

void NavLinkRebuildContext::RemoveCollectedLinks() {
  NavMeshChangeRecord record;
  for (uint64_t id : m_LinkIds) {
    record.m_RemovedNavLinks.Append(id);
    m_Manager.RemoveNavLink(id);
  }
  m_Manager.MergeChanges(record);
  m_LinkIds.SetCount(0);
}

void NavLinkRebuildContext::RebuildLinks() {
  NavLinkBuildContext context(m_Manager, m_Requests.GetCount() * 3);
  for (NavLinkRequest& request : m_Requests) {
    for (EndpointParams& block : request.m_Blocks) block.m_PatchType = 0xFF;
    if (context.AddRequest(request, false)) continue;
    const bool point = request.m_Kind == NavLink::PointLink;
    const NavVector& from = request.m_Blocks[0].m_Position;
    const NavVector& to = request.m_Blocks[point ? 1 : 2].m_Position;
    Log(0x46000004u,
        "The %s link at (%6.2f, %6.2f, %6.2f) --- (%6.2f, %6.2f, %6.2f) [Client:%016llX] could not be rebuilt and has "
        "been lost.",
        point ? "point" : "edge", from.x, from.y, from.z, to.x, to.y, to.z,
        static_cast<unsigned long long>(request.m_ClientId));
  }
  NavArray<NavLinkBuildItem>& items = context.GetItems();
  m_Manager.CreateNavLinks(items.begin(), items.end(), nullptr);
  m_Requests.SetCount(0);
}

}  // namespace Sextan
