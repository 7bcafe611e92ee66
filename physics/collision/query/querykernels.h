#pragma once
// The per-shape query kernels: each takes the item's description already
// localised into the shape's frame (contact queries stay in world space),
// runs the low-level cast, ray or contact routine of the shape's kind and
// records what it found.
#include <cstdint>

#include "collision/query/queryhits.h"
#include "collision/query/queryrecords.h"
#include "runtime/primitiveshapes.h"

namespace motion {

class CollisionFunctorTable;

// The hit of one body shape: the body, the shape's index and world frame.
struct QueryBodyShape {
  Collidable* body;
  uint32_t index;
  const Shape* shape;
  const PhysTransform* world;
};

// Cast kernels with a hit list (maximum above 0): every hit goes through
// InsertQueryHit; the answer is whether the shape was hit at all.
bool CollectHits(const QueryRay& d, const QueryOptions& o, const QueryBodyShape& s, QueryHitArea& area);
bool CollectHits(const QuerySphereCast& d, const QueryOptions& o, const QueryBodyShape& s, QueryHitArea& area);
bool CollectHits(const QueryCapsuleCast& d, const QueryOptions& o, const QueryBodyShape& s, QueryHitArea& area);
bool CollectHits(const QueryBoxCast& d, const QueryOptions& o, const QueryBodyShape& s, QueryHitArea& area);

// Test kernels (maximum 0): only whether the shape is hit.
bool AnyHit(const QueryRay& d, const QueryOptions& o, const Shape& shape);
bool AnyHit(const QuerySphereCast& d, const QueryOptions& o, const Shape& shape);
bool AnyHit(const QueryCapsuleCast& d, const QueryOptions& o, const Shape& shape);
bool AnyHit(const QueryBoxCast& d, const QueryOptions& o, const Shape& shape);

struct ContactBuffer;

// Sweep kernels of continuous collision (lists 6-8): the cast hits of the
// swept primitive against the shape that it meets first (a mesh or height
// field may give several at one distance) become contacts (A the primitive at
// its start position, B the point it first touches, the separation the gap
// it closes along the normal before touching), converted to world space and
// recorded from hits[count], never beyond the limit. True when it recorded
// a hit.
bool CollectContacts(const QuerySphereCast& d, const QueryOptions& o, const QueryBodyShape& s, QueryContactHit* hits,
                     uint32_t& count, uint32_t limit, const ContactBuffer& buffer);
bool CollectContacts(const QueryCapsuleCast& d, const QueryOptions& o, const QueryBodyShape& s,
                     QueryContactHit* hits, uint32_t& count, uint32_t limit, const ContactBuffer& buffer);
bool CollectContacts(const QueryBoxCast& d, const QueryOptions& o, const QueryBodyShape& s, QueryContactHit* hits,
                     uint32_t& count, uint32_t limit, const ContactBuffer& buffer);

// The queried primitive of a contact query, built on the caller's stack
// for the time one item is tested.
class ContactQueryShape {
 public:
  explicit ContactQueryShape(const QueryShapeContact& d);
  ~ContactQueryShape();
  ContactQueryShape(const ContactQueryShape&) = delete;
  ContactQueryShape& operator=(const ContactQueryShape&) = delete;
  const Shape& Get() const { return *m_shape; }

 private:
  union {
    SphereShape m_sphere;
    BoxShape m_box;
    CapsuleShape m_capsule;
  };
  Shape* m_shape;
};

struct ContactBuffer {
  ContactPoint* points;
  uint32_t capacity;
};

// Contacts (options flag kWantContacts) or one test hit of the queried
// primitive against the body shape; hits are written from hits[count] and
// never beyond the limit. True when it recorded a hit.
bool CollectContacts(const QueryShapeContact& d, const ContactQueryShape& q, const QueryOptions& o,
                     const CollisionFunctorTable* functors, const QueryBodyShape& s, QueryContactHit* hits,
                     uint32_t& count, uint32_t limit, const ContactBuffer& buffer);
// Whether the primitive overlaps the body shape.
bool Overlaps(const QueryShapeContact& d, const ContactQueryShape& q, const QueryOptions& o,
              const CollisionFunctorTable* functors, const QueryBodyShape& s);

}  // namespace motion
