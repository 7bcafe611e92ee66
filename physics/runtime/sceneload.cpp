// The scene load of the root module: a whole scene read through the object
// registry, kind by kind in the stored order. A load that fails takes back
// everything it created, so the library is left as it was.
#include <algorithm>

#include "runtime/collidable.h"
#include "runtime/motiondatareader.h"
#include "runtime/motionmodule.h"
#include "runtime/objectregistry.h"
#include "runtime/physicsmaterial.h"
#include "runtime/physicsworld.h"
#include "runtime/rigidbody.h"
#include "runtime/shape.h"
#include "runtime/trianglemesh.h"

namespace motion {

namespace {

struct SceneCounts {
  uint32_t collisionWorlds, physicsWorlds, bodies, shapes, materials, meshes, jointTemplates, islands, contactPairs;
};

// Everything one load created, in creation order. Bodies are listed world
// by world, each in the position it was created for.
class SceneObjects {
 public:
  SceneObjects() = default;
  SceneObjects(const SceneObjects&) = delete;
  SceneObjects& operator=(const SceneObjects&) = delete;
  ~SceneObjects() {
    m_materials.SetCapacity(0);
    m_meshes.SetCapacity(0);
    m_worlds.SetCapacity(0);
    m_bodies.SetCapacity(0);
    m_shapes.SetCapacity(0);
  }

  // False when the list cannot grow; the caller then destroys the object.
  bool Add(PhysicsMaterial* material) { return m_materials.Append(material); }
  bool Add(TriangleMesh* mesh) { return m_meshes.Append(mesh); }
  bool Add(PhysicsWorld* world) { return m_worlds.Append(world); }
  bool Add(Collidable* body) { return m_bodies.Append(body); }
  bool Add(Shape* shape) { return m_shapes.Append(shape); }
  uint32_t WorldCount() const { return m_worlds.count; }
  PhysicsWorld* World(uint32_t i) const { return m_worlds[i]; }

  // True when every object has exactly one owner: each world's body slot j
  // holds the body created for it, and each shape belongs to one part of
  // one body. Anything else would leave an object behind or delete it
  // twice.
  bool OwnershipIsSound();
  // Destroys every object, each once, whatever the references between
  // them say.
  void DestroyAll();

 private:
  PhysicsArray<PhysicsMaterial*> m_materials;
  PhysicsArray<TriangleMesh*> m_meshes;
  PhysicsArray<PhysicsWorld*> m_worlds;
  PhysicsArray<Collidable*> m_bodies;
  PhysicsArray<Shape*> m_shapes;
};

bool SceneObjects::OwnershipIsSound() {
  uint32_t next = 0;
  for (uint32_t w = 0; w < m_worlds.count; ++w) {
    const PhysicsWorld* world = m_worlds[w];
    for (uint32_t j = 0; j < world->BodyCount(); ++j) {
      if (next == m_bodies.count || world->Body(j) != m_bodies[next++]) return false;
    }
  }
  if (next != m_bodies.count) return false;

  // Sorted copy of the shapes; a part claims its shape's place once.
  PhysicsArray<const Shape*> sorted;
  PhysicsArray<uint8_t> claimed;
  sorted.SetCapacity(m_shapes.count);
  claimed.SetCapacity(m_shapes.count);
  bool sound = m_shapes.count == 0 || (sorted.capacity == m_shapes.count && claimed.capacity == m_shapes.count);
  if (sound && m_shapes.count != 0) {
    std::copy(m_shapes.data, m_shapes.data + m_shapes.count, sorted.data);
    std::sort(sorted.data, sorted.data + m_shapes.count);
    std::fill(claimed.data, claimed.data + m_shapes.count, uint8_t{0});
  }
  for (uint32_t b = 0; sound && b < m_bodies.count; ++b) {
    if (!m_bodies[b]->IsKind(kKindRigidBody)) continue;
    const auto* body = static_cast<const RigidBody*>(m_bodies[b]);
    for (uint32_t p = 0; sound && p < body->PartCount(); ++p) {
      const Shape* shape = body->Part(p).shape;
      if (shape == nullptr) continue;
      const Shape** end = sorted.data + m_shapes.count;
      const Shape** at = std::lower_bound(sorted.data, end, shape);
      sound = at != end && *at == shape && claimed[static_cast<uint32_t>(at - sorted.data)]++ == 0;
    }
  }
  // A shape no part names would have no owner.
  for (uint32_t i = 0; sound && i < m_shapes.count; ++i) sound = claimed[i] == 1;
  sorted.SetCapacity(0);
  claimed.SetCapacity(0);
  return sound;
}

void SceneObjects::DestroyAll() {
  // Shapes release their materials as they go: a material a shape held
  // the last reference on must outlive them.
  for (uint32_t i = 0; i < m_materials.count; ++i) m_materials[i]->AddRef();
  for (uint32_t i = 0; i < m_meshes.count; ++i) m_meshes[i]->AddRef();
  for (uint32_t i = 0; i < m_worlds.count; ++i) m_worlds[i]->ForgetBodies();
  for (uint32_t i = 0; i < m_bodies.count; ++i) {
    if (m_bodies[i]->IsKind(kKindRigidBody)) static_cast<RigidBody*>(m_bodies[i])->ForgetShapes();
  }
  for (uint32_t i = m_shapes.count; i-- > 0;) delete m_shapes[i];
  for (uint32_t i = m_bodies.count; i-- > 0;) {
    m_bodies[i]->Proxy()->world = nullptr;
    delete m_bodies[i];
  }
  for (uint32_t i = m_worlds.count; i-- > 0;) delete m_worlds[i];
  for (uint32_t i = m_materials.count; i-- > 0;) m_materials[i]->ForceRelease();
  for (uint32_t i = m_meshes.count; i-- > 0;) m_meshes[i]->ForceRelease();
  m_materials.count = m_meshes.count = m_worlds.count = m_bodies.count = m_shapes.count = 0;
}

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
  // Joint templates and collision worlds are not read by the scene load
  // yet; islands and contact pairs belong to a collision world's island
  // manager and narrow phase. Refused whole, so no half-loaded scene is
  // left.
  if (n.jointTemplates != 0 || n.collisionWorlds != 0 || n.islands != 0 || n.contactPairs != 0) {
    reader.SetError();
    return false;
  }
  // Every object takes at least one chunk: counts beyond that are
  // malformed and are not allowed to drive allocation.
  const uint32_t room = reader.RemainingInBlob() / kChunkHeaderSize;
  if (n.meshes > room || n.materials > room || n.physicsWorlds > room || n.shapes > room) {
    reader.SetError();
    return false;
  }

  SceneObjects created;
  // An object the list cannot take is destroyed at once; the reader first
  // forgets its table, so that no pending reference writes into it.
  auto refuse = [&reader](auto* object) {
    reader.ForgetObjects();
    reader.SetError();
    delete object;
  };
  for (uint32_t i = 0; i < n.meshes && !reader.HasError(); ++i) {
    auto* mesh = new TriangleMesh();
    if (mesh == nullptr || !created.Add(mesh)) {
      if (mesh != nullptr) mesh->ForceRelease();  // not read yet: nothing refers to it
      reader.SetError();
      break;
    }
    mesh->Read(reader);
  }
  for (uint32_t i = 0; i < n.materials && !reader.HasError(); ++i) {
    auto* material = new PhysicsMaterial(nullptr, PhysicsMaterial::kDefaultFriction, -1, 0.0f);
    if (material == nullptr || !created.Add(material)) {
      if (material != nullptr) material->ForceRelease();  // not read yet: nothing refers to it
      reader.SetError();
      break;
    }
    material->Read(reader);
  }
  for (uint32_t i = 0; i < n.physicsWorlds && !reader.HasError(); ++i) {
    auto* world = new PhysicsWorld();
    if (world == nullptr || !created.Add(world)) {
      delete world;  // not read yet: nothing refers to it
      reader.SetError();
      break;
    }
    world->Read(reader);
  }
  // Each world's pending body count drives its bodies; the world's own
  // references put them in its slots once resolved.
  for (uint32_t w = 0; w < created.WorldCount() && !reader.HasError(); ++w) {
    PhysicsWorld* world = created.World(w);
    for (uint32_t j = 0; j < world->BodyCount() && !reader.HasError(); ++j) {
      Collidable* body = g_objectRegistry->CreateBody(reader);
      if (body == nullptr || !created.Add(body)) {
        refuse(body);
        break;
      }
      body->Proxy()->world = world;
      body->m_index = j;
    }
  }
  for (uint32_t i = 0; i < n.shapes && !reader.HasError(); ++i) {
    Shape* shape = g_objectRegistry->CreateShape(reader);
    if (shape == nullptr || !created.Add(shape)) refuse(shape);
  }
  const bool resolved = reader.ResolveFixUps();
  if (resolved && !reader.HasError() && created.OwnershipIsSound()) return true;
  reader.SetError();
  // The reader must not write into the objects about to go.
  reader.ForgetObjects();
  created.DestroyAll();
  return false;
}

}  // namespace motion
