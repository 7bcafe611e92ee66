/*
 * Hands out fixed-size transform records from one locked pool, next to a single static identity
 * record. StartTransformPool must run before the first take or give, since both use the pool and
 * lock it creates, and StopTransformPool must follow the last.
 */
#include "runtime/transformpool.h"

#include <cmath>

#include "runtime/physicsallocator.h"
#include "runtime/physicspool.h"

namespace motion {

namespace {

PhysTransform s_identity;
PhysicsPool* s_pool = nullptr;
win32::CRITICAL_SECTION* s_lock = nullptr;

}  // namespace

static_assert(sizeof(PhysTransform) == 64);

void StartTransformPool() {
  s_identity = PhysTransform::Identity();
  s_pool = new PhysicsPool(sizeof(PhysTransform), 16, 0, 16);
  s_lock = NewCriticalSection(16);
}

void StopTransformPool() {
  delete s_pool;
  s_pool = nullptr;
  FreeCriticalSection(s_lock);
  s_lock = nullptr;
}

PhysicsPool* TransformPool() { return s_pool; }

PhysTransform* IdentityTransformRecord() { return &s_identity; }

PhysTransform* TakeTransformRecord() {
  PhysicsLock lock(s_lock);
  return static_cast<PhysTransform*>(s_pool->Allocate());
}

void GiveTransformRecord(PhysTransform* record) {
  // The identity record lives in static storage, so giving it to the pool would free memory the
  // pool did not allocate.
  if (record == nullptr || record == &s_identity) return;
  PhysicsLock lock(s_lock);
  s_pool->Free(record);
}

bool IsIdentityTransform(const PhysTransform& t) {
  for (int i = 0; i < 3; ++i) {
    for (int j = 0; j < 3; ++j) {
      if (std::fabs(t.row[i].Lane(j) - (i == j ? 1.0f : 0.0f)) > 1e-6f) return false;
    }
    if (std::fabs(t.row[3].Lane(i)) > 1e-6f) return false;
  }
  return true;
}

}  // namespace motion
