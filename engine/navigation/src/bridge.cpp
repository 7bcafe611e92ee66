/*
 * Joins the engine's navigation interface to the navigation-mesh library: it answers path queries
 * and keeps the links that were added through it. Implementation makes the requests, holds them in
 * a live set and deletes them, so a request always has a living owner. A request sends its query
 * to the library's path finder, then copies the outcome into its own waypoints, guarded by one
 * pending flag when the answer comes later. Links are reached by the caller's identifier plus the
 * layer recorded when they were added. Removing links marks the live requests' stored paths
 * unusable.
 */
#include "navigation/bridge.h"

#include <algorithm>
#include <atomic>
#include <cmath>
#include <memory>
#include <new>

#include "sextan/core/sextan.h"
#include "sextan/core/spinrwlock.h"
#include "sextan/manager/navmeshmanager.h"
#include "sextan/navlinks/navlink.h"
#include "sextan/pathfinding/pathfinder.h"

namespace navigation {

namespace {

constexpr float kBridgeWorldExtent = 1500.0f;

Sextan::NavVector BridgePoint(const mth::Vector3& p) { return Sextan::MakeVector(p.x, p.y, p.z); }

bool BridgeFinite(const mth::Vector3& p) { return std::isfinite(p.x) && std::isfinite(p.y) && std::isfinite(p.z); }

// Path ends, link ends, point projection and the link search all build their endpoints here, so a
// changed default reaches each of them. Fields not set here keep the library's own defaults.
Sextan::EndpointParams BridgeEnd(const mth::Vector3& position, float radius, uint8_t area, uint8_t patches = 0xFF) {
  Sextan::EndpointParams params;
  params.m_Position = BridgePoint(position);
  params.m_Radius = radius;
  params.m_AreaType = area;
  params.m_PatchType = patches;
  return params;
}

}  // namespace

// A path request: the library's result, the last path's waypoints in world
// space and the state its owner reads. The completion of an asynchronous
// query arrives on the thread that runs the path finder's update; the
// pending flag hands the result over.
class PathRequestImpl final : public PathRequest {
 public:
  // The delegate stores this object's address, so a request must stay where it was allocated until
  // no completion can arrive any more.
  explicit PathRequestImpl(Implementation* owner) : mp_Owner(owner) {
    m_Listener.m_Function = &PathRequestImpl::OnComplete;
    m_Listener.m_Object = this;
  }
  // A query still under way refers to the result block, so it is cancelled before the members are
  // destroyed.
  ~PathRequestImpl() override { DropPending(); }

  // Deletes this object through its owner; the caller's pointer is dead afterwards.
  void Release() override { mp_Owner->Forget(this); }

  // Runs the whole search on the calling thread. The outcome is only returned: mu32_Status, and
  // with it GetStatus, belongs to the asynchronous queries. The busy check must come before
  // Prepare, which replaces the result block a pending query still refers to.
  uint32_t FindPath(const PathQuery& query) override {
    if (mb_Pending.load(std::memory_order_acquire)) return kPathBusy;
    Sextan::Pathfinder* finder = Sextan::GetPathfinder();
    if (finder == nullptr || !Prepare(query)) return kPathNotFound;
    Sextan::PathQuery library = Translate(query);
    const uint32_t code = finder->PathRequest(library, *mp_Result, nullptr);
    TakeResult(code);
    return code;
  }

  uint32_t FindPathAsync(const PathQuery& query) override {
    if (mb_Pending.load(std::memory_order_acquire)) return kPathBusy;
    Sextan::Pathfinder* finder = Sextan::GetPathfinder();
    if (finder == nullptr || !Prepare(query)) return mu32_Status = kPathNotFound;
    Sextan::PathQuery library = Translate(query);
    // Pending before the query is queued: its completion may come from the
    // update job at any time after.
    mu32_Status = kPathPending;
    // From here until the flag falls, the readers answer with neutral values and do not touch the
    // path members, which the completing thread may be writing.
    mb_Pending.store(true, std::memory_order_release);
    const uint32_t code = finder->PathRequestAsync(library, *mp_Result, &m_Listener, 0, nullptr);
    if (code != Sextan::PathPending) {
      // Ended at once (refused or answered): no completion follows.
      TakeResult(code);
      // Path first, then status, then the flag: the release store publishes both to readers that
      // load the flag with acquire.
      mu32_Status = code;
      mb_Pending.store(false, std::memory_order_release);
    }
    return code;
  }

  // Pending until the completion has stored the path: a caller that reads
  // "found" finds the waypoints there too.
  uint32_t GetStatus() const override {
    return mb_Pending.load(std::memory_order_acquire) ? uint32_t{kPathPending}
                                                      : mu32_Status.load(std::memory_order_acquire);
  }

  void Cancel() override {
    DropPending();
    mu32_Status = kPathIdle;
  }

  float GetLength() const override { return mb_Pending.load(std::memory_order_acquire) ? 0.0f : mf_Length; }

  bool IsValid() const override {
    // The pending flag first: the job that completes a query writes the
    // path before it clears the flag.
    if (mb_Pending.load(std::memory_order_acquire) || !mb_Valid || mp_Result == nullptr) return false;
    // A mesh or link of the path that changed since makes it unusable.
    Sextan::NavMeshManager* manager = Sextan::GetNavMeshManager();
    // Zero is the library's answer for a path whose parts are unchanged; any other value makes the
    // path unusable.
    return manager != nullptr && manager->CheckPathValidity(*mp_Result) == 0;
  }

  // Starts the walk over, even when the path turns out to be unusable. With three waypoints, this
  // gives index 0, NextWaypoint gives 1 and then 2, and after that it returns false with the
  // cursor still on 2.
  bool FirstWaypoint(Waypoint* out) override {
    mu32_Cursor = 0;
    return IsValid() && GetWaypoint(0, out);
  }
  bool NextWaypoint(Waypoint* out) override {
    if (!IsValid() || mu32_Cursor + 1 >= m_Waypoints.size()) return false;
    return GetWaypoint(++mu32_Cursor, out);
  }
  uint32_t GetWaypointCount() const override {
    return mb_Pending.load(std::memory_order_acquire) ? 0 : static_cast<uint32_t>(m_Waypoints.size());
  }
  // Checks the pending flag and the index but not the validity, so the points of an invalidated
  // path can still be read by index, while the First and Next walk refuses them.
  bool GetWaypoint(uint32_t index, Waypoint* out) const override {
    if (out == nullptr || mb_Pending.load(std::memory_order_acquire) || index >= m_Waypoints.size()) return false;
    *out = m_Waypoints[index];
    return true;
  }

  // Uses nothing of the request's own state, so it also works while a query is pending. The search
  // radius is 0.5; a point with nothing in reach returns false and leaves the output as it was.
  bool ProjectPoint(const mth::Vector3& point, mth::Vector3* out) const override {
    Sextan::NavMeshManager* manager = Sextan::GetNavMeshManager();
    if (manager == nullptr || out == nullptr || !BridgeFinite(point)) return false;
    Sextan::ProjectionResult found;
    if (!manager->FindClosestLocation(BridgeEnd(point, 0.5f, 0xFF), found, true)) return false;
    *out = mth::Vector3(found.m_WorldPoint.x, found.m_WorldPoint.y, found.m_WorldPoint.z);
    return true;
  }

  // Leaves the waypoints and the length in place; only the next successful TakeResult makes the
  // request valid again.
  void Invalidate() { mb_Valid = false; }
  int32_t GetFirstPolygon() const { return mi32_FirstPolygon; }
  int32_t GetLastPolygon() const { return mi32_LastPolygon; }

 private:
  // Called by the library with the request as its object. The pending flag must be cleared last,
  // since readers may use the waypoints as soon as they see it down.
  static void OnComplete(void* object, const void* argument) {
    auto* request = static_cast<PathRequestImpl*>(object);
    request->TakeResult(Sextan::PathListenerCode(argument));
    request->mu32_Status = Sextan::PathListenerCode(argument);
    request->mb_Pending.store(false, std::memory_order_release);
  }

  // The result block exists whenever the flag is up, because FindPathAsync raises it only after
  // Prepare succeeded. The cancel goes first, so that the block is withdrawn from the path finder
  // before the request counts as free for another query.
  void DropPending() {
    if (!mb_Pending.load(std::memory_order_acquire)) return;
    if (Sextan::Pathfinder* finder = Sextan::GetPathfinder()) finder->CancelPathRequest(*mp_Result);
    mb_Pending.store(false, std::memory_order_release);
  }

  // The result block, made on first use and fresh for every query.
  bool Prepare(const PathQuery& query) {
    // Infinite or NaN coordinates are refused before the old result block is given up.
    if (!BridgeFinite(query.m_Start) || !BridgeFinite(query.m_End)) return false;
    // Frees the previous block, so no query may be pending here; both callers check that first.
    mp_Result.reset(new (std::nothrow) Sextan::PathResult);
    return mp_Result != nullptr;
  }

  static Sextan::PathQuery Translate(const PathQuery& query) {
    Sextan::PathQuery library;
    library.m_Start = BridgeEnd(query.m_Start, query.mf_Radius, query.mu8_AreaType, query.mu8_PatchMask);
    library.m_Destination = BridgeEnd(query.m_End, query.mf_Radius, query.mu8_AreaType, query.mu8_PatchMask);
    library.m_PartialPath = query.mb_PartialPath ? 1 : 0;
    return library;
  }

  // Turns the library's result into the request's own path. Everything is cleared first, so each
  // early return leaves an empty, invalid path with length 0 and both polygons at -1.
  void TakeResult(uint32_t code) {
    m_Waypoints.clear();
    mf_Length = 0.0f;
    mb_Valid = false;
    mi32_FirstPolygon = mi32_LastPolygon = -1;
    Sextan::Pathfinder* finder = Sextan::GetPathfinder();
    Sextan::NavMeshManager* manager = Sextan::GetNavMeshManager();
    // "Not found" goes on as well: if the library can still build points for it, they are stored
    // and the path counts as valid although the code says otherwise. Other codes stop here.
    if ((code != Sextan::PathFound && code != Sextan::PathNotFound) || finder == nullptr || manager == nullptr) return;
    Sextan::PathPointArray points;
    float length = 0.0f;
    if (!finder->BuildPathPoints(*mp_Result, points, length) || points.GetCount() == 0) return;
    {
      // World positions are worked out from the library's mesh data, so the read lock covers this
      // loop. The directions below use only the copied waypoints and need no lock.
      Sextan::ReadLockGuard lock(&manager->GetLock());
      for (uint32_t i = 0; i < points.GetCount(); ++i) {
        const Sextan::NavVector w = Sextan::PathPointWorldPosition(points[i]);
        Waypoint waypoint;
        waypoint.m_Position = mth::Vector3(w.x, w.y, w.z);
        waypoint.mu32_Word = points[i].m_Word;
        waypoint.mb_OnLink = points[i].m_NavLinkId != Sextan::NoNavLink;
        waypoint.mu64_LinkId = points[i].m_NavLinkId;
        // Edge indices 0 to 65535 count as an edge; -1 or 65536, for example, sets the flag.
        waypoint.mb_NoEdge = points[i].m_EdgeIndex < 0 || points[i].m_EdgeIndex > 0xFFFF;
        waypoint.mu32_Index = i;
        m_Waypoints.push_back(waypoint);
      }
    }
    for (size_t i = 0; i < m_Waypoints.size(); ++i) {
      // The last waypoint, and one that coincides with its successor, keep this upward default, so
      // no direction is ever a division by zero. From (0,0,0) to (3,4,0) the length is 5 and the
      // direction (0.6, 0.8, 0).
      mth::Vector3 d(0.0f, 0.0f, 1.0f);
      if (i + 1 < m_Waypoints.size()) {
        const mth::Vector3& a = m_Waypoints[i].m_Position;
        const mth::Vector3& b = m_Waypoints[i + 1].m_Position;
        const float dx = b.x - a.x, dy = b.y - a.y, dz = b.z - a.z;
        const float n = std::sqrt(dx * dx + dy * dy + dz * dz);
        if (n > 0.0f) d = mth::Vector3(dx / n, dy / n, dz / n);
      }
      m_Waypoints[i].m_Direction = d;
    }
    // The empty case returned above, so a first and a last point exist.
    mi32_FirstPolygon = static_cast<int32_t>(points[0].m_Triangle);
    mi32_LastPolygon = static_cast<int32_t>(points[points.GetCount() - 1].m_Triangle);
    mf_Length = length;
    mb_Valid = true;
  }

  Implementation* mp_Owner;
  Sextan::ListenerDelegate m_Listener;
  // Lent to the library by reference for the length of a query; it must not be replaced or freed
  // while mb_Pending is set.
  std::unique_ptr<Sextan::PathResult> mp_Result;
  std::vector<Waypoint> m_Waypoints;
  // Index of the waypoint handed out last, not of the next one.
  uint32_t mu32_Cursor = 0;
  std::atomic<uint32_t> mu32_Status{kPathIdle};
  // Guards the plain members around it: they are written before it is cleared and read only after
  // it was seen clear.
  std::atomic<bool> mb_Pending{false};
  int32_t mi32_FirstPolygon = -1;
  int32_t mi32_LastPolygon = -1;
  float mf_Length = 0.0f;
  bool mb_Valid = false;
};

com::ClassDescriptor g_ImplementationDescriptor = com::MakeDescriptor<Implementation>("navigation::Implementation");

Implementation::Implementation() {
  // The library is process-wide: a host that started it keeps owning it.
  if (Sextan::GetNavMeshManager() == nullptr) {
    Sextan::Startup(0, 0, 0, nullptr, 0, 0);
    // Remembers that the shutdown is this object's duty; a library found running is neither
    // initialised here nor shut down by the destructor.
    mb_Started = true;
    if (Sextan::NavMeshManager* manager = Sextan::GetNavMeshManager())
      manager->Init(Sextan::MakeVector(0.0f, 0.0f, 0.0f), kBridgeWorldExtent);
  }
  // The manager keeps a pointer to a member of this object, also when a host started the library,
  // hence the matching reset in the destructor.
  if (Sextan::NavMeshManager* manager = Sextan::GetNavMeshManager()) manager->SetEdgeCallback(&m_EdgeForwarder);
}

// The order matters: requests cancel through the path finder and links are removed through the
// manager, so both go while the library still runs. Forget erases the entry it is given, which is
// why the loop takes the first one anew each time.
Implementation::~Implementation() {
  while (!m_Requests.empty()) Forget(*m_Requests.begin());
  RemoveAllNavLinks();
  if (Sextan::NavMeshManager* manager = Sextan::GetNavMeshManager())
    if (manager->GetEdgeCallback() == &m_EdgeForwarder) manager->SetEdgeCallback(nullptr);
  if (!mb_Started) return;
  if (Sextan::NavMeshManager* manager = Sextan::GetNavMeshManager()) manager->Shutdown();
  Sextan::Shutdown();
}

// Without a bound edge test the answer is 0; otherwise the test's own answer goes back to the
// library unchanged.
uint32_t Implementation::EdgeForwarder::OnPatchEdge(const Sextan::PatchEdgeReport& edge) {
  EdgeTestInterface* test = g_pEdgeTest.Get();
  if (test == nullptr) return 0;
  PatchEdgeQuery query;
  query.m_A = mth::Vector3(edge.m_A.x, edge.m_A.y, edge.m_A.z);
  query.m_B = mth::Vector3(edge.m_B.x, edge.m_B.y, edge.m_B.z);
  query.mf_Width = edge.m_Width;
  query.mf_Height = edge.m_Height;
  return test->TestPatchEdge(query);
}

// The live set owns the request until its Release; null when memory runs out.
PathRequest* Implementation::CreatePathRequest() {
  auto* request = new (std::nothrow) PathRequestImpl(this);
  if (request != nullptr) m_Requests.insert(request);
  return request;
}

// The pointer is looked up before it is used, so one that is not in the set is ignored and not
// deleted.
void Implementation::Forget(PathRequestImpl* request) {
  if (m_Requests.erase(request) == 0) return;
  delete request;
}

// Reaches every live request, whether or not its path uses the link concerned.
void Implementation::InvalidateRequests() {
  for (PathRequestImpl* request : m_Requests) request->Invalidate();
}

// Works on the library alone and records nothing, so links made directly through it are unknown to
// the identifier lookups; AddNavLinks does the recording.
bool Implementation::BuildNavLinks(const NavlinkDescriptor& links) {
  Sextan::NavMeshManager* manager = Sextan::GetNavMeshManager();
  if (manager == nullptr) return false;
  Sextan::NavLinkRequest request;
  const bool edge = links.mu8_Kind == 1;
  request.m_Kind = edge ? Sextan::NavLink::EdgeLink : Sextan::NavLink::PointLink;
  for (int end = 0; end < 2; ++end) {
    const NavlinkDescriptor::End& e = links.ma_Ends[end];
    // The probe looks against the end's normal.
    Sextan::EndpointParams params = BridgeEnd(e.m_Position, 0.5f, 0xFF);
    // A zero normal means none was given, and the library's default direction stays.
    if (e.m_Normal.x != 0.0f || e.m_Normal.y != 0.0f || e.m_Normal.z != 0.0f)
      params.m_Direction = Sextan::MakeVector(-e.m_Normal.x, -e.m_Normal.y, -e.m_Normal.z);
    if (edge) {
      // An edge link fills four blocks, 0 and 1 for the first end and 2 and 3 for the second; a
      // point link fills just 0 and 1. The two blocks of an edge end differ only in position.
      request.m_Blocks[2 * end] = params;
      request.m_Blocks[2 * end + 1] = params;
      request.m_Blocks[2 * end + 1].m_Position = BridgePoint(e.m_SecondPosition);
    } else {
      request.m_Blocks[end] = params;
    }
  }
  // The type becomes a single bit, which FindNavLinksNear later tests against its class mask: type
  // 3 gives 8. Masking with 63 keeps the shift within the 64-bit word, so type 65 gives the same
  // bit as type 1.
  request.m_Type = uint64_t{1} << (links.mu8_Type & 63);
  request.m_OneWay = links.mu8_OneWay & 1;
  request.m_ClientId = links.mu64_Id;
  // Must be reduced the same way as in AddNavLinks, since links are later looked up under the
  // recorded layer.
  request.m_ClientMapIndex = static_cast<uint8_t>(links.mu8_Layer % Sextan::NavLinkClientMapCount);
  request.m_State = 1;  // enabled
  return manager->AddNavLink(request, true, nullptr);
}

// Both records are written only after the library accepted the links, so each identifier in
// m_Links has a layer in m_LinkGroups; the removals rely on that.
uint32_t Implementation::AddNavLinks(const NavlinkDescriptor& links) {
  if (!BuildNavLinks(links)) return 0;
  m_Links.insert(links.mu64_Id);
  m_LinkGroups[links.mu64_Id] = static_cast<uint8_t>(links.mu8_Layer % Sextan::NavLinkClientMapCount);
  return 1;
}

void Implementation::RemoveAllNavLinks() {
  InvalidateRequests();
  if (Sextan::NavMeshManager* manager = Sextan::GetNavMeshManager())
    for (uint64_t id : m_Links) manager->RemoveNavLinksOfClient(m_LinkGroups[id], id);
  m_Links.clear();
  m_LinkGroups.clear();
}

// Stored paths are invalidated even when the identifier is unknown and 0 is returned. The layer is
// read before its record is erased because the library needs it to find the links.
uint32_t Implementation::RemoveNavLinks(uint64_t id) {
  InvalidateRequests();
  if (m_Links.erase(id) == 0) return 0;
  const uint8_t group = m_LinkGroups[id];
  m_LinkGroups.erase(id);
  if (Sextan::NavMeshManager* manager = Sextan::GetNavMeshManager()) manager->RemoveNavLinksOfClient(group, id);
  return 1;
}

namespace {

// One identifier may stand for several library links; the first speaks for them all when state is
// read. A result that is not null also proves that the manager exists, so the setters use it
// without another check.
Sextan::NavLink* BridgeFirstLink(const std::unordered_map<uint64_t, uint8_t>& groups, uint64_t id, uint8_t* group) {
  const auto it = groups.find(id);
  Sextan::NavMeshManager* manager = Sextan::GetNavMeshManager();
  if (it == groups.end() || manager == nullptr) return nullptr;
  if (group != nullptr) *group = it->second;
  return manager->GetFirstNavLinkOfClient(it->second, id);
}

}  // namespace

uint32_t Implementation::GetNavLinkInfo(uint64_t id, NavlinkInfo* out) {
  uint8_t group = 255;
  const Sextan::NavLink* link = BridgeFirstLink(m_LinkGroups, id, &group);
  if (link == nullptr || out == nullptr) return 0;
  out->mu32_Word = link->m_Kind;
  out->mu64_Id = id;
  out->mu32_Word2 = link->m_EdgeMode;
  out->mu8_OneWay = link->IsOneWay() ? 1 : 0;
  out->mu8_Enabled = link->m_State & 1;
  out->mu8_Group = group;
  return 1;
}

void Implementation::SetNavLinkEnabled(uint64_t id, bool enabled) {
  uint8_t group = 0;
  const Sextan::NavLink* link = BridgeFirstLink(m_LinkGroups, id, &group);
  if (link == nullptr) return;
  // Only bit 0 changes, and the new word goes to all links of the identifier: 0x00050001 switched
  // off becomes 0x00050000.
  const uint32_t state = (link->m_State & ~1u) | (enabled ? 1u : 0u);
  Sextan::GetNavMeshManager()->SetNavLinksStateOfClient(group, id, state);
}

bool Implementation::IsNavLinkEnabled(uint64_t id, bool* enabled) {
  const Sextan::NavLink* link = BridgeFirstLink(m_LinkGroups, id, nullptr);
  if (link == nullptr || enabled == nullptr) return false;
  *enabled = (link->m_State & 1) != 0;
  return true;
}

void Implementation::SetNavLinkState(uint64_t id, uint16_t value) {
  uint8_t group = 0;
  const Sextan::NavLink* link = BridgeFirstLink(m_LinkGroups, id, &group);
  if (link == nullptr) return;
  // The caller's value fills the upper 16 bits while the lower half, with the enabled bit, stays:
  // value 7 on 0x00050001 gives 0x00070001.
  const uint32_t state = (link->m_State & 0xFFFFu) | (uint32_t{value} << 16);
  Sextan::GetNavMeshManager()->SetNavLinksStateOfClient(group, id, state);
}

bool Implementation::GetNavLinkState(uint64_t id, uint16_t* value) {
  const Sextan::NavLink* link = BridgeFirstLink(m_LinkGroups, id, nullptr);
  if (link == nullptr || value == nullptr) return false;
  *value = static_cast<uint16_t>(link->m_State >> 16);
  return true;
}

namespace {

mth::Vector3 BridgeWorld(const Sextan::NavLinkEnd& end, int which) {
  const Sextan::NavVector p = Sextan::NavLink::GetWorldPoint(end, which);
  return mth::Vector3(p.x, p.y, p.z);
}

void BridgeExtend(mth::Vector3* lo, mth::Vector3* hi, const mth::Vector3& p) {
  lo->x = std::min(lo->x, p.x);
  lo->y = std::min(lo->y, p.y);
  lo->z = std::min(lo->z, p.z);
  hi->x = std::max(hi->x, p.x);
  hi->y = std::max(hi->y, p.y);
  hi->z = std::max(hi->z, p.z);
}

}  // namespace

// The two ends come from the first link only, while the box grows over all links of the
// identifier. The second points of edge links count only when ownPoints is set.
bool Implementation::GetNavLinkGeometry(uint64_t id, NavlinkGeometry* out, bool ownPoints) {
  const auto group = m_LinkGroups.find(id);
  Sextan::NavMeshManager* manager = Sextan::GetNavMeshManager();
  if (group == m_LinkGroups.end() || manager == nullptr || out == nullptr) return false;
  // Held to the end, because the loop reads the library's own link objects through the array it
  // returned.
  Sextan::ReadLockGuard lock(&manager->GetLock());
  const Sextan::NavArray<Sextan::NavLink*>* links = nullptr;
  if (manager->GetNavLinksOfClient(group->second, id, &links) == 0 || links == nullptr || links->GetCount() == 0)
    return false;
  const Sextan::NavLink& first = *(*links)[0];
  out->ma_Ends[0] = BridgeWorld(first.m_Source, 0);
  out->ma_Ends[1] = BridgeWorld(first.m_Destination, 0);
  out->m_Min = out->m_Max = out->ma_Ends[0];
  for (uint32_t i = 0; i < links->GetCount(); ++i) {
    const Sextan::NavLink& link = *(*links)[i];
    for (const Sextan::NavLinkEnd* end : {&link.m_Source, &link.m_Destination}) {
      BridgeExtend(&out->m_Min, &out->m_Max, BridgeWorld(*end, 0));
      if (ownPoints && link.m_Kind == Sextan::NavLink::EdgeLink)
        BridgeExtend(&out->m_Min, &out->m_Max, BridgeWorld(*end, 1));
    }
  }
  return true;
}

// Appends the middle of each chosen link to the caller's list, which is not cleared first. A link
// must match a mask and, when points are given, have every one of them on its right side.
bool Implementation::FindNavLinksNear(const std::vector<mth::Vector3>& points, const NavlinkArea& area,
                                      uint32_t classMask, uint32_t flagMask, std::vector<mth::Vector3>* out) {
  Sextan::NavMeshManager* manager = Sextan::GetNavMeshManager();
  if (manager == nullptr || out == nullptr || !BridgeFinite(area.m_Centre)) return false;
  Sextan::EndpointParams params = BridgeEnd(area.m_Centre, area.mf_Radius, 0xFF);
  params.m_Layer = area.mu8_Layer;
  // Every link of the area: the masks below do the choosing.
  params.m_NavlinkState = 0;
  Sextan::NavArray<Sextan::NavLink*> found(Sextan::MemContainer);
  if (!manager->FindNavLinksInSphere(params, found)) return false;
  Sextan::ReadLockGuard lock(&manager->GetLock());
  for (uint32_t i = 0; i < found.GetCount(); ++i) {
    const Sextan::NavLink& link = *found[i];
    // One matching mask is enough; a link is dropped only when both miss, so two zero masks select
    // nothing.
    if ((link.m_Type & classMask) == 0 && (link.m_State & flagMask) == 0) continue;
    const mth::Vector3 a = BridgeWorld(link.m_Source, 0), b = BridgeWorld(link.m_Destination, 0);
    const mth::Vector3 mid((a.x + b.x) * 0.5f, (a.y + b.y) * 0.5f, (a.z + b.z) * 0.5f);
    bool kept = true;
    if (!points.empty()) {
      // The length is taken in three dimensions but only x and y are kept, so a steep link gets a
      // short direction and passes the side test less easily.
      float ux = b.x - a.x, uy = b.y - a.y;
      const float ul = std::sqrt(ux * ux + uy * uy + (b.z - a.z) * (b.z - a.z));
      if (ul > 0.0f) {
        ux /= ul;
        uy /= ul;
      }
      for (const mth::Vector3& p : points) {
        float dx = p.x - mid.x, dy = p.y - mid.y;
        const float dz = p.z - mid.z;
        const float dl = std::sqrt(dx * dx + dy * dy + dz * dz);
        if (dl > 0.0f) {
          dx /= dl;
          dy /= dl;
        } else {
          dx = dy = 0.0f;
        }
        // This is the z part of the cross product of link direction and point direction. For a
        // link along +x, a point straight towards -y gives -1 and passes, while the offset
        // (2,-1,0) gives about -0.45 and rejects the link. A point exactly on the middle, or a
        // link without length, gives 0 and rejects too; the negated comparison also rejects NaN.
        if (!(dy * ux - dx * uy < -0.5f)) {
          kept = false;
          break;
        }
      }
    }
    if (kept) out->push_back(mid);
  }
  return !out->empty();
}

}  // namespace navigation
