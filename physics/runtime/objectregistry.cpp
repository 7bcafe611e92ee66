/*
 * Owns the pools and turns tagged physics data into bodies, shapes and joint templates. The
 * constructor publishes pool and lock pointers in globals, which PoolAllocate and PoolFree use
 * without a registry pointer, so both work only while a registry exists. Creation finds the kind
 * chunk, reads a 16-bit id and dispatches on it: bodies go through the factory chain, shapes and
 * joints through tables of installed makers.
 */
#include "runtime/objectregistry.h"

#include "runtime/collidable.h"
#include "runtime/motiondatakeys.h"
#include "runtime/motiondatareader.h"

namespace motion {

MotionObjectRegistry::MotionObjectRegistry() {
  for (uint32_t i = 0; i < kPoolCount; ++i) {
    m_pools[i] = new PhysicsPool(PoolElementSize(static_cast<PhysicsPoolId>(i)), kPoolLayouts[i].objectsPerBlock, 0, 16);
    win32::InitializeCriticalSection(&m_locks[i]);
  }
  // A pool's index is not always its lock's index: pool 2 takes lock 4, so publishing waits until
  // the loop above has initialised every lock.
  for (uint32_t i = 0; i < kPoolCount; ++i) {
    g_pools[i] = m_pools[i];
    g_poolLocks[i] = &m_locks[kPoolLayouts[i].criticalSection];
  }
}

MotionObjectRegistry::~MotionObjectRegistry() {
  for (uint32_t i = 0; i < kPoolCount; ++i) {
    g_pools[i] = nullptr;
    g_poolLocks[i] = nullptr;
  }
  for (uint32_t i = 0; i < kPoolCount; ++i) {
    delete m_pools[i];
    win32::DeleteCriticalSection(&m_locks[i]);
  }
}

void MotionObjectRegistry::AddFactory(BodyFactory* factory) {
  factory->m_next = m_factoryHead;
  m_factoryHead = factory;
}

void MotionObjectRegistry::RemoveFactory(BodyFactory* factory) {
  // Walking the links rather than the nodes lets the head be unlinked like any other entry; a
  // factory not in the chain is left untouched.
  for (BodyFactory** link = &m_factoryHead; *link != nullptr; link = &(*link)->m_next) {
    if (*link == factory) {
      *link = factory->m_next;
      factory->m_next = nullptr;
      return;
    }
  }
}

bool MotionObjectRegistry::SetShapeMaker(uint16_t classId, ShapeMaker maker) {
  if (classId < kFirstShapeClass || classId > kLastShapeClass) return false;
  m_shapeMakers[classId] = maker;
  return true;
}

bool MotionObjectRegistry::SetJointTemplateMaker(uint16_t kind, JointTemplateMaker maker) {
  if (kind < kFirstJointKind || kind > kLastJointKind) return false;
  m_jointMakers[kind] = maker;
  return true;
}

Collidable* MotionObjectRegistry::CreateBody(MotionDataReader& reader) {
  if (!reader.FindChunk(kChunkBodyKind)) return nullptr;
  const uint16_t kind = reader.ReadU16();
  Collidable* body = nullptr;
  // Factories are asked from newest to oldest and the first non-null body wins, so a later factory
  // can override an earlier one.
  for (BodyFactory* f = m_factoryHead; f != nullptr && body == nullptr; f = f->m_next) body = f->Create(kind);
  if (body != nullptr) body->Read(reader);
  return body;
}

Shape* MotionObjectRegistry::CreateShape(MotionDataReader& reader) {
  if (!reader.FindChunk(kChunkShapeKind)) return nullptr;
  const uint16_t classId = reader.ReadU16();
  if (classId < kFirstShapeClass || classId > kLastShapeClass || m_shapeMakers[classId] == nullptr) return nullptr;
  return m_shapeMakers[classId](reader);
}

Joint* MotionObjectRegistry::CreateJointTemplate(MotionDataReader& reader) {
  if (!reader.FindChunk(kChunkJointKind)) return nullptr;
  const uint16_t kind = reader.ReadU16();
  if (kind < kFirstJointKind || kind > kLastJointKind || m_jointMakers[kind] == nullptr) return nullptr;
  return m_jointMakers[kind](reader);
}

void* PoolAllocate(PhysicsPoolId id) {
  PhysicsLock lock(g_poolLocks[id]);
  return g_pools[id]->Allocate();
}

void PoolFree(PhysicsPoolId id, void* object) {
  PhysicsLock lock(g_poolLocks[id]);
  g_pools[id]->Free(object);
}

}  // namespace motion
