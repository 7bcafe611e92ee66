// The world ray cast's broadphase: a box per object, so a cast asks only the
// objects whose box the segment crosses.
#include <algorithm>
#include <cmath>

#include "world/gao.h"
#include "world/modifier.h"
#include "world/worldmanager.h"

namespace {

// The union of the boxes of the object's modifiers; false when one of them
// cannot bound its casts (or none can).
bool ObjectRayBounds(Gao* object, mth::Vector3* lo, mth::Vector3* hi) {
  bool any = false;
  for (uint32_t i = 0; i < object->GetModifierCount(); ++i) {
    Modifier* m = object->GetModifierAt(i);
    if (m == nullptr) continue;
    mth::Vector3 a, b;
    if (!m->GetRayCastBounds(&a, &b)) return false;
    for (int axis = 0; axis < 3; ++axis) {
      (*lo)[axis] = any ? std::min((*lo)[axis], a[axis]) : a[axis];
      (*hi)[axis] = any ? std::max((*hi)[axis], b[axis]) : b[axis];
    }
    any = true;
  }
  return any;
}

}  // namespace

bool WorldManager::RefreshRayBroadphase() {
  const uint32_t stamp = Gao::GetRayStamp();
  if (mb_RayBroadphaseBuilt && stamp == mu32_RayBroadphaseStamp && m_RayBroadphase.GetCount() == m_ObjectList.GetCount())
    return true;
  mb_RayBroadphaseBuilt = false;
  m_RayBroadphase.Clear();
  if (!m_RayBroadphase.Reserve(m_ObjectList.GetCount())) return false;
  for (uint32_t i = 0; i < m_ObjectList.GetCount(); ++i) {
    RayBroadphaseEntry e{m_ObjectList[i], {}, {}, false};
    if (e.mp_Object != nullptr) e.mb_Bounded = ObjectRayBounds(e.mp_Object, &e.m_Min, &e.m_Max);
    // A margin for the rounding of the modifiers' own tests.
    for (int axis = 0; axis < 3 && e.mb_Bounded; ++axis) {
      const float slack = (e.m_Max[axis] - e.m_Min[axis]) * 1e-4f + 1e-3f;
      e.m_Min[axis] -= slack;
      e.m_Max[axis] += slack;
    }
    m_RayBroadphase.PushBack(e);
  }
  // Reading transforms refreshes stale objects, which changes the stamp
  // without moving anything: the next cast builds again and then keeps it.
  mu32_RayBroadphaseStamp = stamp;
  mb_RayBroadphaseBuilt = Gao::GetRayStamp() == stamp;
  return true;
}

WorldManager::RaySegment::RaySegment(const mth::Vector3& origin, const mth::Vector3& delta) : from(origin) {
  for (int axis = 0; axis < 3; ++axis) {
    flat[axis] = std::fabs(delta[axis]) < 1e-20f;
    inverse[axis] = flat[axis] ? 0.0f : 1.0f / delta[axis];
  }
}

uint32_t WorldManager::NextRayCandidate(uint32_t i, const RaySegment& s) const {
  const uint32_t count = m_RayBroadphase.GetCount();
  for (; i < count; ++i) {
    const RayBroadphaseEntry& e = m_RayBroadphase[i];
    if (!e.mb_Bounded) return i;
    float enter = 0.0f, leave = 1.0f;
    bool miss = false;
    for (int axis = 0; axis < 3 && !miss; ++axis) {
      const float o = s.from[axis];
      if (s.flat[axis]) {
        miss = o < e.m_Min[axis] || o > e.m_Max[axis];
        continue;
      }
      float t0 = (e.m_Min[axis] - o) * s.inverse[axis], t1 = (e.m_Max[axis] - o) * s.inverse[axis];
      if (t0 > t1) std::swap(t0, t1);
      enter = std::max(enter, t0);
      leave = std::min(leave, t1);
      miss = enter > leave;
    }
    if (!miss) return i;
  }
  return count;
}
