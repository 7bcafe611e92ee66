#pragma once
// The records of the scene queries: what a caller queues (options and the
// request record that holds them with a copy of the query's description),
// what an execution leaves behind (one result per request, hit records) and
// the handle that ties them together.
#include <cstdint>

#include "collision/query/querydesc.h"
#include "runtime/collisionfilter.h"
#include "runtime/physvector.h"

namespace motion {

class BroadPhase;
class Collidable;
class PhysicsMaterial;
class PhysicsWorld;
class WorldSettings;

inline constexpr uint32_t kQueryContextCount = 9;
inline constexpr uint32_t kQueryListCount = 9;
inline constexpr uint32_t kQueryThreadSlots = 16;
inline constexpr uint32_t kQueryGenerationMask = 0x1FF;

// What a query may see, copied from the caller when the query is queued.
struct QueryOptions {
  enum Flag : uint32_t {
    kBoxTest = 0x01,               // answer from the broad-phase boxes alone
    kStartInside = 0x02,           // rays starting inside a shape hit it; casts also run backwards
    kAllTriangleHits = 0x04,       // kernel variant against meshes and height fields
    kWantContacts = 0x08,          // shape-contact queries record contact points
    kKeepAllMeshContacts = 0x10,   // no contact reduction
    kSkipIfDependencyHit = 0x20,
    kSkipIfDependencyMissed = 0x40,
    kOnlyCloth = 0x200,
    kSkipCloth = 0x400,
    kPairFilter = 0x80000000u,     // filter records instead of the plain masks
  };

  uint32_t flags = 0;
  uint32_t dependency = 0;  // handle of another query of the same list
  // Plain mode: against the proxy and part ray-cast words (low word A, high
  // word B) and against the material id.
  uint32_t anyMaskA = ~0u;
  uint32_t anyMaskB = ~0u;
  uint32_t allMaskA = 0;
  uint32_t allMaskB = 0;
  uint32_t materialAny = ~0u;
  uint32_t materialAll = 0;
  // Pair-filter mode: the query's own filter, the material words it is
  // tested against (collision = group words, response = mask words) and the
  // physics world the query belongs to.
  CollisionFilter filter = CollisionFilter::None();
  CollisionFilter materialFilter = CollisionFilter::None();
  const PhysicsWorld* owner = nullptr;
};

// Request word 4: first listed object, list mode, query mode.
enum QueryListMode : uint32_t { kListNone = 1, kListTargets = 2, kListIgnored = 3 };
enum QueryMode : uint32_t { kModeBroadPhase = 1, kModeObjects = 2 };

inline constexpr uint32_t kQueryRequestValid = 0x80000000u;

// The fields every queued request has, followed by its description.
struct QueryRequestHeader {
  BroadPhase* broadPhase;          // null once its world is gone
  const WorldSettings* settings;   // kept with the query, not read by execution
  uint32_t objectCount;
  uint32_t packed;                 // bits 0-27 first object, 28-29 list mode, 30-31 query mode
  QueryOptions options;
  uint32_t maxHits;                // bits 0-30 the limit (0: test query), bit 31 valid
  void* userData;

  uint32_t FirstObject() const { return packed & 0x0FFFFFFFu; }
  uint32_t ListMode() const { return (packed >> 28) & 3u; }
  uint32_t Mode() const { return packed >> 30; }
  uint32_t Limit() const { return maxHits & 0x7FFFFFFFu; }
  bool Valid() const { return (maxHits & kQueryRequestValid) != 0; }
};

template <typename Desc>
struct QueryRequest {
  QueryRequestHeader header;
  Desc desc;
};

// One per executed request: word 0 bit 0 done, bit 1 hit, bits 2-6 thread slot
// of the hits, bits 7-31 hit count; the first hit's index; the user data.
struct QueryResult {
  static constexpr uint32_t kDone = 1;
  static constexpr uint32_t kHit = 2;
  static constexpr uint32_t kKeepMask = 0x7D;  // done and slot bits

  uint32_t word0;
  uint32_t first;
  void* userData;

  uint32_t HitCount() const { return word0 >> 7; }
  uint32_t Slot() const { return (word0 >> 2) & 0x1F; }
};

// Names a queued request and, once its context has run, its result: bits
// 0-15 index, 16-24 generation, 25-27 kind, 28-31 context; 0 names nothing.
using QueryHandle = uint32_t;

inline QueryHandle MakeQueryHandle(uint32_t context, uint32_t kind, uint32_t generation, uint32_t index) {
  return (context << 28) | ((kind & 7u) << 25) | ((generation & kQueryGenerationMask) << 16) | (index & 0xFFFFu);
}
inline uint32_t HandleIndex(QueryHandle h) { return h & 0xFFFFu; }
inline uint32_t HandleGeneration(QueryHandle h) { return (h >> 16) & kQueryGenerationMask; }
inline uint32_t HandleKind(QueryHandle h) { return (h >> 25) & 7u; }
inline uint32_t HandleContext(QueryHandle h) { return h >> 28; }

// The kind each list's handles carry (lists 6-8, the sweeps of continuous
// collision, share theirs with the sphere, capsule and box casts).
inline constexpr uint32_t kListKind[kQueryListCount] = {1, 2, 3, 4, 5, 6, 2, 3, 4};

// A hit of a cast query (lists 0-3), world space.
struct CastHit {
  PhysicsWorld* object;
  Collidable* collidable;
  Collidable* collidableAgain;
  uint32_t shapeIndex;
  uint32_t shapeIndexAgain;
  int32_t feature;  // -1: none; the triangle for meshes and height fields
  PhysicsMaterial* material;
  float point[3];
  float normal[3];
  float distance;  // along the cast; the sort key
};

// A contact of a shape overlap or of a sweep (lists 4, 6-8).
struct OverlapHit {
  static constexpr uint32_t kAllValid = 0x7FF;
  static constexpr uint32_t kNoFeature = 0x7F7;
  static constexpr uint32_t kTestHit = 0x007;

  Collidable* collidable;
  uint32_t shapeIndex;
  Collidable* collidableAgain;
  PhysicsWorld* object;
  int32_t feature;
  PhysicsMaterial* material;
  float pointOnQuery[3];
  float pointOnObject[3];
  float negatedNormal[3];
  float normal[3];  // from the query's shape towards the object's
  float objectMinusQuery[3];  // the normal times the separation for a contact
  float separation;
  uint32_t validMask;
};

}  // namespace motion
