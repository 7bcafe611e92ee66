// The scene load of the root module: a whole scene read through the object
// registry, kind by kind in the stored order.
#include "runtime/collidable.h"
#include "runtime/motiondatareader.h"
#include "runtime/motionmodule.h"
#include "runtime/objectregistry.h"
#include "runtime/physicsmaterial.h"
#include "runtime/physicsworld.h"
#include "runtime/shape.h"

namespace motion {

namespace {

struct SceneCounts {
  uint32_t collisionWorlds, physicsWorlds, bodies, shapes, materials, meshes, jointTemplates, islands, contactPairs;
};

}  // namespace

bool MotionRoot::LoadScene(MotionDataReader& reader, uint32_t, uint32_t, uint32_t, uint32_t, const char*) {
  reader.RegisterObject(this, kTypeScene);
  if (!reader.FindChunk(kChunkSceneHeader)) return false;
  SceneCounts n;
  n.collisionWorlds = reader.ReadU32();
  n.physicsWorlds = reader.ReadU32();
  n.bodies = reader.ReadU32();
  n.shapes = reader.ReadU32();
  n.materials = reader.ReadU32();
  n.meshes = reader.ReadU32();
  n.jointTemplates = reader.ReadU32();
  n.islands = reader.ReadU32();
  n.contactPairs = reader.ReadU32();
  // Meshes, joint templates and collision worlds have no reader here yet;
  // islands and contact pairs belong to a collision world's island manager
  // and narrow phase. Refused whole, so no half-loaded scene is left.
  if (n.meshes != 0 || n.jointTemplates != 0 || n.collisionWorlds != 0 || n.islands != 0 || n.contactPairs != 0) {
    reader.SetError();
    return false;
  }
  // Every object takes at least one chunk: counts beyond that are
  // malformed and are not allowed to drive allocation.
  const uint32_t room = reader.RemainingInBlob() / kChunkHeaderSize;
  if (n.materials > room || n.physicsWorlds > room || n.shapes > room) {
    reader.SetError();
    return false;
  }

  for (uint32_t i = 0; i < n.materials && !reader.HasError(); ++i) {
    auto* material = new PhysicsMaterial(nullptr, PhysicsMaterial::kDefaultFriction, -1, 0.0f);
    if (material == nullptr) {
      reader.SetError();
      break;
    }
    material->Read(reader);
  }
  // Each physics world registers itself with the root as it is built, so
  // the new worlds follow whatever the registry already held.
  const uint32_t firstWorld = m_physicsWorlds.Count();
  for (uint32_t i = 0; i < n.physicsWorlds && !reader.HasError(); ++i) {
    auto* world = new PhysicsWorld();
    if (world == nullptr) {
      reader.SetError();
      break;
    }
    world->Read(reader);
  }
  const uint32_t lastWorld = m_physicsWorlds.Count();
  for (uint32_t w = firstWorld; w < lastWorld && !reader.HasError(); ++w) {
    auto* world = static_cast<PhysicsWorld*>(m_physicsWorlds.At(w));
    for (uint32_t j = 0; j < world->BodyCount() && !reader.HasError(); ++j) {
      Collidable* body = g_objectRegistry->CreateBody(reader);
      if (body == nullptr) {
        reader.SetError();
        break;
      }
      body->Proxy()->world = world;
      body->m_index = j;
    }
  }
  for (uint32_t i = 0; i < n.shapes && !reader.HasError(); ++i) {
    if (g_objectRegistry->CreateShape(reader) == nullptr) reader.SetError();
  }
  const bool resolved = reader.ResolveFixUps();
  return resolved && !reader.HasError();
}

}  // namespace motion
