/*
 * Passes library events on to functions the host may have installed, and fills the default values
 * for joint descriptors. The dispatchers fetch the published table on each call and run the host's
 * function synchronously on the calling thread, so a slow callback delays the library.
 */
#include "runtime/hostcallbacks.h"

#include "runtime/motionglobals.h"

namespace motion {

namespace {

// The table may be read from worker threads; it is never changed by the
// library after start-up.
HostCallbacks* Table() { return LoadPublished(g_hostCallbacks); }

}  // namespace

void NotifyWorldEvent(CollisionWorld* world, int32_t event, uintptr_t userData) {
  // The pointer is loaded once and kept, so the null checks and the call use the same table.
  HostCallbacks* t = Table();
  if (t != nullptr && t->worldEvent != nullptr) t->worldEvent(world, event, userData);
}

// The host's result is returned unchanged, so 0 can mean either no function or a function that
// answered 0.
int NotifyPhysicsWorldEvent(PhysicsWorld* world, int32_t event, uintptr_t userData) {
  HostCallbacks* t = Table();
  return t != nullptr && t->physicsWorldEvent != nullptr ? t->physicsWorldEvent(world, event, userData) : 0;
}

void NotifyBodyEvent(Collidable* body, int32_t event, uintptr_t userData) {
  HostCallbacks* t = Table();
  if (t != nullptr && t->bodyEvent != nullptr) t->bodyEvent(body, event, userData);
}

void NotifyShapeEvent(Collidable* body, int32_t shapeIndex, int32_t event, uintptr_t userData) {
  HostCallbacks* t = Table();
  if (t != nullptr && t->shapeEvent != nullptr) t->shapeEvent(body, shapeIndex, event, userData);
}

void NotifyJointEvent(Joint* joint, int32_t event, uintptr_t userData) {
  HostCallbacks* t = Table();
  if (t != nullptr && t->jointEvent != nullptr) t->jointEvent(joint, event, userData);
}

void NotifyMaterialEvent(MotionObject* material, int32_t event, uintptr_t userData) {
  HostCallbacks* t = Table();
  if (t != nullptr && t->materialEvent != nullptr) t->materialEvent(material, event, userData);
}

int NotifyStepReport(CollisionWorld* world, Collidable* const* asleep, uint32_t asleepCount, Collidable* const* woken,
                     uint32_t wokenCount) {
  // The two lists are handed over as pointers with their counts, not copied.
  HostCallbacks* t = Table();
  return t != nullptr && t->stepReport != nullptr ? t->stepReport(world, asleep, asleepCount, woken, wokenCount) : 0;
}

void NotifyMeshEvent(MotionObject* mesh, int32_t event, uintptr_t userData) {
  HostCallbacks* t = Table();
  if (t != nullptr && t->meshEvent != nullptr) t->meshEvent(mesh, event, userData);
}

// Rebuilds all values from scratch, so repeated calls give the same result. The zero fill must
// come first or it would wipe the four named entries, and the copy last, since the getters read
// m_applied.
void JointDescriptorDefaults::Apply() {
  for (float& v : m_defaults) v = 0.0f;
  m_defaults[kLowerLimit] = -100000.0f;
  m_defaults[kUpperLimit] = 100000.0f;
  m_defaults[kFirstMaximumForce] = 1e10f;
  m_defaults[kSecondMaximumForce] = 1e10f;
  for (uint32_t i = 0; i < kValueCount; ++i) m_applied[i] = m_defaults[i];
}

}  // namespace motion
