#include "runtime/physicsmaterial.h"

#include <cmath>
#include <new>

#include "runtime/hostcallbacks.h"
#include "runtime/motiondatakeys.h"
#include "runtime/motiondatareader.h"
#include "runtime/motionglobals.h"
#include "runtime/motionmodule.h"

namespace motion {

namespace {

void* s_defaultBlock = nullptr;
PhysicsMaterial* s_default = nullptr;
win32::CRITICAL_SECTION* s_defaultLock = nullptr;

}  // namespace

PhysicsMaterial::PhysicsMaterial(const char*, float friction, int32_t materialId, float restitution)
    : m_friction(friction), m_materialId(materialId), m_restitution(restitution) {
  if (g_root != nullptr) g_root->Materials().Add(this);
}

PhysicsMaterial::~PhysicsMaterial() {
  if (!IsDefault()) NotifyMaterialEvent(this, kHostEventDestroyed, m_hostUserData);
  if (g_root != nullptr) g_root->Materials().Remove(this);
}

bool PhysicsMaterial::IsDefault() const { return s_defaultBlock != nullptr && this == s_defaultBlock; }

int32_t PhysicsMaterial::Release() {
  if (!IsDefault()) return MotionObject::Release();
  // The common path stays lock-free; the last references go under the
  // lock, so that a concurrent AcquireDefault never sees a dying material.
  const bool locked = ReferenceCount() < 4;
  if (locked) win32::EnterCriticalSection(s_defaultLock);
  int32_t count;
  if (ReferenceCount() < 2) {
    count = ChangeReferenceCount(-1);
    Publish(s_default, static_cast<PhysicsMaterial*>(nullptr));
    this->~PhysicsMaterial();  // the block stays reserved for the next one
  } else {
    count = ChangeReferenceCount(-1);
  }
  if (locked) win32::LeaveCriticalSection(s_defaultLock);
  return count;
}

void PhysicsMaterial::Read(MotionDataReader& reader) {
  reader.RegisterObject(this, kTypeMaterial);
  ReadHeader(reader);
  if (!reader.FindChunk(kChunkMaterial, 12, 3, true)) return;
  m_materialId = reader.ReadI32();
  m_friction = reader.ReadF32();
  m_restitution = reader.ReadF32();
  // Newer fields, each read only when the chunk holds it.
  if (reader.RemainingInChunk() >= 8) m_filter.collision = reader.ReadU64();
  if (reader.RemainingInChunk() >= 8) m_filter.response = reader.ReadU64();
  if (reader.RemainingInChunk() >= 4) m_filter.localCollision = reader.ReadU32();
  if (reader.RemainingInChunk() >= 4) m_filter.localResponse = reader.ReadU32();
}

PhysicsMaterial* PhysicsMaterial::BuildDefault() {
  PhysicsMaterial* material = LoadPublished(s_default);
  if (material == nullptr && s_defaultBlock != nullptr) {
    material = ::new (s_defaultBlock) PhysicsMaterial("Default material", kDefaultFriction, -1, 0.0f);
    Publish(s_default, material);
  }
  return material;
}

PhysicsMaterial* PhysicsMaterial::GetDefault() {
  PhysicsMaterial* material = LoadPublished(s_default);
  if (material != nullptr || s_defaultLock == nullptr) return material;
  PhysicsLock lock(s_defaultLock);
  return BuildDefault();
}

PhysicsMaterial* PhysicsMaterial::AcquireDefault() {
  PhysicsMaterial* material = LoadPublished(s_default);
  // Without the lock only while other references keep the material far
  // from its last release; the count is raised atomically with the test,
  // so a concurrent final release cannot slip in between.
  if (material != nullptr && material->AddRefAbove(2)) return material;
  if (s_defaultLock == nullptr) return nullptr;
  PhysicsLock lock(s_defaultLock);
  material = BuildDefault();
  if (material != nullptr) material->AddRef();
  return material;
}

PhysicsMaterial* PhysicsMaterial::CurrentDefault() { return LoadPublished(s_default); }

void PhysicsMaterial::StartDefaultStorage() {
  s_defaultLock = NewCriticalSection(16);
  s_defaultBlock = PhysicsAlloc(sizeof(PhysicsMaterial), alignof(PhysicsMaterial) > 16 ? alignof(PhysicsMaterial) : 16);
  s_default = nullptr;
}

void PhysicsMaterial::StopDefaultStorage() {
  FreeCriticalSection(s_defaultLock);
  s_defaultLock = nullptr;
  PhysicsFree(s_defaultBlock);
  s_defaultBlock = nullptr;
  s_default = nullptr;
}

float PhysicsMaterial::CombineFriction(float a, float b) { return std::sqrt(a * b); }

}  // namespace motion
