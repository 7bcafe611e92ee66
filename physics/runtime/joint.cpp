#include "runtime/joint.h"

#include "runtime/collidable.h"
#include "runtime/hostcallbacks.h"

namespace motion {

Joint::Joint(const char*, Collidable* first, Collidable* second) {
  bool swap = false;
  if (second != nullptr) {
    const bool firstMovable = first->IsMovable();
    const bool secondMovable = second->IsMovable();
    swap = firstMovable != secondMovable ? secondMovable : second->Proxy()->serial < first->Proxy()->serial;
  }
  m_pair.a = swap ? second : first;
  m_pair.b = swap ? first : second;
  m_pair.serialA = m_pair.a->Proxy()->serial;
  m_pair.serialB = m_pair.b != nullptr ? m_pair.b->Proxy()->serial : 0;
  m_swapped = swap ? 1 : 0;
  if (second != nullptr && first->IsMovable() && second->IsMovable()) {
    first->WakeUp();
    second->WakeUp();
  }
}

Joint::~Joint() {
  if (IsLinked()) UnlinkFromRings(kRingJoints);
  NotifyJointEvent(this, kHostEventDestroyed, m_hostUserData);
}

bool Joint::BodiesEnabled() const {
  const Collidable* b = BodyB();
  return BodyA()->IsEnabled() && (b == nullptr || b->IsEnabled());
}

bool Joint::DrivesIslands() const {
  const Collidable* b = BodyB();
  if (!BodyA()->IsKinematic()) return true;
  return b != nullptr && b->IsMovable() && !b->IsKinematic();
}

}  // namespace motion
