// The game's navigation walker.
#include "navigationwalker.h"

#include <cmath>

#include "kernel/app/log.h"
#include "kernel/big/preloader.h"
#include "kernel/config/configtext.h"
#include "kernel/services/navigation.h"
#include "world/gao.h"

namespace morvan {

namespace {

// The descriptor stands before the registration that takes it, because statics of one source file
// are constructed in the order they are written.
com::ClassDescriptor g_NavigationWalkerDescriptor = com::MakeDescriptor<NavigationWalker>("morvan::NavigationWalker");
const com::ClassRegistration g_NavigationWalkerRegistration(g_NavigationWalkerDescriptor);

// Closer than this to the goal, the walker has arrived.
constexpr float kArrival = 0.05f;

// Null for key 0, the invalid key, or while no preloader is bound. The cast checks nothing, so the
// key must name a Gao. Step looks both objects up every frame and keeps no pointer between frames.
Gao* FindObject(uint32_t key) {
  loa::Interface* preloader = loa::g_pInterface;
  return preloader != nullptr && key != 0 && key != big::InvalidKey ? static_cast<Gao*>(preloader->GetObject(key))
                                                                   : nullptr;
}

float HorizontalDistance(const mth::Vector3& a, const mth::Vector3& b) {
  return std::hypot(b.x - a.x, b.y - a.y);
}

}  // namespace

com::ClassDescriptor* NavigationWalker::GetClassDescriptor() const { return &g_NavigationWalkerDescriptor; }

void NavigationWalker::Step(float frameStep) {
  // Read once, so later configuration changes are not seen. A missing key becomes 0, which
  // FindObject answers with null; a missing, zero or negative speed or interval keeps the default.
  if (!mb_Configured) {
    mb_Configured = true;
    int found = 0;
    m_Settings.mu32_Walker = CFG_GetKey("Game_WalkerObject", &found);
    if (!found) m_Settings.mu32_Walker = 0;
    m_Settings.mu32_Goal = CFG_GetKey("Game_WalkerGoal", &found);
    if (!found) m_Settings.mu32_Goal = 0;
    const float speed = CFG_GetFloat("Game_WalkerSpeed", &found);
    if (found && speed > 0.0f) m_Settings.mf_Speed = speed;
    const float replan = CFG_GetFloat("Game_WalkerReplan", &found);
    if (found && replan > 0.0f) m_Settings.mf_Replan = replan;
  }
  Gao* walker = FindObject(m_Settings.mu32_Walker);
  Gao* goal = FindObject(m_Settings.mu32_Goal);
  if (walker == nullptr || goal == nullptr) return;
  Walk(walker, goal->GetGlobalPos(), m_Settings, frameStep);
}

bool NavigationWalker::Plan(const mth::Vector3& from, const mth::Vector3& to) {
  navigation::Interface* navigation = navigation::g_pInterface.Get();
  navigation::PathRequest* request = navigation != nullptr ? navigation->CreatePathRequest() : nullptr;
  if (request == nullptr) return false;
  ++mu32_Requests;
  navigation::PathQuery query;
  query.m_Start = from;
  query.m_End = to;
  query.mb_PartialPath = false;
  // Round the mobile obstacles.
  query.mu8_PatchMask = static_cast<uint8_t>(~navigation::kObstaclePatchType);
  m_Path.clear();
  // Point 0 is taken as the place the walker already stands, so walking starts towards point 1.
  mu32_Next = 1;
  if (request->FindPath(query) == navigation::kPathFound) {
    navigation::Waypoint point;
    for (uint32_t i = 0; request->GetWaypoint(i, &point); ++i) m_Path.push_back(point.m_Position);
  }
  // The waypoints are copied: the request is not kept from frame to frame.
  request->Release();
  return m_Path.size() >= 2;
}

void NavigationWalker::Walk(Gao* walker, const mth::Vector3& goal, const Settings& settings, float frameStep) {
  // Written as a negated comparison so that a NaN step is refused along with zero and negative
  // ones.
  if (mb_Arrived || walker == nullptr || !(frameStep > 0.0f)) return;
  mth::Vector3 at = walker->GetGlobalPos();
  mf_SincePlan += frameStep;
  if (m_Path.empty() || mf_SincePlan >= settings.mf_Replan) {
    // Reset before planning. When the search itself finds nothing, Plan leaves the path empty, so
    // the next call asks again without waiting for the interval.
    mf_SincePlan = 0.0f;
    if (!Plan(at, goal)) return;
  }
  // Along the path, in the horizontal plane: the walker keeps its height.
  float left = settings.mf_Speed * frameStep;
  // One step may pass several waypoints. With 0.1 left and gaps of 0.04 and then 0.3, the first
  // point is reached, 0.06 remains, and the walker goes 0.06 / 0.3 = a fifth of the way to the
  // second.
  while (left > 0.0f && mu32_Next < m_Path.size()) {
    const mth::Vector3& next = m_Path[mu32_Next];
    const float gap = HorizontalDistance(at, next);
    // A gap of zero ends up here too, so the division below never has a zero divisor.
    if (gap <= left) {
      at.x = next.x;
      at.y = next.y;
      left -= gap;
      ++mu32_Next;
    } else {
      at.x += (next.x - at.x) * (left / gap);
      at.y += (next.y - at.y) * (left / gap);
      left = 0.0f;
    }
  }
  walker->SetPos(at);
  // Using up the path is not enough: its end must also lie near the goal, height aside.
  if (mu32_Next >= m_Path.size() && HorizontalDistance(at, goal) < kArrival) {
    mb_Arrived = true;
    APP_Log("Navigation walker: goal reached after %u path requests", mu32_Requests);
  }
}

}  // namespace morvan
