/*
 * Wraps a runtime material in a handle that records whether it holds a reference on it. A created
 * material is released when its handle is destroyed, while the default material is only borrowed.
 */
#include "enginephysics/physicsmaterial.h"

#include "runtime/motion.h"
#include "runtime/motionworldaccess.h"
#include "runtime/physicsmaterial.h"

namespace physics {

PhysicsMaterialHandle* PhysicsMaterialHandle::CreateDefault() {
  motion::PhysicsMaterial* material = nullptr;
  MotionMaterialGetDefault(&material);
  // No reference is taken and no user data set for the default material, so false keeps Destroy
  // from releasing it.
  return material ? new PhysicsMaterialHandle(material, material->m_materialId, false) : nullptr;
}

PhysicsMaterialHandle* PhysicsMaterialHandle::Create(const char* name, float friction, float restitution,
                                                     int32_t code) {
  motion::PhysicsMaterial* material = nullptr;
  MotionMaterialCreate(&material, name, friction, code, restitution);
  if (!material) return nullptr;
  // The handle takes its own reference here and Destroy gives it back. The user data set below
  // leads from the material to its handle.
  MotionObjectAddRef(material);
  PhysicsMaterialHandle* handle = new PhysicsMaterialHandle(material, code, true);
  MotionObjectSetUserData(material, reinterpret_cast<uintptr_t>(handle));
  return handle;
}

void PhysicsMaterialHandle::Destroy(PhysicsMaterialHandle* handle) {
  if (!handle) return;
  if (handle->mb_Owned && handle->mp_Material) {
    // Shapes may keep the material alive: it must not name the handle.
    MotionObjectSetUserData(handle->mp_Material, 0);
    MotionObjectRelease(handle->mp_Material);
  }
  delete handle;
}

float PhysicsMaterialHandle::GetFriction() const { return MotionMaterialGetFriction(mp_Material); }

float PhysicsMaterialHandle::GetRestitution() const { return MotionMaterialGetRestitution(mp_Material); }

}  // namespace physics
