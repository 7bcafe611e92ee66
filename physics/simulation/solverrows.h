#pragma once
// The constraint rows of the island solver and their two kernels. Every row
// is a run of 16-byte blocks; block 0 is the header {u16 body A, u16 body B,
// u32 impulse slot}. Rows of one kind are contiguous, the one-body kind of
// a pair is even (its body B is static and not in the solver) and the
// two-body kind odd. The prepare kernel forms a row's effective mass and
// applies the impulse kept from the last solve (warm start); the iterate
// kernel measures the row's velocity error, updates its impulse under the
// kind's clamp and applies the change to the bodies.
#include <cstdint>
#include <cstring>

#include "runtime/physvector.h"

namespace motion {

enum ConstraintRowKind : uint32_t {
  kRowContactNormal1 = 0,
  kRowContactNormal2 = 1,
  kRowUnilateral1 = 2,
  kRowUnilateral2 = 3,
  kRowFriction3D1 = 4,
  kRowFriction3D2 = 5,
  kRowFriction1D1 = 6,
  kRowFriction1D2 = 7,
  kRowLimit1 = 8,
  kRowLimit2 = 9,
  kRowPoint1 = 10,
  kRowPoint2 = 11,
  kRowOrientation1 = 12,
  kRowOrientation2 = 13,
  kRowDirectional1 = 14,
  kRowDirectional2 = 15,
  kRowSoftDirectional1 = 16,
  kRowSoftDirectional2 = 17,
  kRowAngular1 = 18,
  kRowAngular2 = 19,
  kRowSoftAngular1 = 20,
  kRowSoftAngular2 = 21,
  kRowHinge1 = 22,
  kRowHinge2 = 23,
  kRowMultiRow6 = 24,
  kRowKindCount = 25,
};

// Blocks per row of each kind. Contact normals end with I⁻¹ times their
// angular blocks (A; two-body A then B), formed when prepared.
inline constexpr uint16_t kRowStride[kRowKindCount] = {7, 9, 6, 7, 22, 28, 7, 8, 6, 7, 8, 11, 8,
                                                        11, 5, 6, 6, 7, 4, 5, 5, 6, 16, 22, 57};

// Kinds in the order every sweep visits them: joints first, then contact
// normals, then friction, which reads the normals' impulses of the sweep.
inline constexpr uint32_t kSweepOrder[kRowKindCount] = {24, 13, 12, 9, 8, 11, 10, 17, 16, 19, 18, 21, 20,
                                                         15, 14, 23, 22, 3, 2, 1, 0, 5, 4, 7, 6};

struct alignas(16) SolverBodyMass {
  PhysVector4 inverseInertia[3];  // rows of the world inverse inertia (symmetric)
  PhysVector4 inverseMass;        // in every lane
};
static_assert(sizeof(SolverBodyMass) == 64);

struct alignas(16) SolverBodyVelocity {
  PhysVector4 linear;
  PhysVector4 angular;
};
static_assert(sizeof(SolverBodyVelocity) == 32);

struct RowHeader {
  uint16_t bodyA;
  uint16_t bodyB;
  uint32_t slot;
  uint64_t spare;
};
static_assert(sizeof(RowHeader) == 16);

inline RowHeader ReadHeader(const PhysVector4* row) {
  RowHeader h;
  std::memcpy(&h, row, sizeof h);
  return h;
}
inline void WriteHeader(PhysVector4* row, const RowHeader& h) { std::memcpy(row, &h, sizeof h); }

// What every kernel works on.
struct SolverContext {
  PhysVector4* impulses;
  SolverBodyMass* masses;
  SolverBodyVelocity* velocities;
};

// Block positions shared by the row kinds.
namespace row {
inline constexpr uint32_t kBias = 1;       // bias in x, y, z; the per-iteration limit in w
inline constexpr uint32_t kLinear = 2;     // linear direction (body B takes its negative)
inline constexpr uint32_t kAngularA = 3;
inline constexpr uint32_t kMass = 4;       // the negated inverse effective mass
inline constexpr uint32_t kSeparations = 5;  // contact normals: the point's separations (lanes below)
inline constexpr uint32_t kAngularB = 6;   // unilateral two-body kinds
inline constexpr uint32_t kFrictionSlot = 5;  // Friction1D1: slot of the normal row (word 0)
inline constexpr uint32_t kMultiRowCount = 2;  // MultiRow6: byte 0 one-body flag, word 1 row count
inline constexpr uint32_t kMultiRowFirst = 3;
inline constexpr uint32_t kMultiRowMass = 51;
}  // namespace row

// Contact normals keep in their separations block the point's separation and its
// manifold's mean separation when built.
inline constexpr uint32_t kSeparationLane = 2;
inline constexpr uint32_t kMeanSeparationLane = 3;

inline void SetLaneValue(PhysVector4* block, uint32_t lane, float value) {
  std::memcpy(reinterpret_cast<unsigned char*>(block) + 4 * lane, &value, 4);
}
inline void SetWord(PhysVector4* block, uint32_t index, uint32_t value) {
  std::memcpy(reinterpret_cast<unsigned char*>(block) + 4 * index, &value, 4);
}
inline uint32_t Word(const PhysVector4* block, uint32_t index) {
  uint32_t value;
  std::memcpy(&value, reinterpret_cast<const unsigned char*>(block) + 4 * index, 4);
  return value;
}

// One pass of one kind over count rows starting at rows, in place or, with
// an order, over rows order[0], order[1], ... (indices of rows).
void PrepareRows(uint32_t kind, PhysVector4* rows, uint32_t count, const SolverContext& context,
                 const uint32_t* order = nullptr);
void IterateRows(uint32_t kind, PhysVector4* rows, uint32_t count, const SolverContext& context,
                 const uint32_t* order = nullptr);
// The same for contact normal rows (kRowContactNormal1 or 2) whose angular
// blocks are zero: a pass that only translates the bodies.
void PrepareLinearNormalRows(uint32_t kind, PhysVector4* rows, uint32_t count, const SolverContext& context,
                             const uint32_t* order = nullptr);
void IterateLinearNormalRows(uint32_t kind, PhysVector4* rows, uint32_t count, const SolverContext& context,
                             const uint32_t* order = nullptr);

// The negated inverse of an effective mass; 0 for a row no body can move
// along (both immovable), which then never acts.
inline float NegatedInverse(float k) { return k > 0.0f ? -1.0f / k : 0.0f; }

}  // namespace motion
