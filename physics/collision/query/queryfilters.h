#pragma once
// The cheap stages a query passes before its kernels run: proxy and part
// filters, culling of bodies the swept volume cannot touch, pruning of
// bodies beyond the farthest kept hit, and localisation of the queried
// shape into a shape's frame.
#include <cstdint>

#include "collision/query/queryhits.h"
#include "collision/query/queryrecords.h"
#include "runtime/collidable.h"
#include "runtime/rigidbody.h"
#include "simulation/broadphase.h"

namespace motion {

// A proxy of a body made of parts (static or dynamic rigid bodies).
inline bool IsPartBody(const CollidableProxy& proxy) {
  return proxy.kind == kKindRigidBody || proxy.kind == kKindDynamicRigidBody;
}

// The broad phase's view of the options.
BroadPhaseQueryFilter MakeBroadPhaseFilter(const QueryOptions& options);
// The cloth-kind flags, then the pair filter or the plain any-masks.
bool AcceptsProxy(const QueryOptions& options, const CollidableProxy& proxy);
// Pair-filter mode: the options' filter against the proxy's, with the
// same-object rule when the query's owner holds the proxy.
bool QueryPairFilter(const QueryOptions& options, const CollidableProxy& proxy);
// Plain mode: true when the part's ray-cast words fail the any/all masks.
bool RejectsShapeMasks(const QueryOptions& options, uint64_t partWords);
// Plain mode: true when the material id fails the material masks.
bool RejectsMaterial(const QueryOptions& options, const PhysicsMaterial* material);
// Pair-filter mode: the part's filter and its material's collision words.
bool AcceptsBodyShape(const QueryOptions& options, const CollidableProxy& proxy, const BodyPart& part);
// A part body none of whose parts holds every bit of the all-masks.
bool BodyLacksRequiredShape(const Collidable& body, uint32_t allMaskA, uint32_t allMaskB);

// Whether the volume swept by a box (queryBox, its start position) moving
// from start along direction x length may touch box.
bool SweptBoxMayTouch(const float start[3], const float direction[3], float length, const float queryBox[6],
                      const float box[6]);
// The segment origin -> origin + direction x length against box.
bool SegmentMayTouch(const float origin[3], const float direction[3], float length, const float box[6]);

// With a full hit list: shortens the cast to the farthest kept hit and
// answers true when the body's box lies at least that far from the start.
bool PruneBody(const QueryResult& result, const QueryHitArea& area, float& length, const float start[3],
               const float queryHalf[3], const float bodyBox[6]);

// The descriptions in a shape's frame (world transform given).
void Localise(RayCastDesc& d, const PhysTransform& shape);
void Localise(SphereCastDesc& d, const PhysTransform& shape);
void Localise(CapsuleCastDesc& d, const PhysTransform& shape);
void Localise(BoxCastDesc& d, const PhysTransform& shape);

}  // namespace motion
