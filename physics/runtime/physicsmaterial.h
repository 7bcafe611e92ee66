#pragma once
// Surface properties the solver combines when two shapes touch, the host's
// material id, and a filter tested per shape and per triangle. Materials are
// shared and reference-counted; one library-wide default material is built
// the first time it is asked for, in a block reserved when the data module
// starts.
#include <cstdint>

#include "runtime/collisionfilter.h"
#include "runtime/motionobject.h"

namespace motion {

class PhysicsMaterial final : public MotionObject {
 public:
  static constexpr uint16_t kChunkMaterial = 0x2201;
  static constexpr float kDefaultFriction = 0.25f;

  // Registers the material with the root module; the name is not kept.
  PhysicsMaterial(const char* name, float friction, int32_t materialId, float restitution);
  // Tells the host (not for the default material) and unregisters.
  ~PhysicsMaterial() override;

  // The default material is destroyed in its block, which stays reserved.
  int32_t Release() override;
  void Read(MotionDataReader& reader) override;

  // The default material without a reference added, built when missing.
  static PhysicsMaterial* GetDefault();
  // The default material with one reference added, built when missing.
  static PhysicsMaterial* AcquireDefault();
  // Null when no default material exists.
  static PhysicsMaterial* CurrentDefault();
  bool IsDefault() const;

  // Reserve the default material's block and its lock (data module start),
  // and free them (stop). A default material still alive at stop is not
  // destroyed.
  static void StartDefaultStorage();
  static void StopDefaultStorage();

  // How the solver combines two materials.
  static float CombineFriction(float a, float b);
  static float CombineRestitution(float a, float b) { return a > b ? a : b; }

  float m_friction;
  int32_t m_materialId;  // -1: not given
  float m_restitution;
  CollisionFilter m_filter = CollisionFilter::AllSet();

 private:
  static PhysicsMaterial* BuildDefault();
};

}  // namespace motion
