/*
 * A descriptor holds the stored settings of one collision shape and builds the live shape on its
 * owner's body from them. Load fills the fields from a stream, RequestResource fetches what the
 * mesh kinds need, and CreatePhysicsShape makes the shape and applies the settings. ReadBack
 * carries values the other way. The flags decide whether collision rules and query flags come from
 * the descriptor's own fields or follow its collision group, and a mesh kind may hold a counted
 * reference to its resource.
 */
#include "enginephysics/shapedesc.h"

#include <new>

#include "enginephysics/bodydescriptor.h"
#include "enginephysics/component.h"
#include "enginephysics/gamematerial.h"
#include "enginephysics/modifier_cob.h"
#include "kernel/container/physicsblob.h"
#include "enginephysics/physicsbody.h"
#include "enginephysics/physicsshape.h"
#include "kernel/big/interface.h"
#include "kernel/big/preloader.h"
#include "kernel/stream/streamreader.h"
#include "runtime/meshhandle.h"
#include "runtime/trianglemesh.h"
#include "zev/geometryquery.h"
#include "world/gao.h"

namespace physics {

namespace {

// Read32 returns the number of bytes read, so a short read counts as failure.
bool ReadWord(StreamReader& reader, void* out) { return reader.Read32(out, "shape") == 4; }

// 64-bit masks are stored as two words, low word first.
bool ReadMask(StreamReader& reader, uint64_t& out) {
  uint32_t low = 0;
  uint32_t high = 0;
  if (!ReadWord(reader, &low) || !ReadWord(reader, &high)) return false;
  // The high word is widened before the shift, as shifting a 32-bit value by 32 is undefined. Low
  // word 1 and high word 2 give 0x0000000200000001.
  out = (uint64_t{high} << 32) | low;
  return true;
}

bool Skip(StreamReader& reader, int32_t bytes) {
  ResourceStream* stream = reader.GetStream();
  // The remaining size is checked first, so a truncated record fails here instead of moving beyond
  // the end.
  return stream && stream->GetRemaining() >= static_cast<uint32_t>(bytes) && stream->Skip(bytes);
}

// The query mask a group gives: its default (useDefault) or the given mask
// with the group's bits around the shape bits.
uint64_t QueryFlagsOfGroup(uint32_t group, uint64_t mask, bool useDefault) {
  // Without the physics interface the mask comes back unchanged.
  if (Interface* physics = g_pInterface.Get()) physics->MergeFilterMask(mask, group, useDefault);
  return mask;
}

}  // namespace

CollisionShapeDesc* CollisionShapeDesc::Create(uint32_t kind, BodyDescriptor* owner) {
  if (kind >= kKindCount) return nullptr;
  return new (std::nothrow) CollisionShapeDesc(kind, owner);
}

CollisionShapeDesc::~CollisionShapeDesc() {
  // The live shape goes before the resource, because a mesh shape is made from that resource.
  SetPhysicsShape(nullptr);
  ReleaseResource();
}

// --- Resources of the mesh kinds ---------------------------------------------

void* CollisionShapeDesc::LoadMeshResource(const big::Key* key) {
  if (!key || *key == 0 || *key == big::InvalidKey) return nullptr;
  big::Interface* files = big::g_pInterface;
  ResourceStream* stream = nullptr;
  if (!files || !files->OpenFile(*key, &stream, 0) || !stream) return nullptr;
  PhysicsBlob* blob = PhysicsBlob::Read(*stream, *key);
  // The stream is closed before the blob is checked, so both outcomes close it.
  files->CloseFile(stream);
  if (!blob) return nullptr;
  MeshHandle* mesh = MeshHandle::CreateFromBuffer("convex", blob->mp_Bytes, blob->mu32_Size);
  delete blob;
  // A handle over data that made no mesh is no resource.
  if (mesh && !mesh->GetMesh()) {
    MeshHandle::Destroy(mesh);
    mesh = nullptr;
  }
  return mesh;
}

// Both fields are cleared first, so the descriptor no longer names the resource while it is being
// released. A borrowed resource is just forgotten.
void CollisionShapeDesc::ReleaseResource() {
  void* resource = mp_Resource;
  const bool held = mb_HoldsResource;
  mp_Resource = nullptr;
  mb_HoldsResource = false;
  if (!resource || !held) return;
  if (mu32_Kind == kVisualMesh) {
    // The visual gives its preloader reference back itself.
    zev::GeometryQuery::Release(static_cast<Zev_geometric*>(resource));
    return;
  }
  // The mesh is destroyed only when the preloader's Release returns true, or when there is no
  // preloader to ask.
  if (loa::Interface* preloader = loa::g_pInterface; preloader && !preloader->Release(resource)) return;
  MeshHandle::Destroy(static_cast<MeshHandle*>(resource));
}

void CollisionShapeDesc::SetResource(void* resource, bool takeReference) {
  if (mu32_Kind != kVisualMesh && mu32_Kind != kConvexResource) return;
  // Setting the same resource again must do nothing: ReleaseResource could otherwise destroy the
  // very object about to be stored.
  if (resource == mp_Resource) return;
  ReleaseResource();
  mp_Resource = resource;
  // Only a resource the preloader counts is shared by reference; another
  // (a visual the renderer owns) is borrowed and never given back here.
  loa::Interface* preloader = loa::g_pInterface;
  if (takeReference && resource && preloader && preloader->GetRefCount(resource) > 0) {
    preloader->AddRef(resource);
    mb_HoldsResource = true;
  }
}

// Reloads the resource named by the key for the two mesh kinds. The old one is released first,
// since the load writes its result over mp_Resource.
void CollisionShapeDesc::RequestResource() {
  if (mu32_ResourceKey == 0 || mu32_ResourceKey == big::InvalidKey) return;
  if (mu32_Kind == kVisualMesh) {
    ReleaseResource();
    Zev_geometric** slot = reinterpret_cast<Zev_geometric**>(&mp_Resource);
    // The loader receives the address of mp_Resource, so the descriptor must stay in place for as
    // long as the load may write there.
    mb_HoldsResource = loa::RequestOwnedLoad(mu32_ResourceKey, slot, &ColmapGeometry_Load, this, big::InvalidKey);
  } else if (mu32_Kind == kConvexResource) {
    ReleaseResource();
    MeshHandle** slot = reinterpret_cast<MeshHandle**>(&mp_Resource);
    mb_HoldsResource = loa::RequestOwnedLoad(mu32_ResourceKey, slot, &LoadMeshResource, this, big::InvalidKey);
  }
}

// Reads one record in the layout of version v; the order of reads is the format itself. For v = 20
// it reads the material row, skips 4 bytes, reads the size or key, flags and extra word, then the
// group block, query mask and matrix. A false return can leave the fields partly overwritten.
bool CollisionShapeDesc::Load(StreamReader& reader, uint32_t v) {
  if (v > 3 && !ReadWord(reader, &mu32_MaterialRow)) return false;
  if (v > 27 && !ReadWord(reader, &mi32_UserValue)) return false;
  if (v <= 23 && !Skip(reader, 4)) return false;
  switch (mu32_Kind) {
    case kSphere:
      if (!ReadWord(reader, &mf_Radius)) return false;
      break;
    case kBox:
      if (reader.ReadVector3(&m_halfExtents, "halfExtents") != 12) return false;
      break;
    case kCapsule:
      if (!ReadWord(reader, &mf_Radius) || !ReadWord(reader, &mf_HalfHeight)) return false;
      break;
    default:
      // Only the key is stored here; the resource itself comes through RequestResource.
      if (!ReadWord(reader, &mu32_ResourceKey)) return false;
      break;
  }
  m_transformInBody = mth::Matrix44::Identity();
  mu32_Flags = 0;
  if (v >= 15 && !ReadWord(reader, &mu32_Flags)) return false;
  // Older records are made to follow their group by setting the bits on top of the stored ones.
  // Version 32, for instance, gets only the query bit, and version 29 gets both.
  if (v <= 29) mu32_Flags |= kRulesFollowGroup;
  if (v <= 33) mu32_Flags |= kQueryFlagsFollowGroup;
  mu32_ExtraWord = 0;
  if (v >= 15 && !ReadWord(reader, &mu32_ExtraWord)) return false;
  if (v > 5 && v < 17 && !Skip(reader, 24)) return false;
  if (v > 16) {
    if (!ReadWord(reader, &mu32_CollisionGroup) || !ReadMask(reader, m_collisionRules) ||
        !ReadWord(reader, &mu32_RayCastWord1) || !ReadWord(reader, &mu32_RayCastWord2))
      return false;
    // The group selects a row of the component's table.
    if (mu32_CollisionGroup >= kGroupCount) return false;
  }
  if (v > 18 && !ReadMask(reader, m_queryFlags)) return false;
  // Up to version 46 the mask just read does not stand: the group's default replaces it. Up to
  // version 18 no mask was read at all.
  if (v <= 46) m_queryFlags = QueryFlagsOfGroup(mu32_CollisionGroup, m_queryFlags, true);
  // A shape that already exists is updated only for settings that follow the group. The rest
  // reaches it through ApplySettings.
  if (mp_Shape && (mu32_Flags & kRulesFollowGroup)) {
    const uint64_t rules = LayerMaskOf(mu32_CollisionGroup);
    mp_Shape->SetCollisionRules(static_cast<uint32_t>(rules), static_cast<uint32_t>(rules >> 32));
  }
  if (mp_Shape && (mu32_Flags & kQueryFlagsFollowGroup))
    mp_Shape->SetQueryFlags(QueryFlagsOfGroup(mu32_CollisionGroup, m_queryFlags, false));
  return reader.ReadMatrix44(&m_transformInBody, "transformInBody") == 64;
}

// Copies the settings but not the owner or the live shape, so an existing shape stays as it was
// until ApplySettings or CreatePhysicsShape runs. The kinds must match, because the kind decides
// which size fields and which resource type apply.
bool CollisionShapeDesc::CopyFrom(const CollisionShapeDesc& other) {
  if (other.mu32_Kind != mu32_Kind) return false;
  mu32_MaterialRow = other.mu32_MaterialRow;
  mi32_UserValue = other.mi32_UserValue;
  m_transformInBody = other.m_transformInBody;
  for (int i = 0; i < 3; ++i) mu32_Reserved[i] = other.mu32_Reserved[i];
  mu32_CollisionGroup = other.mu32_CollisionGroup;
  m_collisionRules = other.m_collisionRules;
  mu32_RayCastWord1 = other.mu32_RayCastWord1;
  mu32_RayCastWord2 = other.mu32_RayCastWord2;
  m_queryFlags = other.m_queryFlags;
  mu32_Flags = other.mu32_Flags;
  mu32_ExtraWord = other.mu32_ExtraWord;
  mf_Radius = other.mf_Radius;
  m_halfExtents = other.m_halfExtents;
  mf_HalfHeight = other.mf_HalfHeight;
  mu32_ResourceKey = other.mu32_ResourceKey;
  mp_GameMaterials = other.mp_GameMaterials;
  // The resource kinds share the resource.
  SetResource(other.mp_Resource, true);
  return true;
}

// The descriptor owns its shape: setting another one, or null, destroys the old. The back link is
// cut before the shape is destroyed.
void CollisionShapeDesc::SetPhysicsShape(PhysicsShape* shape) {
  if (mp_Shape == shape) return;
  if (mp_Shape) {
    mp_Shape->SetDescriptor(nullptr);
    if (g_pInterface) Component::DestroyShape(mp_Shape);
  }
  mp_Shape = shape;
  if (shape) shape->SetDescriptor(this);
}

// Needs an owner whose body belongs to an object with a component. Outside static bodies and
// visual meshes, the mass is volume times 1000 times the relative density: volume 0.5 and density
// 2 give 0.5 * 1000 * 2 = 1000.
PhysicsShape* CollisionShapeDesc::CreatePhysicsShape() {
  PhysicsBody* body = mp_Owner ? mp_Owner->GetBody() : nullptr;
  Component* component = body && body->GetObject() ? body->GetObject()->GetComponent() : nullptr;
  if (!component || !body) return nullptr;
  // The old shape is gone before the new one is tried, so a failure further on leaves the
  // descriptor without a shape.
  SetPhysicsShape(nullptr);
  float transform[12];
  RowsFromMatrix(m_transformInBody, transform);
  PhysicsShape* shape = nullptr;
  switch (mu32_Kind) {
    case kSphere: shape = component->CreateSphereShape("", mf_Radius, transform, body); break;
    case kBox: {
      const float half[3] = {m_halfExtents.x, m_halfExtents.y, m_halfExtents.z};
      shape = component->CreateBoxShape("", half, transform, body);
      break;
    }
    case kCapsule: shape = component->CreateCapsuleShape("", mf_HalfHeight, mf_Radius, transform, body); break;
    case kVisualMesh: shape = CreateVisualMeshShape(*component, body, transform); break;
    case kConvexResource: shape = CreateConvexResourceShape(*component, body, transform); break;
    default: return nullptr;
  }
  if (!shape) return nullptr;
  mp_Shape = shape;
  shape->SetDescriptor(this);
  // A mesh has no volume: it keeps no mass.
  if (!body->IsStatic() && mu32_Kind != kVisualMesh)
    shape->SetMass(shape->GetVolume() * 1000.0f * mp_Owner->mf_RelativeDensity);
  ApplySettings();
  return shape;
}

PhysicsShape* CollisionShapeDesc::CreateVisualMeshShape(Component& component, PhysicsBody* body,
                                                        const float transform[12]) {
  Zev_geometric* geometry = GetGeometry();
  const auto* mesh = geometry ? static_cast<const MeshHandle*>(zev::GeometryQuery::GetCollisionMesh(*geometry, true)) : nullptr;
  if (!mesh) return nullptr;
  // The mesh takes the scale of the body's object.
  float scale[3] = {1.0f, 1.0f, 1.0f};
  if (Gao* object = mp_Owner->GetOwnerObject(); object && object->GetGlobalMatrix().HasScale()) {
    mth::Matrix44 m;
    object->GetGlobalMatrix().GetScaleMatrix(m);
    // Only the diagonal of the scale matrix is taken, one factor per axis.
    for (int i = 0; i < 3; ++i) scale[i] = m.m[i][i];
  }
  PhysicsMeshShape* shape = component.CreateMeshShape("", mesh, scale, transform, body);
  // The shape is not yet stored in mp_Shape, so on failure it has to be destroyed here directly.
  if (shape && !ApplyTriangleMaterials(component, shape, *geometry)) {
    Component::DestroyShape(shape);
    return nullptr;
  }
  return shape;
}

// Builds a palette of distinct materials and one palette index per triangle. Triangles with
// materials A, B, A give the palette A, B and the indices 0, 1, 0. m_MeshMaterials runs parallel
// to the palette, holding the game record that first brought in each material.
bool CollisionShapeDesc::ApplyTriangleMaterials(const Component& component, PhysicsShape* shape,
                                                const Zev_geometric& geometry) {
  m_MeshMaterials.Clear();
  const PhysicsMaterialHandle* palette[PhysicsMeshShape::kMaxTriangleMaterials];
  uint32_t count = 0;
  DynamicArray<uint32_t> perTriangle;
  const zev::GeometryView view = zev::GeometryQuery::View(geometry);
  for (uint32_t e = 0; e < view.mu32_ElementCount; ++e) {
    const GeomElement& element = view.mp_Elements[e];
    if (!element.mp_Triangles) continue;
    for (uint32_t t = 0; t < element.mu32_TriangleCount; ++t) {
      // The collision mesh leaves out triangles naming points the visual
      // lacks; so does the list, to stay in step with it.
      const uint16_t* points = element.mp_Triangles[t].mu16_Points;
      if (points[0] >= view.mu32_PointCount || points[1] >= view.mu32_PointCount ||
          points[2] >= view.mu32_PointCount)
        continue;
      const uint16_t id =
          zev::GeometryQuery::GetEntryWord(geometry, 0, static_cast<int32_t>(e), static_cast<int32_t>(t));
      const GameMaterial* record = GameMaterialLibrary::Find(mp_GameMaterials, id);
      const PhysicsMaterialHandle* material = mp_GameMaterials ? mp_GameMaterials->GetPhysicsMaterial(record) : nullptr;
      if (!material) material = component.GetDefaultMaterial();
      uint32_t index = 0;
      while (index < count && palette[index] != material) ++index;
      // Reaching count means the material is new. The comparison is by physics material, so two
      // game records that share one also share an index, and only the first record is kept.
      if (index == count) {
        // Past the palette's room a triangle takes the first material.
        if (count < PhysicsMeshShape::kMaxTriangleMaterials && m_MeshMaterials.PushBack(record)) {
          // count grows only after PushBack succeeded, which keeps the palette and m_MeshMaterials
          // the same length.
          palette[count++] = material;
        } else {
          index = 0;
        }
      }
      // The list is matched to the mesh by position, so one lost entry would shift the material of
      // each later triangle. The whole build is given up instead.
      if (!perTriangle.PushBack(index)) return false;
    }
  }
  if (perTriangle.IsEmpty()) return true;
  return static_cast<PhysicsMeshShape*>(shape)->SetTriangleMaterials(perTriangle.GetData(), palette, count);
}

PhysicsShape* CollisionShapeDesc::CreateConvexResourceShape(Component& component, PhysicsBody* body,
                                                            const float transform[12]) {
  MeshHandle* resource = GetMeshResource();
  const motion::TriangleMesh* mesh = resource ? resource->GetMesh() : nullptr;
  if (!mesh || mesh->m_vertices.count == 0) return nullptr;
  static_assert(sizeof(motion::MeshPoint) == 3 * sizeof(float), "points are three packed floats");
  // The count is in points, while the pointer is to floats: 8 vertices stand for 24 floats.
  return component.CreateConvexShape("", &mesh->m_vertices.data[0].x, mesh->m_vertices.count, transform, body);
}

// Pushes the stored settings onto the live shape. Fields changed by CopyFrom take effect there
// only after this call.
void CollisionShapeDesc::ApplySettings() {
  if (!mp_Shape) return;
  mp_Shape->SetCollisionLayer(mu32_CollisionGroup, false);
  // A shape made after its record was read takes its group's rules and
  // query flags now when it follows the group.
  const uint64_t rules = (mu32_Flags & kRulesFollowGroup) ? LayerMaskOf(mu32_CollisionGroup) : m_collisionRules;
  mp_Shape->SetCollisionRules(static_cast<uint32_t>(rules), static_cast<uint32_t>(rules >> 32));
  mp_Shape->SetGroup(mu32_RayCastWord1);
  mp_Shape->SetLocalResponse(mu32_RayCastWord2);
  mp_Shape->SetQueryFlags((mu32_Flags & kQueryFlagsFollowGroup) ? QueryFlagsOfGroup(mu32_CollisionGroup, m_queryFlags, false)
                                                                 : m_queryFlags);
  // The switch flags are inverted: a set bit turns the feature off, so flags of 0 leave both
  // enabled.
  mp_Shape->SetCollisionEnabled((mu32_Flags & kSwitch1Off) == 0);
  mp_Shape->SetQueryEnabled((mu32_Flags & kSwitch2Off) == 0);
}

// The reverse of ApplySettings, plus the sizes of the simple kinds. Placement, material row and
// resource are not read back.
void CollisionShapeDesc::ReadBack() {
  if (!mp_Shape) return;
  mu32_CollisionGroup = static_cast<uint32_t>(mp_Shape->GetCollisionLayer());
  m_collisionRules = mp_Shape->GetCollisionRules();
  mu32_RayCastWord1 = static_cast<uint32_t>(mp_Shape->GetGroup());
  mu32_RayCastWord2 = mp_Shape->GetLocalResponse();
  m_queryFlags = mp_Shape->GetQueryFlags();
  // Only the kDefaultFlags bits survive; the two switch bits are then rebuilt from the shape's
  // present state.
  mu32_Flags &= kDefaultFlags;
  if (!mp_Shape->IsCollisionEnabled()) mu32_Flags |= kSwitch1Off;
  if (!mp_Shape->IsQueryEnabled()) mu32_Flags |= kSwitch2Off;
  switch (mu32_Kind) {
    case kSphere: mf_Radius = static_cast<PhysicsSphereShape*>(mp_Shape)->GetRadius(); break;
    case kBox: {
      float half[3];
      static_cast<PhysicsBoxShape*>(mp_Shape)->GetHalfExtents(half);
      m_halfExtents = {half[0], half[1], half[2]};
      break;
    }
    case kCapsule: {
      auto* capsule = static_cast<PhysicsCapsuleShape*>(mp_Shape);
      mf_Radius = capsule->GetRadius();
      mf_HalfHeight = capsule->GetHalfHeight();
      break;
    }
    default: break;
  }
}

// Changes the group and replaces the stored rules and query flags with the group's, also on the
// live shape if there is one. An out-of-range group is refused before anything changes.
bool CollisionShapeDesc::SetCollisionGroup(uint32_t group) {
  if (group >= kGroupCount) return false;
  // The free group clears the kDefaultFlags bits, while each other group sets them, whatever they
  // were before.
  if (group == kFreeGroup)
    mu32_Flags &= ~kDefaultFlags;
  else
    mu32_Flags |= kDefaultFlags;
  mu32_CollisionGroup = group;
  m_collisionRules = LayerMaskOf(group);
  m_queryFlags = QueryFlagsOfGroup(group, m_queryFlags, true);
  if (mp_Shape) {
    mp_Shape->SetCollisionLayer(group, false);
    mp_Shape->SetCollisionRules(static_cast<uint32_t>(m_collisionRules), static_cast<uint32_t>(m_collisionRules >> 32));
    mp_Shape->SetQueryFlags(m_queryFlags);
  }
  return true;
}

}  // namespace physics
