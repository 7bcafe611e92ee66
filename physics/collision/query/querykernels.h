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
bool CollectHits(const RayCastDesc& d, const QueryOptions& o, const QueryBodyShape& s, QueryHitArea& area);
bool CollectHits(const SphereCastDesc& d, const QueryOptions& o, const QueryBodyShape& s, QueryHitArea& area);
bool CollectHits(const CapsuleCastDesc& d, const QueryOptions& o, const QueryBodyShape& s, QueryHitArea& area);
bool CollectHits(const BoxCastDesc& d, const QueryOptions& o, const QueryBodyShape& s, QueryHitArea& area);

// Test kernels (maximum 0): only whether the shape is hit.
bool AnyHit(const RayCastDesc& d, const QueryOptions& o, const Shape& shape);
bool AnyHit(const SphereCastDesc& d, const QueryOptions& o, const Shape& shape);
bool AnyHit(const CapsuleCastDesc& d, const QueryOptions& o, const Shape& shape);
bool AnyHit(const BoxCastDesc& d, const QueryOptions& o, const Shape& shape);

struct ContactBuffer;

// Sweep kernels of continuous collision (lists 6-8): the cast hits of the
// swept primitive against the shape that it meets first (a mesh or height
// field may give several at one distance) become contacts (A the primitive at
// its start position, B the point it first touches, the separation the gap
// it closes along the normal before touching), converted to world space and
// recorded from hits[count], never beyond the limit. True when it recorded
// a hit.
bool CollectContacts(const SphereCastDesc& d, const QueryOptions& o, const QueryBodyShape& s, OverlapHit* hits,
                     uint32_t& count, uint32_t limit, const ContactBuffer& buffer);
bool CollectContacts(const CapsuleCastDesc& d, const QueryOptions& o, const QueryBodyShape& s,
                     OverlapHit* hits, uint32_t& count, uint32_t limit, const ContactBuffer& buffer);
bool CollectContacts(const BoxCastDesc& d, const QueryOptions& o, const QueryBodyShape& s, OverlapHit* hits,
                     uint32_t& count, uint32_t limit, const ContactBuffer& buffer);

struct ContactBuffer {
  ContactPoint* points;
  uint32_t capacity;
};

// Contacts (options flag kWantContacts) or one test hit of the selected
// primitive against the body shape; hits are written from hits[count] and
// never beyond the limit. True when it recorded a hit; a description with
// nothing selected touches nothing.
bool CollectContacts(const ShapeOverlapDesc& d, const QueryOptions& o, const CollisionFunctorTable* functors,
                     const QueryBodyShape& s, OverlapHit* hits, uint32_t& count, uint32_t limit,
                     const ContactBuffer& buffer);
// Whether the selected primitive overlaps the body shape.
bool Overlaps(const ShapeOverlapDesc& d, const QueryOptions& o, const CollisionFunctorTable* functors,
              const QueryBodyShape& s);

}  // namespace motion
