// The scene load of the root module: a whole scene read through the object
// registry, kind by kind in the stored order. A load that fails takes back
// everything it created, so the library is left as it was.
#include <algorithm>

#include "runtime/collidable.h"
#include "runtime/contactpair.h"
#include "runtime/island.h"
#include "runtime/joint.h"
#include "runtime/motiondatareader.h"
#include "runtime/motionmodule.h"
#include "runtime/objectregistry.h"
#include "runtime/physicsmaterial.h"
#include "runtime/physicsworld.h"
#include "runtime/rigidbody.h"
#include "runtime/shape.h"
#include "runtime/trianglemesh.h"
#include "simulation/collisionworld.h"
#include "simulation/islandmanager.h"
#include "simulation/narrowphase.h"
#include "simulation/splittree.h"
#include "simulation/worldregistry.h"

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
    m_joints.SetCapacity(0);
    m_islands.SetCapacity(0);
    m_pairs.SetCapacity(0);
    m_collisionWorlds.SetCapacity(0);
  }

  // False when the list cannot grow; the caller then destroys the object.
  bool Add(PhysicsMaterial* material) { return m_materials.Append(material); }
  bool Add(TriangleMesh* mesh) { return m_meshes.Append(mesh); }
  bool Add(PhysicsWorld* world) { return m_worlds.Append(world); }
  bool Add(Collidable* body) { return m_bodies.Append(body); }
  bool Add(Shape* shape) { return m_shapes.Append(shape); }
  bool Add(Joint* joint) { return m_joints.Append(joint); }
  bool Add(Island* island) { return m_islands.Append(island); }
  bool Add(ContactPair* pair) { return m_pairs.Append(pair); }
  bool Add(CollisionWorld* world) { return m_collisionWorlds.Append(world); }
  uint32_t WorldCount() const { return m_worlds.count; }
  PhysicsWorld* World(uint32_t i) const { return m_worlds[i]; }
  uint32_t CollisionWorldCount() const { return m_collisionWorlds.count; }
  CollisionWorld* GetCollisionWorld(uint32_t i) const { return m_collisionWorlds[i]; }

  // True when every object has exactly one owner: each world's body slot j
  // holds the body created for it, and each shape belongs to one part of
  // one body. Anything else would leave an object behind or delete it
  // twice.
  bool OwnershipIsSound();
  // Joints, islands and contact pairs: each has exactly one owner (a
  // physics world or a collision world's registry for a joint, one island
  // manager for an island, one narrow phase for a pair), names the bodies it
  // needs, and no body, pair or joint sits in two islands. The stored ring
  // links and island positions are then rebuilt from these lists, so that
  // no damaged link is ever followed.
  bool SimulationIsSound();
  // Destroys every object, each once, whatever the references between
  // them say.
  void DestroyAll();

 private:
  PhysicsArray<PhysicsMaterial*> m_materials;
  PhysicsArray<TriangleMesh*> m_meshes;
  PhysicsArray<PhysicsWorld*> m_worlds;
  PhysicsArray<Collidable*> m_bodies;
  PhysicsArray<Shape*> m_shapes;
  PhysicsArray<Joint*> m_joints;
  PhysicsArray<Island*> m_islands;
  PhysicsArray<ContactPair*> m_pairs;
  PhysicsArray<CollisionWorld*> m_collisionWorlds;
};

// Counts, per object of a sorted list, how often the lists walked name it;
// names outside the list are counted as strays.
template <typename T>
class Claims {
 public:
  explicit Claims(const PhysicsArray<T*>& objects) {
    m_sorted.SetCapacity(objects.count);
    m_counts.SetCapacity(objects.count);
    m_ok = objects.count == 0 || (m_sorted.capacity == objects.count && m_counts.capacity == objects.count);
    if (!m_ok) return;
    if (objects.count != 0) {
      std::copy(objects.data, objects.data + objects.count, m_sorted.data);
      std::sort(m_sorted.data, m_sorted.data + objects.count);
      std::fill(m_counts.data, m_counts.data + objects.count, 0u);
    }
    m_sorted.count = m_counts.count = objects.count;
  }
  ~Claims() {
    m_sorted.SetCapacity(0);
    m_counts.SetCapacity(0);
  }
  // False for null or an object outside the list.
  bool Claim(const T* object) {
    const T* const* end = m_sorted.data + m_sorted.count;
    const T* const* begin = m_sorted.data;
    const T* const* at = std::lower_bound(begin, end, object);
    if (object == nullptr || at == end || *at != object) return m_ok = false;
    ++m_counts[static_cast<uint32_t>(at - begin)];
    return true;
  }
  bool Contains(const T* object) const {
    const T* const* end = m_sorted.data + m_sorted.count;
    const T* const* begin = m_sorted.data;
    const T* const* at = std::lower_bound(begin, end, object);
    return at != end && *at == object;
  }
  // Every object claimed exactly once (at most once with atMostOnce).
  bool Sound(bool atMostOnce = false) const {
    for (uint32_t i = 0; m_ok && i < m_counts.count; ++i) {
      if (m_counts[i] > 1 || (!atMostOnce && m_counts[i] == 0)) return false;
    }
    return m_ok;
  }

 private:
  PhysicsArray<const T*> m_sorted;
  PhysicsArray<uint32_t> m_counts;
  bool m_ok = true;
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

bool SceneObjects::SimulationIsSound() {
  // Joints: owned once, by a physics world or a registry, with a first body.
  Claims<Joint> jointOwners(m_joints);
  for (uint32_t w = 0; w < m_worlds.count; ++w) {
    for (uint32_t j = 0; j < m_worlds[w]->JointCount(); ++j) jointOwners.Claim(m_worlds[w]->JointAt(j));
  }
  Claims<PhysicsWorld> worldOwners(m_worlds);
  Claims<Island> islandOwners(m_islands);
  Claims<ContactPair> pairOwners(m_pairs);
  for (uint32_t c = 0; c < m_collisionWorlds.count; ++c) {
    const CollisionWorld* world = m_collisionWorlds[c];
    const WorldRegistry* registry = world->GetRegistry();
    for (uint32_t j = 0; j < registry->JointCount(); ++j) jointOwners.Claim(registry->GetJoint(j));
    for (uint32_t i = 0; i < registry->GetObjectCount(); ++i) worldOwners.Claim(registry->GetObject(i));
    const IslandManager* islands = world->GetIslandManager();
    for (uint32_t i = 0; i < islands->ActiveCount(); ++i) islandOwners.Claim(islands->Active(i));
    for (uint32_t i = 0; i < islands->SleepingCount(); ++i) islandOwners.Claim(islands->Sleeping(i));
    // A manager that read no static island keeps its own.
    for (Island* special : {islands->StaticIsland(), islands->StillKinematicIsland()}) {
      if (special != nullptr && islandOwners.Contains(special)) islandOwners.Claim(special);
    }
    const PhysicsArray<ContactPair*>& loaded = world->GetNarrowPhase()->LoadedPairs();
    for (uint32_t i = 0; i < loaded.count; ++i) pairOwners.Claim(loaded[i]);
  }
  if (!jointOwners.Sound() || !worldOwners.Sound(true) || !islandOwners.Sound() || !pairOwners.Sound()) return false;
  for (uint32_t i = 0; i < m_joints.count; ++i) {
    if (m_joints[i]->BodyA() == nullptr) return false;
  }
  for (uint32_t i = 0; i < m_pairs.count; ++i) {
    if (m_pairs[i]->BodyA() == nullptr || m_pairs[i]->BodyB() == nullptr) return false;
  }

  // Island membership from the islands' own lists.
  Claims<Collidable> bodyPlaces(m_bodies);
  Claims<ContactPair> pairPlaces(m_pairs);
  Claims<Joint> jointPlaces(m_joints);
  for (uint32_t i = 0; i < m_islands.count; ++i) {
    const Island* island = m_islands[i];
    for (uint32_t k = 0; k < island->BodyCount(); ++k) bodyPlaces.Claim(island->Body(k));
    for (uint32_t k = 0; k < island->ContactPairCount(); ++k) pairPlaces.Claim(island->ContactPairAt(k));
    for (uint32_t k = 0; k < island->JointCount(); ++k) jointPlaces.Claim(island->JointAt(k));
  }
  if (!bodyPlaces.Sound(true) || !pairPlaces.Sound(true) || !jointPlaces.Sound(true)) return false;
  for (uint32_t i = 0; i < m_bodies.count; ++i) {
    m_bodies[i]->m_island = nullptr;
    m_bodies[i]->m_islandPosition = Collidable::kNoIslandPosition;
    for (uint32_t r = 0; r < kRingCount; ++r) m_bodies[i]->SetRingHead(nullptr, r);
  }
  for (uint32_t i = 0; i < m_pairs.count; ++i) m_pairs[i]->m_islandIndex = -1;
  for (uint32_t i = 0; i < m_joints.count; ++i) {
    m_joints[i]->m_island = nullptr;
    m_joints[i]->m_islandIndex = -1;
  }
  for (uint32_t i = 0; i < m_islands.count; ++i) {
    Island* island = m_islands[i];
    for (uint32_t k = 0; k < island->BodyCount(); ++k) {
      island->Body(k)->m_island = island;
      island->Body(k)->m_islandPosition = static_cast<uint16_t>(k);
    }
    for (uint32_t k = 0; k < island->ContactPairCount(); ++k) island->ContactPairAt(k)->m_islandIndex = static_cast<int32_t>(k);
    for (uint32_t k = 0; k < island->JointCount(); ++k) {
      island->JointAt(k)->m_island = island;
      island->JointAt(k)->m_islandIndex = static_cast<int32_t>(k);
    }
  }
  // Rings from the links' own bodies.
  for (uint32_t i = 0; i < m_pairs.count; ++i) {
    ContactPair* pair = m_pairs[i];
    pair->m_nextA = pair->m_prevA = pair->m_nextB = pair->m_prevB = nullptr;
    pair->LinkIntoRings(kRingContactPairs);
  }
  for (uint32_t i = 0; i < m_joints.count; ++i) {
    Joint* joint = m_joints[i];
    joint->m_nextA = joint->m_prevA = joint->m_nextB = joint->m_prevB = nullptr;
    joint->RefreshSerials();
    if (joint->BodyB() != nullptr) joint->LinkIntoRings(kRingJoints);
  }
  return true;
}

void SceneObjects::DestroyAll() {
  // Collision worlds forget what the load put into them, then go first.
  for (uint32_t i = m_collisionWorlds.count; i-- > 0;) {
    CollisionWorld* world = m_collisionWorlds[i];
    world->GetRegistry()->ForgetLoaded();
    world->GetNarrowPhase()->ForgetLoadedPairs();
    world->GetIslandManager()->ForgetLoadedIslands([this](const Island* island) {
      for (uint32_t k = 0; k < m_islands.count; ++k) {
        if (m_islands[k] == island) return true;
      }
      return false;
    });
    delete world;
  }
  for (uint32_t i = m_islands.count; i-- > 0;) delete m_islands[i];
  for (uint32_t i = m_pairs.count; i-- > 0;) {
    ContactPair* pair = m_pairs[i];
    pair->m_nextA = pair->m_prevA = pair->m_nextB = pair->m_prevB = nullptr;
    delete pair;
  }
  for (uint32_t i = 0; i < m_worlds.count; ++i) {
    m_worlds[i]->ForgetJoints();
    m_worlds[i]->m_collisionWorld = nullptr;  // as read, it may name a world already gone
  }
  for (uint32_t i = m_joints.count; i-- > 0;) {
    Joint* joint = m_joints[i];
    joint->m_nextA = joint->m_prevA = joint->m_nextB = joint->m_prevB = nullptr;
    delete joint;
  }
  for (uint32_t i = 0; i < m_bodies.count; ++i) {
    for (uint32_t r = 0; r < kRingCount; ++r) m_bodies[i]->SetRingHead(nullptr, r);
  }
  m_collisionWorlds.count = m_islands.count = m_pairs.count = m_joints.count = 0;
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

bool MotionRoot::LoadScene(MotionDataReader& reader, uint32_t, uint32_t, uint32_t, uint32_t, const char* flags) {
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
  // Every object takes at least one chunk: counts beyond that are
  // malformed and are not allowed to drive allocation.
  const uint32_t room = reader.RemainingInBlob() / kChunkHeaderSize;
  if (n.meshes > room || n.materials > room || n.physicsWorlds > room || n.shapes > room ||
      n.jointTemplates > room || n.islands > room || n.contactPairs > room || n.collisionWorlds > room) {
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
  for (uint32_t i = 0; i < n.jointTemplates && !reader.HasError(); ++i) {
    Joint* joint = g_objectRegistry->CreateJointTemplate(reader);
    if (joint == nullptr || !created.Add(joint)) {
      if (joint != nullptr) joint->m_nextA = joint->m_prevA = joint->m_nextB = joint->m_prevB = nullptr;
      refuse(joint);
    }
  }
  for (uint32_t i = 0; i < n.islands && !reader.HasError(); ++i) {
    auto* island = new Island(static_cast<int32_t>(i));
    if (island == nullptr || !created.Add(island)) {
      delete island;  // not read yet: nothing refers to it
      reader.SetError();
      break;
    }
    island->Read(reader);
  }
  for (uint32_t i = 0; i < n.contactPairs && !reader.HasError(); ++i) {
    auto* pair = new ContactPair();
    if (pair == nullptr || !created.Add(pair)) {
      delete pair;
      reader.SetError();
      break;
    }
    pair->Read(reader);
  }
  for (uint32_t i = 0; i < n.collisionWorlds && !reader.HasError(); ++i) {
    CollisionWorld* world =
        CollisionWorld::CreateWithStages(new DynamicTreeBroadPhase(), new NarrowPhase(), new IslandManager());
    if (world == nullptr || !created.Add(world)) {
      delete world;  // not read yet: nothing refers to it
      reader.SetError();
      break;
    }
    world->Load(reader);
  }
  const bool resolved = reader.ResolveFixUps();
  if (resolved && !reader.HasError() && created.OwnershipIsSound() && created.SimulationIsSound()) {
    // A physics world belongs to the collision world whose registry lists
    // it, whatever its own stored reference says.
    for (uint32_t w = 0; w < created.WorldCount(); ++w) created.World(w)->m_collisionWorld = nullptr;
    // With an empty flag text the worlds keep their broad phases as they
    // are; otherwise every enabled body is entered into them.
    const bool keepBroadPhase = flags == nullptr || flags[0] == '\0';
    for (uint32_t c = 0; c < created.CollisionWorldCount(); ++c) {
      created.GetCollisionWorld(c)->ResolveAfterLoad(keepBroadPhase);
    }
    return true;
  }
  reader.SetError();
  // The reader must not write into the objects about to go.
  reader.ForgetObjects();
  created.DestroyAll();
  return false;
}

}  // namespace motion
