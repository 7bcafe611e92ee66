#include "simulation/manifoldupdate.h"

#include <cstddef>
#include <cstdlib>
#include <cstring>

#include "collision/contactpointchoice.h"
#include "runtime/rigidbody.h"

namespace motion {

static_assert(offsetof(ManifoldPoint, manifoldKey) == offsetof(ContactPoint, manifoldKey),
              "a manifold point begins with the contact point it was made from");

namespace {

// Both parts active and responding.
constexpr uint8_t kPartRespondsMask = 0x0A;

bool ManifoldPairResponds(const SubShapePair& pair) {
  const uint8_t a = pair.bodyA->Part(pair.shapeA).flags;
  const uint8_t b = pair.bodyB->Part(pair.shapeB).flags;
  return (a & kPartRespondsMask) == kPartRespondsMask && (b & kPartRespondsMask) == kPartRespondsMask;
}

bool KeyCarried(const ContactPoint* points, uint32_t count, uint32_t key, uint32_t mask) {
  for (uint32_t i = 0; i < count; ++i) {
    if ((points[i].manifoldKey & mask) == key) return true;
  }
  return false;
}

void Recycle(ContactManifold* manifold, FreeManifoldStack* stack) {
  manifold->pointCount = 0;
  if (stack != nullptr) {
    stack->Push(manifold);
  } else {
    ContactManifold::Give(manifold);
  }
}

PhysVector4 ToBody(const RigidBody& body, const float p[3]) {
  return PhysTransform::InverseTransformPoint(body.Transform(), PhysVector4::Make(p[0], p[1], p[2], 0.0f));
}

int CompareKeys(uint32_t a, uint32_t b) { return a < b ? -1 : (a > b ? 1 : 0); }

}  // namespace

void FreeManifoldStack::Push(ContactManifold* manifold) {
  if (!items.Append(manifold)) ContactManifold::Give(manifold);
}

ContactManifold* FreeManifoldStack::Pop() {
  if (items.count == 0) {
    if (items.count + kRefill > items.capacity) {
      const uint32_t doubled = 2 * items.capacity;
      items.SetCapacity(doubled > items.count + kRefill ? doubled : items.count + kRefill);
    }
    for (uint32_t i = 0; i < kRefill && items.count < items.capacity; ++i) {
      ContactManifold* m = ContactManifold::Take();
      if (m == nullptr) break;
      items[items.count++] = m;
    }
    if (items.count == 0) return nullptr;
  }
  return items[--items.count];
}

void FreeManifoldStack::Release() {
  for (uint32_t i = 0; i < items.count; ++i) ContactManifold::Give(items[i]);
  items.count = 0;
  items.SetCapacity(0);
}

int CompareContactKeys(const void* a, const void* b) {
  return CompareKeys(static_cast<const ContactPoint*>(a)->manifoldKey,
                     static_cast<const ContactPoint*>(b)->manifoldKey);
}

int CompareContactKeys16(const void* a, const void* b) {
  return CompareKeys(static_cast<const ContactPoint*>(a)->manifoldKey & 0xFFFFu,
                     static_cast<const ContactPoint*>(b)->manifoldKey & 0xFFFFu);
}

void ReduceContactsToFour(ContactPoint* run, uint32_t& count) {
  uint32_t index[4];
  const PhysVector4 normal = PhysVector4::Make(run[0].normal[0], run[0].normal[1], run[0].normal[2], 0.0f);
  ChooseFourContactPoints(index, run[0].pointA, count, sizeof(ContactPoint), normal);
  ContactPoint chosen[4];
  for (int k = 0; k < 4; ++k) chosen[k] = run[index[k]];
  for (int k = 0; k < 4; ++k) run[k] = chosen[k];
}

namespace {

// How far a point may have moved on body A and still count as the point it
// was: clipping names a corner that a side plane cut after that corner, so
// a corner near a side plane takes its neighbour's feature and back again
// from step to step.
constexpr float kSamePointDistance = 0.02f;

float DistanceSquared(const float a[3], const float b[3]) {
  const float x = a[0] - b[0], y = a[1] - b[1], z = a[2] - b[2];
  return x * x + y * y + z * z;
}

// The nearest untaken old slot for a new point, among those of its feature
// (sameFeature) or all, within limit (squared); -1 for none.
int NearestOldSlot(const ManifoldPoint& p, const uint32_t* features, const float (*where)[3], const bool* taken,
                   uint32_t oldCount, bool sameFeature, float limit) {
  int from = -1;
  float nearest = limit;
  for (uint32_t i = 0; i < oldCount; ++i) {
    if (taken[i] || (sameFeature && features[i] != p.featureId)) continue;
    const float d = DistanceSquared(where[i], p.pointA);
    if (d < nearest || (from < 0 && d <= nearest)) {
      nearest = d;
      from = static_cast<int>(i);
    }
  }
  return from;
}

}  // namespace

void ContactManifold::Assign(const SubShapePair& pair, const ContactPoint* contacts, uint32_t count) {
  // More than four would run past the slots.
  if (count > kMaxPoints) count = kMaxPoints;
  const uint32_t oldCount = pointCount < kMaxPoints ? pointCount : kMaxPoints;
  uint32_t oldFeature[kMaxPoints];
  float oldImpulse[kMaxPoints];
  float oldPoint[kMaxPoints][3];
  float oldFriction[kMaxPoints][3];
  for (uint32_t i = 0; i < oldCount; ++i) {
    oldFeature[i] = points[i].featureId;
    oldImpulse[i] = points[i].normalImpulse;
    std::memcpy(oldPoint[i], points[i].pointA, sizeof oldPoint[i]);
    std::memcpy(oldFriction[i], pointFriction[i], sizeof oldFriction[i]);
  }
  std::memset(pointFriction, 0, sizeof pointFriction);
  for (uint32_t k = 0; k < count; ++k) {
    ManifoldPoint& p = points[k];
    std::memcpy(static_cast<void*>(&p), &contacts[k], sizeof(ContactPoint));
    PhysVector4::StoreXyz(ToBody(*pair.bodyA, contacts[k].pointA), p.pointA);
    PhysVector4::StoreXyz(ToBody(*pair.bodyB, contacts[k].pointB), p.pointB);
    p.normalImpulse = 0.0f;
    p.rowIndex = 0;
    p.shapeA = pair.shapeA;
    p.shapeB = pair.shapeB;
  }
  // Each old impulse goes to one new point only (two points taking it would
  // push twice as hard at the next step's start): first to the point of its
  // feature where it was, then to any point where it was, then to a point
  // of its feature wherever it is.
  const float nearby = kSamePointDistance * kSamePointDistance;
  const struct {
    bool sameFeature;
    float limit;
  } rounds[] = {{true, nearby}, {false, nearby}, {true, 3.4e38f}};
  bool taken[kMaxPoints] = {};
  bool given[kMaxPoints] = {};
  // Once every old slot is taken or every new point given, later rounds
  // find nothing.
  const uint32_t matchable = count < oldCount ? count : oldCount;
  uint32_t matched = 0;
  for (const auto& round : rounds) {
    for (uint32_t k = 0; k < count && matched < matchable; ++k) {
      if (given[k]) continue;
      const int from = NearestOldSlot(points[k], oldFeature, oldPoint, taken, oldCount, round.sameFeature, round.limit);
      if (from < 0) continue;
      ++matched;
      taken[from] = given[k] = true;
      points[k].normalImpulse = oldImpulse[from];
      std::memcpy(pointFriction[k], oldFriction[from], sizeof pointFriction[k]);
    }
  }
  // The patch's friction belongs to the contact, not to one point: it stays
  // while any point carries on (the solver bounds it by what they carry).
  bool carried = false;
  for (uint32_t k = 0; k < count; ++k) carried = carried || given[k];
  if (!carried) {
    std::memset(patchFriction, 0, sizeof patchFriction);
    anchored = 0;
  }
  pointCount = count;
}

void ContactPair::UpdateManifolds(ContactPoint* points, uint32_t count, const SubShapePair& pair,
                                  FreeManifoldStack* stack, bool fullKeys) {
  const uint32_t mask = fullKeys ? 0xFFFFFFFFu : 0xFFFFu;
  std::qsort(points, count, sizeof(ContactPoint), fullKeys ? CompareContactKeys : CompareContactKeys16);

  auto& entries = m_manifolds.entries;
  // A removal moves the last entry into place i, which is examined next.
  for (uint32_t i = 0; i < entries.count;) {
    const ContactManifoldEntry& e = entries[i];
    if (e.partA == pair.shapeA && e.partB == pair.shapeB && !KeyCarried(points, count, e.key, mask)) {
      ContactManifold* m = e.manifold;
      RemoveEntry(i);
      Recycle(m, stack);
      continue;
    }
    ++i;
  }

  const bool respond = ManifoldPairResponds(pair);
  for (uint32_t start = 0; start < count;) {
    const uint32_t key = points[start].manifoldKey & mask;
    uint32_t end = start + 1;
    while (end < count && (points[end].manifoldKey & mask) == key) ++end;
    ContactManifold* m = FindManifold(pair.shapeA, pair.shapeB, key);
    if (m == nullptr) {
      m = stack != nullptr ? stack->Pop() : ContactManifold::Take();
      if (m != nullptr) {
        const uint32_t before = entries.count;
        AddManifold(pair.shapeA, pair.shapeB, key, m);
        if (entries.count == before) {  // the list could not grow
          Recycle(m, stack);
          m = nullptr;
        }
      }
    }
    // Without a manifold (pool or list exhausted) the run is dropped for
    // this step.
    if (m != nullptr) {
      m->flags = static_cast<uint8_t>(respond ? m->flags | kManifoldResponds : m->flags & ~kManifoldResponds);
      uint32_t n = end - start;
      if (n > ContactManifold::kMaxPoints) ReduceContactsToFour(points + start, n);
      m->Assign(pair, points + start, n);
    }
    start = end;
  }
}

void ContactPair::ReleaseManifolds(uint16_t partA, uint16_t partB, FreeManifoldStack* stack) {
  auto& entries = m_manifolds.entries;
  for (uint32_t i = 0; i < entries.count;) {
    if (entries[i].partA == partA && entries[i].partB == partB) {
      ContactManifold* m = entries[i].manifold;
      RemoveEntry(i);
      Recycle(m, stack);
      continue;
    }
    ++i;
  }
}

}  // namespace motion
