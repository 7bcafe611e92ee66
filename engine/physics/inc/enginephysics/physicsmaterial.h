#pragma once
// physics::PhysicsMaterialHandle: the engine-side handle of one material of
// the physics library (friction, restitution and the game's material code).
#include <cstdint>

namespace motion {
class PhysicsMaterial;
}

namespace physics {

class PhysicsMaterialHandle {
 public:
  // The library's default material (the library keeps it alive).
  static PhysicsMaterialHandle* CreateDefault();
  // A new library material; null when it cannot be made.
  static PhysicsMaterialHandle* Create(const char* name, float friction, float restitution, int32_t code);
  // Drops the handle's reference (a default handle only forgets it).
  static void Destroy(PhysicsMaterialHandle* handle);

  motion::PhysicsMaterial* GetEngineMaterial() const { return mp_Material; }
  float GetFriction() const;
  float GetRestitution() const;
  int32_t GetCode() const { return mi32_Code; }

 private:
  PhysicsMaterialHandle(motion::PhysicsMaterial* material, int32_t code, bool owned)
      : mp_Material(material), mi32_Code(code), mb_Owned(owned) {}
  motion::PhysicsMaterial* mp_Material;
  int32_t mi32_Code;
  bool mb_Owned;
};

}  // namespace physics
