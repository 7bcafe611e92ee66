#pragma once
// The CPU cloth solver: a small object attached to one cloth that runs the
// simulation passes over the cloth's arrays in place. Grid cloths take the
// grid solver, mesh cloths the mesh solver; both share integration and the
// per-particle passes and differ in how they find the particles of a
// two-particle constraint or a triangle. The caller chooses the order and
// repetition of the passes between Attach and Detach.
#include <cstdint>

#include "cloth/clothcollisionpass.h"
#include "cloth/clothobject.h"

namespace motion {

struct ClothCollider;

// Two-particle constraint kinds 0 to 2; kinds 3 to 6 are per particle.
constexpr uint32_t kClothPairKinds = 3;
enum ClothUnaryKind : uint32_t {
  kClothBackStop = 3,
  kClothMaxDistance = 4,
  kClothTethers = 5,
  kClothBlendToReference = 6,
};

class ClothSolver {
 public:
  virtual ~ClothSolver() = default;
  ClothSolver(const ClothSolver&) = delete;
  ClothSolver& operator=(const ClothSolver&) = delete;

  // Binds the cloth; false (nothing bound) when it is null, of the other
  // kind, or its particles are on the GPU.
  virtual bool Attach(ClothObject* cloth);
  virtual void Detach();
  // Applies one constraint kind once. False when the cloth lacks what the
  // kind needs (flag clear, record or reference array missing, unsupported
  // grid width): the pass is skipped and nothing moves.
  virtual bool ApplyConstraintKind(uint32_t kind) = 0;
  // One Verlet step of dt seconds: uniform gravity and damping, or the
  // per-particle gravity scale and damping when the cloth carries them.
  bool Integrate(float dt);
  // Unit normal per particle from the triangles around it; false when the
  // cloth keeps no normals.
  virtual bool ComputeNormals() = 0;
  // Rewrites the output streams of one attachment from the particles and
  // their normals; false when the index names no attachment or the cloth
  // keeps no normals. Vertices whose triangle code names no triangle are
  // left as they are.
  virtual bool UpdateAttachment(uint32_t index);
  virtual void RefreshBounds() = 0;
  // Tears the constraints stretched beyond the tear factor and the
  // triangles around them (and everything around particles of a cloth
  // that left its range); false when the cloth has no tear state or no
  // constraints of kinds 0 and 1.
  virtual bool Tear() = 0;
  // Keeps the particles out of the colliders (flags: ClothCollideFlag):
  // the additional-vertex pass, or the swept or the discrete pass against
  // boxes, spheres, capsules, collision meshes and other cloths. A cloth
  // collides with another only when its collision order byte is smaller.
  bool Collide(const ClothCollider* colliders, uint32_t count, uint32_t flags) {
    return m_collision.Run(colliders, count, flags);
  }
  const ClothCollisionPass& CollisionPass() const { return m_collision; }
  // Pushes the free particles along their (current) normals by the wind
  // velocity relative to their own; false without normals.
  bool ApplyWind(float dt, const float wind[3]);
  // Follows the moving reference shape by the reference motion record:
  // teleport, blend, carry and pull; false without the record or the
  // reference positions.
  bool FollowReference();
  // Pulls the members of every rigid cluster towards the rigidly moved rest
  // shape, each by its weight times blend.
  bool ApplyRigidClusters(float blend);
  // Moves every free particle towards its reference position by the factor
  // (per particle from the attribute when given); weights stay.
  void BlendToReference(float factor, const QuantizedArray* perParticle);

  ClothObject* GetCloth() const { return m_cloth; }

 protected:
  ClothSolver() = default;
  // Kinds 3 to 6; false for other kinds and when the cloth lacks their data.
  bool ApplyUnaryKind(uint32_t kind);
  ClothObject* m_cloth = nullptr;
  ClothCollisionPass m_collision;
};

class GridClothSolver final : public ClothSolver {
 public:
  GridClothSolver() = default;
  bool Attach(ClothObject* cloth) override;
  bool ApplyConstraintKind(uint32_t kind) override;
  bool ComputeNormals() override;
  void RefreshBounds() override;
  bool Tear() override;
};

class MeshClothSolver final : public ClothSolver {
 public:
  MeshClothSolver() = default;
  bool Attach(ClothObject* cloth) override;
  bool ApplyConstraintKind(uint32_t kind) override;
  bool ComputeNormals() override;
  void RefreshBounds() override;
  bool Tear() override;
};

// The single-pair step: moves a and b (w < 0 is fixed) towards rest length
// `rest` with stiffness k, the factor clamped to [lo, hi].
void SolveClothPair(PhysVector4& a, PhysVector4& b, float rest, float k, float lo, float hi);

// Max-distance step of one particle: moves p onto the sphere of radius d
// around r when it lies outside; the weight stays.
void PullWithin(PhysVector4& p, const PhysVector4& r, float d);

// Computes the normals of a freshly loaded cloth (nothing when it keeps none).
void ClothNormalsAtLoad(ClothObject* cloth);

}  // namespace motion
