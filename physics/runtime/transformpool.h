#pragma once
// Local transforms of body parts: 64-byte records from a pool of their own
// (16 per block, under its own lock), and one shared identity record for
// every part that is not transformed, which is never given back.
#include "runtime/physvector.h"

namespace motion {

class PhysicsPool;

// Set up and torn down by the "SDK" module.
void StartTransformPool();
void StopTransformPool();
PhysicsPool* TransformPool();

// The shared identity record.
PhysTransform* IdentityTransformRecord();
// A record from the pool, or null when it has no room.
PhysTransform* TakeTransformRecord();
// Back to the pool; the identity record is never given back.
void GiveTransformRecord(PhysTransform* record);

// Each rotation value within 1e-6 of the identity's and each position
// component at most 1e-6 in magnitude.
bool IsIdentityTransform(const PhysTransform& t);

}  // namespace motion
