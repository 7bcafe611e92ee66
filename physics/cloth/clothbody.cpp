/*
 * Places cloths and collision meshes in a physics world as collidables that own their geometry.
 * Turning a body goes through ClothBodyBase, which announces the change, has the derived class
 * turn its vertices in RotateGeometry, and rebuilds the proxy's box from GeometryBounds plus the
 * position. For rays, CollectAlongRay picks candidate ids and Triangle resolves them to vertices,
 * both in the frame that leaves out the body position. Bodies are best made through Create, which
 * sets the box and leaves the geometry with the caller when no proxy is had.
 */
#include "cloth/clothbody.h"

#include "cloth/gridtree.h"

namespace motion {

namespace {

// A body around the geometry (taken over), its bounds set; null, with the
// geometry left to the caller, when the body gets no proxy.
template <typename Body, typename Geometry>
Body* MakeBodyAround(Geometry* geometry) {
  auto* body = new Body(geometry);
  if (body == nullptr) return nullptr;
  if (!body->IsValid()) {
    // The destructor frees the geometry, so the body has to let go of it first; after a null
    // return the caller still owns it.
    body->ForgetGeometry();
    delete body;
    return nullptr;
  }
  body->UpdateBoundingBox();
  return body;
}

// A body of the same kind around a copy of the geometry, with the base
// data of the source.
template <typename Body, typename Geometry>
Collidable* CloneBody(const Body& source, const Geometry* geometry) {
  Geometry* copy = nullptr;
  // A source without geometry is cloned as an empty body, whereas a failed copy fails the whole
  // clone.
  if (geometry != nullptr) {
    copy = geometry->Clone();
    if (copy == nullptr) return nullptr;
  }
  Body* body = Body::Create(copy);
  if (body == nullptr) {
    // Create takes nothing over when it returns null, so the copy still has to be freed here.
    delete copy;
    return nullptr;
  }
  // The copied vertices are already turned like the source's, so the transform is carried over as
  // plain data; SetTransform would turn them a second time. Create set the box with the new body's
  // own position, which is why it is rebuilt after the copy.
  body->CopyBaseFrom(source);
  body->UpdateBoundingBox();
  return body;
}

// The triangles of a source whose boxes the segment may touch, by a walk
// over all of them (for trees not refitted over the current vertices);
// idOf(k) gives the index the source knows triangle k by.
template <typename IdOf>
uint32_t CollectByWalk(const ClothTriangleSource& source, const TreeSegment& segment, uint16_t* out, uint32_t capacity,
                       IdOf idOf) {
  uint32_t vertexCount = 0;
  const PhysVector4* vertices = source.Vertices(vertexCount);
  uint32_t written = 0;
  const uint32_t n = source.TriangleCount();
  // The ids written are those that Triangle accepts, which for a grid differ from the counter k.
  // The walk ends once out is full, and later triangles then go unreported.
  for (uint32_t k = 0; k < n && written < capacity; ++k) {
    const uint32_t id = idOf(k);
    uint32_t v[3];
    source.Triangle(id, v);
    if (segment.MayTouch(TriangleBox(vertices, vertexCount, v[0], v[1], v[2]))) out[written++] = static_cast<uint16_t>(id);
  }
  return written;
}

}  // namespace

ClothBodyBase::ClothBodyBase(uint16_t kind, bool rayCast) {
  if (!IsValid()) return;
  m_proxy->kind = kind;
  // Every filter word open; rays only see bodies whose triangles they can
  // test, so a body without a triangle source keeps its ray-cast words 0.
  m_proxy->filter = CollisionFilter::AllSet();
  m_proxy->rayCastFlags = rayCast ? ~uint64_t{0} : 0;
}

void ClothBodyBase::UpdateBoundingBox() {
  float b[6];
  // The vertices are already turned, so adding the position is enough: minima go to box[0] to
  // box[2], maxima to box[3] to box[5]. Without geometry the old box stays, yet the listeners are
  // still told.
  if (GeometryBounds(b)) {
    const PhysVector4 p = Position();
    for (int i = 0; i < 3; ++i) {
      m_proxy->box[i] = b[i] + p.Lane(i);
      m_proxy->box[3 + i] = b[3 + i] + p.Lane(i);
    }
  }
  NotifyListeners(kBodyEventGeometryChanged);
}

void ClothBodyBase::SetTransform(const PhysTransform& transform) {
  NotifyListeners(kBodyEventGeometryChanging);
  PhysTransform next;
  for (int i = 0; i < 4; ++i) next.row[i] = PhysVector4::ClearW(transform.row[i]);
  // The order matters: the relative turn is found from the old m_transform, so the geometry is
  // turned before the base takes the new transform, and the box comes last because it needs the
  // new position. Listeners thus hear once before the change and once after it.
  RotateGeometry(m_transform, next);
  Collidable::SetTransform(next);
  UpdateBoundingBox();
}

void ClothBodyBase::SetPosition(float x, float y, float z) {
  NotifyListeners(kBodyEventGeometryChanging);
  Collidable::SetPosition(x, y, z);
  UpdateBoundingBox();
}

void ClothBodyBase::CopyBaseFrom(const Collidable& from) {
  const CollidableProxy* p = from.Proxy();
  m_proxy->filter = p->filter;
  m_proxy->rayCastFlags = p->rayCastFlags;
  // The world flag tells of the source's own place in a world, which copying does not give to this
  // body.
  m_proxy->flags = static_cast<uint8_t>(p->flags & ~kProxyWorldFlag);
  m_proxy->SetActivationState(p->ActivationStateBits());
  m_bodyFlags = from.m_bodyFlags;
  m_reportsFlags = from.m_reportsFlags;
  m_hostUserData = from.m_hostUserData;
  m_transform = from.Transform();
}

// Cloth body ------------------------------------------------------------------

ClothBody::ClothBody(ClothObject* cloth) : ClothBodyBase(kKindClothBody, cloth != nullptr && cloth->triangleTree != nullptr) {
  m_cloth = cloth;
  // Cloth never falls asleep with the rigid bodies.
  m_bodyFlags |= kBodyNeverSleep;
}

ClothBody* ClothBody::Create(ClothObject* cloth) { return MakeBodyAround<ClothBody>(cloth); }

ClothBody::~ClothBody() {
  // Sent before the delete, so a listener can still reach the cloth through the body.
  if (IsValid()) NotifyListeners(kBodyEventClothDestroyed);
  delete m_cloth;
  m_cloth = nullptr;
}

bool ClothBody::GeometryBounds(float out[6]) {
  if (m_cloth == nullptr) return false;
  const float* b = m_cloth->GetBounds();
  for (int i = 0; i < 6; ++i) out[i] = b[i];
  return true;
}

void ClothBody::RotateGeometry(const PhysTransform& current, const PhysTransform& next) {
  if (m_cloth == nullptr) return;
  PhysVector4 rows[3];
  // The cloth needs the difference between the two orientations: a body going from 30 to 50
  // degrees about an axis turns its particles by 20.
  RelativeRotation(current.row, next.row, rows);
  m_cloth->Rotate(rows);
}

void ClothBody::Read(MotionDataReader& reader) {
  Collidable::Read(reader);
  // The base read may replace the body flags, so the constructor's never-sleep bit is set again.
  m_bodyFlags |= kBodyNeverSleep;
  // The old cloth is freed before the new one is read, so pointers obtained from Cloth or Vertices
  // do not survive a Read.
  delete m_cloth;
  m_cloth = ClothObjectReader(reader);
  // Keeps the constructor's rule for the words just read: without a triangle tree TriangleSource
  // gives null, so rays must not select this body.
  m_proxy->rayCastFlags = m_cloth != nullptr && m_cloth->triangleTree != nullptr ? m_proxy->rayCastFlags : 0;
}

Collidable* ClothBody::Clone() { return CloneBody(*this, static_cast<const ClothObject*>(m_cloth)); }

ClothTriangleSource* ClothBody::TriangleSource() {
  return m_cloth != nullptr && m_cloth->triangleTree != nullptr ? this : nullptr;
}

const PhysVector4* ClothBody::Vertices(uint32_t& count) const {
  count = m_cloth != nullptr ? m_cloth->particleCount : 0;
  return m_cloth != nullptr ? m_cloth->positions.data : nullptr;
}

const uint8_t* ClothBody::DisabledTriangles(uint32_t& count) const {
  const ClothTearState* tear = m_cloth != nullptr ? m_cloth->tear : nullptr;
  count = tear != nullptr ? tear->triangleFlags.count : 0;
  return tear != nullptr ? tear->triangleFlags.bytes : nullptr;
}

uint32_t ClothBody::TriangleCount() const { return m_cloth != nullptr ? m_cloth->GetTriangleCount() : 0; }

// The segment is tested against the stored vertices, so origin has to be given relative to the
// body position. It spans direction * length, which makes length a distance when direction has
// unit length.
uint32_t ClothBody::CollectAlongRay(const PhysVector4& origin, const PhysVector4& direction, float length,
                                    uint16_t* out, uint32_t capacity) const {
  if (m_cloth == nullptr || m_cloth->triangleTree == nullptr) return 0;
  // Refitting here would write the tree while other query threads read it.
  if (m_cloth->triangleTreeDirty == 0) return m_cloth->triangleTree->QuerySegment(origin, direction, length, out, capacity);
  const TreeSegment segment = TreeSegment::Make(origin, direction, length);
  if (m_cloth->kind != ClothObject::kGrid) {
    return CollectByWalk(*this, segment, out, capacity, [](uint32_t k) { return k; });
  }
  // Grid triangles are known by ((row * 256 + column) * 2 + half).
  const auto& grid = static_cast<const GridClothObject&>(*m_cloth);
  // Two triangles per cell, and a wrapped grid has one more cell per row to close the ring. With
  // width 5 and no wrap, rowLength is 8, so k = 19 lies in row 2 with remainder 3 and gets id 2 *
  // 512 + 3 = 1027, that is row 2, column 1, second half.
  const uint32_t rowLength = 2 * (grid.WrapX() ? grid.Width() : grid.Width() - 1);
  return CollectByWalk(*this, segment, out, capacity,
                       [rowLength](uint32_t k) { return k / rowLength * 512 + k % rowLength; });
}

uint32_t ClothBody::Triangle(uint32_t index, uint32_t vertices[3]) const {
  if (m_cloth == nullptr) {
    vertices[0] = vertices[1] = vertices[2] = 0;
    return index;
  }
  return m_cloth->GetTriangle(index, vertices[0], vertices[1], vertices[2]);
}

// Collision-mesh body -----------------------------------------------------------

CollisionMeshBody::CollisionMeshBody(CollisionMesh* mesh) : ClothBodyBase(kKindCollisionMeshBody, false) {
  m_mesh = mesh;
}

CollisionMeshBody* CollisionMeshBody::Create(CollisionMesh* mesh) { return MakeBodyAround<CollisionMeshBody>(mesh); }

CollisionMeshBody::~CollisionMeshBody() {
  delete m_mesh;
  m_mesh = nullptr;
}

bool CollisionMeshBody::GeometryBounds(float out[6]) {
  if (m_mesh == nullptr) return false;
  m_mesh->Bounds(out);
  return true;
}

// Clearing the tree's bounds sends CollectAlongRay to its walk over the triangles until the tree
// is refitted. Otherwise rays would be pruned by boxes of the old orientation.
void CollisionMeshBody::RotateGeometry(const PhysTransform& current, const PhysTransform& next) {
  if (m_mesh == nullptr) return;
  m_mesh->Transform(current.row, next.row);
  // The tree's boxes describe the vertices before the turn.
  m_mesh->ClearTreeBounds();
}

void CollisionMeshBody::Read(MotionDataReader& reader) {
  Collidable::Read(reader);
  delete m_mesh;
  m_mesh = new CollisionMesh();
  if (m_mesh != nullptr) m_mesh->Load(reader);
}

Collidable* CollisionMeshBody::Clone() { return CloneBody(*this, static_cast<const CollisionMesh*>(m_mesh)); }

ClothTriangleSource* CollisionMeshBody::TriangleSource() {
  return m_mesh != nullptr && m_mesh->TriangleCount() != 0 ? this : nullptr;
}

const PhysVector4* CollisionMeshBody::Vertices(uint32_t& count) const {
  count = m_mesh != nullptr ? m_mesh->VertexCount() : 0;
  return m_mesh != nullptr ? m_mesh->Vertices() : nullptr;
}

const uint8_t* CollisionMeshBody::DisabledTriangles(uint32_t& count) const {
  // Null with a count of 0 means that no triangle is switched off.
  count = 0;
  return nullptr;
}

uint32_t CollisionMeshBody::TriangleCount() const { return m_mesh != nullptr ? m_mesh->TriangleCount() : 0; }

uint32_t CollisionMeshBody::CollectAlongRay(const PhysVector4& origin, const PhysVector4& direction, float length,
                                            uint16_t* out, uint32_t capacity) const {
  if (m_mesh == nullptr) return 0;
  IndexListTriangleTree* tree = m_mesh->Tree();
  // The tree is used when its boxes match the current vertices and its construction succeeded. It
  // reports whole leaves of up to four triangles, while the walk tests one triangle's box at a
  // time, so the two paths can return different candidates for the same ray.
  if (m_mesh->TreeBounds() && tree != nullptr && tree->IsValid()) {
    return tree->QuerySegment(origin, direction, length, out, capacity);
  }
  return CollectByWalk(*this, TreeSegment::Make(origin, direction, length), out, capacity, [](uint32_t k) { return k; });
}

uint32_t CollisionMeshBody::Triangle(uint32_t index, uint32_t vertices[3]) const {
  // An index past the end gives the triangle 0, 0, 0, which has no area, instead of reading beyond
  // the index array.
  if (m_mesh == nullptr || index >= m_mesh->TriangleCount()) {
    vertices[0] = vertices[1] = vertices[2] = 0;
    return index;
  }
  const uint16_t* t = m_mesh->Triangles() + 3 * index;
  for (int i = 0; i < 3; ++i) vertices[i] = t[i];
  return index;
}

}  // namespace motion
